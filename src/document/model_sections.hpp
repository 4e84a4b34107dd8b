// Placeholder: filled in by the owner of this file.
#pragma once

#include "json/record.hpp"

namespace zelk::document {
struct Section {};
struct MemberSet {};
struct NodalMass {};
struct MemberHinge {};
struct ScissorHinge {};
}  // namespace zelk::document

namespace zelk::json {
template <> struct RecordDef<document::Section> { static constexpr std::string_view name = "Section"; static constexpr auto fields = std::make_tuple(); };
template <> struct RecordDef<document::MemberSet> { static constexpr std::string_view name = "MemberSet"; static constexpr auto fields = std::make_tuple(); };
template <> struct RecordDef<document::NodalMass> { static constexpr std::string_view name = "NodalMass"; static constexpr auto fields = std::make_tuple(); };
template <> struct RecordDef<document::MemberHinge> { static constexpr std::string_view name = "MemberHinge"; static constexpr auto fields = std::make_tuple(); };
template <> struct RecordDef<document::ScissorHinge> { static constexpr std::string_view name = "ScissorHinge"; static constexpr auto fields = std::make_tuple(); };
}  // namespace zelk::json
