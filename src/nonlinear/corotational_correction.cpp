#include "nonlinear/corotational_correction.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "assembly/support_constraints.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "elements/corotational.hpp"
#include "elements/dof_layout.hpp"
#include "kernels/krylov.hpp"
#include "linear/reduced_solve.hpp"
#include "nonlinear/internal_forces.hpp"
#include "nonlinear/line_search.hpp"
#include "nonlinear/member_measures.hpp"
#include "nonlinear/member_terms.hpp"
#include "nonlinear/messages.hpp"
#include "nonlinear/residual.hpp"
#include "nonlinear/step_control.hpp"
#include "nonlinear/tangent_factorisation.hpp"

namespace zelk::nonlinear {

namespace {

constexpr double kNegligibleIncrement = 1e-12;
// Each iteration of the start from the Newton state at least halves the
// residual, or lowers it and quarters it over its last two iterations: a
// Newton step that passes a soft mode's curvature on its way in may gain less
// than half once (a braced core's heaviest sway set, with members bent past
// their critical moment, 0.4 to 0.5 at its second iterate) and the next then
// gains orders of magnitude.
constexpr double kNewtonStartContraction = 0.5;
// An iterate whose residual fell below this share of the one before still
// contracts: it has not stalled at the forces' rounding floor.
constexpr double kFloorContraction = 0.5;
// A direction from the factor of an earlier tangent solves the Jacobian of
// its iterate to this share of the residual (the forces along a stiff axis
// dominate that residual: the bending rows need the tighter share).
constexpr double kStaleTolerance = 1e-6;
// From the Newton state a Jacobian direction farther from the answer than the
// convergence band is solved no further than the next iterate needs: until
// what GMRES leaves of the residual adds at most kLinearShare of the
// tolerance to the next one (the Jacobian's own contraction takes the rest
// down quadratically), to no more than kLinearShare of the residual and no
// less than kStaleTolerance of it (where a stiff stand-in's rounding sets
// the residual's floor, iterates solved finer find another path). Within the
// band a direction is solved to kStaleTolerance: the answer then lies as far
// below the tolerance as that step takes it (the reactions of a determinate
// frame balance its loads to 1e-9 and better).
constexpr double kLinearShare = 0.1;
// The tangent's own direction, where GMRES finds it on the factor of another
// tangent, is solved to this share of the residual: being no Jacobian's, it
// takes the residual down by about as much, and further solves buy nothing.
constexpr double kOwnDirectionShare = 1e-3;
// The solves GMRES is given with the factor of an earlier tangent: the
// Jacobian at a later iterate differs from it by more than a fresh
// factor's (a braced core's rigidly joined braces: 1e-5 of the residual in
// eight solves, 3e-7 in ten), and a fresh factorisation costs far more than
// a few more solves.
constexpr std::size_t kStaleSolves = 12;
// The Jacobian's product with a vector z is the change of the residual over
// steps +-h z (central differences), with h |z| this share of max(1, |u|):
// the square root of the machine epsilon. (Forward differences left the
// change of a slender member's axial force with the square of the step
// across its chord in the product, EA / L^2 times the step: more than the
// bending the product was to find where EA L^2 / EI passes a million.)
constexpr double kDifferenceStep = 1.4901161193847656e-08;
// The share of the residual to which a direction of the path's own steps
// solves the Jacobian where the held factor's GMRES stops short of
// kStaleTolerance.
constexpr double kPathTolerance = 1e-2;
// A direction from those differences that changes the residual by less than
// this share of it did not resolve the Jacobian.
constexpr double kUnresolvedChange = 0.1;
constexpr double kHalfTurn = 3.14159265358979323846;
// How often a load step whose iterations fail is halved before its attempt
// gives up.
constexpr int kStepHalvings = 7;
// A step whose equilibrium misses the secant of the path by this many times
// the secant's step jumped to another branch; the corotational state found
// from the Newton state this far from it (over its size) lies on another
// branch.
constexpr double kJumpRatio = 2.0;
constexpr double kNewtonStartDeparture = 0.5;
// Where the equal steps failed before carrying this share of the load, the
// path is followed on from their last equilibrium only if the Newton state
// turns a node by more than kNewtonStartRotation (see run()).
constexpr double kFollowReach = 0.5;
// A path whose last kCreepSteps converged steps advanced its load factor by
// less than kCreepShare of an equal step creeps.
constexpr std::size_t kCreepSteps = 12;
constexpr double kCreepShare = 0.25;

using Vector = std::vector<double>;

// The iterate of one attempt: the full displacement, and on the rigid-link
// path the reduced one it is expanded from (the update works there, so the
// iterate always stays a rigid-link motion).
class Iterate {
public:
    Iterate(std::size_t n, const assembly::RigidMpcTransform* t)
        : t_(t), u_(n, 0.0), x_(t ? t->reduced_dof_count() : n, 0.0) {}

    const Vector& full() const { return u_; }
    const Vector& variables() const { return x_; }

    void set(Vector x) {
        x_ = std::move(x);
        if (t_ == nullptr) {
            u_ = x_;
            return;
        }
        kernels::DenseMatrix r(x_.size(), 1);
        r.data = x_;
        u_ = std::move(assembly::expand_reduced_vector(*t_, r).data);
    }

private:
    const assembly::RigidMpcTransform* t_;
    Vector u_;
    Vector x_;
};

class Correction {
public:
    Correction(const CorotationalInputs& in, std::uint64_t& iterations)
        : in_(in), iterations_(iterations), prepared_(*in.prepared) {}

    CorotationalResult run() {
        CorotationalResult out;
        const std::uint64_t limit = std::max(kCorotationalMinIterations, in_.max_iterations);
        if (small_rotations()) {
            if (from_the_newton_state(out)) return out;
            // The load steps start on a factor of the iteration tangent, as
            // from the Newton state: where the stability tangent's is held,
            // on the one that start made first.
            if (stability_held_) hold_newton_state_tangent();
        }
        const std::uint64_t steps = std::max(kCorotationalMinSteps, in_.steps_total);
        if (in_.newton_state.empty()) {
            // No P-Delta equilibrium under the load: a limit may lie on the
            // way, which equal steps would jump. The path is followed with
            // steps of its own from rest.
            last_.emplace(PathPoint{0.0, Iterate(prepared_.dof_count(), in_.transform)});
            before_last_.reset();
            by_differences_ = differences_resolve_;
        } else {
            const AttemptResult r = attempt_solve(0, steps, limit, out);
            out.stop->attempts = 1;
            if (r == AttemptResult::Converged) {
                out.stop.reset();
                out.reached = 0.0;
                out.reached_state = {};
                return out;
            }
            // A tangent singular on the way is no end of the path (a limit
            // point has one): it is followed from the last equilibrium the
            // equal steps reached where they carried at least kFollowReach
            // of the load (a limit, or a hard stretch, near it), or where the
            // Newton state turns a node by more than kNewtonStartRotation,
            // where the P-Delta field no longer stands for the corotational
            // one (a member curled far, which the equal steps turn too far
            // at once);
            // elsewhere the load lies past what the path would follow in
            // bounded work (a load many times past what the structure
            // carries).
            if (!(last_->lambda >= kFollowReach) && !(largest_turn(in_.newton_state) > kNewtonStartRotation))
                return out;
        }
        follow_path(steps, out);
        if (out.displacement) {
            out.stop.reset();
            out.reached_state = {};
            if (!out.limit) out.reached = 0.0;
        }
        return out;
    }

private:
    enum class AttemptResult { Converged, NewtonLimit, Singular };
    using Cause = CorotationalStop::Cause;

    struct Evaluation {
        Vector f_int;
        ConstrainedResidual residual;
        // On the rigid-link path: the string stiffness of the eliminated
        // links at this point, whose forces f_int holds.
        kernels::CscMatrix links;
    };

    Evaluation evaluate(const Iterate& v, double lambda, const model::SolveState& state) const {
        Evaluation e;
        e.f_int = corotational_internal_force_vector(prepared_, state, v.full(), in_.terms);
        const Vector f = in_.load->at(lambda, v.full());
        // The links follow their nodes by the linear rigid-link constraint;
        // the forces they carry turn with them as in the P-Delta solve.
        if (in_.transform != nullptr)
            e.links = add_rigid_link_forces(prepared_, *in_.transform, v.full(), f, supported_, e.f_int).stiffness;
        e.residual = constrained_residual(e.f_int, f, in_.held, in_.transform, constraints_);
        return e;
    }

    // Whether the evaluation e at v meets the tolerance: its residual below
    // it, or, within the convergence band, stalled at the rounding floor of
    // the internal forces there: that residual and the `previous` iterate's
    // both no larger than machine epsilon times the magnitudes that cancel
    // in the forces (`internal_force_magnitudes`, in the residual's own
    // measure), the step between them no contraction by kFloorContraction.
    // A member many times stiffer than its neighbours (a rigid stand-in)
    // reads its elongation from end displacements that carry their own
    // rounding, some 1e-16 of their size, and turns it into a force of its
    // stiffness times that: no iterate resolves a residual below that
    // floor, which can lie above a tight tolerance. (On the rigid-link path
    // the links are eliminated, not stiff: the tolerance alone.) Met at that
    // floor, `floor` (where given) says where and how far above the
    // tolerance, else it is reset.
    bool meets_tolerance(const Evaluation& e, const Iterate& v, const model::SolveState& state, double lambda,
                         double previous, std::optional<StoppedStep>* floor = nullptr) const {
        if (floor != nullptr) floor->reset();
        const double r = e.residual.relative;
        if (r < in_.tol) return true;
        if (in_.transform != nullptr || !(r < kConvergedBand * in_.tol) || !(previous < kConvergedBand * in_.tol) ||
            r < kFloorContraction * previous)
            return false;
        const double rounding = rounding_floor(v, state, lambda);
        if (!(r <= rounding && previous <= rounding)) return false;
        if (floor != nullptr) *floor = StoppedStep{lambda, 0, r, rounding};
        return true;
    }

    // The rounding floor of the internal forces at v (load factor `lambda`)
    // in the residual's relative measure: machine epsilon times the
    // magnitudes that cancel in them; NaN where they cannot be formed.
    double rounding_floor(const Iterate& v, const model::SolveState& state, double lambda) const {
        DofVector m;
        try {
            m = internal_force_magnitudes(prepared_, state, v.full(), in_.terms);
        } catch (const Error&) {
            return std::numeric_limits<double>::quiet_NaN();
        }
        for (const std::size_t d : in_.held) m[d] = 0.0;
        return std::numeric_limits<double>::epsilon() * euclidean_norm(m) /
               std::max(euclidean_norm(in_.load->at(lambda, v.full())), 1.0);
    }

    // The increment of the variables at the evaluated point (load factor
    // `lambda`), none when the system is singular. `stale_` says whether it
    // came from the factor of an earlier tangent.
    std::optional<Vector> increment(const Iterate& v, const Evaluation& e, double lambda,
                                    const model::SolveState& state) const {
        const Vector& r = e.residual.r;
        stale_ = false;
        // The share of the residual a Jacobian direction is solved to.
        const double share =
            stepping_ || e.residual.relative < kConvergedBand * in_.tol
                ? kStaleTolerance
                : std::clamp(kLinearShare * in_.tol / e.residual.relative, kStaleTolerance, kLinearShare);
        if (in_.transform == nullptr && in_.terms != nullptr) {
            // Refilled in place on the pattern of the members' terms: for
            // the tangent's own directions at each iterate, else where it is
            // factorised.
            const auto fill = [&](elements::CorotationalTangent kind) {
                if (tangent_.values.empty()) tangent_ = in_.terms->pattern().matrix();
                fill_corotational_tangent(prepared_, state, *in_.terms, v.full(), tangent_, kind);
            };
            const auto factorise = [&](elements::CorotationalTangent kind, bool definite_only = false) {
                fill(kind);
                // A start only tried takes no direction from an indefinite
                // tangent: the path behind it is told what lies there.
                std::optional<Vector> d = solver_.penalty_constrained_in_place(tangent_, r, in_.held,
                                                                               definite_only || in_.stay_near_start);
                own_factor_ = d.has_value();
                stability_held_ = false;
                own_penalty_ = kernels::held_dof_penalty(diagonal_scale(tangent_));
                return d;
            };
            // The stability tangent's factor alone, held for GMRES.
            const auto hold_stability = [&](bool definite_only) {
                stability_held_ = hold_factor(state, v.full(), elements::CorotationalTangent::Stability, definite_only);
                return stability_held_;
            };
            if (!by_differences_) fill(elements::CorotationalTangent::Iteration);
            if (own_factor_ && !fresh_next_ && !stale_missed_ && !stepping_ && by_differences_ && !derivative_held_) {
                // From the Newton state, the first direction is the
                // tangent's own, on its factor; from the next iterate on,
                // which lies near the equilibrium, GMRES solves the Jacobian
                // on the factor of the forces' own symmetric derivative
                // there, which differs from the Jacobian by less than that
                // tangent does (a braced core: 3-4 solves a direction where
                // the first tangent's factor took 8-11), and is positive
                // definite at a stable equilibrium where the tangent, whose
                // geometric stiffness bends each member at its own axial
                // force, need not be (a Cholesky factor, where that
                // tangent's is an LU several times dearer per solve).
                derivative_held_ = true;
                hold_stability(false);
            }
            if (own_factor_ && !fresh_next_ && !stale_missed_) {
                if (std::optional<Vector> d = krylov_solve(v, r, lambda, state, by_differences_, kStaleSolves,
                                                           by_differences_ ? share : kStaleTolerance)) {
                    stale_ = true;
                    return d;
                }
                stale_missed_ = true;
            }
            fresh_next_ = false;
            if (by_differences_ && (stepping_ || e.residual.relative < kConvergedBand * in_.tol)) {
                // On the load steps, and near the equilibrium from the Newton
                // state, the Jacobian's own direction where GMRES finds it
                // with the factor of the forces' own (symmetric) derivative at
                // the iterate, which near an equilibrium differs from the
                // Jacobian by little: the tangent, which holds no term of the
                // end moments, misses a mode along which they make the
                // equilibrium unstable (a section twisting under its
                // strong-axis moment) or soften it, and its own direction
                // heads away along it. Far from an equilibrium, where that
                // derivative is no guide, the tangent's own direction.
                if (factorise(elements::CorotationalTangent::Stability)) {
                    if (std::optional<Vector> d = krylov_solve(v, r, lambda, state, true)) {
                        stale_ = true;
                        return d;
                    }
                }
            }
            if (!stepping_ && by_differences_ && !derivative_held_) {
                // The first direction from the Newton state: the tangent's
                // own, on its Cholesky factor. Where the tangent is
                // indefinite at a stable state (a braced core under its
                // heaviest combinations: its geometric stiffness bends each
                // member at its own axial force), GMRES finds the same
                // direction on the factor of the forces' symmetric
                // derivative where that one is positive definite: the
                // tangent's LU costs several Cholesky factors, as much again
                // in each solve, and the call's largest memory.
                if (std::optional<Vector> d = factorise(elements::CorotationalTangent::Iteration, true)) return d;
                if (solver_.factor_kind() == kernels::FactorKind::None && hold_stability(true)) {
                    fill(elements::CorotationalTangent::Iteration);
                    if (std::optional<Vector> d =
                            krylov_solve(v, r, lambda, state, false, kStaleSolves, kOwnDirectionShare)) {
                        stale_ = true;
                        return d;
                    }
                }
            }
            std::optional<Vector> d = factorise(elements::CorotationalTangent::Iteration);
            // On the path of its own steps, the Jacobian's direction on the
            // fresh factor too: the tangent's contracts the residual only
            // linearly.
            if (d && jacobian_on_fresh_factor_ && by_differences_)
                if (std::optional<Vector> j = krylov_solve(v, r, lambda, state, true)) {
                    stale_ = true;
                    return j;
                }
            return d;
        }
        const kernels::CscMatrix k = corotational_tangent_stiffness(prepared_, state, v.full());
        if (in_.transform == nullptr) return solver_.penalty_constrained(k, r, in_.held);
        linear::ReducedSystem reduced =
            linear::reduce_by_rigid_elimination(kernels::add_sparse_matrices(k, e.links), r, *in_.transform);
        assembly::apply_support_constraints(prepared_, state, *in_.transform, reduced.k, reduced.f);
        return solver_.constrained(reduced.k, reduced.f.data);
    }

    // The Newton increment at the iterate v, whose residual is r, by GMRES
    // with the factor held as the preconditioner (x with J x = rhs; rhs = r
    // for the increment); none when GMRES does not reach `share` of its
    // right-hand side (kStaleTolerance unless the start from the Newton state
    // asks less) within `solves` solves (kStaleSolves with the held factor).
    // It solves the tangent filled at v, or
    // with `differences` the Jacobian of the residual, applied as the change
    // of the residual (the corotational forces and the loads on the turned
    // chords) over a small step: the tangent leaves out how the frame's turn
    // and the axial force's geometric term change with the displacement, so
    // its own directions contract the residual only linearly, by the few per
    // cent those terms weigh in a slender frame whose columns' axial forces
    // change with its sway, where the Jacobian's contract it quadratically.
    // The held DOFs keep the penalty the factor holds them with.
    std::optional<Vector> krylov_solve(const Iterate& v, const Vector& right, double lambda,
                                       const model::SolveState& state, bool differences,
                                       std::size_t solves = kDirectionSolves, double share = kStaleTolerance) const {
        Vector rhs = right;
        for (const std::size_t d : in_.held) rhs[d] = 0.0;
        const Vector& u = v.full();
        const double scale = kDifferenceStep * std::max(1.0, euclidean_norm(u));
        const kernels::LinearOperator tangent = [&](std::span<const double> z) {
            kernels::DenseMatrix x(z.size(), 1);
            std::copy(z.begin(), z.end(), x.data.begin());
            Vector out = std::move(kernels::symmetric_sparse_mul_dense(tangent_, x).data);
            for (const std::size_t d : in_.held) out[d] += own_penalty_ * z[d];
            return out;
        };
        // The Jacobian acts on the nodes' spins, as the tangents do (the
        // moments do work on them): a spin w of a node's turn moves its
        // rotation vector theta by T(theta)^-1 w (corotational.hpp), which
        // the step and the direction found take. In the rotation vectors
        // themselves the Jacobian differs from the tangents by those maps, by
        // more the farther the nodes have turned, and GMRES spends its solves
        // on them. (Beyond half a turn the map grows without bound towards a
        // whole turn, where no change of the vector turns the node across its
        // axis: there the vector's own change serves.)
        const std::size_t nodes = prepared_.dof_layout().node_dof_count / elements::kDofsPerNode;
        std::vector<elements::Mat3> per_spin(differences ? nodes : 0);
        for (std::size_t i = 0; i < per_spin.size(); ++i) {
            const std::size_t at = elements::kDofsPerNode * i + 3;
            const elements::Vec3 theta(u[at], u[at + 1], u[at + 2]);
            per_spin[i] =
                theta.norm() < kHalfTurn ? elements::rotation_vector_per_spin(theta) : elements::Mat3::Identity();
        }
        const auto to_rotation_vectors = [&](Vector& z) {
            for (std::size_t i = 0; i < per_spin.size(); ++i) {
                const std::size_t at = elements::kDofsPerNode * i + 3;
                const elements::Vec3 turn = per_spin[i] * elements::Vec3(z[at], z[at + 1], z[at + 2]);
                for (int k = 0; k < 3; ++k) z[at + static_cast<std::size_t>(k)] = turn[k];
            }
        };
        const kernels::LinearOperator jacobian = [&](std::span<const double> z) {
            Vector step(z.begin(), z.end());
            to_rotation_vectors(step);
            for (const std::size_t d : in_.held) step[d] = 0.0;
            const double length = euclidean_norm(step);
            Vector out(z.size(), 0.0);
            if (length > 0.0) {
                const double h = scale / length;
                Vector back(step.size());
                for (std::size_t i = 0; i < step.size(); ++i) {
                    back[i] = u[i] - h * step[i];
                    step[i] = u[i] + h * step[i];
                }
                const Vector f_int = corotational_internal_force_vector(prepared_, state, step, in_.terms);
                const Vector f = in_.load->at(lambda, step);
                const Vector f_int_back = corotational_internal_force_vector(prepared_, state, back, in_.terms);
                const Vector f_back = in_.load->at(lambda, back);
                for (std::size_t i = 0; i < out.size(); ++i)
                    out[i] = (f_int[i] - f[i] - (f_int_back[i] - f_back[i])) / (2.0 * h);
            }
            for (const std::size_t d : in_.held) out[d] = own_penalty_ * z[d];
            return out;
        };
        const kernels::LinearOperator factor = [&](std::span<const double> v) -> Vector {
            kernels::DenseMatrix b(v.size(), 1);
            std::copy(v.begin(), v.end(), b.data.begin());
            std::optional<kernels::DenseMatrix> x = solver_.solve(b);
            if (!x) throw InternalError(messages::kFactorGaveNoSolution, "corotational correction");
            return std::move(x->data);
        };
        kernels::KrylovResult k =
            kernels::preconditioned_gmres(differences ? jacobian : tangent, factor, rhs, share, solves);
        // On the path of its own steps a direction that solves the Jacobian
        // to kPathTolerance serves too: near convergence the differences of
        // the forces resolve a small residual no finer, and the tangent's
        // own direction, which is no Jacobian, stalls there.
        const double tolerance = jacobian_on_fresh_factor_ && differences ? kPathTolerance : share;
        if (!(k.relative_residual <= tolerance)) return std::nullopt;
        to_rotation_vectors(k.x);
        return std::move(k.x);
    }

    // An attempt's own configuration: the solve's, with the support curves
    // read afresh from their initial stiffness.
    model::SolveState attempt_state() const {
        model::SolveState state;
        state.active_set = in_.state->active_set;
        state.lifted_support_dofs = in_.state->lifted_support_dofs;
        state.self_weight_factor = in_.state->self_weight_factor;
        state.axial_force_changes = in_.state->axial_force_changes;
        state.trial.hinge_end_forces = in_.state->trial.hinge_end_forces;
        state.trial.hinge_curve_states = in_.state->trial.hinge_curve_states;
        return state;
    }

    // Whether the Newton state turns no node by more than
    // kNewtonStartRotation.
    bool small_rotations() const {
        if (in_.newton_state.empty()) return false;
        Iterate v(prepared_.dof_count(), in_.transform);
        v.set(Vector(in_.newton_state.begin(), in_.newton_state.end()));
        const std::size_t nodes = prepared_.dof_layout().node_dof_count;
        for (std::size_t i = 0; i < nodes && i < v.full().size(); ++i) {
            const std::size_t k = i % elements::kDofsPerNode;
            if (k >= 3 && k < 6 && !(std::abs(v.full()[i]) <= kNewtonStartRotation)) return false;
        }
        return true;
    }

    // Newton at the full load from the Newton state: true, with the
    // displacement in `out`, when it converged contracting all the way. At
    // least one increment is taken from the Newton state (its residual may
    // meet the tolerance while its forces are still a rounding error away
    // from the corotational state's); the first point after it that meets
    // the tolerance is the answer (the Jacobian's directions take the
    // residual down quadratically, so the point is as converged as a
    // P-Delta one at the same tolerance).
    bool from_the_newton_state(CorotationalResult& out) { return newton_from(in_.newton_state, out); }

public:
    // The set's answer before its division, tried as the Newton state is
    // (`from_the_newton_state`): the displacement where Newton converged
    // from it contracting all the way and near it; none elsewhere.
    std::optional<CorotationalResult> from_the_earlier_answer() {
        CorotationalResult out;
        const std::size_t variables =
            in_.transform != nullptr ? in_.transform->reduced_dof_count() : prepared_.dof_count();
        if (in_.earlier_answer.size() != variables) return std::nullopt;
        if (!newton_from(in_.earlier_answer, out)) return std::nullopt;
        return out;
    }

private:
    // Newton at the full load from `from` (the variables), as
    // `from_the_newton_state` says.
    bool newton_from(std::span<const double> from, CorotationalResult& out) {
        Iterate v(prepared_.dof_count(), in_.transform);
        v.set(Vector(from.begin(), from.end()));
        const Iterate start = v;
        model::SolveState state = attempt_state();
        by_differences_ = true;
        stepping_ = false;
        double previous = std::numeric_limits<double>::infinity();
        // The residual two iterations back (infinite until there is one).
        double earlier = previous;
        // The point a direction from an earlier factor started at, and the
        // residuals before it: where that direction does not contract, the
        // iteration goes back there and factorises the tangent.
        std::optional<Iterate> before;
        double before_previous = previous;
        double before_earlier = earlier;
        for (std::uint64_t i = 0; i < kNewtonStartIterations; ++i) {
            const Evaluation e = evaluate(v, 1.0, state);
            ++iterations_;
            const double r = e.residual.relative;
            const bool contracts = newton_start_contracts(r, previous, earlier);
            // A direction from the differences that did not contract far
            // from the equilibrium says the start lies beyond Newton's reach
            // (a load near a critical one, along whose soft mode the step
            // overshoots): the load is stepped instead.
            if (!contracts && before && !(previous < kConvergedBand * in_.tol)) return false;
            if (!contracts && before) {
                // Back, and on with the tangent's own directions: the
                // differences of forces that hold a stiff stand-in's
                // rounding may not resolve the Jacobian.
                v = *before;
                previous = before_previous;
                earlier = before_earlier;
                before.reset();
                fresh_next_ = true;
                differences_resolve_ = by_differences_ = false;
                continue;
            }
            std::optional<StoppedStep> floor;
            if (i > 0 && meets_tolerance(e, v, state, 1.0, previous, &floor) && springs_settled(e.f_int, v, state)) {
                // Far from the Newton state, the iteration found another
                // branch (past a snap of the corotational path): the load is
                // applied from rest instead.
                if (departure(start, v) > kNewtonStartDeparture) return false;
                out.last_residual = r;
                out.displacement = v.full();
                out.floor = floor;
                return true;
            }
            if (!contracts) return false;
            // Near the Newton state each direction tries the held factor
            // again (the load steps give it up for the step once it missed).
            stale_missed_ = false;
            const std::optional<Vector> delta = increment(v, e, 1.0, state);
            if (!delta) return false;
            before.reset();
            if (stale_) {
                before = v;
                before_previous = previous;
                before_earlier = earlier;
            }
            earlier = previous;
            previous = r;
            v.set(step_point(v.variables(), *delta, -1.0));
            if (in_.stay_near_start && departure(start, v) > kNewtonStartDeparture) return false;
        }
        return false;
    }

    // The factor alone of the tangent of `kind` at `u` (on the pattern of
    // the members' terms), held for GMRES; whether there is one.
    bool hold_factor(const model::SolveState& state, std::span<const double> u, elements::CorotationalTangent kind,
                     bool definite_only) const {
        if (tangent_.values.empty()) tangent_ = in_.terms->pattern().matrix();
        fill_corotational_tangent(prepared_, state, *in_.terms, u, tangent_, kind);
        own_factor_ = solver_.penalty_factorise_in_place(tangent_, in_.held, definite_only || in_.stay_near_start) !=
                      kernels::FactorKind::None;
        own_penalty_ = kernels::held_dof_penalty(diagonal_scale(tangent_));
        return own_factor_;
    }

    void hold_newton_state_tangent() {
        Iterate v(prepared_.dof_count(), in_.transform);
        v.set(Vector(in_.newton_state.begin(), in_.newton_state.end()));
        hold_factor(attempt_state(), v.full(), elements::CorotationalTangent::Iteration, false);
        stability_held_ = false;
    }

    // The equal steps from rest (the first try); the last two equilibria
    // they reached are where the path goes on from where they fail.
    AttemptResult attempt_solve(int attempt, std::uint64_t steps, std::uint64_t limit, CorotationalResult& out) {
        Iterate v(prepared_.dof_count(), in_.transform);
        model::SolveState state = attempt_state();
        by_differences_ = differences_resolve_;
        stepping_ = true;
        last_.emplace(PathPoint{0.0, v});
        before_last_.reset();

        for (std::uint64_t s = 1; s <= steps; ++s) {
            const double target = static_cast<double>(s) / static_cast<double>(steps);
            out.stop = CorotationalStop{Cause::IterationLimit, s, steps, limit, attempt};
            // A step whose Newton iterations fail is taken again from its
            // start in halves, up to kStepHalvings times: where the path turns
            // sharply (a beam past its lateral-torsional buckling load, whose
            // twist grows fast), the iterates of a whole step go astray.
            double reached = static_cast<double>(s - 1) / static_cast<double>(steps);
            double piece = target - reached;
            int halvings = 0;
            while (reached < target) {
                const double lambda = reached + piece >= target ? target : reached + piece;
                const Iterate start = v;
                at_load(state, lambda);
                StepOutcome step = solve_step(v, lambda, state, limit, out);
                // An equilibrium the path could not have moved to smoothly
                // lies past a snap: the path is followed from the last one
                // instead.
                if (step.end == StepEnd::Converged && jumped(before_last_, *last_, PathPoint{lambda, v}))
                    step.end = StepEnd::Limit;
                if (step.end == StepEnd::Converged) {
                    before_last_ = std::move(last_);
                    last_.emplace(PathPoint{lambda, v});
                    reached = lambda;
                    continue;
                }
                if (step.end != StepEnd::Singular && halvings < kStepHalvings) {
                    v = start;
                    piece *= 0.5;
                    ++halvings;
                    continue;
                }
                if (step.end == StepEnd::Stalled) out.stop->cause = Cause::Stalled;
                if (step.end == StepEnd::Singular) out.stop->cause = Cause::Singular;
                std::vector<double> last = start.full();
                keep_reached(reached, last, out);
                return step.end == StepEnd::Singular ? AttemptResult::Singular : AttemptResult::NewtonLimit;
            }
        }
        out.displacement = v.full();
        return AttemptResult::Converged;
    }

    enum class StepEnd { Converged, Limit, Stalled, Singular };
    struct StepOutcome {
        StepEnd end = StepEnd::Limit;
        std::uint64_t iterations = 0;
    };

    // Newton at the load factor `lambda` from v, at most `limit` iterations:
    // v ends at the equilibrium where it converged.
    StepOutcome solve_step(Iterate& v, double lambda, model::SolveState& state, std::uint64_t limit,
                           CorotationalResult& out) {
        StepOutcome o;
        bool converged = false;
        stale_missed_ = false;
        out.floor.reset();
        ResidualProgress progress;
        double previous = std::numeric_limits<double>::infinity();
        // The point a direction from differences of the forces started at,
        // with its residual.
        std::optional<std::pair<Iterate, double>> from_differences;
        for (std::uint64_t i = 0; i < limit && !converged; ++i) {
            const Evaluation e = evaluate(v, lambda, state);
            ++iterations_;
            ++o.iterations;
            out.last_residual = e.residual.relative;
            std::optional<StoppedStep> floor;
            if (meets_tolerance(e, v, state, lambda, previous, &floor)) {
                converged = springs_settled(e.f_int, v, state);
                if (converged) out.floor = floor;
                continue;
            }
            previous = e.residual.relative;
            if (from_differences) {
                // Such a direction that left the residual about where it was
                // says the differences do not resolve the Jacobian (the
                // rounding of a stiff stand-in's forces): back, and on with
                // the tangent's own directions.
                const double before_r = from_differences->second;
                if (std::fabs(e.residual.relative - before_r) < kUnresolvedChange * before_r) {
                    v = std::move(from_differences->first);
                    differences_resolve_ = by_differences_ = false;
                    fresh_next_ = true;
                    from_differences.reset();
                    continue;
                }
                from_differences.reset();
            }
            if (progress.stalled(e.residual.relative)) {
                o.end = StepEnd::Stalled;
                return o;
            }
            const std::optional<Vector> delta = increment(v, e, lambda, state);
            if (!delta) {
                o.end = StepEnd::Singular;
                return o;
            }
            if (euclidean_norm(*delta) <= kNegligibleIncrement * euclidean_norm(v.variables())) {
                // The state no longer moves, but the residual stands above
                // the tolerance: the path goes on from it, and where it is
                // the answer it is reported as not converged.
                converged = springs_settled(e.f_int, v, state);
                if (converged)
                    out.floor = StoppedStep{lambda, 0, e.residual.relative, rounding_floor(v, state, lambda)};
                continue;
            }
            // (Only within the convergence band, where the rounding of the
            // forces tells: farther out a direction may leave the residual
            // where it was however well the differences resolve the
            // Jacobian, where the path turns sharply within a step.)
            if (stale_ && by_differences_ && e.residual.relative < kConvergedBand * in_.tol)
                from_differences.emplace(v, e.residual.relative);
            v.set(step_point(v.variables(), *delta, -1.0));
        }
        o.end = converged ? StepEnd::Converged : StepEnd::Limit;
        return o;
    }

    // The members' axial forces change along them with the load.
    void at_load(model::SolveState& state, double lambda) const {
        for (std::size_t i = 0; i < state.axial_force_changes.size(); ++i)
            state.axial_force_changes[i] = lambda * in_.state->axial_force_changes[i];
    }

    // An equilibrium of the path and its load factor.
    struct PathPoint {
        double lambda = 0.0;
        Iterate v;
    };

    // The start of a step to `lambda` from the path's last equilibrium: on
    // the straight line through the last two (their secant) where that is
    // nearer equilibrium there, else the last one.
    Iterate predicted(const std::optional<PathPoint>& before, const PathPoint& last, double lambda,
                      const model::SolveState& state) const {
        if (!before || !(last.lambda > before->lambda)) return last.v;
        Vector chord(last.v.variables().size());
        for (std::size_t i = 0; i < chord.size(); ++i) chord[i] = last.v.variables()[i] - before->v.variables()[i];
        Iterate secant = last.v;
        secant.set(step_point(last.v.variables(), chord, (lambda - last.lambda) / (last.lambda - before->lambda)));
        (void)state;
        return secant;
    }

    // The largest turn of a node in the variables x (full path), 0 on the
    // rigid-link path.
    double largest_turn(std::span<const double> x) const {
        if (in_.transform != nullptr) return 0.0;
        const std::size_t nodes = std::min<std::size_t>(prepared_.dof_layout().node_dof_count, x.size());
        double largest = 0.0;
        for (std::size_t i = 0; i + elements::kDofsPerNode <= nodes; i += elements::kDofsPerNode)
            largest = std::max(largest, std::hypot(x[i + 3], x[i + 4], x[i + 5]));
        return largest;
    }

    // The largest change of a node's turn from a to b (rad).
    double largest_turn_change(const Iterate& a, const Iterate& b) const {
        const std::size_t nodes = prepared_.dof_layout().node_dof_count;
        double largest = 0.0;
        for (std::size_t i = 0; i + elements::kDofsPerNode <= nodes && i + 5 < a.full().size();
             i += elements::kDofsPerNode) {
            const double turn = std::hypot(b.full()[i + 3] - a.full()[i + 3], b.full()[i + 4] - a.full()[i + 4],
                                           b.full()[i + 5] - a.full()[i + 5]);
            if (turn > largest) largest = turn;
        }
        return largest;
    }

    // |b - a| in the norm of `arc_weights`, over |a| (1 where a is rest).
    double departure(const Iterate& a, const Iterate& b) const {
        Vector d(a.variables().size());
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = b.variables()[i] - a.variables()[i];
        const double size = std::sqrt(arc_dot(a.variables(), a.variables()));
        return std::sqrt(arc_dot(d, d)) / (size > 0.0 ? size : 1.0);
    }

    // Whether the step from `last` to `next` left the path: `next` lies
    // further from the secant of the last two equilibria (from `before`),
    // carried on to its load, than kJumpRatio times the secant's own step.
    // Along a smooth path the secant misses by a share of its step that
    // shrinks with the step; an iteration that jumped to another branch
    // misses by more than the step. A secant of no length (the last step
    // converged where it started, a rounding's share of the load beyond
    // it) says nothing of the path.
    bool jumped(const std::optional<PathPoint>& before, const PathPoint& last, const PathPoint& next) const {
        if (!before || !(last.lambda > before->lambda) || !(next.lambda > last.lambda)) return false;
        const double t = (next.lambda - last.lambda) / (last.lambda - before->lambda);
        Vector step(last.v.variables().size());
        Vector miss(step.size());
        for (std::size_t i = 0; i < step.size(); ++i) {
            step[i] = t * (last.v.variables()[i] - before->v.variables()[i]);
            miss[i] = next.v.variables()[i] - last.v.variables()[i] - step[i];
        }
        const double secant = arc_dot(step, step);
        return secant > 0.0 && arc_dot(miss, miss) > kJumpRatio * kJumpRatio * secant;
    }

    // The path from the last equilibrium the equal steps reached, with steps
    // of its own size; where those find no equilibrium above the last one,
    // past it by arc length (full path). Sets the displacement where it
    // reaches the whole load, and the limit where it located one.
    void follow_path(std::uint64_t steps, CorotationalResult& out) {
        if (!last_) return;
        model::SolveState state = attempt_state();
        jacobian_on_fresh_factor_ = true;
        stepping_ = true;
        const double equal = 1.0 / static_cast<double>(steps);
        const double shortest = equal / static_cast<double>(kFollowRefinements);
        double step = 0.5 * equal;
        std::vector<double> failures;
        PathPoint last = *last_;
        std::optional<PathPoint> before = before_last_;
        // No longer than the last step taken (the equal steps' halvings may
        // have shortened it near a limit): the secant is carried on no
        // farther than its own length.
        if (before && last.lambda > before->lambda) step = std::min(step, last.lambda - before->lambda);
        // The load factors of the converged steps: a path that creeps (its
        // last kCreepSteps steps together advanced it by less than a
        // kCreepShare of an equal step) is not followed further, nor past
        // where it stopped: bounded work.
        std::vector<double> reached{last.lambda};
        while (last.lambda < 1.0) {
            if (reached.size() > kCreepSteps &&
                reached.back() - reached[reached.size() - 1 - kCreepSteps] < kCreepShare * equal) {
                if (last.lambda > out.reached) {
                    out.reached = last.lambda;
                    out.reached_state = last.v.full();
                }
                out.stop = CorotationalStop{Cause::Path, 0, steps * kFollowRefinements, kFollowIterations, 1};
                return;
            }
            const double lambda = std::min(1.0, last.lambda + step);
            at_load(state, lambda);
            Iterate v = predicted(before, last, lambda, state);
            // Each step starts on the Jacobian's directions: a direction
            // that did not resolve it in one step says nothing of the next.
            by_differences_ = true;
            StepOutcome o = solve_step(v, lambda, state, kFollowIterations, out);
            if (o.end == StepEnd::Converged && jumped(before, last, PathPoint{lambda, v})) o.end = StepEnd::Limit;
            logging::debug(kSecondOrderLogTarget, "  corotational path: step to λ = {} {} in {} iterations",
                           sci_f64_text(lambda, 6), o.end == StepEnd::Converged ? "converged" : "failed", o.iterations);
            if (o.end != StepEnd::Converged) {
                failures.push_back(lambda);
                step *= 0.5;
                if (step < shortest) break;
                continue;
            }
            const double turn = largest_turn_change(last.v, v);
            const double taken = lambda - last.lambda;
            before = std::move(last);
            last = PathPoint{lambda, std::move(v)};
            reached.push_back(lambda);
            if (o.iterations <= kQuickDirections) step *= 2.0;
            if (o.iterations > kSlowDirections) step *= 0.5;
            // The step follows the rotation: no node turns by more than
            // kStepTurn in the next one.
            if (turn > kStepTurn) step = std::min(step, taken * kStepTurn / turn);
        }
        if (last.lambda >= 1.0) {
            out.displacement = last.v.full();
            return;
        }
        if (last.lambda > out.reached) {
            out.reached = last.lambda;
            out.reached_state = last.v.full();
        }
        out.stop = CorotationalStop{Cause::Path, 0, steps * kFollowRefinements, kFollowIterations, 1};
        past_the_limit(before, last, failures, out);
    }

    // The weights of the arc length's norm: translations as they are,
    // rotations (and the connectors' DOFs) times the median member length,
    // warping times its square, so that every entry is a length.
    const Vector& arc_weights() const {
        if (!arc_weights_.empty()) return arc_weights_;
        const double length = median_member_length(prepared_.model());
        const double l = length > 0.0 ? length : 1.0;
        const std::size_t nodes = prepared_.dof_layout().node_dof_count;
        arc_weights_.assign(prepared_.dof_count(), l);
        for (std::size_t i = 0; i < nodes && i < arc_weights_.size(); ++i) {
            const std::size_t k = i % elements::kDofsPerNode;
            arc_weights_[i] = k < 3 ? 1.0 : (k < 6 ? l : l * l);
        }
        return arc_weights_;
    }

    double arc_dot(std::span<const double> a, std::span<const double> b) const {
        const Vector& w = arc_weights();
        double sum = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i) sum += w[i] * w[i] * a[i] * b[i];
        return sum;
    }

    // x with J x = rhs, J the Jacobian of the residual at v (by differences
    // of the forces), by GMRES with a factor of the tangent as the
    // preconditioner: the one held, else (or where GMRES misses with it)
    // the tangent at v; where GMRES misses with that too (near a limit,
    // where J is nearly singular and the tangent no exact Jacobian), the
    // tangent's own solution.
    std::optional<Vector> jacobian_solve(const Iterate& v, const Vector& rhs, double lambda,
                                         const model::SolveState& state) const {
        const auto factorise_here = [&] {
            if (tangent_.values.empty()) tangent_ = in_.terms->pattern().matrix();
            fill_corotational_tangent(prepared_, state, *in_.terms, v.full(), tangent_);
            std::optional<Vector> own = solver_.penalty_constrained_in_place(tangent_, rhs, in_.held);
            own_factor_ = own.has_value();
            own_penalty_ = kernels::held_dof_penalty(diagonal_scale(tangent_));
            return own;
        };
        if (own_factor_)
            if (std::optional<Vector> x = krylov_solve(v, rhs, lambda, state, true)) return x;
        std::optional<Vector> own = factorise_here();
        if (!own) return std::nullopt;
        if (std::optional<Vector> x = krylov_solve(v, rhs, lambda, state, true)) return x;
        return own;
    }

    // Whether the corotational tangent at v (the supports held) is positive
    // definite: an equilibrium there is stable.
    bool stable_at(const Iterate& v, const model::SolveState& state) const {
        kernels::CscMatrix k = in_.terms->pattern().matrix();
        fill_corotational_tangent(prepared_, state, *in_.terms, v.full(), k, elements::CorotationalTangent::Stability);
        return positive_definite(std::move(k), in_.held, in_.analysis);
    }

    // The largest translation of a node in u.
    double largest_translation(std::span<const double> u) const {
        const std::size_t nodes = std::min(prepared_.dof_layout().node_dof_count, u.size());
        double largest = 0.0;
        for (std::size_t i = 0; i + 2 < nodes; i += elements::kDofsPerNode)
            largest = std::max(largest, std::hypot(u[i], u[i + 1], u[i + 2]));
        return largest;
    }

    // The path past its last equilibrium by arc length: each step a fixed
    // distance from the last equilibrium (in the norm of `arc_weights`), the
    // load factor free, along the path's secant at first. Where the load
    // factor turns back the path has passed a limit; it is followed on to an
    // equilibrium under the whole load on a stable branch, for as long as
    // the load factor stays positive and the displacement within the size
    // of the model. Full path only.
    void past_the_limit(std::optional<PathPoint> before, PathPoint last, const std::vector<double>& failures,
                        CorotationalResult& out) {
        if (in_.transform != nullptr || in_.terms == nullptr || !before) return;
        model::SolveState state = attempt_state();
        Vector du(last.v.variables().size());
        for (std::size_t i = 0; i < du.size(); ++i) du[i] = last.v.variables()[i] - before->v.variables()[i];
        double dl = last.lambda - before->lambda;
        double ds = std::sqrt(arc_dot(du, du));
        if (!(ds > 0.0)) return;
        const double shortest = ds / static_cast<double>(kFollowRefinements);
        const double largest = 4.0 * ds;
        const double extent = kSnapDisplacementShare * model_extent(prepared_.model().nodes);
        bool passed = false;
        PathPoint highest = last;
        // The load factors of the last three equilibria, for the peak.
        std::array<double, 3> recent{before->lambda, before->lambda, last.lambda};
        std::optional<double> peak;
        for (std::uint64_t k = 0; k < kArcSteps && ds >= shortest; ++k) {
            const double scale = ds / std::sqrt(arc_dot(du, du));
            Iterate v = last.v;
            v.set(step_point(last.v.variables(), du, scale));
            double lambda = last.lambda + scale * dl;
            bool converged = false;
            std::uint64_t iterations = 0;
            double previous = std::numeric_limits<double>::infinity();
            for (; iterations < kArcIterations && !converged; ++iterations) {
                at_load(state, lambda);
                const Evaluation e = evaluate(v, lambda, state);
                ++iterations_;
                out.last_residual = e.residual.relative;
                if (meets_tolerance(e, v, state, lambda, previous)) {
                    converged = true;
                    break;
                }
                previous = e.residual.relative;
                Vector p = in_.load->at(1.0, v.full());
                for (const std::size_t d : in_.held) p[d] = 0.0;
                const std::optional<Vector> a = jacobian_solve(v, e.residual.r, lambda, state);
                const std::optional<Vector> b = a ? jacobian_solve(v, p, lambda, state) : std::nullopt;
                if (!a || !b) break;
                // The update -a + dl' b keeps the step `ds` from the last
                // equilibrium: |c + dl' b| = ds, c = v - a - last.
                Vector c(du.size());
                Vector moved(du.size());
                for (std::size_t i = 0; i < c.size(); ++i) {
                    c[i] = v.variables()[i] - (*a)[i] - last.v.variables()[i];
                    moved[i] = v.variables()[i] - last.v.variables()[i];
                }
                const double qa = arc_dot(*b, *b);
                const double qb = 2.0 * arc_dot(c, *b);
                const double qc = arc_dot(c, c) - ds * ds;
                if (!(qa > 0.0)) break;
                const double disc = qb * qb - 4.0 * qa * qc;
                double change = -qb / (2.0 * qa);
                if (disc >= 0.0) {
                    // Of the two roots, the one that goes on the way the step went.
                    const double root = std::sqrt(disc);
                    const double r1 = (-qb + root) / (2.0 * qa);
                    const double r2 = (-qb - root) / (2.0 * qa);
                    const auto along = [&](double x) { return arc_dot(c, moved) + x * arc_dot(*b, moved); };
                    change = along(r1) >= along(r2) ? r1 : r2;
                }
                Vector next(du.size());
                for (std::size_t i = 0; i < next.size(); ++i) next[i] = v.variables()[i] - (*a)[i] + change * (*b)[i];
                v.set(std::move(next));
                lambda += change;
            }
            logging::debug(kSecondOrderLogTarget,
                           "  corotational path past λ = {}: arc step {} at λ = {} {} in {} iterations",
                           sci_f64_text(highest.lambda, 6), k, sci_f64_text(lambda, 6),
                           converged ? "converged" : "failed", iterations);
            if (!converged) {
                ds *= 0.5;
                continue;
            }
            for (std::size_t i = 0; i < du.size(); ++i) du[i] = v.variables()[i] - last.v.variables()[i];
            dl = lambda - last.lambda;
            before = std::move(last);
            last = PathPoint{lambda, std::move(v)};
            recent = {recent[1], recent[2], lambda};
            // The limit is the highest equilibrium before the path turns
            // back (beyond it the far branch may climb past it again).
            if (!passed && lambda > highest.lambda) highest = last;
            if (!passed && dl < 0.0) {
                passed = true;
                // A parabola through the last three load factors puts the peak.
                const double bend = 2.0 * recent[1] - recent[0] - recent[2];
                if (bend > 0.0) peak = recent[1] + (recent[0] - recent[2]) * (recent[0] - recent[2]) / (8.0 * bend);
            }
            // Where the path carries no load, or moves beyond the size of the
            // model, it is not followed further.
            if (!(lambda > 0.0) || largest_translation(last.v.full()) > extent) break;
            if (before->lambda < 1.0 && lambda >= 1.0) {
                Iterate at = before->v;
                Vector x(du.size());
                const double t = (1.0 - before->lambda) / (lambda - before->lambda);
                for (std::size_t i = 0; i < x.size(); ++i)
                    x[i] = before->v.variables()[i] + t * (last.v.variables()[i] - before->v.variables()[i]);
                at.set(std::move(x));
                at_load(state, 1.0);
                by_differences_ = true;
                if (solve_step(at, 1.0, state, kFollowIterations, out).end == StepEnd::Converged &&
                    (!passed || stable_at(at, state))) {
                    out.displacement = at.full();
                    if (passed) out.limit = located_limit(highest.lambda, failures, peak);
                    return;
                }
                // No equilibrium under the whole load here, and none is
                // searched for beyond it on a path that never turned.
                if (!passed) break;
            }
            if (iterations <= kQuickDirections) ds = std::min(largest, 1.5 * ds);
            if (iterations > kSlowDirections) ds *= 0.5;
        }
        if (!passed) return;
        out.limit = located_limit(highest.lambda, failures, peak);
        out.reached = highest.lambda;
        out.reached_state = highest.v.full();
    }

    // The limit of a path whose highest equilibrium is at `highest`: the
    // lowest load above it at which a step found none, else the peak of the
    // path's parabola there.
    static CorotationalLimit located_limit(double highest, const std::vector<double>& failures,
                                           std::optional<double> peak) {
        double failed = std::numeric_limits<double>::infinity();
        for (const double f : failures)
            if (f > highest) failed = std::min(failed, f);
        if (!std::isfinite(failed)) failed = peak && *peak > highest ? *peak : highest;
        return {highest, failed};
    }

    // The equilibrium a failed step started from, where it lies beyond the
    // farthest one of the attempts before.
    static void keep_reached(double lambda, std::vector<double>& state, CorotationalResult& out) {
        if (!(lambda > out.reached)) return;
        out.reached = lambda;
        out.reached_state = std::move(state);
    }

    // A step that meets its test counts as converged unless support curves
    // still change their springs at its forces (they are then refreshed).
    bool springs_settled(const Vector& f_int, const Iterate& v, model::SolveState& state) const {
        return !in_.support_curves || support_springs_settled(prepared_, state, f_int, v.full(), in_.tol);
    }

    const CorotationalInputs& in_;
    std::uint64_t& iterations_;
    const model::PreparedModel& prepared_;
    // The tangents of every iteration, step and attempt share one pattern,
    // and one solver: the Newton solve's where it lends its own (the
    // factor's storage, allocated and touched already, serves again).
    mutable PatternSolver own_solver_{in_.analysis};
    PatternSolver& solver_ = in_.solver != nullptr ? *in_.solver : own_solver_;
    // On the rigid-link path: the DOFs the supports hold, for the forces of
    // the eliminated links, and the supports' constraints on the reduced
    // system, whose reactions the residual leaves out.
    const std::vector<std::uint64_t> supported_ =
        in_.transform != nullptr ? assembly::supported_full_dofs(prepared_, *in_.state) : std::vector<std::uint64_t>{};
    const std::vector<assembly::ReducedConstraint> constraints_ =
        in_.transform != nullptr ? assembly::reduced_support_constraints(prepared_, *in_.state, *in_.transform)
                                 : std::vector<assembly::ReducedConstraint>{};
    // The tangent on the members' pattern: the solve's own storage where it
    // lends it, so that no second matrix of that pattern stands beside it.
    mutable kernels::CscMatrix own_tangent_;
    kernels::CscMatrix& tangent_ = in_.tangent != nullptr ? *in_.tangent : own_tangent_;
    mutable bool own_factor_ = false;  // the solver holds a factor of a corotational tangent
    mutable double own_penalty_ = 0.0;
    mutable bool stale_ = false;       // the last increment came from that factor, not its own tangent's
    mutable bool fresh_next_ = false;  // the next increment factorises its tangent
    // A direction from the held factor did not converge in this load step
    // (from zero): the step's later ones factorise their tangents (the
    // factor of an iterate before is too far from the iterate's Jacobian).
    mutable bool stale_missed_ = false;
    // Directions from the held factor solve the Jacobian by differences of
    // the residual, else the tangent; the differences resolve it until a
    // direction from them leaves the residual where it was.
    bool by_differences_ = false;
    bool differences_resolve_ = true;
    // The load is stepped from rest (not settled from the Newton state).
    bool stepping_ = false;
    // The path of its own steps (`follow_path`) solves the Jacobian on a
    // fresh factor as well.
    bool jacobian_on_fresh_factor_ = false;
    // From the Newton state, the factor held is the forces' symmetric
    // derivative's at the second iterate (see `increment`).
    mutable bool derivative_held_ = false;
    // The factor held is of the stability tangent, from the Newton state.
    mutable bool stability_held_ = false;
    // The last two equilibria of the equal steps.
    std::optional<PathPoint> last_;
    std::optional<PathPoint> before_last_;
    mutable Vector arc_weights_;
};

}  // namespace

bool newton_start_contracts(double r, double previous, double earlier) {
    return r <= kNewtonStartContraction * previous ||
           (std::isfinite(earlier) && r < previous && r <= kNewtonStartContraction * kNewtonStartContraction * earlier);
}

CorotationalResult corotational_correction(const CorotationalInputs& in, std::uint64_t& iterations) {
    if (in.prepared == nullptr || in.state == nullptr || in.load == nullptr)
        throw InternalError(messages::kCorrectionMissingInputs);
    if (!in.earlier_answer.empty())
        if (std::optional<CorotationalResult> out = corotational_from(in, iterations)) return *out;
    return Correction(in, iterations).run();
}

std::optional<CorotationalResult> corotational_from(const CorotationalInputs& in, std::uint64_t& iterations) {
    if (in.prepared == nullptr || in.state == nullptr || in.load == nullptr)
        throw InternalError(messages::kCorrectionMissingInputs);
    if (std::optional<CorotationalResult> out = Correction(in, iterations).from_the_earlier_answer()) return out;
    // As without it: no factor of that start held.
    if (in.solver != nullptr) in.solver->release_factor();
    return std::nullopt;
}

bool corotational_correction_applies(const model::PreparedModel& prepared) {
    const auto& members = prepared.model().members;
    if (std::any_of(members.begin(), members.end(),
                    [](const document::Member& m) { return document::member_kind(m).catenary; }))
        return false;
    const std::optional<document::NonlinearMethod> method = prepared.options().nonlinear_method;
    if (method) return *method == document::NonlinearMethod::Corotational;
    const bool hinged = std::any_of(members.begin(), members.end(), [](const document::Member& m) {
        return m.start_hinge.has_value() || m.end_hinge.has_value();
    });
    return !hinged && !assembly::has_extra_dofs(prepared);
}

}  // namespace zelk::nonlinear
