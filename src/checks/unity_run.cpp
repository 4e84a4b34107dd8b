/*
 * Runs the unity checks on a document that already holds results. The definitions are evaluated in
 * order against one shared context, which gets a DOF layout beforehand if a variable needs it.
 * Results and warnings gather in local lists and move into the document once the context is gone;
 * the reports come last because they are made from the stored results.
 */
#include <utility>
#include <vector>

#include "checks/check_context.hpp"
#include "checks/check_evaluation.hpp"
#include "checks/unity_checks.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "document/diagnostic_codes.hpp"
#include "elements/dof_layout.hpp"

namespace zelk::checks {
namespace {

// Member-end displacements (and with them chord deflections) honour
// released ends, which only the DOF layout knows.
bool reads_member_end_displacements(const std::vector<document::UnityCheckDefinition>& definitions) {
    for (const document::UnityCheckDefinition& d : definitions) {
        const auto* generic = std::get_if<document::GenericSpec>(&d.spec.value);
        if (generic == nullptr) continue;
        for (const document::VarBinding& v : generic->variables) {
            // Null when the variable is given as an expression; such a variable does not ask for
            // the layout.
            const auto* q = std::get_if<document::QuantitySource>(&v.source.value);
            // A NodeDisplacement does not count here, since released ends matter to the
            // displacements of a member's end.
            if (q != nullptr && (std::holds_alternative<document::QuantitySource::Displacement>(q->value) ||
                                 std::holds_alternative<document::QuantitySource::MemberDeflection>(q->value)))
                return true;
        }
    }
    return false;
}

// "yield_stress_negative": a material whose yield stress is below 0. No
// check grades from its sign: the steel checks leave its members
// Indeterminate, and a generic check takes |demand| / |capacity|, so a
// capacity made from it would count by its magnitude, unawares.
void negative_yield_stress_warnings(const document::ZELK& document, std::vector<document::InputWarning>& out) {
    const std::vector<document::Material>& materials = document.model.materials;
    // The document is in its own units at this stage, so the yield stress is quoted as it stands
    // beside their pressure unit.
    const DisplayUnits units = display_units(document.settings.unit_settings);
    for (std::size_t i = 0; i < materials.size(); ++i) {
        const document::Material& m = materials[i];
        // Written as a negation, so a NaN yield stress is skipped along with zero and positive
        // ones.
        if (!(m.yield_stress < 0.0)) continue;
        document::InputWarning w;
        w.code = document::codes::yield_stress_negative;
        w.path = logging::format("model.materials[{}]", i);
        w.key = "yield_stress";
        w.message = logging::format(
            "Material {} has yield_stress {} {}, below 0: the steel checks of the members it makes are "
            "Indeterminate, and a generic check grades |demand| / |capacity|, so a capacity made from it counts "
            "by its magnitude; {} {} was likely meant.",
            m.id, plain_f64_text(m.yield_stress), units.pressure, plain_f64_text(-m.yield_stress), units.pressure);
        out.push_back(std::move(w));
    }
}

}  // namespace

void run_unity_checks(document::ZELK& document, const AnalysisBasis& basis) {
    const std::vector<document::UnityCheckDefinition>& definitions = document.analysis.unity_checks;
    if (definitions.empty() || !document.results) return;

    std::vector<document::UnityCheckResult> results;
    results.reserve(definitions.size());
    std::vector<document::InputWarning> warnings;
    {
        // The layout is set on the context before the loop, so it is built at most once for all
        // definitions.
        UnityCheckContext context(document, basis);
        if (reads_member_end_displacements(definitions))
            context.dof_layout = elements::build_dof_layout(document.model, elements::dof_layout_fingerprint(document.model));
        for (std::size_t i = 0; i < definitions.size(); ++i)
            results.push_back(evaluate_unity_check(definitions[i], context,
                                                   logging::format("analysis.unity_checks[{}]", i), &warnings));
    }
    // Called after the loop, so these warnings follow those of the checks.
    negative_yield_stress_warnings(document, warnings);
    // Results are replaced, but warnings are appended to keep those already in the document.
    document.results->unity_check_results = std::move(results);
    for (document::InputWarning& w : warnings) document.results->input_warnings.push_back(std::move(w));

    const document::AnalysisOptions& options = document.analysis.options;
    render_unity_reports(document, options.render_unity_reports, options.include_report_html);
}

model::KeptBlocks unity_check_reads(const document::Analysis& analysis) {
    model::KeptBlocks reads;
    if (analysis.unity_checks.empty()) return reads;
    // The same three blocks whatever the definitions read; a check that starts to read another
    // member block needs it added here.
    return reads.add(document::ResultBlock::local_end_forces)
        .add(document::ResultBlock::section_forces)
        .add(document::ResultBlock::local_displacements);
}

}  // namespace zelk::checks
