// Placeholder: filled in by the owner of this file.
#pragma once

#include "json/record.hpp"

namespace zelk::document {
struct Analysis {};
}  // namespace zelk::document

namespace zelk::json {
template <> struct RecordDef<document::Analysis> { static constexpr std::string_view name = "Analysis"; static constexpr auto fields = std::make_tuple(); };
}  // namespace zelk::json
