// Placeholder: filled in by the owner of this file.
#pragma once

#include "json/record.hpp"

namespace zelk::document {
struct PlateSurface {};
struct PlateElement {};
}  // namespace zelk::document

namespace zelk::json {
template <> struct RecordDef<document::PlateSurface> { static constexpr std::string_view name = "PlateSurface"; static constexpr auto fields = std::make_tuple(); };
template <> struct RecordDef<document::PlateElement> { static constexpr std::string_view name = "PlateElement"; static constexpr auto fields = std::make_tuple(); };
}  // namespace zelk::json
