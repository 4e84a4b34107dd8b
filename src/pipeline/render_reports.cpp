#include "pipeline/render_reports.hpp"

#include <optional>
#include <utility>

#include "checks/unity_checks.hpp"
#include "core/error.hpp"
#include "document/zelk.hpp"
#include "json/record.hpp"
#include "pipeline/parse_report.hpp"

namespace zelk::pipeline {

namespace {

constexpr const char* kNoResults = "Cannot render reports: model has no `results` (solve it first).";

// A value that the page does not need: checked to be JSON and read over.
struct ReadOver {};

// A value and the span of the text it was read from.
template <class T>
struct Placed {
    T value{};
    std::size_t begin = 0;
    std::size_t end = 0;
    bool given = false;
};

// The records on the way to what the page reads, with just its fields; the
// keys of the full records that are not named here are read over as
// unknown keys are. Each also holds its full record's required keys, so
// that a document missing one is refused as the full reading refuses it.
struct PageSettings {
    document::GeneralInfo general_info;
    ReadOver unit_settings;
};

struct PageAnalysis {
    ReadOver options;
    std::vector<document::LoadCombination> load_combinations;
    std::vector<document::UnityCheckDefinition> unity_checks;
};

struct PageResults {
    std::optional<document::Attribution> attribution;
    ReadOver loadcases;
    ReadOver loadcombinations;
    Placed<std::vector<document::UnityCheckResult>> unity_check_results;
    Placed<std::optional<std::string>> report_html;
};

struct PageDocument {
    std::uint32_t schema_version = document::kSchemaVersion;
    PageSettings settings;
    ReadOver model;
    PageAnalysis analysis;
    std::optional<PageResults> results;
};

// Raised where one of these records is written in array form, whose
// positions are those of the full record: the document is then read whole.
struct ArrayForm {};

}  // namespace

}  // namespace zelk::pipeline

namespace zelk::json {

template <>
struct Codec<pipeline::ReadOver> {
    static void read(Reader& r, pipeline::ReadOver&) { r.skip_value(); }
};

template <class T>
struct Codec<pipeline::Placed<T>> {
    static void read(Reader& r, pipeline::Placed<T>& v) {
        r.peek_ws();
        v.begin = r.pos();
        Codec<T>::read(r, v.value);
        v.end = r.pos();
        v.given = true;
    }
};

// The records of the page are read in object form only.
template <class T>
struct PageRecordCodec {
    static void read(Reader& r, T& v) {
        if (r.peek_ws() == '[') throw pipeline::ArrayForm{};
        read_record(r, v);
    }
};

template <>
struct RecordDef<pipeline::PageSettings> {
    using R = pipeline::PageSettings;
    static constexpr std::string_view name = "Settings";
    static constexpr auto fields =
        std::make_tuple(required("general_info", &R::general_info), required("unit_settings", &R::unit_settings));
};
template <>
struct Codec<pipeline::PageSettings> : PageRecordCodec<pipeline::PageSettings> {};

template <>
struct RecordDef<pipeline::PageAnalysis> {
    using R = pipeline::PageAnalysis;
    static constexpr std::string_view name = "Analysis";
    static constexpr auto fields =
        std::make_tuple(required("options", &R::options), defaulted("load_combinations", &R::load_combinations),
                        defaulted("unity_checks", &R::unity_checks));
};
template <>
struct Codec<pipeline::PageAnalysis> : PageRecordCodec<pipeline::PageAnalysis> {};

template <>
struct RecordDef<pipeline::PageResults> {
    using R = pipeline::PageResults;
    static constexpr std::string_view name = "ResultsBundle";
    static constexpr auto fields = std::make_tuple(
        defaulted("attribution", &R::attribution), required("loadcases", &R::loadcases),
        required("loadcombinations", &R::loadcombinations),
        defaulted("unity_check_results", &R::unity_check_results), defaulted("report_html", &R::report_html));
};
template <>
struct Codec<pipeline::PageResults> : PageRecordCodec<pipeline::PageResults> {};

template <>
struct RecordDef<pipeline::PageDocument> {
    using R = pipeline::PageDocument;
    static constexpr std::string_view name = "ZELK";
    static constexpr auto fields =
        std::make_tuple(defaulted("schema_version", &R::schema_version), required("settings", &R::settings),
                        required("model", &R::model), required("analysis", &R::analysis),
                        optional("results", &R::results));
};
template <>
struct Codec<pipeline::PageDocument> : PageRecordCodec<pipeline::PageDocument> {};

}  // namespace zelk::json

namespace zelk::pipeline {

namespace {

template <class Read>
auto parsed(std::string_view text, Read&& read) {
    try {
        return read();
    } catch (const json::ParseError& error) {
        throw Error(report_json_parse_error(error, text));
    }
}

// The old way for a document in array form: all of it read, the reports
// rendered, all of it written.
SplicedText rendered_whole(std::string_view text) {
    document::ZELK document = parsed(text, [&] { return document::read_document_json(text); });
    if (!document.results) throw Error(kNoResults);
    checks::render_unity_reports(document, true, true);
    json::Sink sink(text.size());
    document::write_document_json(document, sink);
    SplicedText out;
    out.source = text;
    out.replacements.push_back({0, text.size(), std::move(sink.buf)});
    return out;
}

}  // namespace

std::size_t SplicedText::size() const {
    std::size_t n = source.size();
    for (const Replacement& r : replacements) n = n - (r.end - r.begin) + r.text.size();
    return n;
}

std::string SplicedText::joined() const {
    std::string text;
    text.reserve(size());
    std::size_t at = 0;
    for (const Replacement& r : replacements) {
        text.append(source.substr(at, r.begin - at));
        text.append(r.text);
        at = r.end;
    }
    text.append(source.substr(at));
    return text;
}

SplicedText render_reports_spliced(std::string_view json_data) {
    PageDocument page;
    try {
        page = parsed(json_data, [&] { return json::read_text<PageDocument>(json_data); });
    } catch (const ArrayForm&) {
        return rendered_whole(json_data);
    }
    if (!page.results) throw Error(kNoResults);
    PageResults& stored = *page.results;

    // What the renderer reads, moved into a document of its own.
    document::ZELK document;
    document.settings.general_info = std::move(page.settings.general_info);
    document.analysis.load_combinations = std::move(page.analysis.load_combinations);
    document.analysis.unity_checks = std::move(page.analysis.unity_checks);
    document::ResultsBundle& results = document.results.emplace();
    results.attribution = std::move(stored.attribution);
    results.unity_check_results = std::move(stored.unity_check_results.value);
    results.report_html = std::move(stored.report_html.value);
    checks::render_unity_reports(document, true, true);

    SplicedText out;
    out.source = json_data;
    // Without unity-check results nothing is rendered: the text stays as it is.
    if (results.unity_check_results.empty()) return out;
    const Placed<std::vector<document::UnityCheckResult>>& checks_at = stored.unity_check_results;
    out.replacements.push_back(
        {checks_at.begin, checks_at.end, json::write_text(results.unity_check_results)});
    std::string page_text = json::write_text(results.report_html);
    if (stored.report_html.given) {
        out.replacements.push_back({stored.report_html.begin, stored.report_html.end, std::move(page_text)});
    } else {
        // Where the writer puts it: behind the unity-check results.
        out.replacements.push_back({checks_at.end, checks_at.end, ",\"report_html\":" + page_text});
    }
    // The stored page may stand before the results it reports on.
    if (out.replacements[1].begin < out.replacements[0].begin) std::swap(out.replacements[0], out.replacements[1]);
    return out;
}

}  // namespace zelk::pipeline
