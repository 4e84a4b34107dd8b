// How a member's corotational deformation changes with its nodes' motion:
// the end forces in global axes as the derivative of its deformation energy,
// and their derivative, the member's tangent.
//
// The variables are the end points' translations and the nodes' spins
// (delta R = [delta w]x R). The member's local forces are conjugate to its
// deformational displacements: the elongation and the rotation vectors
// theta of the node turns beyond the frame. A spin w of such a turn (local
// components) changes theta by T(theta)^-1 w, with
//   T(theta)^-1 = I - [theta]x / 2 + c(|theta|) [theta]x^2,
//   c(a) = (1 - (a / 2) cot(a / 2)) / a^2,
// so a local moment M does work on the spin as T^-T M. The frame's own spin
// (local components) follows from its definition (corotational.hpp):
//   about z:  e2 . (delta x_b - delta x_a) / ln
//   about y: -e3 . (delta x_b - delta x_a) / ln
//   about x:  (-q1 e3 . (delta x_b - delta x_a) / ln
//             + ((y_a x e3) . delta w_a + (y_b x e3) . delta w_b) / 2) / q2
// with y_a, y_b the nodes' turned initial y axes, q their mean and q1, q2
// its components along e1 and e2.
//
// The shear balances the end moments over the current chord ln, as the
// derivative of the energy has it: each piece of a member is in equilibrium
// where it stands. (Over the undeformed length L0, the local element's own,
// the shear missed by the member's strain times its end moments: a
// cantilever whose axis stretches by 1.7 % under its tip load lay 0.36 %
// off the elastica however finely it was divided.)
#include <array>
#include <cmath>
#include <span>

#include "elements/corotational.hpp"
#include "elements/corotational_products.hpp"

namespace zelk::elements {

namespace {

// Below this angle c(a) and c'(a) / a come from their series (the closed
// forms lose digits to cancellation as a -> 0).
constexpr double kSeriesAngle = 0.05;

// c(a) of T^-1 and c'(a) / a.
struct SpinCoefficients {
    double c;
    double slope;  // c'(a) / a
};

SpinCoefficients spin_coefficients(double a) {
    const double s = a * a;
    if (a < kSeriesAngle)
        return {1.0 / 12.0 + s / 720.0 + s * s / 30240.0 + s * s * s / 1209600.0,
                1.0 / 360.0 + s / 7560.0 + s * s / 201600.0};
    const double half = 0.5 * a;
    const double cot = std::cos(half) / std::sin(half);
    const double sin_half = std::sin(half);
    const double g = 1.0 - half * cot;
    const double g_prime = -0.5 * cot + 0.25 * a / (sin_half * sin_half);
    const double c = g / s;
    return {c, (g_prime / a - 2.0 * c) / s};
}

// T(theta)^-T m: the moment on the spin of a moment m on theta.
Vec3 moment_on_spin(const Vec3& theta, const Vec3& m) {
    const double s = theta.squaredNorm();
    const double c = spin_coefficients(std::sqrt(s)).c;
    return m + 0.5 * theta.cross(m) + c * (theta * theta.dot(m) - s * m);
}

// The derivative of T(theta)^-T m with respect to theta at a fixed m.
Mat3 moment_on_spin_derivative(const Vec3& theta, const Vec3& m) {
    const double s = theta.squaredNorm();
    const SpinCoefficients k = spin_coefficients(std::sqrt(s));
    const double tm = theta.dot(m);
    const Vec3 v = theta * tm - s * m;
    return -0.5 * cross_matrix(m) + k.slope * v * theta.transpose() +
           k.c * (tm * Mat3::Identity() + theta * m.transpose() - 2.0 * m * theta.transpose());
}

// What a state gives every formula: the current axes and the frame's data.
struct Frame {
    Vec3 e1, e2, e3;
    double ln;  // the current chord, over which the end moments balance the shear
    Vec3 y_a, y_b;
    double q1 = 0.0, q2 = 1.0;  // the mean turned y axis along e1 and e2
    bool twist = false;         // the frame follows the nodes' mean turn about the chord

    explicit Frame(const CorotationalState& state) {
        const Mat3 axes = rotation_block(state.corotated_frame);
        e1 = axes.row(0).transpose();
        e2 = axes.row(1).transpose();
        e3 = axes.row(2).transpose();
        ln = state.length;
        y_a = state.start_y;
        y_b = state.end_y;
        twist = y_a.squaredNorm() > 0.0 || y_b.squaredNorm() > 0.0;
        if (twist) {
            const Vec3 q = 0.5 * (y_a + y_b);
            q1 = q.dot(e1);
            q2 = q.dot(e2);
        }
    }
};

// The rows of the map p of the deformational displacements (below) that
// can be non-zero in its column j: a translation moves the chord, its
// length and with it the frame; a spin the node's turn and the frame's
// twist; warping only itself.
std::span<const int> map_rows_of_column(int j) {
    static constexpr std::array<int, 7> kByTranslation{3, 4, 5, 7, 10, 11, 12};
    static constexpr std::array<int, 6> kBySpin{3, 4, 5, 10, 11, 12};
    static constexpr std::array<int, 1> kStartWarping{6};
    static constexpr std::array<int, 1> kEndWarping{13};
    if (j == 6) return kStartWarping;
    if (j == 13) return kEndWarping;
    if (j % 7 < 3) return kByTranslation;
    return kBySpin;
}

using Row = Eigen::Matrix<double, 1, 14>;
using Rows3 = Eigen::Matrix<double, 3, 14>;

// The 3 x 14 selection of the block at `base` (0 ua, 3 wa, 7 ub, 10 wb).
Rows3 block_of(int base) {
    Rows3 j = Rows3::Zero();
    j.block<3, 3>(0, base) = Mat3::Identity();
    return j;
}

}  // namespace

Mat3 rotation_vector_per_spin(const Vec3& theta) {
    const Mat3 k = cross_matrix(theta);
    return Mat3::Identity() - 0.5 * k + spin_coefficients(theta.norm()).c * (k * k);
}

Vector14 corotational_end_forces(const CorotationalState& state, const Vector14& local) {
    const Frame f(state);
    const Vector14& d = state.deformational_displacements;
    const double n = local(7);
    const Vec3 m_a = moment_on_spin(d.segment<3>(3), local.segment<3>(3));
    const Vec3 m_b = moment_on_spin(d.segment<3>(10), local.segment<3>(10));
    const Vec3 s = m_a + m_b;
    // The frame's twist carries the sum of the end moments about the chord.
    const double twist = f.twist ? s.x() / f.q2 : 0.0;
    const Vec3 start_force = -n * f.e1 + (s.z() / f.ln) * f.e2 - ((s.y() + twist * f.q1) / f.ln) * f.e3;

    Vector14 out = Vector14::Zero();
    out.segment<3>(0) = start_force;
    out.segment<3>(7) = -start_force;
    out.segment<3>(3) = m_a.x() * f.e1 + m_a.y() * f.e2 + m_a.z() * f.e3;
    out.segment<3>(10) = m_b.x() * f.e1 + m_b.y() * f.e2 + m_b.z() * f.e3;
    if (f.twist) {
        out.segment<3>(3) -= 0.5 * twist * f.y_a.cross(f.e3);
        out.segment<3>(10) -= 0.5 * twist * f.y_b.cross(f.e3);
    }
    out(6) = local(6);
    out(13) = local(13);
    return out;
}

Matrix14 corotational_end_force_derivative(const CorotationalState& state, const Vector14& local,
                                           const Matrix14& local_stiffness) {
    const Frame f(state);
    const Vector14& d = state.deformational_displacements;
    const Mat3 axes = rotation_block(state.corotated_frame);
    const double ln = f.ln;

    // The changes of the frame's data per variation of the variables.
    const Rows3 j_wa = block_of(3);
    const Rows3 j_wb = block_of(10);
    const Rows3 j_l = block_of(7) - block_of(0);  // the chord's change
    const Row j_ln = f.e1.transpose() * j_l;
    const Rows3 j_e1 = (Mat3::Identity() - f.e1 * f.e1.transpose()) * j_l / ln;
    // The frame's spin, local components (rows x, y, z), then global.
    Rows3 omega = Rows3::Zero();
    omega.row(2) = f.e2.transpose() * j_l / ln;
    omega.row(1) = -f.e3.transpose() * j_l / ln;
    if (f.twist)
        omega.row(0) = (-f.q1 * f.e3.transpose() * j_l / ln +
                        0.5 * (f.y_a.cross(f.e3).transpose() * j_wa + f.y_b.cross(f.e3).transpose() * j_wb)) /
                       f.q2;
    const Rows3 j_wr = axes.transpose() * omega;

    // The deformational displacements per variation, in the local forces'
    // conjugates: the elongation, the spins of the node turns beyond the
    // frame (local components), warping: the map p whose transpose the
    // forces are, held as p^T (its rows are those of the deformational
    // displacements: zero outside kDeformationEntries).
    Matrix14 p_t = Matrix14::Zero();
    p_t.col(7) = j_ln.transpose();
    p_t.block<14, 3>(0, 3) = (axes * j_wa - omega).transpose();
    p_t.block<14, 3>(0, 10) = (axes * j_wb - omega).transpose();
    p_t(6, 6) = 1.0;
    p_t(13, 13) = 1.0;

    // The local stiffness on those spins: T^-T K T^-1, plus the change of
    // T^-T with theta at the end moments.
    const Mat3 to_theta_a = rotation_vector_per_spin(d.segment<3>(3));
    const Mat3 to_theta_b = rotation_vector_per_spin(d.segment<3>(10));
    Matrix14 to_theta = Matrix14::Zero();
    to_theta(6, 6) = to_theta(7, 7) = to_theta(13, 13) = 1.0;
    to_theta.block<3, 3>(3, 3) = to_theta_a;
    to_theta.block<3, 3>(10, 10) = to_theta_b;
    Matrix14 k_spin = block_congruence(local_stiffness, to_theta, {nullptr, &to_theta_a, nullptr, &to_theta_b});
    k_spin.block<3, 3>(3, 3) +=
        moment_on_spin_derivative(d.segment<3>(3), local.segment<3>(3)) * to_theta.block<3, 3>(3, 3);
    k_spin.block<3, 3>(10, 10) +=
        moment_on_spin_derivative(d.segment<3>(10), local.segment<3>(10)) * to_theta.block<3, 3>(10, 10);
    Matrix14 k =
        product_over_columns(product_over(p_t, k_spin, kDeformationEntries), p_t.transpose(), map_rows_of_column);

    // The change of the geometry at fixed local forces.
    const double n = local(7);
    const Vec3 m_a = moment_on_spin(d.segment<3>(3), local.segment<3>(3));
    const Vec3 m_b = moment_on_spin(d.segment<3>(10), local.segment<3>(10));
    const Vec3 s = m_a + m_b;
    const Rows3 j_e2 = -cross_matrix(f.e2) * j_wr;
    const Rows3 j_e3 = -cross_matrix(f.e3) * j_wr;
    const double eta = f.q1 / f.q2;
    // The shear (s_z e2 - (s_y + s_x eta) e3) / ln and its change with ln.
    const double across_y = s.y() + (f.twist ? s.x() * eta : 0.0);
    Rows3 start = -n * j_e1 + (s.z() / ln) * j_e2 - (across_y / ln) * j_e3 -
                  ((s.z() * f.e2 - across_y * f.e3) / (ln * ln)) * j_ln;
    const Vec3 mu_a = axes.transpose() * m_a;
    const Vec3 mu_b = axes.transpose() * m_b;
    Rows3 moment_a = -cross_matrix(mu_a) * j_wr;
    Rows3 moment_b = -cross_matrix(mu_b) * j_wr;
    if (f.twist) {
        const Rows3 j_ya = -cross_matrix(f.y_a) * j_wa;
        const Rows3 j_yb = -cross_matrix(f.y_b) * j_wb;
        const Rows3 j_q = 0.5 * (j_ya + j_yb);
        const Vec3 q = 0.5 * (f.y_a + f.y_b);
        const Row j_q1 = f.e1.transpose() * j_q + q.transpose() * j_e1;
        const Row j_q2 = f.e2.transpose() * j_q + q.transpose() * j_e2;
        const Row j_eta = (j_q1 - eta * j_q2) / f.q2;
        start -= s.x() * f.e3 * j_eta / ln;
        // The moments -c (y x e3), c = s_x / (2 q2), at each node.
        const double c = 0.5 * s.x() / f.q2;
        const auto twist_moment = [&](const Vec3& y, const Rows3& j_y) -> Rows3 {
            // d(y x e3) = dy x e3 + y x de3; dc = -c dq2 / q2.
            const Rows3 dy_e3 = -cross_matrix(f.e3) * j_y;
            const Rows3 y_de3 = cross_matrix(y) * j_e3;
            return -c * (dy_e3 + y_de3) + c * y.cross(f.e3) * j_q2 / f.q2;
        };
        moment_a += twist_moment(f.y_a, j_ya);
        moment_b += twist_moment(f.y_b, j_yb);
    }
    k.block<3, 14>(0, 0) += start;
    k.block<3, 14>(7, 0) -= start;
    k.block<3, 14>(3, 0) += moment_a;
    k.block<3, 14>(10, 0) += moment_b;
    return k;
}

}  // namespace zelk::elements
