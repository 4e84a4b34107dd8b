#include "document/checks.hpp"

namespace zelk::document {

std::string_view display_name(PlateStressMeasure value) {
    return json::EnumDef<PlateStressMeasure>::written[static_cast<std::size_t>(value)];
}

std::vector<EntitySelector> read_entity_selector_json_from_content(json::Reader& r) {
    std::vector<EntitySelector> list;
    if (r.buffered()) {
        json::read_value(r, list);
        return list;
    }
    // Called on the text directly: read the value over, then read it again as
    // buffered content (which lets a tag be a variant index); a fault of the
    // content stands behind the value, as inside an enclosing tagged value.
    r.peek_ws();
    const std::size_t start = r.pos();
    json::read_over_value(r);
    try {
        json::Reader content(r, start, r.depth());
        json::read_value(content, list);
    } catch (const json::ParseError& e) {
        json::rethrow_at(e, r.pos());
    }
    return list;
}

void write_entity_selector_json(json::Sink& s, const EntitySelector& selector) {
    json::write_internally_tagged(s, selector);
}

}  // namespace zelk::document
