#include "plates/shell_triangle.hpp"

#include <algorithm>
#include <cmath>

namespace zelk::plates {
namespace {

// The three points of the DKT bending integration, weight 1/3 each.
constexpr std::array<std::array<double, 2>, 3> kDktPoints{{{1.0 / 6.0, 1.0 / 6.0},
                                                           {2.0 / 3.0, 1.0 / 6.0},
                                                           {1.0 / 6.0, 2.0 / 3.0}}};
constexpr double kDktWeight = 1.0 / 3.0;


double doubled_signed_area(const PlateTriangleGeometry& g) {
    return (g.x2 - g.x1) * (g.y3 - g.y1) - (g.y2 - g.y1) * (g.x3 - g.x1);
}

// Derivatives of the six quadratic functions of the DKT at (ξ, η):
// N1 = 2 (1 − ξ − η)(0.5 − ξ − η), N2 = ξ (2ξ − 1), N3 = η (2η − 1), N4 = 4ξη,
// N5 = 4η (1 − ξ − η), N6 = 4ξ (1 − ξ − η); N4, N5, N6 belong to the mid-points
// of the sides 2–3, 3–1, 1–2.
using Quadratics = std::array<double, 6>;

Quadratics quadratic_d_xi(double xi, double eta) {
    const double l = 1.0 - xi - eta;
    return {1.0 - 4.0 * l, 4.0 * xi - 1.0, 0.0, 4.0 * eta, -4.0 * eta, 4.0 * l - 4.0 * xi};
}

Quadratics quadratic_d_eta(double xi, double eta) {
    const double l = 1.0 - xi - eta;
    return {1.0 - 4.0 * l, 0.0, 4.0 * eta - 1.0, 4.0 * xi, 4.0 * l - 4.0 * eta, -4.0 * xi};
}

// βx = Hx U and βy = Hy U over the bending vector. Both are linear in the
// six functions, so feeding them derivatives gives the derivatives of β.
Row9 dkt_hx(const DktSideCoefficients& k, const Quadratics& n) {
    const auto& [a4, a5, a6] = k.a;
    const auto& [b4, b5, b6] = k.b;
    const auto& [c4, c5, c6] = k.c;
    const double n1 = n[0], n2 = n[1], n3 = n[2], n4 = n[3], n5 = n[4], n6 = n[5];
    Row9 h;
    h << 1.5 * (a6 * n6 - a5 * n5), b5 * n5 + b6 * n6, n1 - c5 * n5 - c6 * n6,  //
        1.5 * (a4 * n4 - a6 * n6), b6 * n6 + b4 * n4, n2 - c6 * n6 - c4 * n4,   //
        1.5 * (a5 * n5 - a4 * n4), b4 * n4 + b5 * n5, n3 - c4 * n4 - c5 * n5;
    return h;
}

Row9 dkt_hy(const DktSideCoefficients& k, const Quadratics& n) {
    const auto& [b4, b5, b6] = k.b;
    const auto& [d4, d5, d6] = k.d;
    const auto& [e4, e5, e6] = k.e;
    const double n1 = n[0], n2 = n[1], n3 = n[2], n4 = n[3], n5 = n[4], n6 = n[5];
    Row9 h;
    h << 1.5 * (d6 * n6 - d5 * n5), -n1 + e5 * n5 + e6 * n6, -(b5 * n5 + b6 * n6),  //
        1.5 * (d4 * n4 - d6 * n6), -n2 + e6 * n6 + e4 * n4, -(b6 * n6 + b4 * n4),    //
        1.5 * (d5 * n5 - d4 * n4), -n3 + e4 * n4 + e5 * n5, -(b4 * n4 + b5 * n5);
    return h;
}

template <class Matrix, class Block, std::size_t N>
void scatter(Matrix& k, const Block& part, const std::array<int, N>& dofs) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < N; ++j) k(dofs[i], dofs[j]) += part(static_cast<int>(i), static_cast<int>(j));
}

}  // namespace

// ---------------------------------------------------------------------------
// Material matrices

Matrix3 isotropic_plane_stress_matrix(double e, double nu) {
    const double f = e / (1.0 - nu * nu);
    Matrix3 d;
    d << f, nu * f, 0.0,  //
        nu * f, f, 0.0,   //
        0.0, 0.0, f * (1.0 - nu) / 2.0;
    return d;
}

Matrix3 isotropic_plane_strain_matrix(double e, double nu) {
    const double f = e / ((1.0 + nu) * (1.0 - 2.0 * nu));
    Matrix3 d;
    d << f * (1.0 - nu), f * nu, 0.0,  //
        f * nu, f * (1.0 - nu), 0.0,   //
        0.0, 0.0, f * (1.0 - 2.0 * nu) / 2.0;
    return d;
}

Matrix3 orthotropic_plane_stress_matrix(const document::OrthotropicPlateMaterial& o) {
    const double d = 1.0 - o.nu_xy * o.nu_xy * o.e_y / o.e_x;
    Matrix3 m;
    m << o.e_x / d, o.nu_xy * o.e_y / d, 0.0,  //
        o.nu_xy * o.e_y / d, o.e_y / d, 0.0,   //
        0.0, 0.0, o.g_xy;
    return m;
}

Matrix3 bending_constitutive_matrix(const PlateMaterial& material) {
    if (material.orthotropic) return orthotropic_plane_stress_matrix(*material.orthotropic);
    return isotropic_plane_stress_matrix(material.e, material.nu);
}

Matrix3 membrane_constitutive_matrix(const PlateMaterial& material, document::PlaneState plane_state) {
    if (material.orthotropic) return orthotropic_plane_stress_matrix(*material.orthotropic);
    if (plane_state == document::PlaneState::PlaneStrain) return isotropic_plane_strain_matrix(material.e, material.nu);
    return isotropic_plane_stress_matrix(material.e, material.nu);
}

std::array<double, 2> transverse_shear_moduli(const PlateMaterial& material) {
    if (const auto* o = material.orthotropic) return {o->g_xz.value_or(o->g_xy), o->g_yz.value_or(o->g_xy)};
    const double g = material.e / (2.0 * (1.0 + material.nu));
    return {g, g};
}

// ---------------------------------------------------------------------------
// Strain matrices

ShapeDerivatives triangle_shape_derivatives(const PlateTriangleGeometry& g) {
    const double two_a = doubled_signed_area(g);
    ShapeDerivatives s;
    s.dx = {(g.y2 - g.y3) / two_a, (g.y3 - g.y1) / two_a, (g.y1 - g.y2) / two_a};
    s.dy = {(g.x3 - g.x2) / two_a, (g.x1 - g.x3) / two_a, (g.x2 - g.x1) / two_a};
    s.area = std::abs(two_a) / 2.0;
    return s;
}

DktSideCoefficients dkt_side_coefficients(const PlateTriangleGeometry& g) {
    const std::array<double, 3> x{g.x1, g.x2, g.x3};
    const std::array<double, 3> y{g.y1, g.y2, g.y3};
    // Sides 4, 5, 6 join the nodes (2, 3), (3, 1), (1, 2), counted from 0.
    constexpr std::array<std::array<int, 2>, 3> sides{{{1, 2}, {2, 0}, {0, 1}}};
    DktSideCoefficients k;
    for (std::size_t s = 0; s < 3; ++s) {
        const double xij = x[sides[s][0]] - x[sides[s][1]];
        const double yij = y[sides[s][0]] - y[sides[s][1]];
        const double l2 = xij * xij + yij * yij;
        k.a[s] = -xij / l2;
        k.b[s] = 0.75 * xij * yij / l2;
        k.c[s] = (0.25 * xij * xij - 0.5 * yij * yij) / l2;
        k.d[s] = -yij / l2;
        k.e[s] = (0.25 * yij * yij - 0.5 * xij * xij) / l2;
    }
    k.area = std::abs(doubled_signed_area(g)) / 2.0;
    return k;
}

CurvatureMatrix dkt_curvature_matrix(const PlateTriangleGeometry& g, const DktSideCoefficients& k, double xi,
                                     double eta) {
    // x = x1 + ξ (x2 − x1) + η (x3 − x1); the inverse Jacobian turns
    // derivatives in (ξ, η) into derivatives in (x, y).
    const double x21 = g.x2 - g.x1, y21 = g.y2 - g.y1;
    const double x31 = g.x3 - g.x1, y31 = g.y3 - g.y1;
    const double det = x21 * y31 - y21 * x31;
    const Quadratics n_xi = quadratic_d_xi(xi, eta);
    const Quadratics n_eta = quadratic_d_eta(xi, eta);
    const Row9 hx_xi = dkt_hx(k, n_xi), hx_eta = dkt_hx(k, n_eta);
    const Row9 hy_xi = dkt_hy(k, n_xi), hy_eta = dkt_hy(k, n_eta);
    const Row9 hx_x = (y31 * hx_xi - y21 * hx_eta) / det;
    const Row9 hx_y = (-x31 * hx_xi + x21 * hx_eta) / det;
    const Row9 hy_x = (y31 * hy_xi - y21 * hy_eta) / det;
    const Row9 hy_y = (-x31 * hy_xi + x21 * hy_eta) / det;
    CurvatureMatrix b;
    b.row(0) = -hx_x;
    b.row(1) = -hy_y;
    b.row(2) = -(hx_y + hy_x);
    return b;
}

CurvatureMatrix constant_curvature_matrix(const ShapeDerivatives& s) {
    CurvatureMatrix b = CurvatureMatrix::Zero();
    for (int i = 0; i < 3; ++i) {
        const int tx = 3 * i + 1;  // θx of node i
        const int ty = 3 * i + 2;  // θy of node i
        b(0, ty) = -s.dx[i];
        b(1, tx) = s.dy[i];
        b(2, tx) = s.dx[i];
        b(2, ty) = -s.dy[i];
    }
    return b;
}

ShearStrainMatrix dsg_shear_strain_matrix(const PlateTriangleGeometry& g, const ShapeDerivatives& s) {
    // The gap of node i against a reference node r along their side:
    // g_i = (w_i − w_r) + Δx_i (θy_r + θy_i) / 2 − Δy_i (θx_r + θx_i) / 2.
    // Each choice of r gives a field that depends on how the corners are
    // numbered; their mean over the three corners does not, so a symmetric
    // plate meshed symmetrically deflects symmetrically.
    ShearStrainMatrix b = ShearStrainMatrix::Zero();
    const std::array<double, 3> x{g.x1, g.x2, g.x3};
    const std::array<double, 3> y{g.y1, g.y2, g.y3};
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; i < 3; ++i) {
            if (i == r) continue;
            const double dx = x[i] - x[r];
            const double dy = y[i] - y[r];
            Row9 gap = Row9::Zero();
            gap(3 * r) = -1.0;
            gap(3 * i) = 1.0;
            gap(3 * r + 2) += dx / 2.0;
            gap(3 * i + 2) += dx / 2.0;
            gap(3 * r + 1) -= dy / 2.0;
            gap(3 * i + 1) -= dy / 2.0;
            b.row(0) += s.dx[i] * gap;
            b.row(1) += s.dy[i] * gap;
        }
    }
    return b / 3.0;
}

double shear_stabilisation_factor(const PlateTriangleGeometry& g, double thickness, double alpha) {
    if (alpha == 0.0) return 1.0;
    const double l12 = std::hypot(g.x2 - g.x1, g.y2 - g.y1);
    const double l23 = std::hypot(g.x3 - g.x2, g.y3 - g.y2);
    const double l31 = std::hypot(g.x1 - g.x3, g.y1 - g.y3);
    const double h = std::max({l12, l23, l31});
    const double t2 = thickness * thickness;
    return t2 / (t2 + alpha * h * h);
}

// ---------------------------------------------------------------------------
// Part stiffnesses and the element

namespace {

// x_i − x_j and y_i − y_j of the triangle's corners (i, j from 1), and the
// squared side lengths.
struct Sides {
    double x12, x21, x23, x32, x31, x13;
    double y12, y21, y23, y32, y31, y13;
    double l21, l32, l13;  // squared
};

Sides sides_of(const PlateTriangleGeometry& g) {
    Sides d{};
    d.x12 = g.x1 - g.x2, d.x21 = -d.x12, d.x23 = g.x2 - g.x3, d.x32 = -d.x23, d.x31 = g.x3 - g.x1, d.x13 = -d.x31;
    d.y12 = g.y1 - g.y2, d.y21 = -d.y12, d.y23 = g.y2 - g.y3, d.y32 = -d.y23, d.y31 = g.y3 - g.y1, d.y13 = -d.y31;
    d.l21 = d.x21 * d.x21 + d.y21 * d.y21;
    d.l32 = d.x32 * d.x32 + d.y32 * d.y32;
    d.l13 = d.x13 * d.x13 + d.y13 * d.y13;
    return d;
}

// The optimal membrane triangle's free parameters: the weight of the
// drilling rotations in the boundary displacement of the basic stiffness,
// and the nine that shape its higher-order strains.
constexpr double kBoundaryRotationWeight = 1.5;
constexpr std::array<double, 9> kHigherOrder{1.0, 2.0, 1.0, 0.0, 1.0, -1.0, -1.0, -1.0, -2.0};
// β0 = (1 − 4ν²) / 2, the scale of the higher-order stiffness, kept above
// this floor for ν near 0.5; and the factor 3/4 of its integral over the
// side mid-points.
constexpr double kMinHigherOrderScale = 0.01;
constexpr double kHigherOrderFactor = 0.75;

}  // namespace

MembraneStrainMatrix membrane_strain_matrix(const PlateTriangleGeometry& g) {
    // The mean strain over the element, Lᵀ v / (2A): the constant strain of
    // the corner translations and, through the boundary displacement that
    // the drilling rotations add (weight α_b), of the rotations.
    const Sides d = sides_of(g);
    const double two_a = doubled_signed_area(g);
    const double a = kBoundaryRotationWeight;
    MembraneStrainMatrix l;
    l << d.y23, 0.0, a / 6.0 * d.y23 * (d.y13 - d.y21), d.y31, 0.0, a / 6.0 * d.y31 * (d.y21 - d.y32), d.y12, 0.0,
        a / 6.0 * d.y12 * (d.y32 - d.y13),  //
        0.0, d.x32, a / 6.0 * d.x32 * (d.x31 - d.x12), 0.0, d.x13, a / 6.0 * d.x13 * (d.x12 - d.x23), 0.0, d.x21,
        a / 6.0 * d.x21 * (d.x23 - d.x31),  //
        d.x32, d.y23, a / 3.0 * (d.x31 * d.y13 - d.x12 * d.y21), d.x13, d.y31, a / 3.0 * (d.x12 * d.y21 - d.x23 * d.y32),
        d.x21, d.y12, a / 3.0 * (d.x23 * d.y32 - d.x31 * d.y13);
    return l / two_a;
}

Matrix9 plate_membrane_stiffness(const PlateTriangleGeometry& g, const PlateMaterial& material, double thickness,
                                 document::PlaneState plane_state) {
    // Felippa's optimal membrane triangle with drilling rotations (ANDES):
    // the basic stiffness of the mean strain, which alone passes the patch
    // test, plus a higher-order stiffness on the rotations' deviations from
    // the element's rigid rotation, whose strains vary linearly and vanish
    // on average. It bends in its plane without locking on long elements.
    const Sides d = sides_of(g);
    const double two_a = doubled_signed_area(g);
    const double area = two_a / 2.0;
    const Matrix3 dm = membrane_constitutive_matrix(material, plane_state);
    const MembraneStrainMatrix b = membrane_strain_matrix(g);
    Matrix9 k = (area * thickness) * (b.transpose() * dm * b);

    // Rotation deviations θ̃_i = θ_i − θ0, θ0 the rigid rotation of the
    // corner translations.
    Eigen::Matrix<double, 3, 9> deviation;
    deviation << d.x32, d.y32, 2.0 * two_a, d.x13, d.y13, 0.0, d.x21, d.y21, 0.0,  //
        d.x32, d.y32, 0.0, d.x13, d.y13, 2.0 * two_a, d.x21, d.y21, 0.0,          //
        d.x32, d.y32, 0.0, d.x13, d.y13, 0.0, d.x21, d.y21, 2.0 * two_a;
    deviation /= 2.0 * two_a;

    // Natural strains along the three sides at each corner, Q_i θ̃, and
    // their Cartesian form through Te.
    const auto& beta = kHigherOrder;
    const auto q = [&](int p0, int p1, int p2, int p3, int p4, int p5, int p6, int p7, int p8) -> Matrix3 {
        Matrix3 m;
        m << beta[p0] / d.l21, beta[p1] / d.l21, beta[p2] / d.l21,  //
            beta[p3] / d.l32, beta[p4] / d.l32, beta[p5] / d.l32,   //
            beta[p6] / d.l13, beta[p7] / d.l13, beta[p8] / d.l13;
        return ((two_a / 3.0) * m).eval();
    };
    const Matrix3 q1 = q(0, 1, 2, 3, 4, 5, 6, 7, 8);
    const Matrix3 q2 = q(8, 6, 7, 2, 0, 1, 5, 3, 4);
    const Matrix3 q3 = q(4, 5, 3, 7, 8, 6, 1, 2, 0);
    Matrix3 te;
    te << d.y23 * d.y13 * d.l21, d.y31 * d.y21 * d.l32, d.y12 * d.y32 * d.l13,  //
        d.x23 * d.x13 * d.l21, d.x31 * d.x21 * d.l32, d.x12 * d.x32 * d.l13,    //
        (d.y23 * d.x31 + d.x32 * d.y13) * d.l21, (d.y31 * d.x12 + d.x13 * d.y21) * d.l32,
        (d.y12 * d.x23 + d.x21 * d.y32) * d.l13;
    te /= two_a * two_a;
    const Matrix3 natural = te.transpose() * dm * te;
    const double nu = material.orthotropic ? material.orthotropic->nu_xy : material.nu;
    const double scale = std::max(0.5 * (1.0 - 4.0 * nu * nu), kMinHigherOrderScale);
    Matrix3 kt = Matrix3::Zero();
    for (const Matrix3& qm : {Matrix3(0.5 * (q1 + q2)), Matrix3(0.5 * (q2 + q3)), Matrix3(0.5 * (q3 + q1))})
        kt += qm.transpose() * natural * qm;
    kt *= kHigherOrderFactor * scale * area * thickness;
    k += deviation.transpose() * kt * deviation;
    return k;
}

Matrix9 plate_drilling_stiffness(const PlateTriangleGeometry& g, const PlateMaterial& material, double thickness) {
    // c ∫ (θ − θ0)² dA with θ = Σ L_i θ_i and θ0 the rigid rotation of the
    // corner translations: a small hold on the rotations that stays when a
    // modifier takes the membrane away.
    const Sides d = sides_of(g);
    const double two_a = doubled_signed_area(g);
    const double c = kDrillingShare * material.e / (2.0 * (1.0 + material.nu)) * thickness;
    Row9 rigid;  // θ0 over the membrane vector
    rigid << -d.x32, -d.y32, 0.0, -d.x13, -d.y13, 0.0, -d.x21, -d.y21, 0.0;
    rigid /= 2.0 * two_a;
    Matrix9 k = Matrix9::Zero();
    for (const auto& [xi, eta] : kDktPoints) {
        const std::array<double, 3> l{1.0 - xi - eta, xi, eta};
        Row9 mismatch = -rigid;
        for (int i = 0; i < 3; ++i) mismatch(3 * i + 2) += l[i];
        k += (kDktWeight * two_a / 2.0 * c) * (mismatch.transpose() * mismatch);
    }
    return k;
}

Matrix9 plate_bending_stiffness(const PlateTriangleGeometry& g, const PlateMaterial& material, double thickness) {
    const DktSideCoefficients k = dkt_side_coefficients(g);
    const Matrix3 d = (thickness * thickness * thickness / 12.0) * bending_constitutive_matrix(material);
    Matrix9 sum = Matrix9::Zero();
    for (const auto& [xi, eta] : kDktPoints) {
        const CurvatureMatrix b = dkt_curvature_matrix(g, k, xi, eta);
        sum += kDktWeight * (b.transpose() * d * b);
    }
    return k.area * sum;
}

Matrix9 plate_shear_stiffness(const PlateTriangleGeometry& g, const PlateMaterial& material, double thickness,
                              double bending_factor, double shear_factor, double shear_stabilisation) {
    const ShapeDerivatives s = triangle_shape_derivatives(g);
    const Matrix3 db = (thickness * thickness * thickness / 12.0) * bending_constitutive_matrix(material);
    const CurvatureMatrix bb = constant_curvature_matrix(s);
    const Matrix9 kb = s.area * (bb.transpose() * db * bb);

    const auto [g_xz, g_yz] = transverse_shear_moduli(material);
    const double stabilised = kShearCorrection * thickness * shear_stabilisation_factor(g, thickness, shear_stabilisation);
    Eigen::Matrix2d ds = Eigen::Matrix2d::Zero();
    ds(0, 0) = stabilised * g_xz;
    ds(1, 1) = stabilised * g_yz;
    const ShearStrainMatrix bs = dsg_shear_strain_matrix(g, s);
    const Matrix9 ks = s.area * (bs.transpose() * ds * bs);
    return bending_factor * kb + shear_factor * ks;
}

Matrix18 plate_offset_transform(double offset) {
    Matrix18 t = Matrix18::Identity();
    if (!(std::abs(offset) > kOffsetTolerance)) return t;
    for (int n = 0; n < 3; ++n) {
        t(6 * n, 6 * n + 4) = offset;
        t(6 * n + 1, 6 * n + 3) = -offset;
    }
    return t;
}

double plate_turn_link_stiffness(const PlateTriangleGeometry& g, const PlateMaterial& material, double thickness) {
    // The drilling term c ∫ (θ − θ0)² dA lumped at the corners: c A / 3 each.
    const double c = kDrillingShare * material.e / (2.0 * (1.0 + material.nu)) * thickness;
    return c * std::abs(doubled_signed_area(g)) / 6.0;
}

std::array<int, 9> membrane_dofs(const OwnTurns& own) {
    std::array<int, 9> dofs = kMembraneDofs;
    for (int i = 0; i < 3; ++i)
        if (own[static_cast<std::size_t>(i)]) dofs[static_cast<std::size_t>(3 * i + 2)] = kOwnTurnBase + i;
    return dofs;
}

namespace {

// The stiffness about the mid-surface into `k`, the membrane and the
// drilling term on the membrane vector at `membrane`.
template <class Matrix>
void fill_mid_surface(Matrix& k, const PlateTriangleGeometry& g, const PlateMaterial& material,
                      const PlateSectionOptions& options, const std::array<int, 9>& membrane) {
    const double t = options.thickness;
    const bool membrane_only = options.behavior == document::PlateBehavior::Membrane;
    const double bending_factor = membrane_only ? kMembraneOutOfPlaneShare : options.modifiers.bending;
    const double shear_factor = membrane_only ? kMembraneOutOfPlaneShare : options.modifiers.shear;

    scatter(k, options.modifiers.membrane * plate_membrane_stiffness(g, material, t, options.plane_state), membrane);
    scatter(k, plate_drilling_stiffness(g, material, t), membrane);
    if (options.theory == document::PlateTheory::Kirchhoff) {
        scatter(k, bending_factor * plate_bending_stiffness(g, material, t), kBendingDofs);
    } else {
        scatter(k,
                plate_shear_stiffness(g, material, t, bending_factor, shear_factor, options.shear_stabilisation),
                kBendingDofs);
    }
}

}  // namespace

Matrix18 plate_mid_surface_stiffness(const PlateTriangleGeometry& g, const PlateMaterial& material,
                                     const PlateSectionOptions& options) {
    Matrix18 k = Matrix18::Zero();
    fill_mid_surface(k, g, material, options, kMembraneDofs);
    return k;
}

Matrix21 plate_mid_surface_stiffness(const PlateTriangleGeometry& g, const PlateMaterial& material,
                                     const PlateSectionOptions& options, const OwnTurns& own) {
    Matrix21 k = Matrix21::Zero();
    fill_mid_surface(k, g, material, options, membrane_dofs(own));
    const double link = plate_turn_link_stiffness(g, material, options.thickness);
    for (int i = 0; i < 3; ++i) {
        if (!own[static_cast<std::size_t>(i)]) continue;
        const int rz = kDrillingDofs[static_cast<std::size_t>(i)];
        const int turn = kOwnTurnBase + i;
        k(rz, rz) += link;
        k(turn, turn) += link;
        k(rz, turn) -= link;
        k(turn, rz) -= link;
    }
    return k;
}

Matrix18 plate_element_stiffness(const PlateTriangleGeometry& g, const PlateMaterial& material,
                                 const PlateSectionOptions& options) {
    const Matrix18 k = plate_mid_surface_stiffness(g, material, options);
    if (!(std::abs(options.offset) > kOffsetTolerance)) return k;
    const Matrix18 offset = plate_offset_transform(options.offset);
    return offset.transpose() * k * offset;
}

Matrix21 plate_element_stiffness(const PlateTriangleGeometry& g, const PlateMaterial& material,
                                 const PlateSectionOptions& options, const OwnTurns& own) {
    const Matrix21 k = plate_mid_surface_stiffness(g, material, options, own);
    if (!(std::abs(options.offset) > kOffsetTolerance)) return k;
    Matrix21 offset = Matrix21::Identity();
    offset.topLeftCorner<18, 18>() = plate_offset_transform(options.offset);
    return offset.transpose() * k * offset;
}

}  // namespace zelk::plates
