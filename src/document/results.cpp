#include "document/results.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/parallel.hpp"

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

void Codec<document::ResultSetMap>::write(Sink& s, const document::ResultSetMap& m) {
    if (m.size() < 2) {
        NameMapCodec<document::Results>::write(s, m);
        return;
    }
    std::vector<const std::pair<const std::string, document::Results>*> entries;
    entries.reserve(m.size());
    for (const auto& entry : m) entries.push_back(&entry);
    // A few sets per thread at a time: the buffers of one slice exist at once.
    const std::size_t slice =
        std::max<std::size_t>(2, 2 * static_cast<std::size_t>(parallel::shared_pool().max_concurrency()));
    s.put('{');
    for (std::size_t first = 0; first < entries.size(); first += slice) {
        const std::size_t count = std::min(slice, entries.size() - first);
        const std::vector<std::string> texts = parallel::parallel_map(count, [&](std::size_t k) {
            const auto& [name, set] = *entries[first + k];
            Sink part(4096);
            if (first + k != 0) part.put(',');
            NameKey::write(part, name);
            write_value(part, set);
            return std::move(part.buf);
        });
        for (const std::string& text : texts) {
            s.raw(text);
            s.maybe_flush();
        }
    }
    s.put('}');
}

}  // namespace zelk::json
