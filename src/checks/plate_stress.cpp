/*
 * Reduces a plate element's stored resultants to one signed stress and answers a generic check's
 * variables for that element. Resultants are scaled to stresses per component, combined on each of
 * the two faces, and only then reduced to the requested measure, because the measures are not
 * linear in the components.
 */
#include "checks/plate_stress.hpp"

#include <cmath>

#include "core/log.hpp"

namespace zelk::checks {
namespace {

// The bending stress of a moment per width m in a plate t thick: 6 m / t^2.
constexpr double kBendingModulusFactor = 6.0;

// Plane stress on one face, with the principal values read from Mohr's circle. For sx = 100, sy =
// 40, txy = 40 the mean is 70 and the radius 50, so the principal stresses are 120 and 20.
double face_value(document::PlateStressMeasure measure, double sx, double sy, double txy) {
    const double mean = (sx + sy) / 2.0;
    const double half_difference = (sx - sy) / 2.0;
    const double radius = std::sqrt(half_difference * half_difference + txy * txy);
    switch (measure) {
        case document::PlateStressMeasure::VonMises:
            return std::sqrt(sx * sx - sx * sy + sy * sy + 3.0 * txy * txy);
        case document::PlateStressMeasure::PrincipalMax:
            return mean + radius;
        case document::PlateStressMeasure::PrincipalMin:
            break;
    }
    return mean - radius;
}

}  // namespace

double plate_stress(document::PlateStressMeasure measure, const document::PlateResultants& r, double t,
                    const DisplayUnits& units) {
    // Written as a negation so that a NaN thickness also returns 0.
    if (!(t > 0.0)) return 0.0;
    const double l = units.factors.length_factor;
    const double f = units.factors.force_factor;
    // The length factor appears here only: in a moment per length it cancels. With factors 1000
    // (force) and 1 (length) and t = 0.2, nx = 100 gives 0.5 MPa and mx = 10 gives 1.5 MPa, so sx
    // is 2.0 on one face and -1.0 on the other.
    const double membrane = f / l / t;
    const double bending = kBendingModulusFactor * f / (t * t);
    const double plus = face_value(measure, r.nx * membrane + r.mx * bending, r.ny * membrane + r.my * bending,
                                   r.nxy * membrane + r.mxy * bending);
    const double minus = face_value(measure, r.nx * membrane - r.mx * bending, r.ny * membrane - r.my * bending,
                                    r.nxy * membrane - r.mxy * bending);
    if (std::isnan(plus) || std::isnan(minus)) return minus;
    return std::fabs(minus) > std::fabs(plus) ? minus : plus;
}

std::optional<QuantityValue> PlateQuantities::resolve(const document::QuantitySource& source) const {
    using document::QuantitySource;
    if (const auto* material = std::get_if<QuantitySource::Material>(&source.value)) {
        // The element's own material, whatever `of` says.
        const document::Material* m = find_by_id(context_.materials, element_.material);
        if (m == nullptr) return std::nullopt;
        return material_value(material->property, *m, context_.units);
    }
    if (const auto* stress = std::get_if<QuantitySource::PlateStress>(&source.value)) {
        return QuantityValue{plate_stress(stress->measure, result_.resultants, element_.thickness, context_.units),
                             DimensionKind::stress, std::nullopt};
    }
    // Sources that need a member, such as a member force, end up here and come back as none.
    return constant_value(source);
}

std::string PlateQuantities::unresolved_message(std::string_view name) const {
    return logging::format("could not resolve variable '{}' for a plate element", name);
}

}  // namespace zelk::checks
