// Placeholder: filled in by the owner of this file.
#pragma once
#include "json/record.hpp"
namespace zelk::document { struct UnityCheckResult {}; }
namespace zelk::json { template <> struct RecordDef<document::UnityCheckResult> { static constexpr std::string_view name = "UnityCheckResult"; static constexpr auto fields = std::make_tuple(); }; }
