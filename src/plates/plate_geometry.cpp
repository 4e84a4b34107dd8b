/*
 * Supplies the geometry, material data and global stiffness of three- and four-node plates. A
 * stiffness request goes through one of two paths: plates whose corners all turn with their nodes
 * are assembled from 3 x 3 rotated blocks, and plates with own turns go through a full
 * transformation matrix that has room for the extra DOFs. Both work triangle by triangle: a local
 * frame is built, the local stiffness is formed in it, and the result is turned to global axes. A
 * quad is the weighted sum of the triangles listed in kQuadTriangles.
 */
#include "plates/plate_geometry.hpp"

#include <cmath>

#include "core/error.hpp"
#include "core/log.hpp"
#include "plates/messages.hpp"

namespace zelk::plates {
namespace {

// |G| at or below this counts as no shear modulus (N/m²).
constexpr double kZeroShearModulus = 1e-9;
// The open range of Poisson ratios a plate material can have.
constexpr double kMinPoisson = -1.0;
// Both bounds are themselves refused. As the ratio comes from E / (2G) − 1, an isotropic material
// passes only with E / G above 0 and below 3.
constexpr double kMaxPoisson = 0.5;

}  // namespace

PlateCorners plate_element_node_coordinates(const document::PlateElement& element, const elements::NodeMap& nodes) {
    PlateCorners corners;
    corners.reserve(element.node_ids.size());
    for (const std::uint32_t id : element.node_ids) {
        const document::Node* node = elements::find_record(nodes, id);
        // The number of corners is not checked here; the stiffness refuses anything but three or
        // four.
        if (node == nullptr) throw Error(messages::kUnknownNode, element.id, id);
        corners.emplace_back(node->X, node->Y, node->Z);
    }
    return corners;
}

double plate_element_area(const PlateCorners& c) {
    // Half the length of the cross product, so orientation does not matter. A quad is cut along
    // its diagonal 0–2, which also gives a value when its corners are not in one plane.
    const auto triangle = [&](int a, int b, int d) { return (c[b] - c[a]).cross(c[d] - c[a]).norm() / 2.0; };
    if (c.size() == 3) return triangle(0, 1, 2);
    if (c.size() == 4) return triangle(0, 1, 2) + triangle(0, 2, 3);
    return 0.0;
}

Vec3 plate_mid_surface_arm(const document::PlateElement& element, const PlateCorners& c) {
    // An offset within the tolerance, or a NaN, counts as no offset and gives a zero arm.
    if (!(std::abs(element.offset) > kOffsetTolerance)) return Vec3::Zero();
    Vec3 area = Vec3::Zero();
    if (c.size() == 3) area = (c[1] - c[0]).cross(c[2] - c[0]);
    // The cross product of the diagonals is twice the quad's area vector, and for a warped quad it
    // gives one mean normal. A unit square gives (0, 0, 2), so an offset of 0.1 yields the arm (0,
    // 0, 0.1). Reversing the corner order reverses the arm.
    if (c.size() == 4) area = (c[2] - c[0]).cross(c[3] - c[1]);
    if (!(area.norm() > kMinPlateTriangleNormal)) return Vec3::Zero();
    return element.offset * area.normalized();
}

PlateTriangleGeometry plate_triangle_frame(const Vec3& p1, const Vec3& p2, const Vec3& p3,
                                           const std::optional<document::PlateDirection>& local_x_direction) {
    const Vec3 e1 = p2 - p1;
    const Vec3 e2 = p3 - p1;
    const Vec3 n = e1.cross(e2);
    // Checked before any division: a sound cross product means that e1 has length too, so the
    // normalisations of z and e1 below cannot divide by zero.
    if (!(n.norm() > kMinPlateTriangleNormal)) throw Error(messages::kTriangleDegenerate);
    const Vec3 z = n / n.norm();

    Vec3 x = e1 / e1.norm();
    if (local_x_direction) {
        const Vec3 d((*local_x_direction)[0], (*local_x_direction)[1], (*local_x_direction)[2]);
        // The wanted direction is projected into the triangle's plane. If it is nearly parallel to
        // the normal, hardly anything remains to normalise, and x silently stays along the first
        // edge.
        const Vec3 in_plane = d - d.dot(z) * z;
        if (in_plane.norm() > kMinLocalAxisProjection) x = in_plane / in_plane.norm();
    }
    Vec3 y = z.cross(x);
    y /= y.norm();

    PlateTriangleGeometry g;
    // The corners relative to p1, which is the local origin. For (0,0,0), (2,0,0), (0,1,0) without
    // a direction this gives (2, 0) and (0, 1). With direction (0,1,0) the y axis becomes (−1,0,0)
    // and the corners become (0, −2) and (1, 0); the area is 1 either way.
    g.x2 = x.dot(e1);
    g.y2 = y.dot(e1);
    g.x3 = x.dot(e2);
    g.y3 = y.dot(e2);
    // The axes are the rows, so the matrix takes global components to local ones and its transpose
    // takes them back.
    g.rotation.row(0) = x.transpose();
    g.rotation.row(1) = y.transpose();
    g.rotation.row(2) = z.transpose();
    g.area = std::abs(g.x2 * g.y3 - g.x3 * g.y2) / 2.0;
    if (!(g.area > kMinPlateTriangleArea)) throw Error(messages::kTriangleWithoutArea);
    return g;
}

Matrix18 plate_block_rotation(const Matrix3& rotation) {
    Matrix18 t = Matrix18::Zero();
    // One block for each translation or rotation triple of the three nodes, two per node.
    for (int block = 0; block < 6; ++block) t.block<3, 3>(3 * block, 3 * block) = rotation;
    return t;
}

PlateSectionOptions plate_section_options(const document::PlateElement& element) {
    PlateSectionOptions o;
    o.thickness = element.thickness;
    o.behavior = element.behavior;
    // Any theory other than Kirchhoff is treated as Mindlin.
    o.theory = element.theory == document::PlateTheory::Kirchhoff ? document::PlateTheory::Kirchhoff
                                                                  : document::PlateTheory::Mindlin;
    o.plane_state = element.plane_state;
    o.modifiers = element.stiffness_modifiers.value_or(document::PlateStiffnessModifiers{});
    o.offset = element.offset;
    return o;
}

PlateMaterial resolve_plate_material(const document::PlateElement& element, const elements::MaterialMap& materials) {
    const document::Material* material = elements::find_record(materials, element.material);
    if (material == nullptr)
        throw Error(messages::kUnknownMaterial, element.id, element.material);
    // Tested before the division by G below, and for orthotropic materials as well.
    if (!(std::abs(material->g_mod) > kZeroShearModulus))
        throw Error(messages::kZeroShearModulus, material->id);
    PlateMaterial m;
    m.e = material->e_mod;
    // From G = E / (2 (1 + ν)): E = 2.6 and G = 1 give 0.3.
    m.nu = material->e_mod / (2.0 * material->g_mod) - 1.0;
    m.density = material->density;
    if (material->orthotropic_plate) {
        // Points into the material record, which must outlive the returned value.
        m.orthotropic = &*material->orthotropic_plate;
        const document::OrthotropicPlateMaterial& o = *m.orthotropic;
        // This is 1 − ν_xy ν_yx, with ν_yx = ν_xy E_y / E_x; it must be positive for the in-plane
        // stiffness to be positive definite. With ν_xy = 0.3 and E_y = E_x it is 0.91; with E_y =
        // 12 E_x it is −0.08 and the material is refused. The range test on the isotropic ratio is
        // skipped for these materials.
        const double d = 1.0 - o.nu_xy * o.nu_xy * o.e_y / o.e_x;
        if (!(d > 0.0)) {
            throw Error(messages::kOrthotropicData, material->id, d);
        }
    } else if (!(m.nu > kMinPoisson && m.nu < kMaxPoisson)) {
        throw Error(messages::kPoissonRatio, material->id, m.nu);
    }
    return m;
}

PlateMatrix plate_triangle_global_stiffness(const Vec3& p1, const Vec3& p2, const Vec3& p3,
                                            const document::PlateElement& element, const PlateMaterial& material) {
    const PlateTriangleGeometry g = plate_triangle_frame(p1, p2, p3, element.local_x_direction);
    const Matrix18 local = plate_element_stiffness(g, material, plate_section_options(element));
    // Tᵀ K T with T = plate_block_rotation(R), 3 x 3 block by block: T holds
    // nothing but R on its diagonal.
    const Matrix3& r = g.rotation;
    PlateMatrix k = PlateMatrix::Zero(3 * kPlateNodeDofs, 3 * kPlateNodeDofs);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            // The local matrix has six DOFs per node and the global one seven, so the even blocks
            // i are translations and the odd ones rotations of node i / 2. Block 3 starts at local
            // row 9 but at global row 10. The seventh row and column of each node stay zero.
            const int row = kPlateNodeDofs * (i / 2) + 3 * (i % 2);
            const int col = kPlateNodeDofs * (j / 2) + 3 * (j % 2);
            k.block<3, 3>(row, col) = r.transpose() * local.block<3, 3>(3 * i, 3 * j) * r;
        }
    return k;
}

namespace {

// The element of `corners` with the own turns of `turns`: each triangle's
// 21 × 21 local matrix turned into global axes (an own turn θ about its
// axis a is the local turn (z · a) θ of a triangle with normal z) and added
// at the element's places, times `weight`.
PlateMatrix turning_element_stiffness(const document::PlateElement& element, const PlateCorners& corners,
                                      const PlateMaterial& material, const PlateTurns& turns) {
    const int count = static_cast<int>(corners.size());
    std::array<int, kMaxPlateNodes> turn_place{};
    int size = kPlateNodeDofs * count;
    // Own turns come after all the node DOFs, in corner order. A quad with own turns at corners 1
    // and 3 gets places 28 and 29 and a matrix of size 30, the order in which the prepared plate
    // lists its turn DOFs.
    for (int a = 0; a < count; ++a)
        if (turns.own[static_cast<std::size_t>(a)]) turn_place[static_cast<std::size_t>(a)] = size++;
    PlateMatrix k = PlateMatrix::Zero(size, size);
    const PlateSectionOptions options = plate_section_options(element);

    constexpr std::array<std::array<int, 3>, 1> kTriangle{{{0, 1, 2}}};
    const bool quad = count == 4;
    const double weight = quad ? kQuadCutWeight : 1.0;
    const auto add_triangle = [&](const std::array<int, 3>& tri) {
        const PlateTriangleGeometry g =
            plate_triangle_frame(corners[tri[0]], corners[tri[1]], corners[tri[2]], element.local_x_direction);
        OwnTurns own{};
        // Flags are held by element corner, so they are picked out here in the triangle's own node
        // order.
        for (int i = 0; i < 3; ++i) own[static_cast<std::size_t>(i)] = turns.own[static_cast<std::size_t>(tri[i])];
        const Matrix21 local = plate_element_stiffness(g, material, options, own);
        // Local DOF j of the triangle as a combination of the element's DOFs:
        // a 3 x 3 rotation block per translation and rotation triple, a
        // scalar per own turn.
        Eigen::Matrix<double, 21, Eigen::Dynamic, 0, 21, kMaxPlateDofs> t =
            Eigen::Matrix<double, 21, Eigen::Dynamic, 0, 21, kMaxPlateDofs>::Zero(21, size);
        for (int i = 0; i < 3; ++i) {
            for (int block = 0; block < 2; ++block)
                t.block<3, 3>(6 * i + 3 * block, kPlateNodeDofs * tri[i] + 3 * block) = g.rotation;
            // Only the part of the turn about this triangle's normal enters. If the axis leans 60°
            // from the normal the factor is 0.5, and the triangles of a warped quad can each have
            // a different factor for the same corner.
            if (own[static_cast<std::size_t>(i)])
                t(kOwnTurnBase + i, turn_place[static_cast<std::size_t>(tri[i])]) =
                    g.rotation.row(2).dot(turns.axes[static_cast<std::size_t>(tri[i])]);
        }
        // A congruence with the same matrix on both sides, which keeps a symmetric local matrix
        // symmetric.
        k.noalias() += weight * (t.transpose() * local * t);
    };
    if (quad) {
        for (const auto& tri : kQuadTriangles) add_triangle(tri);
    } else {
        add_triangle(kTriangle[0]);
    }
    return k;
}

}  // namespace

PlateMatrix plate_element_global_stiffness(const document::PlateElement& element, const PlateCorners& corners,
                                           const PlateMaterial& material, const PlateTurns& turns) {
    const std::size_t count = corners.size();
    if (count != 3 && count != 4) {
        throw Error(messages::kNodeCount, element.id, count);
    }
    // The count is checked first because the function called here takes any count other than four
    // as a triangle. It serves both shapes once a single corner has its own turn.
    if (turns.count() > 0) return turning_element_stiffness(element, corners, material, turns);
    if (count == 3) return plate_triangle_global_stiffness(corners[0], corners[1], corners[2], element, material);
    PlateMatrix k = PlateMatrix::Zero(4 * kPlateNodeDofs, 4 * kPlateNodeDofs);
    for (const auto& tri : kQuadTriangles) {
        // Each triangle builds its own frame, so its blocks can be summed only after they are in
        // global axes.
        const PlateMatrix kt =
            plate_triangle_global_stiffness(corners[tri[0]], corners[tri[1]], corners[tri[2]], element, material);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                k.block<kPlateNodeDofs, kPlateNodeDofs>(kPlateNodeDofs * tri[a], kPlateNodeDofs * tri[b]) +=
                    kQuadCutWeight * kt.block<kPlateNodeDofs, kPlateNodeDofs>(kPlateNodeDofs * a, kPlateNodeDofs * b);
    }
    return k;
}

}  // namespace zelk::plates
