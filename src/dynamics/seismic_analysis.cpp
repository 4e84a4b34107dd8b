/*
 * Sets up and runs a seismic analysis: it builds the mass matrix from the members and from the
 * loads named as mass sources, solves the eigen problem, and scales the eigenvectors to mode
 * shapes that the response-spectrum and lateral-force methods share. run_seismic_analysis drives
 * the rest in a fixed order: stiffness and preload state first, then mass, held DOFs, modes, and
 * last the methods asked for. The preload state decides both the loads turned into mass and the
 * supports that hold, so nothing after it can be computed earlier. The rest are helpers for
 * directions, spectra and recovered result sets, and functions that turn doubtful numbers in the
 * results into warnings.
 */
#include "dynamics/seismic_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "assembly/dof_groups.hpp"
#include "assembly/load_vectors.hpp"
#include "assembly/support_dofs.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "core/overloaded.hpp"
#include "document/diagnostic_codes.hpp"
#include "dynamics/design_spectrum.hpp"
#include "dynamics/eigen_warnings.hpp"
#include "dynamics/mass_matrix.hpp"
#include "dynamics/messages.hpp"
#include "dynamics/modal_analysis.hpp"
#include "dynamics/reference_state.hpp"
#include "elements/member_mass.hpp"
#include "linear/case_recovery.hpp"
#include "linear/messages.hpp"
#include "linear/store_results.hpp"
#include "plates/plate_family.hpp"
#include "plates/plate_loads.hpp"

namespace zelk::dynamics {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Smallest divisor gravity_unit uses, so a zero gravity direction gives zeros and not NaN.
constexpr double kDirectionFloor = 1e-12;
constexpr std::size_t kDofsPerNode = elements::kDofsPerNode;
// The axis_group value by which connector DOFs are taken as translations here; connector DOFs of
// other groups neither block mass sources nor enter an influence vector.
constexpr unsigned kTranslationGroup = 0;
constexpr char kAnalysisLabel[] = "Seismic analysis";

// The refusals of the mass sources: where scissor hinges release a
// translation, and a load case that is not there.
void check_mass_sources(const model::PreparedModel& prepared, const document::SeismicAnalysisSettings& settings) {
    // Without mass sources nothing is refused: a translation released by a scissor hinge only
    // matters where loads are to become mass.
    if (settings.mass_sources.empty()) return;
    const elements::DofLayout& layout = prepared.dof_layout();
    if (std::any_of(layout.connector_dofs.begin(), layout.connector_dofs.end(),
                    [](const elements::ConnectorDof& c) { return c.axis_group == kTranslationGroup; }))
        throw Error(messages::kScissorHingeMassSources);
    // mass_source_terms dereferences the load case it looks up by id without testing for the end
    // of the list; this check, run first there, is what makes that lookup succeed.
    const auto& cases = prepared.analysis().load_cases;
    for (const document::SeismicMassSource& source : settings.mass_sources)
        if (std::none_of(cases.begin(), cases.end(),
                         [&](const document::LoadCase& c) { return c.id == source.load_case_id; }))
            throw Error(messages::kUnknownMassSource, source.load_case_id);
}

// A mass source weighs the plates' loads where they act, at the plates'
// mid-surfaces: of the elements whose mid-surface lies off their nodes, the
// area loads of `load_case` (their own weight in the self-weight case,
// surface loads, plate pressures: `plates::plate_area_loads`) are taken out
// of the nodes' loads (`loads`, subtracted over the global DOFs in the order
// the load vector sums them), and each node's share of them gives its mass
// at its arm (`plates::mass_at_arm`).
void plate_loads_at_arms(const model::PreparedModel& prepared, const document::LoadCase& load_case,
                         const std::array<double, 3>& u, double psi_over_g, assembly::DofVector& loads,
                         kernels::SparseAssembler& at_arms) {
    // The case enters with factor 1, so the vector `w` below holds plain loads; psi and g come in
    // only where a load becomes a mass.
    const plates::FactoredLoadCase only{&load_case, 1.0, prepared.plate_pressures().find(load_case)};
    // Summed over all offset plates before anything is subtracted, so a node shared by several
    // plates has one total taken out of `loads`.
    std::vector<double> taken(loads.size(), 0.0);
    for (const plates::PreparedPlate& p : prepared.plates()) {
        const plates::Vec3 arm = plates::plate_mid_surface_arm(*p.element, p.corners);
        // The test is exact zero. Plates whose mid-surface passes through their nodes leave their
        // loads in `loads`, and the caller turns these into diagonal mass.
        if (arm.isZero(0.0)) continue;
        const plates::PlateVector w = plates::plate_area_loads(p, std::span(&only, 1), prepared.options());
        for (std::size_t a = 0; a < p.corners.size(); ++a) {
            const auto at = static_cast<Eigen::Index>(kDofsPerNode * a);
            // All DOFs of the corner are taken out, moments included, although only the three
            // translations give mass below. What stays in `loads` is then free of this plate's
            // area loads.
            for (std::size_t k = 0; k < kDofsPerNode; ++k)
                taken[p.node_bases[a] + k] += w(at + static_cast<Eigen::Index>(k));
            // The load's component along gravity, without its sign, times psi / g. With w = (0, 0,
            // -5), u = (0, 0, -1) and psi_over_g = 0.03 this is |5| * 0.03 = 0.15. The sign of psi
            // survives, so a negative psi gives a negative mass.
            const double m = std::fabs((w(at) * u[0] + w(at + 1) * u[1]) + w(at + 2) * u[2]) * psi_over_g;
            if (m == 0.0) continue;
            // The block couples the DOFs of one node, so its rows and columns share the same base.
            // Its entries are triplets, not diagonal pairs, because an arm can give off-diagonal
            // terms; several plates or sources at a node push to the same position more than once.
            const plates::NodeMass block = plates::mass_at_arm(m, arm);
            for (Eigen::Index c = 0; c < block.cols(); ++c)
                for (Eigen::Index r = 0; r < block.rows(); ++r)
                    if (block(r, c) != 0.0)
                        at_arms.push(p.node_bases[a] + static_cast<std::size_t>(r),
                                     p.node_bases[a] + static_cast<std::size_t>(c), block(r, c));
        }
    }
    // Without this step the offset plates' loads would count twice: at their arms and again on the
    // node's diagonal in mass_source_terms.
    for (std::size_t i = 0; i < loads.size(); ++i) loads[i] -= taken[i];
}

// The masses that the loads of the mass sources stand for: |load along
// gravity| psi / g on the three translations of every node (`diagonal`), and
// the offset plates' loads where they act (`plate_loads_at_arms`,
// `at_arms`). Only the load case's own loads count (no pretension: a
// prestress is no weight).
struct MassSourceTerms {
    // One pair per DOF with a nonzero sum over all sources, in ascending DOF order.
    std::vector<kernels::DiagonalPair> diagonal;
    // Unsummed triplets; seismic_mass_matrix reads them singly for the points and then builds one
    // matrix of them.
    kernels::SparseAssembler at_arms;
};

// Each source's load vector is assembled at `state`, stripped of the offset plates' loads, and
// projected on gravity node by node. The masses gather in `a` over all sources and become pairs
// only at the end, so a DOF loaded by three sources still gives one pair.
MassSourceTerms mass_source_terms(const model::PreparedModel& prepared, const model::SolveState& state,
                                  const document::SeismicAnalysisSettings& settings) {
    check_mass_sources(prepared, settings);
    const elements::DofLayout& layout = prepared.dof_layout();
    const std::size_t node_dofs = layout.node_dof_count;
    std::vector<double> a(prepared.dof_count(), 0.0);
    MassSourceTerms out{{}, kernels::SparseAssembler(prepared.dof_count(), 0)};
    const std::array<double, 3> u = gravity_unit(prepared.options());
    const double g = elements::gravity_acceleration(prepared.options());
    const auto& cases = prepared.analysis().load_cases;
    for (const document::SeismicMassSource& source : settings.mass_sources) {
        assembly::DofVector f = assembly::assemble_load_case_vector(prepared, state, source.load_case_id);
        const auto load_case = std::find_if(cases.begin(), cases.end(),
                                            [&](const document::LoadCase& c) { return c.id == source.load_case_id; });
        // Must come before the node loop: it changes `f` in place, and the loop turns whatever is
        // left in `f` into mass at the nodes.
        plate_loads_at_arms(prepared, *load_case, u, source.psi / g, f, out.at_arms);
        // Steps over whole node blocks only; connector DOFs, which are no part of the node DOFs,
        // get no mass here.
        for (std::size_t k = 0; k + kDofsPerNode <= node_dofs && k < f.size(); k += kDofsPerNode) {
            const double z = (f[k] * u[0] + f[k + 1] * u[1]) + f[k + 2] * u[2];
            if (z == 0.0) continue;
            // The absolute value is taken per node and per source, and psi stays outside it. A
            // node load of 20 along gravity with psi = 0.3 and g = 10 gives 20 * 0.3 / 10 = 0.6.
            const double mass = std::fabs(z) * source.psi / g;
            // The load acts along gravity, but its mass resists motion along every axis, so the
            // three translations get the same value.
            for (std::size_t j = 0; j < 3; ++j) a[k + j] += mass;
        }
    }
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != 0.0) out.diagonal.push_back({i, a[i]});
    return out;
}

}  // namespace

// Divides by the length, or by kDirectionFloor where the length is smaller: (3, 0, -4) gives (0.6,
// 0, -0.8), and a zero vector stays zero, which makes every projected load, and so every mass from
// a source, zero.
std::array<double, 3> gravity_unit(const document::AnalysisOptions& options) {
    const auto& g = options.gravity_direction;
    const double length = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    const double scale = std::max(length, kDirectionFloor);
    return {g[0] / scale, g[1] / scale, g[2] / scale};
}

// Lays the vectors side by side as the columns of one dense block, multiplies once and cuts the
// product apart again, result j belonging to vector j. All vectors must be as long as the first,
// else an InternalError; an empty list returns before the first vector is looked at.
std::vector<std::vector<double>> times_each(const kernels::CscMatrix& m, std::span<const std::span<const double>> vs) {
    std::vector<std::vector<double>> out(vs.size());
    if (vs.empty()) return out;
    const std::size_t n = vs.front().size();
    kernels::DenseMatrix block(n, vs.size());
    for (std::size_t j = 0; j < vs.size(); ++j) {
        if (vs[j].size() != n) throw InternalError(messages::kVectorLengths);
        std::copy(vs[j].begin(), vs[j].end(), block.data.begin() + static_cast<std::ptrdiff_t>(j * n));
    }
    const kernels::DenseMatrix product = kernels::sparse_mul_dense(m, block);
    // Columns lie one after the other in `data`, so column j starts at j * nrows: with 4 rows,
    // column 2 starts at entry 8.
    for (std::size_t j = 0; j < vs.size(); ++j) {
        const auto first = product.data.begin() + static_cast<std::ptrdiff_t>(j * product.nrows);
        out[j].assign(first, first + static_cast<std::ptrdiff_t>(product.nrows));
    }
    return out;
}

std::vector<double> times(const kernels::CscMatrix& m, std::span<const double> v) {
    const std::span<const double> one[] = {v};
    return std::move(times_each(m, one).front());
}

// Runs over the length of `a`; `b` must be at least as long.
double dot(std::span<const double> a, std::span<const double> b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

// Turns eigenpairs into modes with psi^T M psi = 1, the scaling under which L^2 is a mode's
// effective mass. Modes stay in the order of the pairs, rigid-body ones included, because later
// code finds a mode by its position. The scaling takes two routes, chosen by the solver's shift:
// by omega without one, by the computed modal mass with one.
SeismicModes seismic_mode_data(const kernels::EigenSolution& solution, const kernels::CscMatrix& mass) {
    SeismicModes out;
    out.modes.reserve(solution.pairs.size());
    const double sigma = solution.shift;
    std::size_t rigid = 0;
    // The products by M of all modes in one block each (the vectors scaled
    // by their modal mass, then the mode shapes): a column of a block
    // product is what the product of that vector alone gives, bit for bit.
    std::vector<std::span<const double>> scaled_by_modal_mass;
    // For each vector in the block, the index of its mode: with modes 0 and 1 rigid, the block's
    // column 0 belongs to mode 2.
    std::vector<std::size_t> scaled_at;
    for (std::size_t k = 0; k < solution.pairs.size(); ++k) {
        const kernels::EigenPair& pair = solution.pairs[k];
        SeismicModeData m;
        const double lambda = pair.eigenvalue;
        // A rigid-body motion is omega = 0, whatever rounding left of it.
        const bool rigid_body = sigma != 0.0 && !(lambda > kernels::kRigidBodyShiftShare * sigma);
        m.eigenvalue = lambda;
        // Stays false without a shift. With one, the negated comparison also marks a NaN
        // eigenvalue, which then takes the zero response of a rigid-body mode.
        m.rigid_body = rigid_body;
        m.omega = lambda > 0.0 && !rigid_body ? std::sqrt(lambda) : 0.0;  // a NaN too
        // The infinite period marks a mode too slow to divide by its omega. The response spectrum
        // writes no period for it and sets its amplitude to 0, and the warnings and the sort by
        // period test for it with isfinite.
        m.period = m.omega > kSeismicOmegaFloor ? kTwoPi / m.omega : std::numeric_limits<double>::infinity();
        // The zeros are the final shape of a rigid-body mode: its product with M, its
        // participation and its base shear all come out 0 without a special case later.
        m.mode_shape.assign(pair.mode_vector.size(), 0.0);
        if (sigma == 0.0) {
            // A vector with phi^T K phi = 1 has phi^T M phi = 1 / omega^2, so omega * phi has unit
            // modal mass. At omega = 10 the modal mass is 0.01, and 10^2 * 0.01 = 1. Where omega
            // is 0 the shape is zero.
            for (std::size_t i = 0; i < m.mode_shape.size(); ++i) m.mode_shape[i] = m.omega * pair.mode_vector[i];
        } else if (!rigid_body) {
            // phi was scaled with the shifted matrix: scaled below by the modal mass.
            scaled_by_modal_mass.emplace_back(pair.mode_vector);
            scaled_at.push_back(k);
        } else {
            ++rigid;
        }
        out.modes.push_back(std::move(m));
    }
    const std::vector<std::vector<double>> m_phi = times_each(mass, scaled_by_modal_mass);
    for (std::size_t j = 0; j < scaled_at.size(); ++j) {
        const std::vector<double>& phi = solution.pairs[scaled_at[j]].mode_vector;
        const double modal_mass = dot(phi, m_phi[j]);
        // A modal mass of 4 gives the scale 0.5, and 0.5^2 * 4 = 1. A modal mass that is zero,
        // negative or NaN has no real root to divide by, and the shape becomes zero.
        const double scale = modal_mass > 0.0 ? 1.0 / std::sqrt(modal_mass) : 0.0;
        std::vector<double>& psi = out.modes[scaled_at[j]].mode_shape;
        for (std::size_t i = 0; i < psi.size(); ++i) psi[i] = scale * phi[i];
    }
    std::vector<std::span<const double>> shapes;
    shapes.reserve(out.modes.size());
    // These views point into the shapes held by `out.modes`, so the list must not grow or change
    // its shapes until the product is done.
    for (const SeismicModeData& m : out.modes) shapes.emplace_back(m.mode_shape);
    std::vector<std::vector<double>> m_psi = times_each(mass, shapes);
    // Kept with the mode so that its participation in any direction is a single dot product with
    // the influence vector.
    for (std::size_t k = 0; k < out.modes.size(); ++k) out.modes[k].mass_times_mode_shape = std::move(m_psi[k]);
    if (rigid > 0)
        out.warnings.push_back(
            {document::codes::seismic_rigid_body_modes,
             logging::format("{} mode(s) with an eigenvalue at or below 1e-6 of the spectral shift ({}) are "
                             "rigid-body motions of a mechanism: they carry no seismic response.",
                             rigid, sigma)});
    return out;
}

// Builds the mass matrix and, beside it, the list of point masses that SeismicMass later needs to
// leave out what stands on held supports. Structural mass, diagonal source masses and masses at
// arms are added in turn, and each addition to the matrix from a source has its translational part
// entered in `points` as well; the two must stay in step or the seismic mass comes out wrong.
SeismicMassMatrix seismic_mass_matrix(const model::PreparedModel& prepared, const model::SolveState& state,
                                      const document::SeismicAnalysisSettings& settings) {
    SeismicMassMatrix out;
    if (settings.include_structural_mass) {
        out.mass = assemble_mass_matrix(prepared, settings.mass_formulation);
        out.points = nodal_mass_diagonal(prepared);
    } else {
        // An empty matrix of full size, so the source masses can be added to it just as to a
        // structural one.
        out.mass = kernels::build_csc(kernels::SparseAssembler(prepared.dof_count(), 0));
    }
    if (settings.mass_sources.empty()) return out;
    MassSourceTerms added = mass_source_terms(prepared, state, settings);
    if (!added.diagonal.empty()) out.mass = kernels::add_to_diagonal(out.mass, added.diagonal);
    out.points.insert(out.points.end(), added.diagonal.begin(), added.diagonal.end());
    // The translations' own masses at the arms count as points too: on a
    // held node they stand on the foundation like a point mass there.
    const std::size_t node_dofs = prepared.dof_layout().node_dof_count;
    // Only diagonal terms of node translations qualify. With seven DOFs per node, row 15 is offset
    // 1 of node 2 and counts, while row 18 is offset 4, no translation, and is passed over.
    for (const kernels::Triplet& t : added.at_arms.triplets)
        if (t.row == t.col && t.row < node_dofs && t.row % kDofsPerNode < 3) out.points.push_back({t.row, t.value});
    // Masses at arms have off-diagonal terms, so they need a general matrix sum and not
    // add_to_diagonal.
    if (!added.at_arms.triplets.empty())
        out.mass = kernels::add_sparse_matrices(out.mass, kernels::build_csc(added.at_arms));
    return out;
}

// Marks the held DOFs and keeps only the points that sit on them, since points on free DOFs need
// no correction. Indices beyond the matrix are ignored in both lists. Several points on one DOF
// are all kept, and each is subtracted in `of`.
SeismicMass::SeismicMass(const kernels::CscMatrix& mass, std::span<const std::size_t> held_dofs,
                         std::span<const kernels::DiagonalPair> points)
    : mass_(mass), free_(mass.nrows, true) {
    for (const std::size_t d : held_dofs)
        if (d < free_.size()) free_[d] = false;
    for (const kernels::DiagonalPair& point : points)
        if (point.first < free_.size() && !free_[point.first]) held_points_.push_back(point);
}

// The inertia of a unit ground motion on the free DOFs. The product runs over the full vector
// first and the held rows are cleared afterwards, so mass that couples a free DOF to a held one
// still counts in the free row.
std::vector<double> SeismicMass::free_inertia(std::span<const double> iota) const {
    std::vector<double> p = times(mass_, iota);
    for (std::size_t i = 0; i < p.size(); ++i)
        if (!free_[i]) p[i] = 0.0;
    return p;
}

// The mass that moves along iota: iota^T M iota less the point masses on held DOFs, which the
// foundation carries. Point masses of 10 on a free node and 5 on a held one give 15 - 5 = 10.
// Member mass beside a held node is not taken off, which is why the modes may reach less than this
// total.
double SeismicMass::of(std::span<const double> iota) const {
    double total = dot(iota, times(mass_, iota));
    // The square matches the quadratic form above: a point on a DOF that iota does not move was
    // never in the total and takes nothing off.
    for (const auto& [dof, value] : held_points_) total -= iota[dof] * iota[dof] * value;
    return total;
}

// Rigid unit motion along one global axis. The enumerator's value serves as the offset within a
// node, so its order must match that of the translations: offset 1 sets DOFs 1, 8, 15 and so on. A
// connector's translation DOF runs along its own axis and takes the component in this direction;
// an axis of (0.6, 0.8, 0) gives 0.6 for offset 0.
std::vector<double> influence_vector(const elements::DofLayout& layout, document::SeismicDirection direction) {
    const std::size_t d = static_cast<std::size_t>(direction);
    std::vector<double> iota(layout.total_dof_count(), 0.0);
    for (std::size_t k = d; k < layout.node_dof_count; k += kDofsPerNode) iota[k] = 1.0;
    for (const elements::ConnectorDof& c : layout.connector_dofs)
        if (c.axis_group == kTranslationGroup && c.axis[d] != 0.0) iota[c.dof] = c.axis[d];
    return iota;
}

// The `named` flag decides, not whether the list is empty; unnamed directions follow gravity.
document::SeismicDirections seismic_directions(const document::SeismicAnalysisSettings& settings,
                                               const document::AnalysisOptions& options) {
    return settings.directions.named ? settings.directions : document::directions_across_gravity(options);
}

namespace {

// An input warning on the settings' directions.
document::InputWarning directions_warning(const char* code, std::string message) {
    document::InputWarning w;
    w.code = code;
    w.path = "analysis.seismic";
    w.key = "directions";
    w.message = std::move(message);
    return w;
}

}  // namespace

// Warns where the directions chosen for the user may surprise: none were named and the pair across
// gravity is other than X and Y. It stays silent where no axes can be derived from the gravity
// direction.
std::optional<document::InputWarning> default_directions_warning(const document::SeismicAnalysisSettings& settings,
                                                                 const document::AnalysisOptions& options) {
    if (settings.directions.named) return std::nullopt;
    const std::optional<document::GravityAxes> axes = document::gravity_axes(options.gravity_direction);
    if (!axes || (axes->first == document::SeismicDirection::X && axes->second == document::SeismicDirection::Y))
        return std::nullopt;
    const std::array<double, 3>& g = options.gravity_direction;
    // Exactly two zero components: (0, 0, -1) lies along an axis, (0, 0.1, -1) does not, and the
    // message then says that the chosen axes are not quite horizontal.
    const bool along_axis = std::count(g.begin(), g.end(), 0.0) == 2;
    return directions_warning(document::codes::seismic_directions_across_gravity, logging::format(
        "analysis.seismic names no directions: {} and {} are analysed, the two global axes across {}, and the "
        "settings come back with \"directions\": [\"{}\", \"{}\"].{}",
        direction_letter(axes->first), direction_letter(axes->second),
        along_axis ? logging::format("gravity_direction ({} is vertical here: a horizontal design spectrum does not "
                                     "shake the structure along it)",
                                     direction_letter(axes->vertical))
                   : logging::format("{}, the global axis nearest gravity_direction", direction_letter(axes->vertical)),
        direction_letter(axes->first), direction_letter(axes->second),
        along_axis ? std::string()
                   : std::string(" gravity_direction lies along no global axis, so they are not quite horizontal; "
                                 "name the directions to analyse others.")));
}

// The counterpart for named directions. The two functions test `named` in opposite senses, so the
// same settings never raise both warnings.
std::optional<document::InputWarning> direction_along_gravity_warning(const document::SeismicAnalysisSettings& settings,
                                                                      const document::AnalysisOptions& options) {
    if (!settings.directions.named) return std::nullopt;
    const std::optional<document::GravityAxes> axes = document::gravity_axes(options.gravity_direction);
    if (!axes) return std::nullopt;
    const std::vector<document::SeismicDirection>& directions = settings.directions;
    if (std::find(directions.begin(), directions.end(), axes->vertical) == directions.end()) return std::nullopt;
    return directions_warning(
        document::codes::seismic_direction_along_gravity,
        logging::format("analysis.seismic.directions holds {}, the global axis along gravity_direction: it is "
                        "analysed as named, its horizontal design spectrum shaking the structure vertically. To "
                        "analyse the horizontal axes, list them: \"directions\": [\"{}\", \"{}\"], or leave "
                        "`directions` out.",
                        direction_letter(axes->vertical), direction_letter(axes->first),
                        direction_letter(axes->second)));
}

// Y and Z use their own spectrum where one is given, else that of X. The reference points into
// `settings`, which must outlive it.
const document::ResponseSpectrum& direction_spectrum(const document::SeismicAnalysisSettings& settings,
                                                     document::SeismicDirection direction) {
    if (direction == document::SeismicDirection::Y && settings.spectrum_y) return *settings.spectrum_y;
    if (direction == document::SeismicDirection::Z && settings.spectrum_z) return *settings.spectrum_z;
    return settings.spectrum_x;
}

std::string spectrum_scale_text(const document::SeismicAnalysisSettings& settings,
                                document::SeismicDirection direction) {
    // The choice of name repeats the conditions of direction_spectrum. Change both together, or
    // the message would point at a spectrum that was not used: Y without a spectrum_y of its own
    // must read "spectrum_x".
    const char* name = "spectrum_x";
    if (direction == document::SeismicDirection::Y && settings.spectrum_y) name = "spectrum_y";
    if (direction == document::SeismicDirection::Z && settings.spectrum_z) name = "spectrum_z";
    const std::string path = logging::format("analysis.seismic.{}", name);
    const document::ResponseSpectrum& spectrum = direction_spectrum(settings, direction);
    return std::visit(
        Overloaded{
            [&](const document::ResponseSpectrum::EurocodeParametric& e) {
                return logging::format("{}.EurocodeParametric.ag is {} m/s²", path, json_f64_text(e.ag));
            },
            [&](const document::ResponseSpectrum::DirectParameters& d) {
                return logging::format("{}.DirectParameters has ag {} m/s² and s {}", path, json_f64_text(d.ag),
                                       json_f64_text(d.s));
            },
            [&](const document::ResponseSpectrum::CustomPoints& c) {
                // The largest ordinate by size, sign ignored; 0 where there are no points.
                double largest = 0.0;
                for (const document::CurvePoint& p : c.points) largest = std::max(largest, std::fabs(p[1]));
                return logging::format("the points of {}.CustomPoints reach {} m/s²", path, json_f64_text(largest));
            },
        },
        spectrum.value);
}

const char* direction_letter(document::SeismicDirection direction) {
    switch (direction) {
        case document::SeismicDirection::Y: return "Y";
        case document::SeismicDirection::Z: return "Z";
        // X leaves the switch and shares the return below with any value outside the three
        // enumerators, so a letter always comes back.
        case document::SeismicDirection::X: break;
    }
    return "X";
}

// Recovers member, plate and support results for a given displacement, as for an increment on top
// of `state`. The response spectrum calls it once per mode with the mode shape as displacement.
document::Results seismic_response_set(const model::PreparedModel& prepared, const model::SolveState& state,
                                       std::vector<double> u, std::string name, const model::KeptBlocks& blocks,
                                       std::span<const double> applied) {
    // A copy, since the displacement is replaced: the caller's state serves every mode in turn and
    // must stay as it is.
    model::SolveState at = state;
    at.trial.displacement = std::move(u);
    for (const double x : at.trial.displacement)
        if (!std::isfinite(x))
            throw Error(linear::messages::kNonFiniteDisplacement, name);
    linear::CaseRecovery r = linear::recover_increment_results(prepared, at, blocks, applied);
    return linear::result_set_record(
        prepared,
        linear::solved_set(prepared, at, std::move(name), document::LoadReference::load_combination(0), r.reactions,
                           model::SetFormulation::FirstOrder, std::move(r.member_results), std::move(r.plate_results)));
}

namespace {

// "mode 3", "modes 1, 2 and 5".
std::string modes_text(std::span<const std::uint32_t> modes) {
    std::string text = modes.size() == 1 ? "mode " : "modes ";
    for (std::size_t i = 0; i < modes.size(); ++i) {
        if (i > 0) text += i + 1 == modes.size() ? " and " : ", ";
        text += std::to_string(modes[i]);
    }
    return text;
}

}  // namespace

// Lists modes whose periods lie too close for SRSS. With the ratio of 0.9 that the message states,
// periods of 1.00, 0.95 and 0.80 s give one pair: 0.95 is above 0.90, while 0.80 is not above
// 0.855. Only neighbours in sorted order are compared, which misses no group: if two periods are
// close, so are the ones between them.
std::vector<document::SolverMessage> close_periods_warnings(const document::SeismicAnalysisSettings& settings,
                                                            std::span<const SeismicModeData> modes) {
    if (settings.modal_combination != document::ModalCombination::Srss) return {};
    // The modes of finite period, longest first.
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < modes.size(); ++k)
        if (std::isfinite(modes[k].period) && modes[k].period > 0.0) order.push_back(k);
    // Stable, so modes of equal period keep their order and the text is the same from run to run.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return modes[a].period > modes[b].period; });
    constexpr std::size_t kListedPairs = 5;
    std::vector<std::string> pairs;
    std::size_t count = 0;
    for (std::size_t p = 1; p < order.size(); ++p) {
        if (modes[order[p]].period <= kIndependentPeriods * modes[order[p - 1]].period) continue;
        // Counts past the limit but lists no more: seven close pairs give five in the text and
        // "and 2 more pair(s)".
        if (count++ >= kListedPairs) continue;
        // The sort order can put the higher mode number first; the pair is named lower number
        // first, each period following its own mode.
        const std::size_t a = std::min(order[p - 1], order[p]);
        const std::size_t b = std::max(order[p - 1], order[p]);
        pairs.push_back(logging::format("modes {} and {} ({} s and {} s)", a + 1, b + 1,
                                        fixed_f64_text(modes[a].period, 3), fixed_f64_text(modes[b].period, 3)));
    }
    if (count == 0) return {};
    std::string listed;
    for (std::size_t i = 0; i < pairs.size(); ++i) listed += (i == 0 ? "" : ", ") + pairs[i];
    if (count > pairs.size()) listed += logging::format(" and {} more pair(s)", count - pairs.size());
    return {{document::codes::seismic_srss_close_periods,
             logging::format("Seismic MRSA: the modes are combined by SRSS, which takes them as independent, and "
                             "{} have periods within 10 % of each other (EN 1998-1 4.3.3.3.2 takes two modes as "
                             "independent only where the shorter period is at most 0.9 of the longer): their "
                             "responses add otherwise, and where the periods are equal the SRSS result hangs on "
                             "the shapes the eigen solver returned. CQC combines them with their correlation.",
                             listed)}};
}

// One message at most per direction: either no mass taking part, or less than asked. `every_mode`
// picks the advice, since asking for more modes is pointless when the solver has already returned
// all there are; run_seismic_analysis sets it when fewer pairs came back than were asked for.
std::vector<document::SolverMessage> unparticipating_mrsa_warnings(const document::MrsaResults& results,
                                                                   bool every_mode) {
    // What the modes left out are, where there are none.
    constexpr const char* kEveryMode = "They are every mode the model has: the rest of its mass sits at the "
                                       "supports, where no mode moves it (a member's mass beside a held node); "
                                       "draw such members as several members for the modes to reach more of it.";
    std::vector<document::SolverMessage> out;
    for (const document::SeismicDirectionResult& d : results.per_direction) {
        const double ratio = d.participating_mass_ratio;
        // Skips directions without positive mass, whose ratio means nothing. Both tests are
        // negated, so a NaN mass or ratio is skipped too.
        if (!(d.total_seismic_mass > 0.0) || !(ratio < kParticipatingMassAsked)) continue;
        const char* axis = direction_letter(d.direction);
        if (ratio <= kNoParticipation)
            out.push_back({document::codes::seismic_no_participating_mass,
                           logging::format("Seismic MRSA {}: the {} mode(s) computed carry none of the seismic mass "
                                           "along {} (participating mass ratio {}): the base shear and the forces "
                                           "of that direction are 0. {}",
                                           axis, d.modes.size(), axis, ratio,
                                           every_mode ? kEveryMode
                                                      : "Ask for more modes, up to those that move along it.")});
        else
            out.push_back({document::codes::seismic_participating_mass_low,
                           logging::format("Seismic MRSA {}: the {} mode(s) computed carry a participating mass "
                                           "ratio of {} along {}, below the 0.9 that EN 1998-1 4.3.3.3.1(3) asks "
                                           "of the modes taken: the base shear and the forces of that direction "
                                           "are those modes' alone. {}",
                                           axis, d.modes.size(), ratio, axis,
                                           every_mode ? kEveryMode
                                                      : "Ask for more modes, or check that none of the modes left "
                                                        "out carries more than 5 % of the mass.")});
    }
    return out;
}

// Explains each value that is written as null. Modes without a period fall into three groups by
// cause, each with its own message, and base shears are checked separately, so a mode can appear
// both under its period and under its shear.
std::vector<document::SolverMessage> non_finite_mrsa_warnings(const document::MrsaResults& results,
                                                              std::span<const SeismicModeData> modes) {
    std::vector<document::SolverMessage> out;
    for (const document::SeismicDirectionResult& d : results.per_direction) {
        const std::string direction = logging::format("Seismic MRSA {}", direction_letter(d.direction));
        std::vector<std::uint32_t> rigid;
        std::vector<std::uint32_t> not_positive;
        std::vector<std::uint32_t> below_floor;
        std::vector<std::uint32_t> no_shear;
        std::string eigenvalues;
        std::string omegas;
        for (const document::SeismicModeContribution& c : d.modes) {
            // Mode numbers in the results start at 1, positions in `modes` at 0.
            const std::size_t k = c.mode - 1;
            // The order of the tests matters: rigid-body modes also have omega 0 and would
            // otherwise be reported as having an eigenvalue not above 0. A positive omega without
            // a period means it lies at or below the floor; what remains has omega 0.
            if (!c.period && k < modes.size() && modes[k].rigid_body) {
                rigid.push_back(c.mode);
            } else if (!c.period && k < modes.size() && modes[k].omega > 0.0) {
                below_floor.push_back(c.mode);
                if (!omegas.empty()) omegas += ", ";
                omegas += sci_f64_text(modes[k].omega, 3);
            } else if (!c.period) {
                not_positive.push_back(c.mode);
                if (!eigenvalues.empty()) eigenvalues += ", ";
                eigenvalues += k < modes.size() ? sci_f64_text(modes[k].eigenvalue, 3) : std::string("?");
            }
            if (!std::isfinite(c.base_shear)) no_shear.push_back(c.mode);
        }
        // "mode 3 has", "modes 1 and 2 have", and what follows of ω = 0.
        const auto subject = [](std::span<const std::uint32_t> m) {
            return modes_text(m) + (m.size() == 1 ? " has" : " have");
        };
        const auto no_response = [](std::span<const std::uint32_t> m) {
            return logging::format("and no seismic response comes of {} (Sa is read at an infinite period; "
                                   "participation and base shear are 0)",
                                   m.size() == 1 ? "it" : "them");
        };
        if (!rigid.empty())
            out.push_back({document::codes::seismic_value_not_finite,
                           logging::format("{}: {} no finite period (written null): ω is 0 for a rigid-body "
                                           "motion of a mechanism, {}.",
                                           direction, subject(rigid), no_response(rigid))});
        if (!not_positive.empty())
            out.push_back(
                {document::codes::seismic_value_not_finite,
                 logging::format("{}: {} no finite period (written null): the eigenvalue ω² ({} 1/s²) is not "
                                 "above 0, so ω is 0, {}. An eigenvalue below 0 comes of a negative seismic mass "
                                 "(a mass source with psi below 0) or of a stiffness that is not positive.",
                                 direction, subject(not_positive), eigenvalues, no_response(not_positive))});
        if (!below_floor.empty())
            out.push_back(
                {document::codes::seismic_value_not_finite,
                 logging::format("{}: {} no finite period (written null): ω ({} rad/s) is not above {} rad/s, a "
                                 "period beyond {} s, so Sa is read at an infinite period and the modal "
                                 "displacement is 0, while the effective mass still enters the base shear.",
                                 direction, subject(below_floor), omegas, sci_f64_text(kSeismicOmegaFloor, 0),
                                 sci_f64_text(kTwoPi / kSeismicOmegaFloor, 3))});
        // Finite modal shears can still combine past the range of doubles, so the direction's
        // total is tested on its own. The text names the total alone, the modes alone, or the
        // modes and then the total.
        if (!no_shear.empty() || !std::isfinite(d.base_shear))
            out.push_back(
                {document::codes::seismic_value_not_finite,
                 logging::format("{}: {} no finite number (written null){}.", direction,
                                 no_shear.empty() ? std::string("the combined base shear is")
                                                  : "the base shear Sa L² of " + modes_text(no_shear) + " is",
                                 no_shear.empty() || std::isfinite(d.base_shear)
                                     ? std::string()
                                     : std::string(", and so is the direction's combined base shear"))});
    }
    return out;
}

// Counts the distinct levels above the lowest node that carry mass. Heights 0, 3.0, 3.0004 and
// 6.0, all with mass, round to 0, 3000, 3000 and 6000 mm: two storeys. `masses` must cover every
// node that is visited.
std::size_t count_storeys(std::span<const double> heights, std::span<const double> masses,
                          std::size_t first_split_node) {
    constexpr double kLevelResolution = 0.001;  // heights to 1 mm
    if (heights.empty()) return 0;
    // The base is the lowest of all nodes, with or without mass, so a massless support still sets
    // level 0.
    const double h_min = *std::min_element(heights.begin(), heights.end());
    std::vector<double> levels;
    // Nodes from first_split_node on are left out, so points added inside members do not pass for
    // storeys.
    for (std::size_t i = 0; i < heights.size() && i < first_split_node; ++i) {
        if (!(masses[i] > 0.0)) continue;
        const double level = std::round((heights[i] - h_min) / kLevelResolution);
        if (level > 0.0) levels.push_back(level);
    }
    // std::unique drops only neighbouring duplicates, so the levels must be sorted first.
    std::sort(levels.begin(), levels.end());
    return static_cast<std::size_t>(std::unique(levels.begin(), levels.end()) - levels.begin());
}

// Raises the refusals that need no solve, so that a caller can have them before the costly part.
// Geometric stiffness left unset counts as not asked for, as in the run itself.
void check_seismic_references(const model::PreparedModel& prepared,
                              const document::SeismicAnalysisSettings& settings) {
    check_preload_reference(prepared, settings.stiffness_reference,
                            settings.include_geometric_stiffness.value_or(false), kAnalysisLabel);
    check_mass_sources(prepared, settings);
}

// Brings the stages together: stiffness with its state, mass, eigen solution, scaled modes, then
// the methods the settings select, and the warnings of all stages in one list.
document::SeismicResults run_seismic_analysis(const model::PreparedModel& prepared,
                                              const document::SeismicAnalysisSettings& settings,
                                              std::size_t first_split_node) {
    // A model with rigid links is analysed as its copy with stiff members. The copy has no rigid
    // links left, so the inner call gets null here and the recursion ends after one step.
    if (const auto copy = rigid_as_stiff_members_copy(prepared)) {
        document::SeismicResults results = run_seismic_analysis(*copy, settings, first_split_node);
        results.warnings.push_back(eigen_rigid_links_warning());
        return results;
    }
    PreloadStiffness preload = modal_preload_stiffness(prepared, settings.stiffness_reference,
                                                       settings.include_geometric_stiffness.value_or(false),
                                                       kAnalysisLabel);
    ModalProblem problem;
    SeismicMassMatrix mass = seismic_mass_matrix(prepared, preload.state, settings);
    // Only the matrix is moved out; `mass.points` is still read when the SeismicMass is built.
    problem.mass = std::move(mass.mass);
    problem.divided = positive_at(problem.mass, divided_member_dofs(prepared));
    // Taken at the preload state, as the stiffness and the mass are, so that supports and K
    // describe the same structure.
    problem.held_dofs = assembly::fixed_support_dofs(prepared, preload.state);
    problem.dof_groups = assembly::node_dof_groups(prepared.dof_layout());
    problem.geometric_preload = preload.geometric_preload;
    // `preload` gives up its matrix alone; its state, flag and warnings are used further down.
    problem.stiffness = std::move(preload.stiffness);
    const kernels::EigenSolution solution = solve_eigen_problem(
        problem, eigen_settings(settings.num_modes, settings.tolerance, settings.max_iterations), kAnalysisLabel);
    SeismicModes modes = seismic_mode_data(solution, problem.mass);

    const SeismicMass seismic_mass(problem.mass, problem.held_dofs, mass.points);
    const document::SeismicDirections directions = seismic_directions(settings, prepared.options());
    SeismicRun run{prepared,          settings,      directions,  problem.mass,
                   problem.held_dofs, preload.state, modes.modes, seismic_mass};
    run.first_split_node = first_split_node;
    // A pointer into `problem`, which must therefore outlive `run`. It is set only where K is the
    // plain elastic stiffness; with a reference, the lateral forces get their matrix as an
    // argument below.
    if (!settings.stiffness_reference) run.elastic_stiffness = &problem.stiffness;
    document::SeismicResults results;
    // What the response spectrum's numbers are to be read with.
    std::vector<document::SolverMessage> spectrum_warnings;
    // Each of the two branches is skipped only by the method that names the other, so a setting
    // that is neither runs both.
    if (settings.method != document::SeismicMethod::LateralForce) {
        results.modal_response_spectrum = run_response_spectrum_analysis(run);
        for (std::vector<document::SolverMessage> said :
             {non_finite_mrsa_warnings(*results.modal_response_spectrum, modes.modes),
              unparticipating_mrsa_warnings(*results.modal_response_spectrum,
                                            solution.pairs.size() < modes_asked(settings.num_modes)),
              close_periods_warnings(settings, modes.modes)})
            spectrum_warnings.insert(spectrum_warnings.end(), said.begin(), said.end());
    }
    if (settings.method != document::SeismicMethod::ModalResponseSpectrum) {
        // Holds the matrix for as long as the lateral-force call needs it. If the modal K carries
        // geometric stiffness, the reference state is solved again to get K without it; if not,
        // the modal K is copied.
        std::optional<kernels::CscMatrix> reference;
        if (settings.stiffness_reference) {
            // The lateral forces are solved on the stiffness of the preload
            // state without its geometric part.
            reference = preload.geometric_preload
                            ? solve_reference_state(prepared, *settings.stiffness_reference).stiffness
                            : problem.stiffness;
        }
        // Null without a stiffness reference, the very case in which run.elastic_stiffness was
        // set.
        results.lateral_force = run_lateral_force_analysis(run, reference ? &*reference : nullptr);
    }
    // Warnings follow the order of the stages: preload, eigen solution, mode scaling, spectrum.
    // The warning on stiff members comes after them, added by the outer call.
    results.warnings = std::move(preload.warnings);
    const std::vector<document::SolverMessage> eigen = eigen_solution_warnings(
        solution, eigen_settings(settings.num_modes, settings.tolerance, settings.max_iterations).modes,
        problem.divided);
    results.warnings.insert(results.warnings.end(), eigen.begin(), eigen.end());
    results.warnings.insert(results.warnings.end(), modes.warnings.begin(), modes.warnings.end());
    results.warnings.insert(results.warnings.end(), spectrum_warnings.begin(), spectrum_warnings.end());
    return results;
}

}  // namespace zelk::dynamics
