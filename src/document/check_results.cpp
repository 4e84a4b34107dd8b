/*
 * Writes an entity reference as a flat JSON object, its kind picking both the type name and the id
 * key from two parallel tables, so the two must keep one order, while reading through this codec
 * reports an invalid type.
 */
#include "document/check_results.hpp"

namespace zelk::json {

namespace {

constexpr std::array<std::string_view, 4> kEntityKinds{"Member", "MemberSet", "PlateElement", "PlateSurface"};
constexpr std::array<std::string_view, 4> kEntityIdKeys{"member_id", "memberset_id", "plate_element_id",
                                                        "plate_surface_id"};

}  // namespace

void Codec<document::EntityRef>::read(Reader& r, document::EntityRef&) {
    // Replaced by the shared tagged-enumeration reader.
    r.invalid_type("internally tagged enum EntityRef");
}

void Codec<document::EntityRef>::write(Sink& s, const document::EntityRef& v) {
    const auto k = static_cast<std::size_t>(v.kind);
    s.put('{');
    s.key("type");
    s.string(kEntityKinds[k]);
    s.put(',');
    s.key(kEntityIdKeys[k]);
    s.u64(v.id);
    s.put('}');
}

}  // namespace zelk::json
