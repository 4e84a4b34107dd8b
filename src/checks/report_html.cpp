// The unity-check report: the per-entity texts rendered from the checks'
// templates, and one self-contained HTML page over all checks.
//
// Every text of the document that the page shows as text (project, author,
// version, check names and ids, trace labels, formulas, units, messages) goes
// through `html_escape`; a rendered report is the user's own template and
// stays markup, with the values put into it escaped when it is rendered. The
// footer is this engine's attribution, never a text read from the document:
// a document handed to `render_reports_from_json` comes from outside.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "checks/report_text.hpp"
#include "checks/unity_checks.hpp"
#include "core/numfmt.hpp"
#include "document/results.hpp"

namespace zelk::checks {
namespace {

using document::EntityUnityResult;
using document::UnityCheckResult;
using document::UtilizationStatus;

constexpr std::string_view kHead =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>ZELK Unity Check Report</title>"
    "<style>body{font-family:system-ui,Arial,sans-serif;margin:24px;color:#111;}h1{font-size:20px;}"
    "h2{font-size:16px;margin-top:28px;border-bottom:1px solid #ddd;padding-bottom:4px;}"
    "table{border-collapse:collapse;width:100%;margin:8px 0;font-size:13px;}"
    "th,td{border:1px solid #ddd;padding:4px 8px;text-align:left;}th{background:#f3f4f6;}"
    ".pill{display:inline-block;padding:1px 8px;border-radius:10px;color:#fff;font-size:12px;}"
    ".calc{font-family:ui-monospace,Consolas,monospace;font-size:12px;background:#f9fafb;"
    "border-left:3px solid #d1d5db;padding:6px 10px;margin:4px 0;}"
    ".report{border:1px solid #e5e7eb;border-left:3px solid #3b82f6;background:#f8fafc;padding:8px 12px;"
    "margin:8px 0;border-radius:4px;}.muted{color:#6b7280;}</style></head><body>";

constexpr std::string_view kDash = "\u2014";
constexpr std::string_view kSeparator = " \u00b7 ";

struct StatusLook {
    std::string_view colour;
    std::string_view text;
};

constexpr std::array<StatusLook, 5> kStatusLooks{{{"#22c55e", "OK"},
                                                  {"#eab308", "Watch"},
                                                  {"#f59e0b", "High"},
                                                  {"#ef4444", "FAIL"},
                                                  {"#64748b", "NOT SOLVED"}}};

const StatusLook& look(UtilizationStatus s) { return kStatusLooks[static_cast<std::size_t>(s)]; }

// A small writer over one growing text: the page is appended part by part.
class Page {
public:
    Page& raw(std::string_view s) {
        text_.append(s);
        return *this;
    }
    Page& text(std::string_view s) {
        text_ += html_escape(s);
        return *this;
    }
    Page& number(double v) {
        text_ += format_report_number(v);
        return *this;
    }
    Page& count(std::uint64_t n) {
        append_u64(text_, n);
        return *this;
    }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

std::string entity_label(const document::EntityRef& entity) {
    std::string label;
    switch (entity.value.index()) {
        case 0:
            label = "Member ";
            append_u64(label, std::get<0>(entity.value).member_id);
            break;
        case 1:
            label = "Set ";
            append_u64(label, std::get<1>(entity.value).memberset_id);
            break;
        case 2:
            label = "Plate ";
            append_u64(label, std::get<2>(entity.value).plate_element_id);
            break;
        default:
            label = "Surface ";
            append_u64(label, std::get<3>(entity.value).plate_surface_id);
            break;
    }
    return label;
}

bool undetermined(const EntityUnityResult& r) { return r.status == UtilizationStatus::Indeterminate; }

// Worst first: rows that could not be determined, then by utilisation from
// the highest; a NaN utilisation counts as the worst. A strict weak order, so
// the stable sort keeps equal rows in their order.
bool worse(const EntityUnityResult* a, const EntityUnityResult* b) {
    const auto rank = [](const EntityUnityResult& r) {
        return undetermined(r) ? 2 : std::isnan(r.utilization) ? 1 : 0;
    };
    const int ra = rank(*a);
    const int rb = rank(*b);
    if (ra != rb) return ra > rb;
    return ra == 0 && a->utilization > b->utilization;
}

void render_templates(document::ZELK& document) {
    std::unordered_map<std::string, const std::string*> templates;
    for (const document::UnityCheckDefinition& d : document.analysis.unity_checks)
        if (d.report_template) templates[d.id] = &*d.report_template;
    if (templates.empty() || !document.results) return;
    for (UnityCheckResult& check : document.results->unity_check_results) {
        const auto it = templates.find(check.check_id);
        if (it == templates.end()) continue;
        for (EntityUnityResult& r : check.per_entity) r.rendered_report = render_report_template(*it->second, r.trace);
        if (check.governing)
            check.governing->rendered_report = render_report_template(*it->second, check.governing->trace);
    }
}

// A count and its sentence on the colour of results without a verdict.
void note_pill(Page& page, std::uint64_t count, std::string_view sentence) {
    page.raw("<p class=\"pill\" style=\"background:")
        .raw(look(UtilizationStatus::Indeterminate).colour)
        .raw("\">")
        .count(count)
        .raw(sentence)
        .raw("</p>");
}

void summary(Page& page, const std::vector<UnityCheckResult>& checks) {
    std::array<std::uint64_t, 5> counts{};
    double worst = 0.0;
    std::uint64_t unsolved = 0;
    for (const UnityCheckResult& check : checks) {
        if (!check.unsolved_combination_ids.empty()) ++unsolved;
        for (const EntityUnityResult& r : check.per_entity) {
            ++counts[static_cast<std::size_t>(r.status)];
            // An undetermined result has no utilisation to report.
            if (!undetermined(r) && r.utilization > worst) worst = r.utilization;
        }
    }

    page.raw("<h2>Summary</h2><p>Worst utilization: <b>").number(worst).raw("</b>. Results: ");
    const std::array<UtilizationStatus, 4> graded{UtilizationStatus::Green, UtilizationStatus::Yellow,
                                                  UtilizationStatus::Orange, UtilizationStatus::Red};
    for (std::size_t k = 0; k < graded.size(); ++k) {
        if (k > 0) page.raw(" ");
        page.raw("<span class=\"pill\" style=\"background:")
            .raw(look(graded[k]).colour)
            .raw("\">")
            .count(counts[static_cast<std::size_t>(graded[k])])
            .raw(" ")
            .raw(look(graded[k]).text)
            .raw("</span>");
    }
    page.raw("</p>");
    if (unsolved > 0) {
        note_pill(page, unsolved,
                  " check(s) could not be fully evaluated: one or more load combinations did not solve. Utilizations "
                  "shown are lower bounds, not verdicts.");
    }
    // Results that carry no verdict: missing records or results, values
    // that could not be computed; each one's note says which.
    const std::uint64_t undetermined_count = counts[static_cast<std::size_t>(UtilizationStatus::Indeterminate)];
    if (undetermined_count > 0) {
        note_pill(page, undetermined_count,
                  " result(s) could not be determined: a record, a result or a value was missing. They are no "
                  "passes; see their notes.");
    }
}

void hand_calculation(Page& page, const EntityUnityResult& r, const std::string& label) {
    if (r.rendered_report && !r.rendered_report->empty())
        page.raw("<div class=\"report\">").raw(*r.rendered_report).raw("</div>");
    if (!r.trace.empty()) {
        page.raw("<p class=\"muted\">").raw(label).raw(" ").raw(kDash).raw(" hand calculation:</p>");
        for (const document::CalcStep& s : r.trace) {
            page.raw("<div class=\"calc\"><b>")
                .text(s.label)
                .raw("</b>: ")
                .text(s.formula)
                .raw(" = ")
                .text(s.substituted)
                .raw(" = <b>")
                .number(s.value);
            if (!s.unit.empty()) page.raw(" ").text(s.unit);
            page.raw("</b></div>");
        }
    }
    if (r.message) page.raw("<p class=\"muted\">Note: ").text(*r.message).raw("</p>");
}

void check_section(Page& page, const UnityCheckResult& check) {
    page.raw("<h2>").text(check.name).raw(" <span class=\"muted\">(").text(check.check_id).raw(")</span></h2>");

    std::vector<const EntityUnityResult*> rows;
    rows.reserve(check.per_entity.size());
    for (const EntityUnityResult& r : check.per_entity) rows.push_back(&r);
    std::stable_sort(rows.begin(), rows.end(), worse);

    page.raw(
        "<table><tr><th>Entity</th><th>Utilization</th><th>Status</th><th>Gov. combo</th><th>Location</th></tr>");
    for (const EntityUnityResult* r : rows) {
        page.raw("<tr><td>").raw(entity_label(r->entity)).raw("</td><td>");
        if (undetermined(*r)) {
            page.raw(kDash);
        } else {
            page.number(r->utilization);
        }
        page.raw("</td><td><span class=\"pill\" style=\"background:")
            .raw(look(r->status).colour)
            .raw("\">")
            .raw(look(r->status).text)
            .raw("</span></td><td>");
        if (r->governing_combination_id) {
            page.raw("CO ").count(*r->governing_combination_id);
        } else {
            page.raw(kDash);
        }
        page.raw("</td><td>");
        if (r->location_x_frac) {
            page.raw("x/L=").number(*r->location_x_frac);
        } else {
            page.raw(kDash);
        }
        page.raw("</td></tr>");
    }
    page.raw("</table>");

    // A check that evaluated no entity says why (its governing result
    // carries the reason).
    if (rows.empty() && check.governing && check.governing->message)
        page.raw("<p class=\"muted\">Note: ").text(*check.governing->message).raw("</p>");

    for (const EntityUnityResult* r : rows) {
        const bool at_governing = check.governing && !std::isnan(r->utilization) &&
                                  r->utilization == check.governing->utilization;
        const bool shown = r->status == UtilizationStatus::Orange || r->status == UtilizationStatus::Red ||
                           undetermined(*r) || at_governing;
        if (shown) hand_calculation(page, *r, entity_label(r->entity));
    }
}

std::string report_page(const document::ZELK& document) {
    const document::GeneralInfo& info = document.settings.general_info;
    const document::ResultsBundle& results = *document.results;
    Page page;
    page.raw(kHead);
    page.raw("<h1>Unity Check Report ").raw(kDash).raw(" ").text(info.project_name).raw("</h1>");
    page.raw("<p class=\"muted\">")
        .text(info.project_name)
        .raw(kSeparator)
        .text(info.author)
        .raw(kSeparator)
        .raw("v")
        .text(info.version)
        .raw("</p>");
    summary(page, results.unity_check_results);
    for (const UnityCheckResult& check : results.unity_check_results) check_section(page, check);
    if (results.attribution) {
        page.raw("<hr style=\"margin-top:32px;border:0;border-top:1px solid #e5e7eb\">             ")
            .raw("<p class=\"muted\" style=\"font-size:12px\">")
            .raw(document::build_attribution().html)
            .raw("</p>");
    }
    page.raw("</body></html>");
    return page.take();
}

}  // namespace

void render_unity_reports(document::ZELK& document, bool render_templates_on, bool build_html) {
    if (!document.results) return;
    if (render_templates_on) render_templates(document);
    if (build_html && !document.results->unity_check_results.empty())
        document.results->report_html = report_page(document);
}

}  // namespace zelk::checks
