// The unity-check report: the per-entity texts rendered from the checks'
// templates, and one self-contained HTML page over all checks.
//
// Every text of the document that the page shows as text (project, author,
// version, check names and ids, definitions, combination names, trace
// labels, formulas, units, messages) goes through `html_escape`. A report
// rendered here from the check's own template is the user's markup, with
// the values put into it escaped; a stored report of a check without a
// template came from outside and is shown as text. The
// footer is this engine's attribution, never a text read from the document:
// a document handed to `render_reports_from_json` comes from outside.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <unordered_map>
#include <vector>

#include "checks/check_context.hpp"
#include "checks/ec3_checks.hpp"
#include "checks/report_text.hpp"
#include "checks/unity_checks.hpp"
#include "core/memory.hpp"
#include "core/numfmt.hpp"
#include "core/overloaded.hpp"
#include "core/text.hpp"
#include "document/results.hpp"
#include "json/record.hpp"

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
    "td.n{text-align:right;font-variant-numeric:tabular-nums;}"
    ".pill{display:inline-block;padding:1px 8px;border-radius:10px;font-size:12px;font-weight:600;}"
    ".definition{font-size:13px;margin:4px 0 8px;}"
    ".calc{font-family:ui-monospace,Consolas,monospace;font-size:12px;background:#f9fafb;"
    "border-left:3px solid #d1d5db;padding:6px 10px;margin:4px 0;}"
    ".report{border:1px solid #e5e7eb;border-left:3px solid #3b82f6;background:#f8fafc;padding:8px 12px;"
    "margin:8px 0;border-radius:4px;}.muted{color:#6b7280;}"
    // Printed, the page is a document: a hand calculation stays on one
    // page, a heading with what follows it, a table row whole with its
    // header repeated, and the status colours are printed.
    ".hand{margin:8px 0;break-inside:avoid;page-break-inside:avoid;}"
    "h1,h2{break-after:avoid;page-break-after:avoid;}tr{break-inside:avoid;page-break-inside:avoid;}"
    "thead{display:table-header-group;}"
    "@page{margin:15mm;}"
    "@media print{body{margin:0;}*{-webkit-print-color-adjust:exact;print-color-adjust:exact;}}"
    "</style></head><body>";

constexpr std::string_view kDash = "\u2014";
constexpr std::string_view kSeparator = " \u00b7 ";
// Lists of ids in a check's definition are cut after this many.
constexpr std::size_t kListedIds = 20;
// The sections of a member set's row are cut after this many.
constexpr std::size_t kListedSections = 3;
// A failed combination's error is quoted up to this length.
constexpr std::size_t kQuotedErrorBytes = 300;

// Five hues apart (green, yellow, orange, red, violet), each with the text
// colour that reads on it, so that no two statuses look alike on screen or
// in print.
struct StatusLook {
    std::string_view background;
    std::string_view foreground;
    std::string_view text;
};

constexpr std::array<StatusLook, 5> kStatusLooks{{{"#15803d", "#ffffff", "OK"},
                                                  {"#fde047", "#111111", "Watch"},
                                                  {"#ea580c", "#ffffff", "High"},
                                                  {"#b91c1c", "#ffffff", "FAIL"},
                                                  {"#6d28d9", "#ffffff", "Indeterminate"}}};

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
    Page& pill(UtilizationStatus s) {
        const StatusLook& l = look(s);
        return raw("<span class=\"pill\" style=\"background:")
            .raw(l.background)
            .raw(";color:")
            .raw(l.foreground)
            .raw("\">")
            .raw(l.text)
            .raw("</span>");
    }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

std::string entity_label(const document::EntityRef& entity) {
    using E = document::EntityRef;
    const auto label = [](std::string_view kind, std::uint32_t id) {
        std::string text(kind);
        append_u64(text, id);
        return text;
    };
    return std::visit(Overloaded{
                          [&](const E::Member& e) { return label("Member ", e.member_id); },
                          [&](const E::MemberSet& e) { return label("Set ", e.memberset_id); },
                          [&](const E::PlateElement& e) { return label("Plate ", e.plate_element_id); },
                          [&](const E::PlateSurface& e) { return label("Surface ", e.plate_surface_id); },
                      },
                      entity.value);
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

// What the page knows of the document beside the results: the definitions
// by check id (a check's template, its definition) and the combination
// names by id.
struct PageContext {
    std::unordered_map<std::string_view, const document::UnityCheckDefinition*> definitions;
    std::unordered_map<std::uint32_t, std::string_view> combinations;
    std::unordered_map<std::uint32_t, std::string_view> failures;  // a failed combination's error
    std::unordered_map<std::uint32_t, const document::Member*> members;
    std::unordered_map<std::uint32_t, const document::MemberSet*> sets;
    std::unordered_map<std::uint32_t, const document::Section*> sections;

    explicit PageContext(const document::ZELK& document)
        : members(first_by_id(document.model.members)),
          sets(first_by_id(document.model.member_sets)),
          sections(first_by_id(document.model.sections)) {
        for (const document::UnityCheckDefinition& d : document.analysis.unity_checks)
            definitions.emplace(d.id, &d);
        for (const document::LoadCombination& c : document.analysis.load_combinations)
            combinations.emplace(c.id, c.name);
        for (const document::SolveFailure& f : document.results->solve_failures)
            failures.emplace(f.combination_id, f.error);
    }

    // The sections of an entity's members, each once, in member order.
    std::vector<const document::Section*> sections_of(const document::EntityRef& entity) const {
        std::vector<std::uint32_t> member_ids;
        if (const auto* m = std::get_if<document::EntityRef::Member>(&entity.value)) {
            member_ids.push_back(m->member_id);
        } else if (const auto* s = std::get_if<document::EntityRef::MemberSet>(&entity.value)) {
            if (const document::MemberSet* set = find_by_id(sets, s->memberset_id)) member_ids = set->member_ids;
        }
        std::vector<const document::Section*> out;
        for (const std::uint32_t id : member_ids) {
            const document::Member* m = find_by_id(members, id);
            const document::Section* section = m != nullptr && m->section ? find_by_id(sections, *m->section) : nullptr;
            if (section != nullptr && std::find(out.begin(), out.end(), section) == out.end()) out.push_back(section);
        }
        return out;
    }

    // The section names of an entity ("IPE 300", "HEA 200, IPE 300"), and
    // under a steel check the class each is taken as, marked where it is
    // assumed; empty for an entity without sections (a plate). Text, to be
    // escaped where it is written.
    std::string section_text(const document::EntityRef& entity, bool steel) const {
        const std::vector<const document::Section*> found = sections_of(entity);
        std::string out;
        for (std::size_t k = 0; k < found.size() && k < kListedSections; ++k) {
            const document::Section& section = *found[k];
            if (k > 0) out += ", ";
            if (section.name.empty()) {
                out += "section ";
                append_u64(out, section.id);
            } else {
                out += section.name;
            }
            if (steel) {
                const SectionClassUsed used = ec3_section_class(section);
                out += " \u00b7 class ";
                append_u64(out, static_cast<std::uint64_t>(std::max(used.value, 0)));
                if (used.assumed) out += " (assumed)";
            }
        }
        if (found.size() > kListedSections) out += ", \u2026";
        return out;
    }

    // "Member 3 (IPE 300)": the entity with its sections.
    std::string entity_title(const document::EntityRef& entity) const {
        std::string title = entity_label(entity);
        const std::string sections_text = section_text(entity, false);
        if (!sections_text.empty()) title += " (" + sections_text + ")";
        return title;
    }
    const document::UnityCheckDefinition* definition(const std::string& check_id) const {
        const auto it = definitions.find(check_id);
        return it == definitions.end() ? nullptr : it->second;
    }
    // A combination by its name, or by its id when the document names none.
    void combination(Page& page, std::uint32_t id) const {
        const auto it = combinations.find(id);
        if (it != combinations.end()) {
            page.text(it->second);
        } else {
            page.raw("combination ").count(id);
        }
    }
};

// What an entity past the budget of the rendered reports is told, in its
// message; a rendering again takes an earlier one away first.
constexpr std::string_view kUnrenderedNote =
    "report not rendered: the reports rendered in this calculation reached their limit of ";
constexpr std::string_view kUnrenderedNoteEnd = " bytes";

std::string unrendered_note(std::size_t budget) {
    std::string note(kUnrenderedNote);
    append_u64(note, budget);
    note += kUnrenderedNoteEnd;
    return note;
}

void remove_unrendered_note(std::optional<std::string>& message) {
    if (!message) return;
    const std::size_t at = message->find(kUnrenderedNote);
    if (at == std::string::npos) return;
    const std::size_t end = message->find(kUnrenderedNoteEnd, at + kUnrenderedNote.size());
    if (end == std::string::npos) return;
    const std::size_t from = at >= 2 && message->compare(at - 2, 2, "; ") == 0 ? at - 2 : at;
    message->erase(from, end + kUnrenderedNoteEnd.size() - from);
    if (message->empty()) message.reset();
}

void render_templates(document::ZELK& document, std::size_t budget) {
    std::unordered_map<std::string, const std::string*> templates;
    for (const document::UnityCheckDefinition& d : document.analysis.unity_checks)
        if (d.report_template) templates[d.id] = &*d.report_template;
    if (templates.empty() || !document.results) return;
    std::size_t used = 0;
    const auto render = [&](const std::string& report_template, EntityUnityResult& r) {
        remove_unrendered_note(r.message);
        if (used < budget) {
            std::string text = render_report_template(report_template, r.trace);
            used += text.size();
            if (used <= budget) {
                r.rendered_report = std::move(text);
                return;
            }
        }
        r.rendered_report.reset();
        const std::string note = unrendered_note(budget);
        r.message = r.message && !r.message->empty() ? *r.message + "; " + note : note;
    };
    for (UnityCheckResult& check : document.results->unity_check_results) {
        const auto it = templates.find(check.check_id);
        if (it == templates.end()) continue;
        for (EntityUnityResult& r : check.per_entity) render(*it->second, r);
        if (check.governing) render(*it->second, *check.governing);
    }
}

// A count and its sentence on the colour of results without a verdict.
void note_pill(Page& page, std::uint64_t count, std::string_view sentence) {
    const StatusLook& l = look(UtilizationStatus::Indeterminate);
    page.raw("<p class=\"pill\" style=\"background:")
        .raw(l.background)
        .raw(";color:")
        .raw(l.foreground)
        .raw("\">")
        .count(count)
        .raw(sentence)
        .raw("</p>");
}

std::array<std::uint64_t, 5> status_counts(const UnityCheckResult& check) {
    std::array<std::uint64_t, 5> counts{};
    for (const EntityUnityResult& r : check.per_entity) ++counts[static_cast<std::size_t>(r.status)];
    return counts;
}

// The clause (or row) that governs an entity result, from its trace: its
// last row.
const document::CalcStep* governing_step(const EntityUnityResult& r) {
    if (!r.trace.empty() && r.trace.back().label == "Governing") return &r.trace.back();
    return nullptr;
}

void summary(Page& page, const std::vector<UnityCheckResult>& checks, const PageContext& context) {
    double worst = 0.0;
    std::uint64_t unsolved = 0;
    std::uint64_t undetermined_count = 0;
    for (const UnityCheckResult& check : checks) {
        if (!check.unsolved_combination_ids.empty()) ++unsolved;
        for (const EntityUnityResult& r : check.per_entity) {
            if (undetermined(r)) ++undetermined_count;
            // An undetermined result has no utilisation to report.
            if (!undetermined(r) && r.utilization > worst) worst = r.utilization;
        }
    }

    page.raw("<h2>Summary</h2><p>Worst utilization: <b>").number(worst).raw("</b></p>");
    page.raw("<table><thead><tr><th>Check</th><th>Status</th><th>Max. utilization</th><th>Governing</th>");
    for (std::size_t k = 0; k < kStatusLooks.size(); ++k)
        page.raw("<th>").pill(static_cast<UtilizationStatus>(k)).raw("</th>");
    page.raw("</tr></thead>");
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const UnityCheckResult& check = checks[i];
        page.raw("<tr><td><a href=\"#check-").count(i + 1).raw("\">").text(check.name).raw("</a> <span class=\"muted\">(")
            .text(check.check_id)
            .raw(")</span></td><td>")
            .pill(check.status)
            .raw("</td><td class=\"n\">");
        const EntityUnityResult* g = check.governing ? &*check.governing : nullptr;
        if (g != nullptr && !undetermined(*g) && !std::isnan(check.max_utilization)) {
            page.number(check.max_utilization);
        } else {
            page.raw(kDash);
        }
        page.raw("</td><td>");
        if (g != nullptr && !check.per_entity.empty()) {
            page.text(context.entity_title(g->entity));
            if (g->governing_combination_id) {
                page.raw(" under ");
                context.combination(page, *g->governing_combination_id);
            }
            if (const document::CalcStep* step = governing_step(*g)) page.raw(kSeparator).text(step->formula);
        } else {
            page.raw(kDash);
        }
        page.raw("</td>");
        for (const std::uint64_t n : status_counts(check)) page.raw("<td class=\"n\">").count(n).raw("</td>");
        page.raw("</tr>");
    }
    page.raw("</table>");
    if (unsolved > 0) {
        note_pill(page, unsolved,
                  " check(s) could not be fully evaluated: one or more load combinations did not solve or reached "
                  "no physical state. Their entities are graded over the other combinations: lower bounds, not "
                  "verdicts.");
    }
    // Results that carry no verdict (a steel check whose section lacks what
    // it needs); each one's note says why.
    if (undetermined_count > 0) {
        note_pill(page, undetermined_count,
                  " result(s) could not be determined: a value they need was missing. They are no passes; see "
                  "their notes.");
    }
}

void id_list(Page& page, const std::vector<std::uint32_t>& ids) {
    for (std::size_t k = 0; k < ids.size() && k < kListedIds; ++k) {
        if (k > 0) page.raw(", ");
        page.count(ids[k]);
    }
    if (ids.size() > kListedIds) page.raw(", \u2026 (").count(ids.size()).raw(" in all)");
}

void applies_to(Page& page, const document::EntitySelector& selector) {
    using S = document::EntitySelector;
    std::visit(Overloaded{
                   [&](const S::AllMembers&) { page.raw("all members"); },
                   [&](const S::Members& s) {
                       page.raw("members ");
                       id_list(page, s.ids);
                   },
                   [&](const S::MemberSets& s) {
                       page.raw("member sets ");
                       id_list(page, s.ids);
                   },
                   [&](const S::MemberClassification& s) {
                       page.raw("members classified \u201c").text(s.value).raw("\u201d");
                   },
                   [&](const S::AllPlates&) { page.raw("all plate elements"); },
                   [&](const S::PlateSurfaces& s) {
                       page.raw("plate elements of surfaces ");
                       id_list(page, s.ids);
                   },
                   [&](const S::PlateElements& s) {
                       page.raw("plate elements ");
                       id_list(page, s.ids);
                   },
               },
               selector.value);
}

// What a check checks, where and against what: read from its definition.
void definition_text(Page& page, const document::UnityCheckDefinition& d, const PageContext& context) {
    page.raw("<p class=\"definition\">");
    if (d.description) page.text(*d.description).raw("<br>");
    page.raw("<b>Checks</b> ");
    if (const auto* generic = std::get_if<document::GenericSpec>(&d.spec.value)) {
        page.raw("demand <code>").text(generic->demand).raw("</code> against capacity <code>").text(generic->capacity)
            .raw("</code>");
    } else {
        const auto& steel = std::get<document::Ec3SteelSpec>(d.spec.value);
        page.raw("EN 1993-1-1 member checks: cross-section (6.2)");
        if (steel.include_buckling) page.raw(", flexural and torsional-flexural buckling (6.3.1)");
        if (steel.include_ltb) page.raw(", lateral-torsional buckling (6.3.2)");
        page.raw(", interaction (6.3.3, ")
            .raw(steel.interaction_method == document::InteractionMethod::AnnexA ? "Annex A" : "Annex B")
            .raw("); \u03b3M0 = ")
            .number(steel.gamma_m0)
            .raw(", \u03b3M1 = ")
            .number(steel.gamma_m1);
    }
    page.raw(kSeparator).raw("<b>Applies to</b> ");
    applies_to(page, d.applies_to);
    page.raw(kSeparator).raw("<b>Combinations</b> ");
    if (d.limit_state) page.raw(json::EnumDef<document::LimitState>::written[static_cast<std::size_t>(*d.limit_state)]).raw(" ");
    if (d.load_combination_ids.empty()) {
        page.raw(d.limit_state ? "(all of this limit state)" : "all");
    } else {
        for (std::size_t k = 0; k < d.load_combination_ids.size() && k < kListedIds; ++k) {
            if (k > 0) page.raw(", ");
            context.combination(page, d.load_combination_ids[k]);
        }
        if (d.load_combination_ids.size() > kListedIds) page.raw(", \u2026");
    }
    page.raw(kSeparator)
        .raw("<b>Limits</b> ")
        .pill(UtilizationStatus::Green)
        .raw(" \u2264 ")
        .number(d.thresholds[0])
        .raw(" < ")
        .pill(UtilizationStatus::Yellow)
        .raw(" \u2264 ")
        .number(d.thresholds[1])
        .raw(" < ")
        .pill(UtilizationStatus::Orange)
        .raw(" \u2264 ")
        .number(d.thresholds[2])
        .raw(" < ")
        .pill(UtilizationStatus::Red)
        .raw("</p>");
}

// One entity's hand calculation, kept together on a printed page: its
// title, its report, its trace and its note.
void hand_calculation(Page& page, const EntityUnityResult& r, const std::string& title, bool own_template) {
    const bool report = r.rendered_report && !r.rendered_report->empty();
    if (!report && r.trace.empty() && !r.message) return;
    page.raw("<div class=\"hand\"><p class=\"muted\">").text(title).raw(" ").raw(kDash).raw(" hand calculation:</p>");
    if (report) {
        // Only a report rendered here from the check's own template is
        // markup; anything else stored in the document is shown as text.
        page.raw("<div class=\"report\">");
        if (own_template) {
            page.raw(*r.rendered_report);
        } else {
            page.text(*r.rendered_report);
        }
        page.raw("</div>");
    }
    for (const document::CalcStep& s : r.trace) {
        page.raw("<div class=\"calc\"><b>").text(s.label).raw("</b>: ").text(s.formula);
        if (std::isnan(s.value)) {
            // No value: the row says why.
            page.raw(" ").raw(kDash).raw(" ").text(s.substituted);
        } else {
            page.raw(" = ").text(s.substituted).raw(" = <b>").number(s.value);
            if (!s.unit.empty()) page.raw(" ").text(s.unit);
            page.raw("</b>");
        }
        page.raw("</div>");
    }
    if (r.message) page.raw("<p class=\"muted\">Note: ").text(*r.message).raw("</p>");
    page.raw("</div>");
}

// Under an entity's governing combination: the combinations its grade
// leaves out, those of the check that did not solve.
void missing_from_grade(Page& page, const std::vector<std::uint32_t>& unsolved, const PageContext& context) {
    if (unsolved.empty()) return;
    page.raw("<br><span class=\"muted\">not graded under ");
    for (std::size_t k = 0; k < unsolved.size() && k < kListedIds; ++k) {
        if (k > 0) page.raw(", ");
        context.combination(page, unsolved[k]);
    }
    if (unsolved.size() > kListedIds) page.raw(", \u2026 (").count(unsolved.size()).raw(" in all)");
    page.raw("</span>");
}

void check_section(Page& page, std::size_t index, const UnityCheckResult& check, const PageContext& context) {
    const document::UnityCheckDefinition* definition = context.definition(check.check_id);
    page.raw("<h2 id=\"check-")
        .count(index + 1)
        .raw("\">")
        .text(check.name)
        .raw(" <span class=\"muted\">(")
        .text(check.check_id)
        .raw(")</span> ")
        .pill(check.status)
        .raw("</h2>");
    if (definition != nullptr) definition_text(page, *definition, context);
    if (!check.unsolved_combination_ids.empty()) {
        page.raw("<p class=\"muted\">Not solved: ");
        for (std::size_t k = 0; k < check.unsolved_combination_ids.size(); ++k) {
            const std::uint32_t id = check.unsolved_combination_ids[k];
            if (k > 0) page.raw("; ");
            context.combination(page, id);
            const auto failure = context.failures.find(id);
            if (failure != context.failures.end() && !failure->second.empty())
                page.raw(" (").text(cut_text(failure->second, kQuotedErrorBytes)).raw(")");
        }
        page.raw(". Every entity is graded without them: its utilization is a lower bound, not a verdict.</p>");
    }
    const bool steel = definition != nullptr && std::holds_alternative<document::Ec3SteelSpec>(definition->spec.value);

    std::vector<const EntityUnityResult*> rows;
    rows.reserve(check.per_entity.size());
    for (const EntityUnityResult& r : check.per_entity) rows.push_back(&r);
    std::stable_sort(rows.begin(), rows.end(), worse);

    // Where an entity's governing value lies along another member than
    // itself (a member set, a chain), a column beside the location names
    // that member.
    const bool member_column = std::any_of(rows.begin(), rows.end(), [](const EntityUnityResult* r) {
        return r->location_member_id.has_value();
    });
    page.raw("<table><thead><tr><th>Entity</th><th>Section</th><th>Utilization</th><th>Status</th>"
             "<th>Governing combination</th><th>Governing check</th><th>Location</th>");
    if (member_column) page.raw("<th>Along member</th>");
    page.raw("</tr></thead>");
    for (const EntityUnityResult* r : rows) {
        const std::string sections = context.section_text(r->entity, steel);
        page.raw("<tr><td>").raw(entity_label(r->entity)).raw("</td><td>");
        if (sections.empty()) {
            page.raw(kDash);
        } else {
            page.text(sections);
        }
        page.raw("</td><td class=\"n\">");
        // No number to show: the row's trace says why.
        if (undetermined(*r) || std::isnan(r->utilization)) {
            page.raw(kDash);
        } else {
            page.number(r->utilization);
        }
        page.raw("</td><td>").pill(r->status).raw("</td><td>");
        if (r->governing_combination_id) {
            context.combination(page, *r->governing_combination_id);
        } else {
            page.raw(kDash);
        }
        missing_from_grade(page, check.unsolved_combination_ids, context);
        page.raw("</td><td>");
        if (const document::CalcStep* step = governing_step(*r)) {
            page.text(step->formula);
        } else {
            page.raw(kDash);
        }
        page.raw("</td><td>");
        if (r->location_x_frac) {
            page.raw("x/L=").number(*r->location_x_frac);
        } else {
            page.raw(kDash);
        }
        if (member_column) {
            page.raw("</td><td>");
            if (r->location_member_id) {
                page.raw("Member ").count(*r->location_member_id);
                // x/L along it where the location is not (a chord's fraction).
                if (r->location_member_x_frac && r->location_member_x_frac != r->location_x_frac)
                    page.raw(", x/L=").number(*r->location_member_x_frac);
            } else {
                page.raw(kDash);
            }
        }
        page.raw("</td></tr>");
    }
    page.raw("</table>");

    // A check that evaluated no entity says why (a refusal's governing
    // result carries the reason).
    if (rows.empty()) {
        if (check.governing && check.governing->message) {
            page.raw("<p class=\"muted\">Note: ").text(*check.governing->message).raw("</p>");
        } else if (!check.unsolved_combination_ids.empty()) {
            page.raw("<p class=\"muted\">Note: nothing was graded: none of its load combinations solved to a "
                     "physical state.</p>");
        } else {
            page.raw("<p class=\"muted\">Note: nothing was checked: no entity it selects has results in a load "
                     "combination it covers (see the input warnings).</p>");
        }
    }

    const bool own_template = definition != nullptr && definition->report_template.has_value();
    for (const EntityUnityResult* r : rows) {
        const bool at_governing = check.governing && !std::isnan(r->utilization) &&
                                  r->utilization == check.governing->utilization;
        const bool shown = r->status == UtilizationStatus::Orange || r->status == UtilizationStatus::Red ||
                           undetermined(*r) || at_governing;
        if (shown) hand_calculation(page, *r, context.entity_title(r->entity), own_template);
    }
}

std::string report_page(const document::ZELK& document) {
    const document::GeneralInfo& info = document.settings.general_info;
    const document::ResultsBundle& results = *document.results;
    const PageContext context(document);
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
    summary(page, results.unity_check_results, context);
    for (std::size_t i = 0; i < results.unity_check_results.size(); ++i)
        check_section(page, i, results.unity_check_results[i], context);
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

std::size_t rendered_report_budget() {
    const double usable = usable_memory_bytes();
    if (!(usable > 0.0)) return kMaxRenderedReportBytes;
    return static_cast<std::size_t>(std::min(static_cast<double>(kMaxRenderedReportBytes), usable / 16.0));
}

void render_unity_reports(document::ZELK& document, bool render_templates_on, bool build_html,
                          std::size_t report_budget) {
    if (!document.results) return;
    if (render_templates_on) render_templates(document, report_budget);
    if (build_html && !document.results->unity_check_results.empty())
        document.results->report_html = report_page(document);
}

}  // namespace zelk::checks
