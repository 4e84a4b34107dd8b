#include "pipeline/model_copy.hpp"

namespace zelk::pipeline {

using namespace zelk::document;

document::ZELK clone_model(const ZELK& source) {
    // The record's copy does exactly this: every value member is copied,
    // shared handles gain a holder, and DofLayoutCache's copy reads the
    // source's layout under its read lock into a fresh, unlocked lock.
    return source;
}

document::ZELK model_copy_for_solving(const ZELK& source) {
    ZELK copy = clone_model(source);
    if (!copy.results) return copy;
    ResultsBundle& bundle = *copy.results;
    for (auto& [name, set] : bundle.loadcases) {
        set.reaction_nodes.clear();
        set.member_results.clear();
        set.plate_results.clear();
        set.errors_and_warnings = ErrorsAndWarnings{};
        set.solver_diagnostics = SolverDiagnostics{};
    }
    bundle.loadcombinations.clear();
    bundle.solve_failures.clear();
    bundle.load_case_failures.clear();
    bundle.unity_check_results.clear();
    bundle.report_html.reset();
    bundle.modal.reset();
    bundle.buckling.reset();
    bundle.buckling_runs.reset();
    bundle.seismic.reset();
    return copy;
}

}  // namespace zelk::pipeline
