#include "document/loads.hpp"

namespace zelk::document {

std::string_view display_name(LimitState value) { return json::written_name(value); }

}  // namespace zelk::document

namespace zelk::json {

namespace {

constexpr std::array<std::string_view, 2> kLoadReferenceNames{"LoadCase", "LoadCombination"};

document::LoadReference::Kind match_load_reference(Reader& r, std::string_view name) {
    for (std::size_t k = 0; k < kLoadReferenceNames.size(); ++k)
        if (kLoadReferenceNames[k] == name) return static_cast<document::LoadReference::Kind>(k);
    r.fail(unknown_variant(name, {kLoadReferenceNames.begin(), kLoadReferenceNames.end()}));
}

}  // namespace

void Codec<document::LoadReference>::read(Reader& r, document::LoadReference& v) {
    const int c = r.peek_ws();
    if (c == '"') {
        // A bare name carries no id.
        r.eat();
        match_load_reference(r, r.parse_str());
        r.fail("invalid type: unit variant, expected newtype variant");
    }
    if (c != '{') {
        if (c < 0) r.fail_peek("EOF while parsing a value");
        r.fail_peek("expected value");
    }
    r.enter();
    if (r.peek_ws() != '"') r.invalid_type("variant identifier");
    r.eat();
    v.kind = match_load_reference(r, r.parse_str());
    r.object_colon();
    Codec<std::uint32_t>::read(r, v.id);
    const int e = r.peek_ws();
    if (e == '}')
        r.eat();
    else if (e < 0)
        r.fail("EOF while parsing an object");
    else
        r.fail("expected value");
    r.leave();
}

void Codec<document::LoadReference>::write(Sink& s, const document::LoadReference& v) {
    s.put('{');
    s.key(kLoadReferenceNames[static_cast<std::size_t>(v.kind)]);
    s.u64(v.id);
    s.put('}');
}

// Provisional until the shared tagged-enumeration reader is available.
void Codec<document::PlatePressureTarget>::read(Reader& r, document::PlatePressureTarget& v) {
    if (r.peek_ws() != '{') r.invalid_type("internally tagged enum PlatePressureTarget");
    r.fail_peek("PlatePressureTarget: not yet readable");
}

void Codec<document::PlatePressureTarget>::write(Sink& s, const document::PlatePressureTarget& v) {
    using Kind = document::PlatePressureTarget::Kind;
    s.raw(v.kind == Kind::Surface ? std::string_view{"{\"kind\":\"Surface\",\"surface_id\":"}
                                  : std::string_view{"{\"kind\":\"Element\",\"plate_element_id\":"});
    s.u64(v.id);
    s.put('}');
}

}  // namespace zelk::json
