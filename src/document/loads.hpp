// Placeholder: filled in by the owner of this file.
#pragma once
#include "json/record.hpp"
namespace zelk::document { struct LoadCase {}; }
namespace zelk::json { template <> struct RecordDef<document::LoadCase> { static constexpr std::string_view name = "LoadCase"; static constexpr auto fields = std::make_tuple(); }; }
