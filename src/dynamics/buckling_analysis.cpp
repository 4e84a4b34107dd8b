#include "dynamics/buckling_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "assembly/dof_groups.hpp"
#include "assembly/element_assembly.hpp"
#include "assembly/support_dofs.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/parallel.hpp"
#include "document/diagnostic_codes.hpp"
#include "dynamics/coarse_members.hpp"
#include "dynamics/effective_lengths.hpp"
#include "dynamics/eigen_warnings.hpp"
#include "dynamics/messages.hpp"
#include "dynamics/mode_shapes.hpp"
#include "dynamics/reference_state.hpp"
#include "elements/curves.hpp"
#include "elements/dof_layout.hpp"
#include "elements/element_dofs.hpp"
#include "kernels/eigen_solver.hpp"
#include "preparation/member_refinement.hpp"

namespace zelk::dynamics {

namespace {

constexpr std::size_t kTripletsPerMember = 196;
// A window short of positive eigenvalues is widened by this factor.
constexpr std::size_t kWindowGrowth = 2;
// The size of the pseudo-random part of a guess inside divided members, a
// share of the mode's: enough for the shift-invert iteration to draw out
// the modes that lie there within a few steps; as large as the mode, it
// cost the divided run of the buckling bench building 2 % more
// instructions, this share nothing.
constexpr double kGuessNoiseShare = 1e-2;

// The refusal of a problem without a positive critical load factor.
class NoPositiveFactor : public Error {
public:
    NoPositiveFactor() : Error(messages::kNoPositiveFactor) {}
};

kernels::CscMatrix negated_geometric_stiffness(const assembly::MemberGeometricStiffnessList& contributions,
                                                std::size_t n) {
    kernels::SparseAssembler assembler(n, kTripletsPerMember * contributions.size());
    for (const auto& c : contributions)
        if (c) assembly::element_matrix_assemble(c->dofs, assembler, c->matrix);
    kernels::CscMatrix b = kernels::build_csc(assembler);
    for (double& v : b.values) v = -v;
    return b;
}

// The stiffness on the free DOFs of `held`: the problem's own, or made here.
std::shared_ptr<const kernels::FreeDofStiffness> free_stiffness_of(const BucklingProblem& problem) {
    if (!problem.free_stiffness)
        return std::make_shared<const kernels::FreeDofStiffness>(
            kernels::factorise_free_stiffness(problem.stiffness, problem.held_dofs, problem.dof_groups.get()));
    const kernels::FreeDofStiffness& k = *problem.free_stiffness;
    std::vector<char> held(problem.stiffness.nrows, 0);
    for (const std::size_t d : problem.held_dofs)
        if (d < held.size()) held[d] = 1;
    bool same = k.free_index.size() == held.size();
    for (std::size_t i = 0; same && i < held.size(); ++i) same = (k.free_index[i] == kernels::kNotFree) == (held[i] != 0);
    if (!same) throw InternalError(messages::kBucklingStiffnessOtherDofs);
    return problem.free_stiffness;
}

std::size_t positive_count(const kernels::EigenSolution& s) {
    const auto positive = [](const kernels::EigenPair& p) { return p.eigenvalue > kPositiveLoadFactor; };
    return static_cast<std::size_t>(std::count_if(s.pairs.begin(), s.pairs.end(), positive));
}

constexpr double kGravityDirectionFloor = 1e-12;

// Opposite to gravity; +Y when the options give no direction.
Vec3 vertical(const document::AnalysisOptions& options) {
    const Vec3 g(options.gravity_direction[0], options.gravity_direction[1], options.gravity_direction[2]);
    const double length = g.norm();
    return length > kGravityDirectionFloor ? Vec3(-g / length) : Vec3(0.0, 1.0, 0.0);
}

std::optional<std::vector<document::LinearizedSupportStiffness>> linearized_supports(
    const model::PreparedModel& prepared, const model::SolveState& state) {
    const std::vector<kernels::DiagonalPair> springs = assembly::support_springs(prepared, state);
    if (springs.empty()) return std::nullopt;
    std::vector<document::LinearizedSupportStiffness> rows;
    for (const auto& [dof, k] : springs)
        rows.push_back({prepared.dof_layout().node_of_dof(dof),
                        static_cast<document::SupportDof>(dof % elements::kDofsPerNode), k});
    return rows;
}

std::optional<std::vector<document::LinearizedHingeStiffness>> linearized_hinges(
    const model::PreparedModel& prepared, const model::SolveState& state) {
    const std::vector<elements::HingeCurveStiffness> curves =
        elements::update_hinge_curve_stiffness(prepared.model(), state.trial.hinge_end_forces);
    if (curves.empty()) return std::nullopt;
    constexpr std::uint8_t kLastHingeDof = 5;
    std::vector<document::LinearizedHingeStiffness> rows;
    for (const elements::HingeCurveStiffness& c : curves)
        rows.push_back({c.member_id, c.end == 0 ? document::HingeEnd::start : document::HingeEnd::end,
                        static_cast<document::HingeDof>(std::min(c.dof, kLastHingeDof)), c.stiffness});
    return rows;
}

std::vector<document::LoadReference> reference_loads(const model::PreparedModel& prepared,
                                                     const document::BucklingAnalysisSettings& settings) {
    std::vector<document::LoadReference> refs;
    if (settings.all_combinations.value_or(false)) {
        for (const document::LoadCombination& c : prepared.analysis().load_combinations)
            refs.push_back(document::LoadReference::load_combination(c.id));
        if (refs.empty()) throw Error(messages::kNoCombinations);
        return refs;
    }
    if (settings.references) {
        if (settings.references->empty()) throw Error(messages::kEmptyReferences);
        return *settings.references;
    }
    if (settings.reference) return {*settings.reference};
    throw Error(messages::kNoReference);
}

// What `bounded`, a division for `modes`, served, into `served`: where the
// bound narrowed the division, the members left coarser and the lowest
// factor found they do not serve.
void served_by(const BoundedDivision& bounded, const BucklingModes& modes, FactorsServed& served) {
    served.coarse.reset();
    if (bounded.full) return;
    served.most_modes = bounded.most_modes;
    FactorsServed::Coarse coarse;
    coarse.members = bounded.coarser_members();
    if (bounded.modes < modes.modes.size()) coarse.load_factor = modes.modes[bounded.modes].critical_load_factor;
    coarse.divided_free_dofs = bounded.full_free_dofs;
    coarse.reference_free_dofs = served.allowance ? served.allowance->reference_free_dofs : 0;
    served.coarse = std::move(coarse);
}

// The modes of `previous` as guesses for a model's solve: each mode's shape
// at the nodes it shares with the model as drawn (0 at the connector DOFs),
// and at the nodes inside divided members pseudo-random values of
// kGuessNoiseShare of the mode's size. The model before the division could
// not move those nodes on their own: a family of modes it could not show
// (members buckling out of the plane of a frame whose joints are held out
// of it) lies wholly there, and guesses that are zero there span none of
// it, nor does the Krylov space grown from them (asked for 8 modes or more,
// a 10-storey frame's lowest factor came out 3.9 where it is 2.6).
kernels::DenseMatrix mode_guesses(const model::PreparedModel& prepared, std::size_t n,
                                  const document::BucklingResults& previous) {
    const std::size_t count = previous.modes.size();
    const elements::NodeNumbering& numbering = prepared.dof_layout().nodes;
    kernels::DenseMatrix start = kernels::eigen_start_block(n, count);
    std::vector<char> inside(n, 0);
    for (const std::uint32_t id : prepared.internal_nodes()) {
        const std::size_t first = elements::kDofsPerNode * numbering.place(id);
        std::fill_n(inside.begin() + static_cast<std::ptrdiff_t>(first), elements::kDofsPerNode, 1);
    }
    for (std::size_t j = 0; j < count; ++j) {
        const std::vector<double> v =
            mode_vector_at_nodes(prepared.drawn_nodes(), numbering, n, previous.modes[j].displacements);
        double size = 0.0;
        for (const double x : v) size = std::max(size, std::fabs(x));
        const std::span<double> column(start.data.data() + j * n, n);
        for (std::size_t i = 0; i < n; ++i) column[i] = inside[i] ? kGuessNoiseShare * size * column[i] : v[i];
    }
    return start;
}

// The results of reference `i` of `refs` in `previous`, when it has them.
const document::BucklingResults* previous_run(const BucklingAnalyses* previous, std::size_t i, std::size_t runs) {
    if (previous == nullptr) return nullptr;
    if (runs == 1) return &previous->buckling;
    if (!previous->runs || i >= previous->runs->size() || !(*previous->runs)[i].results) return nullptr;
    return &*(*previous->runs)[i].results;
}

// The reference state of run `i` in `previous`, when it kept one.
const ReferenceByNode* previous_state(const BucklingAnalyses* previous, std::size_t i) {
    if (previous == nullptr || i >= previous->reference_states.size() || !previous->reference_states[i])
        return nullptr;
    return &*previous->reference_states[i];
}

BucklingAnalyses buckling_on(const model::PreparedModel& prepared, const document::BucklingAnalysisSettings& settings,
                             const BucklingAnalyses* previous, const DividesAgain& divides_again) {
    const std::vector<document::LoadReference> refs = reference_loads(prepared, settings);
    std::vector<std::optional<ReferenceByNode>> states(refs.size());
    std::vector<FactorsServed> served(refs.size());
    if (previous != nullptr && previous->served.size() == refs.size()) served = previous->served;
    // The input of run `i`: the run before, its state and its bound.
    const auto input_of = [&](std::size_t i) -> BucklingRunInput {
        return {.previous = previous_run(previous, i, refs.size()),
                .undivided = previous_state(previous, i),
                .divides = true,
                .served = served[i],
                .divides_again = divides_again};
    };
    if (refs.size() == 1) {
        BucklingRunOutput run = run_buckling(prepared, settings, refs.front(), input_of(0));
        BucklingAnalyses one;
        one.buckling = std::move(run.results);
        one.division = std::move(run.division);
        states.front() = std::move(run.reference_state);
        served.front() = std::move(*run.served);
        one.reference_states = std::move(states);
        one.served = std::move(served);
        return one;
    }

    // Each run owns its state and matrices and only reads the prepared model.
    std::vector<preparation::MemberDivision> divisions(refs.size());
    std::vector<document::BucklingRun> runs =
        parallel::parallel_map_in_slices(refs.size(), kBucklingRunsInFlight, [&](std::size_t i) {
            document::BucklingRun run;
            run.reference = refs[i];
            try {
                BucklingRunOutput out = run_buckling(prepared, settings, refs[i], input_of(i));
                run.results = std::move(out.results);
                divisions[i] = std::move(out.division);
                states[i] = std::move(out.reference_state);
                served[i] = std::move(*out.served);
            } catch (const Error& e) {
                run.error = e.message();
            }
            return run;
        });
    const auto first = std::find_if(runs.begin(), runs.end(), [](const auto& r) { return r.results.has_value(); });
    if (first == runs.end()) throw Error(messages::kAllRunsFailed, runs.size(), *runs.front().error);
    BucklingAnalyses out{*first->results, std::move(runs), {}, std::move(states), std::move(served)};
    for (const preparation::MemberDivision& d : divisions) preparation::merge_division(out.division, d);
    return out;
}

}  // namespace

void add_undivided_buckling_warnings(
    BucklingAnalyses& analyses,
    const std::function<std::vector<std::uint32_t>(std::span<const std::uint32_t>)>& drawn_ids) {
    const auto warning_of = [&](std::size_t i) -> std::optional<document::SolverMessage> {
        if (i >= analyses.served.size() || !analyses.served[i].coarse) return std::nullopt;
        const FactorsServed::Coarse& coarse = *analyses.served[i].coarse;
        if (!(coarse.load_factor > 0.0) || coarse.members.empty()) return std::nullopt;
        return buckling_undivided_members_warning(drawn_ids(coarse.members), coarse.load_factor,
                                                  coarse.divided_free_dofs, coarse.reference_free_dofs,
                                                  kReferencePieces);
    };
    if (!analyses.runs) {
        if (const auto w = warning_of(0)) analyses.buckling.warnings.push_back(*w);
        return;
    }
    bool first = true;
    for (std::size_t i = 0; i < analyses.runs->size(); ++i) {
        document::BucklingRun& run = (*analyses.runs)[i];
        if (!run.results) continue;
        const auto w = warning_of(i);
        if (w) run.results->warnings.push_back(*w);
        if (w && first) analyses.buckling.warnings.push_back(*w);
        first = false;
    }
}

void check_buckling_references(const model::PreparedModel& prepared,
                               const document::BucklingAnalysisSettings& settings) {
    const std::vector<document::LoadReference> refs = reference_loads(prepared, settings);
    if (refs.size() == 1) {
        check_load_reference(prepared, refs.front());
        return;
    }
    std::string first;
    for (const document::LoadReference& reference : refs) {
        try {
            check_load_reference(prepared, reference);
            return;
        } catch (const Error& e) {
            if (first.empty()) first = e.message();
        }
    }
    throw Error(messages::kAllRunsFailed, refs.size(), first);
}

MemberSetMap first_member_set_of(const document::Model& model) {
    MemberSetMap map;
    for (const document::MemberSet& set : model.member_sets)
        for (const std::uint32_t id : set.member_ids) map.emplace(id, set.id);
    return map;
}

std::vector<std::optional<double>> member_mode_energies(const assembly::MemberGeometricStiffnessList& contributions,
                                                        std::span<const double> phi) {
    std::vector<std::optional<double>> energies;
    energies.reserve(contributions.size());
    for (const auto& c : contributions) {
        if (!c) {
            energies.emplace_back();
            continue;
        }
        const elements::Vector14 u = elements::element_dof_gather(c->dofs, phi);
        energies.emplace_back(u.dot(c->matrix * u));
    }
    return energies;
}

namespace {

// The first p positive pairs of `solution` as modes (those of
// `BucklingSolve`), without warnings.
BucklingModes kept_modes(const kernels::EigenSolution& solution, std::size_t p, const BucklingProblem& problem,
                         const ModeFrame& frame) {
    const document::Model& model = frame.model;
    const elements::NodeNumbering& numbering = frame.numbering;
    const std::span<const document::Node> drawn_nodes = frame.drawn_nodes;
    BucklingModes result;
    const WholeMotion whole(model, numbering);
    for (const kernels::EigenPair& pair : solution.pairs) {
        if (result.kept.size() == p) break;
        if (!(pair.eigenvalue > kPositiveLoadFactor)) continue;
        document::BucklingMode mode;
        mode.mode = static_cast<std::uint32_t>(result.kept.size() + 1);
        mode.critical_load_factor = pair.eigenvalue;
        std::vector<double> shape = pair.mode_vector;
        if (problem.tied_layout) elements::complete_tied_nodes(*problem.tied_layout, shape);
        // Scaled on its whole motion, inside every member (divided or not)
        // included: the nodes as drawn show their own share of it, which in
        // a mode of members buckling between their joints is small, and in
        // a sway that bends the columns between their floors below 1.
        KeptMode kept{pair.eigenvalue, scaled_mode_shape(shape, whole.scale(shape).divisor()), 0.0};
        mode.classification = classify_drawn_buckling_mode(model.nodes, drawn_nodes, numbering, kept.vector, frame.up);
        const std::vector<std::optional<double>> energies = member_mode_energies(problem.contributions, kept.vector);
        for (const std::optional<double>& e : energies)
            if (e) kept.norm -= *e;
        std::map<std::uint32_t, double> by_set;
        double total = 0.0;
        for (std::size_t i = 0; i < energies.size() && i < model.members.size(); ++i) {
            if (!energies[i]) continue;
            const double e = std::fabs(*energies[i]);
            total += e;
            const auto set = frame.member_sets.find(model.members[i].id);
            if (set != frame.member_sets.end()) by_set[set->second] += e;
        }
        if (total > 0.0)
            for (auto& [set, share] : by_set) share /= total;
        mode.participation_by_member_set = std::move(by_set);
        mode.displacements = mode_shape_node_displacements(drawn_nodes, numbering, kept.vector);
        result.modes.push_back(std::move(mode));
        result.kept.push_back(std::move(kept));
    }
    return result;
}

}  // namespace

BucklingSolve::BucklingSolve(const BucklingProblem& problem, const EigenSettings& settings, const ModeFrame& frame,
                             bool passing)
    : problem_(problem),
      settings_(settings),
      frame_(frame),
      passing_wanted_(passing),
      p_(std::max<std::size_t>(settings.modes, 1)),
      b_(negated_geometric_stiffness(problem.contributions, problem.stiffness.nrows)),
      k_(free_stiffness_of(problem)) {
    // An indefinite K_g (members in tension and in compression) gives
    // eigenvalues of both signs, and the window takes those nearest zero:
    // many small negative ones can fill it. A full window short of positive
    // ones is widened, on the same factor.
    const std::size_t n = problem.stiffness.nrows;
    widest_ = std::min(n, kWidestWindowFactor * p_ + kWidestWindowMargin);
    window_ = std::min(n, p_);
    solve_ = std::make_unique<kernels::EigenSolve>(*k_, b_, eigen_options());
}

BucklingSolve::~BucklingSolve() = default;

kernels::EigenOptions BucklingSolve::eigen_options() const {
    // A run without guesses takes a first look at the spectrum, which a
    // clustered one (a building's sway modes) shifts toward.
    return {.mode_count = window_,
            .tolerance = settings_.tolerance,
            .iteration_limit = settings_.max_iterations,
            .start = problem_.start.ncols > 0 ? &problem_.start : nullptr,
            .target = problem_.target,
            .first_look = true,
            .coarse_tolerance = passing_wanted_ ? kPassingModesTolerance : 0.0};
}

kernels::EigenPause BucklingSolve::advance() {
    passing_.reset();
    for (;;) {
        const kernels::EigenPause pause = solve_->advance();
        const kernels::EigenSolution& solution = solve_->solution();
        if (pause == kernels::EigenPause::Look) return pause;
        if (pause == kernels::EigenPause::Coarse) {
            // A mechanism's modes (K shifted) and a window short of positive
            // ones go on, as the checks of `modes` read the final pairs.
            if (solution.shift > 0.0 || positive_count(solution) < p_) continue;
            passing_ = kept_modes(solution, p_, problem_, frame_);
            return pause;
        }
        if (positive_count(solution) < p_ && solution.pairs.size() == window_ && window_ < widest_) {
            window_ = std::min(widest_, kWindowGrowth * window_);
            solve_ = std::make_unique<kernels::EigenSolve>(*k_, b_, eigen_options());
            continue;
        }
        return pause;
    }
}

double BucklingSolve::look_highest() const { return solve_->look_highest(); }

void BucklingSolve::keep_unshifted() { solve_->keep_unshifted(); }

BucklingModes BucklingSolve::modes() {
    const kernels::EigenSolution& solution = solve_->solution();
    // A mechanism (K not positive definite, shifted) buckles under any load
    // that moves it: its rigid-body motions are eigenvalues 0, which no
    // positive load factor may hide.
    if (solution.shift > 0.0)
        for (const kernels::EigenPair& pair : solution.pairs)
            if (std::fabs(pair.eigenvalue) <= kernels::kRigidBodyShiftShare * solution.shift)
                throw Error(messages::kBucklingMechanism,
                            largest_motion_text(frame_.drawn_nodes, frame_.numbering, pair.mode_vector));

    BucklingModes result = passing_ ? std::move(*passing_) : kept_modes(solution, p_, problem_, frame_);
    result.passed = passing_.has_value();
    passing_.reset();
    if (result.kept.empty()) throw NoPositiveFactor();

    // The caller asked for p load factors, not for the window: the shortfall
    // of kept modes is what it is told.
    result.free_dofs = solution.free_dofs;
    result.warnings = eigen_solution_warnings(solution, solution.pairs.size());
    if (result.kept.size() < p_ && solution.requested >= solution.free_dofs &&
        positive_at(b_, problem_.divided_dofs))
        // The window held every eigenvalue of the members as divided.
        result.warnings.push_back(fewer_factors_divided_warning(p_, result.kept.size(), solution.free_dofs));
    else if (result.kept.size() < p_ && solution.requested >= solution.free_dofs)
        // The window held every eigenvalue: there are no more.
        result.warnings.push_back(
            {document::codes::buckling_fewer_modes,
             logging::format("{} critical load factors were asked for and the model has {} free DOFs: its {} "
                             "positive ones were found, all there are (the other eigenvalues are negative, of "
                             "members in tension, or none: DOFs without geometric stiffness).",
                             p_, solution.free_dofs, result.kept.size())});
    else if (result.kept.size() < p_)
        result.warnings.push_back(
            {document::codes::buckling_fewer_modes,
             logging::format("{} critical load factors were asked for and {} positive ones found among the {} "
                             "eigenvalues nearest zero; members in tension give negative eigenvalues that can fill "
                             "the window. The missing factors, if any, lie above the largest one reported.",
                             p_, result.kept.size(), solution.pairs.size())});
    return result;
}

namespace {

// The buckling problem about the reference state `ref` (its stiffness and
// factor taken over), started from the modes of `previous` where given.
BucklingProblem buckling_problem(const model::PreparedModel& prepared, LinearizedReference& ref,
                                 const document::BucklingResults* previous) {
    BucklingProblem problem;
    problem.stiffness = std::move(ref.stiffness);
    problem.contributions = assembly::collect_member_geometric_stiffness(prepared, ref.state, true);
    // Plates add nothing to the geometric stiffness: without members that
    // carry an axial force there is none.
    if (!prepared.model().plate_elements.empty() &&
        std::none_of(problem.contributions.begin(), problem.contributions.end(),
                     [](const auto& c) { return c && !c->matrix.isZero(0.0); }))
        throw Error(messages::kPlatesAlone);
    problem.held_dofs = assembly::fixed_support_dofs(prepared, ref.state);
    problem.dof_groups = assembly::node_dof_groups(prepared.dof_layout());
    if (prepared.dof_layout().completes_nodes()) problem.tied_layout = prepared.shared_dof_layout();
    problem.divided_dofs = divided_member_dofs(prepared);
    problem.free_stiffness = std::move(ref.free_stiffness);
    if (previous != nullptr && !previous->modes.empty()) {
        problem.start = mode_guesses(prepared, problem.stiffness.nrows, *previous);
        problem.target = kPreviousFactorShare * previous->modes.front().critical_load_factor;
    }
    return problem;
}

}  // namespace

BucklingRunOutput run_buckling(const model::PreparedModel& prepared, const document::BucklingAnalysisSettings& settings,
                               const document::LoadReference& reference, const BucklingRunInput& input) {
    if (const auto copy = rigid_as_stiff_members_copy(prepared)) {
        BucklingRunOutput out = run_buckling(*copy, settings, reference, input);
        out.results.warnings.push_back(eigen_rigid_links_warning());
        return out;
    }
    BucklingRunOutput out;
    out.served = input.served;
    const document::BucklingResults* const previous = input.previous;
    const DividesAgain& divides_again = input.divides_again;
    FactorsServed* const served = out.served ? &*out.served : nullptr;
    LinearizedReference ref = solve_reference_state(prepared, reference, input.undivided);
    BucklingProblem problem = buckling_problem(prepared, ref, previous);
    // Each member's reference force at the end where it is the larger (in
    // magnitude), and its compression there.
    std::vector<double> forces(problem.contributions.size(), 0.0), compressions(forces.size(), 0.0);
    for (std::size_t i = 0; i < forces.size(); ++i)
        if (problem.contributions[i] && problem.contributions[i]->axial_force) {
            const double change =
                i < ref.state.axial_force_changes.size() ? std::fabs(ref.state.axial_force_changes[i]) : 0.0;
            const double mean = *problem.contributions[i]->axial_force;
            forces[i] = mean + (mean < 0.0 ? -0.5 : 0.5) * change;
            compressions[i] = std::min(mean - 0.5 * change, 0.0);
        }
    // The members that buckle on their own up to the load factor alpha:
    // compressed members alone.
    const auto buckling_on_their_own = [&](double alpha) {
        return preparation::division_for_axial_forces(prepared, compressions, alpha,
                                                      preparation::kBucklingWaveLimit);
    };
    // The members' reference forces both ways (their means), for the
    // estimate of what the modes need.
    std::vector<double> means(problem.contributions.size(), 0.0);
    for (std::size_t i = 0; i < means.size(); ++i)
        if (problem.contributions[i] && problem.contributions[i]->axial_force)
            means[i] = *problem.contributions[i]->axial_force;
    const preparation::EigenPencil pencil{true, means, document::MassFormulation::Consistent,
                                          ref.state.axial_force_changes, true};
    // The division serving the lowest k modes found: the waves of the
    // members' forces up to the highest load factor among them, less what
    // the modes need. A member in tension has no buckling of its own, but
    // the modes bend it: one element taut past the limit cannot follow their
    // shape there and stiffens them.
    const auto serving = [&](const BucklingModes& modes, std::size_t k) {
        double alpha = 0.0;
        for (std::size_t i = 0; i < k; ++i) alpha = std::max(alpha, modes.modes[i].critical_load_factor);
        const preparation::MemberDivision asked =
            preparation::division_for_axial_forces(prepared, forces, alpha, preparation::kBucklingWaveLimit);
        std::vector<preparation::EigenPairView> pairs;
        for (std::size_t i = 0; i < k; ++i)
            pairs.push_back({modes.kept[i].load_factor, modes.kept[i].vector, modes.kept[i].norm});
        return preparation::division_the_modes_need(prepared, asked, pencil, pairs);
    };
    // The modes asked, as many as a division before left to solve; the
    // division bounded by the allowance of the model as drawn.
    const std::size_t asked = modes_asked(settings.num_modes);
    const std::size_t solved = modes_solved(asked, served != nullptr ? served->most_modes : 0);
    if (served != nullptr) served->capped = solved < asked;
    const auto division_of = [&](const BucklingModes& modes) {
        const std::size_t found = modes.kept.size();
        if (served != nullptr && !served->allowance) served->allowance = division_allowance(prepared, modes.free_dofs);
        const DivisionAllowance allowance =
            served != nullptr ? *served->allowance : division_allowance(prepared, modes.free_dofs);
        return bounded_division(solved, found, modes.free_dofs, allowance, {},
                                [&](std::size_t k) { return serving(modes, std::min(k, found)); });
    };
    // Modes whose division the caller divides the model for are only its
    // division and the divided model's start: the solve pauses at them, and
    // the division of the modes taken is kept, as it is theirs. Such modes
    // are expected where members buckle on their own below the highest load
    // factor a first look sees (an estimate from above) and the caller
    // divides for them.
    const bool passing = input.divides && divides_again;
    std::optional<BoundedDivision> passed_division;
    const MemberSetMap member_sets = first_member_set_of(prepared.model());
    BucklingModes modes;
    document::BucklingResults& results = out.results;
    results.reference = reference;
    try {
        BucklingSolve solve(
            problem, eigen_settings(static_cast<std::uint32_t>(solved), settings.tolerance, settings.max_iterations),
            {prepared.model(), prepared.dof_layout().nodes, prepared.drawn_nodes(), member_sets,
             vertical(prepared.options())},
            passing);
        for (kernels::EigenPause pause = solve.advance(); pause != kernels::EigenPause::Done;
             pause = solve.advance()) {
            if (pause == kernels::EigenPause::Look) {
                const preparation::MemberDivision asked = buckling_on_their_own(solve.look_highest());
                if (!asked.empty() && divides_again(asked)) solve.keep_unshifted();
                continue;
            }
            BoundedDivision bounded = division_of(solve.passing_modes());
            if (divides_again(bounded.division)) {
                passed_division = std::move(bounded);
                break;
            }
        }
        modes = solve.modes();
    } catch (const Error& e) {
        // Compressed members drawn whole between joints that hold them show
        // nothing of their own buckling: cut in two, they do.
        if (!dynamic_cast<const kernels::NothingToMove*>(&e) && !dynamic_cast<const NoPositiveFactor*>(&e)) throw;
        preparation::MemberDivision halves = preparation::halved_members(
            prepared, [&](std::size_t i, const preparation::BendingProperties&) { return compressions[i] < 0.0; });
        if (!input.divides || !divides_again || halves.empty() || !divides_again(halves)) throw;
        out.division = std::move(halves);
        return out;
    }
    results.warnings = std::move(ref.warnings);
    if (const std::size_t plates = prepared.model().plate_elements.size(); plates > 0)
        results.warnings.push_back(
            {document::codes::buckling_plates_ignored,
             logging::format("Geometric stiffness is assembled from members only: {} plate element(s) contribute no "
                             "buckling stiffness. α_cr covers the frame alone and is unconservative if plate "
                             "stability governs.",
                             plates)});
    results.warnings.insert(results.warnings.end(), modes.warnings.begin(), modes.warnings.end());
    if (input.divides) {
        BoundedDivision bounded = modes.passed && passed_division ? std::move(*passed_division) : division_of(modes);
        if (served != nullptr) served_by(bounded, modes, *served);
        out.division = std::move(bounded.division);
    }
    // Fewer factors than asked because the bound left the count unsolved
    // are not all there are: the caller says what comes back.
    if (solved < asked)
        std::erase_if(results.warnings, [](const document::SolverMessage& w) {
            return w.code == document::codes::buckling_fewer_modes || w.code == document::codes::eigen_fewer_modes;
        });
    if (settings.member_effective_lengths.value_or(false))
        results.member_effective_lengths = buckling_effective_lengths(
            prepared, problem.contributions, modes.kept, modes.modes, member_sets,
            settings.participation_threshold.value_or(kDefaultParticipationThreshold), ref.state);
    if (input.divides && problem.free_stiffness && !out.division.empty())
        out.reference_state = reference_by_node(prepared, ref.state);
    results.linearized_support_stiffness = linearized_supports(prepared, ref.state);
    results.linearized_hinge_stiffness = linearized_hinges(prepared, ref.state);
    results.modes = std::move(modes.modes);
    return out;
}

BucklingAnalyses run_buckling_analyses(const model::PreparedModel& prepared,
                                       const document::BucklingAnalysisSettings& settings,
                                       const BucklingAnalyses* previous, const DividesAgain& divides_again) {
    if (const auto copy = rigid_as_stiff_members_copy(prepared)) {
        BucklingAnalyses out = buckling_on(*copy, settings, previous, divides_again);
        out.buckling.warnings.push_back(eigen_rigid_links_warning());
        if (out.runs)
            for (document::BucklingRun& run : *out.runs)
                if (run.results) run.results->warnings.push_back(eigen_rigid_links_warning());
        return out;
    }
    return buckling_on(prepared, settings, previous, divides_again);
}

}  // namespace zelk::dynamics
