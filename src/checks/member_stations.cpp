#include "checks/member_stations.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace zelk::checks {
namespace {

// Stretches between break points shorter than this hold no extreme of their
// own: their ends are candidates already.
constexpr double kShortestStretch = 1e-12;

// A second-order member is searched in stretches of at most this fraction:
// the cubic fitted through four values of a stretch then follows its sines
// and exponentials closely enough to place the zero of the derivative.
constexpr int kSecondOrderStretches = 8;

// The zeros in (0, 3) of A s^2 + B s + C, ascending. Each is taken from the
// form that subtracts no nearly equal numbers: where the component is a
// parabola (a moment under a uniform load) the fit leaves A at round-off
// size, and (-B + sqrt(D)) / 2A would lose every digit of the one zero that
// matters, putting the largest moment beside its place.
std::vector<double> roots_in_stretch(double a, double b, double c) {
    std::vector<double> roots;
    const auto keep = [&roots](double s) {
        if (std::isfinite(s) && s > 0.0 && s < 3.0) roots.push_back(s);
    };
    if (a == 0.0) {
        if (b != 0.0) keep(-c / b);
        return roots;
    }
    const double discriminant = b * b - 4.0 * a * c;
    if (!(discriminant >= 0.0)) return roots;
    const double q = -0.5 * (b + std::copysign(std::sqrt(discriminant), b));
    if (q == 0.0) return roots;  // B = C = 0: the double zero at s = 0
    keep(q / a);
    keep(c / q);
    std::sort(roots.begin(), roots.end());
    return roots;
}

}  // namespace

recovery::StationForces station_forces(const recovery::StationForces& start_forces, const MemberLoading& loading,
                                       double length, double x_frac, bool past_point) {
    recovery::StationForces f = recovery::section_forces_at_station(start_forces, loading.pieces, length, x_frac);
    for (const PointAction& p : loading.points) {
        if (p.x_frac > x_frac || (p.x_frac == x_frac && !past_point)) continue;
        // Everything between the start and the station, moments about the
        // station: a force at arm (x - a) L behind it.
        const double arm = (x_frac - p.x_frac) * length;
        f[0] += p.force.x();
        f[1] += p.force.y();
        f[2] += p.force.z();
        f[3] += p.moment.x();
        f[4] += p.moment.y() + p.force.z() * arm;
        f[5] += p.moment.z() - p.force.y() * arm;
    }
    return f;
}

std::optional<recovery::MemberStations> second_order_stations(const document::Member& member,
                                                              const document::MemberResult& result,
                                                              const document::Results& set,
                                                              const MemberLoading& loading, double length,
                                                              const UnityCheckContext& context) {
    const std::optional<std::string>& method = set.solver_diagnostics.analysis_method;
    if (!method || (*method != "P_DELTA" && *method != "COROTATIONAL")) return std::nullopt;
    const elements::SectionRigidities* rigidities = context.basis.rigidities(member.id);
    if (!loading.points.empty() || rigidities == nullptr || !result.local_start_forces ||
        !result.local_displacement_start_node || !result.local_displacement_end_node)
        return std::nullopt;
    recovery::BeamColumnMember beam;
    beam.start_forces = forces_si(*result.local_start_forces, context.units);
    beam.pieces = loading.pieces;
    beam.length = length;
    beam.section = *rigidities;
    const document::NodeDisplacement a = displacement_si(*result.local_displacement_start_node, context.units);
    const document::NodeDisplacement b = displacement_si(*result.local_displacement_end_node, context.units);
    beam.displacement << a.dx, a.dy, a.dz, a.rx, a.ry, a.rz, a.warp, b.dx, b.dy, b.dz, b.rx, b.ry, b.rz, b.warp;
    // A hinged end turns apart from its node.
    beam.start_rotation_tied = !member.start_hinge;
    beam.end_rotation_tied = !member.end_hinge;
    const bool simplified =
        context.document.analysis.options.pdelta_formulation == document::PDeltaFormulation::Simplified;
    return recovery::MemberStations(recovery::in_member_second_order(true, simplified), std::move(beam));
}

std::vector<StationValue> extreme_candidate_stations(const recovery::StationForces& start_forces,
                                                     const MemberLoading& loading, double length, int component,
                                                     const recovery::StationForcesAt* second_order) {
    std::vector<StationValue> out;
    if (loading.empty() && second_order == nullptr) return out;
    const auto value_at = [&](double x, bool past_point) {
        const recovery::StationForces f =
            second_order != nullptr ? (*second_order)(x) : station_forces(start_forces, loading, length, x, past_point);
        return f[static_cast<std::size_t>(component)];
    };

    std::vector<double> breaks{0.0, 1.0};
    if (second_order != nullptr)
        for (int k = 1; k < kSecondOrderStretches; ++k)
            breaks.push_back(static_cast<double>(k) / kSecondOrderStretches);
    for (const recovery::MemberLoadPiece& p : loading.pieces) {
        breaks.push_back(std::clamp(p.start_frac, 0.0, 1.0));
        breaks.push_back(std::clamp(p.end_frac, 0.0, 1.0));
    }
    for (const PointAction& p : loading.points) breaks.push_back(p.x_frac);
    std::sort(breaks.begin(), breaks.end());
    breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());

    for (std::size_t k = 0; k + 1 < breaks.size(); ++k) {
        const double a = breaks[k];
        const double b = breaks[k + 1];
        if (a > 0.0) {
            out.push_back({a, value_at(a, false)});
            out.push_back({a, value_at(a, true)});
        }
        if (b - a < kShortestStretch) continue;
        // Within the stretch the loads are linear, so the component is a
        // cubic at most: fitted through four equally spaced values, its
        // derivative in s = 3 (x - a) / (b - a) is A s^2 + B s + C.
        const double h = (b - a) / 3.0;
        const double f0 = value_at(a, true);
        const double f1 = value_at(a + h, false);
        const double f2 = value_at(a + 2.0 * h, false);
        const double f3 = value_at(b, false);
        const double d1 = f1 - f0;
        const double d2 = f2 - 2.0 * f1 + f0;
        const double d3 = f3 - 3.0 * f2 + 3.0 * f1 - f0;
        for (const double s : roots_in_stretch(d3 / 2.0, d2 - d3, d1 - d2 / 2.0 + d3 / 3.0)) {
            const double x = a + s * h;
            out.push_back({x, value_at(x, false)});
        }
    }
    return out;
}

std::vector<StationPoint> extreme_candidate_points(const recovery::StationForces& start_forces,
                                                   const MemberLoading& loading, double length,
                                                   std::span<const int> components,
                                                   const recovery::StationForcesAt* second_order) {
    std::vector<StationPoint> out;
    if (loading.empty() && second_order == nullptr) return out;
    std::vector<double> positions;
    for (const int component : components)
        for (const StationValue& s : extreme_candidate_stations(start_forces, loading, length, component, second_order))
            positions.push_back(s.x_frac);
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    const auto at_point_action = [&loading](double x) {
        return std::any_of(loading.points.begin(), loading.points.end(),
                           [x](const PointAction& p) { return p.x_frac == x; });
    };
    out.reserve(positions.size());
    for (const double x : positions) {
        if (second_order != nullptr) {
            out.push_back({x, (*second_order)(x)});
            continue;
        }
        out.push_back({x, station_forces(start_forces, loading, length, x, false)});
        if (at_point_action(x)) out.push_back({x, station_forces(start_forces, loading, length, x, true)});
    }
    return out;
}

}  // namespace zelk::checks
