#include "nonlinear/second_order_solve.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "assembly/stiffness.hpp"
#include "assembly/support_dofs.hpp"
#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "document/diagnostic_codes.hpp"
#include "elements/dof_layout.hpp"
#include "elements/element_dofs.hpp"
#include "linear/active_set.hpp"
#include "linear/linear_solve.hpp"
#include "linear/reduced_solve.hpp"
#include "nonlinear/cable_start.hpp"
#include "nonlinear/corotational_correction.hpp"
#include "nonlinear/line_search.hpp"
#include "nonlinear/load_vector.hpp"
#include "nonlinear/member_measures.hpp"
#include "nonlinear/messages.hpp"
#include "nonlinear/newton_solve.hpp"
#include "nonlinear/predictor.hpp"

namespace zelk::nonlinear {

namespace detail {

namespace {

// "3, 7, 12".
std::string joined_ids(std::span<const std::uint32_t> ids) {
    std::string text;
    for (const std::uint32_t id : ids) {
        if (!text.empty()) text += ", ";
        append_u64(text, id);
    }
    return text;
}

// A failure's text without the "Second-order: " its solve began it with,
// nor its closing full stop, for a clause of another message.
std::string_view as_clause(std::string_view text) {
    constexpr std::string_view kPrefix = "Second-order: ";
    if (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
    if (text.ends_with('.')) text.remove_suffix(1);
    return text;
}

}  // namespace

SolvedSet& NewtonSolve::run() {
    // The cables' own weight follows the load factor of the substeps;
    // the state leaves the solve with its whole share, as it came.
    loads_.weight_share = state_.self_weight_factor;
    setup_.has_cable = std::any_of(prepared_.model().members.begin(), prepared_.model().members.end(),
                                   [](const document::Member& m) { return document::member_kind(m).catenary; });
    // What no support holds has no equilibrium to look for: the
    // first-order solve of the load (its stiffness regularised) is
    // stored, with what it is.
    if (!assembly::some_support_restrains(prepared_.model())) return unsupported();
    try {
        set_up();
        if (!solved_corotational_from_the_start()) {
            run_substeps();
            const std::optional<std::string_view> why =
                steps_.failure           ? std::nullopt
                : steps_.one_step_failed ? std::optional<std::string_view>("failed")
                                         : one_step_answer_refused();
            if (why && !(limit_search_applies() && search_limit(*why)) && leave_the_one_step(*why)) run_substeps();
        }
        state_.self_weight_factor = loads_.weight_share;
        return finalise();
    } catch (const Error& e) {
        state_.self_weight_factor = loads_.weight_share;
        // A structure without a unique equilibrium at first order (a
        // mechanism that slack members leave, or a motion nothing holds)
        // has none to find: the failure says so, not how the iterations
        // ended. With cables only the slack members are asked: the
        // first-order solve knows a cable as a bar, and cables slack as
        // drawn are told below.
        const std::string mechanism = setup_.has_cable ? first_order_slack_mechanism() : first_order_mechanism();
        if (!mechanism.empty())
            throw Error(messages::kNoUniqueEquilibrium, linear::no_unique_equilibrium_text(req_.name, mechanism));
        // Cables slack as drawn, whose hanging shape the solve did not reach
        // from there: named, with what to draw instead.
        if (setup_.has_cable)
            if (const std::vector<std::uint32_t> cables = cables_slack_as_drawn(prepared_); !cables.empty())
                throw Error(e, message_text(messages::kSlackCables, joined_ids(prepared_.drawn_member_ids(cables)),
                                            as_clause(e.message())));
        throw;
    } catch (...) {
        state_.self_weight_factor = loads_.weight_share;
        throw;
    }
}

SolvedSet& NewtonSolve::unsupported() {
    SolvedSet* stored = nullptr;
    try {
        stored =
            &linear::solve_linear_active_set(prepared_, state_, sets_, req_.load, req_.name, req_.reference, trace_);
    } catch (const Error&) {
        throw Error(messages::kNoUniqueEquilibrium,
                    linear::no_unique_equilibrium_text(req_.name, assembly::kNoSupportDetail));
    }
    stored->errors.push_back(
        document::SolverMessage{document::codes::singular_model,
                                linear::no_unique_equilibrium_text(req_.name, assembly::kNoSupportDetail)});
    stored->solver_diagnostics.converged = false;
    return *stored;
}

std::optional<SolveState> NewtonSolve::first_order_state() const {
    SolveState first;
    first.lifted_support_dofs = state_.lifted_support_dofs;
    first.self_weight_factor = loads_.weight_share;
    try {
        linear::solve_first_order_state(prepared_, first, req_.load, true);
    } catch (const Error&) {
        // Its failure explains nothing more than the solve's own.
        return std::nullopt;
    }
    return first;
}

std::string NewtonSolve::first_order_slack_mechanism() const {
    if (active_.empty() && linear::unilateral_member_ids(prepared_, true).empty()) return {};
    const std::optional<SolveState> first = first_order_state();
    return first ? first->slack_mechanism : std::string();
}

std::string NewtonSolve::first_order_mechanism() const {
    const std::optional<SolveState> first = first_order_state();
    if (!first) return {};
    if (!first->slack_mechanism.empty()) return first->slack_mechanism;
    return first->stiffness_regularised ? linear::regularised_stiffness_detail(first->regularised_motion)
                                        : std::string();
}

void NewtonSolve::set_up() {
    // Support curves start at their initial stiffness, whatever an
    // earlier solve on this state (a pass of the one-way support loop)
    // left in it.
    supported_.clear();
    setup_.rigid = linear::uses_rigid_elimination(prepared_);
    if (setup_.rigid) set_up_rigid_links();
    setup_.held = assembly::fixed_support_dofs(prepared_, state_);
    if (!setup_.rigid) setup_.constrained = setup_.held;
    if (!terms_) terms_ = MemberTerms::build(prepared_);
    if (!setup_.rigid) {
        stiffness_.k_t = terms_->pattern().matrix();
    }
    active_ = req_.start_active_set ? *req_.start_active_set : linear::unilateral_member_ids(prepared_);
    setup_.weights = dof_weights(prepared_.dof_layout(), median_member_length(prepared_.model()));
    setup_.support_curves = any_support_stiffness_curve(prepared_.model());
    setup_.hinges = has_nonlinear_member_hinges(prepared_);
    clear_hinge_state();
    loads_.load = req_.load;
    loads_.axial_force_changes = assembly::member_axial_force_changes(prepared_, req_.reference);
    state_.axial_force_changes = loads_.axial_force_changes;
    // The cables carry their weight inside their elements: the residual
    // is measured against the load with that weight, which a load case
    // of self-weight alone holds nowhere else.
    loads_.cable_weight.clear();
    if (setup_.has_cable) {
        DofVector weight(loads_.load.size(), 0.0);
        add_cable_self_weight(prepared_, loads_.weight_share, weight);
        if (euclidean_norm(weight) > 0.0) loads_.cable_weight = std::move(weight);
    }

    set_start_state();
    setup_.start_active = active_;
    setup_.start_u = u_;
    if (debug_ && !setup_.rigid) log_start_residual();

    setup_.tol = solve_tolerance(options_.tolerance);
    // Curved hinges and members that switch make the answer depend on
    // the way the load comes on.
    setup_.path_independent = !setup_.hinges && active_.empty();
    steps_.schedule = first_schedule();
    // The member loads of a curved hinge's member are condensed with the
    // connector's current secant, so its load moves with the state.
    setup_.load_depends_on_state = setup_.hinges || !hinged_loaded_members(prepared_, req_.reference).empty();
    prepare_start_state();
}

void NewtonSolve::prepare_start_state() {
    if (!setup_.support_curves) {
        stiffness_.constant_springs = assembly::support_springs(prepared_, state_);
    } else {
        supported_.clear();
        try {
            supported_ = support_values(prepared_, state_, internal_forces(u_, false), u_);
        } catch (const Error&) {
            // The map stays empty: the curves start at their initial stiffness.
        }
    }
    if (setup_.load_depends_on_state) update_load_vector();
}

SubstepSchedule NewtonSolve::first_schedule() const {
    const std::uint64_t stepped = steps_total(req_.start_displacement.has_value(), active_.empty(),
                                              euclidean_norm(u_) > 0.0, setup_.support_curves);
    return SubstepSchedule(one_step_steps_total(setup_.path_independent, stepped), req_.max_iterations,
                           !setup_.path_independent);
}

bool NewtonSolve::leave_the_one_step(std::string_view why) {
    if (steps_.schedule.steps_total() != 1) return false;
    const bool superposed = req_.start_displacement.has_value();
    state_.self_weight_factor = loads_.weight_share;  // the start takes the whole load
    loads_.load = req_.load;
    clear_hinge_state();
    if (superposed) {
        req_.start_displacement.reset();
        active_ = req_.start_active_set ? *req_.start_active_set : linear::unilateral_member_ids(prepared_);
        set_start_state();
    } else {
        active_ = setup_.start_active;
        set_displacement(setup_.start_u);
    }
    steps_.schedule =
        SubstepSchedule(steps_total(false, active_.empty(), euclidean_norm(u_) > 0.0, setup_.support_curves),
                        req_.max_iterations, !setup_.path_independent);
    prepare_start_state();
    f_int_cache_.reset();
    convergence_.stopped.reset();
    convergence_.last_equilibrium.reset();
    steps_.frozen = steps_.frozen_unconverged = steps_.members_switched = false;
    convergence_.checked_stability.reset();
    if (superposed) {
        logging::debug(kSecondOrderLogTarget,
                       "  one step from the {} start {} ⇒ starting again from the first-order predictor in "
                       "{} substeps",
                       req_.reference.kind() == ResultKind::LoadCombination ? "superposed" : "first-order", why,
                       steps_.schedule.substeps());
    } else {
        logging::debug(kSecondOrderLogTarget, "  one step of the whole load {} ⇒ starting again in {} substeps", why,
                       steps_.schedule.substeps());
    }
    return true;
}

void NewtonSolve::set_up_rigid_links() {
    setup_.transform = assembly::build_rigid_mpc_transform(prepared_);
    setup_.link_supports = assembly::supported_full_dofs(prepared_, state_);
    const CscMatrix& t = setup_.transform->t;
    if (t.nrows == t.ncols) return;
    // The least-squares reduced vector of a full one: (T^T T)^-1 T^T x.
    setup_.projection.emplace(kernels::SparseSolverOptions{.fallback = kernels::CholeskyFallback::Lu});
    if (setup_.projection->factorise(kernels::sparse_congruence(identity_matrix(t.nrows), t)) ==
        kernels::FactorKind::None)
        throw Error(messages::kRigidLinksSingular);
}

DofVector NewtonSolve::reduce_vector(std::span<const double> x) const {
    if (setup_.transform->t.nrows == setup_.transform->t.ncols) return DofVector(x.begin(), x.end());
    return std::move(kernels::sparse_transpose_mul_dense(setup_.transform->t, column_of(x)).data);
}

DofVector NewtonSolve::expand(std::span<const double> x_r) const {
    return std::move(assembly::expand_reduced_vector(*setup_.transform, column_of(x_r)).data);
}

DofVector NewtonSolve::project(std::span<const double> x) const {
    if (!setup_.projection) return reduce_vector(x);
    std::optional<DenseMatrix> r = setup_.projection->solve(column_of(reduce_vector(x)));
    if (!r) throw Error(messages::kRigidLinksSingular);
    return std::move(r->data);
}

void NewtonSolve::set_displacement(std::span<const double> full) {
    if (!setup_.rigid) {
        u_.assign(full.begin(), full.end());
        return;
    }
    u_r_ = project(full);
    u_ = expand(u_r_);
}

void NewtonSolve::set_start_state() {
    set_predicted_start();
    if (req_.start_displacement || !setup_.has_cable) return;
    std::optional<DofVector> hung;
    try {
        hung = hang_slack_cable_chains(prepared_, u_, setup_.held, gravity_down(options_), loads_.load,
                                       loads_.cable_weight);
    } catch (const Error&) {
        return;
    }
    if (hung && closer_to_equilibrium(*hung, u_)) set_displacement(*hung);
}

void NewtonSolve::set_predicted_start() {
    const std::size_t n = loads_.load.size();
    if (req_.start_displacement) {
        set_displacement(*req_.start_displacement);
        return;
    }
    set_displacement(DofVector(n, 0.0));
    PredictorResult predicted;
    try {
        predicted = first_order_predictor(prepared_, state_, loads_.load, analysis_, trace_);
    } catch (const Error&) {
        return;  // no predictor: the solve starts from zero
    }
    // A linear solve knows nothing of the stiffness that tension gives
    // a cable across its chord: loaded across it, a straight cable
    // predicts a displacement of kilometres. A start that is further from
    // equilibrium than rest is no start.
    if (!closer_to_equilibrium(predicted.displacement, DofVector(n, 0.0))) return;
    active_ = predicted.active_set;
    if (!setup_.support_curves) {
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
        penalty_constrained_solve(k, loads_.load, assembly::fixed_support_dofs(prepared_, state_));
    set_displacement(x ? *x : predicted.displacement);
}

bool NewtonSolve::closer_to_equilibrium(std::span<const double> u, std::span<const double> than) const {
    const auto residual_at = [&](std::span<const double> v) -> double {
        DofVector f = internal_forces(v, true);
        if (!setup_.rigid) return ResidualMeasure(loads_.load, setup_.weights, setup_.constrained).relative(f);
        add_rigid_link_forces(prepared_, *setup_.transform, v, loads_.load, setup_.link_supports, f);
        DofVector r = reduce_vector(constrained_difference(f, loads_.load, setup_.held));
        assembly::remove_support_reactions(assembly::reduced_support_constraints(prepared_, state_, *setup_.transform),
                                           r);
        return euclidean_norm(r) / std::max(1.0, euclidean_norm(reduce_vector(loads_.load)));
    };
    try {
        return residual_at(u) < residual_at(than);
    } catch (const Error&) {
        return false;
    }
}

CscMatrix NewtonSolve::reduce_matrix(const CscMatrix& k) const {
    if (setup_.transform->t.nrows == setup_.transform->t.ncols) return k;
    return kernels::sparse_congruence(k, setup_.transform->t);
}

assembly::ConstraintTrace NewtonSolve::constraint_trace() const {
    if (!trace_) return {};
    return [this](const assembly::ConstraintEvent& e) { trace_(e); };
}

void NewtonSolve::log_start_residual() const {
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
    const DofVector r = constrained_difference(f_int, loads_.load, setup_.constrained);
    const double norm_f = euclidean_norm(loads_.load);
    const double d = std::isnan(norm_f) ? 1.0 : std::max(norm_f, 1.0);

    static constexpr const char* kClassNames[4] = {"rigid", "short", "other", "springs"};
    std::string classes;
    for (std::size_t c = 0; c < 4; ++c) {
        const DofVector part = constrained_difference(parts[c], DofVector(n, 0.0), setup_.constrained);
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
                   sci_f64_text(weighted_relative_residual(r, loads_.load, setup_.weights), 3),
                   sci_f64_text(std::sqrt(force_rows) / d, 3), sci_f64_text(std::sqrt(moment_rows) / d, 3), classes);
    logging::debug(kSecondOrderLogTarget, "RESIDUAL-DIAG predictor rows: {}",
                   residual_rows_summary(prepared_.model(), r, prepared_.context().nodes, layout.nodes));
}

CscMatrix NewtonSolve::constrained_reduction(const CscMatrix& k) const {
    CscMatrix k_r = reduce_matrix(k);
    DenseMatrix none(k_r.nrows, 0);
    assembly::apply_support_constraints(prepared_, state_, *setup_.transform, k_r, none);
    return k_r;
}

}  // namespace detail

using detail::NewtonSolve;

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

using elements::Vec3;

EarlierAnswers::EarlierAnswers(std::vector<std::size_t> before, std::vector<Between> between)
    : before_(std::move(before)), between_(std::move(between)) {}

void EarlierAnswers::add(const document::LoadReference& reference, std::vector<double> answer) {
    answers_.emplace_back(reference, std::move(answer));
}

namespace {

// A node's move and turn (a rotation vector).
struct NodeState {
    Vec3 move;
    Vec3 turn;
};

// The cubic (Hermite) shape functions of the ends' moves and slopes at s,
// and their slopes.
struct CubicAt {
    double h1, h2, h3, h4, g1, g2, g3, g4;
    explicit CubicAt(double s)
        : h1(1.0 - 3.0 * s * s + 2.0 * s * s * s),
          h2(s - 2.0 * s * s + s * s * s),
          h3(3.0 * s * s - 2.0 * s * s * s),
          h4(s * s * s - s * s),
          g1(6.0 * s * s - 6.0 * s),
          g2(1.0 - 4.0 * s + 3.0 * s * s),
          g3(6.0 * s - 6.0 * s * s),
          g4(3.0 * s * s - 2.0 * s) {}
};

// The move and turn at s of the way along a member of chord c whose ends
// move and turn as `a` and `b`, the turns taken small: along the chord in
// proportion, across it by the cubic of the ends' moves and turns, turned
// as its slope and twisted in proportion. Linear in the ends' states.
NodeState bent_by_small_turns(const NodeState& a, const NodeState& b, const Vec3& c, double s) {
    NodeState out{(1.0 - s) * a.move + s * b.move, (1.0 - s) * a.turn + s * b.turn};
    const double length = c.norm();
    if (!(length > 0.0)) return out;
    const Vec3 e = c / length;
    const auto across = [&](const Vec3& v) -> Vec3 { return v - v.dot(e) * e; };
    const CubicAt k(s);
    const Vec3 slope_a = a.turn.cross(c);
    const Vec3 slope_b = b.turn.cross(c);
    out.move = out.move.dot(e) * e + k.h1 * across(a.move) + k.h2 * slope_a + k.h3 * across(b.move) + k.h4 * slope_b;
    const Vec3 slope = k.g1 * across(a.move) + k.g2 * slope_a + k.g3 * across(b.move) + k.g4 * slope_b;
    out.turn = out.turn.dot(e) * e + e.cross(slope) / length;
    return out;
}

// The same of ends that move and turn far: the chord between the moved
// ends, turned onto them (a rigid turn of the member is carried exactly),
// the cubic and the twist of the ends' turns against that chord.
std::optional<NodeState> bent_by_turns(const NodeState& a, const NodeState& b, const Vec3& c, double s) {
    const double length = c.norm();
    const Vec3 moved = c + b.move - a.move;
    const double moved_length = moved.norm();
    if (!(length > 0.0) || !(moved_length > 0.0)) return std::nullopt;
    const Vec3 e = c / length;
    const Vec3 en = moved / moved_length;
    // The chord's turn, from e onto en; none defined at a half turn.
    const Vec3 axis = e.cross(en);
    const double sine = axis.norm();
    const double cosine = e.dot(en);
    if (!(sine > 0.0) && cosine < 0.0) return std::nullopt;
    const Vec3 chord_turn = sine > 0.0 ? Vec3(std::atan2(sine, cosine) / sine * axis) : Vec3::Zero();
    const elements::Mat3 rc = elements::rotation_vector_to_matrix(chord_turn);
    // The ends' turns against the turned chord, in current axes.
    const Vec3 wa = elements::rotation_matrix_to_vector(elements::rotation_vector_to_matrix(a.turn) * rc.transpose());
    const Vec3 wb = elements::rotation_matrix_to_vector(elements::rotation_vector_to_matrix(b.turn) * rc.transpose());
    const CubicAt k(s);
    NodeState out;
    out.move = a.move + s * (moved - c) + moved_length * (k.h2 * wa.cross(en) + k.h4 * wb.cross(en));
    const Vec3 w = ((1.0 - s) * wa + s * wb).dot(en) * en + en.cross(k.g2 * wa.cross(en) + k.g4 * wb.cross(en));
    // The vector of R(w) rc nearest the start's turn.
    const elements::Mat3 r = elements::rotation_vector_to_matrix(w) * rc;
    out.turn = elements::spun_rotation_vector(
        a.turn, elements::rotation_matrix_to_vector(r * elements::rotation_vector_to_matrix(a.turn).transpose()));
    return out;
}

}  // namespace

bool EarlierAnswers::has(const document::LoadReference& reference, std::size_t dofs) const {
    return dofs >= before_.size() * elements::kDofsPerNode &&
           std::any_of(answers_.begin(), answers_.end(), [&](const auto& a) { return a.first == reference; });
}

std::vector<double> EarlierAnswers::start(const document::LoadReference& reference, std::span<const double> u) const {
    constexpr std::size_t kDofs = elements::kDofsPerNode;
    if (!has(reference, u.size())) return {};
    const auto found = std::find_if(answers_.begin(), answers_.end(), [&](const auto& a) { return a.first == reference; });
    const std::vector<double>& answer = found->second;
    std::vector<double> out(u.begin(), u.end());
    for (std::size_t p = 0; p < before_.size(); ++p)
        if (before_[p] != kNone)
            std::copy_n(answer.begin() + static_cast<std::ptrdiff_t>(before_[p] * kDofs), kDofs,
                        out.begin() + static_cast<std::ptrdiff_t>(p * kDofs));
    const auto node = [](std::span<const double> v, std::size_t at) {
        return NodeState{Vec3(v[at], v[at + 1], v[at + 2]), Vec3(v[at + 3], v[at + 4], v[at + 5])};
    };
    // At a place of the divided model: the Newton state's and the answer's.
    const auto state = [&](std::span<const double> v, std::size_t place) { return node(v, place * kDofs); };
    const auto answered = [&](std::size_t place) { return node(answer, before_[place] * kDofs); };
    for (const Between& b : between_) {
        const Vec3 c(b.chord[0], b.chord[1], b.chord[2]);
        const double s = b.share;
        // The answer's shape of the member, and what the Newton state holds
        // at the node beyond its own shape of the member (the bending of the
        // loads between the ends).
        const NodeState own = bent_by_small_turns(state(u, b.from), state(u, b.to), c, s);
        const std::optional<NodeState> turned = bent_by_turns(answered(b.from), answered(b.to), c, s);
        const NodeState shape = turned ? *turned : bent_by_small_turns(answered(b.from), answered(b.to), c, s);
        const std::size_t at = b.place * kDofs;
        for (int k = 0; k < 3; ++k) {
            const auto i = static_cast<std::size_t>(k);
            out[at + i] = shape.move[k] + (u[at + i] - own.move[k]);
            out[at + 3 + i] = shape.turn[k] + (u[at + 3 + i] - own.turn[k]);
        }
        for (std::size_t k = 6; k < kDofs; ++k)
            out[at + k] = u[at + k] + (1.0 - s) * (answer[before_[b.from] * kDofs + k] - u[b.from * kDofs + k]) +
                          s * (answer[before_[b.to] * kDofs + k] - u[b.to * kDofs + k]);
    }
    return out;
}

SharedElastic::Values SharedElastic::find(const linear::ActiveSetSignature& active,
                                          const std::vector<kernels::DiagonalPair>& springs) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!entry_ || entry_->active != active || entry_->springs != springs) return nullptr;
    return entry_->values;
}

void SharedElastic::offer(const linear::ActiveSetSignature& active, const std::vector<kernels::DiagonalPair>& springs,
                          Values values) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!entry_) entry_ = Entry{active, springs, std::move(values)};
}

SecondOrderStage second_order_stage(const PreparedModel& prepared, kernels::SymbolicCholeskyPtr stiffness,
                                    bool with_starts, std::shared_ptr<const FirstOrderStarts> starts) {
    SecondOrderStage stage{std::move(stiffness), MemberTerms::build(prepared), nullptr, nullptr, nullptr};
    if (with_starts) stage.starts = starts ? std::move(starts) : first_order_starts(prepared, stage.stiffness);
    if (linear::uses_rigid_elimination(prepared)) return stage;
    stage.elastic = std::make_shared<SharedElastic>();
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
