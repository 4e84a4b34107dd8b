// Placeholder: filled in by the owner of this file.
#pragma once
#include "json/record.hpp"
namespace zelk::document { struct UnityCheckDefinition {}; }
namespace zelk::json { template <> struct RecordDef<document::UnityCheckDefinition> { static constexpr std::string_view name = "UnityCheckDefinition"; static constexpr auto fields = std::make_tuple(); }; }
