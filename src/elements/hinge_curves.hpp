// Nonlinear hinge connectors: the state and secant stiffness of one member
// hinge DOF that carries a stiffness curve or a moment-rotation diagram, and
// the second-order state that the release classification reads.
//
// A hinge DOF with a curve is Fixed, Released or a Spring whose stiffness is
// the curve's secant at the current end actions of the member. A stored
// secant or a failed flag from the second-order solution overrides the curve.
// Curves reach these functions validated (at least two points, ordered as
// validation demands); a shorter list is a broken invariant (InternalError).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

#include "document/curves.hpp"
#include "document/model_sections.hpp"

namespace zelk::elements {

// The six end actions of one member end, in member local axes: N, Vy, Vz,
// Mx, My, Mz.
using EndActions = std::array<double, 6>;

// Member id -> the twelve end actions of the member: the start end's six,
// then the end end's six. Kept up to date by the second-order solution; an
// empty map means that no hinge curve is linearised.
using MemberHingeEndForces = std::unordered_map<std::uint32_t, std::array<double, 12>>;

// The start (end 0) or end (end 1) half of a member's entry; none when the
// map holds no entry for the member.
std::optional<EndActions> member_end_actions(const MemberHingeEndForces& forces, std::uint32_t member_id, int end);

// One hinge curve DOF: (member id, end 0 or 1, DOF 0..5 = vx vy vz mx my mz).
struct HingeCurveKey {
    std::uint32_t member_id = 0;
    std::uint8_t end = 0;
    std::uint8_t dof = 0;
    friend bool operator==(const HingeCurveKey&, const HingeCurveKey&) = default;
};

struct HingeCurveKeyHash {
    std::size_t operator()(const HingeCurveKey& k) const noexcept {
        return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(k.member_id) << 16) |
                                          (static_cast<std::uint64_t>(k.end) << 8) | k.dof);
    }
};

// The override the second-order solution keeps for a curve DOF. A
// connector on the yielding line past its diagram carries that line's slope
// as `secant` and, in `branch_moment`, the line's moment at zero rotation
// (signed as the moment): its moment is secant * rotation + branch_moment.
struct HingeCurveEntry {
    std::optional<double> secant;  // a fixed secant stiffness (the line's slope on the yielding line)
    bool failed = false;           // a moment-rotation connector that failed beyond a Failure end
    // The yielding line's moment at zero rotation; none for a secant.
    std::optional<double> branch_moment = std::nullopt;
};

// Per-solve state of the hinge curves. A key it does not hold reads as (no
// secant, not failed).
struct HingeCurveState {
    std::unordered_map<HingeCurveKey, HingeCurveEntry, HingeCurveKeyHash> entries;

    HingeCurveEntry lookup(const HingeCurveKey& key) const {
        const auto it = entries.find(key);
        return it == entries.end() ? HingeCurveEntry{} : it->second;
    }

    // Some connector stands on a line with a moment at zero rotation.
    bool any_line() const {
        for (const auto& [key, entry] : entries)
            if (entry.branch_moment) return true;
        return false;
    }
};

// How a member end DOF meets its node: Fixed (the element DOF is the node
// DOF), Released (free: the node gets nothing from the element along it) or
// through a Spring of known stiffness in series with the member end. A
// release of the hinge and the state of a curve at a force are each one of
// these.
enum class ReleaseKind : std::uint8_t { Fixed = 0, Released = 1, Spring = 2 };

// The state a curve gives a hinge DOF.
struct CurveStiffness {
    ReleaseKind kind = ReleaseKind::Released;
    double stiffness = 0.0;  // when kind is Spring
    friend bool operator==(const CurveStiffness&, const CurveStiffness&) = default;
};

// Beyond a Yielding end a diagram goes on along a line on which every further
// 1 % of the end moment adds 49 times the end rotation.
inline constexpr double kYieldingMomentShare = 0.01;
inline constexpr double kYieldingRotationFactor = 49.0;

// The secant of the first point, in list order, with a non-zero rotation and
// moment (a Spring); Released when no point gives a finite non-zero one.
CurveStiffness initial_secant(const document::MomentRotationCurve& curve);

// Piecewise-linear value of a (x, y) point list at v, held constant beyond
// both ends; the last y for a NaN v.
double interpolate_curve(const document::CurvePoints& points, double v);

// The rotation of a moment-rotation diagram at `moment`: linear between
// points (the largest rotation on a flat run), and beyond the first or last
// point as the diagram's `start` or `end` behaviour says. None beyond a
// Failure end, on a Continuous end whose end segment has no rise in moment,
// and on a Yielding end at a zero end point.
std::optional<double> evaluate_moment_rotation_curve(const document::MomentRotationCurve& curve, double moment);

// The state of hinge DOF `dof` (0..5 = vx vy vz mx my mz). For a rotation a
// moment-rotation diagram takes precedence over a stiffness curve. None
// when the DOF has neither. `actions` are that end's six end actions, none
// for the curve's initial stiffness.
std::optional<CurveStiffness> hinge_curve_stiffness(const document::MemberHinge& hinge, int dof,
                                                    const std::optional<EndActions>& actions,
                                                    const HingeCurveEntry& state);

}  // namespace zelk::elements
