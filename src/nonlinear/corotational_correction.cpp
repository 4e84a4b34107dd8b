#include "nonlinear/corotational_correction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "assembly/support_constraints.hpp"
#include "core/error.hpp"
#include "elements/corotational.hpp"
#include "elements/dof_layout.hpp"
#include "kernels/krylov.hpp"
#include "linear/reduced_solve.hpp"
#include "nonlinear/line_search.hpp"
#include "nonlinear/member_terms.hpp"
#include "nonlinear/residual.hpp"
#include "nonlinear/step_control.hpp"
#include "nonlinear/tangent_factorisation.hpp"

namespace zelk::nonlinear {

namespace {

constexpr double kNegligibleIncrement = 1e-12;
// Each iteration of the start from the Newton state at least halves the
// residual.
constexpr double kNewtonStartContraction = 0.5;
// Step lengths of the line search of later attempts: 1, 1/2, ..., 1/32.
constexpr int kCorotationalStepLengths = 6;
// A direction from the factor of an earlier tangent solves the Jacobian of
// its iterate to this share of the residual (the forces along a stiff axis
// dominate that residual: the bending rows need the tighter share).
constexpr double kStaleTolerance = 1e-6;
// The Jacobian's product with a vector z is the change of the residual over
// steps +-h z (central differences), with h |z| this share of max(1, |u|):
// the square root of the machine epsilon. (Forward differences left the
// change of a slender member's axial force with the square of the step
// across its chord in the product, EA / L^2 times the step: more than the
// bending the product was to find where EA L^2 / EI passes a million.)
constexpr double kDifferenceStep = 1.4901161193847656e-08;
// A direction from those differences that changes the residual by less than
// this share of it did not resolve the Jacobian.
constexpr double kUnresolvedChange = 0.1;
constexpr double kHalfTurn = 3.14159265358979323846;
// How often a load step whose iterations fail is halved before its attempt
// gives up.
constexpr int kStepHalvings = 7;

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
        if (small_rotations() && from_the_newton_state(out)) return out;
        std::uint64_t steps = std::max(kCorotationalMinSteps, in_.steps_total);
        for (int attempt = 0; attempt < kCorotationalAttempts; ++attempt, steps *= 2) {
            const double reached_before = out.reached;
            const AttemptResult r = attempt_solve(attempt, steps, limit, out);
            out.stop->attempts = attempt + 1;
            if (r == AttemptResult::Converged) {
                out.stop.reset();
                out.reached = 0.0;
                out.reached_state = {};
                return out;
            }
            if (r == AttemptResult::Singular) break;
            // Twice the steps, and no equilibrium beyond those the attempts
            // before reached: the load lies past what the steps follow (a
            // limit, or a load far beyond it), and more steps would only
            // repeat that at more cost.
            if (attempt > 0 && !(out.reached > reached_before)) break;
        }
        out.displacement.reset();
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
        e.f_int = corotational_internal_force_vector(prepared_, state, v.full());
        const Vector f = in_.load->at(lambda, v.full());
        // The links follow their nodes by the linear rigid-link constraint;
        // the forces they carry turn with them as in the P-Delta solve.
        if (in_.transform != nullptr)
            e.links = add_rigid_link_forces(prepared_, *in_.transform, v.full(), f, supported_, e.f_int).stiffness;
        e.residual = constrained_residual(e.f_int, f, in_.held, in_.transform, constraints_);
        return e;
    }

    // The increment of the variables at the evaluated point (load factor
    // `lambda`), none when the system is singular. `stale_` says whether it
    // came from the factor of an earlier tangent.
    std::optional<Vector> increment(const Iterate& v, const Evaluation& e, double lambda,
                                    const model::SolveState& state) const {
        const Vector& r = e.residual.r;
        stale_ = false;
        if (in_.transform == nullptr && in_.terms != nullptr) {
            // Refilled in place on the pattern of the members' terms: for
            // the tangent's own directions at each iterate, else where it is
            // factorised.
            const auto fill = [&](elements::CorotationalTangent kind) {
                if (tangent_.values.empty()) tangent_ = in_.terms->pattern().matrix();
                fill_corotational_tangent(prepared_, state, *in_.terms, v.full(), tangent_, kind);
            };
            const auto factorise = [&](elements::CorotationalTangent kind) {
                fill(kind);
                std::optional<Vector> d = solver_.penalty_constrained_in_place(tangent_, r, in_.held);
                own_factor_ = d.has_value();
                own_penalty_ = kernels::held_dof_penalty(diagonal_scale(tangent_));
                return d;
            };
            if (!by_differences_) fill(elements::CorotationalTangent::Iteration);
            if (own_factor_ && !fresh_next_ && !stale_missed_) {
                if (std::optional<Vector> d = stale_increment(v, r, lambda, state)) {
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
                    if (std::optional<Vector> d = stale_increment(v, r, lambda, state)) {
                        stale_ = true;
                        return d;
                    }
                }
            }
            return factorise(elements::CorotationalTangent::Iteration);
        }
        const kernels::CscMatrix k = corotational_tangent_stiffness(prepared_, state, v.full());
        if (in_.transform == nullptr) return solver_.penalty_constrained(k, r, in_.held);
        linear::ReducedSystem reduced =
            linear::reduce_by_rigid_elimination(kernels::add_sparse_matrices(k, e.links), r, *in_.transform);
        assembly::apply_support_constraints(prepared_, state, *in_.transform, reduced.k, reduced.f);
        return solver_.constrained(reduced.k, reduced.f.data);
    }

    // The Newton increment at the iterate v, whose residual is r, by GMRES
    // with the factor held as the preconditioner; none when GMRES does not
    // reach kStaleTolerance within kDirectionSolves solves. It solves the
    // tangent filled at v, or with `by_differences_` the Jacobian of the
    // residual, applied as the change of the residual (the corotational
    // forces and the loads on the turned chords) over a small step: the
    // tangent leaves out how the frame's turn and the axial force's
    // geometric term change with the displacement, so its own directions
    // contract the residual only linearly, by the few per cent those terms
    // weigh in a slender frame whose columns' axial forces change with its
    // sway, where the Jacobian's contract it quadratically. The held DOFs
    // keep the penalty the factor holds them with.
    std::optional<Vector> stale_increment(const Iterate& v, const Vector& r, double lambda,
                                          const model::SolveState& state) const {
        Vector rhs = r;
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
        std::vector<elements::Mat3> per_spin(by_differences_ ? nodes : 0);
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
                const Vector f_int = corotational_internal_force_vector(prepared_, state, step);
                const Vector f = in_.load->at(lambda, step);
                const Vector f_int_back = corotational_internal_force_vector(prepared_, state, back);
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
            if (!x) throw InternalError("corotational correction: the stored factor gave no solution");
            return std::move(x->data);
        };
        kernels::KrylovResult k =
            kernels::preconditioned_gmres(by_differences_ ? jacobian : tangent, factor, rhs, kStaleTolerance,
                                          kDirectionSolves);
        if (!(k.relative_residual <= kStaleTolerance)) return std::nullopt;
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
    bool from_the_newton_state(CorotationalResult& out) {
        Iterate v(prepared_.dof_count(), in_.transform);
        v.set(Vector(in_.newton_state.begin(), in_.newton_state.end()));
        model::SolveState state = attempt_state();
        by_differences_ = true;
        stepping_ = false;
        double previous = std::numeric_limits<double>::infinity();
        // The point a direction from an earlier factor started at, and the
        // residual before it: where that direction does not contract, the
        // iteration goes back there and factorises the tangent.
        std::optional<Iterate> before;
        double before_previous = previous;
        for (std::uint64_t i = 0; i < kNewtonStartIterations; ++i) {
            const Evaluation e = evaluate(v, 1.0, state);
            ++iterations_;
            const double r = e.residual.relative;
            const bool contracts = r <= kNewtonStartContraction * previous;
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
                before.reset();
                fresh_next_ = true;
                differences_resolve_ = by_differences_ = false;
                continue;
            }
            if (i > 0 && r < in_.tol && springs_settled(e.f_int, v, state)) {
                out.last_residual = r;
                out.displacement = v.full();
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
            }
            previous = r;
            v.set(step_point(v.variables(), *delta, -1.0));
        }
        return false;
    }

    AttemptResult attempt_solve(int attempt, std::uint64_t steps, std::uint64_t limit, CorotationalResult& out) {
        Iterate v(prepared_.dof_count(), in_.transform);
        model::SolveState state = attempt_state();
        by_differences_ = differences_resolve_;
        stepping_ = true;

        for (std::uint64_t s = 1; s <= steps; ++s) {
            const double target = static_cast<double>(s) / static_cast<double>(steps);
            out.stop = CorotationalStop{Cause::IterationLimit, s, steps, limit, 0};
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
                const StepEnd end = newton_at(v, lambda, state, attempt, limit, out);
                if (end == StepEnd::Converged) {
                    reached = lambda;
                    continue;
                }
                if (end == StepEnd::Failed && halvings < kStepHalvings) {
                    v = start;
                    piece *= 0.5;
                    ++halvings;
                    continue;
                }
                std::vector<double> last = start.full();
                keep_reached(reached, last, out);
                return end == StepEnd::Singular ? AttemptResult::Singular : AttemptResult::NewtonLimit;
            }
        }
        out.displacement = v.full();
        return AttemptResult::Converged;
    }

    enum class StepEnd { Converged, Failed, Singular };

    // Newton at load factor `lambda` from v (an equilibrium of a lower load),
    // v left at its last iterate; the cause of a failure goes to `out.stop`.
    StepEnd newton_at(Iterate& v, double lambda, model::SolveState& state, int attempt, std::uint64_t limit,
                      CorotationalResult& out) {
        // The members' axial forces change along them with the load.
        for (std::size_t i = 0; i < state.axial_force_changes.size(); ++i)
            state.axial_force_changes[i] = lambda * in_.state->axial_force_changes[i];
        stale_missed_ = false;
        ResidualProgress progress;
        // The point a direction from differences of the forces started at,
        // with its residual.
        std::optional<std::pair<Iterate, double>> from_differences;
        for (std::uint64_t i = 0; i < limit; ++i) {
            const Evaluation e = evaluate(v, lambda, state);
            ++iterations_;
            out.last_residual = e.residual.relative;
            if (e.residual.relative < in_.tol) {
                if (springs_settled(e.f_int, v, state)) return StepEnd::Converged;
                continue;
            }
            if (from_differences) {
                // Such a direction that left the residual about where it
                // was says the differences do not resolve the Jacobian (the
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
                out.stop->cause = Cause::Stalled;
                return StepEnd::Failed;
            }
            const std::optional<Vector> delta = increment(v, e, lambda, state);
            if (!delta) {
                out.stop->cause = Cause::Singular;
                return StepEnd::Singular;
            }
            if (euclidean_norm(*delta) <= kNegligibleIncrement * euclidean_norm(v.variables())) {
                if (springs_settled(e.f_int, v, state)) return StepEnd::Converged;
                continue;
            }
            // (Only within the convergence band, where the rounding of the
            // forces tells: farther out a direction may leave the residual
            // where it was however well the differences resolve the
            // Jacobian, where the path turns sharply within a step.)
            if (stale_ && by_differences_ && e.residual.relative < kConvergedBand * in_.tol)
                from_differences.emplace(v, e.residual.relative);
            if (attempt == 0) {
                v.set(step_point(v.variables(), *delta, -1.0));
            } else {
                double alpha = 1.0;
                for (int t = 0; t < kCorotationalStepLengths; ++t, alpha *= 0.5) {
                    Iterate trial = v;
                    trial.set(step_point(v.variables(), *delta, -alpha));
                    if (evaluate(trial, lambda, state).residual.relative < e.residual.relative) {
                        v = std::move(trial);
                        break;
                    }
                }
            }
        }
        out.stop->cause = Cause::IterationLimit;
        return StepEnd::Failed;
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
};

}  // namespace

CorotationalResult corotational_correction(const CorotationalInputs& in, std::uint64_t& iterations) {
    if (in.prepared == nullptr || in.state == nullptr || in.load == nullptr)
        throw InternalError("corotational_correction: missing inputs");
    return Correction(in, iterations).run();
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
