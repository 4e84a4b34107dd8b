// The lateral-force method (EN 1998-1 4.3.3.2): per direction the base shear
// F_b = Sd(T1) m lambda, T1 the period of the mode with the largest
// effective mass along the direction, distributed over the masses in
// proportion to mass times height, and solved statically.
//
// The masses are those the modes are solved with: M iota on the free DOFs,
// the inertia of a unit ground acceleration, holds at every free translation
// along the direction the mass that moves with it there (half the mass of
// each member at its ends in either formulation, nodal masses, plate
// masses, the masses of the mass sources, and member masses that sit on a
// scissor hinge's connector DOF), so the lateral forces and the modal masses cannot disagree. The
// mass m of F_b is the seismic mass of the response-spectrum method
// (`SeismicMass`): the whole mass of the members and plates, and the point
// masses on free DOFs (a heavy base node is no mass above the foundation).
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <variant>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "dynamics/design_spectrum.hpp"
#include "dynamics/messages.hpp"
#include "dynamics/seismic_analysis.hpp"
#include "dynamics/seismic_combination.hpp"
#include "kernels/sparse.hpp"
#include "linear/linear_solve.hpp"
#include "linear/messages.hpp"

namespace zelk::dynamics {

namespace {

constexpr double kReducedLambda = 0.85;    // T1 <= 2 TC and more than two storeys
constexpr std::size_t kMinimumStoreys = 3;
constexpr double kSumFloor = 1e-12;
constexpr std::size_t kDofsPerNode = elements::kDofsPerNode;

// 2 TC of a parametric spectrum; none for a tabulated one, which has no
// corner period.
std::optional<double> twice_corner_period(const document::ResponseSpectrum& spectrum) {
    using document::ResponseSpectrum;
    if (const auto* e = std::get_if<ResponseSpectrum::EurocodeParametric>(&spectrum.value))
        return 2.0 * eurocode_spectrum_corners(e->ground_type, e->spectrum_type).tc;
    if (const auto* p = std::get_if<ResponseSpectrum::DirectParameters>(&spectrum.value)) return 2.0 * p->tc;
    return std::nullopt;
}

// The period of the mode with the largest iota^T M psi squared; ties keep the
// earlier mode; 0 without modes.
double fundamental_period(std::span<const SeismicModeData> modes, std::span<const double> iota) {
    double period = 0.0;
    double best = -1.0;
    for (const SeismicModeData& m : modes) {
        const double l = dot(iota, m.mass_times_mode_shape);
        if (l * l > best) {
            best = l * l;
            period = m.period;
        }
    }
    return period;
}

// Height of every node against gravity, along the node list.
std::vector<double> node_heights(std::span<const document::Node> nodes, const document::AnalysisOptions& options) {
    const std::array<double, 3> u = gravity_unit(options);
    std::vector<double> h;
    h.reserve(nodes.size());
    for (const document::Node& n : nodes) h.push_back(-(n.X * u[0] + n.Y * u[1] + n.Z * u[2]));
    return h;
}

bool has_unilateral_members(const document::Model& model) {
    return std::any_of(model.members.begin(), model.members.end(), [](const document::Member& m) {
        return document::member_kind(m).one_way;
    });
}

// The displacements of every load column on one factorisation of K, the
// held DOFs penalised.
std::vector<std::vector<double>> solve_columns(const kernels::CscMatrix& stiffness, std::span<const std::size_t> held,
                                               const std::vector<std::vector<double>>& loads,
                                               const MessageFormat& singular) {
    const std::size_t n = stiffness.nrows;
    kernels::DenseMatrix b(n, loads.size());
    for (std::size_t j = 0; j < loads.size(); ++j)
        std::copy(loads[j].begin(), loads[j].end(), b.data.begin() + static_cast<std::ptrdiff_t>(j * n));
    const kernels::CscMatrix k = kernels::apply_penalty_constraints_zero_rhs(stiffness, b, held);
    kernels::SparseSolver solver;
    std::optional<kernels::DenseMatrix> x = solver.factorise_and_solve(k, b);
    const bool finite = x && std::all_of(x->data.begin(), x->data.end(), [](double v) { return std::isfinite(v); });
    if (!finite) throw Error(singular);
    std::vector<std::vector<double>> u(loads.size());
    for (std::size_t j = 0; j < loads.size(); ++j)
        u[j].assign(x->data.begin() + static_cast<std::ptrdiff_t>(j * n),
                    x->data.begin() + static_cast<std::ptrdiff_t>((j + 1) * n));
    return u;
}

}  // namespace

document::LateralForceResults run_lateral_force_analysis(const SeismicRun& run,
                                                         const kernels::CscMatrix* reference_stiffness) {
    const model::PreparedModel& prepared = run.prepared;
    const document::SeismicAnalysisSettings& settings = run.settings;
    const std::vector<document::Node>& nodes = prepared.model().nodes;
    const elements::DofLayout& layout = prepared.dof_layout();
    const std::vector<double> heights = node_heights(nodes, prepared.options());
    const double h_min = heights.empty() ? 0.0 : *std::min_element(heights.begin(), heights.end());
    // Height of every node slot; a connector DOF stands at its node.
    std::vector<double> slot_height(layout.node_dof_count / kDofsPerNode, h_min);
    for (std::size_t i = 0; i < nodes.size(); ++i) slot_height[layout.nodes.place(nodes[i].id)] = heights[i];
    const auto height_of = [&](std::size_t dof) {
        std::size_t slot = dof / kDofsPerNode;
        if (dof >= layout.node_dof_count)
            slot = layout.nodes.place(layout.connector_dofs[dof - layout.node_dof_count].node_id);
        return slot < slot_height.size() ? slot_height[slot] - h_min : 0.0;
    };

    document::LateralForceResults out;
    std::vector<std::vector<double>> loads;  // one column per direction
    for (const document::SeismicDirection direction : run.directions) {
        const std::size_t d = static_cast<std::size_t>(direction);
        const std::vector<double> iota = influence_vector(layout, direction);
        // M iota on the free DOFs: mass the supports hold takes no part in
        // the base shear nor in the storey forces.
        const std::vector<double> inertia = run.seismic_mass.free_inertia(iota);
        const double total_mass = run.seismic_mass.of(iota);
        double moment = 0.0;  // sum of z m
        double inertia_sum = 0.0;
        for (std::size_t i = 0; i < iota.size(); ++i)
            if (iota[i] != 0.0) {
                moment += iota[i] * inertia[i] * height_of(i);
                inertia_sum += iota[i] * inertia[i];
            }

        const document::ResponseSpectrum& spectrum = direction_spectrum(settings, direction);
        const double t1 = fundamental_period(run.modes, iota);
        const double sd = design_spectrum_value(spectrum, t1);
        std::vector<double> node_mass(nodes.size(), 0.0);
        for (std::size_t i = 0; i < nodes.size(); ++i) node_mass[i] = inertia[layout.node_base(nodes[i].id) + d];
        const std::optional<double> limit = twice_corner_period(spectrum);
        const bool reduced = limit && t1 <= *limit &&
                             count_storeys(heights, node_mass, run.first_split_node) >= kMinimumStoreys;
        const double lambda = reduced ? kReducedLambda : 1.0;
        const double base_shear = (sd * total_mass) * lambda;
        // No storey force can be formed from it, and its solve would read
        // as a singular one.
        if (!std::isfinite(base_shear))
            throw Error(messages::kBaseShearNotFinite, direction_letter(direction), sci_f64_text(sd, 3),
                        sci_f64_text(t1, 3), sci_f64_text(total_mass, 3), lambda,
                        spectrum_scale_text(settings, direction));

        std::vector<double> f(iota.size(), 0.0);
        for (std::size_t i = 0; i < iota.size(); ++i) {
            if (iota[i] == 0.0) continue;
            if (std::fabs(moment) >= kSumFloor)
                f[i] = inertia[i] * (height_of(i) * base_shear) / moment;
            else if (std::fabs(inertia_sum) >= kSumFloor)
                f[i] = inertia[i] * base_shear / inertia_sum;
        }
        loads.push_back(std::move(f));

        document::SeismicDirectionResult result;
        result.direction = direction;
        result.base_shear = base_shear;
        result.total_seismic_mass = total_mass;
        result.participating_mass_ratio = 1.0;
        out.per_direction.push_back(std::move(result));
    }

    // The static solves: on the preload state's stiffness when there is one;
    // else on the elastic stiffness once for every direction when no member
    // switches; else a first-order solve with its active set per direction.
    std::vector<std::vector<double>> displacements;
    std::vector<model::SolveState> states(loads.size(), run.state);
    if (reference_stiffness != nullptr) {
        displacements = solve_columns(*reference_stiffness, run.held_dofs, loads, messages::kLateralReferenceSingular);
    } else if (run.elastic_stiffness != nullptr && !has_unilateral_members(prepared.model())) {
        displacements = solve_columns(*run.elastic_stiffness, run.held_dofs, loads, linear::messages::kSingular);
    } else {
        for (std::size_t j = 0; j < loads.size(); ++j) {
            states[j] = model::SolveState{};
            linear::solve_first_order_state(prepared, states[j], loads[j]);
            displacements.push_back(states[j].trial.displacement);
        }
    }
    // Every block: the returned document shows them all, and the
    // combination of the directions reads some of them.
    const model::KeptBlocks lateral_blocks = seismic_set_blocks();
    std::vector<document::Results> direction_sets;
    for (std::size_t j = 0; j < loads.size(); ++j) {
        document::SeismicDirectionResult& result = out.per_direction[j];
        result.combined = seismic_response_set(
            prepared, states[j], std::move(displacements[j]),
            logging::format("Seismic lateral {}", direction_letter(result.direction)), lateral_blocks, loads[j]);
        direction_sets.push_back(result.combined);
    }
    out.combined = combine_seismic_directions(
        direction_sets, settings.directional_combination == document::DirectionalCombination::Percent30,
        "Seismic lateral combined");
    return out;
}

}  // namespace zelk::dynamics
