// The engine's version text: the module's `__version__`, the results
// bundle's `engine_version` and the attribution block all show this one text.
#pragma once

#include <string_view>

namespace zelk {

inline constexpr std::string_view kEngineVersion = "0.2.71";

}  // namespace zelk
