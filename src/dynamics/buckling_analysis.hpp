// One linear buckling analysis about a reference state: K phi = alpha (-K_g)
// phi for the lowest positive critical load factors alpha_cr, with each kept
// mode's shape, classification and share per member set.
//
// `BucklingSolve` takes the stiffness at the reference state and the
// members' geometric stiffness there; the buckling stage builds both from the
// working model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <unordered_map>
#include <vector>

#include "assembly/stiffness.hpp"
#include "document/model_frame.hpp"
#include "document/results_dynamic.hpp"
#include "dynamics/buckling_classification.hpp"
#include "dynamics/modal_analysis.hpp"
#include "dynamics/reference_state.hpp"
#include "kernels/eigen_solver.hpp"
#include "kernels/sparse.hpp"
#include "model/prepared_model.hpp"
#include "preparation/member_splitting.hpp"

namespace zelk::dynamics {

// Eigenvalues at or below this are no critical load factor.
inline constexpr double kPositiveLoadFactor = 1e-9;
// The widest eigen window for p modes: kWidestWindowFactor p +
// kWidestWindowMargin pairs (negative eigenvalues can crowd out the
// positive ones).
inline constexpr std::size_t kWidestWindowFactor = 16;
inline constexpr std::size_t kWidestWindowMargin = 32;

// Member id -> the id of the first member set (in model order) that lists it.
using MemberSetMap = std::unordered_map<std::uint32_t, std::uint32_t>;
MemberSetMap first_member_set_of(const document::Model& model);

struct BucklingProblem {
    kernels::CscMatrix stiffness;
    // One entry per member of the model, in model order.
    assembly::MemberGeometricStiffnessList contributions;
    std::vector<std::size_t> held_dofs;
    // `stiffness` on the DOFs `held_dofs` leaves free, factorised where it is
    // positive definite (the reference state's solve made it); null: the
    // problem factorises it once itself.
    std::shared_ptr<const kernels::FreeDofStiffness> free_stiffness;
    // The DOFs the factorisation's ordering keeps together (a node's); null:
    // every DOF a group of its own.
    std::shared_ptr<const kernels::DofGroups> dof_groups;
    // Guesses of the modes (one column each over the DOFs of `stiffness`)
    // the eigen solve starts from; none when empty.
    kernels::DenseMatrix start;
    // A load factor below the lowest critical one as far as known, which the
    // eigen solve shifts toward (`kernels::solve_generalized_eigen`); 0: none.
    double target = 0.0;
    // The layout, where nodes inside cut bars are to be written from their
    // ties in the modes' shapes; null: the vectors are the shapes.
    std::shared_ptr<const elements::DofLayout> tied_layout;
    // The DOFs of the nodes the analysis put inside the members it divided:
    // where a compression reaches them, fewer factors than asked are all
    // the division has, not all the structure has.
    std::vector<std::size_t> divided_dofs;
};

// A kept mode: its critical load factor, its vector scaled to a unit
// largest translation, and that vector's norm in the negated geometric
// stiffness (-sum of phi_e^T G_e phi_e over the members).
struct KeptMode {
    double load_factor = 0.0;
    std::vector<double> vector;
    double norm = 0.0;
};

struct BucklingModes {
    std::vector<document::BucklingMode> modes;  // ascending load factor
    std::vector<KeptMode> kept;                 // the same modes
    std::vector<document::SolverMessage> warnings;
    // The passing modes the caller took (`BucklingSolve::modes`): the
    // caller's answer about them holds for these.
    bool passed = false;
    std::size_t free_dofs = 0;  // of the problem solved
};

// What a buckling run's division served (`bounded_division`), carried over
// the rounds: in, the allowance of the model as drawn (none: this model,
// then set) and the most modes to solve; out, the same, and the members
// left coarser than the modes asked need, for the work of the eigen solve
// of the model divided for them.
struct FactorsServed {
    std::optional<DivisionAllowance> allowance;
    std::size_t most_modes = 0;  // in and out: the most modes to solve, 0 for all asked
    bool capped = false;         // out: this round solved fewer than asked for the bound
    struct Coarse {
        std::vector<std::uint32_t> members;  // by id, ascending
        double load_factor = 0.0;            // the lowest one found that they do not serve (0: none)
        std::size_t divided_free_dofs = 0;   // of the model divided for every mode asked
        std::size_t reference_free_dofs = 0;
    };
    std::optional<Coarse> coarse;
};

// Where a buckling problem's modes are made: the model, its node
// numbering, the nodes as drawn (outside divided members), the member sets
// and the vertical (opposite to gravity).
struct ModeFrame {
    const document::Model& model;
    const elements::NodeNumbering& numbering;
    std::span<const document::Node> drawn_nodes;
    const MemberSetMap& member_sets;
    Vec3 up;
};

// The eigen solve of one buckling problem: the p = settings.modes lowest
// positive critical load factors among the eigenvalues nearest zero (asking
// the solver for p of them, and twice as many, up to the widest window,
// while a full window holds fewer than p positive ones), every solve on one
// factor of the stiffness. Mode shapes are given at the frame's drawn nodes,
// each scaled to a unit largest translation of its whole motion
// (`WholeMotion`: every node, and inside the members left whole); the
// classification reads every node.
// Made `passing` (modes that may be only a step to the caller, a division
// and the divided model's start), it pauses (`advance`) where the modes
// meet kPassingModesTolerance (p positive ones among them, K not shifted
// for a mechanism), with those modes (`passing_modes`), and before a first
// look shifts the solve (`look_highest`, `keep_unshifted`): the caller
// takes them (`modes`) or advances on, bit for bit as without the pause.
// Throws zelk::Error with the solver's messages;
// InternalError when `free_stiffness` was made for other held DOFs.
class BucklingSolve {
public:
    BucklingSolve(const BucklingProblem& problem, const EigenSettings& settings, const ModeFrame& frame,
                  bool passing);
    ~BucklingSolve();
    BucklingSolve(const BucklingSolve&) = delete;
    BucklingSolve& operator=(const BucklingSolve&) = delete;

    // Runs to the next pause (Look, Coarse) or to the end (Done).
    kernels::EigenPause advance();
    // At a Look: the highest load factor the look saw; `keep_unshifted`: the
    // caller expects to stop at the passing modes below it.
    double look_highest() const;
    void keep_unshifted();
    // At a Coarse pause: the modes there.
    const BucklingModes& passing_modes() const { return *passing_; }
    // The result, at the end or at a Coarse pause (the passing modes, then
    // `passed`). Warns when fewer than p were found and with the eigen
    // solver's warnings; throws zelk::Error for a mechanism and when no
    // positive load factor is found.
    BucklingModes modes();

private:
    kernels::EigenOptions eigen_options() const;

    const BucklingProblem& problem_;
    const EigenSettings settings_;
    const ModeFrame frame_;
    const bool passing_wanted_;
    std::size_t p_ = 0;
    kernels::CscMatrix b_;  // -K_g
    std::shared_ptr<const kernels::FreeDofStiffness> k_;
    std::size_t widest_ = 0;
    std::size_t window_ = 0;
    std::unique_ptr<kernels::EigenSolve> solve_;
    std::optional<BucklingModes> passing_;
};

// The tolerance of modes that serve only to divide members and to start the
// divided model's solve (its own modes are solved to the settings'): the
// load factors within 1e-2 (their residual bound; in practice 1e-4 or
// nearer, the error falling with the residual squared), finer than the
// division reads them (a change estimate against 0.75 %). On the 4,961-node
// building of bench/buckling_peers_bench.py the drawn model's solve ends
// there on K's factor alone, after 18 blocks, with the division (392
// members in two) and the divided run's 13 blocks that 1e-3 gave.
inline constexpr double kPassingModesTolerance = 1e-2;

// The geometric stiffness energy phi_e^T G_e phi_e of each present
// contribution (none for the others).
std::vector<std::optional<double>> member_mode_energies(const assembly::MemberGeometricStiffnessList& contributions,
                                                        std::span<const double> phi);

// A run that starts from the modes of the model before its members were
// divided shifts its solve toward this share of the lowest load factor found
// there: division lowers the factors a little, and the shift stays below them.
inline constexpr double kPreviousFactorShare = 0.9;

// Reference loads run at the same time, at most this many.
inline constexpr std::size_t kBucklingRunsInFlight = 4;

// What one buckling run is given beside its model, settings and reference
// load.
struct BucklingRunInput {
    // The same run on the model before its members were divided, whose mode
    // shapes at the nodes both models share start the eigen solve; null:
    // none.
    const document::BucklingResults* previous = nullptr;
    // That run's reference state, which this one's starts from
    // (`solve_reference_state`); null: none.
    const ReferenceByNode* undivided = nullptr;
    // Whether the caller wants the members to divide for the modes found
    // (`BucklingRunOutput::division`, and its `reference_state`).
    bool divides = false;
    // The bound of the division over the rounds before (`FactorsServed`);
    // none: the division is not bounded.
    std::optional<FactorsServed> served;
    // Whether the caller divides the model for a division and runs again;
    // empty: it does not.
    DividesAgain divides_again;
};

// What one buckling run gives back.
struct BucklingRunOutput {
    document::BucklingResults results;
    // The members of this model that need dividing for the modes found
    // (member_refinement.hpp), where the input `divides`.
    preparation::MemberDivision division;
    // This run's reference state (`reference_by_node`) where it is one
    // linear solve and the modes ask for members to be divided.
    std::optional<ReferenceByNode> reference_state;
    // The input's `served`, with what this run served.
    std::optional<FactorsServed> served;
};

// One buckling run about one reference load: its reference state, K and
// K_g there, the modes, the warnings, the member effective lengths when
// asked, and the linearised support and hinge stiffnesses. Throws
// zelk::Error with the message of the step that failed.
// Where the input `divides` and its `divides_again` says the caller
// divides for the division of the modes at kPassingModesTolerance, the
// eigen solve ends there: the results are then only that division's and
// the next run's start. A model whose eigen problem has nothing to move, or
// no positive critical load factor, as it stands (members drawn whole
// between held joints) asks for its compressed members cut in two where the
// input `divides` and `divides_again` says the caller divides for that: the
// results then hold no mode. Elsewhere the failure is thrown. With
// `served`, the division is bounded (`bounded_division`)
// by the allowance of the model as drawn, and says what it left out; the
// modes solved are at most its `most_modes`, which a division the bound
// narrows sets (eigen_fewer_modes where fewer than asked come back).
BucklingRunOutput run_buckling(const model::PreparedModel& prepared, const document::BucklingAnalysisSettings& settings,
                               const document::LoadReference& reference, const BucklingRunInput& input = {});

struct BucklingAnalyses {
    document::BucklingResults buckling;
    std::optional<std::vector<document::BucklingRun>> runs;  // with two or more reference loads
    // The members of this model that need dividing for the modes found, over
    // every run (member_refinement.hpp).
    preparation::MemberDivision division;
    // Each run's reference state by node, in the order of the runs, where
    // it is one linear solve and the run asks for members to be divided.
    std::vector<std::optional<ReferenceByNode>> reference_states;
    // What each run's division served, in the order of the runs.
    std::vector<FactorsServed> served;
};

// Adds to each run's results (and to `buckling`, the first successful
// one's) the members its division left coarser for the work of the eigen
// solve (buckling_unrefined_mesh), named as drawn by `drawn_ids`.
void add_undivided_buckling_warnings(
    BucklingAnalyses& analyses,
    const std::function<std::vector<std::uint32_t>(std::span<const std::uint32_t>)>& drawn_ids);

// The refusals of the buckling analysis that no solve is needed for: the
// reference loads the block asks for, the one it names naming nothing, or
// every one of several naming nothing. Throws zelk::Error with the
// analysis's own message.
void check_buckling_references(const model::PreparedModel& prepared,
                               const document::BucklingAnalysisSettings& settings);

// The buckling analysis of the `buckling` block: one run per reference load
// (every combination, the `references` or the `reference`), several in
// parallel in groups of at most kBucklingRunsInFlight, each on its own state.
// One reference: its failure is the analysis's. Several: a failed run is
// kept with its message, and the analysis fails only when all fail.
// `previous`: the analysis of the same block on the model before its members
// were divided, whose modes start each run's eigen solve (`run_buckling`);
// `divides_again` as for `run_buckling` (empty: the caller does not
// divide), for each run's own division.
BucklingAnalyses run_buckling_analyses(const model::PreparedModel& prepared,
                                       const document::BucklingAnalysisSettings& settings,
                                       const BucklingAnalyses* previous = nullptr,
                                       const DividesAgain& divides_again = {});

}  // namespace zelk::dynamics
