#include "dynamics/eigen_warnings.hpp"

#include <cmath>
#include <string>

#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "document/diagnostic_codes.hpp"

namespace zelk::dynamics {

using logging::format;

namespace {

// "; they are the values of the last iteration, whose largest relative
// change was 3.2e-13 against the tolerance 1e-10" and what to do about it.
std::string not_converged_remedy(const kernels::EigenSolution& solution) {
    std::string text = "; they are the values of the last iteration";
    const bool measured = solution.measure != kernels::EigenMeasure::None && std::isfinite(solution.reached);
    if (measured)
        text += format(", whose largest relative {} was {} against the tolerance {}",
                       solution.measure == kernels::EigenMeasure::Change ? "change" : "residual",
                       sci_f64_text(solution.reached, 3), json_f64_text(solution.tolerance));
    if (solution.stalled)
        return text + (solution.measure == kernels::EigenMeasure::Residual
                           ? format(": it had not halved in the last {} restarts, held up by round-off. Loosen the "
                                    "tolerance.",
                                    kernels::kEigenStallRestarts)
                           : format(": over the last {} iterations the values only fluctuated, held up by round-off. "
                                    "Loosen the tolerance.",
                                    kernels::kEigenStallIterations));
    return text + ". Raise max_iterations or loosen the tolerance.";
}

// "eigen_fewer_modes" of `asked` modes from a model of `free_dofs` free DOFs,
// fewer than asked: `found` came back, all there are.
document::SolverMessage more_modes_than_free_dofs_warning(std::size_t asked, std::size_t free_dofs, std::size_t found) {
    return {document::codes::eigen_fewer_modes,
            format("{} modes were asked for and the model has {} free DOFs: {} modes were found, all there are "
                   "(massless DOFs have none).",
                   asked, free_dofs, found)};
}

}  // namespace

std::vector<document::SolverMessage> eigen_solution_warnings(const kernels::EigenSolution& solution, std::size_t asked) {
    std::vector<document::SolverMessage> warnings;
    if (!solution.converged && solution.unconverged > 0)
        warnings.push_back({document::codes::eigen_not_converged,
                            format("{} of {} eigenpairs had not converged after {} iterations", solution.unconverged,
                                   solution.pairs.size(), solution.iterations) +
                                not_converged_remedy(solution)});
    if (asked > solution.free_dofs && solution.free_dofs > 0)
        warnings.push_back(more_modes_than_free_dofs_warning(asked, solution.free_dofs, solution.pairs.size()));
    else if (solution.pairs.size() < asked)
        warnings.push_back({document::codes::eigen_fewer_modes,
                            format("{} modes were asked for and {} found: the free DOFs or the excitable part of the "
                                   "mass (or geometric stiffness) do not hold more.",
                                   asked, solution.pairs.size())});
    return warnings;
}

namespace {

// What a bounded shortfall names: the code, what was asked for (plural),
// the DOFs that have none, and the short word of the remedy.
struct BoundedShortfall {
    const char* code;
    const char* asked_for;
    const char* none_on;
    const char* fewer;
};

document::SolverMessage bounded_shortfall(const BoundedShortfall& what, std::size_t asked, std::size_t found,
                                          std::size_t drawn_free_dofs) {
    return {what.code,
            format("{} {} were asked for and {} found: every one the model as drawn has ({} free DOFs, {} having "
                   "none), and of the model divided for the lowest of them as many more as the bound on the work of "
                   "its eigen solve allows. Ask for fewer {}, or draw the members as several members, for more.",
                   asked, what.asked_for, found, drawn_free_dofs, what.none_on, what.fewer)};
}

}  // namespace

document::SolverMessage fewer_modes_bounded_warning(std::size_t asked, std::size_t found, std::size_t drawn_free_dofs) {
    return bounded_shortfall({document::codes::eigen_fewer_modes, "modes", "massless DOFs", "modes"}, asked, found,
                             drawn_free_dofs);
}

document::SolverMessage fewer_factors_bounded_warning(std::size_t asked, std::size_t found,
                                                      std::size_t drawn_free_dofs) {
    return bounded_shortfall({document::codes::buckling_fewer_modes, "critical load factors",
                              "DOFs without geometric stiffness", "factors"},
                             asked, found, drawn_free_dofs);
}

}  // namespace zelk::dynamics
