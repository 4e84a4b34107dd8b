// The Newton solve of one second-order set behind `solve_second_order_common`
// (second_order_solve.hpp): one class, `NewtonSolve`, its methods in a file
// per unit and the state of each unit in a struct of its own. Internal to the
// nonlinear room.
//
//   second_order_solve.cpp  the entry, the set-up, the start state and the
//                           path (full, or reduced by the rigid-link T)
//   newton_steps.cpp        step control: the substeps, the start of a pass,
//                           what follows an accepted update and its verdict,
//                           the hinge connectors' refresh
//   newton_passes.cpp       the Newton passes with their line searches, on
//                           the full and on the reduced path
//   newton_tangent.cpp      the tangent and its factor: the internal forces,
//                           K_es, K_t and the Newton direction
//   newton_limit.cpp        the search for the structure's limit
//   newton_finalise.cpp     convergence and diagnostics: the corotational
//                           correction, slack members, the instability test,
//                           the result set
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assembly/dof_groups.hpp"
#include "assembly/rigid_transform.hpp"
#include "assembly/support_constraints.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "elements/hinge_curves.hpp"
#include "kernels/krylov.hpp"
#include "kernels/sparse.hpp"
#include "model/set_formulation.hpp"
#include "nonlinear/corotational_correction.hpp"
#include "nonlinear/critical_factor.hpp"
#include "nonlinear/diagnostics.hpp"
#include "nonlinear/hinge_connectors.hpp"
#include "nonlinear/internal_forces.hpp"
#include "nonlinear/limit_search.hpp"
#include "nonlinear/member_terms.hpp"
#include "nonlinear/performance.hpp"
#include "nonlinear/residual.hpp"
#include "nonlinear/second_order_solve.hpp"
#include "nonlinear/step_control.hpp"
#include "nonlinear/tangent_factorisation.hpp"
#include "preparation/member_splitting.hpp"

namespace zelk::nonlinear {

using kernels::CscMatrix;
using kernels::DenseMatrix;
using kernels::DiagonalPair;
using model::PreparedModel;
using model::SolveState;
using model::ResultKind;
using recovery::ResultSets;
using recovery::SolvedSet;

}  // namespace zelk::nonlinear

namespace zelk::nonlinear::detail {

// Rounding of the internal forces: eps x sum |k u| says how small a residual
// they can resolve.
inline constexpr double kMachineEpsilon = 2.220446049250313e-16;
// The share of its elastic energy that a direction keeps in the instability
// test of the solved state.
inline constexpr double kElasticEnergyMargin = 1e-6;

// A connector's place as messages name it: on the member the document holds.
inline std::optional<elements::HingeCurveKey> drawn_place(const PreparedModel& prepared,
                                                          std::optional<elements::HingeCurveKey> key) {
    if (key) key->member_id = prepared.drawn_member(key->member_id);
    return key;
}
// A critical load this close to the bracket of a P-Delta limit (as a share)
// lies in it (`pdelta_limit_holds`): that of the tangent at its last
// equilibrium, or, within kFirstCriticalShare, that of the first-order state
// (a building overloaded in sway: its first-order critical load 4 % above
// the limit; a deep arch's 14 % below it, a toggle's 70 % above).
inline constexpr double kBifurcationShare = 0.005;
inline constexpr double kFirstCriticalShare = 0.05;
// A load more than this many times the P-Delta limit (a kN/N slip) is not
// followed along the corotational path from rest: the limit the P-Delta
// solve found stands.
inline constexpr double kPathReach = 5.0;
// Newton passes of one substep, each begun with a revised active set,
// before the substep is refined.
inline constexpr std::uint64_t kMaxActiveSetPasses = 8;
// Times the finalisation resumes the Newton solve at the full load after
// members went slack at the reported state.
inline constexpr std::uint64_t kMaxSlackResumes = 4;

inline DenseMatrix column_of(std::span<const double> v) {
    DenseMatrix m(v.size(), 1);
    std::copy(v.begin(), v.end(), m.data.begin());
    return m;
}

inline DofVector scaled(std::span<const double> v, double factor) {
    DofVector out(v.begin(), v.end());
    for (double& x : out) x *= factor;
    return out;
}

inline DofVector negated(const DofVector& v) { return scaled(v, -1.0); }

inline CscMatrix identity_matrix(std::size_t n) {
    CscMatrix m;
    m.nrows = m.ncols = n;
    m.col_ptr.resize(n + 1);
    std::vector<std::size_t>& rows = m.row_idx.edit();
    rows.resize(n);
    m.values.assign(n, 1.0);
    for (std::size_t i = 0; i <= n; ++i) m.col_ptr[i] = i;
    for (std::size_t i = 0; i < n; ++i) rows[i] = i;
    return m;
}

// What the Jacobian of the rigid-link path is made of at a state: the
// reduced tangent with the supports imposed, the full K_g (K_es is the
// pass's), the links' terms and the supports' constraints.
struct ReducedJacobian {
    const CscMatrix& k_r;
    const CscMatrix& k_g;
    const RigidLinkTerms& links;
    const std::vector<assembly::ReducedConstraint>& constraints;
};

struct StabilityCheck {
    DofVector u;
    bool unstable = false;
    model::SetFormulation formulation = model::SetFormulation::PDelta;
};

// The limit the search located: the last equilibrium, the lowest load
// factor without one, and the critical load the last equilibrium's
// tangent gave.
struct FoundLimit {
    double last_equilibrium = 0.0;
    double failed = 1.0;
    std::optional<double> critical;
    // The limit of the corotational path (its last equilibrium reported),
    // not followed past it.
    bool corotational = false;
};

struct StepStart {
    DofVector u;
    DofVector u_r;
    DofVector load;
    elements::HingeCurveState curve_state;
    elements::MemberHingeEndForces hinge_forces;
};

// How a Newton pass ends: accepted, failed for a refinement cause, or with
// the active set revised by an update (a new pass of the same substep).
enum class PassEnd {
    Converged,
    NewtonLimit,
    Stalled,
    SingularTangent,
    NoDescent,
    ActiveSetChanged,
    ActiveSetPassLimit
};

class NewtonSolve {
public:
    NewtonSolve(const PreparedModel& prepared, SolveState& state, ResultSets& sets, SecondOrderRequest request,
                const SecondOrderStage& stage, const linear::SolveTrace& trace)
        : prepared_(prepared),
          options_(prepared.options()),
          state_(state),
          sets_(sets),
          req_(std::move(request)),
          trace_(trace),
          analysis_(stage.stiffness),
          tangent_(stage.tangent ? stage.tangent : stage.stiffness, perf_),
          terms_(stage.terms),
          shared_elastic_(stage.elastic),
          earlier_answers_(stage.earlier_answers),
          measures_critical_load_(stage.critical_loads),
          debug_(logging::level_admitted(logging::Level::Debug) &&
                 logging::enabled(logging::Level::Debug, kSecondOrderLogTarget)) {
        tangent_.set_dof_groups(assembly::node_dof_groups(prepared.dof_layout()));
    }

    SolvedSet& run();

private:
    // ---- the entry, the set-up, the start state and the path (second_order_solve.cpp)

    SolvedSet& unsupported();

    // What the first-order solve of the whole load (its own active-set
    // loop, the supports as this solve holds them) finds of a mechanism
    // that slack tension- or compression-only members or cables leave: the
    // detail of `linear::slack_mechanism_detail`, empty when the structure
    // stands without them, when no member switches, or when that solve
    // fails too. A cable is switched there as a tension-only member (slack
    // where its chord would shorten): the first-order solve knows it only
    // as a bar, which would take the compression. Asked only of a solve
    // that found no answer it can call stable: such a mechanism has no
    // equilibrium, so the second-order solve fails on it in its own words.
    std::string first_order_slack_mechanism() const;

    // What the first-order solve of the whole load (as above) finds where a
    // second-order solve failed: the slack members' mechanism, else, where
    // its stiffness could be factorised only regularised, the motion that
    // nothing holds (`linear::regularised_stiffness_detail`); empty where it
    // stands, or fails too. A structure that has no unique equilibrium at
    // first order is told so, as its first-order solve tells it, not by how
    // the iterations on it ended.
    std::string first_order_mechanism() const;

    // The first-order state of the whole load, the supports as this solve
    // holds them; none where that solve fails.
    std::optional<SolveState> first_order_state() const;

    void set_up();

    // The support springs and the load vector at the start state.
    void prepare_start_state();

    // The schedule of the substeps: the whole load in one step where the
    // path does not matter (or from a combination's superposed load cases),
    // else the grid.
    SubstepSchedule first_schedule() const;

    // The whole load in one step failed, or its answer was refused: the load
    // is taken on the grid of substeps instead. A combination that started
    // from its superposed load-case results starts again as a load case
    // does, from the first-order predictor (refining its one step would
    // start every finer step at a small load factor from the state of the
    // full load, no closer to equilibrium than before); a solve that started
    // from the predictor starts from it again. False when the solve was on
    // the grid already.
    bool leave_the_one_step(std::string_view why);

    void set_up_rigid_links();
    DofVector reduce_vector(std::span<const double> x) const;
    DofVector expand(std::span<const double> x_r) const;
    DofVector project(std::span<const double> x) const;

    // u (and u_r on the rigid-link path) from a full displacement.
    void set_displacement(std::span<const double> full);

    // The start: a given displacement, else the first-order predictor when
    // it is closer to equilibrium than rest; then slack cable chains hung on
    // their catenaries when that is closer still.
    void set_start_state();

    void set_predicted_start();

    // Whether the full load is closer to equilibrium at `u` than at `than`,
    // by the residual of the solve's path.
    bool closer_to_equilibrium(std::span<const double> u, std::span<const double> than) const;

    CscMatrix reduce_matrix(const CscMatrix& k) const;
    assembly::ConstraintTrace constraint_trace() const;
    void log_start_residual() const;

    // T^T K T with the supports imposed.
    CscMatrix constrained_reduction(const CscMatrix& k) const;

    // ---- step control (newton_steps.cpp) ---------------------------------------

    void run_substeps();

    // Why the answer of a one-step solve is to be found again on the grid of
    // substeps, none when it stands: it was accepted short of the tolerance,
    // or some tangent on its way, or the one at the answer, was not positive
    // definite, so the step may have passed a limit point (or the answer
    // lies beyond one) where the stepped path meets it.
    std::optional<std::string_view> one_step_answer_refused();

    // A stop of the finest run that found no equilibrium with a connector
    // failed, in it (on an accepted update) or before: no finer substep is
    // left to undo that failure, and a structure that lost the connector's
    // load path may have no equilibrium at all. The point reached stands as
    // a stopped step, so the load case ends with its result set and the
    // failed connectors instead of the refinement's error, and the rest of
    // the load is taken once, in one substep from there. False when this was
    // the substep of the full load.
    bool stop_without_the_failed_connectors(std::uint64_t k);

    // Whether the failure of the step to substep `k`, which met
    // `indefinite` tangents that were not positive definite and ended as
    // `end` (`retried`: a retry), locates the structure's limit below the load (`GridLimitWatch`;
    // not in a model with cables, nor where a connector failed on the way);
    // where it does, the solve ends at its last equilibrium with the limit
    // found (the state, the load and the secants of the last accepted
    // step).
    bool stop_at_the_grid_limit(std::uint64_t k, PassEnd end, bool indefinite, bool retried);

    // The load of a substep: the load vector, the weight that cables carry
    // inside their elements and the change of the members' axial forces
    // along them, all at the substep's factor, so that a finer substep is a
    // smaller step for a hanging cable too.
    void set_step_load(double lambda);

    // One substep: Newton passes, each begun with the active set the last
    // one left, until a pass is accepted with a set that the reactivation
    // test leaves as it is, a set met before in the substep comes back (a
    // cycle: frozen), or the pass limit is reached.
    PassEnd substep(std::uint64_t k);

    // The same at the load factor `lambda` (`k` names the step in the
    // records of its passes).
    PassEnd substep_at(std::uint64_t k, double lambda);

    // The Newton directions of a pass: those the caller allows, and no more
    // than kOneStepDirections for the one step of the whole load, whose
    // failure only hands the load to the grid of substeps; no more than
    // kLimitAttemptDirections in an attempt of the limit search, or in a
    // retry on the grid (`GridLimitWatch::retry`).
    std::uint64_t pass_limit() const;

    // Half the axial slack: the band of the switches inside the substeps.
    double active_band() const;

    void start_pass();

    // What follows every accepted update, on both paths; true when the
    // update switched a tension- or compression-only member off (members
    // come back on only in the test after an accepted pass).
    bool after_update(double lambda, const std::optional<DofVector>& f_int);

    // The end forces of the member with curved hinges at the accepted
    // point (their member loads at the step's share), the connectors that
    // failed there, and the secants (or yielding lines) the curves give at
    // those forces.
    void refresh_hinge_connectors(double lambda);

    // Connectors of a frame that share its moments pass them back and forth
    // from one secant refresh to the next: a secant that turns back (rises
    // after it fell, or falls after it rose) takes the geometric mean of the
    // stored and the new value, which damps the swing to a converging one.
    // A secant that keeps its direction moves the whole way.
    void damp_alternating_secants(const elements::HingeCurveState& before);

    // What blocks the convergence tests after an update: a connector that
    // changed beyond the tolerance, or its line; else what a yielding
    // connector's secant still moved.
    double unsettled_secant_change() const;

    // Connectors standing on their yielding lines as the secants of the same
    // points, with the end forces at the state: what the corotational
    // correction, a linear re-solve and the recovery take.
    void express_yielding_lines();

    void clear_hinge_state();

    // Back to the substep's start: displacement, load and hinge state.
    void restore_step_start();

    PassEnd accept(PassVerdict verdict, double lambda, std::uint64_t k, double residual);

    // The residual that the rounding of the internal forces at u can leave,
    // in the measure of the path's residual (machine epsilon times the
    // magnitudes that cancel in them); NaN when they cannot be formed.
    double rounding_residual() const;

    // ---- the Newton passes and their line searches (newton_passes.cpp) ----------

    PassEnd full_pass(std::uint64_t k, double lambda);
    void log_line_search_failure(std::uint64_t k, std::uint64_t iteration, double rho, double lambda, bool fresh,
                                 const DofVector& r) const;
    PassEnd rigid_pass(std::uint64_t k, double lambda);

    // ---- the tangent and its factor (newton_tangent.cpp) -----------------------

    // K_es on the tangent's pattern.
    CscMatrix elastic_on_tangent_pattern() const;

    DofVector internal_forces(std::span<const double> u, bool with_geometric) const;

    // The P-Delta tangent at u on the full path, in `stiffness_.k_t`, with the axial
    // terms of the members at u in `stiffness_.axial` (the Jacobian reads them).
    const CscMatrix& tangent_at_state();
    // `stiffness_.k_t`, made again on the tangent's pattern where a measure
    // of the state took its storage over (`geometric_of_tangent`).
    CscMatrix& tangent_storage();

    // The Newton direction of the P-Delta Jacobian J = K_t + the change of
    // the members' geometric forces with their axial forces (which K_t,
    // symmetric and factorised, leaves out), by GMRES with the factor held
    // as the preconditioner: the direction `du` of that factor is its first
    // vector. A fresh factor of a tangent without that term is exact as it
    // stands; an LU or damped one serves as it is.
    DofVector newton_direction(std::span<const double> rhs, DofVector du, bool fresh);

    // GMRES on `jacobian` with `factor` as the preconditioner; `du` (the
    // factor's own direction) where it builds nothing.
    DofVector krylov_direction(const kernels::LinearOperator& jacobian, const kernels::LinearOperator& factor,
                               std::span<const double> rhs, DofVector du);

    // (K_es + K_g) x over the full DOFs.
    DofVector tangent_times(const CscMatrix& k_g, std::span<const double> x) const;

    // The Newton direction of the rigid-link path: J = K_r plus, through T,
    // the change of the members' geometric forces with their axial forces
    // and of the links' forces with their tensions (the tensions of K_t du),
    // which K_r leaves out, by GMRES with the factor of K_r as the
    // preconditioner, as `newton_direction` on the full path. The rows of
    // the eliminated variables keep K_r's: they stay at zero.
    DofVector rigid_newton_direction(const ReducedJacobian& j, std::span<const double> rhs, DofVector du);

    std::optional<DofVector> trial_internal_forces(std::span<const double> u) const;

    // The same on the rigid-link path, with the P-Delta forces of the
    // eliminated links at u under `load`.
    std::optional<DofVector> trial_forces_with_links(std::span<const double> u, std::span<const double> load) const;

    // K_g at the state's displacement u.
    CscMatrix geometric_stiffness();

    // K_es: the elastic stiffness of the pass plus the support springs at the
    // current support values (and on the rigid-link path its reduction).
    void form_elastic_with_springs();

    void update_load_vector();

    // K_e of the active set (from the cache while it holds) and K_es with the
    // springs.
    void form_elastic();

    // K_e of the active set assembled into the cache under `signature`: on
    // the full path as values on the tangent's pattern, the matrix freed.
    void cache_elastic(ActiveSetSignature signature);
    // Whether K_es depends on nothing this set changes but its active set
    // and springs, so that it is shared with the stage's other sets.
    bool shares_elastic() const;

    // Support curves follow the forces of the accepted iterates: once their
    // values were rebuilt in this pass, every iteration takes its springs
    // from them and factorises afresh.
    void refresh_springs_if_due();

    // ---- a load past the structure's limit (newton_limit.cpp) ------------------

    // Whether a one step that failed, or whose answer was refused, is
    // followed by the search for the structure's limit (limit_search.hpp):
    // the answer does not depend on the load path, the load is the
    // document's own (no curve, no cable's weight, no load that follows the
    // state), on the full path or the one reduced by the rigid-link T.
    bool limit_search_applies() const;
    // Whether a pass ends at the first tangent that is not positive
    // definite: in the one step, or an attempt of the search, where the
    // search follows.
    bool ends_at_indefinite_tangent() const;

    // The factor of K_es the critical loads of states are measured on: K_es
    // with the supports held, or on the rigid-link path its reduction with
    // the supports imposed (the variables they eliminate held).
    CriticalFactor elastic_critical_factor();

    // The geometric stiffness at the state under `lambda` times the load over
    // every DOF: the tangent less K_es on its pattern, or on the rigid-link
    // path the members' K_g with the links' string stiffness at the forces
    // they carry.
    CscMatrix geometric_at_state(double lambda);
    // The same from the tangent filled at the state (the full path), in
    // the tangent's own storage: no copy of it stands beside the measure
    // that reads it (the next fill makes the storage again,
    // `tangent_storage`).
    CscMatrix geometric_of_tangent();

    // The critical load factor of the axial forces at the state's
    // displacement under `lambda` times the load, measured on K_es's factor
    // (critical_factor.hpp): for a state whose tangent need not be positive
    // definite. On the rigid-link path the links' string stiffness at the
    // forces they carry joins the members' K_g; the mode is a full vector.
    // `start`: a guess of the mode (a nearby state's), or empty.
    std::optional<CriticalMode> critical_mode_at_state(const CriticalFactor& critical, double lambda,
                                                       std::span<const double> start = {});

    // The first-order displacement of the whole load on K_es's factor (a
    // full vector); none where it does not solve.
    std::optional<DofVector> first_order_state(const CriticalFactor& critical) const;

    // The search for the structure's limit, from rest. True when it ended:
    // at the whole load with a stable equilibrium (the state is that
    // answer), or with the limit located (`limit_.found`; the state is the last
    // equilibrium). False when it gave up: the one step is then left for
    // the grid of substeps, as without it.
    bool search_limit(std::string_view why);

    // Whether the state's critical load lies within `factor` times the load:
    // K_es + factor K_g at the state is not positive definite (the
    // rigid-link path, on the reduced variables).
    bool critical_load_within(double factor);

    // The critical load of the state where it lies below `near` (<= 2)
    // times the load, with its mode: from the eigenvalue of (K_t, -K_g)
    // nearest zero, on one factor of the tangent (the full path).
    std::optional<SolvedSet::CriticalLoad> critical_load_near(double near);

    // The critical load of the state (solved in `formulation`, P-Delta or
    // corotational), with its mode (the Newton state where the corotational
    // correction moved it): measured only where a bending member's pieces
    // span more waves than
    // `preparation::amplified_wave_limit` allows at 0.9 of that load and the
    // state lies within `preparation::kAmplifiedResponse` of it
    // (`critical_load_near`; on the rigid-link path `critical_load_within`,
    // then K_es's factor), so that the division can tell how near.
    std::optional<SolvedSet::CriticalLoad> measure_critical_load(model::SetFormulation formulation);

    // The critical mode of a state past its critical load, from the P-Delta
    // tangent of the Newton state (the mode the names of members that buckle
    // on their own are read from).
    void measure_instability_mode(model::SetFormulation formulation);

    // ---- convergence and diagnostics (newton_finalise.cpp) ---------------------

    SolvedSet& finalise();

    // The corotational correction of the Newton state, where it applies:
    // converged, its displacement replaces u (the Newton state is kept in
    // `convergence_.newton_u`). Where the P-Delta solve found no equilibrium
    // under the load (its limit, a stop short of it, substeps that gave up)
    // the corotational path is followed from rest all the same, and reaching
    // the load it is the answer; not where the P-Delta limit is the
    // structure's critical load (`pdelta_limit_holds`): the load is then
    // past it, and the bent shape the path would reach there is no answer;
    // nor where the load is more than kPathReach times that limit.
    // A limit of its own path below the load is reported with its last
    // equilibrium.
    void apply_corotational_correction(SolveSummary& summary);

    // Where the P-Delta substeps would only hand the corotational correction
    // its start (`corotational_from_the_start_applies`), the correction
    // starts from the first-order state instead: Newton at the full load
    // from there, as from an earlier answer (`corotational_from`). Its answer
    // stands where it converged contracting all the way near the start and
    // the tangent there, with the stability margin, is positive definite;
    // true then, with the state, its iterations and its stability verdict
    // set as the correction after the substeps sets them. Elsewhere nothing
    // of it is kept, its iterations neither, and the substeps run as before.
    bool solved_corotational_from_the_start();

    // Whether the substeps hand the correction nothing but its start: the
    // correction applies, under the simplified formulation, in one step,
    // with no curved hinge or support curve, no member that switches, no
    // rigid link eliminated, no load that follows the state, no earlier
    // answer of the set, and a start (the first-order state, or the one the
    // caller gave) that is not rest and turns no node by more than
    // kNewtonStartRotation.
    bool corotational_from_the_start_applies() const;

    // The correction's inputs at this solve's state: its Newton state and
    // the answer it tries first (each may be empty).
    CorotationalInputs corotational_inputs(const ChordLoad& chord_load, std::span<const double> newton_state,
                                           std::span<const double> earlier);

    // Whether the limit the P-Delta solve found (or the equilibrium it stopped
    // short of) stands for the structure's critical load: the critical load
    // of the first-order state lies in its bracket (within
    // kFirstCriticalShare, a critical load the path meets as it leaves
    // rest), or its search located it within kLimitBracket and the critical
    // load the tangent of its last equilibrium gives lies in that bracket
    // (within kBifurcationShare), so that the structure buckles there;
    // a fold of the P-Delta path (the Jacobian singular, the symmetric
    // tangent still positive definite: the critical load it gives lies above
    // the limit) comes of large displacements that the P-Delta field, linear
    // in the rotations and in the stretch of a chord, misjudges; without a
    // search, its state turns no node by more than kNewtonStartRotation,
    // where the P-Delta and the corotational fields agree.
    bool pdelta_limit_holds() const;

    // Back to the load factor of the P-Delta solve's last equilibrium below
    // its limit, where the correction did not replace it.
    void restore_pdelta_limit_state();

    // How far the connectors' secants would still move at the corrected
    // state; the solve's hinge state stays that of the substeps.
    void measure_secants_at_corotational_state();
    // How far the connectors' secants lie from their diagrams at u under
    // `lambda` of the load (the solve's hinge state, which stays as it is,
    // against the secants the diagrams give at u's end forces).
    HingeSecantChange secants_moved_at(std::span<const double> u, double lambda) const;

    // The last substep once more, from the Newton state, with the active
    // set as the finalisation left it; false, with that state restored,
    // when it is not accepted.
    bool resume_at_full_load();

    void resolve_without_slack_members();

    // Whether the tangent at the solved state (elastic, springs, geometric
    // stiffness) is not positive definite with the supports held: the state
    // then lies beyond the critical load. `formulation` is the state's
    // (P-Delta or corotational): a corotational state is judged by
    // its own tangent: measured with the P-Delta strains, a member that has
    // turned far would seem to carry a compression it does not have.
    //
    // Where the elastic stiffness K_e is positive definite, the test is
    // K_t + 1e-6 K_e: a direction in which the geometric stiffness takes
    // away more than all but a millionth of the elastic energy. That margin
    // is measured in each direction's own energy, so neither a very stiff
    // stand-in for a rigid link (which would hide a sway under a shift taken
    // from the largest diagonal) nor the rounding of a support penalty (which
    // can leave a direction a hair below zero) decides it.
    // `keep_storage`: a definite tangent's factor storage stays with the
    // solver, without the solves' workspace (the corotational correction
    // that follows factorises in it); else its memory goes back.
    bool tangent_indefinite_at_solution(model::SetFormulation formulation, bool keep_storage = false);

    // The tangent of the formulation at the state (full path), into the
    // solve's tangent storage.
    void fill_tangent_at_state(bool corotational);

    // Whether K_t + margin K_e at the state is positive definite, factorised
    // in the tangent's storage (full path); a stable corotational state's
    // shortening estimated on that factor, whose storage is then kept
    // (`keep_storage`, see above) or given back.
    bool definite_with_margin(bool corotational, bool keep_storage);

    // How far the shortening of its pieces along their chords
    // (preparation::chord_shortenings) moves a stable corotational state:
    // the response of the tangent factorised at hand to the forces that
    // would take it up; the division that brings it within
    // preparation::kBowShare joins the set's division for rotation.
    void estimate_shortening_error();

    // The corotational tangent's verdict confirmed by the Jacobian of the
    // corotational internal forces themselves (see jacobian_stability.hpp):
    // J x by central differences of those forces at the solved state.
    bool corotational_jacobian_unstable(const CscMatrix& k_t, const CscMatrix& k_e) const;

    // Whether the Newton state reported stopped where no equilibrium lies:
    // the last pass stopped well above the rounding of the internal forces
    // in a solve whose answer does not depend on the load path and whose
    // directions come from the Jacobian of its internal forces (no curved
    // hinge or support, no member that switches). Such a pass stops only
    // where the residual has a minimum that is not zero, where the Jacobian
    // is singular along the residual: the load lies past a limit point.
    bool beyond_equilibrium() const;

    // The instability test of the state reported, made once: the one-step
    // answer was tested already where it stands.
    bool stability_at_solution(model::SetFormulation formulation);

    // ---- the state ---------------------------------------------------------------

    const PreparedModel& prepared_;
    const document::AnalysisOptions& options_;
    // The configuration and the displacement of the solve live in its state;
    // the names below are views of it.
    SolveState& state_;
    elements::ActiveSet& active_ = state_.active_set;
    SupportedNodeDisplacements& supported_ = state_.supported_node_displacements;
    DofVector& u_ = state_.trial.displacement;
    ResultSets& sets_;
    SecondOrderRequest req_;
    const linear::SolveTrace& trace_;
    kernels::SymbolicCholeskyPtr analysis_;
    PerformanceCounters perf_;
    TangentFactorisation tangent_;
    // The members' terms that stay through the solve.
    std::shared_ptr<const MemberTerms> terms_;
    std::shared_ptr<SharedElastic> shared_elastic_;  // may be null
    // The stage's answers from before its division (may be null).
    std::shared_ptr<const EarlierAnswers> earlier_answers_;
    // The set's critical load is read by a division after the stage.
    bool measures_critical_load_ = false;
    bool debug_ = false;
    DofVector u_r_;                         // the displacement on the rigid-link path's reduced DOFs
    std::optional<DofVector> f_int_cache_;  // f_int of the accepted trial point

    // What the set-up decided: the path and the DOFs it holds and weighs, what
    // makes the answer depend on the way the load comes on, the tolerance and
    // the start.
    struct Setup {
        bool rigid = false;
        std::optional<assembly::RigidMpcTransform> transform;
        std::optional<kernels::SparseSolver> projection;
        std::vector<std::size_t> held;         // DOFs the supports hold (and those nothing stiffens)
        std::vector<std::size_t> constrained;  // held by the penalty: the full path only
        std::vector<std::uint64_t> link_supports;  // DOFs the supports hold, for the links' forces
        DofVector weights;
        std::shared_ptr<const kernels::DofGroups> dof_groups;
        bool path_independent = false;  // no curved hinge, no member that switches
        bool support_curves = false;
        bool hinges = false;  // some member hinge follows a curve
        bool load_depends_on_state = false;
        bool has_cable = false;
        double tol = kMinimumTolerance;
        elements::ActiveSet start_active;
        DofVector start_u;  // the start state, for a one step that fails
    };
    Setup setup_;

    // The load at the full load factor (the request's, or the one the state
    // gives it), the substep's, and the cables' weight inside their elements.
    struct Loads {
        DofVector load;
        DofVector step;
        DofVector measured;          // the step load with the cables' weight at the step; empty without
        DofVector cable_weight;      // their weight at the full load as nodal forces; empty without
        double weight_share = 1.0;   // the cables' self-weight share at the full load
        // The change of each member's axial force along it at the full load
        // (`SolveState::axial_force_changes`); empty without.
        std::vector<double> axial_force_changes;
    };
    Loads loads_;

    // The schedule of the substeps and what the steps met.
    struct Steps {
        SubstepSchedule schedule{kDefaultStepsTotal};
        StepStart start;
        bool switched = false;            // members switched in the last step
        bool members_switched = false;    // ... in some step of the run
        bool one_step_failed = false;     // the one step failed, and the limit search follows
        bool one_step_evidence = false;   // ... on a line search without descent or a singular tangent
        bool frozen = false;              // some substep was frozen by a cycle
        bool frozen_unconverged = false;  // ... by one met during the Newton iterations
        // The substeps gave up (the refusal of their last refinement): the
        // corotational path may still hold where the correction applies.
        std::optional<Error> failure;
        // Whether the single substeps' failures locate the structure's limit,
        // and the secants the last accepted step's state was found with
        // (`Connectors::reported_secants` then).
        GridLimitWatch grid_limit;
        bool retry = false;  // the step being taken is a retry (`GridLimitWatch::retry`)
        std::optional<elements::HingeCurveState> accepted_secants;
    };
    Steps steps_;

    // The stiffness the tangent is formed from; its factor is `tangent_`.
    struct Stiffness {
        // K_e of an active set: the rigid-link path's matrix; the full path
        // holds its values on the tangent's pattern (`k_e_values`), the
        // matrix left empty.
        std::optional<std::pair<ActiveSetSignature, CscMatrix>> elastic_cache;
        CscMatrix k_es;  // the rigid-link path's; the full path holds its values on the tangent's pattern
        CscMatrix reduced_elastic;
        // On the full path the tangent on the pattern of the members' terms:
        // K_e (kept only while springs may change; with constant ones its
        // values become K_es's) and K_es there, and K_t refilled in place
        // before every use.
        std::vector<double> k_e_values;
        SharedElastic::Values k_es_values;  // the set's own, or shared with others (`SharedElastic`)
        CscMatrix k_t;
        std::optional<AxialTerms> axial;
        std::optional<std::vector<DiagonalPair>> constant_springs;
        bool springs_refreshed_in_pass = false;
    };
    Stiffness stiffness_;

    // The hinge connectors that follow curves.
    struct Connectors {
        HingeSecantChange secants;  // of the latest refresh
        // The latest refresh failed a connector, changed one off the yielding
        // line or moved one onto or off its line, or moved the secant of one
        // walking past its diagram beyond the tolerance.
        bool moved = false;
        YieldingExits yielding_exits;  // the connectors that left their yielding lines in this pass
        double load_factor = 1.0;      // the load factor of the last hinge refresh
        // The hinge state changed since K_e was last built from it.
        bool state_changed = true;
        // The direction of each connector's last secant change.
        std::unordered_map<elements::HingeCurveKey, bool, elements::HingeCurveKeyHash> secant_rising;
        // The hinge state before the latest refresh (while the forces of the
        // line search's point, found with it, are in use), and the one the
        // accepted state was solved with when that was it.
        std::optional<elements::HingeCurveState> lagging_secants;
        std::optional<elements::HingeCurveState> reported_secants;
    };
    Connectors connectors_;

    // How far the solve got and what it found of the state it reports.
    struct Convergence {
        bool allowed = true;  // the convergence tests may pass in this iteration
        std::uint64_t iterations = 0;
        std::optional<StoppedStep> stopped;
        // The load factor of the last pass that converged.
        std::optional<double> last_equilibrium;
        std::optional<double> last_residual;
        std::optional<StabilityCheck> checked_stability;
        DofVector newton_u;  // the Newton state under a corotational correction
        // The correction started from a P-Delta equilibrium under the load
        // (not from rest past its limit, or where its substeps gave up).
        bool newton_at_load = true;
        // The members the corotational correction's state turns too far
        // (`preparation::division_for_rotations`), and where it did not
        // converge, the farthest load it reached in equilibrium.
        preparation::MemberDivision rotation_division;
        double corotational_reached = 0.0;
        // The correction ran from the first-order state and its answer stands
        // (`solved_corotational_from_the_start`): no substep ran.
        bool corotational_from_start = false;
    };
    Convergence convergence_;

    // The search for the structure's limit.
    struct Limit {
        bool searching = false;          // a pass is an attempt of the search
        std::optional<FoundLimit> found;  // the search located the structure's limit below the load
        // The shape the reported state fails in: the critical mode of the last
        // equilibrium below the limit, or of a state past its critical load.
        DofVector instability_mode;
        // The critical load factor of the first-order state of the load, where
        // the search measured one.
        std::optional<double> first_critical;
    };
    Limit limit_;
};

}  // namespace zelk::nonlinear::detail
