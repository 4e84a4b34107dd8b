// Placeholder: filled in by the owner of this file.
#pragma once
#include "json/record.hpp"
namespace zelk::document { struct SupportStiffnessCurve {}; }
namespace zelk::json { template <> struct RecordDef<document::SupportStiffnessCurve> { static constexpr std::string_view name = "SupportStiffnessCurve"; static constexpr auto fields = std::make_tuple(); }; }
