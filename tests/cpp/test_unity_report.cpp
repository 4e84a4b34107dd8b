// The unity-check report: templates rendered into the results, and the HTML
// page built from stored unity-check results (records written by hand).
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "checks/unity_checks.hpp"
#include "document/zelk.hpp"
#include "model_builder.hpp"

namespace zelk::checks {
namespace {

using document::EntityRef;
using document::EntityUnityResult;
using document::UnityCheckResult;
using document::UtilizationStatus;

// Builds one result row with demand u over capacity 1, so the stored ratio matches the utilisation
// for finite, infinite and NaN input alike. The status is taken as given and not derived from u,
// so the caller must pass a matching pair. The trace gets one step, and the page prints its parts
// in order: name, formula, substituted values, result, unit.
EntityUnityResult entity(std::uint32_t member, double u, UtilizationStatus status) {
    EntityUnityResult r;
    r.entity = {EntityRef::Member{member}};
    r.utilization = u;
    r.status = status;
    r.demand = u;
    r.capacity = 1.0;
    r.trace.push_back({"Utilization", "Demand / Capacity", "d / c", u, "", u, 1.0});
    return r;
}

// Counts occurrences that do not overlap, since the search resumes after the whole match: "aa"
// occurs twice in "aaaa". The searched text must not be empty, because the search advances by its
// length.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Whether a style sheet is well formed: its braces balance, every rule has a
// selector, and every declaration inside a rule is `property:value`.
bool well_formed_style(std::string_view css) {
    // Nesting depth, so an @media block holding rules passes too: "@media print{body{margin:0;}}"
    // goes 1, 2, 1, 0. Whitespace counts as text here, so even a newline after the last brace
    // makes the result false.
    int depth = 0;
    std::string piece;  // the text since the last brace or semicolon
    for (const char c : css) {
        if (c == '{') {
            if (piece.empty()) return false;  // a rule without a selector
            ++depth;
            piece.clear();
        } else if (c == ';' || c == '}') {
            // A colon is required only for text that ends at a semicolon or closing brace; a
            // selector such as "a:hover" ends at an opening brace and skips this test. Empty text
            // is accepted because the last declaration of "a{b:c;}" already ended at its
            // semicolon. ":c", "b" and "b:" are refused for a missing property, colon or value.
            const std::size_t colon = piece.find(':');
            if (!piece.empty() && (colon == 0 || colon == std::string::npos || colon + 1 == piece.size())) return false;
            // The depth drops only for a closing brace, as && stops early for a semicolon. Testing
            // it at once catches "}a{", whose braces would add up to zero at the end.
            if (c == '}' && --depth < 0) return false;
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    // A depth above zero means an unclosed rule, and leftover text means something follows the
    // last brace or semicolon.
    return depth == 0 && piece.empty();
}

// The classes the markup of a page uses (class="a b"), each once.
std::set<std::string> classes_used(const std::string& html) {
    std::set<std::string> found;
    const std::string attribute = "class=\"";
    for (std::size_t at = html.find(attribute); at != std::string::npos; at = html.find(attribute, at + 1)) {
        const std::size_t start = at + attribute.size();
        // Takes the text up to the closing quote, and the stream then splits it at whitespace, so
        // class="a b" gives two names.
        std::istringstream names(html.substr(start, html.find('"', start) - start));
        for (std::string name; names >> name;) found.insert(name);
    }
    return found;
}

// A document filled by hand, with no analysis run behind it. Tests add checks, adjust the document
// directly, and call html() last, because the page shows the document as it stands at that moment.
struct Report {
    document::ZELK z;

    Report() {
        // Title, author and version as the page header shows them. The title carries markup
        // characters so that each place printing it has to escape them.
        z.settings.general_info = {"Tower <A> & B", "J. Smith", "3"};
        // The results are optional and must exist before check() or html() dereferences them.
        z.results = document::ResultsBundle{};
        z.results->attribution = document::build_attribution();
    }

    // Appends a check whose governing row and totals are worked out from its rows. The returned
    // reference points into a vector, so it holds only until the next call, which may move the
    // elements; tests finish their changes to one check before adding another.
    UnityCheckResult& check(const std::string& id, std::vector<EntityUnityResult> rows) {
        UnityCheckResult c;
        c.check_id = id;
        c.name = "Check " + id;
        c.per_entity = std::move(rows);
        // The strict comparison keeps the first of equal rows, and infinity beats every finite
        // value. Comparisons with NaN are false, so a NaN row in first place would stay governing;
        // the tests list such rows after a numeric one. The governing row is a copy, separate from
        // the one in the list.
        for (const EntityUnityResult& r : c.per_entity)
            if (!c.governing || r.utilization > c.governing->utilization) c.governing = r;
        // A check without rows keeps the default utilisation and status and has no governing
        // entity.
        if (c.governing) {
            c.max_utilization = c.governing->utilization;
            c.status = c.governing->status;
        }
        z.results->unity_check_results.push_back(c);
        return z.results->unity_check_results.back();
    }

    // Renders templates and page into the document itself and returns a copy of the page. At least
    // one check must have been added, because without check results no page is stored and the
    // dereference would have nothing to read.
    std::string html() {
        render_unity_reports(z, true, true);
        return *z.results->report_html;
    }
};

TEST(UnityReport, HeadTitleAndSummary) {
    Report report;
    // The infinite row is given second on purpose, so finding it first on the page shows that rows
    // are sorted and not just copied in input order.
    report.check("A", {entity(1, 0.5, UtilizationStatus::Green), entity(2, std::numeric_limits<double>::infinity(),
                                                                        UtilizationStatus::Red)});
    const std::string html = report.html();
    const std::string head =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>ZELK Unity Check Report</title><style>";
    // A reverse search limited to position 0 can match only at the very start, which makes this a
    // prefix test.
    ASSERT_EQ(html.rfind(head, 0), 0u);
    // One style block, closing the head; well formed, with a rule for every
    // class the page uses.
    ASSERT_EQ(count(html, "<style>"), 1u);
    ASSERT_EQ(count(html, "</style>"), 1u);
    // The 7 is the length of "<style>", so the cut starts at the first character of the CSS.
    const std::size_t style = html.find("<style>") + 7;
    const std::size_t style_end = html.find("</style>");
    EXPECT_EQ(html.find("</style></head><body>"), style_end);
    const std::string css = html.substr(style, style_end - style);
    EXPECT_TRUE(well_formed_style(css)) << css;
    const std::set<std::string> classes = classes_used(html);
    EXPECT_TRUE(classes.count("muted") && classes.count("pill")) << "a page too bare to test the style against";
    // The class name must stand directly before the opening brace, so "pill" needs a rule written
    // ".pill{"; a selector such as ".pill b{" alone would not satisfy it.
    for (const std::string& name : classes) EXPECT_NE(css.find("." + name + "{"), std::string::npos) << name;
    EXPECT_NE(html.find("<h1>Unity Check Report \u2014 Tower &lt;A&gt; &amp; B</h1>"
                        "<p class=\"muted\">Tower &lt;A&gt; &amp; B \u00b7 J. Smith \u00b7 v3</p>"),
              std::string::npos);
    // One summary row per check: its status, largest utilisation, governing entity and the count of each
    // status, linked to its section.
    EXPECT_NE(html.find("<h2>Summary</h2><p>Worst utilization: <b>inf</b></p><table><thead><tr><th>Check</th><th>Status</th>"
                        "<th>Max. utilization</th><th>Governing</th>"
                        "<th><span class=\"pill\" style=\"background:#15803d;color:#ffffff\">OK</span></th>"
                        "<th><span class=\"pill\" style=\"background:#fde047;color:#111111\">Watch</span></th>"
                        "<th><span class=\"pill\" style=\"background:#ea580c;color:#ffffff\">High</span></th>"
                        "<th><span class=\"pill\" style=\"background:#b91c1c;color:#ffffff\">FAIL</span></th>"
                        "<th><span class=\"pill\" style=\"background:#6d28d9;color:#ffffff\">Indeterminate</span>"
                        "</th></tr></thead>"
                        "<tr><td><a href=\"#check-1\">Check A</a> <span class=\"muted\">(A)</span></td>"
                        "<td><span class=\"pill\" style=\"background:#b91c1c;color:#ffffff\">FAIL</span></td>"
                        "<td class=\"n\">inf</td><td>Member 2</td><td class=\"n\">1</td><td class=\"n\">0</td>"
                        "<td class=\"n\">0</td><td class=\"n\">1</td><td class=\"n\">0</td></tr></table>"),
              std::string::npos)
        << html;
    // The heading carries the check's status.
    EXPECT_NE(html.find("<h2 id=\"check-1\">Check A <span class=\"muted\">(A)</span> <span class=\"pill\" "
                        "style=\"background:#b91c1c;color:#ffffff\">FAIL</span></h2>"),
              std::string::npos);
    // The infinite row comes first.
    EXPECT_LT(html.find("<td>Member 2</td><td>\u2014</td><td class=\"n\">inf</td>"),
              html.find("<td>Member 1</td><td>\u2014</td><td class=\"n\">0.5</td>"));
}

// Rows are ordered by falling utilisation and equal ones keep their input order: 0.5, 0.9, 0.5 for
// members 1, 2, 3 becomes 2, 1, 3. The two checks together also show which rows earn a hand
// calculation.
TEST(UnityReport, RowOrderDetailsAndCells) {
    Report report;
    EntityUnityResult a = entity(1, 0.5, UtilizationStatus::Green);
    EntityUnityResult b = entity(2, 0.9, UtilizationStatus::Yellow);
    EntityUnityResult c = entity(3, 0.5, UtilizationStatus::Green);
    b.governing_combination_id = 7;
    b.location_x_frac = 0.5;
    // The "Governing" step supplies the clause column: this row shows "LTB (6.3.2)", while the row
    // of member 1, which has no such step, shows a dash.
    b.trace.push_back({"Governing", "LTB (6.3.2)", "UC = 0.9 at x/L = 0.5", 0.9, "", {}, {}});
    c.governing_combination_id = 8;  // named by nothing in the document
    document::LoadCombination combination;
    combination.id = 7;
    combination.name = "ULS <7>";
    // Only combination 7 gets a record, so its row shows the escaped name, while the row pointing
    // at 8 falls back to "combination 8".
    report.z.analysis.load_combinations.push_back(combination);
    UnityCheckResult& first = report.check("first", {a, b, c});
    // Overrides the 0.9 row that check() picked, so the governing utilisation is 0.5. This has to
    // happen before the next check is added, which may invalidate the reference.
    first.governing = a;  // a Green row at the governing utilisation gets its details
    report.check("second", {entity(4, 0.97, UtilizationStatus::Orange), entity(5, 1.2, UtilizationStatus::Red),
                            entity(6, 0.85, UtilizationStatus::Yellow)});
    const std::string html = report.html();

    // The whole row is matched as one string, which fixes the column order: entity, section,
    // utilisation, status, combination, clause, location. The section cell is a dash because the
    // document has no model to look one up in.
    const std::size_t row_b = html.find(
        "<tr><td>Member 2</td><td>\u2014</td><td class=\"n\">0.9</td><td><span class=\"pill\" style=\"background:#fde047;"
        "color:#111111\">Watch</span></td><td>ULS &lt;7&gt;</td><td>LTB (6.3.2)</td><td>x/L=0.5</td></tr>");
    const std::size_t row_a = html.find(
        "<tr><td>Member 1</td><td>\u2014</td><td class=\"n\">0.5</td><td><span class=\"pill\" style=\"background:#15803d;"
        "color:#ffffff\">OK</span></td><td>\u2014</td><td>\u2014</td><td>\u2014</td></tr>");
    const std::size_t row_c = html.find("<tr><td>Member 3</td><td>\u2014</td><td class=\"n\">0.5</td>");
    // A failed search gives npos, the largest value, so this row needs its own test before the
    // comparisons. A missing row for member 1 fails the second comparison, and a missing row for
    // member 3 fails the search that starts from its position.
    ASSERT_NE(row_b, std::string::npos) << html;
    EXPECT_LT(row_b, row_a);
    EXPECT_LT(row_a, row_c);
    EXPECT_NE(html.find("<td>combination 8</td>", row_c), std::string::npos);
    // In the first check members 1 and 3 share the governing 0.5, so both are detailed although
    // Green, while member 2 is Yellow and off that value. In the second, 4 is Orange and 5 is Red,
    // so both are detailed, and Yellow member 6 at 0.85 is not.
    EXPECT_EQ(count(html, "Member 1 \u2014 hand calculation:"), 1u);
    EXPECT_EQ(count(html, "Member 3 \u2014 hand calculation:"), 1u);
    EXPECT_EQ(count(html, "Member 2 \u2014 hand calculation:"), 0u);
    EXPECT_EQ(count(html, "Member 4 \u2014 hand calculation:"), 1u);
    EXPECT_EQ(count(html, "Member 5 \u2014 hand calculation:"), 1u);
    EXPECT_EQ(count(html, "Member 6 \u2014 hand calculation:"), 0u);
    EXPECT_NE(html.find("<div class=\"calc\"><b>Utilization</b>: Demand / Capacity = d / c = <b>1.2</b></div>"),
              std::string::npos);
    // The summary names the governing entity, its combination and clause.
    EXPECT_NE(html.find("<td>Member 5</td>"), std::string::npos);
    // No entity lies along another member: no column for one.
    EXPECT_EQ(html.find("Along member"), std::string::npos);
}

TEST(UnityReport, TheMemberAGoverningValueLiesAlongStandsBesideTheLocation) {
    // A member set whose third member governs at its middle, and a chain
    // whose deflection peaks at 0.4 of its chord, 0.7 along member 5; a
    // member of the same check needs no naming.
    Report report;
    EntityUnityResult set = entity(1, 0.6, UtilizationStatus::Green);
    set.entity = {EntityRef::MemberSet{1}};
    set.location_x_frac = 0.5;
    // The set's own fraction and the member's are both 0.5, and the expected cell then names the
    // member alone. The chain has 0.4 against 0.7, so its cell repeats the member's own fraction.
    set.location_member_id = 3;
    set.location_member_x_frac = 0.5;
    EntityUnityResult chain = entity(2, 0.5, UtilizationStatus::Green);
    chain.entity = {EntityRef::MemberSet{2}};
    chain.location_x_frac = 0.4;
    chain.location_member_id = 5;
    chain.location_member_x_frac = 0.7;
    // An ordinary member row names no other member, so it gets a dash in the extra column that the
    // two sets bring into this table.
    EntityUnityResult member = entity(9, 0.3, UtilizationStatus::Green);
    member.location_x_frac = 0.25;
    report.check("D", {set, chain, member});
    const std::string html = report.html();
    EXPECT_NE(html.find("<th>Location</th><th>Along member</th></tr>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td>x/L=0.5</td><td>Member 3</td></tr>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td>x/L=0.4</td><td>Member 5, x/L=0.7</td></tr>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td>x/L=0.25</td><td>\u2014</td></tr>"), std::string::npos) << html;
}

// Definitions are tied to results by check id: "G" and "S" must match on both sides for the
// definition line to appear under the right heading.
TEST(UnityReport, HeadingsGiveTheDefinitionOfEachCheck) {
    Report report;
    report.check("G", {entity(1, 0.5, UtilizationStatus::Green)});
    report.check("S", {entity(1, 0.7, UtilizationStatus::Green)});
    document::UnityCheckDefinition generic;
    generic.id = "G";
    generic.description = "Bending <strong>";
    generic.spec.value = document::GenericSpec{{}, "M", "W * fy"};
    document::EntitySelector::Members members;
    // 25 ids are more than the line prints: the expected text lists the first 20, then an ellipsis
    // and the total.
    for (std::uint32_t id = 1; id <= 25; ++id) members.ids.push_back(id);
    generic.applies_to.value = members;
    // The limit state is printed before the combination names, which is why combination "ULS 3"
    // appears as "ULS ULS 3" in the expected text.
    generic.limit_state = document::LimitState::ULS;
    generic.load_combination_ids = {3};
    document::LoadCombination combination;
    combination.id = 3;
    combination.name = "ULS 3";
    report.z.analysis.load_combinations.push_back(combination);
    document::UnityCheckDefinition steel;
    steel.id = "S";
    // Each changed field shows in the text: with LTB off, no lateral-torsional clause is listed,
    // the interaction names Annex A, and the second factor reads 1.1 beside the untouched first
    // one at 1. The entity selection and combinations stay at their defaults and read "all
    // members" and "all".
    document::Ec3SteelSpec spec;
    spec.gamma_m1 = 1.1;
    spec.include_ltb = false;
    spec.interaction_method = document::InteractionMethod::AnnexA;
    steel.spec.value = spec;
    report.z.analysis.unity_checks = {generic, steel};
    const std::string html = report.html();
    EXPECT_NE(html.find("<p class=\"definition\">Bending &lt;strong&gt;<br><b>Checks</b> demand <code>M</code> "
                        "against capacity <code>W * fy</code> \u00b7 <b>Applies to</b> members 1, 2, 3, 4, 5, 6, 7, "
                        "8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, \u2026 (25 in all) \u00b7 "
                        "<b>Combinations</b> ULS ULS 3 \u00b7 <b>Limits</b> "),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<b>Checks</b> EN 1993-1-1 member checks: cross-section (6.2), flexural and "
                        "torsional-flexural buckling (6.3.1), interaction (6.3.3, Annex A); \u03b3M0 = 1, "
                        "\u03b3M1 = 1.1 \u00b7 <b>Applies to</b> all members \u00b7 <b>Combinations</b> all"),
              std::string::npos)
        << html;
}

TEST(UnityReport, EscapedTextsAndTheEnginesOwnFooter) {
    Report report;
    EntityUnityResult r = entity(1, 1.5, UtilizationStatus::Red);
    // Name, formula, substituted values and unit each carry a markup character, so leaving any one
    // of them unescaped breaks the expected line.
    r.trace.push_back({"<i>x</i>", "a < b", "1 < 2 & 3", 12.5, "kN<", {}, {}});
    r.message = "note <script>";
    r.rendered_report = "<p>template <b>markup</b></p>";
    UnityCheckResult& check = report.check("<script>alert(1)</script>", {r});
    // Name and id get different numbers inside their scripts, so the heading check can tell which
    // text ended up where. The name is set here because check() would put "Check " in front of it.
    check.name = "<script>alert(2)</script>";
    report.check("T", {entity(2, 0.5, UtilizationStatus::Green)});
    // Only check "T" has a template, so its output goes into the page as markup. The first check
    // has a stored report but no definition, and that report must come out escaped.
    document::UnityCheckDefinition with_template;
    with_template.id = "T";
    with_template.report_template = "<p>u = <b>{{= Utilization}}</b></p>";
    report.z.analysis.unity_checks.push_back(with_template);
    // A document that comes back from outside may carry any attribution text.
    report.z.results->attribution->html = "<script>alert(3)</script>";
    const std::string html = report.html();
    // One search covers the id, the name, the message and the replaced attribution, since each of
    // them holds this tag in raw form.
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("\">&lt;script&gt;alert(2)&lt;/script&gt; <span class=\"muted\">(&lt;script&gt;alert(1)"
                        "&lt;/script&gt;)</span> <span class=\"pill\""),
              std::string::npos);
    EXPECT_NE(html.find("<div class=\"calc\"><b>&lt;i&gt;x&lt;/i&gt;</b>: a &lt; b = 1 &lt; 2 &amp; 3 = "
                        "<b>12.5 kN&lt;</b></div>"),
              std::string::npos);
    EXPECT_NE(html.find("<p class=\"muted\">Note: note &lt;script&gt;</p>"), std::string::npos);
    // A report stored for a check without a template is text; one rendered from the check's own template
    // is markup.
    EXPECT_NE(html.find("<div class=\"report\">&lt;p&gt;template &lt;b&gt;markup&lt;/b&gt;&lt;/p&gt;</div>"),
              std::string::npos);
    EXPECT_NE(html.find("<div class=\"report\"><p>u = <b>0.5</b></p></div>"), std::string::npos);
    // The expected footer is built from a fresh build_attribution() and not from the document,
    // whose copy was just overwritten. The run of spaces is part of the comparison.
    const std::string footer = "<hr style=\"margin-top:32px;border:0;border-top:1px solid #e5e7eb\">             "
                               "<p class=\"muted\" style=\"font-size:12px\">" +
                               document::build_attribution().html + "</p></body></html>";
    EXPECT_TRUE(html.ends_with(footer)) << html.substr(html.size() - 300);
}

TEST(UnityReport, UndeterminedRowsComeFirstAndEveryRowNamesTheCombinationsItsGradeLacks) {
    Report report;
    EntityUnityResult undetermined = entity(9, std::numeric_limits<double>::quiet_NaN(),
                                            UtilizationStatus::Indeterminate);
    // Without trace steps the row has only its message to explain itself, which the hand
    // calculation then has to show.
    undetermined.trace.clear();
    undetermined.message = "section 3 has no ec3 block";
    // The NaN row comes second so that 1.2 stays the governing value and the worst utilisation,
    // while the page still has to move the undetermined row to the top.
    UnityCheckResult& check = report.check("A", {entity(1, 1.2, UtilizationStatus::Red), undetermined});
    // The two ids cover both halves of the wording. Combination 4 has a failure reason but no
    // record, so it prints as "combination 4" with the reason; 7 has a record but no stored
    // reason, so only its name is printed.
    check.unsolved_combination_ids = {4, 7};
    report.z.results->solve_failures.push_back({4, "", "past the critical load <P-Delta>"});
    report.z.analysis.load_combinations.push_back({});
    report.z.analysis.load_combinations.back().id = 7;
    report.z.analysis.load_combinations.back().name = "ULS <7>";
    report.check("B", {});
    UnityCheckResult& unsolved = report.check("C", {});
    // The unsolved id is the one difference from the empty check "B", and it changes the note from
    // nothing checked to nothing graded.
    unsolved.unsolved_combination_ids = {4};
    report.check("D", {});
    // A refusal has no rows, only a governing record with a message. The initialiser is
    // positional, so a field added to or moved within the result type shifts these values.
    report.z.results->unity_check_results.back().governing =
        EntityUnityResult{{EntityRef::PlateSurface{0}}, 0.0, UtilizationStatus::Yellow, 0.0, {}, {}, {}, {}, {},
                          std::string("EC3 steel checks do not apply to plate elements; use a generic plate-stress "
                                      "check."),
                          {}, {}};
    // Without an attribution the page has no footer, so the last check's note is followed directly
    // by the closing body tag, as the final expectation requires.
    report.z.results->attribution.reset();
    const std::string html = report.html();
    // The same suffix is expected on the undetermined row and on the graded one, because the
    // missing combinations belong to the check and not to a single entity.
    const std::string lacks = "<br><span class=\"muted\">not graded under combination 4, ULS &lt;7&gt;</span>";
    EXPECT_LT(html.find("<td>Member 9</td><td>\u2014</td><td class=\"n\">\u2014</td><td><span class=\"pill\" "
                        "style=\"background:#6d28d9;color:#ffffff\">Indeterminate</span></td><td>\u2014" +
                        lacks + "</td>"),
              html.find("<td>Member 1</td><td>\u2014</td><td class=\"n\">1.2</td>"));
    EXPECT_NE(html.find("<td>Member 1</td><td>\u2014</td><td class=\"n\">1.2</td><td><span class=\"pill\" "
                        "style=\"background:#b91c1c;color:#ffffff\">FAIL</span></td><td>\u2014" +
                        lacks + "</td>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<p class=\"muted\">Not solved: combination 4 (past the critical load &lt;P-Delta&gt;); "
                        "ULS &lt;7&gt;. Every entity is graded without them: its utilization is a lower bound, not "
                        "a verdict.</p>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("Worst utilization: <b>1.2</b></p>"), std::string::npos);
    // The two are checks "A" and "C", the ones with unsolved combination ids; "B" and "D" have no
    // rows either way but are not counted here.
    EXPECT_NE(html.find(">2 check(s) could not be fully evaluated: one or more load combinations did not solve or "
                        "reached no physical state. Their entities are graded over the other combinations: lower "
                        "bounds, not verdicts.</p>"),
              std::string::npos);
    EXPECT_NE(html.find(">1 result(s) could not be determined: a value they need was missing."), std::string::npos);
    // A result without a trace still has its hand calculation: its title and its note.
    EXPECT_NE(html.find("<div class=\"hand\"><p class=\"muted\">Member 9 \u2014 hand calculation:</p>"
                        "<p class=\"muted\">Note: section 3 has no ec3 block</p></div>"),
              std::string::npos);
    // A check without rows says why: nothing selected, nothing solved, or its refusal.
    const std::size_t b = html.find("id=\"check-2\"");
    // Section starts serve as bounds: a note found after its own heading and before the next one
    // belongs to that check. This is what ties each of the three reasons to the right section.
    const std::size_t c = html.find("id=\"check-3\"");
    const std::size_t d = html.find("id=\"check-4\"");
    EXPECT_NE(html.find("<p class=\"muted\">Note: nothing was checked: no entity it selects has results in a load "
                        "combination it covers (see the input warnings).</p>",
                        b),
              std::string::npos);
    EXPECT_LT(html.find("Note: nothing was checked", b), c);
    EXPECT_LT(html.find("<p class=\"muted\">Note: nothing was graded: none of its load combinations solved to a "
                        "physical state.</p>",
                        c),
              d);
    EXPECT_NE(html.find("</tr></thead></table><p class=\"muted\">Note: EC3 steel checks do not apply to plate "
                        "elements; use a generic plate-stress check.</p></body></html>",
                        d),
              std::string::npos);
}

// Printed, the page is a document: every hand calculation is one block kept
// on one page, rows and titles name the sections, a steel check says which
// class it took (and when it assumed it), and a row without a value says
// why instead of printing one.
TEST(UnityReport, APrintedPageKeepsHandCalculationsWholeAndNamesSections) {
    Report report;
    // Only what the page names: the sections (no material, no stiffness)
    // of two members and a set of them.
    test_support::ModelBuilder b;
    document::Section& plastic = b.section(1, 0.0, 0.0, 0.0, 0.0, 0);
    plastic.name = "IPE 300";
    plastic.wpl_y = 6.284e-4;  // no ec3 block: class 1 assumed
    document::Section& given = b.section(2, 0.0, 0.0, 0.0, 0.0, 0);
    given.name = "HEA <200>";
    given.wpl_y = 6.284e-4;
    // The EC3 block must exist before its class can be set. With class 2 given, the page prints it
    // without the "(assumed)" that the first section gets.
    given.ec3 = document::Ec3SectionParams{};
    given.ec3->section_class = 2;
    // Each member takes the section with its own number, so member 1 is an IPE 300 and member 2
    // the HEA.
    for (std::uint32_t id : {1u, 2u}) b.member(id, 0, 0, id);
    // Member 1 is in the set twice, so the expected cell shows that a section is listed once
    // however many of its members use it.
    b.member_set(5, {1, 2, 1});
    report.z.model = std::move(b.z.model);

    EntityUnityResult undetermined = entity(2, std::numeric_limits<double>::quiet_NaN(),
                                            UtilizationStatus::Indeterminate);
    // Both steps hold NaN with a reason in place of the substituted values. The page prints that
    // reason after a dash, and the last expectation of this test makes sure the value itself does
    // not show up anywhere.
    undetermined.trace = {{"M", "Member force Mz", "not resolved", std::numeric_limits<double>::quiet_NaN(), "", {}, {}},
                          {"Utilization", "|Demand| / |Capacity|", "not determined: could not resolve variable 'M'",
                           std::numeric_limits<double>::quiet_NaN(), "", {}, {}}};
    EntityUnityResult set_row = entity(5, 1.1, UtilizationStatus::Red);
    set_row.entity = {EntityRef::MemberSet{5}};
    report.check("S", {entity(1, 0.9, UtilizationStatus::Orange), set_row});
    report.check("G", {entity(1, 0.3, UtilizationStatus::Green), undetermined});
    document::UnityCheckDefinition steel;
    steel.id = "S";
    // The same member 1 appears under a steel and a generic check, which shows that the section
    // class is added only for the steel one.
    steel.spec.value = document::Ec3SteelSpec{};
    document::UnityCheckDefinition generic;
    generic.id = "G";
    generic.spec.value = document::GenericSpec{{}, "M", "1"};
    report.z.analysis.unity_checks = {steel, generic};
    const std::string html = report.html();

    EXPECT_NE(html.find(".hand{margin:8px 0;break-inside:avoid;page-break-inside:avoid;}"), std::string::npos);
    EXPECT_NE(html.find("@media print{body{margin:0;}*{-webkit-print-color-adjust:exact;print-color-adjust:exact;}}"),
              std::string::npos);
    // Every hand calculation is one block, closed before the next opens.
    EXPECT_EQ(count(html, "<div class=\"hand\">"), count(html, "hand calculation:"));
    // Two per check: the Orange member and the Red set under "S", and under "G" the governing
    // member 1 and the undetermined member 2.
    EXPECT_EQ(count(html, "<div class=\"hand\">"), 4u);
    // Cuts the page from one block opening to the next, or to the end of the body for the last
    // one. Equal numbers of opening and closing div tags in a cut mean the block closed before the
    // next began. The step to the next block is the assignment at the end of the loop.
    for (std::size_t at = html.find("<div class=\"hand\">"); at != std::string::npos;) {
        const std::size_t next = html.find("<div class=\"hand\">", at + 1);
        const std::string block = html.substr(at, (next == std::string::npos ? html.find("</body>") : next) - at);
        EXPECT_EQ(count(block, "<div"), count(block, "</div>")) << block;
        at = next;
    }
    // Sections in the rows, with the class under the steel check.
    EXPECT_NE(html.find("<tr><td>Member 1</td><td>IPE 300 \u00b7 class 1 (assumed)</td><td class=\"n\">0.9</td>"),
              std::string::npos)
        << html;
    // The set carries one class per section, since its members may differ: assumed for the first,
    // given for the second.
    EXPECT_NE(html.find("<tr><td>Set 5</td><td>IPE 300 \u00b7 class 1 (assumed), HEA &lt;200&gt; \u00b7 class 2</td>"),
              std::string::npos);
    EXPECT_NE(html.find("<tr><td>Member 1</td><td>IPE 300</td><td class=\"n\">0.3</td>"), std::string::npos);
    EXPECT_NE(html.find("<tr><td>Member 2</td><td>HEA &lt;200&gt;</td><td class=\"n\">\u2014</td>"),
              std::string::npos);
    EXPECT_NE(html.find("Set 5 (IPE 300, HEA &lt;200&gt;) \u2014 hand calculation:"), std::string::npos);
    EXPECT_NE(html.find("<td>Set 5 (IPE 300, HEA &lt;200&gt;)</td>"), std::string::npos);  // the summary's governing
    // Rows without a value.
    EXPECT_NE(html.find("<div class=\"calc\"><b>M</b>: Member force Mz \u2014 not resolved</div>"
                        "<div class=\"calc\"><b>Utilization</b>: |Demand| / |Capacity| \u2014 not determined: could "
                        "not resolve variable &#39;M&#39;</div>"),
              std::string::npos);
    EXPECT_EQ(html.find("NaN"), std::string::npos);
}

TEST(UnityReport, SwitchesAndTemplates) {
    Report report;
    report.check("A", {entity(1, 0.5, UtilizationStatus::Green)});
    document::UnityCheckDefinition with_template;
    with_template.id = "A";
    with_template.report_template = "u = {{= Utilization}}";
    report.z.analysis.unity_checks.push_back(with_template);

    // Each case below works on its own copy, so output stored by one call cannot satisfy the
    // expectations of another.
    document::ZELK untouched = report.z;
    render_unity_reports(untouched, false, false);
    EXPECT_EQ(untouched.results->unity_check_results, report.z.results->unity_check_results);
    EXPECT_FALSE(untouched.results->report_html);

    document::ZELK templates_only = report.z;
    render_unity_reports(templates_only, true, false);
    EXPECT_EQ(templates_only.results->unity_check_results[0].per_entity[0].rendered_report, "u = 0.5");
    // The governing row is a separate copy of the entity's row, so the template result has to be
    // written to both.
    EXPECT_EQ(templates_only.results->unity_check_results[0].governing->rendered_report, "u = 0.5");
    EXPECT_FALSE(templates_only.results->report_html);

    // With no results to show, a page stored earlier stays as it was.
    document::ZELK empty = report.z;
    empty.results->unity_check_results.clear();
    empty.results->report_html = "earlier";
    render_unity_reports(empty, true, true);
    EXPECT_EQ(empty.results->report_html, "earlier");

    document::ZELK no_results = report.z;
    // A document without results must pass through unchanged, with no results object created for
    // it.
    no_results.results.reset();
    render_unity_reports(no_results, true, true);
    EXPECT_FALSE(no_results.results);
}

// The rendered reports of a call stay within their budget together: the
// entities past it (in the order of the checks, each check's governing
// entity after its others) get no report and a note saying why, the page
// shows no text for them, and nothing beyond the budget is rendered.
TEST(UnityReport, RenderedReportsStayWithinTheirBudget) {
    Report report;
    report.check("A", {entity(1, 0.5, UtilizationStatus::Green), entity(2, 0.25, UtilizationStatus::Green)});
    EntityUnityResult noted = entity(3, 0.75, UtilizationStatus::Green);
    // The existing message must survive: the budget note is appended after a semicolon, and a
    // later render has to remove just that part again.
    noted.message = "an earlier note";
    report.check("B", {noted});
    for (const char* id : {"A", "B"}) {
        document::UnityCheckDefinition d;
        d.id = id;
        d.report_template = "u = {{= Utilization}}";  // "u = 0.5": 7 bytes
        report.z.analysis.unity_checks.push_back(d);
    }
    const std::string note = "report not rendered: the reports rendered in this calculation reached their limit of "
                             "20 bytes";
    // The limit of 20 bytes is used up in order: "u = 0.5" takes 7, "u = 0.25" makes 15, and the
    // governing copy of "A" would make 22, so it is refused. "B" comes after that and gets
    // nothing. The note quotes the limit, so this argument and the expected text must change
    // together.
    render_unity_reports(report.z, true, true, 20);
    // A reference into the document and not a copy, so the expectations after the second render
    // see its new state.
    const std::vector<UnityCheckResult>& checks = report.z.results->unity_check_results;
    EXPECT_EQ(checks[0].per_entity[0].rendered_report, "u = 0.5");
    EXPECT_EQ(checks[0].per_entity[1].rendered_report, "u = 0.25");
    EXPECT_FALSE(checks[0].per_entity[0].message);
    EXPECT_FALSE(checks[0].governing->rendered_report);
    EXPECT_EQ(checks[0].governing->message, note);
    EXPECT_FALSE(checks[1].per_entity[0].rendered_report);
    EXPECT_EQ(checks[1].per_entity[0].message, "an earlier note; " + note);
    EXPECT_EQ(report.z.results->report_html->find("u = 0.75"), std::string::npos);

    // Within the default budget every report is rendered, and the notes go.
    render_unity_reports(report.z, true, false);
    EXPECT_EQ(checks[1].per_entity[0].rendered_report, "u = 0.75");
    EXPECT_EQ(checks[1].per_entity[0].message, "an earlier note");
    EXPECT_FALSE(checks[0].governing->message);
    // The default budget must lie above zero and no higher than the fixed maximum.
    EXPECT_LE(rendered_report_budget(), kMaxRenderedReportBytes);
    EXPECT_GT(rendered_report_budget(), 0u);
}

}  // namespace
}  // namespace zelk::checks
