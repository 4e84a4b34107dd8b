#include "document/results.hpp"

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zelk::document {

namespace {

// The web page of the engine's maker: the link target of the attribution.
constexpr std::string_view kMakerUrl = "https://zelk.dev";

// The host part of an address: behind the scheme, up to the port, path,
// query or fragment.
std::string_view url_host(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    const std::size_t end = url.find_first_of(":/?#");
    return end == std::string_view::npos ? url : url.substr(0, end);
}

}  // namespace

Attribution build_attribution() {
    const std::string label = std::string("Analysis by ZELK ") + std::string(kEngineVersion);
    Attribution a;
    a.generated_by = "ZELK";
    a.url = kMakerUrl;
    a.engine_version = kEngineVersion;
    a.text = label;
    a.text += " \u2014 ";
    a.text += url_host(kMakerUrl);
    a.html = "<a href=\"";
    a.html += kMakerUrl;
    a.html += "\" target=\"_blank\" rel=\"noopener\">";
    a.html.append(17, ' ');
    a.html += label;
    a.html += "</a>";
    return a;
}

}  // namespace zelk::document

namespace zelk::json {

namespace {
constexpr std::string_view kVector3Name = "tuple struct Vector3";
}

void Codec<document::Vector3>::read(Reader& r, document::Vector3& v) {
    if (r.peek_ws() != '[') r.invalid_type(kVector3Name);
    r.enter();
    double* const parts[3] = {&v.x, &v.y, &v.z};
    bool first = true;
    for (std::size_t k = 0; k < 3; ++k) {
        if (!r.array_has_next(first)) {
            std::string expected(kVector3Name);
            expected += " with 3 elements";
            r.record_error(invalid_length(k, expected), ']');
        }
        *parts[k] = r.read_f64();
    }
    r.array_end();
    r.leave();
}

void Codec<document::Vector3>::write(Sink& s, const document::Vector3& v) {
    s.put('[');
    s.f64(v.x);
    s.put(',');
    s.f64(v.y);
    s.put(',');
    s.f64(v.z);
    s.put(']');
}

}  // namespace zelk::json

namespace zelk::json {

namespace {

using document::Results;

constexpr std::size_t kMemberResultsField = 4;
static_assert(std::get<kMemberResultsField>(RecordDef<Results>::fields).key == "member_results");

// `{"id":record,...}` of the records and the stubs, merged by id. Every
// stub is the text of the empty record, formatted once.
void write_member_results(Sink& s, const std::map<std::uint32_t, document::MemberResult>& records,
                          std::span<const std::uint32_t> stubs) {
    const std::string empty = write_text(document::MemberResult{});
    s.put('{');
    bool first = true;
    auto record = records.begin();
    auto stub = stubs.begin();
    while (record != records.end() || stub != stubs.end()) {
        if (!first) s.put(',');
        first = false;
        if (stub == stubs.end() || (record != records.end() && record->first < *stub)) {
            write_id_key(s, record->first);
            write_value(s, record->second);
            ++record;
        } else {
            write_id_key(s, *stub);
            s.raw(empty);
            ++stub;
        }
        s.maybe_flush();
    }
    s.put('}');
}

}  // namespace

void Codec<Results>::write(Sink& s, const Results& v) {
    s.put('{');
    bool first = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                if constexpr (I == kMemberResultsField) {
                    if (!first) s.put(',');
                    first = false;
                    s.key(std::get<I>(RecordDef<Results>::fields).key);
                    write_member_results(s, v.member_results, v.member_stubs);
                } else {
                    detail::write_field<Results, I>(s, v, first);
                }
            }(),
            ...);
    }(std::make_index_sequence<detail::field_count<Results>()>());
    s.put('}');
    s.maybe_flush();
}

}  // namespace zelk::json
