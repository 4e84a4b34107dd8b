#include "pipeline/render_reports.hpp"

#include <optional>
#include <utility>

#include "checks/unity_checks.hpp"
#include "core/error.hpp"
#include "document/zelk.hpp"
#include "json/record.hpp"
#include "pipeline/messages.hpp"
#include "pipeline/parse_report.hpp"

namespace zelk::pipeline {

namespace {


// Where a value stood in the text.
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool given = false;
};

// Raised where one of the records the page reads part of is written in array
// form, whose positions are those of the full record: the document is then
// read whole.
struct ArrayForm {};

// What the renderer reads of the document, in a document of its own, and
// where the values it rewrites stood.
struct Page {
    document::ZELK document;
    Span unity_check_results;
    Span report_html;
};

using json::PartField;

// Part of a record of the document, by its own table: the fields that
// `choose` does not read are read over as unknown keys are (checked only to
// be JSON), and a required one must still be given, as the full reading
// refuses a document without it.
template <class T, class Choose, class Own = json::NoOwnField>
void read_part(json::Reader& r, T& record, const Choose& choose, const Own& own = {}) {
    if (r.peek_ws() == '[') throw ArrayForm{};
    json::read_record_part(r, record, choose, own);
}

// Field `index` of T by its codec, noting where its value stood.
template <class T>
void read_placed(json::Reader& r, T& record, int index, Span& at) {
    r.peek_ws();
    at.begin = r.pos();
    json::read_field(r, record, index);
    at.end = r.pos();
    at.given = true;
}

void read_page_results(json::Reader& r, Page& page, document::ResultsBundle& results) {
    read_part(
        r, results,
        [](std::string_view key) {
            // The failures say why a combination has no results.
            if (key == "attribution" || key == "solve_failures") return PartField::Read;
            if (key == "unity_check_results" || key == "report_html") return PartField::Own;
            return PartField::Over;
        },
        [&page](json::Reader& r, document::ResultsBundle& v, std::string_view key, int index) {
            read_placed(r, v, index, key == "report_html" ? page.report_html : page.unity_check_results);
        });
}

// The settings' general info, the members, sets and sections of the model,
// the combinations and unity checks of the analysis, and the attribution,
// solve failures, unity-check results and report of the results.
Page read_page(std::string_view text) {
    Page page;
    json::Reader r(text);
    read_part(
        r, page.document,
        [](std::string_view key) {
            if (key == "schema_version") return PartField::Read;
            return PartField::Own;
        },
        [&page](json::Reader& r, document::ZELK& d, std::string_view key, int) {
            if (key == "model") {
                // The rows name each member's section (and the class a
                // steel check takes it as).
                read_part(r, d.model, [](std::string_view k) {
                    return k == "members" || k == "member_sets" || k == "sections" ? PartField::Read
                                                                                    : PartField::Over;
                });
            } else if (key == "settings") {
                read_part(r, d.settings, [](std::string_view k) {
                    return k == "general_info" ? PartField::Read : PartField::Over;
                });
            } else if (key == "analysis") {
                read_part(r, d.analysis, [](std::string_view k) {
                    return k == "load_combinations" || k == "unity_checks" ? PartField::Read : PartField::Over;
                });
            } else if (r.read_null_if_present()) {
                d.results.reset();
            } else {
                read_page_results(r, page, d.results.emplace());
            }
        });
    r.expect_end();
    return page;
}

template <class Read>
auto parsed(std::string_view text, Read&& read) {
    try {
        return read();
    } catch (const json::ParseError& error) {
        throw Error(messages::kDocumentUnreadable, report_json_parse_error(error, text));
    }
}

// The old way for a document in array form: all of it read, the reports
// rendered, all of it written.
SplicedText rendered_whole(std::string_view text) {
    document::ZELK document = parsed(text, [&] { return document::read_document_json(text); });
    if (!document.results) throw Error(messages::kNoResults);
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
    Page page;
    try {
        page = parsed(json_data, [&] { return read_page(json_data); });
    } catch (const ArrayForm&) {
        return rendered_whole(json_data);
    }
    document::ZELK& document = page.document;
    if (!document.results) throw Error(messages::kNoResults);
    const document::ResultsBundle& results = *document.results;
    checks::render_unity_reports(document, true, true);

    SplicedText out;
    out.source = json_data;
    // Without unity-check results nothing is rendered: the text stays as it is.
    if (results.unity_check_results.empty()) return out;
    const Span& checks_at = page.unity_check_results;
    out.replacements.push_back(
        {checks_at.begin, checks_at.end, json::write_text(results.unity_check_results)});
    std::string page_text = json::write_text(results.report_html);
    if (page.report_html.given) {
        out.replacements.push_back({page.report_html.begin, page.report_html.end, std::move(page_text)});
    } else {
        // Where the writer puts it: behind the unity-check results.
        out.replacements.push_back({checks_at.end, checks_at.end, ",\"report_html\":" + page_text});
    }
    // The stored page may stand before the results it reports on.
    if (out.replacements[1].begin < out.replacements[0].begin) std::swap(out.replacements[0], out.replacements[1]);
    return out;
}

}  // namespace zelk::pipeline
