#include "dynamics/modal_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "assembly/dof_groups.hpp"
#include "assembly/support_dofs.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "document/diagnostic_codes.hpp"
#include "dynamics/coarse_members.hpp"
#include "dynamics/eigen_warnings.hpp"
#include "dynamics/mass_matrix.hpp"
#include "dynamics/messages.hpp"
#include "dynamics/mode_shapes.hpp"
#include "dynamics/reference_state.hpp"
#include "kernels/eigen_solver.hpp"
#include "preparation/member_refinement.hpp"

namespace zelk::dynamics {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPositiveFloor = 1e-30;
constexpr double kPositiveCeiling = 1e30;
constexpr double kNegativeShare = 1e-8;  // of the reference eigenvalue
constexpr double kModalMassFloor = 1e-30;
constexpr int kMessageDecimals = 3;
// A mode whose own weight along it would move the model this many times
// its extent is a mechanism's (`mechanism_warning`).
constexpr double kMechanismReach = 20.0;
// The DOFs of a node inside a divided member that an eigen solve works on:
// its translations and turns (its warping DOF carries no mass, and the dense
// solve condenses it out).
constexpr std::size_t kDofsWithMass = 6;

// A preloaded structure beyond its buckling load has negative eigenvalues.
// Negative values within 1e-8 of the smallest positive one are rounding
// around a zero mode; with no positive value at all the scale is the largest
// magnitude, so a structure that is unstable in every returned mode fails too.
void refuse_negative_eigenvalues(const std::vector<kernels::EigenPair>& pairs, std::string_view label) {
    double smallest_positive = std::numeric_limits<double>::infinity();
    double largest_magnitude = 0.0;
    for (const kernels::EigenPair& p : pairs) {
        if (p.eigenvalue > kPositiveFloor) smallest_positive = std::min(smallest_positive, p.eigenvalue);
        largest_magnitude = std::max(largest_magnitude, std::fabs(p.eigenvalue));
    }
    const double scale = std::isfinite(smallest_positive)
                             ? std::min(kPositiveCeiling, std::max(kPositiveFloor, smallest_positive))
                             : largest_magnitude;
    const double threshold = kNegativeShare * scale;
    for (const kernels::EigenPair& p : pairs)
        if (p.eigenvalue < 0.0 && std::fabs(p.eigenvalue) > threshold)
            throw Error(messages::kPreloadedNegativeEigenvalue, label, sci_f64_text(p.eigenvalue, kMessageDecimals));
}

// The record of a mode from its normalised shape phi, M phi and the shape
// the results show (phi with the nodes inside cut bars written from their
// ties).
document::ModeShape mode_shape(std::uint32_t number, const kernels::EigenPair& pair, std::span<const double> phi,
                               std::span<const double> m_phi, std::span<const double> shown,
                               std::span<const document::Node> nodes, const elements::DofLayout& layout) {
    document::ModeShape m;
    m.mode = number;
    m.eigenvalue = pair.eigenvalue > 0.0 ? pair.eigenvalue : 0.0;  // a NaN too
    m.angular_frequency = std::sqrt(m.eigenvalue);
    m.natural_frequency = m.angular_frequency / kTwoPi;
    if (m.natural_frequency > 0.0) m.period = 1.0 / m.natural_frequency;

    double modal_mass = 0.0;
    for (std::size_t i = 0; i < phi.size(); ++i) modal_mass += phi[i] * m_phi[i];
    m.modal_mass = modal_mass;
    m.participation_factors = participation_sums(m_phi, layout);
    for (std::size_t k = 0; k < 6; ++k)
        m.effective_mass[k] = std::fabs(modal_mass) > kModalMassFloor
                                  ? m.participation_factors[k] * m.participation_factors[k] / modal_mass
                                  : 0.0;
    m.displacements = mode_shape_node_displacements(nodes, layout.nodes, shown);
    return m;
}

double angular_frequency_of(double eigenvalue) { return eigenvalue > 0.0 ? std::sqrt(eigenvalue) : 0.0; }

// A stiffness that is not positive definite was shifted, and modes at
// omega ~ 0 came back: the structure is a mechanism, and they are its
// rigid-body motions with mass. Where the stiffness factorised, a mode
// resisted so little that its own weight along it (the load M phi g, which
// moves it by g / omega^2 at its largest translation) would carry it more
// than kMechanismReach times the model's extent is no vibration of a
// structure either: a mechanism held only by round-off, or by the
// regularising stiffness bars keep at their free DOFs (a Warren truss whose
// top chord, held sideways by pinned diagonals alone, slid in Z at
// 0.002 Hz). A pendulum of the model's size has g / omega^2 = its extent; a
// 300 m tower at 0.1 Hz moves 25 m.
std::optional<document::SolverMessage> mechanism_warning(const kernels::EigenSolution& solution,
                                                         std::span<const document::Node> nodes,
                                                         const elements::NodeNumbering& numbering, double gravity,
                                                         bool geometric_preload) {
    std::size_t rigid = 0;
    std::string first;
    if (solution.shift > 0.0) {
        for (std::size_t i = 0; i < solution.pairs.size(); ++i) {
            if (!(std::fabs(solution.pairs[i].eigenvalue) <= kernels::kRigidBodyShiftShare * solution.shift)) continue;
            if (rigid++ == 0)
                first = logging::format("; mode {} moves {} most", i + 1,
                                        largest_motion_text(nodes, numbering, solution.pairs[i].mode_vector));
        }
        if (rigid > 0)
            return document::SolverMessage{
                document::codes::modal_mechanism,
                logging::format("The structure is a mechanism: its stiffness is not positive definite, so the modes "
                                "were found with a spectral shift, and {} of them are rigid-body motions at ω ≈ 0{}. "
                                "Support or connect what moves freely.",
                                rigid, first)};
    }
    // A preload near its buckling load softens a sound structure as far.
    if (geometric_preload || solution.pairs.empty()) return std::nullopt;
    const double extent = mode_scale(nodes, numbering, solution.pairs.front().mode_vector).extent;
    const double least = gravity / (kMechanismReach * extent);
    std::vector<std::uint32_t> loose;
    for (std::size_t i = 0; i < solution.pairs.size(); ++i)
        if (!(solution.pairs[i].eigenvalue > least)) loose.push_back(static_cast<std::uint32_t>(i + 1));
    if (loose.empty() || !(extent > 0.0)) return std::nullopt;
    const kernels::EigenPair& pair = solution.pairs[loose.front() - 1];
    return document::SolverMessage{
        document::codes::modal_mechanism,
        logging::format("The structure is nearly a mechanism: {} mode(s) ({}) are resisted so little that their own "
                        "weight along them would move it by more than {} times its extent of {} m (ω² at most {} "
                        "1/s²), a motion held only by round-off or by the small stiffness bars keep at their free "
                        "DOFs; mode {} ({} Hz) moves {} most. Support or connect what moves freely.",
                        loose.size(), member_id_list(loose), kMechanismReach, fixed_f64_text(extent, 3),
                        sci_f64_text(least, 3), loose.front(),
                        sci_f64_text(angular_frequency_of(pair.eigenvalue) / kTwoPi, 3),
                        largest_motion_text(nodes, numbering, pair.mode_vector))};
}

// The lowest angular frequency at which one of `members` (by id) no longer
// resolves its waves with the pieces `division` gives it (one where none;
// infinite for no member).
double resolved_as_divided(const model::PreparedModel& prepared, std::span<const std::uint32_t> members,
                           const preparation::MemberDivision& division, document::MassFormulation mass) {
    double omega = std::numeric_limits<double>::infinity();
    for (const document::Member& m : prepared.model().members) {
        if (!std::binary_search(members.begin(), members.end(), m.id)) continue;
        const auto cut = division.find(m.id);
        const double pieces = cut == division.end() ? 1.0 : static_cast<double>(cut->second);
        if (const std::optional<preparation::BendingProperties> p = preparation::bending_properties(prepared, m))
            omega = std::min(omega, preparation::resolved_frequency(*p, mass, pieces));
    }
    return omega;
}

// The largest k in [low, high] for which `holds` does (it holds at `low`,
// and from some k on no more): doubling the step from `low`, then halving.
std::size_t largest_holding(std::size_t low, std::size_t high, const std::function<bool(std::size_t)>& holds) {
    std::size_t step = 1;
    while (low < high) {
        const std::size_t next = std::min(high, low + step);
        if (!holds(next)) {
            high = next - 1;
            break;
        }
        low = next;
        step *= 2;
    }
    while (low < high) {
        const std::size_t middle = low + (high - low + 1) / 2;
        if (holds(middle)) low = middle;
        else high = middle - 1;
    }
    return low;
}


// The members to divide for the modes found (see run_modal_analysis).
preparation::MemberDivision modal_division(const model::PreparedModel& prepared,
                                           const document::ModalAnalysisSettings& settings,
                                           const PreloadStiffness& preload, const ModeVectors& vectors,
                                           ModesServed& served) {
    // A preload past a member's own buckling load, whatever the modes.
    preparation::MemberDivision division;
    if (preload.geometric_preload)
        division = preparation::division_for_axial_forces(prepared, preload.preload_forces, 1.0,
                                                          preparation::kBucklingWaveLimit);
    if (!served.allowance) served.allowance = division_allowance(prepared, vectors.free_dofs);
    // The modes asked (as many as a division before left to solve), and
    // those of them found.
    const std::size_t asked = modes_solved(modes_asked(settings.num_modes), served.most_modes);
    const std::size_t count = std::min(asked, vectors.eigenvalues.size());

    // Up to the highest of them, or to the highest frequency every member
    // resolves where that is lower: the modes above are served by no
    // division. Where the model has fewer modes than asked (its free DOFs,
    // its members' mass on held nodes, massless DOFs), up to that frequency.
    const document::MassFormulation mass = settings.mass_formulation;
    const auto omega = [&](std::size_t i) { return angular_frequency_of(vectors.eigenvalues[i]); };
    const double resolved = preparation::resolved_frequency(prepared, mass);
    double target = count > 0 ? std::min(omega(count - 1), resolved) : 0.0;
    if (count < asked && std::isfinite(resolved)) target = resolved;
    std::size_t within = 0;
    while (within < count && omega(within) <= target) ++within;
    if (within < count) {
        served.unresolved = preparation::members_unresolved_at(prepared, omega(count - 1), mass);
        served.unresolved_frequency = omega(within) / kTwoPi;
    }

    const std::size_t n = vectors.vectors.nrows;
    std::vector<double> no_preload;
    const preparation::EigenPencil pencil{
        false, preload.geometric_preload ? std::span<const double>(preload.preload_forces) : no_preload, mass};
    // The division serving the lowest k modes found, or every mode asked.
    const auto serving = [&](std::size_t k) {
        const std::size_t modes = k == asked ? within : std::min(k, within);
        const double up_to = k == asked ? target : omega(modes - 1);
        preparation::MemberDivision modes_division = division;
        preparation::merge_division(modes_division, preparation::division_for_frequency(prepared, up_to, mass));
        std::vector<preparation::EigenPairView> pairs;
        for (std::size_t i = 0; i < modes; ++i)
            pairs.push_back({vectors.eigenvalues[i], std::span<const double>(vectors.vectors.data).subspan(i * n, n),
                             vectors.mass_norms[i]});
        return preparation::division_the_modes_need(prepared, modes_division, pencil, pairs);
    };
    BoundedDivision bounded = bounded_division(asked, within, vectors.free_dofs, *served.allowance, division, serving);
    if (bounded.full) return std::move(bounded.division);
    served.most_modes = bounded.most_modes;

    // The members left coarser than the modes asked need, and the lowest
    // mode found that one of them does not resolve as divided.
    ModesServed::Coarse coarse;
    coarse.members = bounded.coarser_members();
    const double as_divided = resolved_as_divided(prepared, coarse.members, bounded.division, mass);
    for (std::size_t i = 0; i < count; ++i)
        if (omega(i) > as_divided) {
            coarse.frequency = omega(i) / kTwoPi;
            break;
        }
    coarse.divided_free_dofs = bounded.full_free_dofs;
    coarse.reference_free_dofs = served.allowance->reference_free_dofs;
    served.coarse = std::move(coarse);
    served.unresolved.clear();
    return std::move(bounded.division);
}

}  // namespace

std::size_t divided_free_dofs(std::size_t free_dofs, const preparation::MemberDivision& division) {
    std::size_t n = free_dofs;
    for (const auto& [id, pieces] : division) n += kDofsWithMass * (static_cast<std::size_t>(pieces) - 1);
    return n;
}

double DivisionAllowance::bound(std::size_t p) const {
    double most = std::max(kSmallEigenWork, kDivisionWorkFactor * kernels::eigen_solve_work(
                                                                      std::min(p, drawn_free_dofs), drawn_free_dofs));
    if (p <= assured(p)) most = std::max(most, kernels::eigen_solve_work(p, reference_free_dofs));
    return most;
}

std::size_t DivisionAllowance::assured(std::size_t asked) const {
    const auto quarter =
        static_cast<std::size_t>(std::floor(kReferenceModeShare * static_cast<double>(drawn_free_dofs)));
    return std::min(asked, std::max<std::size_t>(quarter, 1));
}

DivisionAllowance division_allowance(const model::PreparedModel& prepared, std::size_t free_dofs) {
    std::size_t bending = 0;
    for (const document::Member& m : prepared.model().members)
        if (preparation::bending_properties(prepared, m)) ++bending;
    return {free_dofs, free_dofs + kDofsWithMass * (kReferencePieces - 1) * bending};
}

std::vector<std::uint32_t> BoundedDivision::coarser_members() const {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, pieces] : left_out) {
        const auto cut = division.find(id);
        if (cut == division.end() || cut->second < pieces) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

BoundedDivision bounded_division(std::size_t asked, std::size_t found, std::size_t free_dofs,
                                 const DivisionAllowance& allowance, const preparation::MemberDivision& always,
                                 const std::function<preparation::MemberDivision(std::size_t)>& serving) {
    // The work of k modes on the model divided by `d`, and whether it stays
    // within the bound of k, and so does that of the assured count of those
    // asked, which the divided model is solved for at least.
    const auto work = [&](std::size_t k, const preparation::MemberDivision& d) {
        return kernels::eigen_solve_work(k, divided_free_dofs(free_dofs, d));
    };
    const auto affordable = [&](std::size_t k, const preparation::MemberDivision& d) {
        return !(work(k, d) > allowance.bound(k));
    };
    const std::size_t assured = allowance.assured(asked);
    const auto within_bound = [&](std::size_t k, const preparation::MemberDivision& d) {
        return d.size() == always.size() || (affordable(k, d) && affordable(assured, d));
    };
    BoundedDivision out;
    out.division = serving(asked);
    out.modes = asked;
    if (within_bound(asked, out.division)) return out;
    out.full = false;
    out.full_free_dofs = divided_free_dofs(free_dofs, out.division);
    out.left_out = std::move(out.division);
    // The lowest modes whose own division passes the bound, as many as
    // there are (none: the division that is always made).
    out.modes = largest_holding(0, found, [&](std::size_t k) { return within_bound(k, serving(k)); });
    out.division = out.modes > 0 ? serving(out.modes) : always;
    // The model divided for them is solved for as many modes as the bound
    // allows, the assured count at least: a count beyond it ("every mode")
    // has no finely divided model to be measured against, and its bound
    // grows slower than its work (200 modes of the 4,851-node building on
    // the model divided for its lowest hundred ran for more than twenty
    // minutes where the hundred took 25 s).
    const std::size_t low = std::max<std::size_t>(out.modes, affordable(assured, out.division) ? assured : 1);
    out.most_modes = largest_holding(low, asked, [&](std::size_t k) { return affordable(k, out.division); });
    return out;
}

kernels::EigenSolution solve_eigen_problem(const ModalProblem& problem, const EigenSettings& settings, std::string_view label) {
    kernels::EigenSolution solution;
    try {
        solution = kernels::solve_generalized_eigen(
            problem.stiffness, problem.mass, problem.held_dofs,
            {.mode_count = settings.modes, .tolerance = settings.tolerance, .iteration_limit = settings.max_iterations},
            problem.dof_groups.get());
    } catch (const Error& e) {
        if (!problem.geometric_preload) throw;
        throw Error(messages::kPreloadedFailure, e.message());
    }
    if (problem.geometric_preload) refuse_negative_eigenvalues(solution.pairs, label);
    return solution;
}

document::ModalResults solve_modal_problem(const ModalProblem& problem, const EigenSettings& settings,
                                           std::span<const document::Node> nodes, const elements::DofLayout& layout,
                                           ModeVectors* vectors, std::span<const document::Node> model_nodes) {
    const kernels::EigenSolution solution = solve_eigen_problem(problem, settings, "Modal analysis");

    document::ModalResults results;
    const std::size_t count = solution.pairs.size();
    results.modes.reserve(count);
    // M phi of every mode in one product of the block: a column of it is
    // what the product of that mode's vector alone gives, bit for bit.
    const std::size_t n = problem.mass.nrows;
    kernels::DenseMatrix phis(n, count);
    // The shapes the results show, where nodes inside cut bars are written
    // from their ties (none: the scaled vectors themselves).
    const bool tied = layout.completes_nodes();
    std::vector<std::vector<double>> shown(tied ? count : 0);
    for (std::size_t i = 0; i < count; ++i) {
        // Scaled on the motion the results show; the products take the
        // solved vector.
        const std::vector<double>& solved = solution.pairs[i].mode_vector;
        if (tied) {
            shown[i] = solved;
            elements::complete_tied_nodes(layout, shown[i]);
        }
        const double divisor = drawn_mode_divisor(model_nodes.empty() ? nodes : model_nodes, nodes, layout.nodes,
                                                  tied ? std::span<const double>(shown[i]) : solved);
        const std::vector<double> phi = scaled_mode_shape(solved, divisor);
        if (tied) shown[i] = scaled_mode_shape(shown[i], divisor);
        if (phi.size() != n) throw InternalError(messages::kModeDoesNotFitMass);
        std::copy(phi.begin(), phi.end(), phis.data.begin() + static_cast<std::ptrdiff_t>(i * n));
    }
    const kernels::DenseMatrix m_phis = kernels::sparse_mul_dense(problem.mass, phis);
    const auto column = [n](const kernels::DenseMatrix& block, std::size_t i) {
        return std::span<const double>(block.data).subspan(i * n, n);
    };
    for (std::size_t i = 0; i < count; ++i) {
        const std::span<const double> phi = column(phis, i);
        results.modes.push_back(mode_shape(static_cast<std::uint32_t>(i + 1), solution.pairs[i], phi,
                                           column(m_phis, i), tied ? std::span<const double>(shown[i]) : phi, nodes,
                                           layout));
    }
    results.warnings = eigen_solution_warnings(solution, settings.modes, problem.divided);
    if (vectors) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::span<const double> phi = column(phis, i), m_phi = column(m_phis, i);
            vectors->eigenvalues.push_back(solution.pairs[i].eigenvalue);
            vectors->mass_norms.push_back(std::inner_product(phi.begin(), phi.end(), m_phi.begin(), 0.0));
        }
        vectors->vectors = std::move(phis);
        vectors->free_dofs = solution.free_dofs;
    }
    if (auto mechanism = mechanism_warning(solution, nodes, layout.nodes, problem.gravity, problem.geometric_preload))
        results.warnings.push_back(std::move(*mechanism));
    return results;
}

EigenSettings eigen_settings(std::uint32_t num_modes, const std::optional<double>& tolerance,
                             const std::optional<std::uint32_t>& max_iterations) {
    return {modes_asked(num_modes), tolerance.value_or(kDefaultEigenTolerance),
            max_iterations.value_or(kDefaultEigenIterations)};
}

ModalRunOutput run_modal_analysis(const model::PreparedModel& prepared, const document::ModalAnalysisSettings& settings,
                                  const ModalRunInput& input) {
    if (const auto copy = rigid_as_stiff_members_copy(prepared)) {
        ModalRunOutput out = run_modal_analysis(*copy, settings, input);
        out.results.warnings.push_back(eigen_rigid_links_warning());
        return out;
    }
    PreloadStiffness preload = modal_preload_stiffness(prepared, settings.stiffness_reference,
                                                       settings.include_geometric_stiffness.value_or(false),
                                                       "Modal analysis");
    ModalProblem problem;
    problem.stiffness = std::move(preload.stiffness);
    problem.mass = assemble_mass_matrix(prepared, settings.mass_formulation);
    problem.divided = positive_at(problem.mass, divided_member_dofs(prepared));
    problem.held_dofs = assembly::fixed_support_dofs(prepared, preload.state);
    problem.dof_groups = assembly::node_dof_groups(prepared.dof_layout());
    problem.geometric_preload = preload.geometric_preload;
    problem.gravity = elements::gravity_acceleration(prepared.options());
    ModeVectors vectors;
    ModalRunOutput out;
    out.served = input.served;
    document::ModalResults& results = out.results;
    ModesServed& modes = out.served;
    const std::size_t solved = modes_solved(modes_asked(settings.num_modes), modes.most_modes);
    modes.capped = solved < modes_asked(settings.num_modes);
    try {
        results = solve_modal_problem(
            problem, eigen_settings(static_cast<std::uint32_t>(solved), settings.tolerance, settings.max_iterations),
            prepared.drawn_nodes(), prepared.dof_layout(), input.divides ? &vectors : nullptr, prepared.model().nodes);
    } catch (const kernels::NothingToMove&) {
        // Members drawn whole between joints that hold them (or whose
        // lumped mass sits on held nodes) vibrate on their own once cut.
        preparation::MemberDivision halves =
            preparation::halved_members(prepared, [](std::size_t, const preparation::BendingProperties& p) {
                return p.mass > 0.0 || p.torsional_mass > 0.0;
            });
        if (!input.divides || !input.divides_again || halves.empty() || !input.divides_again(halves)) throw;
        out.division = std::move(halves);
        return out;
    }
    if (input.divides) out.division = modal_division(prepared, settings, preload, vectors, modes);
    // Fewer modes than asked because the bound left the count unsolved are
    // not "all there are": the caller says what comes back.
    if (modes.capped)
        std::erase_if(results.warnings, [](const auto& w) { return w.code == document::codes::eigen_fewer_modes; });
    results.warnings.insert(results.warnings.begin(), preload.warnings.begin(), preload.warnings.end());
    return out;
}

}  // namespace zelk::dynamics
