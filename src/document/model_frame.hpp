// Placeholder: filled in by the owner of this file.
#pragma once

#include "json/record.hpp"

namespace zelk::document {
struct Node {};
struct Member {};
struct NodalSupport {};
struct Material {};
struct Workspace {};
struct ShapePath {};
}  // namespace zelk::document

namespace zelk::json {
template <> struct RecordDef<document::Node> { static constexpr std::string_view name = "Node"; static constexpr auto fields = std::make_tuple(); };
template <> struct RecordDef<document::Member> { static constexpr std::string_view name = "Member"; static constexpr auto fields = std::make_tuple(); };
template <> struct RecordDef<document::NodalSupport> { static constexpr std::string_view name = "NodalSupport"; static constexpr auto fields = std::make_tuple(); };
template <> struct RecordDef<document::Material> { static constexpr std::string_view name = "Material"; static constexpr auto fields = std::make_tuple(); };
template <> struct RecordDef<document::Workspace> { static constexpr std::string_view name = "Workspace"; static constexpr auto fields = std::make_tuple(); };
template <> struct RecordDef<document::ShapePath> { static constexpr std::string_view name = "ShapePath"; static constexpr auto fields = std::make_tuple(); };
}  // namespace zelk::json
