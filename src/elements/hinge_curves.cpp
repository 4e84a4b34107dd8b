/*
 * Turns the curve on a member hinge DOF into a fixed, released or spring state.
 * `hinge_curve_stiffness` picks the DOF's curve, lets a stored failure or secant override it, and
 * otherwise reads it at the end actions that `member_end_actions` cuts from the member's twelve. A
 * moment-rotation diagram goes through `evaluate_moment_rotation_curve` and yields moment over
 * rotation; a stiffness curve goes through `interpolate_curve` and yields the stiffness itself.
 * Nothing is kept between calls: the state from earlier steps comes in through the arguments.
 */
#include "elements/hinge_curves.hpp"

#include <cmath>

#include "core/error.hpp"
#include "elements/messages.hpp"

namespace zelk::elements {
namespace {

using document::CurveEndBehavior;
using document::CurvePoint;

// A diagram of fewer points than validation demands.
[[noreturn]] void too_few_points(std::source_location place = std::source_location::current()) {
    // The default argument is evaluated at the call, so the reported place is the function that
    // met the short list.
    index_out_of_bounds(place);
}

// Rotation beyond an end point e of a diagram, p being its neighbour.
std::optional<double> beyond_end(CurveEndBehavior behaviour, const CurvePoint& e, const CurvePoint& p,
                                 double moment) {
    const double theta_e = e[0];
    const double m_e = e[1];
    switch (behaviour) {
        case CurveEndBehavior::Continuous:
            // A flat end segment has no slope to extend and would divide by zero.
            if (m_e - p[1] == 0.0) return std::nullopt;
            return theta_e + (moment - m_e) * (theta_e - p[0]) / (m_e - p[1]);
        case CurveEndBehavior::Stop:
            return theta_e;
        case CurveEndBehavior::Yielding:
            if (theta_e == 0.0 || m_e == 0.0) return std::nullopt;
            // With the end point (0.01, 100), a moment of 101 gives 0.01 + 1 * 49 * 0.01 / (0.01 *
            // 100) = 0.5. The magnitudes keep the sign of moment - m_e, so beyond the start the
            // rotation goes further down.
            return theta_e + (moment - m_e) * kYieldingRotationFactor * std::abs(theta_e) /
                                 (kYieldingMomentShare * std::abs(m_e));
        case CurveEndBehavior::Failure:
            return std::nullopt;
    }
    return std::nullopt;
}

// A NaN k fails the comparison and releases the DOF, as zero and negative values do.
CurveStiffness spring_or_released(double k) {
    return k > 0.0 ? CurveStiffness{ReleaseKind::Spring, k} : CurveStiffness{ReleaseKind::Released, 0.0};
}

}  // namespace

CurveStiffness initial_secant(const document::MomentRotationCurve& curve) {
    for (const CurvePoint& p : curve.points) {
        if (p[0] == 0.0 || p[1] == 0.0) continue;
        const double s = p[1] / p[0];
        // The quotient can overflow or underflow to zero; the search then goes on to the next
        // point.
        if (std::isfinite(s) && s != 0.0) return {ReleaseKind::Spring, std::abs(s)};
    }
    return {ReleaseKind::Released, 0.0};
}

std::optional<EndActions> member_end_actions(const MemberHingeEndForces& forces, std::uint32_t member_id, int end) {
    const auto it = forces.find(member_id);
    if (it == forces.end()) return std::nullopt;
    EndActions a;
    // `end` must be 0 or 1: end 1 reads entries 6 to 11.
    for (int i = 0; i < 6; ++i) a[i] = it->second[6 * end + i];
    return a;
}

double interpolate_curve(const document::CurvePoints& points, double v) {
    if (points.empty()) too_few_points();
    const CurvePoint& first = points.front();
    const CurvePoint& last = points.back();
    if (v <= first[0]) return first[1];
    if (v >= last[0]) return last[1];
    for (std::size_t k = 1; k < points.size(); ++k) {
        const CurvePoint& a = points[k - 1];
        const CurvePoint& b = points[k];
        // With x ascending, a vertical step never divides by zero: the segment before it already
        // ends at v and answers with the step's first y.
        if (a[0] <= v && v <= b[0]) return a[1] + (b[1] - a[1]) * (v - a[0]) / (b[0] - a[0]);
    }
    return last[1];
}

std::optional<double> evaluate_moment_rotation_curve(const document::MomentRotationCurve& curve, double moment) {
    const auto& pts = curve.points;
    if (pts.empty()) too_few_points();
    const std::size_t n = pts.size() - 1;
    // The comparison is strict, so a moment equal to the last point's is still read from the
    // segments and the end behaviour stays out of it.
    if (moment > pts[n][1]) {
        if (n < 1) too_few_points();
        return beyond_end(curve.end, pts[n], pts[n - 1], moment);
    }
    if (moment < pts[0][1]) {
        if (n < 1) too_few_points();
        return beyond_end(curve.start, pts[0], pts[1], moment);
    }
    // From the last segment backwards, so that a run of equal moments gives
    // its largest rotation.
    for (std::size_t k = n; k >= 1; --k) {
        const CurvePoint& a = pts[k - 1];
        const CurvePoint& b = pts[k];
        if (a[1] <= moment && moment <= b[1]) {
            if (a[1] == b[1]) return b[0];
            return a[0] + (b[0] - a[0]) * (moment - a[1]) / (b[1] - a[1]);
        }
    }
    // Reached by a NaN moment, which fails all the comparisons above, and by a single point whose
    // moment is met exactly.
    return pts[n][0];
}

std::optional<CurveStiffness> hinge_curve_stiffness(const document::MemberHinge& hinge, int dof,
                                                    const std::optional<EndActions>& actions,
                                                    const HingeCurveEntry& state) {
    const document::MemberStiffnessCurve* stiffness_curve = nullptr;
    const document::MomentRotationCurve* diagram = nullptr;
    const auto pick = [](const auto& opt) { return opt ? &*opt : nullptr; };
    switch (dof) {
        case 0: stiffness_curve = pick(hinge.stiffness_curve_vx); break;
        case 1: stiffness_curve = pick(hinge.stiffness_curve_vy); break;
        case 2: stiffness_curve = pick(hinge.stiffness_curve_vz); break;
        case 3: diagram = pick(hinge.moment_rotation_mx); stiffness_curve = pick(hinge.stiffness_curve_mx); break;
        case 4: diagram = pick(hinge.moment_rotation_my); stiffness_curve = pick(hinge.stiffness_curve_my); break;
        case 5: diagram = pick(hinge.moment_rotation_mz); stiffness_curve = pick(hinge.stiffness_curve_mz); break;
        default: break;
    }
    // Clearing the stiffness curve here lets the code below test `diagram` alone.
    if (diagram != nullptr) stiffness_curve = nullptr;
    if (diagram == nullptr && stiffness_curve == nullptr) return std::nullopt;

    // Failure is tested before the secant, so a failed connector stays released even if its entry
    // still holds one.
    if (state.failed) return CurveStiffness{ReleaseKind::Released, 0.0};
    if (state.secant) return spring_or_released(*state.secant);

    if (diagram != nullptr) {
        if (!actions) return initial_secant(*diagram);
        double m = (*actions)[dof];
        // A symmetric diagram is read by magnitude: -50 takes the rotation listed for 50.
        if (diagram->symmetric) m = std::abs(m);
        const std::optional<double> theta = evaluate_moment_rotation_curve(*diagram, m);
        if (!theta) return CurveStiffness{ReleaseKind::Released, 0.0};
        if (*theta != 0.0) {
            // A moment of 100 at rotation 0.02 gives a spring of 5000. A zero moment at a non-zero
            // rotation gives s = 0 and so a release.
            const double s = m / *theta;
            if (std::isfinite(s) && s != 0.0) return CurveStiffness{ReleaseKind::Spring, std::abs(s)};
            return CurveStiffness{ReleaseKind::Released, 0.0};
        }
        if (m != 0.0) return CurveStiffness{ReleaseKind::Fixed, 0.0};  // the connector does not turn under this moment
        return initial_secant(*diagram);
    }

    double k = 0.0;
    if (actions) {
        // The enumerator's value is the index, so its numbering must follow the order of
        // `EndActions`.
        double v = (*actions)[static_cast<int>(stiffness_curve->depends_on)];
        if (!stiffness_curve->is_signed) v = std::abs(v);
        k = interpolate_curve(stiffness_curve->points, v);
    } else if (!stiffness_curve->points.empty()) {
        // Without actions the first listed stiffness counts, whatever its x.
        k = stiffness_curve->points.front()[1];
    }
    return spring_or_released(k);
}

}  // namespace zelk::elements
