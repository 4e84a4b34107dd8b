/*
 * Reads stiffness curves at the forces or displacements reached so far and hands back plain spring
 * values. One public function walks the members, their two ends and six DOFs and lists a secant
 * wherever the hinge carries a curve; the other answers for a single support DOF and throws on bad
 * user input. Both leave the reading between points to interpolate_curve, and nothing here is
 * stored between calls.
 */
#include "elements/curves.hpp"

#include <cmath>
#include <string>
#include <unordered_map>

#include "core/error.hpp"
#include "elements/messages.hpp"

namespace zelk::elements {

namespace {

using document::CurvePoints;
using document::MemberHinge;
using document::MemberStiffnessCurve;

// Returns a reference into `hinge`, so the hinge must outlive its use. Expects dof 0, 1 or 2;
// anything other than 0 and 1 lands on vz.
const std::optional<MemberStiffnessCurve>& translation_curve(const MemberHinge& hinge, int dof) {
    switch (dof) {
        case 0: return hinge.stiffness_curve_vx;
        case 1: return hinge.stiffness_curve_vy;
        default: return hinge.stiffness_curve_vz;
    }
}

// Stiffness of a stiffness curve at the actions, or its first point's
// stiffness without actions (0 for an empty curve).
double stiffness_curve_value(const MemberStiffnessCurve& curve, const std::optional<EndActions>& actions) {
    if (!actions) return curve.points.empty() ? 0.0 : curve.points.front()[1];
    // depends_on serves directly as the index, so its enumerators must keep the order of the
    // entries in EndActions.
    double v = (*actions)[static_cast<std::size_t>(curve.depends_on)];
    // An unsigned curve is read by magnitude: an action of -12 is looked up at 12.
    if (!curve.is_signed) v = std::fabs(v);
    return interpolate_curve(curve.points, v);
}

// A rotation counts with either form of input, a stiffness curve or a moment-rotation diagram. A
// hinge with neither on any DOF is skipped before its end actions are fetched.
bool has_any_curve(const MemberHinge& h) {
    return h.stiffness_curve_vx || h.stiffness_curve_vy || h.stiffness_curve_vz || h.stiffness_curve_mx ||
           h.stiffness_curve_my || h.stiffness_curve_mz || h.moment_rotation_mx || h.moment_rotation_my ||
           h.moment_rotation_mz;
}

// A support curve is user input that no earlier stage checks: test it here,
// at every use.
void check_support_curve(const document::SupportStiffnessCurve& curve, std::uint32_t support_id,
                         std::string_view axis) {
    const CurvePoints& pts = curve.points;
    if (pts.size() < 2) throw Error(messages::kSupportCurveTooFewPoints, support_id, axis, pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        // Written as "not above zero" so that a NaN stiffness is refused too.
        if (!(pts[i][1] > 0.0))
            throw Error(messages::kSupportCurveStiffnessNotPositive, support_id, axis, i, pts[i][1]);
    }
    // Equal neighbours pass, so a step is allowed: abscissas 0, 5, 5, 9 are accepted, while 0, 5,
    // 4 throw at point 2.
    for (std::size_t i = 1; i < pts.size(); ++i) {
        if (pts[i - 1][0] > pts[i][0])
            throw Error(messages::kSupportCurveNotAscending, support_id, axis, i, pts[i][0], i - 1, pts[i - 1][0]);
    }
}

// Precondition: `condition.stiffness` holds a value, which support_condition_stiffness tests
// before both calls. Zero, a negative number and NaN all fail `k > 0.0` and throw.
double positive_spring(const document::SupportCondition& condition, std::uint32_t support_id,
                       std::string_view axis, std::string_view kind) {
    const double k = *condition.stiffness;
    if (k > 0.0) return k;
    throw Error(messages::kSupportSpringNotPositive, support_id, kind, axis);
}

}  // namespace

std::vector<HingeCurveStiffness> update_hinge_curve_stiffness(const document::Model& model,
                                                              const MemberHingeEndForces& hinge_end_forces) {
    std::unordered_map<std::uint32_t, const MemberHinge*> hinges;
    for (const MemberHinge& h : model.member_hinges) hinges[h.id] = &h;  // a later id replaces an earlier one

    std::vector<HingeCurveStiffness> out;
    for (const document::Member& member : model.members) {
        for (int end = 0; end < 2; ++end) {
            const std::optional<std::uint32_t>& hinge_id = end == 0 ? member.start_hinge : member.end_hinge;
            if (!hinge_id) continue;
            const auto it = hinges.find(*hinge_id);
            // An end whose hinge id matches no record is passed over, like an end without a hinge.
            if (it == hinges.end()) continue;
            const MemberHinge& hinge = *it->second;
            if (!has_any_curve(hinge)) continue;

            // May be empty; the translation curves then fall back to their first point's
            // stiffness.
            const std::optional<EndActions> actions = member_end_actions(hinge_end_forces, member.id, end);

            const auto e = static_cast<std::uint8_t>(end);
            for (int dof = 0; dof < 3; ++dof) {
                const auto& curve = translation_curve(hinge, dof);
                if (!curve) continue;
                // The solver's frozen secants and failures do not apply here:
                // this is the curve's own stiffness at the actions.
                const double k = std::fmax(stiffness_curve_value(*curve, actions), 0.0);
                // fmax has raised a negative secant to 0, and a NaN as well, since it returns the
                // other operand when one is NaN.
                out.push_back({static_cast<std::uint8_t>(dof), member.id, e, k});
            }
            for (int dof = 3; dof < 6; ++dof) {
                const std::optional<CurveStiffness> c = hinge_curve_stiffness(hinge, dof, actions, HingeCurveEntry{});
                if (!c) continue;
                // A result of another kind than Spring still gets an entry, with stiffness 0; only
                // an empty result leaves the DOF out.
                const double k = c->kind == ReleaseKind::Spring ? c->stiffness : 0.0;
                out.push_back({static_cast<std::uint8_t>(dof), member.id, e, k});
            }
        }
    }
    return out;
}

std::optional<double> support_condition_stiffness(const document::SupportCondition& condition,
                                                  std::uint32_t support_id, std::string_view axis,
                                                  std::string_view kind,
                                                  const std::optional<std::array<double, 6>>& values,
                                                  bool one_way_active) {
    using document::SupportConditionType;
    // A curve takes precedence over the condition type: once there is one, neither the type, the
    // constant stiffness nor one_way_active is looked at.
    if (condition.stiffness_curve) {
        const document::SupportStiffnessCurve& curve = *condition.stiffness_curve;
        check_support_curve(curve, support_id, axis);
        // Without node values the curve is read at 0.
        double v = 0.0;
        if (values) {
            v = (*values)[static_cast<std::size_t>(curve.depends_on)];
            if (!curve.is_signed) v = std::fabs(v);
        }
        return interpolate_curve(curve.points, v);
    }
    switch (condition.condition_type) {
        case SupportConditionType::Spring:
            if (!condition.stiffness)
                throw Error(messages::kSupportSpringMissing, support_id, kind, axis);
            return positive_spring(condition, support_id, axis, kind);
        case SupportConditionType::PositiveOnly:
        case SupportConditionType::NegativeOnly:
            // An inactive one-way support returns before its stiffness is tested, so a bad value
            // throws only while the support is active. A missing stiffness means no spring here,
            // whereas the Spring type throws for it.
            if (!one_way_active || !condition.stiffness) return std::nullopt;
            return positive_spring(condition, support_id, axis, kind);
        case SupportConditionType::Fixed:
        case SupportConditionType::Free:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zelk::elements
