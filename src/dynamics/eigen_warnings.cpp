/*
 * Turns the outcome of an eigen solve into warning messages and finds out whether divided members
 * take part in the problem. eigen_solution_warnings gives at most one message on convergence,
 * followed by at most one on a shortfall of modes. The shortfall texts for divided and for bounded
 * solves come from two shared builders, which thin wrappers fill with the wording for vibration or
 * buckling. divided_member_dofs lists DOFs whose entries positive_at can then test on the diagonal
 * of a matrix. No state is kept between calls.
 */
#include "dynamics/eigen_warnings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "document/diagnostic_codes.hpp"
#include "preparation/member_refinement.hpp"

namespace zelk::dynamics {

using logging::format;

namespace {

// "; they are the values of the last iteration, whose largest relative
// change was 3.2e-13 against the tolerance 1e-10" and what to do about it.
std::string not_converged_remedy(const kernels::EigenSolution& solution) {
    std::string text = "; they are the values of the last iteration";
    // Without a measure, or with a reached value that is infinite or NaN, the clause with the
    // numbers is left out and the sentence still reads on.
    const bool measured = solution.measure != kernels::EigenMeasure::None && std::isfinite(solution.reached);
    if (measured)
        text += format(", whose largest relative {} was {} against the tolerance {}",
                       solution.measure == kernels::EigenMeasure::Change ? "change" : "residual",
                       sci_f64_text(solution.reached, 3), json_f64_text(solution.tolerance));
    // A stalled solve is held up by round-off, so more iterations are not offered as a remedy,
    // only a looser tolerance. Each measure counts its own unit: restarts for a residual,
    // iterations otherwise.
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
    // The found count may lie below the free DOFs: 10 asked, 8 free and 6 found means that two of
    // the DOFs gave no mode.
    return {document::codes::eigen_fewer_modes,
            format("{} modes were asked for and the model has {} free DOFs: {} modes were found, all there are "
                   "(massless DOFs have none).",
                   asked, free_dofs, found)};
}

}  // namespace

std::vector<document::SolverMessage> eigen_solution_warnings(const kernels::EigenSolution& solution, std::size_t asked,
                                                             bool divided) {
    std::vector<document::SolverMessage> warnings;
    // Both conditions must hold, so a solve flagged as not converged but with zero unconverged
    // pairs adds no message.
    if (!solution.converged && solution.unconverged > 0)
        warnings.push_back({document::codes::eigen_not_converged,
                            format("{} of {} eigenpairs had not converged after {} iterations", solution.unconverged,
                                   solution.pairs.size(), solution.iterations) +
                                not_converged_remedy(solution)});
    // The order of the cases decides the wording, and the divided case comes first because the
    // later texts would present the count as all there is. With 10 asked and 6 found, a divided
    // model takes the first branch; undivided, 8 free DOFs lead to the second and 40 to the third.
    // Zero free DOFs skip the second branch and fall through to the third.
    if (divided && solution.pairs.size() < asked)
        warnings.push_back(fewer_modes_divided_warning(asked, solution.pairs.size(), solution.free_dofs));
    else if (asked > solution.free_dofs && solution.free_dofs > 0)
        warnings.push_back(more_modes_than_free_dofs_warning(asked, solution.free_dofs, solution.pairs.size()));
    else if (solution.pairs.size() < asked)
        warnings.push_back({document::codes::eigen_fewer_modes,
                            format("{} modes were asked for and {} found: the free DOFs or the excitable part of the "
                                   "mass (or geometric stiffness) do not hold more.",
                                   asked, solution.pairs.size())});
    return warnings;
}

namespace {

// What a shortfall names: the code, what was asked for (plural),
// the DOFs that have none, and the short word of the remedy.
struct BoundedShortfall {
    // The wrappers fill these fields by position and all four share one type, so a swapped pair
    // would compile and only garble the message.
    const char* code;
    const char* asked_for;
    // Stands inside the parentheses after the count of free DOFs, before "having none".
    const char* none_on;
    // May be shorter than asked_for: "factors" against "critical load factors".
    const char* fewer;
};

document::SolverMessage bounded_shortfall(const BoundedShortfall& what, std::size_t asked, std::size_t found,
                                          std::size_t drawn_free_dofs) {
    // The found count covers the drawn and the divided model together, while the DOF count is that
    // of the drawn model alone, so 12 modes found beside 6 free DOFs is no contradiction.
    return {what.code,
            format("{} {} were asked for and {} found: every one the model as drawn has ({} free DOFs, {} having "
                   "none), and of the model divided for the lowest of them as many more as the bound on the work of "
                   "its eigen solve allows. Ask for fewer {}, or draw the members as several members, for more.",
                   asked, what.asked_for, found, drawn_free_dofs, what.none_on, what.fewer)};
}

// What stops the division of a member for its vibration beside the count
// of pieces.
constexpr const char* kMostPiecesOfVibration = ", none shorter than its section's weaker-axis radius of gyration";

// The shortfall of a model whose members the analysis divided: all the
// division has, the reason it has no more and the remedy.
document::SolverMessage divided_shortfall(const BoundedShortfall& what, std::size_t asked, std::size_t found,
                                          std::size_t free_dofs, const char* piece_limit) {
    // piece_limit follows the word "pieces" with no separator, so a text passed there must bring
    // its own leading comma and space, as kMostPiecesOfVibration does.
    return {what.code,
            format("{} {} were asked for and {} found: all the model has as the analysis divided its members ({} free "
                   "DOFs, {} having none), not all the structure has, since the analysis divides a member into at "
                   "most {} pieces{}. Ask for fewer {}, or draw the members as several members, for more.",
                   asked, what.asked_for, found, free_dofs, what.none_on, preparation::kMostPieces, piece_limit,
                   what.fewer)};
}

// The DOFs of a node that move with mass or geometric stiffness: its
// translations and turns (not its warping).
constexpr int kDofsWithMotion = 6;

}  // namespace

std::vector<std::size_t> divided_member_dofs(const model::PreparedModel& prepared) {
    std::vector<std::size_t> dofs;
    const elements::DofLayout& layout = prepared.dof_layout();
    // Each internal node gives its DOFs 0 to 5; a warping DOF is left out. Without internal nodes
    // the list stays empty, and positive_at then answers false.
    for (const std::uint32_t id : prepared.internal_nodes())
        for (int k = 0; k < kDofsWithMotion; ++k)
            dofs.push_back(static_cast<std::size_t>(layout.node_dof(id, k)));
    // The result is ascending whatever order the internal nodes come in; positive_at itself does
    // not rely on that.
    std::sort(dofs.begin(), dofs.end());
    return dofs;
}

bool positive_at(const kernels::CscMatrix& b, std::span<const std::size_t> dofs) {
    for (const std::size_t dof : dofs) {
        // Skipped because reading col_ptr[dof + 1] for a DOF beyond the matrix would run past the
        // end of the column pointers.
        if (dof >= b.ncols) continue;
        // Scans the whole column, so the rows need not be sorted. Only a stored diagonal entry
        // above zero counts: a column 4 holding 3.0 in row 2 and 0.0 in row 4 does not.
        for (std::size_t at = b.col_ptr[dof]; at < b.col_ptr[dof + 1]; ++at)
            if (static_cast<std::size_t>(b.row_idx[at]) == dof && b.values[at] > 0.0) return true;
    }
    return false;
}

document::SolverMessage fewer_modes_divided_warning(std::size_t asked, std::size_t found, std::size_t free_dofs) {
    return divided_shortfall({document::codes::eigen_fewer_modes, "modes", "massless DOFs", "modes"}, asked, found,
                             free_dofs, kMostPiecesOfVibration);
}

document::SolverMessage fewer_factors_divided_warning(std::size_t asked, std::size_t found, std::size_t free_dofs) {
    // Buckling has its own message code, and the DOFs without a mode are those lacking geometric
    // stiffness rather than mass.
    return divided_shortfall({document::codes::buckling_fewer_modes, "critical load factors",
                              "DOFs without geometric stiffness", "factors"},
                             asked, found, free_dofs, "");
}

document::SolverMessage fewer_modes_bounded_warning(std::size_t asked, std::size_t found, std::size_t drawn_free_dofs) {
    // The last argument must be the free DOFs of the model before division, since the text quotes
    // them as those of the drawn model.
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
