#include "nonlinear/second_order_solve.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "assembly/context.hpp"
#include "assembly/dof_groups.hpp"
#include "assembly/rigid_transform.hpp"
#include "assembly/stiffness.hpp"
#include "assembly/support_constraints.hpp"
#include "assembly/support_dofs.hpp"
#include "core/cancel.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "document/diagnostic_codes.hpp"
#include "elements/dof_layout.hpp"
#include "elements/element_dofs.hpp"
#include "elements/geometric_stiffness.hpp"
#include "linear/active_set.hpp"
#include "linear/case_reactions.hpp"
#include "linear/linear_solve.hpp"
#include "linear/reduced_solve.hpp"
#include "linear/store_results.hpp"
#include "nonlinear/cable_start.hpp"
#include "nonlinear/corotational_correction.hpp"
#include "nonlinear/critical_factor.hpp"
#include "nonlinear/diagnostics.hpp"
#include "nonlinear/hinge_connectors.hpp"
#include "nonlinear/internal_forces.hpp"
#include "nonlinear/jacobian_stability.hpp"
#include "nonlinear/krylov.hpp"
#include "nonlinear/limit_search.hpp"
#include "nonlinear/line_search.hpp"
#include "nonlinear/load_vector.hpp"
#include "nonlinear/member_measures.hpp"
#include "nonlinear/member_terms.hpp"
#include "nonlinear/performance.hpp"
#include "nonlinear/predictor.hpp"
#include "nonlinear/residual.hpp"
#include "nonlinear/step_control.hpp"
#include "nonlinear/tangent_factorisation.hpp"

namespace zelk::nonlinear {

namespace {

using kernels::CscMatrix;
using kernels::DenseMatrix;
using kernels::DiagonalPair;
using model::PreparedModel;
using model::SolveState;
using model::ResultKind;
using recovery::ResultSets;
using recovery::SolvedSet;

constexpr const char* kRigidLinksSingular = "SᵀS is singular; check rigid MPC topology (cycles/duplicates).";
constexpr const char* kFinalSparseSingular = "Stiffness singular in finalization (sparse path).";
constexpr const char* kFinalReducedSingular = "Reduced stiffness singular in finalization.";
// Rounding of the internal forces: eps x sum |k u| says how small a residual
// they can resolve.
constexpr double kMachineEpsilon = 2.220446049250313e-16;
// The share of its elastic energy that a direction keeps in the instability
// test of the solved state.
constexpr double kElasticEnergyMargin = 1e-6;

// A connector's place as messages name it: on the member the document holds.
std::optional<elements::HingeCurveKey> drawn_place(const PreparedModel& prepared,
                                                   std::optional<elements::HingeCurveKey> key) {
    if (key) key->member_id = prepared.drawn_member(key->member_id);
    return key;
}
// Newton passes of one substep, each begun with a revised active set,
// before the substep is refined.
constexpr std::uint64_t kMaxActiveSetPasses = 8;
// Times the finalisation resumes the Newton solve at the full load after
// members went slack at the reported state.
constexpr std::uint64_t kMaxSlackResumes = 4;


DenseMatrix column_of(std::span<const double> v) {
    DenseMatrix m(v.size(), 1);
    std::copy(v.begin(), v.end(), m.data.begin());
    return m;
}

DofVector scaled(std::span<const double> v, double factor) {
    DofVector out(v.begin(), v.end());
    for (double& x : out) x *= factor;
    return out;
}

DofVector negated(const DofVector& v) { return scaled(v, -1.0); }

CscMatrix identity_matrix(std::size_t n) {
    CscMatrix m;
    m.nrows = m.ncols = n;
    m.col_ptr.resize(n + 1);
    m.row_idx.resize(n);
    m.values.assign(n, 1.0);
    for (std::size_t i = 0; i <= n; ++i) m.col_ptr[i] = i;
    for (std::size_t i = 0; i < n; ++i) m.row_idx[i] = i;
    return m;
}

// How a Newton pass ends: accepted, failed for a refinement cause, or with
// the active set revised by an update (a new pass of the same substep).
enum class PassEnd { Converged, NewtonLimit, Stalled, SingularTangent, NoDescent, ActiveSetChanged, ActiveSetPassLimit };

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
          debug_(logging::level_admitted(logging::Level::Debug) &&
                 logging::enabled(logging::Level::Debug, kSecondOrderLogTarget)) {
        tangent_.set_dof_groups(assembly::node_dof_groups(prepared.dof_layout()));
    }

    SolvedSet& run() {
        // The cables' own weight follows the load factor of the substeps;
        // the state leaves the solve with its whole share, as it came.
        weight_share_ = state_.self_weight_factor;
        has_cable_ = std::any_of(prepared_.model().members.begin(), prepared_.model().members.end(),
                                 [](const document::Member& m) { return document::member_kind(m).catenary; });
        // What no support holds has no equilibrium to look for: the
        // first-order solve of the load (its stiffness regularised) is
        // stored, with what it is.
        if (!assembly::some_support_restrains(prepared_.model())) return unsupported();
        try {
            set_up();
            run_substeps();
            const std::optional<std::string_view> why =
                one_step_failed_ ? std::optional<std::string_view>("failed") : one_step_answer_refused();
            if (why && !(limit_search_applies() && search_limit(*why)) && leave_the_one_step(*why)) run_substeps();
            state_.self_weight_factor = weight_share_;
            return finalise();
        } catch (const Error&) {
            state_.self_weight_factor = weight_share_;
            // A mechanism that slack members leave has no equilibrium to
            // find: the failure says so, not how the iterations ended.
            const std::string slack = first_order_slack_mechanism();
            if (!slack.empty()) throw Error("Second-order: " + linear::no_unique_equilibrium_text(req_.name, slack));
            throw;
        } catch (...) {
            state_.self_weight_factor = weight_share_;
            throw;
        }
    }

private:
    SolvedSet& unsupported() {
        SolvedSet* stored = nullptr;
        try {
            stored = &linear::solve_linear_active_set(prepared_, state_, sets_, req_.load, req_.name, req_.kind,
                                                      req_.id, trace_);
        } catch (const Error&) {
            throw Error("Second-order: " + linear::no_unique_equilibrium_text(req_.name, assembly::kNoSupportDetail));
        }
        stored->errors.push_back(
            document::SolverMessage{document::codes::singular_model,
                                    linear::no_unique_equilibrium_text(req_.name, assembly::kNoSupportDetail)});
        stored->solver_diagnostics.converged = false;
        return *stored;
    }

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
    std::string first_order_slack_mechanism() const {
        if (active_.empty() && linear::unilateral_member_ids(prepared_, true).empty()) return {};
        SolveState first;
        first.lifted_support_dofs = state_.lifted_support_dofs;
        first.self_weight_factor = weight_share_;
        try {
            linear::solve_first_order_state(prepared_, first, req_.load, true);
        } catch (const Error&) {
            // Its failure explains nothing more than the solve's own.
            return {};
        }
        return first.slack_mechanism;
    }

    // ---- set-up ------------------------------------------------------------

    void set_up() {
        // Support curves start at their initial stiffness, whatever an
        // earlier solve on this state (a pass of the one-way support loop)
        // left in it.
        supported_.clear();
        rigid_ = linear::uses_rigid_elimination(prepared_);
        if (rigid_) set_up_rigid_links();
        held_ = assembly::fixed_support_dofs(prepared_, state_);
        if (!rigid_) constrained_ = held_;
        if (!terms_) terms_ = MemberTerms::build(prepared_);
        if (!rigid_) k_t_ = terms_->pattern().matrix();
        active_ = req_.start_active_set ? *req_.start_active_set : linear::unilateral_member_ids(prepared_);
        weights_ = dof_weights(prepared_.dof_layout(), median_member_length(prepared_.model()));
        support_curves_ = any_support_stiffness_curve(prepared_.model());
        hinges_ = has_nonlinear_member_hinges(prepared_);
        clear_hinge_state();
        load_ = req_.load;
        // The cables carry their weight inside their elements: the residual
        // is measured against the load with that weight, which a load case
        // of self-weight alone holds nowhere else.
        cable_weight_.clear();
        if (has_cable_) {
            DofVector weight(load_.size(), 0.0);
            add_cable_self_weight(prepared_, weight_share_, weight);
            if (euclidean_norm(weight) > 0.0) cable_weight_ = std::move(weight);
        }

        set_start_state();
        start_active_ = active_;
        start_u_ = u_;
        if (debug_ && !rigid_) log_start_residual();

        tol_ = solve_tolerance(options_.tolerance);
        // Curved hinges and members that switch make the answer depend on
        // the way the load comes on.
        path_independent_ = !hinges_ && active_.empty();
        schedule_ = first_schedule();
        // The member loads of a curved hinge's member are condensed with the
        // connector's current secant, so its load moves with the state.
        load_depends_on_state_ = hinges_ || !hinged_loaded_members(prepared_, req_.kind, req_.id).empty();
        prepare_start_state();
    }

    // The support springs and the load vector at the start state.
    void prepare_start_state() {
        if (!support_curves_) {
            constant_springs_ = assembly::support_springs(prepared_, state_);
        } else {
            supported_.clear();
            try {
                supported_ = support_values(prepared_, state_, internal_forces(u_, false), u_);
            } catch (const Error&) {
                // The map stays empty: the curves start at their initial stiffness.
            }
        }
        if (load_depends_on_state_) update_load_vector();
    }

    // The schedule of the substeps: the whole load in one step where the
    // path does not matter (or from a combination's superposed load cases),
    // else the grid.
    SubstepSchedule first_schedule() const {
        const std::uint64_t stepped =
            steps_total(req_.start_displacement.has_value(), active_.empty(), euclidean_norm(u_) > 0.0,
                        support_curves_);
        return SubstepSchedule(one_step_steps_total(path_independent_, stepped), req_.max_iterations,
                               !path_independent_);
    }

    // The whole load in one step failed, or its answer was refused: the load
    // is taken on the grid of substeps instead. A combination that started
    // from its superposed load-case results starts again as a load case
    // does, from the first-order predictor (refining its one step would
    // start every finer step at a small load factor from the state of the
    // full load, no closer to equilibrium than before); a solve that started
    // from the predictor starts from it again. False when the solve was on
    // the grid already.
    bool leave_the_one_step(std::string_view why) {
        if (schedule_.steps_total() != 1) return false;
        const bool superposed = req_.start_displacement.has_value();
        state_.self_weight_factor = weight_share_;  // the start takes the whole load
        load_ = req_.load;
        clear_hinge_state();
        if (superposed) {
            req_.start_displacement.reset();
            active_ = req_.start_active_set ? *req_.start_active_set : linear::unilateral_member_ids(prepared_);
            set_start_state();
        } else {
            active_ = start_active_;
            set_displacement(start_u_);
        }
        schedule_ = SubstepSchedule(steps_total(false, active_.empty(), euclidean_norm(u_) > 0.0, support_curves_),
                                    req_.max_iterations, !path_independent_);
        prepare_start_state();
        f_int_cache_.reset();
        stopped_.reset();
        last_equilibrium_.reset();
        frozen_ = frozen_unconverged_ = members_switched_ = false;
        checked_stability_.reset();
        if (superposed) {
            logging::debug(kSecondOrderLogTarget,
                           "  one step from the {} start {} ⇒ starting again from the first-order predictor in "
                           "{} substeps",
                           req_.kind == ResultKind::LoadCombination ? "superposed" : "first-order", why,
                           schedule_.substeps());
        } else {
            logging::debug(kSecondOrderLogTarget, "  one step of the whole load {} ⇒ starting again in {} substeps", why,
                           schedule_.substeps());
        }
        return true;
    }

    // ---- a load past the structure's limit ----------------------------------

    // Whether a one step that failed, or whose answer was refused, is
    // followed by the search for the structure's limit (limit_search.hpp):
    // the answer does not depend on the load path, the load is the
    // document's own (no curve, no cable's weight, no load that follows the
    // state) and the tangent is the full path's, which the search measures.
    bool limit_search_applies() const {
        return path_independent_ && !support_curves_ && !has_cable_ && !rigid_ && !load_depends_on_state_;
    }

    // K_es on the tangent's pattern.
    CscMatrix elastic_on_tangent_pattern() const {
        CscMatrix k_es = k_t_;
        std::copy(k_es_values_.begin(), k_es_values_.end(), k_es.values.begin());
        return k_es;
    }

    // The critical load factor of the axial forces at the state's
    // displacement, measured on K_es's factor (critical_factor.hpp): for a
    // state whose tangent need not be positive definite.
    std::optional<CriticalMode> critical_mode_at_state(const CriticalFactor& critical) {
        tangent_at_state();
        const ScopedTimer timer(perf_.critical);
        ++perf_.critical_estimates;
        CscMatrix k_g = k_t_;
        for (std::size_t i = 0; i < k_g.values.size(); ++i) k_g.values[i] -= k_es_values_[i];
        return critical.lowest_positive(k_g);
    }


    // The search for the structure's limit, from rest. True when it ended:
    // at the whole load with a stable equilibrium (the state is that
    // answer), or with the limit located (`limit_`; the state is the last
    // equilibrium). False when it gave up: the one step is then left for
    // the grid of substeps, as without it.
    bool search_limit(std::string_view why) {
        // What the one step met: a tangent that is not positive definite, an
        // answer past a limit point, a stop above the rounding of its forces.
        const bool evidence = one_step_evidence_ || !tangent_.positive_definite_throughout() ||
                              (checked_stability_ && checked_stability_->unstable) ||
                              (stopped_ && !at_rounding_floor(stopped_->residual, stopped_->rounding));
        state_.self_weight_factor = weight_share_;
        load_ = req_.load;
        f_int_cache_.reset();
        stopped_.reset();
        last_equilibrium_.reset();
        checked_stability_.reset();
        tangent_.start_run();
        elastic_cache_.reset();
        form_elastic();
        if (!dof_groups_) dof_groups_ = assembly::node_dof_groups(prepared_.dof_layout());
        LimitSearch search;
        search.failed(1.0, evidence, false);
        // Every state is measured on the factor of K_es, which stays.
        std::optional<CriticalFactor> made;
        {
            const ScopedTimer timer(perf_.critical);
            made.emplace(elastic_on_tangent_pattern(), held_, dof_groups_.get());
        }
        const CriticalFactor& critical = *made;
        {
            // The first-order state of the whole load.
            std::optional<DofVector> first_order = critical.solve(load_);
            if (!first_order) return false;
            set_displacement(*first_order);
            const std::optional<CriticalMode> first = critical_mode_at_state(critical);
            search.estimate(first ? std::optional<double>(first->factor) : std::nullopt);
        }
        DofVector last_u(load_.size(), 0.0);
        DofVector last_mode;  // the critical mode of the last equilibrium
        std::optional<StoppedStep> last_stopped;
        set_displacement(last_u);
        logging::debug(kSecondOrderLogTarget, "  one step {} ⇒ searching the limit from rest (critical λ ≈ {})", why,
                       search.critical() ? sci_f64_text(*search.critical(), 4) : std::string("none"));
        for (std::uint64_t attempt = 1;; ++attempt) {
            cancellation_point();
            const LimitSearch::Next next = search.next();
            if (next.verdict == LimitSearch::Verdict::GiveUp) {
                logging::debug(kSecondOrderLogTarget, "  limit search gave up after {} attempts", search.attempts());
                return false;
            }
            if (next.verdict == LimitSearch::Verdict::Limit) {
                set_displacement(last_u);
                f_int_cache_.reset();
                stopped_.reset();
                limit_ = FoundLimit{search.last_equilibrium(), *search.lowest_failure(), search.critical()};
                instability_mode_ = std::move(last_mode);
                logging::debug(kSecondOrderLogTarget, "  limit between λ = {} and {} after {} attempts",
                               sci_f64_text(limit_->last_equilibrium, 4), sci_f64_text(limit_->failed, 4),
                               search.attempts());
                return true;
            }
            const double lambda = next.target;
            const std::uint64_t indefinite = tangent_.indefinite_tangents();
            stopped_.reset();
            searching_ = true;
            const PassEnd end = substep_at(attempt, lambda);
            searching_ = false;
            bool limit_met = tangent_.indefinite_tangents() != indefinite || end == PassEnd::NoDescent ||
                             end == PassEnd::SingularTangent;
            bool stable = end == PassEnd::Converged && !limit_met;
            if (stable && stopped_ && !at_rounding_floor(stopped_->residual, stopped_->rounding)) {
                stable = false;
                limit_met = true;
            }
            std::optional<double> beta;
            if (stable) {
                std::optional<CriticalMode> mode = critical_mode_at_state(critical);
                if (mode) beta = mode->factor;
                if (beta && !(*beta > 1.0)) {
                    stable = false;
                    limit_met = true;
                } else if (mode) {
                    last_mode = std::move(mode->shape);
                }
            }
            logging::debug(kSecondOrderLogTarget, "  limit search attempt {} at λ = {}: {}{}", attempt,
                           sci_f64_text(lambda, 6), stable ? "stable, critical λ ≈ " : "failed",
                           stable ? (beta ? sci_f64_text(*beta * lambda, 4) : std::string("none"))
                                  : std::string(limit_met ? " at the limit" : ""));
            if (!stable) {
                set_displacement(last_u);
                f_int_cache_.reset();
                tangent_.invalidate_factor();
                stopped_ = last_stopped;
                search.failed(lambda, limit_met);
                continue;
            }
            double moved = 0.0;
            for (std::size_t i = 0; i < u_.size(); ++i) moved += (u_[i] - last_u[i]) * (u_[i] - last_u[i]);
            last_u = u_;
            last_stopped = stopped_;
            last_equilibrium_ = lambda;
            if (lambda == 1.0) return true;
            search.equilibrium(lambda, beta ? std::optional<double>(*beta * lambda) : std::nullopt, std::sqrt(moved));
        }
    }

    void set_up_rigid_links() {
        transform_ = assembly::build_rigid_mpc_transform(prepared_);
        link_supports_ = assembly::supported_full_dofs(prepared_, state_);
        const CscMatrix& t = transform_->t;
        if (t.nrows == t.ncols) return;
        // The least-squares reduced vector of a full one: (T^T T)^-1 T^T x.
        projection_.emplace(kernels::SparseSolverOptions{.fallback = kernels::CholeskyFallback::Lu});
        if (projection_->factorise(kernels::sparse_congruence(identity_matrix(t.nrows), t)) ==
            kernels::FactorKind::None)
            throw Error(kRigidLinksSingular);
    }

    DofVector reduce_vector(std::span<const double> x) const {
        if (transform_->t.nrows == transform_->t.ncols) return DofVector(x.begin(), x.end());
        return std::move(kernels::sparse_transpose_mul_dense(transform_->t, column_of(x)).data);
    }

    DofVector expand(std::span<const double> x_r) const {
        return std::move(assembly::expand_reduced_vector(*transform_, column_of(x_r)).data);
    }

    DofVector project(std::span<const double> x) const {
        if (!projection_) return reduce_vector(x);
        std::optional<DenseMatrix> r = projection_->solve(column_of(reduce_vector(x)));
        if (!r) throw Error(kRigidLinksSingular);
        return std::move(r->data);
    }

    // u (and u_r on the rigid-link path) from a full displacement.
    void set_displacement(std::span<const double> full) {
        if (!rigid_) {
            u_.assign(full.begin(), full.end());
            return;
        }
        u_r_ = project(full);
        u_ = expand(u_r_);
    }

    // The start: a given displacement, else the first-order predictor when
    // it is closer to equilibrium than rest; then slack cable chains hung on
    // their catenaries when that is closer still.
    void set_start_state() {
        set_predicted_start();
        if (req_.start_displacement || cable_weight_.empty()) return;
        std::optional<DofVector> hung;
        try {
            hung = hang_slack_cable_chains(prepared_, u_, held_, gravity_down(options_));
        } catch (const Error&) {
            return;
        }
        if (hung && closer_to_equilibrium(*hung, u_)) set_displacement(*hung);
    }

    void set_predicted_start() {
        const std::size_t n = load_.size();
        if (req_.start_displacement) {
            set_displacement(*req_.start_displacement);
            return;
        }
        set_displacement(DofVector(n, 0.0));
        PredictorResult predicted;
        try {
            predicted = first_order_predictor(prepared_, state_, load_, analysis_, trace_);
        } catch (const Error&) {
            return;  // no predictor: the solve starts from zero
        }
        // A linear solve knows nothing of the stiffness that tension gives
        // a cable across its chord: loaded across it, a straight cable
        // predicts a displacement of kilometres. A start that is further from
        // equilibrium than rest is no start.
        if (!closer_to_equilibrium(predicted.displacement, DofVector(n, 0.0))) return;
        active_ = predicted.active_set;
        if (!support_curves_) {
            set_displacement(predicted.displacement);
            return;
        }
        // Support curves: solve once more with the springs at the
        // predictor's support forces.
        DofVector f;
        try {
            f = internal_forces(predicted.displacement, false);
        } catch (const Error&) {
            set_displacement(predicted.displacement);
            return;
        }
        SolveState at_supports = state_;
        at_supports.supported_node_displacements = support_values(prepared_, state_, f, predicted.displacement);
        CscMatrix k = assembly::assemble_elastic_stiffness(prepared_, state_);
        const std::vector<DiagonalPair> springs = assembly::support_springs(prepared_, at_supports);
        if (!springs.empty()) k = kernels::add_to_diagonal(k, springs);
        const std::optional<DofVector> x =
            penalty_constrained_solve(k, load_, assembly::fixed_support_dofs(prepared_, state_));
        set_displacement(x ? *x : predicted.displacement);
    }

    // Whether the full load is closer to equilibrium at `u` than at `than`,
    // by the residual of the solve's path.
    bool closer_to_equilibrium(std::span<const double> u, std::span<const double> than) const {
        const auto residual_at = [&](std::span<const double> v) -> double {
            DofVector f = internal_forces(v, true);
            if (!rigid_) return ResidualMeasure(load_, weights_, constrained_).relative(f);
            add_rigid_link_forces(prepared_, *transform_, v, load_, link_supports_, f);
            DofVector r = reduce_vector(constrained_difference(f, load_, held_));
            assembly::remove_support_reactions(
                assembly::reduced_support_constraints(prepared_, state_, *transform_), r);
            return euclidean_norm(r) /
                   std::max(1.0, euclidean_norm(reduce_vector(load_)));
        };
        try {
            return residual_at(u) < residual_at(than);
        } catch (const Error&) {
            return false;
        }
    }

    // ---- assemblies at a state ---------------------------------------------

    DofVector internal_forces(std::span<const double> u, bool with_geometric) const {
        return internal_force_vector(prepared_, state_, u, with_geometric, terms_.get());
    }

    // The P-Delta tangent at u on the full path, in `k_t_`, with the axial
    // terms of the members at u in `axial_` (the Jacobian reads them).
    const CscMatrix& tangent_at_state() {
        const ScopedTimer timer(perf_.geometric_assembly);
        axial_ = axial_terms(prepared_, state_, *terms_, u_);
        fill_tangent(prepared_, state_, *terms_, *axial_, k_es_values_, k_t_);
        return k_t_;
    }

    // The Newton direction of the P-Delta Jacobian J = K_t + the change of
    // the members' geometric forces with their axial forces (which K_t,
    // symmetric and factorised, leaves out), by GMRES with the factor held
    // as the preconditioner: the direction `du` of that factor is its first
    // vector. A fresh factor of a tangent without that term is exact as it
    // stands; an LU or damped one serves as it is.
    DofVector newton_direction(std::span<const double> rhs, DofVector du, bool fresh) {
        if (rigid_ || !tangent_.factor_valid()) return du;
        if (!fresh) tangent_at_state();
        const bool coupled = std::any_of(axial_->acting.begin(), axial_->acting.end(), [](char a) { return a != 0; });
        if (fresh && !coupled) return du;
        const ScopedTimer timer(perf_.krylov);
        const double penalty = tangent_.penalty();
        const LinearOperator jacobian = [&](std::span<const double> z) {
            DofVector out = std::move(kernels::symmetric_sparse_mul_dense(k_t_, column_of(z)).data);
            DofVector coupling(z.size(), 0.0);
            add_axial_coupling(*terms_, *axial_, z, coupling);
            for (const std::size_t d : constrained_) coupling[d] = 0.0;
            for (std::size_t i = 0; i < out.size(); ++i) out[i] += coupling[i];
            for (const std::size_t d : constrained_) out[d] += penalty * z[d];
            return out;
        };
        return krylov_direction(jacobian, [&](std::span<const double> v) { return tangent_.apply_factor(v); }, rhs,
                                std::move(du));
    }

    // GMRES on `jacobian` with `factor` as the preconditioner; `du` (the
    // factor's own direction) where it builds nothing.
    DofVector krylov_direction(const LinearOperator& jacobian, const LinearOperator& factor,
                               std::span<const double> rhs, DofVector du) {
        KrylovResult r = preconditioned_gmres(jacobian, factor, rhs, kDirectionTolerance, kDirectionSolves);
        perf_.krylov_solves += r.dimensions;
        if (r.dimensions == 0) return du;
        return std::move(r.x);
    }

    // (K_es + K_g) x over the full DOFs.
    DofVector tangent_times(const CscMatrix& k_g, std::span<const double> x) const {
        DofVector y = sparse_times(k_es_, x);
        const DofVector g = sparse_times(k_g, x);
        for (std::size_t i = 0; i < y.size(); ++i) y[i] += g[i];
        return y;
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

    // The Newton direction of the rigid-link path: J = K_r plus, through T,
    // the change of the members' geometric forces with their axial forces
    // and of the links' forces with their tensions (the tensions of K_t du),
    // which K_r leaves out, by GMRES with the factor of K_r as the
    // preconditioner, as `newton_direction` on the full path. The rows of
    // the eliminated variables keep K_r's: they stay at zero.
    DofVector rigid_newton_direction(const ReducedJacobian& j, std::span<const double> rhs, DofVector du) {
        axial_ = axial_terms(prepared_, state_, *terms_, u_);
        const bool members = std::any_of(axial_->acting.begin(), axial_->acting.end(), [](char a) { return a != 0; });
        const double threshold = elements::geometric_force_threshold(options_);
        const bool links = std::any_of(j.links.tensions.begin(), j.links.tensions.end(),
                                       [&](double t) { return !(std::fabs(t) < threshold); });
        if (!members && !links) return du;
        const ScopedTimer timer(perf_.krylov);
        const LinearOperator jacobian = [&](std::span<const double> z) {
            DofVector out = sparse_times(j.k_r, z);
            const DofVector w = expand(z);
            DofVector coupling(w.size(), 0.0);
            if (members) add_axial_coupling(*terms_, *axial_, w, coupling);
            if (links) {
                const std::vector<double> change = assembly::rigid_edge_tensions(
                    prepared_, transform_->links, tangent_times(j.k_g, w), link_supports_);
                assembly::add_rigid_link_tension_change(prepared_, *transform_, j.links.tensions, u_, change, false,
                                                        coupling);
            }
            DofVector reduced = reduce_vector(coupling);
            for (const assembly::ReducedConstraint& c : j.constraints)
                if (c.method != assembly::ConstraintMethod::Penalty) reduced[c.column] = 0.0;
            for (std::size_t i = 0; i < out.size(); ++i) out[i] += reduced[i];
            return out;
        };
        return krylov_direction(
            jacobian, [&](std::span<const double> v) { return tangent_.apply_reduced_factor(v); }, rhs,
            std::move(du));
    }

    std::optional<DofVector> trial_internal_forces(std::span<const double> u) const {
        try {
            return internal_forces(u, true);
        } catch (const Error&) {
            return std::nullopt;
        }
    }

    // The same on the rigid-link path, with the P-Delta forces of the
    // eliminated links at u under `load`.
    std::optional<DofVector> trial_forces_with_links(std::span<const double> u, std::span<const double> load) const {
        std::optional<DofVector> f = trial_internal_forces(u);
        if (f) add_rigid_link_forces(prepared_, *transform_, u, load, link_supports_, *f);
        return f;
    }

    // K_g at the state's displacement u.
    CscMatrix geometric_stiffness() {
        const ScopedTimer timer(perf_.geometric_assembly);
        return assembly::assemble_geometric_stiffness(prepared_, state_, false);
    }

    CscMatrix reduce_matrix(const CscMatrix& k) const {
        if (transform_->t.nrows == transform_->t.ncols) return k;
        return kernels::sparse_congruence(k, transform_->t);
    }

    assembly::ConstraintTrace constraint_trace() const {
        if (!trace_) return {};
        return [this](const assembly::ConstraintEvent& e) { trace_(e); };
    }

    // K_es: the elastic stiffness of the pass plus the support springs at the
    // current support values (and on the rigid-link path its reduction).
    void form_elastic_with_springs() {
        const std::vector<DiagonalPair> springs =
            constant_springs_ ? *constant_springs_ : assembly::support_springs(prepared_, state_);
        k_es_ = elastic_cache_->second;
        if (!springs.empty() && !kernels::add_to_diagonal_in_place(k_es_, springs))
            k_es_ = kernels::add_to_diagonal(elastic_cache_->second, springs);
        if (rigid_) {
            reduced_elastic_ = reduce_matrix(k_es_);
        } else {
            k_es_values_.assign(k_t_.values.size(), 0.0);
            terms_->pattern().add(k_es_, k_es_values_);
        }
    }

    void update_load_vector() {
        if (std::optional<DofVector> f = second_order_load_vector(prepared_, state_, req_.kind, req_.id, u_))
            load_ = std::move(*f);
    }

    // ---- substeps ----------------------------------------------------------

    void run_substeps() {
        tangent_.start_run();
        elastic_cache_.reset();
        while (!schedule_.done()) {
            const std::uint64_t k = schedule_.next_step();
            const std::uint64_t before = iterations_;
            const PassEnd end = substep(k);
            if (end == PassEnd::Converged) {
                // Once members switched, the steps stay as fine as they are:
                // where the set changes, the way the load comes on decides
                // which set the answer has.
                members_switched_ = members_switched_ || step_switched_;
                schedule_.accept(members_switched_ ? kSlowDirections : iterations_ - before);
                continue;
            }
            if (hinges_ && schedule_.finest() && !failed_connector_members(state_.trial.hinge_curve_states).empty()) {
                if (!stop_without_the_failed_connectors(k)) return;
                schedule_.accept_and_take_the_rest();
                continue;
            }
            RefinementCause cause = RefinementCause::NewtonLimit;
            if (end == PassEnd::Stalled) cause = RefinementCause::Stalled;
            if (end == PassEnd::SingularTangent) cause = RefinementCause::SingularTangent;
            if (end == PassEnd::NoDescent) cause = RefinementCause::NoDescent;
            if (end == PassEnd::ActiveSetPassLimit) cause = RefinementCause::ActiveSetPassLimit;
            // The Newton limit, a stall and the pass limit go back to the
            // start of the step (the active set stays as it is); a singular
            // tangent or a failed search goes on from where it stands.
            if (end == PassEnd::NewtonLimit || end == PassEnd::Stalled || end == PassEnd::ActiveSetPassLimit) {
                restore_step_start();
            } else {
                // The run goes on from the point reached, with its secants;
                // a connector failed on an iterate of the refined-away
                // substep was never on an accepted path.
                restore_failed_connectors(state_.trial.hinge_curve_states, step_start_.curve_state);
                hinge_state_changed_ = true;
            }
            if (schedule_.steps_total() == 1 && limit_search_applies()) {
                one_step_failed_ = true;
                one_step_evidence_ = end == PassEnd::NoDescent || end == PassEnd::SingularTangent;
                return;
            }
            if (leave_the_one_step("failed")) {
                tangent_.start_run();
                elastic_cache_.reset();
                continue;
            }
            if (std::optional<std::string> message =
                    schedule_.shorten(cause, hinge_location_label(drawn_place(prepared_, secants_.worst_a_at),
                                                                  secants_.worst_a)))
                throw Error(*message);
            tangent_.start_run();
            elastic_cache_.reset();
        }
    }

    // Why the answer of a one-step solve is to be found again on the grid of
    // substeps, none when it stands: it was accepted short of the tolerance,
    // or some tangent on its way, or the one at the answer, was not positive
    // definite, so the step may have passed a limit point (or the answer
    // lies beyond one) where the stepped path meets it.
    std::optional<std::string_view> one_step_answer_refused() {
        if (schedule_.steps_total() != 1) return std::nullopt;
        if (stopped_ || frozen_unconverged_) return "stopped short of the tolerance";
        if (!tangent_.positive_definite_throughout()) return "met a tangent that is not positive definite";
        const bool unstable = tangent_indefinite_at_solution(false);
        checked_stability_ = StabilityCheck{u_, unstable};
        if (unstable) return "ended past a limit point";
        return std::nullopt;
    }

    // A stop of the finest run that found no equilibrium with a connector
    // failed, in it (on an accepted update) or before: no finer substep is
    // left to undo that failure, and a structure that lost the connector's
    // load path may have no equilibrium at all. The point reached stands as
    // a stopped step, so the load case ends with its result set and the
    // failed connectors instead of the refinement's error, and the rest of
    // the load is taken once, in one substep from there. False when this was
    // the substep of the full load.
    bool stop_without_the_failed_connectors(std::uint64_t k) {
        stopped_ = StoppedStep{schedule_.load_factor(k), k,
                               last_residual_.value_or(std::numeric_limits<double>::quiet_NaN())};
        f_int_cache_.reset();
        if (k == schedule_.substeps()) return false;
        logging::debug(kSecondOrderLogTarget, "  step {}/{} failed with connectors failed ⇒ stopped; full load next",
                       k, schedule_.substeps());
        return true;
    }

    // The load of a substep: the load vector and the weight that cables
    // carry inside their elements, both at the substep's factor, so that a
    // finer substep is a smaller step for a hanging cable too.
    void set_step_load(double lambda) {
        step_load_ = scaled(load_, lambda);
        const double weight_factor = weight_share_ * lambda;
        // The internal forces of the last point hold the cables' weight of
        // the substep they were found in.
        if (has_cable_ && weight_factor != state_.self_weight_factor) f_int_cache_.reset();
        state_.self_weight_factor = weight_factor;
        if (cable_weight_.empty()) return;
        measured_load_ = step_load_;
        for (std::size_t i = 0; i < measured_load_.size(); ++i) measured_load_[i] += lambda * cable_weight_[i];
    }

    // One substep: Newton passes, each begun with the active set the last
    // one left, until a pass is accepted with a set that the reactivation
    // test leaves as it is, a set met before in the substep comes back (a
    // cycle: frozen), or the pass limit is reached.
    PassEnd substep(std::uint64_t k) { return substep_at(k, schedule_.load_factor(k)); }

    // The same at the load factor `lambda` (`k` names the step in the
    // records of its passes).
    PassEnd substep_at(std::uint64_t k, double lambda) {
        set_step_load(lambda);
        step_start_ = {u_, u_r_, load_, state_.trial.hinge_curve_states, state_.trial.hinge_end_forces};
        std::vector<ActiveSetSignature> history{active_set_signature(active_)};
        step_switched_ = false;
        const auto met_before = [&history](const ActiveSetSignature& s) {
            return std::find(history.begin(), history.end(), s) != history.end();
        };
        for (std::uint64_t passes = 1;; ++passes) {
            start_pass();
            const PassEnd end = rigid_ ? rigid_pass(k, lambda) : full_pass(k, lambda);
            if (end == PassEnd::ActiveSetChanged) {
                ActiveSetSignature s = active_set_signature(active_);
                if (met_before(s)) {
                    step_switched_ = true;
                    logging::debug(kSecondOrderLogTarget, "  active-set cycle detected at step {} → freezing", k);
                    frozen_ = true;
                    frozen_unconverged_ = true;
                    return PassEnd::Converged;
                }
                history.push_back(std::move(s));
            } else if (end == PassEnd::Converged) {
                if (active_.empty()) return end;
                const elements::ActiveSet before = active_;
                if (!linear::update_active_set_traced(prepared_, u_, active_, active_band(), true, trace_))
                    return end;
                ActiveSetSignature s = active_set_signature(active_);
                if (met_before(s)) {
                    step_switched_ = true;
                    logging::debug(kSecondOrderLogTarget, "  reactivation cycle detected at step {} → freezing", k);
                    frozen_ = true;
                    // The displacement is the equilibrium of the set before
                    // this test: switching members back on now would report
                    // forces out of balance with it.
                    active_ = before;
                    return end;
                }
                history.push_back(std::move(s));
                logging::debug(kSecondOrderLogTarget, "  post-convergence reactivation → repeating current substep");
            } else {
                return end;
            }
            // The forces of the last point belong to the set before the switch.
            f_int_cache_.reset();
            step_switched_ = true;
            if (passes >= kMaxActiveSetPasses) return PassEnd::ActiveSetPassLimit;
        }
    }

    // The Newton directions of a pass: those the caller allows, and no more
    // than kOneStepDirections for the one step of the whole load, whose
    // failure only hands the load to the grid of substeps.
    std::uint64_t pass_limit() const {
        if (searching_) return std::min(req_.max_iterations, kLimitAttemptDirections);
        return schedule_.steps_total() == 1 ? std::min(req_.max_iterations, kOneStepDirections) : req_.max_iterations;
    }

    // Half the axial slack: the band of the switches inside the substeps.
    double active_band() const { return 0.5 * options_.axial_slack; }

    // K_e of the active set (from the cache while it holds) and K_es with the
    // springs.
    void form_elastic() {
        const ScopedTimer timer(perf_.elastic_assembly);
        ActiveSetSignature signature = active_set_signature(active_);
        // Curved hinges change K_e with their secants: the cache holds
        // only while their state stays.
        if (elastic_cache_ && elastic_cache_->first == signature && !(hinges_ && hinge_state_changed_)) {
            ++perf_.elastic_cache_hits;
        } else {
            ++perf_.elastic_cache_misses;
            elastic_cache_.emplace(std::move(signature), assembly::assemble_elastic_stiffness(prepared_, state_));
            hinge_state_changed_ = false;
            tangent_.invalidate_factor();  // another elastic stiffness: no factor of it yet
        }
        form_elastic_with_springs();
    }

    void start_pass() {
        form_elastic();
        tangent_.start_pass();
        springs_refreshed_in_pass_ = false;
        // Exits from a yielding line count per pass: another load or active
        // set may move a connector along its diagram anew.
        yielding_exits_.clear();
        reported_secants_.reset();
        convergence_allowed_ = support_curves_ ? !supported_.empty() : !hinges_;
    }

    // Support curves follow the forces of the accepted iterates: once their
    // values were rebuilt in this pass, every iteration takes its springs
    // from them and factorises afresh.
    void refresh_springs_if_due() {
        if (hinges_ && !state_.trial.hinge_end_forces.empty() && hinge_state_changed_) {
            // The hinge secants of the last accepted update.
            hinge_state_changed_ = false;
            {
                const ScopedTimer timer(perf_.elastic_assembly);
                elastic_cache_.emplace(active_set_signature(active_),
                                       assembly::assemble_elastic_stiffness(prepared_, state_));
                form_elastic_with_springs();
            }
            convergence_allowed_ = true;
            tangent_.invalidate_factor();
            // The forces of the accepted point were found with the secants
            // before this refresh: measured with them, a point would pass
            // for converged while its connectors disagree with its forces
            // (a step behind along the load path). Below the tolerance a
            // connector walking on its secant may lag by what is left of its
            // walk: the lag is reported (`hinge_secant_not_settled`) instead
            // of refining, and the state with the secants it was solved with.
            if (hinges_moved_) {
                f_int_cache_.reset();
                lagging_secants_.reset();
            }
            return;
        }
        // The connectors' stiffness is the one their forces ask for.
        if (hinges_ && !state_.trial.hinge_end_forces.empty()) convergence_allowed_ = true;
        if (!support_curves_ || !springs_refreshed_in_pass_ || supported_.empty()) return;
        form_elastic_with_springs();
        convergence_allowed_ = true;
        tangent_.invalidate_factor();
        // The internal forces of the accepted point hold the springs it was
        // found with; measured with those, a point would pass for converged
        // while its springs disagree with its forces.
        f_int_cache_.reset();
    }

    // What follows every accepted update, on both paths; true when the
    // update switched a tension- or compression-only member off (members
    // come back on only in the test after an accepted pass).
    bool after_update(double lambda, const std::optional<DofVector>& f_int) {
        if (support_curves_ && f_int) {
            supported_ = support_values(prepared_, state_, *f_int, u_);
            springs_refreshed_in_pass_ = true;
        }
        if (hinges_) refresh_hinge_connectors(lambda);
        if (load_depends_on_state_) {
            update_load_vector();
            set_step_load(lambda);
        }
        return !active_.empty() && linear::update_active_set_traced(prepared_, u_, active_, active_band(), false, trace_);
    }

    // The end forces of the member with curved hinges at the accepted
    // point (their member loads at the step's share), the connectors that
    // failed there, and the secants (or yielding lines) the curves give at
    // those forces.
    void refresh_hinge_connectors(double lambda) {
        hinge_load_factor_ = lambda;
        elements::MemberHingeEndForces forces =
            member_hinge_end_forces(prepared_, state_, u_, {req_.kind, req_.id, lambda}, true);
        lagging_secants_ = state_.trial.hinge_curve_states;
        state_.trial.hinge_end_forces = std::move(forces);
        const bool failed =
            fail_moment_rotation_connectors(prepared_, state_.trial.hinge_end_forces, state_.trial.hinge_curve_states);
        secants_ = refresh_hinge_secants(prepared_, state_.trial.hinge_end_forces, state_.trial.hinge_curve_states,
                                         &yielding_exits_);
        if (secants_.stored) damp_alternating_secants(*lagging_secants_);
        if (failed || secants_.stored) hinge_state_changed_ = true;
        // Secants that moved by less than the tolerance change the forces by
        // less than the residual the solve accepts; a connector that entered
        // or left its yielding line changes them outright. A connector
        // walking on its secant past its diagram is waited for in the same
        // way: below the tolerance its lag is reported, above it the forces
        // found with the old secant are no equilibrium of the new one. A walk
        // that does not settle (the load lies above what the yielded
        // connectors can carry) must not pass for converged on a residual
        // measured with a secant its diagram no longer gives.
        hinges_moved_ =
            failed || secants_.line_changed || secants_.worst_off_yielding > tol_ || secants_.worst_a > tol_;
    }

    // Connectors of a frame that share its moments pass them back and forth
    // from one secant refresh to the next: a secant that turns back (rises
    // after it fell, or falls after it rose) takes the geometric mean of the
    // stored and the new value, which damps the swing to a converging one.
    // A secant that keeps its direction moves the whole way.
    void damp_alternating_secants(const elements::HingeCurveState& before) {
        for (auto& [key, entry] : state_.trial.hinge_curve_states.entries) {
            const elements::HingeCurveEntry was = before.lookup(key);
            const std::optional<double> old = was.secant;
            // A yielding line's slope is no secant to average with.
            if (entry.branch_moment || was.branch_moment) continue;
            if (!entry.secant || !old || !(*old > 0.0) || !(*entry.secant > 0.0) || *entry.secant == *old) continue;
            const bool rising = *entry.secant > *old;
            const auto [it, first] = secant_rising_.try_emplace(key, rising);
            if (!first && it->second != rising) entry.secant = std::sqrt(*old * *entry.secant);
            it->second = rising;
        }
    }

    // What blocks the convergence tests after an update: a connector that
    // changed beyond the tolerance, or its line; else what a yielding
    // connector's secant still moved.
    double unsettled_secant_change() const {
        return hinges_moved_ ? std::numeric_limits<double>::infinity() : secants_.worst_a;
    }

    // Connectors standing on their yielding lines as the secants of the same
    // points, with the end forces at the state: what the corotational
    // correction, a linear re-solve and the recovery take.
    void express_yielding_lines() {
        if (!hinges_ || !state_.trial.hinge_curve_states.any_line()) return;
        elements::MemberHingeEndForces forces =
            member_hinge_end_forces(prepared_, state_, u_, {req_.kind, req_.id, hinge_load_factor_}, true);
        express_yielding_lines_as_secants(prepared_, forces, state_.trial.hinge_curve_states);
        state_.trial.hinge_end_forces = std::move(forces);
        hinge_state_changed_ = true;
    }

    void clear_hinge_state() {
        secant_rising_.clear();
        yielding_exits_.clear();
        state_.trial.hinge_end_forces.clear();
        state_.trial.hinge_curve_states = {};
        lagging_secants_.reset();
        hinges_moved_ = false;
        hinge_state_changed_ = true;
    }

    // Back to the substep's start: displacement, load and hinge state.
    void restore_step_start() {
        u_ = step_start_.u;
        u_r_ = step_start_.u_r;
        load_ = step_start_.load;
        state_.trial.hinge_curve_states = step_start_.curve_state;
        state_.trial.hinge_end_forces = step_start_.hinge_forces;
        f_int_cache_.reset();
        lagging_secants_.reset();
        yielding_exits_.clear();
        hinge_state_changed_ = true;
    }

    PassEnd accept(PassVerdict verdict, double lambda, std::uint64_t k, double residual) {
        if (verdict == PassVerdict::Stopped) {
            stopped_ = StoppedStep{lambda, k, residual, rounding_residual()};
        } else {
            stopped_.reset();
            last_equilibrium_ = lambda;
        }
        return PassEnd::Converged;
    }

    // The residual that the rounding of the internal forces at u can leave,
    // in the measure of the path's residual (machine epsilon times the
    // magnitudes that cancel in them); NaN when they cannot be formed.
    double rounding_residual() const {
        DofVector m;
        try {
            m = internal_force_magnitudes(prepared_, state_, u_, terms_.get());
        } catch (const Error&) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        for (const std::size_t d : held_) m[d] = 0.0;
        for (double& v : m) v *= kMachineEpsilon;
        if (!rigid_) return weighted_norm(weights_, m) / ResidualMeasure(step_load_, weights_, constrained_,
                                                                          measured_load_).reference();
        return euclidean_norm(reduce_vector(m)) / std::max(1.0, euclidean_norm(reduce_vector(step_load_)));
    }

    PassEnd full_pass(std::uint64_t k, double lambda) {
        std::uint64_t directions = 0;
        ResidualProgress progress;
        // A point of the full load that met the convergence band while its
        // residual still fell, so the pass went on towards the tolerance:
        // whatever stops it later, the pass converged there.
        bool band_reached = false;
        for (;;) {
            cancellation_point();
            refresh_springs_if_due();
            ++iterations_;
            DofVector f_int;
            const bool from_search = f_int_cache_.has_value();
            if (f_int_cache_) {
                f_int = std::move(*f_int_cache_);
                f_int_cache_.reset();
            } else {
                const ScopedTimer timer(perf_.internal_forces);
                ++perf_.internal_force_calls;
                f_int = internal_forces(u_, true);
            }
            const ResidualMeasure measure(step_load_, weights_, constrained_, measured_load_);
            const DofVector r = measure.residual(f_int);
            const double rho = weighted_norm(weights_, r) / measure.reference();
            last_residual_ = rho;
            if (converged_at_start(rho, tol_, convergence_allowed_)) {
                // Forces of the line search's point: found with the secants
                // before the last refresh.
                reported_secants_ = from_search ? lagging_secants_ : std::nullopt;
                return accept(PassVerdict::Converged, lambda, k, rho);
            }
            // A converged state needs no further direction, so the limit is
            // tested only now: a model that one solve brings to equilibrium
            // converges also with max_iterations 1.
            const bool limit = directions >= pass_limit();
            const bool stalled = !limit && progress.stalled(rho);
            if ((limit || stalled) && band_reached) return accept(PassVerdict::Converged, lambda, k, rho);
            if (limit) return PassEnd::NewtonLimit;
            if (stalled) return PassEnd::Stalled;

            const DofVector rhs = negated(r);
            const bool fresh = !tangent_.can_reuse(rho);
            std::optional<DofVector> du;
            if (fresh) {
                du = tangent_.solve_fresh(tangent_at_state(), constrained_, rhs, rho);
                if (!du) return PassEnd::SingularTangent;
                // Where the limit search follows, the one step (or an attempt
                // of the search) that meets a tangent that is not positive
                // definite has learnt what it can: the search takes over.
                if (!tangent_.factor_valid() && schedule_.steps_total() == 1 && limit_search_applies())
                    return PassEnd::SingularTangent;
            } else {
                du = tangent_.solve_stale(rhs, constrained_, rho);
            }
            du = newton_direction(rhs, std::move(*du), fresh);
            const std::uint64_t iteration = directions++;

            const auto search_start = PerformanceCounters::Clock::now();
            const InternalForces trial = [this](std::span<const double> v) { return trial_internal_forces(v); };
            const DampedDirection damped = [this, &rhs](double mu) { return tangent_.solve_damped(mu, rhs); };
            const LineSearchRequest request{u_,    f_int,    *du,   rhs, rho, &measure, &trial,
                                            tangent_.previous_tangent() ? &damped : nullptr};
            std::optional<LineSearchPoint> point = line_search(request);
            if (!point) {
                const NoDescentAction action = no_descent_action(fresh, rho, tol_, support_curves_);
                if (band_reached && action != NoDescentAction::RefreshTangent)
                    return accept(PassVerdict::Converged, lambda, k, rho);
                switch (action) {
                    case NoDescentAction::RefreshTangent:
                        logging::debug(kSecondOrderLogTarget,
                                       "  stale tangent found no descent at step {}/{} iter={} res_now={}; refreshing",
                                       k, schedule_.substeps(), iteration, sci_f64_text(rho, 6));
                        tangent_.invalidate_factor();
                        f_int_cache_ = std::move(f_int);
                        continue;
                    case NoDescentAction::AcceptCurrent:
                        return accept(PassVerdict::Converged, lambda, k, rho);
                    case NoDescentAction::AcceptAtFloor:
                        return accept(PassVerdict::Stopped, lambda, k, rho);
                    case NoDescentAction::Refine:
                        log_line_search_failure(k, iteration, rho, lambda, fresh, r);
                        return PassEnd::NoDescent;
                }
            }
            perf_.line_search += PerformanceCounters::Clock::now() - search_start;

            const double relative_du = relative_increment(point->u, u_);
            u_ = std::move(point->u);
            f_int_cache_ = std::move(point->f_int);
            last_residual_ = point->residual;
            if (after_update(lambda, f_int_cache_)) return PassEnd::ActiveSetChanged;
            const bool full_load = lambda == 1.0;
            PassVerdict verdict = full_path_update_verdict(relative_du, point->residual, rho, tol_,
                                                           convergence_allowed_, unsettled_secant_change(), full_load);
            if (full_load && verdict == PassVerdict::Continue &&
                full_path_update_verdict(relative_du, point->residual, rho, tol_, convergence_allowed_,
                                         unsettled_secant_change()) == PassVerdict::Converged)
                band_reached = true;
            // A stale factor converges linearly, often by less than a factor
            // of ten per step where the structure stiffens (a sagging cable):
            // that is no stall, and the next fresh tangent will show.
            if (verdict == PassVerdict::Stopped && !fresh) verdict = PassVerdict::Continue;
            // For the same reason its small steps say nothing of how far the
            // solution still is: at the full load, whose point is the result
            // (a column at 0.3 of its critical load kept 1 % of its drift that
            // way, and differed from the same load as a combination), a point
            // that a stale factor reached above the tolerance gets a fresh
            // tangent before it may converge.
            if (verdict == PassVerdict::Converged && !fresh && !(point->residual < tol_) && full_load) {
                tangent_.invalidate_factor();
                verdict = PassVerdict::Continue;
            }
            if (verdict != PassVerdict::Continue) return accept(verdict, lambda, k, point->residual);
        }
    }

    void log_line_search_failure(std::uint64_t k, std::uint64_t iteration, double rho, double lambda, bool fresh,
                                 const DofVector& r) const {
        if (!debug_) return;
        logging::debug(kSecondOrderLogTarget,
                       "  LS-FAIL step={}/{} iter={} res_now={} best_norm={} sub_mult={} lambda={} fresh_tangent={}",
                       k, schedule_.substeps(), iteration, sci_f64_text(rho, 6), sci_f64_text(rho, 6),
                       schedule_.multiplier(), fixed_f64_text(lambda, 6), fresh);
        logging::debug(kSecondOrderLogTarget, "  LS-FAIL rows: {}",
                       residual_rows_summary(prepared_.model(), r, prepared_.context().nodes,
                                             prepared_.dof_layout().nodes));
    }

    PassEnd rigid_pass(std::uint64_t k, double lambda) {
        std::uint64_t directions = 0;
        ResidualProgress progress;
        // A small increment is judged by the residual it leads to, as on the
        // full path; the reduced path measures that residual only at the
        // start of the next iteration (the increment and the residual before
        // it are kept until then).
        bool small_step = false;
        double small_du = 0.0;
        double small_r0 = 0.0;
        for (;;) {
            cancellation_point();
            refresh_springs_if_due();
            ++iterations_;
            // K u leaves out the moments of connectors on their yielding
            // lines: they stand beside the load, on the other side.
            DofVector load = step_load_;
            if (hinges_) {
                if (const std::optional<DofVector> lines = yielding_line_force_vector(prepared_, state_, u_))
                    for (std::size_t i = 0; i < load.size(); ++i) load[i] -= (*lines)[i];
            }
            // The links turn the forces they carry with them: their string
            // stiffness at the out-of-balance forces of u joins K_g.
            const CscMatrix k_g = geometric_stiffness();
            const RigidLinkTerms links =
                rigid_link_terms(prepared_, *transform_, tangent_times(k_g, u_), load, link_supports_);
            CscMatrix k_r = kernels::add_sparse_into_pattern(
                reduced_elastic_, reduce_matrix(kernels::add_sparse_matrices(k_g, links.stiffness)));
            DenseMatrix f_r = column_of(reduce_vector(load));
            std::vector<assembly::ReducedConstraint> constraints;
            assembly::apply_support_constraints(prepared_, state_, *transform_, k_r, f_r, constraint_trace(),
                                                &constraints);
            double reference = std::max(1.0, euclidean_norm(f_r.data));
            if (!cable_weight_.empty())
                reference = std::max(reference, lambda * euclidean_norm(reduce_vector(cable_weight_)));
            DofVector r_r = sparse_times(k_r, u_r_);
            for (std::size_t i = 0; i < r_r.size(); ++i) r_r[i] -= f_r.data[i];
            const double rho = euclidean_norm(r_r) / reference;
            last_residual_ = rho;
            if (converged_at_start(rho, tol_, convergence_allowed_)) return accept(PassVerdict::Converged, lambda, k, rho);
            if (small_step) {
                small_step = false;
                const PassVerdict verdict = full_path_update_verdict(small_du, rho, small_r0, tol_,
                                                                     convergence_allowed_, unsettled_secant_change());
                if (verdict != PassVerdict::Continue) return accept(verdict, lambda, k, rho);
            }
            if (directions >= pass_limit()) return PassEnd::NewtonLimit;
            if (progress.stalled(rho)) return PassEnd::Stalled;

            const DofVector rhs = negated(r_r);
            std::optional<DofVector> du_r = tangent_.solve_reduced(k_r, rhs);
            if (!du_r) return PassEnd::SingularTangent;
            du_r = rigid_newton_direction({k_r, k_g, links, constraints}, rhs, std::move(*du_r));
            ++directions;

            ReducedLineSearchRequest request;
            request.x0 = u_r_;
            request.dx = *du_r;
            request.r0 = rho;
            request.linear_residual = [&](std::span<const double> x) {
                return linear_residual_norm(k_r, f_r.data, reference, x);
            };
            // The true residual with the supports' reactions taken out,
            // measured against the same reference as the linear model.
            const auto out_of_balance = [&](std::span<const double> u) -> std::optional<DofVector> {
                const std::optional<DofVector> f = trial_forces_with_links(u, step_load_);
                if (!f) return std::nullopt;
                DofVector r = reduce_vector(constrained_difference(*f, step_load_, held_));
                assembly::remove_support_reactions(constraints, r);
                return r;
            };
            request.true_residual = [&](std::span<const double> x) -> std::optional<double> {
                const std::optional<DofVector> r = out_of_balance(expand(x));
                if (!r) return std::nullopt;
                return euclidean_norm(*r) / reference;
            };
            request.out_of_balance = [&]() -> std::optional<DofVector> {
                const std::optional<DofVector> r = out_of_balance(u_);
                if (!r) return std::nullopt;
                return negated(*r);
            };
            std::optional<DofVector> x = reduced_line_search(request);
            if (!x) {
                if (!(rho < kAcceptBand * tol_)) return PassEnd::NoDescent;
                x = step_point(u_r_, *du_r, kMinimumStepLength);
            }

            const double relative_du = relative_increment(*x, u_r_);
            u_r_ = std::move(*x);
            u_ = expand(u_r_);
            std::optional<DofVector> f_int;
            if (support_curves_) f_int = trial_internal_forces(u_);
            if (after_update(lambda, f_int)) return PassEnd::ActiveSetChanged;
            small_step = relative_du < kSmallIncrement;
            small_du = relative_du;
            small_r0 = rho;
        }
    }

    // ---- the start state in words (debug only) -----------------------------

    void log_start_residual() const {
        const elements::DofLayout& layout = prepared_.dof_layout();
        const std::size_t n = prepared_.dof_count();
        const double threshold = median_member_length(prepared_.model()) / kShortMemberDivisor;
        std::array<DofVector, 4> parts;
        for (DofVector& p : parts) p.assign(n, 0.0);
        std::array<double, 4> sums{};
        try {
            for (const document::Member& m : prepared_.model().members) {
                const elements::MemberInternalForces f = elements::member_internal_forces(
                    prepared_.model(), options_, state_.self_weight_factor, prepared_.context(), m, u_, active_,
                    false, nullptr, nullptr);
                const auto c = static_cast<std::size_t>(member_length_class(m, prepared_.context().nodes, threshold));
                elements::element_dof_scatter(f.element_dofs, f.element_end_forces, parts[c]);
                sums[c] += f.force_scale;
            }
            elements::add_connector_spring_forces(layout.connector_springs, u_, parts[3]);
            SolveState initial_springs;
            initial_springs.lifted_support_dofs = state_.lifted_support_dofs;
            for (const auto& [d, k] : assembly::support_springs(prepared_, initial_springs)) {
                parts[3][d] += k * u_[d];
                sums[3] += std::fabs(k * u_[d]);
            }
        } catch (const Error&) {
            return;
        }
        DofVector f_int(n, 0.0);
        for (const DofVector& p : parts)
            for (std::size_t i = 0; i < n; ++i) f_int[i] += p[i];
        const DofVector r = constrained_difference(f_int, load_, constrained_);
        const double norm_f = euclidean_norm(load_);
        const double d = std::isnan(norm_f) ? 1.0 : std::max(norm_f, 1.0);

        static constexpr const char* kClassNames[4] = {"rigid", "short", "other", "springs"};
        std::string classes;
        for (std::size_t c = 0; c < 4; ++c) {
            const DofVector part = constrained_difference(parts[c], DofVector(n, 0.0), constrained_);
            if (c != 0) classes += "; ";
            classes += logging::format("{}: |f_int|/|F|={} eps*sum|k*u|/|F|={}", kClassNames[c],
                                       sci_f64_text(euclidean_norm(part) / d, 3),
                                       sci_f64_text(kMachineEpsilon * sums[c] / d, 3));
        }
        double force_rows = 0.0;
        double moment_rows = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const bool force = i < layout.node_dof_count && i % elements::kDofsPerNode < 3;
            (force ? force_rows : moment_rows) += r[i] * r[i];
        }
        logging::debug(kSecondOrderLogTarget,
                       "RESIDUAL-DIAG predictor: |r|/|F|={} plain, {} weighted (force rows {}, moment/warp rows {}); {}",
                       sci_f64_text(euclidean_norm(r) / d, 3),
                       sci_f64_text(weighted_relative_residual(r, load_, weights_), 3),
                       sci_f64_text(std::sqrt(force_rows) / d, 3), sci_f64_text(std::sqrt(moment_rows) / d, 3),
                       classes);
        logging::debug(kSecondOrderLogTarget, "RESIDUAL-DIAG predictor rows: {}",
                       residual_rows_summary(prepared_.model(), r, prepared_.context().nodes, layout.nodes));
    }

    // ---- finalisation ------------------------------------------------------

    SolvedSet& finalise() {
        // The state is reported, corrected and recovered with the secants
        // its displacement is the equilibrium of.
        if (reported_secants_) state_.trial.hinge_curve_states = *reported_secants_;
        express_yielding_lines();
        SolveSummary summary;
        summary.tolerance = tol_;
        summary.corotational_requested = options_.nonlinear_method == document::NonlinearMethod::Corotational;
        summary.has_cable = has_cable_;

        apply_corotational_correction(summary);
        // Members slack at the reported state are switched off, and the
        // Newton solve goes on at the full load with them off: a linear
        // solve of the new set would be no second-order result.
        for (std::uint64_t resumes = 0; linear::deactivate_slack_unilateral_members(prepared_, u_, active_);
             ++resumes) {
            // From the Newton state (u_r is that state's on the rigid-link path).
            u_ = newton_u_;
            if (resumes >= kMaxSlackResumes || !resume_at_full_load()) {
                express_yielding_lines();
                resolve_without_slack_members();
                summary.corotational = CorotationalOutcome::NotRun;
                summary.slack_resolve_unconverged = true;
                break;
            }
            express_yielding_lines();
            apply_corotational_correction(summary);
        }
        const bool corotational = summary.corotational == CorotationalOutcome::Converged;

        // A failed connector is the finding: the tangent of a structure that
        // lost a load path says nothing more.
        std::vector<std::uint32_t> failed = failed_connector_members(state_.trial.hinge_curve_states);
        // Named as drawn, once each.
        for (std::uint32_t& id : failed) id = prepared_.drawn_member(id);
        std::sort(failed.begin(), failed.end());
        failed.erase(std::unique(failed.begin(), failed.end()), failed.end());
        const bool unstable = failed.empty() && !limit_ && stability_at_solution(corotational);
        summary.no_equilibrium = failed.empty() && !corotational && (limit_ || beyond_equilibrium());

        linear::CaseResults recovered =
            linear::assemble_case_results(prepared_, state_, req_.kind, req_.id, true, corotational, true);
        for (const double r : recovered.reactions)
            if (!std::isfinite(r))
                throw Error("non_finite_solution: reactions for '" + req_.name +
                            "' contain NaN/Inf — the system is singular or numerically degenerate");
        SolvedSet& stored =
            linear::store_case_results(prepared_, state_, sets_, req_.name, req_.kind, req_.id, recovered.reactions,
                                       true, corotational, std::move(recovered.member_results),
                                       std::move(recovered.plate_results));

        summary.iterations = iterations_;
        summary.residual_norm = last_residual_;
        summary.stopped_step = stopped_;
        summary.active_set_frozen = frozen_;
        summary.frozen_unconverged = frozen_unconverged_;
        for (const auto& [id, engaged] : active_) {
            const auto it = start_active_.find(id);
            if (it == start_active_.end() || it->second != engaged) summary.engagement_flips.push_back(id);
        }
        summary.engagement_flips = prepared_.drawn_member_ids(summary.engagement_flips);
        std::sort(summary.engagement_flips.begin(), summary.engagement_flips.end());
        summary.solve_time_ms = perf_.elapsed_ms();
        summary.secants = secants_;
        summary.secants.worst_a_at = drawn_place(prepared_, secants_.worst_a_at);
        summary.secants.worst_b_at = drawn_place(prepared_, secants_.worst_b_at);
        if (hinges_)
            summary.connector_range = moment_rotation_end_of_range_warning(prepared_, state_.trial.hinge_end_forces);

        const double largest = largest_magnitude(u_);
        const double extent = model_extent(prepared_.model().nodes);
        const bool mechanism = !failed.empty() && displaced_beyond_the_model(largest, extent);
        if (!failed.empty()) stored.errors.push_back(
                hinge_connector_failed_message(failed, largest, extent, prepared_.document_units()));
        // A state that is no stable equilibrium, not converged, or reached
        // only by freezing a cycling set may be all a mechanism left by slack
        // members makes of the load (a portal pushed one way settles leaning
        // the other way on its brace, gravity's lean holding the push): then
        // that is the finding.
        const std::string slack =
            failed.empty() && (unstable || summary.no_equilibrium || frozen_ || !reported_converged(summary))
                ? first_order_slack_mechanism()
                : std::string();
        if (summary.no_equilibrium) stored.beyond_limit_load = true;
        if (unstable && slack.empty()) measure_instability_mode(corotational);
        stored.instability_mode = std::move(instability_mode_);
        if (!slack.empty()) {
            stored.errors.push_back(document::SolverMessage{document::codes::singular_model,
                                                            linear::no_unique_equilibrium_text(req_.name, slack)});
        } else if (summary.no_equilibrium) {
            stored.errors.push_back(limit_ ? limit_load_message(limit_->last_equilibrium, limit_->failed, limit_->critical)
                                           : no_equilibrium_message(*stopped_, last_equilibrium_));
        } else if (unstable) {
            stored.errors.push_back(second_order_instability_message());
        }
        stored.solver_diagnostics = solver_diagnostics(summary);
        // An equilibrium on the far side of the critical load is no answer,
        // and a mechanism has none (a corotational correction may still
        // settle on its far-off state): neither is reported as converged.
        if (unstable || mechanism || !slack.empty()) stored.solver_diagnostics.converged = false;
        for (document::SolverMessage& m : second_order_warnings(summary))
            stored.warnings.push_back(std::move(m));
        logging::debug(kSecondOrderLogTarget, "{}", perf_.summary_line());
        return stored;
    }

    // The critical mode of a state past its critical load, from the P-Delta
    // tangent of the Newton state (the mode the names of members that buckle
    // on their own are read from).
    void measure_instability_mode(bool corotational) {
        if (rigid_ || !terms_) return;
        if (corotational) std::swap(u_, newton_u_);
        if (!dof_groups_) dof_groups_ = assembly::node_dof_groups(prepared_.dof_layout());
        const CriticalFactor critical(elastic_on_tangent_pattern(), held_, dof_groups_.get());
        if (std::optional<CriticalMode> mode = critical.usable() ? critical_mode_at_state(critical) : std::nullopt)
            instability_mode_ = std::move(mode->shape);
        if (corotational) std::swap(u_, newton_u_);
    }

    // The corotational correction of the Newton state, where it applies:
    // converged, its displacement replaces u (the Newton state is kept in
    // `newton_u_`).
    void apply_corotational_correction(SolveSummary& summary) {
        newton_u_ = u_;
        // Past the limit there is no equilibrium to correct.
        if (limit_ || !corotational_correction_applies(prepared_)) return;
        const ChordLoad chord_load(prepared_, state_, req_.kind, req_.id, load_,
                                   member_loads_present(prepared_.loads(), req_.kind, req_.id));
        const CorotationalInputs in{&prepared_,
                                    &state_,
                                    &chord_load,
                                    held_,
                                    rigid_ ? &*transform_ : nullptr,
                                    tol_,
                                    req_.max_iterations,
                                    schedule_.steps_total(),
                                    support_curves_,
                                    rigid_ ? std::span<const double>(u_r_) : std::span<const double>(u_),
                                    tangent_.analysis(),
                                    terms_.get()};
        const CorotationalResult c = corotational_correction(in, iterations_);
        last_residual_ = c.last_residual;
        summary.corotational = c.displacement ? CorotationalOutcome::Converged : CorotationalOutcome::Failed;
        summary.corotational_stop = c.stop;
        if (!c.displacement) return;
        u_ = *c.displacement;
        if (hinges_) measure_secants_at_corotational_state();
    }

    // How far the connectors' secants would still move at the corrected
    // state; the solve's hinge state stays that of the substeps.
    void measure_secants_at_corotational_state() {
        const elements::MemberHingeEndForces forces =
            member_hinge_end_forces(prepared_, state_, u_, {req_.kind, req_.id, 1.0}, false);
        elements::HingeCurveState copy = state_.trial.hinge_curve_states;
        const HingeSecantChange change = refresh_hinge_secants(prepared_, forces, copy);
        if (change.worst_b > secants_.worst_b) {
            secants_.worst_b = change.worst_b;
            secants_.worst_b_at = change.worst_b_at;
        }
    }

    // The last substep once more, from the Newton state, with the active
    // set as the finalisation left it; false, with that state restored,
    // when it is not accepted.
    bool resume_at_full_load() {
        f_int_cache_.reset();
        const std::uint64_t n = schedule_.substeps();
        logging::debug(kSecondOrderLogTarget, "  slack members switched off at the solution → resuming step {}/{}", n,
                       n);
        if (substep(n) == PassEnd::Converged) return true;
        restore_step_start();
        return false;
    }

    void resolve_without_slack_members() {
        // Support curves at their initial stiffness, as in the predictor.
        SolveState initial_springs = state_;
        initial_springs.supported_node_displacements.clear();
        const CscMatrix k = assembly::assemble_global_stiffness(prepared_, initial_springs, false);
        if (!rigid_) {
            std::optional<DofVector> u = penalty_constrained_solve(k, load_, held_);
            if (!u) throw Error(kFinalSparseSingular);
            u_ = std::move(*u);
            return;
        }
        linear::ReducedSystem r = linear::reduce_by_rigid_elimination(k, load_, *transform_);
        assembly::apply_support_constraints(prepared_, state_, *transform_, r.k, r.f, constraint_trace());
        std::optional<DofVector> x = constrained_solve(r.k, r.f.data);
        if (!x) throw Error(kFinalReducedSingular);
        u_ = expand(*x);
    }

    // Whether the tangent at the solved state (elastic, springs, geometric
    // stiffness) is not positive definite with the supports held: the state
    // then lies beyond the critical load. A corotational state is judged by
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
    bool tangent_indefinite_at_solution(bool corotational) {
        // The elastic stiffness with the springs of the last pass, and the
        // tangent at the solved state.
        CscMatrix k_e = k_es_;
        CscMatrix k_t;
        if (rigid_) {
            k_t = corotational ? corotational_tangent_stiffness(prepared_, state_, u_)
                               : kernels::add_sparse_into_pattern(k_es_, geometric_stiffness());
            // The eliminated links turn the forces they carry, in either form.
            const DofVector f_int = corotational ? corotational_internal_force_vector(prepared_, state_, u_)
                                                 : internal_forces(u_, true);
            k_t = kernels::add_sparse_matrices(
                k_t, rigid_link_terms(prepared_, *transform_, f_int, load_, link_supports_).stiffness);
        } else {
            if (corotational) {
                fill_corotational_tangent(prepared_, state_, *terms_, u_, k_t_);
                k_t = k_t_;
            } else {
                k_t = tangent_at_state();
            }
            // K_e on the tangent's pattern, so that the margin adds in place.
            k_e = k_t;
            std::copy(k_es_values_.begin(), k_es_values_.end(), k_e.values.begin());
        }
        std::span<const std::size_t> held = held_;
        kernels::SymbolicCholeskyPtr analysis = tangent_.analysis() ? tangent_.analysis() : analysis_;
        if (rigid_) {
            k_t = constrained_reduction(k_t);
            k_e = constrained_reduction(k_e);
            held = {};
            analysis = nullptr;
        }
        CscMatrix margin = k_e;
        for (double& v : margin.values) v *= kElasticEnergyMargin;
        if (positive_definite(kernels::add_sparse_into_pattern(k_t, margin), held, analysis)) return false;
        const bool indefinite =
            positive_definite(k_e, held, analysis) || kernels::tangent_is_indefinite(k_t, held);
        // With rigid links eliminated the supports act on the reduced system
        // as constraints, not as held DOFs: there the tangent decides.
        // With rigid links eliminated the supports act on the reduced system
        // as constraints, not as held DOFs: there the tangent decides.
        if (!indefinite || !corotational || rigid_) return indefinite;
        // The corotational tangent is no exact Jacobian: the state is
        // unstable where the Jacobian of the forces confirms it, or where the
        // load lies beyond the structure's critical load, which the P-Delta
        // equilibrium the correction started from tells (a column past its
        // buckling load that has found a stable bent shape is no answer
        // either). Without that equilibrium the tangent decides.
        if (corotational_jacobian_unstable(k_t, k_e)) return true;
        if (stopped_ || frozen_unconverged_ || newton_u_.size() != u_.size()) return true;
        if (checked_stability_ && checked_stability_->u == newton_u_) return checked_stability_->unstable;
        std::swap(u_, newton_u_);
        const bool beyond_critical = tangent_indefinite_at_solution(false);
        std::swap(u_, newton_u_);
        return beyond_critical;
    }

    // The corotational tangent's verdict confirmed by the Jacobian of the
    // corotational internal forces themselves (see jacobian_stability.hpp):
    // J x by central differences of those forces at the solved state.
    bool corotational_jacobian_unstable(const CscMatrix& k_t, const CscMatrix& k_e) const {
        const auto internal = [this](std::span<const double> u) {
            return corotational_internal_force_vector(prepared_, state_, u);
        };
        const LinearOperator jacobian = [&](std::span<const double> x) {
            return central_difference_product(internal, u_, x);
        };
        return jacobian_has_unstable_eigenvalue({.tangent = &k_t,
                                                 .elastic = &k_e,
                                                 .jacobian = jacobian,
                                                 .held = held_,
                                                 .margin = kElasticEnergyMargin});
    }

    // Whether the Newton state reported stopped where no equilibrium lies:
    // the last pass stopped well above the rounding of the internal forces
    // in a solve whose answer does not depend on the load path and whose
    // directions come from the Jacobian of its internal forces (no curved
    // hinge or support, no member that switches). Such a pass stops only
    // where the residual has a minimum that is not zero, where the Jacobian
    // is singular along the residual: the load lies past a limit point.
    bool beyond_equilibrium() const {
        return stopped_ && path_independent_ && !support_curves_ &&
               !at_rounding_floor(stopped_->residual, stopped_->rounding);
    }

    // The instability test of the state reported, made once: the one-step
    // answer was tested already where it stands.
    bool stability_at_solution(bool corotational) {
        if (!corotational && checked_stability_ && checked_stability_->u == u_) return checked_stability_->unstable;
        return tangent_indefinite_at_solution(corotational);
    }

    // T^T K T with the supports imposed.
    CscMatrix constrained_reduction(const CscMatrix& k) const {
        CscMatrix k_r = reduce_matrix(k);
        DenseMatrix none(k_r.nrows, 0);
        assembly::apply_support_constraints(prepared_, state_, *transform_, k_r, none);
        return k_r;
    }

    struct StabilityCheck {
        DofVector u;
        bool unstable = false;
    };

    // The limit the search located: the last equilibrium, the lowest load
    // factor without one, and the critical load the last equilibrium's
    // tangent gave.
    struct FoundLimit {
        double last_equilibrium = 0.0;
        double failed = 1.0;
        std::optional<double> critical;
    };

    struct StepStart {
        DofVector u;
        DofVector u_r;
        DofVector load;
        elements::HingeCurveState curve_state;
        elements::MemberHingeEndForces hinge_forces;
    };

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
    bool debug_ = false;

    bool rigid_ = false;
    std::optional<assembly::RigidMpcTransform> transform_;
    std::optional<kernels::SparseSolver> projection_;
    std::vector<std::size_t> held_;         // DOFs the supports hold (and those nothing stiffens)
    std::vector<std::uint64_t> link_supports_;  // DOFs the supports hold, for the links' forces
    std::vector<std::size_t> constrained_;  // held by the penalty: the full path only
    elements::ActiveSet start_active_;
    DofVector start_u_;             // the start state, for a one step that fails
    bool path_independent_ = false;  // no curved hinge, no member that switches
    bool step_switched_ = false;     // members switched in the last step
    bool members_switched_ = false;  // ... in some step of the run
    std::optional<StabilityCheck> checked_stability_;
    bool one_step_failed_ = false;    // the one step failed, and the limit search follows
    bool searching_ = false;          // a pass is an attempt of the limit search
    bool one_step_evidence_ = false;  // ... on a line search without descent or a singular tangent
    std::optional<FoundLimit> limit_;  // the search located the structure's limit below the load
    // The shape the reported state fails in: the critical mode of the last
    // equilibrium below the limit, or of a state past its critical load.
    DofVector instability_mode_;
    std::shared_ptr<const kernels::DofGroups> dof_groups_;
    bool frozen_ = false;              // some substep was frozen by a cycle
    bool frozen_unconverged_ = false;  // ... by one met during the Newton iterations
    DofVector newton_u_;               // the Newton state under a corotational correction
    DofVector weights_;
    bool support_curves_ = false;
    bool hinges_ = false;  // some member hinge follows a curve
    HingeSecantChange secants_;  // of the latest refresh
    // The latest refresh failed a connector, changed one off the yielding
    // line or moved one onto or off its line, or moved the secant of one
    // walking past its diagram beyond the tolerance.
    bool hinges_moved_ = false;
    YieldingExits yielding_exits_;    // the connectors that left their yielding lines in this pass
    double hinge_load_factor_ = 1.0;  // the load factor of the last hinge refresh
    // The hinge state changed since K_e was last built from it.
    bool hinge_state_changed_ = true;
    // The direction of each connector's last secant change.
    std::unordered_map<elements::HingeCurveKey, bool, elements::HingeCurveKeyHash> secant_rising_;
    // The hinge state before the latest refresh (while the forces of the
    // line search's point, found with it, are in use), and the one the
    // accepted state was solved with when that was it.
    std::optional<elements::HingeCurveState> lagging_secants_;
    std::optional<elements::HingeCurveState> reported_secants_;
    bool load_depends_on_state_ = false;
    std::optional<std::vector<DiagonalPair>> constant_springs_;
    double weight_share_ = 1.0;  // the cables' self-weight share at the full load
    bool has_cable_ = false;
    DofVector cable_weight_;   // their weight at the full load as nodal forces; empty without
    DofVector measured_load_;  // the step load with the cables' weight at the step; empty without

    DofVector u_r_;
    DofVector load_;
    DofVector step_load_;
    StepStart step_start_;
    std::optional<DofVector> f_int_cache_;  // f_int of the accepted trial point

    double tol_ = kMinimumTolerance;
    SubstepSchedule schedule_{kDefaultStepsTotal};
    std::optional<std::pair<ActiveSetSignature, CscMatrix>> elastic_cache_;
    CscMatrix k_es_;
    CscMatrix reduced_elastic_;
    // On the full path the tangent on the pattern of the members' terms:
    // K_es there, and K_t refilled in place.
    std::vector<double> k_es_values_;
    CscMatrix k_t_;
    std::optional<AxialTerms> axial_;
    bool springs_refreshed_in_pass_ = false;
    bool convergence_allowed_ = true;

    std::uint64_t iterations_ = 0;
    std::optional<StoppedStep> stopped_;
    // The load factor of the last pass that converged.
    std::optional<double> last_equilibrium_;
    std::optional<double> last_residual_;
};

}  // namespace

bool FirstOrderStarts::add(std::uint32_t load_case_id) {
    if (!place.emplace(load_case_id, load_case_ids.size()).second) return false;
    load_case_ids.push_back(load_case_id);
    return true;
}

const std::vector<double>* FirstOrderStarts::of(std::uint32_t load_case_id) const {
    const auto it = place.find(load_case_id);
    return it == place.end() || it->second >= displacements.size() ? nullptr : &displacements[it->second];
}

std::optional<std::vector<double>> FirstOrderStarts::combination(const document::LoadIndex& loads,
                                                                 std::uint32_t combination_id) const {
    const document::LoadCombination* c = loads.load_combination(combination_id);
    if (c == nullptr || displacements.empty()) return std::nullopt;
    std::vector<double> u(displacements.front().size(), 0.0);
    for (const document::LoadCaseFactor& f : c->load_case_factors) {
        const std::vector<double>* v = of(f.load_case_id);
        if (v == nullptr) return std::nullopt;
        for (std::size_t i = 0; i < u.size(); ++i) u[i] += f.factor * (*v)[i];
    }
    return u;
}

std::shared_ptr<const FirstOrderStarts> first_order_starts(const PreparedModel& prepared,
                                                           const kernels::SymbolicCholeskyPtr& stiffness) {
    if (!first_order_starts_apply(prepared)) return nullptr;
    auto starts = std::make_shared<FirstOrderStarts>();
    for (const document::LoadCase& lc : prepared.analysis().load_cases) {
        // A repeated id would have two displacements: none for either.
        if (!starts->add(lc.id)) return nullptr;
    }
    try {
        std::optional<std::vector<std::vector<double>>> u =
            first_order_load_case_displacements(prepared, starts->load_case_ids, stiffness);
        if (!u) return nullptr;
        starts->displacements = std::move(*u);
    } catch (const Error&) {
        // No shared starts: each solve runs its predictor, which words what
        // failed.
        return nullptr;
    }
    return starts;
}

SecondOrderStage second_order_stage(const PreparedModel& prepared, kernels::SymbolicCholeskyPtr stiffness,
                                    bool with_starts, std::shared_ptr<const FirstOrderStarts> starts) {
    SecondOrderStage stage{std::move(stiffness), MemberTerms::build(prepared), nullptr, nullptr};
    if (with_starts) stage.starts = starts ? std::move(starts) : first_order_starts(prepared, stage.stiffness);
    if (linear::uses_rigid_elimination(prepared)) return stage;
    try {
        // As a solve would make it for itself: the same options and groups.
        kernels::SparseSolver solver(kTangentSolver);
        solver.set_dof_groups(assembly::node_dof_groups(prepared.dof_layout()));
        solver.analyse(stage.terms->pattern().matrix());
        stage.tangent = solver.analysis();
    } catch (const Error&) {
        // No shared analysis: each solve meets the failure itself.
    }
    return stage;
}

SolvedSet& solve_second_order_common(const PreparedModel& prepared, SolveState& state, ResultSets& sets,
                                     SecondOrderRequest request, const SecondOrderStage& stage,
                                     const linear::SolveTrace& trace) {
    return NewtonSolve(prepared, state, sets, std::move(request), stage, trace).run();
}

}  // namespace zelk::nonlinear
