// The flat three-node shell triangle in its own local frame: a membrane with
// drilling rotations (Felippa's optimal membrane triangle, ANDES: a mean
// strain that passes the patch test, the rotations about the normal adding
// to the boundary displacement, and a higher-order stiffness on the
// rotations' deviations from the element's rigid rotation, so that it bends
// in its plane without locking on long elements), plate bending (the
// Discrete Kirchhoff Triangle, or constant curvature with discrete-shear-gap
// transverse shear), a small drilling term that holds the rotations to the
// membrane's rigid rotation, and an eccentric mid-surface. A corner's
// membrane rotation is its node's rz, or, where a member meets the plate's
// mid-surface through an arm across it, a rotation of the plate's own
// (`OwnTurns`, elements/plate_turns.hpp), which the node's rz meets through
// the drilling term's share alone. Pure functions of their arguments.
//
// Local DOFs, node-major, six per node: ux, uy, uz, rx, ry, rz (right-handed
// rotations about the local axes), index 6 (node - 1) + k.
//   membrane vector (ux1, uy1, rz1, ..., rz3)        at 0, 1, 5, 6, 7, 11, 12, 13, 17
//   bending vector  (w1, θx1, θy1, w2, ..., θy3)     at 2, 3, 4, 8, 9, 10, 14, 15, 16
// Strains and resultants are ordered (xx, yy, xy) with the engineering shear
// strain; curvatures are (∂²w/∂x², ∂²w/∂y², 2∂²w/∂x∂y), so a moment is
// positive where the plate curves up along local +z; transverse shear strains
// are (γxz, γyz) = (∂w/∂x + θy, ∂w/∂y − θx).
#pragma once

#include <array>
#include <optional>

#include <Eigen/Core>

#include "document/model_frame.hpp"
#include "document/plates.hpp"
#include "elements/plate_turns.hpp"

namespace zelk::plates {

using Matrix3 = Eigen::Matrix3d;
using Matrix18 = Eigen::Matrix<double, 18, 18>;
using Vector18 = Eigen::Matrix<double, 18, 1>;
using MembraneStrainMatrix = Eigen::Matrix<double, 3, 9>;
using Row9 = Eigen::Matrix<double, 1, 9>;
using CurvatureMatrix = Eigen::Matrix<double, 3, 9>;
using ShearStrainMatrix = Eigen::Matrix<double, 2, 9>;
using Matrix9 = Eigen::Matrix<double, 9, 9>;

// Element indices of the membrane and bending vectors (see the file comment).
inline constexpr std::array<int, 9> kMembraneDofs{0, 1, 5, 6, 7, 11, 12, 13, 17};
// The corners (1, 2, 3 as 0, 1, 2) whose membrane turns on a rotation of the
// plate's own, local index kOwnTurnBase + corner, about the local z axis.
using OwnTurns = std::array<bool, 3>;
inline constexpr int kOwnTurnBase = 18;
using Matrix21 = Eigen::Matrix<double, 21, 21>;
using Vector21 = Eigen::Matrix<double, 21, 1>;
inline constexpr std::array<int, 9> kBendingDofs{2, 3, 4, 8, 9, 10, 14, 15, 16};
inline constexpr std::array<int, 3> kDrillingDofs{5, 11, 17};

// Shear correction factor of the transverse shear rigidity.
inline constexpr double kShearCorrection = 5.0 / 6.0;
// Out-of-plane stiffness a Membrane element keeps, as a share of its
// bending and shear stiffness, so that its nodes stay regular.
inline constexpr double kMembraneOutOfPlaneShare = 1e-6;
// Drilling stiffness: this share of G t on ∫ (rz − θ0)² dA, θ0 the rigid
// in-plane rotation of the corner translations.
inline constexpr double kDrillingShare = 1e-3;
// The discrete-shear-gap triangle on its own, and still more the quad made
// of four of them, locks in thin plates: a simply supported square at span /
// thickness 1000 on 32 x 32 quads deflects 10 % too little. Scaling the shear
// rigidity by t² / (t² + α h²), h the longest side, keeps the shear
// deformation of thick plates (α h² ≪ t²) and frees thin ones; with α = 0.15
// that plate comes within 0.2 % of the thin-plate value, and at span /
// thickness 10 and 100 within 0.2 % of the thick-plate one.
inline constexpr double kShearStabilisation = 0.15;
// Offsets up to this size (metres) leave the matrix as assembled.
inline constexpr double kOffsetTolerance = elements::kPlateArmTolerance;

// A triangle in its local frame (made by `plate_triangle_frame`): node 1 at
// the origin, the rotation's rows the local x, y, z axes in global
// components, the area greater than 1e-9 m².
struct PlateTriangleGeometry {
    double x1 = 0.0, y1 = 0.0, x2 = 0.0, y2 = 0.0, x3 = 0.0, y3 = 0.0;
    Matrix3 rotation = Matrix3::Identity();
    double area = 0.0;
};

// Gradients of the linear shape functions and the area.
struct ShapeDerivatives {
    std::array<double, 3> dx{};  // ∂N1/∂x, ∂N2/∂x, ∂N3/∂x
    std::array<double, 3> dy{};  // ∂N1/∂y, ∂N2/∂y, ∂N3/∂y
    double area = 0.0;
};

// Side coefficients of the Discrete Kirchhoff Triangle; index 0, 1, 2 for the
// sides 4, 5, 6 joining nodes (2, 3), (3, 1), (1, 2).
struct DktSideCoefficients {
    std::array<double, 3> a{}, b{}, c{}, d{}, e{};
    double area = 0.0;
};

// What the element takes from its plate element and material. `theory` is
// Mindlin or Kirchhoff here (Auto has become Mindlin).
struct PlateSectionOptions {
    double thickness = 0.0;
    document::PlateBehavior behavior = document::PlateBehavior::Shell;
    document::PlateTheory theory = document::PlateTheory::Mindlin;
    document::PlaneState plane_state = document::PlaneState::PlaneStress;
    document::PlateStiffnessModifiers modifiers{};
    double offset = 0.0;
    // α of the shear stabilisation t² / (t² + α h²), h the element's longest
    // side; 0 leaves the shear rigidity as the discrete shear gaps give it.
    double shear_stabilisation = kShearStabilisation;
};

// E and the Poisson ratio E / (2G) - 1 of a material, with its orthotropic
// plate data when it has some.
struct PlateMaterial {
    double e = 0.0;
    double nu = 0.0;
    const document::OrthotropicPlateMaterial* orthotropic = nullptr;
    double density = 0.0;  // kg/m³, for the weight and the mass of plates
};

// ---------------------------------------------------------------------------
// Material matrices

Matrix3 isotropic_plane_stress_matrix(double e, double nu);
Matrix3 isotropic_plane_strain_matrix(double e, double nu);
Matrix3 orthotropic_plane_stress_matrix(const document::OrthotropicPlateMaterial& orthotropic);
// The bending material: orthotropic when the material has that data, else
// isotropic plane stress.
Matrix3 bending_constitutive_matrix(const PlateMaterial& material);
// The membrane material: orthotropic when given, else plane strain or plane
// stress by `plane_state`.
Matrix3 membrane_constitutive_matrix(const PlateMaterial& material, document::PlaneState plane_state);
// (G_xz, G_yz): E / (2 (1 + ν)) for an isotropic material; the orthotropic
// g_xz and g_yz, each falling back to g_xy.
std::array<double, 2> transverse_shear_moduli(const PlateMaterial& material);

// ---------------------------------------------------------------------------
// Strain matrices

ShapeDerivatives triangle_shape_derivatives(const PlateTriangleGeometry& g);
DktSideCoefficients dkt_side_coefficients(const PlateTriangleGeometry& g);
// 3 × 9: the mean membrane strain (εxx, εyy, γxy) over the element from the
// membrane vector; the strain at the centroid.
MembraneStrainMatrix membrane_strain_matrix(const PlateTriangleGeometry& g);
// 3 × 9 DKT curvature matrix at the natural coordinates (ξ, η).
CurvatureMatrix dkt_curvature_matrix(const PlateTriangleGeometry& g, const DktSideCoefficients& k, double xi,
                                     double eta);
// 3 × 9 constant curvature of the linear rotation field.
CurvatureMatrix constant_curvature_matrix(const ShapeDerivatives& s);
// 2 × 9 discrete-shear-gap shear strains (γxz, γyz), the mean of the fields
// taken against each corner (the same for any numbering of the corners).
ShearStrainMatrix dsg_shear_strain_matrix(const PlateTriangleGeometry& g, const ShapeDerivatives& s);
// The factor t² / (t² + α h²) on the shear rigidity, h the longest side; 1
// for α = 0.
double shear_stabilisation_factor(const PlateTriangleGeometry& g, double thickness, double alpha);

// ---------------------------------------------------------------------------
// Part stiffnesses and the element

// The optimal membrane in the membrane vector's order.
Matrix9 plate_membrane_stiffness(const PlateTriangleGeometry& g, const PlateMaterial& material, double thickness,
                                 document::PlaneState plane_state);
// Kirchhoff bending (DKT), three-point rule.
Matrix9 plate_bending_stiffness(const PlateTriangleGeometry& g, const PlateMaterial& material, double thickness);
// Mindlin bending plus shear, each part scaled by its factor.
Matrix9 plate_shear_stiffness(const PlateTriangleGeometry& g, const PlateMaterial& material, double thickness,
                              double bending_factor, double shear_factor, double shear_stabilisation);
// The drilling term in the membrane vector's order: rz held to the rigid
// rotation of the corner translations, free of rigid-body motion; the
// isotropic G whatever the element's data, and no modifier.
Matrix9 plate_drilling_stiffness(const PlateTriangleGeometry& g, const PlateMaterial& material, double thickness);
// The stiffness k of the link between a node's rz and the plate's own turn
// at a corner, k (rz − θ)²: the drilling term's share of the corner, c A / 3
// with c its G t share.
double plate_turn_link_stiffness(const PlateTriangleGeometry& g, const PlateMaterial& material, double thickness);
// The element indices of the membrane vector: kMembraneDofs with the
// rotation of every own corner at kOwnTurnBase + corner.
std::array<int, 9> membrane_dofs(const OwnTurns& own);
// The 18 × 18 stiffness about the mid-surface: membrane, bending (and
// shear), drilling, every corner turning with its node.
Matrix18 plate_mid_surface_stiffness(const PlateTriangleGeometry& g, const PlateMaterial& material,
                                     const PlateSectionOptions& options);
// The same with the own turns of `own` (rows and columns 18 + corner; zero
// for a corner that turns with its node): the membrane and the drilling
// term on them, and each own corner's node rz linked to its turn
// (`plate_turn_link_stiffness`).
Matrix21 plate_mid_surface_stiffness(const PlateTriangleGeometry& g, const PlateMaterial& material,
                                     const PlateSectionOptions& options, const OwnTurns& own);
// The local stiffness on the nodes: the mid-surface stiffness carried to
// them through the offset, Tᵀ K T (the own turns, about the normal, pass
// the arm unchanged).
Matrix18 plate_element_stiffness(const PlateTriangleGeometry& g, const PlateMaterial& material,
                                 const PlateSectionOptions& options);
Matrix21 plate_element_stiffness(const PlateTriangleGeometry& g, const PlateMaterial& material,
                                 const PlateSectionOptions& options, const OwnTurns& own);

// T with u_mid = T u_ref: the mid-surface at `offset` along local z moves
// by ux + e θy and uy − e θx. The identity for |offset| ≤ 1e-9.
Matrix18 plate_offset_transform(double offset);

}  // namespace zelk::plates
