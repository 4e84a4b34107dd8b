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
#include "dynamics/eigen_warnings.hpp"
#include "dynamics/mass_matrix.hpp"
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

constexpr const char* kPreloadedFailure =
    "{} (with include_geometric_stiffness the preloaded operator K + K_g may be indefinite — the structure could be "
    "unstable at the stiffness_reference load; check its buckling α_cr)";
constexpr const char* kNegativeEigenvalue =
    "{} under the stiffness_reference preload found a negative eigenvalue (ω² = {}): the structure is "
    "unstable at that load level (α_cr ≤ 1). Reduce the reference load or run a buckling analysis.";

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
            throw Error(logging::format(kNegativeEigenvalue, label, sci_f64_text(p.eigenvalue, kMessageDecimals)));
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

// A stiffness that is not positive definite was shifted, and modes at
// omega ~ 0 came back: the structure is a mechanism, and they are its
// rigid-body motions with mass.
std::optional<document::SolverMessage> mechanism_warning(const kernels::EigenSolution& solution,
                                                         std::span<const document::Node> nodes,
                                                         const elements::NodeNumbering& numbering) {
    if (!(solution.shift > 0.0)) return std::nullopt;
    std::size_t rigid = 0;
    std::string first;
    for (std::size_t i = 0; i < solution.pairs.size(); ++i) {
        if (!(std::fabs(solution.pairs[i].eigenvalue) <= kernels::kRigidBodyShiftShare * solution.shift)) continue;
        if (rigid++ == 0)
            first = logging::format("; mode {} moves {} most", i + 1,
                                    largest_motion_text(nodes, numbering, solution.pairs[i].mode_vector));
    }
    if (rigid == 0) return std::nullopt;
    return document::SolverMessage{
        document::codes::modal_mechanism,
        logging::format("The structure is a mechanism: its stiffness is not positive definite, so the modes were "
                            "found with a spectral shift, and {} of them are rigid-body motions at ω ≈ 0{}. Support "
                            "or connect what moves freely.",
                            rigid, first)};
}

double angular_frequency_of(double eigenvalue) { return eigenvalue > 0.0 ? std::sqrt(eigenvalue) : 0.0; }

// The free DOFs of the model once `division` is made: six more for each
// node it puts inside a member.
std::size_t divided_free_dofs(std::size_t free_dofs, const preparation::MemberDivision& division) {
    std::size_t n = free_dofs;
    for (const auto& [id, pieces] : division) n += 6 * (static_cast<std::size_t>(pieces) - 1);
    return n;
}

// The lowest angular frequency at which one of `members` (by id), each as
// it stands, no longer resolves its waves (infinite for none).
double resolved_as_they_stand(const model::PreparedModel& prepared, std::span<const std::uint32_t> members,
                              document::MassFormulation mass) {
    double omega = std::numeric_limits<double>::infinity();
    for (const document::Member& m : prepared.model().members) {
        if (!std::binary_search(members.begin(), members.end(), m.id)) continue;
        if (const std::optional<preparation::BendingProperties> p = preparation::bending_properties(prepared, m))
            omega = std::min(omega, preparation::resolved_frequency(*p, mass, 1.0));
    }
    return omega;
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
    if (served.drawn_free_dofs == 0) served.drawn_free_dofs = vectors.free_dofs;
    // The modes asked, and those of them found.
    const std::size_t asked = std::max<std::size_t>(settings.num_modes, 1);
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

    preparation::MemberDivision modes_division = division;
    preparation::merge_division(modes_division, preparation::division_for_frequency(prepared, target, mass));
    const std::size_t n = vectors.vectors.nrows;
    std::vector<preparation::EigenPairView> pairs;
    for (std::size_t i = 0; i < within; ++i)
        pairs.push_back({vectors.eigenvalues[i], std::span<const double>(vectors.vectors.data).subspan(i * n, n),
                         vectors.mass_norms[i]});
    std::vector<double> no_preload;
    const preparation::EigenPencil pencil{
        false, preload.geometric_preload ? std::span<const double>(preload.preload_forces) : no_preload, mass};
    modes_division = preparation::division_the_modes_need(prepared, modes_division, pencil, pairs);

    // Its cost: the eigen solve of the modes asked on the divided model,
    // against a small model's and the model as drawn's.
    const std::size_t divided = divided_free_dofs(vectors.free_dofs, modes_division);
    const std::size_t drawn = served.drawn_free_dofs;
    const double bound =
        std::max(kSmallEigenWork, kDivisionWorkFactor * kernels::eigen_solve_work(std::min(asked, drawn), drawn));
    if (modes_division.size() == division.size() || !(kernels::eigen_solve_work(asked, divided) > bound))
        return modes_division;
    ModesServed::Coarse coarse;
    for (const auto& [id, pieces] : modes_division)
        if (!division.contains(id)) coarse.members.push_back(id);
    std::sort(coarse.members.begin(), coarse.members.end());
    const double as_they_stand = resolved_as_they_stand(prepared, coarse.members, mass);
    for (std::size_t i = 0; i < count; ++i)
        if (omega(i) > as_they_stand) {
            coarse.frequency = omega(i) / kTwoPi;
            break;
        }
    coarse.divided_free_dofs = divided;
    served.coarse = std::move(coarse);
    served.unresolved.clear();
    return division;
}

}  // namespace

kernels::EigenSolution solve_eigen_problem(const ModalProblem& problem, const EigenSettings& settings, std::string_view label) {
    kernels::EigenSolution solution;
    try {
        solution = kernels::solve_generalized_eigen(problem.stiffness, problem.mass, problem.held_dofs, settings.modes,
                                           settings.tolerance, settings.max_iterations, problem.dof_groups.get());
    } catch (const Error& e) {
        if (!problem.geometric_preload) throw;
        throw Error(logging::format(kPreloadedFailure, e.message()));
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
    const bool tied = !layout.tied_nodes.empty();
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
        if (phi.size() != n) throw InternalError("solve_modal_problem: a mode vector does not fit the mass matrix");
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
    results.warnings = eigen_solution_warnings(solution, settings.modes);
    if (vectors) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::span<const double> phi = column(phis, i), m_phi = column(m_phis, i);
            vectors->eigenvalues.push_back(solution.pairs[i].eigenvalue);
            vectors->mass_norms.push_back(std::inner_product(phi.begin(), phi.end(), m_phi.begin(), 0.0));
        }
        vectors->vectors = std::move(phis);
        vectors->free_dofs = solution.free_dofs;
    }
    if (auto mechanism = mechanism_warning(solution, nodes, layout.nodes)) results.warnings.push_back(std::move(*mechanism));
    return results;
}

EigenSettings eigen_settings(std::uint32_t num_modes, const std::optional<double>& tolerance,
                             const std::optional<std::uint32_t>& max_iterations) {
    return {std::max<std::size_t>(num_modes, 1), tolerance.value_or(kDefaultEigenTolerance),
            max_iterations.value_or(kDefaultEigenIterations)};
}

document::ModalResults run_modal_analysis(const model::PreparedModel& prepared,
                                          const document::ModalAnalysisSettings& settings,
                                          preparation::MemberDivision* division,
                                          ModesServed* served) {
    if (const auto copy = rigid_as_stiff_members_copy(prepared)) {
        document::ModalResults results = run_modal_analysis(*copy, settings, division, served);
        results.warnings.push_back(eigen_rigid_links_warning());
        return results;
    }
    PreloadStiffness preload = modal_preload_stiffness(prepared, settings.stiffness_reference,
                                                       settings.include_geometric_stiffness.value_or(false),
                                                       "Modal analysis");
    ModalProblem problem;
    problem.stiffness = std::move(preload.stiffness);
    problem.mass = assemble_mass_matrix(prepared, settings.mass_formulation);
    problem.held_dofs = assembly::fixed_support_dofs(prepared, preload.state);
    problem.dof_groups = assembly::node_dof_groups(prepared.dof_layout());
    problem.geometric_preload = preload.geometric_preload;
    ModeVectors vectors;
    document::ModalResults results =
        solve_modal_problem(problem, eigen_settings(settings.num_modes, settings.tolerance, settings.max_iterations),
                            prepared.drawn_nodes(), prepared.dof_layout(), division ? &vectors : nullptr,
                            prepared.model().nodes);
    if (division) {
        ModesServed here;
        ModesServed& modes = served ? *served : here;
        *division = modal_division(prepared, settings, preload, vectors, modes);
        // The modes a division left out for its cost would have found are
        // not "all there are".
        if (modes.coarse)
            for (document::SolverMessage& w : results.warnings)
                if (w.code == document::codes::eigen_fewer_modes)
                    w = fewer_modes_undivided_warning(std::max<std::size_t>(settings.num_modes, 1),
                                                      results.modes.size(), vectors.free_dofs,
                                                      modes.coarse->divided_free_dofs);
    }
    results.warnings.insert(results.warnings.begin(), preload.warnings.begin(), preload.warnings.end());
    return results;
}

}  // namespace zelk::dynamics
