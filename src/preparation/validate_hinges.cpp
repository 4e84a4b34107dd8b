// Member hinges: user rotation axes, stiffness curves and moment-rotation
// curves. Each curve must be one that the solves can evaluate, and no
// connector may be described twice.
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "elements/dof_layout.hpp"
#include "preparation/validation_detail.hpp"

namespace zelk::preparation::detail {
namespace {

using document::CurvePoint;
using document::MemberHinge;
using document::MemberStiffnessCurve;
using document::MomentRotationCurve;

Bracketed point_text(const CurvePoint& p) { return bracketed(p); }

// The curve's only finding is the first test it fails.
void check_stiffness_curve(Context& ctx, const std::string& hinge_label, std::string_view curve_label,
                           const MemberStiffnessCurve& curve) {
    const auto& pts = curve.points;
    if (pts.size() < 2) {
        ctx.add("{} {} StiffnessCurve must have at least 2 points (got {}).", hinge_label, curve_label, pts.size());
        return;
    }
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (pts[i][1] <= 0.0) {
            ctx.add("{} {} StiffnessCurve point {} has non-positive stiffness ({}).", hinge_label, curve_label, i,
                    Real{pts[i][1]});
            return;
        }
    }
    for (std::size_t i = 1; i < pts.size(); ++i) {
        if (pts[i][0] < pts[i - 1][0]) {
            ctx.add("{} {} StiffnessCurve points must be sorted ascending (point {} value={} < point {} value={}).",
                    hinge_label, curve_label, i, Real{pts[i][0]}, i - 1, Real{pts[i - 1][0]});
            return;
        }
    }
}

// The rotation at which the curve reaches zero moment, as the solves read a
// moment inside the tabulated range: the segments from the last one
// backwards, the first that brackets the moment. Outside the range no point
// carries zero moment, whatever the end behaviour gives there.
std::optional<double> zero_moment_rotation(const document::CurvePoints& pts) {
    if (!(pts.front()[1] <= 0.0 && 0.0 <= pts.back()[1])) return std::nullopt;
    for (std::size_t k = pts.size() - 1; k >= 1; --k) {
        const CurvePoint& a = pts[k - 1];
        const CurvePoint& b = pts[k];
        if (a[1] <= 0.0 && 0.0 <= b[1]) {
            if (a[1] == b[1]) return b[0];
            return (b[0] - a[0]) * ((0.0 - a[1]) / (b[1] - a[1])) + a[0];
        }
    }
    return std::nullopt;
}

// The unloaded connector must rest on a tabulated point of zero moment.
bool carries_zero_moment_at_zero_rotation(const MomentRotationCurve& curve) {
    const std::optional<double> theta0 = zero_moment_rotation(curve.points);
    if (!theta0) return false;
    for (const CurvePoint& p : curve.points)
        if (p[1] == 0.0 && p[0] == *theta0) return true;
    return false;
}

void check_moment_rotation_curve(Context& ctx, const std::string& label, const MomentRotationCurve& curve) {
    const auto& pts = curve.points;
    if (pts.size() < 2) {
        ctx.add("{} must have at least 2 points (got {}).", label, pts.size());
        return;
    }
    for (std::size_t i = 0; i < pts.size(); ++i) {
        if (!std::isfinite(pts[i][0]) || !std::isfinite(pts[i][1])) {
            ctx.add("{} point {} is not finite ({}).", label, i, point_text(pts[i]));
            return;
        }
    }
    for (std::size_t i = 1; i < pts.size(); ++i) {
        if (pts[i - 1][0] >= pts[i][0]) {
            ctx.add("{} rotations must ascend strictly (point {} is {} after {}).", label, i, Real{pts[i][0]},
                    Real{pts[i - 1][0]});
            return;
        }
        if (pts[i - 1][1] > pts[i][1]) {
            ctx.add("{} moments must not decrease (point {} is {} after {}). A softening branch has no single-valued "
                    "secant; express a moment ceiling with `end: Yielding` instead.",
                    label, i, Real{pts[i][1]}, Real{pts[i - 1][1]});
            return;
        }
    }
    if (curve.symmetric) {
        if (!(pts.front()[0] == 0.0 && pts.front()[1] == 0.0))
            ctx.add("{} is symmetric, so it must start at [0, 0] and tabulate only positive rotations (got {}).", label,
                    point_text(pts.front()));
        return;
    }
    if (pts.front()[0] > 0.0 || pts.back()[0] < 0.0) {
        ctx.add("{} is asymmetric, so it must span zero rotation (got {} to {}).", label, Real{pts.front()[0]},
                Real{pts.back()[0]});
        return;
    }
    if (!carries_zero_moment_at_zero_rotation(curve)) ctx.add("{} must carry zero moment at zero rotation.", label);
}

void check_hinge(Context& ctx, const MemberHinge& h) {
    const std::string label = format_message("member hinge {}", h.id);

    if (h.rotation_axes.kind == document::ReleaseAxesKind::User && !elements::rotation_axes_frame(h.rotation_axes))
        ctx.add("{}: rotation_axes User x {} and y {} name no frame; x must be a finite non-zero vector and y must "
                "not be parallel to it",
                label, bracketed(h.rotation_axes.user.x), bracketed(h.rotation_axes.user.y));

    const std::array<std::pair<std::string_view, const std::optional<MemberStiffnessCurve>*>, 6> stiffness{{
        {"vx", &h.stiffness_curve_vx},
        {"vy", &h.stiffness_curve_vy},
        {"vz", &h.stiffness_curve_vz},
        {"mx", &h.stiffness_curve_mx},
        {"my", &h.stiffness_curve_my},
        {"mz", &h.stiffness_curve_mz},
    }};
    for (const auto& [dof, curve] : stiffness)
        if (*curve) check_stiffness_curve(ctx, label, format_message("stiffness_curve_{}", dof), **curve);

    const std::array<std::pair<std::string_view, const std::optional<MomentRotationCurve>*>, 3> moment_rotation{{
        {"mx", &h.moment_rotation_mx},
        {"my", &h.moment_rotation_my},
        {"mz", &h.moment_rotation_mz},
    }};
    for (std::size_t k = 0; k < moment_rotation.size(); ++k) {
        const auto& [dof, curve] = moment_rotation[k];
        if (!*curve) continue;
        // The stiffness curve of the same rotation sits three places further
        // in the list above (mx, my, mz follow vx, vy, vz).
        if (*stiffness[3 + k].second)
            ctx.add("{} sets both stiffness_curve_{} and moment_rotation_{}; they are two representations of the "
                    "same connector, so keep one (moment_rotation_{} is the tested form)",
                    label, dof, dof, dof);
        check_moment_rotation_curve(ctx, format_message("{} {} moment-rotation curve", label, dof), **curve);
    }
}

}  // namespace

void check_member_hinges(Context& ctx) {
    for (const MemberHinge& h : ctx.model.member_hinges) check_hinge(ctx, h);
}

}  // namespace zelk::preparation::detail
