#include "elements/member_loads.hpp"

#include <array>

#include "core/error.hpp"

namespace zelk::elements {
namespace {

// A shape function as polynomial coefficients c[0] + c[1] xi + ... + c[4] xi^4.
using Poly = std::array<double, 5>;

// Integrals of q(xi) phi(xi) over [xi0, xi1] with q(xi) = q0 + b (xi - xi0),
// evaluated exactly from the moments P_k = (xi1^(k+1) - xi0^(k+1)) / (k + 1).
class LoadIntegrals {
public:
    LoadIntegrals(double xi0, double xi1, double q0, double b) : xi0_(xi0), q0_(q0), b_(b) {
        double p0 = xi0;
        double p1 = xi1;
        for (int k = 0; k < 6; ++k) {
            moments_[k] = (p1 - p0) / (k + 1);
            p0 *= xi0;
            p1 *= xi1;
        }
    }

    // q0 * int(phi) + b * int((xi - xi0) phi).
    double of(const Poly& phi) const {
        double plain = 0.0;
        double shifted = 0.0;
        for (int k = 0; k < 5; ++k) {
            plain += phi[k] * moments_[k];
            shifted += phi[k] * moments_[k + 1];
        }
        return q0_ * plain + b_ * (shifted - xi0_ * plain);
    }

private:
    double xi0_;
    double q0_;
    double b_;
    std::array<double, 6> moments_{};
};

// The linear shape functions 1 - xi and xi.
constexpr Poly kLinearStart{1.0, -1.0, 0.0, 0.0, 0.0};
constexpr Poly kLinearEnd{0.0, 1.0, 0.0, 0.0, 0.0};

}  // namespace

std::optional<Vector14> member_load_end_forces(const document::Member& member, const document::DistributedLoad& load,
                                               const Vec3& axis, double length,
                                               const LoadCondensation* condensation) {
    const double xi0 = load.start_frac;
    const double xi1 = load.end_frac;
    if (length < 1e-12 || xi1 - xi0 <= 1e-12) return std::nullopt;

    const Vec3 direction(load.direction[0], load.direction[1], load.direction[2]);
    const double axial = direction.dot(axis);
    const Vec3 transverse = direction - axial * axis;
    const Vec3 moment_axis = axis.cross(direction);

    const LoadIntegrals q(xi0, xi1, load.magnitude, (load.end_magnitude - load.magnitude) / (xi1 - xi0));
    const double l2 = length * length;
    // A member with moment capacity passes a transverse load to its ends as
    // a beam fixed at both ends does; one without (a truss, a one-way
    // member, a cable) as a simply supported span: the lever rule, the
    // linear shapes of the axial load.
    const bool bending = document::member_kind(member).bends;
    const double f1 = length * q.of(bending ? Poly{1.0, 0.0, -3.0, 2.0, 0.0} : kLinearStart);
    const double f2 = length * q.of(bending ? Poly{0.0, 0.0, 3.0, -2.0, 0.0} : kLinearEnd);
    const double n1 = axial * length * q.of(kLinearStart);
    const double n2 = axial * length * q.of(kLinearEnd);
    const double m1 = l2 * q.of({0.0, 1.0, -2.0, 1.0, 0.0});
    const double m2 = -l2 * q.of({0.0, 0.0, 1.0, -1.0, 0.0});

    Vector14 f = Vector14::Zero();
    f.segment<3>(0) = f1 * transverse + n1 * axis;
    f.segment<3>(7) = f2 * transverse + n2 * axis;
    if (bending) {
        f.segment<3>(3) = m1 * moment_axis;
        f.segment<3>(10) = m2 * moment_axis;
        if (condensation != nullptr) {
            const Matrix14& lambda = condensation->transformation;
            const Vector14 f_local = lambda * f;
            try {
                const Vector14 f_c =
                    condense_released_load_vector(condensation->local_stiffness, f_local, condensation->releases,
                                                  condensation->frames, rotation_block(lambda));
                f = lambda.transpose() * f_c;
            } catch (const Error&) {
                // A singular interface block: the load acts on the nodes as
                // on a member without releases.
            }
        }
    }
    return offset_end_forces_to_nodes(member, f);
}

Vector14 offset_end_forces_to_nodes(const document::Member& member, const Vector14& f) {
    if (!member_has_offsets(member)) return f;
    return member_offset_transform(member).transpose() * f;
}

Vec3 gravity_down(const document::AnalysisOptions& options) {
    const Vec3 g(options.gravity_direction[0], options.gravity_direction[1], options.gravity_direction[2]);
    const double length = g.norm();
    return length > kShortestGravity ? Vec3(g / length) : Vec3(0.0, -1.0, 0.0);
}

}  // namespace zelk::elements
