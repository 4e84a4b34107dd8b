// A plate element of the model (written by the user or made by meshing) as
// a matrix in global axes: its corners, its area, the local frame of a
// triangle, its material, and its stiffness with the seven DOFs per node of
// the model's DOF layout (ux, uy, uz, rx, ry, rz, warping; the warping rows
// and columns stay zero), row 7a + k for the a-th entry of `node_ids`.
//
// A quad is the average of the two ways of cutting it into triangles:
// (1, 2, 3) + (1, 3, 4) and (2, 3, 4) + (2, 4, 1), each triangle in its own
// frame, a warped quad thus four flat triangles.
//
// Failures are zelk::Error with the message the user reads; tolerances are
// absolute, in metres or square metres.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>  // cross products

#include "document/model_frame.hpp"
#include "document/plates.hpp"
#include "elements/record_maps.hpp"
#include "plates/shell_triangle.hpp"

namespace zelk::plates {

using Vec3 = Eigen::Vector3d;

// Seven DOFs per element node, at most four nodes, and at most one own turn
// per node (`PlateTurns`) after them.
inline constexpr int kPlateNodeDofs = 7;
inline constexpr int kMaxPlateNodes = 4;
inline constexpr int kMaxPlateDofs = kPlateNodeDofs * kMaxPlateNodes + kMaxPlateNodes;
using PlateMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, kMaxPlateDofs, kMaxPlateDofs>;
using PlateVector = Eigen::Matrix<double, Eigen::Dynamic, 1, Eigen::ColMajor, kMaxPlateDofs, 1>;

// A triangle whose cross product (p2 − p1) × (p3 − p1) or whose area is no
// larger than these (m²) is unusable.
inline constexpr double kMinPlateTriangleNormal = 1e-9;
inline constexpr double kMinPlateTriangleArea = 1e-9;
// A `local_x_direction` whose projection on an element's plane is no longer
// than this gives no axis in it (it lies along the normal).
inline constexpr double kMinLocalAxisProjection = 1e-9;

// The corner positions of an element, one per entry of `node_ids`.
using PlateCorners = std::vector<Vec3>;

// The corners of an element whose membrane turns on a rotation of the
// plates' own (elements/plate_turns.hpp), each about its axis in global
// components. An element's matrices and vectors take these turns after its
// seven DOFs per node, one per own corner in corner order; an element without
// any has seven per node alone.
struct PlateTurns {
    std::array<bool, kMaxPlateNodes> own{};
    std::array<Vec3, kMaxPlateNodes> axes{Vec3::UnitZ(), Vec3::UnitZ(), Vec3::UnitZ(), Vec3::UnitZ()};
    int count() const {
        int n = 0;
        for (const bool o : own) n += o ? 1 : 0;
        return n;
    }
};

// The corners looked up in `nodes`. Throws "Plate {} references unknown node
// {}" (element id, the first missing node id).
PlateCorners plate_element_node_coordinates(const document::PlateElement& element, const elements::NodeMap& nodes);

// A triangle's area, or a quad's as the triangles (1, 2, 3) and (1, 3, 4);
// 0 for any other count.
double plate_element_area(const PlateCorners& corners);

// The arm from an element's nodes to its mid-surface in global axes: its
// `offset` along the unit normal of its vector area (of a triangle
// (p2 − p1) × (p3 − p1), the direction its stiffness takes the offset
// along). Zero for an offset up to kOffsetTolerance, and for corners that
// span no plane or are neither three nor four.
Vec3 plate_mid_surface_arm(const document::PlateElement& element, const PlateCorners& corners);

// The frame of triangle (p1, p2, p3): z along (p2 − p1) × (p3 − p1); x along
// `local_x_direction` projected into the plane, or along p2 − p1 when none is
// given or it lies within 1e-9 of the normal; y = z × x. Throws "Plate element
// triangle is degenerate." when |(p2 − p1) × (p3 − p1)| ≤ 1e-9 and "Plate
// element triangle has near-zero area." when the area is ≤ 1e-9.
PlateTriangleGeometry plate_triangle_frame(const Vec3& p1, const Vec3& p2, const Vec3& p3,
                                           const std::optional<document::PlateDirection>& local_x_direction);

// The 18 × 18 block rotation: `rotation` (rows: local axes) on the
// translations and on the rotations of each of the three nodes.
Matrix18 plate_block_rotation(const Matrix3& rotation);

// The element options: its thickness, behaviour, theory (Auto as Mindlin),
// plane state, modifiers (1, 1, 1 when absent) and offset.
PlateSectionOptions plate_section_options(const document::PlateElement& element);

// E, ν = E / (2G) − 1 and the orthotropic data of the element's material.
// Throws "Plate {} references unknown material {}", "Material {} has zero
// shear modulus." (|G| ≤ 1e-9), and refuses a material that would give the
// plate infinite or undefined stiffness: an isotropic ν outside (−1, 0.5),
// orthotropic data with 1 − ν_xy² E_y / E_x ≤ 0.
PlateMaterial resolve_plate_material(const document::PlateElement& element, const elements::MaterialMap& materials);

// Triangle (p1, p2, p3) in global axes: 21 × 21.
PlateMatrix plate_triangle_global_stiffness(const Vec3& p1, const Vec3& p2, const Vec3& p3,
                                            const document::PlateElement& element, const PlateMaterial& material);

// The element in global axes: 21 × 21 or 28 × 28, and one row and column
// more per own turn of `turns`. Throws the frame messages and "Plate {} has
// unsupported node count {} (only triangles and quads are supported).".
PlateMatrix plate_element_global_stiffness(const document::PlateElement& element, const PlateCorners& corners,
                                           const PlateMaterial& material, const PlateTurns& turns = {});

// The triangles of a quad's two cuts, as corner indices, each cut weighing
// one half; a triangle is the single entry {0, 1, 2}.
inline constexpr std::array<std::array<int, 3>, 4> kQuadTriangles{{{0, 1, 2}, {0, 2, 3}, {1, 2, 3}, {1, 3, 0}}};
inline constexpr double kQuadCutWeight = 0.5;

}  // namespace zelk::plates
