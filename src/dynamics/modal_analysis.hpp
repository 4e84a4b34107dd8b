// Modal analysis: the natural modes of K phi = omega^2 M phi on the DOFs the
// supports leave free, and per mode its frequencies, period, modal mass,
// participation sums, effective masses and node displacements.
//
// `solve_modal_problem` takes the assembled problem (stiffness, possibly
// preloaded, mass and held DOFs) and turns the eigenpairs into the results;
// the modal stage builds the problem from the working model.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "document/model_frame.hpp"
#include "document/results_dynamic.hpp"
#include "elements/dof_layout.hpp"
#include "elements/member_mass.hpp"
#include "kernels/eigen_solver.hpp"
#include "kernels/sparse.hpp"
#include "model/prepared_model.hpp"
#include "preparation/member_splitting.hpp"

namespace zelk::dynamics {

inline constexpr double kDefaultEigenTolerance = 1e-6;
inline constexpr std::uint32_t kDefaultEigenIterations = 100;

struct ModalProblem {
    kernels::CscMatrix stiffness;
    kernels::CscMatrix mass;
    std::vector<std::size_t> held_dofs;
    // True when the stiffness holds the geometric stiffness of a preload:
    // eigen failures are then explained, and negative eigenvalues refused.
    bool geometric_preload = false;
    // The DOFs the factorisation's ordering keeps together (a node's); null:
    // every DOF a group of its own.
    std::shared_ptr<const kernels::DofGroups> dof_groups;
    // The acceleration of gravity (m/s^2): a mode that its own weight
    // would move far beyond the model is a mechanism's.
    double gravity = elements::kStandardGravity;
    // True when the mass reaches nodes the analysis put inside the members
    // it divided: fewer modes than asked are then all the division has, not
    // all the structure has (`eigen_solution_warnings`).
    bool divided = false;
};

// Whether the caller divides the model for an analysis's division (model
// order) and runs the analysis again on the divided model, whose results it
// then reports in this one's place.
using DividesAgain = std::function<bool(const preparation::MemberDivision&)>;

struct EigenSettings {
    std::size_t modes = 1;
    double tolerance = kDefaultEigenTolerance;
    std::uint32_t max_iterations = kDefaultEigenIterations;
};

// The eigenpairs of the problem. Throws zelk::Error with the eigen solver's
// message (extended under a geometric preload) or, under a geometric
// preload, "{label} under the stiffness_reference preload found a negative
// eigenvalue ..." when an eigenvalue is negative beyond 1e-8 of the smallest
// positive one (of the largest magnitude when none is positive).
kernels::EigenSolution solve_eigen_problem(const ModalProblem& problem, const EigenSettings& settings, std::string_view label);

// The modes of the problem, with the eigen solver's warnings (not converged,
// fewer modes than asked) in `warnings`. Throws zelk::Error with the eigen
// solver's message (extended under a geometric preload) or, under a geometric
// preload, when an eigenvalue is negative beyond 1e-8 of the smallest
// positive one (of the largest magnitude when none is positive).
// With `vectors`: the modes' vectors over the DOF layout (one column each,
// scaled as reported), omega^2 and their norms in the mass, and the free
// DOFs of the problem.
struct ModeVectors {
    kernels::DenseMatrix vectors;
    std::vector<double> eigenvalues;
    std::vector<double> mass_norms;
    std::size_t free_dofs = 0;
};
// The modes are scaled and given at `nodes` (those outside divided members),
// or scaled on every node of the model (`model_nodes`; none: `nodes` are
// all) where the motion of `nodes` is round-off (`drawn_mode_divisor`).
document::ModalResults solve_modal_problem(const ModalProblem& problem, const EigenSettings& settings,
                                           std::span<const document::Node> nodes, const elements::DofLayout& layout,
                                           ModeVectors* vectors = nullptr,
                                           std::span<const document::Node> model_nodes = {});

// The modal analysis of the `modal` block: the stiffness (preloaded when it
// names a stiffness reference), the mass matrix, the DOFs the supports hold,
// and the modes. Runs on the model with rigid members as very stiff members
// when it has rigid links (and says so last in the warnings). Throws
// zelk::Error with the message of the step that failed.
//
// With `division`: the members of this model that need dividing for the
// modes found (their own vibration up to the highest frequency the division
// serves, and a geometric preload as a buckling run reads its forces), as
// far as the modes found need it (member_refinement.hpp). A division serves
// the modes a drawn member cannot represent, and no others:
// - the lowest modes found, as many as were asked (where the model has
//   fewer, up to the highest frequency every member resolves);
// - up to the highest of them that every member resolves within kMostPieces
//   pieces;
// - within the bound on the work of the divided model's eigen solve
//   (`DivisionAllowance`): where the division every mode asked needs passes
//   it, the lowest modes whose own division passes it, the modes above
//   coming from that coarser division and said so (`ModesServed::coarse`).
// Each round solves every mode asked, as many as the model has, where the
// count is at most a quarter of the model's free DOFs as drawn; a larger
// share ("every mode") as far as the bound allows on the model divided for
// the lowest modes, those of that quarter at least (`most_modes`).
//
// What bounds a division: the work (`kernels::eigen_solve_work`) of the
// eigen solve of p modes on the model divided, within the largest of
// kSmallEigenWork (a second or two on one core: a small model is divided
// for every mode asked), kDivisionWorkFactor times the same on the model as
// drawn, and, for a count of at most a quarter of its free DOFs, the same on
// the model as drawn with every member that bends cut into kReferencePieces
// pieces: the finely divided model a peer's shift-invert Lanczos would be
// run on for those modes.
inline constexpr double kSmallEigenWork = 2e9;
inline constexpr double kDivisionWorkFactor = 4.0;
inline constexpr std::size_t kReferencePieces = 12;
inline constexpr double kReferenceModeShare = 0.25;
struct DivisionAllowance {
    std::size_t drawn_free_dofs = 0;
    std::size_t reference_free_dofs = 0;
    // The most work a division may ask of the eigen solve of p modes.
    double bound(std::size_t p) const;
    // The count of `asked` whose modes every division solves: at most a
    // quarter of the free DOFs as drawn (and one).
    std::size_t assured(std::size_t asked) const;
};
// The allowance of `prepared` as drawn, whose eigen problem has `free_dofs`
// free DOFs: each member that bends (`preparation::bending_properties`) cut
// into kReferencePieces adds kReferencePieces - 1 nodes of six DOFs.
DivisionAllowance division_allowance(const model::PreparedModel& prepared, std::size_t free_dofs);

struct ModesServed {
    // In and out: the allowance of the model as drawn (set where this is it).
    std::optional<DivisionAllowance> allowance;
    // In and out: the most modes the model is solved for, 0 for all asked
    // (`BoundedDivision::most_modes` of the round before).
    std::size_t most_modes = 0;
    // Out: this round solved fewer than asked for the bound.
    bool capped = false;
    // Out: the members (by id) that do not resolve the highest mode served
    // would it be, and the lowest mode found that no division serves (Hz).
    std::vector<std::uint32_t> unresolved;
    double unresolved_frequency = 0.0;
    // Out: the division every mode asked needs, left out for its cost: the
    // members (by id) the division made leaves coarser, the lowest mode found
    // that one of them does not resolve as divided (Hz; 0 when every mode
    // found is resolved), and the free DOFs of the model divided for every
    // mode asked and of the reference.
    struct Coarse {
        std::vector<std::uint32_t> members;
        double frequency = 0.0;
        std::size_t divided_free_dofs = 0;
        std::size_t reference_free_dofs = 0;
    };
    std::optional<Coarse> coarse;
};

// The division an eigen analysis carries out for the modes it found, bounded
// by the work of the divided model's eigen solve (`DivisionAllowance`): the
// lowest k modes are served where the solve of k modes, and of the assured
// count of those asked, on the model divided for them stays within the
// bound. Where the division serving every mode asked passes it, it serves
// the lowest modes whose own division does not, as many as there are:
// asking for more modes never serves fewer of the lowest ones (up to the
// assured count), so never leaves them coarser than a smaller request does.
// The divided model is then solved for as many of the modes asked as the
// bound allows (`most_modes`): every one up to the assured count.
struct BoundedDivision {
    preparation::MemberDivision division;
    std::size_t modes = 0;       // the lowest modes it serves (all asked where `full`)
    std::size_t most_modes = 0;  // the most modes to solve the divided model for; 0: all asked
    bool full = true;            // it serves every mode asked
    // The division serving every mode asked, where it is not this one, and
    // the free DOFs of the model divided so.
    preparation::MemberDivision left_out;
    std::size_t full_free_dofs = 0;
    // The members (by id, ascending) that `division` leaves coarser than
    // `left_out` would.
    std::vector<std::uint32_t> coarser_members() const;
};
// `serving(k)`: the division serving the lowest k modes found (k <= `found`),
// or every mode asked for k = `asked`; `always`, the part of any division
// that is carried out whatever its cost (within each `serving`); `free_dofs`
// those of this model.
BoundedDivision bounded_division(std::size_t asked, std::size_t found, std::size_t free_dofs,
                                 const DivisionAllowance& allowance, const preparation::MemberDivision& always,
                                 const std::function<preparation::MemberDivision(std::size_t)>& serving);

// The free DOFs of the model once `division` is made: six (those with
// mass) for each node it puts inside a member.
std::size_t divided_free_dofs(std::size_t free_dofs, const preparation::MemberDivision& division);

// What a modal run is given beside its model and settings.
struct ModalRunInput {
    // Whether the caller wants the members to divide for the modes found
    // (`ModalRunOutput::division`).
    bool divides = false;
    // What the division served over the rounds before: the allowance of the
    // model as drawn and the most modes to solve (none yet: every mode asked).
    ModesServed served;
    // Whether the caller divides the model for a division and runs again;
    // empty: it does not.
    DividesAgain divides_again;
};

// What a modal run gives back.
struct ModalRunOutput {
    document::ModalResults results;
    // The members of this model that need dividing for the modes found
    // (member_refinement.hpp), where the input `divides`.
    preparation::MemberDivision division;
    // The input's `served`, with what this round served.
    ModesServed served;
};

// The modal analysis of the `modal` block. A model whose eigen problem has
// nothing to move as it stands (members drawn whole between held joints,
// or pinned with lumped mass) asks, where the input `divides`, for its
// members with mass cut in two where `divides_again` says the caller
// divides for that: the results then hold no mode. Elsewhere the failure is
// thrown.
ModalRunOutput run_modal_analysis(const model::PreparedModel& prepared, const document::ModalAnalysisSettings& settings,
                                  const ModalRunInput& input = {});

// The modes an analysis block asks for: its `num_modes`, at least one.
inline std::size_t modes_asked(std::uint32_t num_modes) { return std::max<std::size_t>(num_modes, 1); }

// The modes a round solves of `asked`: as many as the division of the round
// before left to solve (`ModesServed::most_modes`, 0 for all).
inline std::size_t modes_solved(std::size_t asked, std::size_t most_modes) {
    return most_modes > 0 ? std::min(asked, most_modes) : asked;
}

// The eigen settings of an analysis block: at least one mode, the tolerance
// and iteration limit or their defaults.
EigenSettings eigen_settings(std::uint32_t num_modes, const std::optional<double>& tolerance,
                             const std::optional<std::uint32_t>& max_iterations);

}  // namespace zelk::dynamics
