/*
 * Turns a solved displacement vector into results for each plate element. For one element, the
 * gather functions pick its values out of the global vector, the area-load function sums what the
 * load cases put on it, and `plate_element_result` combines both with the element stiffness into
 * nodal forces, centroid displacement and resultants. These steps share one vector layout: seven
 * values per node in corner order, then one value for each corner that turns on its own. Area
 * loads cover the node part alone. `compute_plate_results` prepares the elements of a whole model
 * and hands them on with the load cases and the state.
 */
#include "plates/plate_results.hpp"

#include <array>
#include <cmath>

#include "core/error.hpp"
#include "core/log.hpp"
#include "plates/messages.hpp"
#include "plates/plate_family.hpp"
#include "plates/plate_loads.hpp"

namespace zelk::plates {
namespace {

using Matrix2 = Eigen::Matrix2d;
using Vector2 = Eigen::Vector2d;

// The triangles of an element on which resultants are evaluated: the
// element itself, or a quad's cut along its diagonal from corner 1 to 3.
constexpr std::array<std::array<int, 3>, 2> kResultantTriangles{{{0, 1, 2}, {0, 2, 3}}};
// The natural coordinates ξ = η of a triangle's centroid, where the
// resultants are taken.
constexpr double kCentroid = 1.0 / 3.0;

// The place of corner `corner`'s own turn in an element's vectors: after the
// seven DOFs of every node, the own turns in corner order.
Eigen::Index turn_index(const PlateCorners& corners, const PlateTurns& turns, std::size_t corner) {
    // For a quad whose corners 0 and 2 turn on their own, corner 2 gets 7 · 4 + 1 = 29. The result
    // is a valid place only for a corner with `own` set, which callers check first.
    Eigen::Index place = kPlateNodeDofs * static_cast<Eigen::Index>(corners.size());
    for (std::size_t a = 0; a < corner; ++a) place += turns.own[a] ? 1 : 0;
    return place;
}

// Resultants of one triangle as tensors and a vector in some in-plane frame.
struct TriangleResultants {
    // The zeros matter: membrane behaviour returns before moment and shear are set, and Kirchhoff
    // theory before shear is.
    Matrix2 membrane = Matrix2::Zero();  // [nx, nxy; nxy, ny]
    Matrix2 moment = Matrix2::Zero();    // [mx, mxy; mxy, my]
    Vector2 shear = Vector2::Zero();     // (qx, qy)
};

// Takes the two diagonal terms first and the shared off-diagonal term last, the order in which the
// constitutive products deliver their three components.
Matrix2 symmetric(double xx, double yy, double xy) {
    Matrix2 m;
    m << xx, xy, xy, yy;
    return m;
}

// The resultants of the triangle with the element's corners `tri`, in the
// triangle's own axes `g`, from its local displacements and the local turns
// `own_turns` of its corners that turn on their own (`own`).
TriangleResultants triangle_resultants(const PlateTriangleGeometry& g, const PlateMaterial& material,
                                       const PlateSectionOptions& options, const Vector18& u_local,
                                       const OwnTurns& own, const Eigen::Vector3d& own_turns) {
    const double t = options.thickness;
    const bool membrane_only = options.behavior == document::PlateBehavior::Membrane;
    const ShapeDerivatives s = triangle_shape_derivatives(g);

    // The stiffness takes the membrane strain at the mid-surface, which an
    // offset moves away from the nodes' reference surface; the own turns
    // pass the arm unchanged.
    const Vector18 u_mid = plate_offset_transform(options.offset) * u_local;
    // Three values per corner, the turn about the normal being the third. An own turn overwrites
    // that third value after the offset transform, so it replaces the node's turn rather than
    // adding to it.
    Eigen::Matrix<double, 9, 1> um;
    for (int i = 0; i < 9; ++i) um(i) = u_mid(kMembraneDofs[i]);
    for (int i = 0; i < 3; ++i)
        if (own[static_cast<std::size_t>(i)]) um(3 * i + 2) = own_turns(i);
    // Bending reads `u_local`, not the displacements shifted to the mid-surface, which serve the
    // membrane strain alone.
    Eigen::Matrix<double, 9, 1> ub;
    for (int i = 0; i < 9; ++i) ub(i) = u_local(kBendingDofs[i]);

    TriangleResultants r;
    // The strain is formed first, in brackets, so the constitutive matrix multiplies a vector of
    // three. Its result is a force per unit length, because the thickness is already in the
    // factor.
    const Eigen::Vector3d n = options.modifiers.membrane * t *
                              membrane_constitutive_matrix(material, options.plane_state) *
                              (membrane_strain_matrix(g) * um);
    r.membrane = symmetric(n(0), n(1), n(2));
    if (membrane_only) return r;

    const bool kirchhoff = options.theory == document::PlateTheory::Kirchhoff;
    const CurvatureMatrix curvature =
        kirchhoff ? dkt_curvature_matrix(g, dkt_side_coefficients(g), kCentroid, kCentroid)
                  : constant_curvature_matrix(s);
    // Moment per unit length from the curvature, with t³ / 12 as the second moment of area of a
    // unit strip: a thickness of 0.2 m gives 0.008 / 12 ≈ 6.67e-4 m³.
    const Eigen::Vector3d m =
        options.modifiers.bending * (t * t * t / 12.0) * bending_constitutive_matrix(material) * (curvature * ub);
    r.moment = symmetric(m(0), m(1), m(2));
    if (kirchhoff) return r;

    const auto [g_xz, g_yz] = transverse_shear_moduli(material);
    const Vector2 gamma = dsg_shear_strain_matrix(g, s) * ub;
    // Everything the two directions have in common. The shear modulus stays out of it because xz
    // and yz each have their own, applied on the next line.
    const double rigidity = options.modifiers.shear * kShearCorrection * t *
                            shear_stabilisation_factor(g, t, options.shear_stabilisation);
    r.shear = Vector2(rigidity * g_xz * gamma(0), rigidity * g_yz * gamma(1));
    return r;
}

}  // namespace

// Entries are keyed by the address of the load case, not its id, so looking up a copy of a load
// case finds nothing.
PlatePressureIndexes::PlatePressureIndexes(const document::Analysis& analysis) {
    for (const document::LoadCase& lc : analysis.load_cases)
        if (!lc.plate_pressures.empty()) cases_.try_emplace(&lc, lc.plate_pressures);
}

// The pointer returned leads into the map, and `FactoredLoadCase` keeps it, so this object has to
// outlive the load case lists built from it.
const PlatePressureIndex* PlatePressureIndexes::find(const document::LoadCase& load_case) const {
    const auto it = cases_.find(&load_case);
    return it == cases_.end() ? nullptr : &it->second;
}

std::vector<FactoredLoadCase> result_set_load_cases(const document::LoadIndex& loads,
                                                    const PlatePressureIndexes& pressures, bool combination,
                                                    std::uint32_t id) {
    std::vector<FactoredLoadCase> cases;
    // Skips an id that no load case has, which lets a combination with such an entry still yield
    // its other cases.
    const auto add = [&](const document::LoadCase* lc, double factor) {
        if (lc != nullptr) cases.push_back({lc, factor, pressures.find(*lc)});
    };
    if (!combination) {
        add(loads.load_case(id), 1.0);
        return cases;
    }
    if (const document::LoadCombination* c = loads.load_combination(id))
        for (const document::LoadCaseFactor& f : c->load_case_factors) add(loads.load_case(f.load_case_id), f.factor);
    return cases;
}

PlateVector plate_element_area_loads(const document::PlateElement& element, const PlateCorners& corners,
                                     double density, std::span<const FactoredLoadCase> load_cases,
                                     const document::AnalysisOptions& options) {
    // Sized for the nodes only, without places for own turns; `plate_element_nodal_forces` relies
    // on this when it subtracts the loads from the head of its vector.
    PlateVector f = PlateVector::Zero(kPlateNodeDofs * static_cast<int>(corners.size()));
    // Dereferencing the case id below relies on `self_weight` giving a value only when the options
    // name a self-weight case. A case that enters the list twice adds its weight twice, each time
    // with its own factor.
    if (const std::optional<SelfWeight> weight = self_weight(options)) {
        for (const FactoredLoadCase& c : load_cases)
            if (c.load_case->id == *options.self_weight_load_case_id)
                f += plate_self_weight_nodal_forces(corners, density, element.thickness, *weight, c.factor);
    }
    for (const FactoredLoadCase& c : load_cases)
        for (const document::SurfaceLoad& load : c.load_case->surface_loads)
            f += surface_load_nodal_forces(corners, load, c.factor);
    for (const FactoredLoadCase& c : load_cases) {
        // A case without pressures may come with a null index, as `PlatePressureIndexes::find`
        // gives it. With pressures, a null index throws, since going on would leave those loads
        // out of the result unnoticed.
        if (c.load_case->plate_pressures.empty()) continue;
        if (c.pressures == nullptr)
            throw InternalError(messages::kPressuresWithoutIndex, c.load_case->id);
        c.pressures->for_each_applying(element, [&](const document::PlatePressure& pressure) {
            f += plate_pressure_nodal_forces(corners, pressure, c.factor);
        });
    }
    // Has to follow all the sums: the loads above are gathered at the mid-surface and moved to the
    // nodes' reference surface in one go. A load added after this line would miss the moment of
    // the arm.
    carry_through_arm(f, plate_mid_surface_arm(element, corners));
    return f;
}

document::PlateResultants plate_element_resultants(const document::PlateElement& element,
                                                   const PlateCorners& corners, const PlateMaterial& material,
                                                   const PlateVector& u, const PlateTurns& turns) {
    const PlateSectionOptions options = plate_section_options(element);
    // Serves twice: as the axes in which the resultants are reported and as the geometry of the
    // first triangle, whose turn into the element's axes is therefore the identity.
    const PlateTriangleGeometry frame =
        plate_triangle_frame(corners[0], corners[1], corners[2], element.local_x_direction);
    const std::size_t triangles = corners.size() == 4 ? 2 : 1;

    TriangleResultants sum;
    double total_area = 0.0;
    for (std::size_t i = 0; i < triangles; ++i) {
        const auto& tri = kResultantTriangles[i];
        const PlateTriangleGeometry g =
            i == 0 ? frame : plate_triangle_frame(corners[tri[0]], corners[tri[1]], corners[tri[2]],
                                                  element.local_x_direction);
        // Takes six of each node's seven values, leaving out the last. For a quad's second
        // triangle, corners 0, 2 and 3 are read from places 0, 14 and 21.
        Vector18 u_global;
        for (int a = 0; a < 3; ++a) u_global.segment<6>(6 * a) = u.segment<6>(kPlateNodeDofs * tri[a]);
        const Vector18 u_local = plate_block_rotation(g.rotation) * u_global;
        OwnTurns own{};
        Eigen::Vector3d own_turns = Eigen::Vector3d::Zero();
        for (int a = 0; a < 3; ++a) {
            const auto corner = static_cast<std::size_t>(tri[a]);
            if (!turns.own[corner]) continue;
            own[static_cast<std::size_t>(a)] = true;
            // The own turn is one number about the corner's axis. Row 2 of the rotation is the
            // triangle's normal, so the product is the part of the turn about that normal,
            // negative where axis and normal oppose each other.
            own_turns(a) = g.rotation.row(2).dot(turns.axes[corner]) * u(turn_index(corners, turns, corner));
        }
        const TriangleResultants r = triangle_resultants(g, material, options, u_local, own, own_turns);

        // From the triangle's axes into the element's: q(i, j) = e_i · t_j in
        // the plane. Moments and shear forces follow the deflection, whose
        // sign turns with a normal that points the other way.
        const Matrix3 turn = frame.rotation * g.rotation.transpose();
        // If the triangle's axes stand a quarter turn ahead of the element's, q is [0, -1; 1, 0]:
        // the triangle's ny becomes the element's nx, its nx becomes ny, and nxy changes sign.
        const Matrix2 q = turn.topLeftCorner<2, 2>();
        const double side = turn(2, 2) < 0.0 ? -1.0 : 1.0;
        // Membrane forces take no `side` factor, as in-plane stretching is the same seen from
        // either face. Weighting by area, triangles of 3 m² and 1 m² with nx of 10 and 2 average
        // to (30 + 2) / 4 = 8.
        sum.membrane += g.area * (q * r.membrane * q.transpose());
        sum.moment += g.area * side * (q * r.moment * q.transpose());
        sum.shear += g.area * side * (q * r.shear);
        total_area += g.area;
    }

    document::PlateResultants out;
    // Written as a negation so that a NaN area also returns here, before the divisions.
    if (!(total_area > 0.0)) return out;
    out.nx = sum.membrane(0, 0) / total_area;
    out.ny = sum.membrane(1, 1) / total_area;
    out.nxy = sum.membrane(0, 1) / total_area;
    out.mx = sum.moment(0, 0) / total_area;
    out.my = sum.moment(1, 1) / total_area;
    out.mxy = sum.moment(0, 1) / total_area;
    out.qx = sum.shear(0) / total_area;
    out.qy = sum.shear(1) / total_area;
    return out;
}

PlateVector plate_element_nodal_forces(const PlateMatrix& k, const PlateVector& u, const PlateVector& applied) {
    PlateVector g = k * u;
    // `applied` ends where the own turns begin, so only the node part is reduced; on the own turns
    // K u stands as it is.
    g.head(applied.size()) -= applied;
    return g;
}

document::PlateResult plate_element_result(const document::PlateElement& element, const PlateCorners& corners,
                                           const PlateMaterial& material, const PlateMatrix& k, const PlateVector& u,
                                           const PlateVector& applied, const PlateTurns& turns) {
    document::PlateResult result;
    result.plate_id = element.id;
    const int count = static_cast<int>(corners.size());

    const PlateVector g = plate_element_nodal_forces(k, u, applied);
    for (int a = 0; a < count; ++a) {
        const auto v = g.segment<kPlateNodeDofs>(kPlateNodeDofs * a);
        // A copy, since the moment of an own turn is added to it: the scalar on that turn times
        // its axis gives a global moment vector. The seventh force component is reported as zero,
        // whatever `g` holds there.
        Vec3 moment = v.segment<3>(3);
        const auto corner = static_cast<std::size_t>(a);
        if (turns.own[corner]) moment += g(turn_index(corners, turns, corner)) * turns.axes[corner];
        result.nodal_forces_global[element.node_ids[a]] = {v(0), v(1), v(2), moment.x(), moment.y(), moment.z(), 0.0};
    }

    // Corners count equally, so for a quad this is the mean of its corners, which differs from the
    // centre of area unless the shape is regular enough. Displacements are averaged with the same
    // weights and so belong to the same point.
    Vec3 centroid = Vec3::Zero();
    Eigen::Matrix<double, kPlateNodeDofs, 1> mean = Eigen::Matrix<double, kPlateNodeDofs, 1>::Zero();
    for (int a = 0; a < count; ++a) {
        centroid += corners[a];
        mean += u.segment<kPlateNodeDofs>(kPlateNodeDofs * a);
    }
    centroid /= count;
    mean /= count;
    result.centroid = {centroid.x(), centroid.y(), centroid.z()};
    result.centroid_displacement_global = {mean(0), mean(1), mean(2), mean(3), mean(4), mean(5), mean(6)};

    // The same frame as in `plate_element_resultants`, so local displacements and resultants share
    // their axes. Its rows are the element's axes, so the product turns global components into
    // local ones; the seventh value is not a vector component and passes unchanged.
    const Matrix3 rotation =
        plate_triangle_frame(corners[0], corners[1], corners[2], element.local_x_direction).rotation;
    const Vec3 translation = rotation * mean.segment<3>(0);
    const Vec3 turn = rotation * mean.segment<3>(3);
    result.centroid_displacement_local = {translation.x(), translation.y(), translation.z(), turn.x(),
                                          turn.y(),        turn.z(),        mean(6)};

    result.resultants = plate_element_resultants(element, corners, material, u, turns);
    return result;
}

PlateVector plate_element_displacements(const document::PlateElement& element,
                                        std::span<const std::uint64_t> node_bases, std::span<const double> u) {
    const int count = static_cast<int>(element.node_ids.size());
    PlateVector out(kPlateNodeDofs * count);
    for (int a = 0; a < count; ++a) {
        // A node without an entry in `node_bases` gets the size of `u` as its base, which the
        // check below turns into an error. With 21 values in `u`, a base of 14 is the last one
        // accepted.
        const std::uint64_t base = static_cast<std::size_t>(a) < node_bases.size() ? node_bases[a] : u.size();
        if (base + kPlateNodeDofs > u.size())
            throw InternalError(messages::kNodeWithoutPlace, element.id, element.node_ids[a]);
        for (int k = 0; k < kPlateNodeDofs; ++k) out(kPlateNodeDofs * a + k) = u[base + k];
    }
    return out;
}

PlateVector plate_element_displacements(const document::PlateElement& element,
                                        std::span<const std::uint64_t> node_bases,
                                        std::span<const std::uint64_t> turn_dofs, std::span<const double> u) {
    // Without own turns the vector ends after the nodes. Otherwise `turn_dofs` must list the turns
    // in corner order, because `turn_index` finds them by counting corners.
    if (turn_dofs.empty()) return plate_element_displacements(element, node_bases, u);
    const PlateVector nodes = plate_element_displacements(element, node_bases, u);
    PlateVector out(nodes.size() + static_cast<Eigen::Index>(turn_dofs.size()));
    out.head(nodes.size()) = nodes;
    for (std::size_t i = 0; i < turn_dofs.size(); ++i) {
        if (turn_dofs[i] >= u.size())
            throw InternalError(messages::kTurnWithoutPlace, element.id);
        out(nodes.size() + static_cast<Eigen::Index>(i)) = u[turn_dofs[i]];
    }
    return out;
}

PlateVector plate_element_displacements(const document::PlateElement& element,
                                        const elements::NodeNumbering& numbering, std::span<const double> u) {
    std::vector<std::uint64_t> bases;
    bases.reserve(element.node_ids.size());
    for (const std::uint32_t id : element.node_ids) {
        const auto place = numbering.find(id);
        // Multiplied in 64 bits. A node the numbering does not know gets the size of `u`, so the
        // overload called below reports it along with the other nodes without a place.
        bases.push_back(place ? elements::kDofsPerNode * std::uint64_t{*place} : u.size());
    }
    return plate_element_displacements(element, bases, u);
}

std::map<std::uint32_t, document::PlateResult> compute_plate_results(const document::ZELK& document,
                                                                     std::span<const FactoredLoadCase> load_cases,
                                                                     std::span<const double> u) {
    const document::Model& model = document.model;
    if (model.plate_elements.empty()) return {};
    elements::MaterialMap materials;
    // Both maps hold pointers into `model`, and a later record replaces an earlier one with the
    // same id.
    for (const document::Material& m : model.materials) materials[m.id] = &m;
    elements::NodeMap nodes;
    std::vector<std::uint32_t> ids;
    for (const document::Node& n : model.nodes) {
        nodes[n.id] = &n;
        ids.push_back(n.id);
    }
    // The numbering is built from all nodes of the model, not only those of plates, so `u` must be
    // laid out for all of them.
    const std::vector<PreparedPlate> plates = prepare_plates(model, nodes, elements::NodeNumbering(std::move(ids)), materials);
    return plate_family_results(plates, load_cases, document.analysis.options, u);
}

}  // namespace zelk::plates
