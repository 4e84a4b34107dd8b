#include "recovery/member_load_integrals.hpp"

#include <algorithm>
#include <cmath>

#include "elements/member_loads.hpp"

namespace zelk::recovery {

std::optional<PieceIntegrals> piece_integrals(const MemberLoadPiece& p, double length, double x_frac) {
    const double span = p.end_frac - p.start_frac;
    if (p.start_frac >= x_frac || elements::empty_load_stretch(p.start_frac, p.end_frac)) return std::nullopt;
    // The loaded part of the piece in front of the station (all of it past
    // its end; a NaN station takes the whole piece and yields NaN).
    const double r = std::isnan(x_frac) ? span : std::min(p.end_frac, x_frac) - p.start_frac;
    const double slope = (p.q_end - p.q_start) / span;
    const double arm = x_frac - p.start_frac;
    return PieceIntegrals{length * (p.q_start * r + slope * r * r / 2.0),
            length * length * (p.q_start * (arm * r - r * r / 2.0) + slope * (arm * r * r / 2.0 - r * r * r / 3.0))};
}

StationForces section_forces_at_station(const StationForces& start_forces, std::span<const MemberLoadPiece> pieces,
                                        double length, double x_frac) {
    const double xl = x_frac * length;
    double n = start_forces[0];
    double vy = start_forces[1];
    double vz = start_forces[2];
    const double t = start_forces[3];
    double my = start_forces[4] + start_forces[2] * xl;
    double mz = start_forces[5] - start_forces[1] * xl;

    for (const MemberLoadPiece& p : pieces) {
        const std::optional<PieceIntegrals> in = piece_integrals(p, length, x_frac);
        if (!in) continue;
        n += in->resultant * p.local_direction.x();
        vy += in->resultant * p.local_direction.y();
        vz += in->resultant * p.local_direction.z();
        my += in->moment * p.local_direction.z();
        mz -= in->moment * p.local_direction.y();
    }
    return {n, vy, vz, t, my, mz, 0.0};
}

void add_point_actions(StationForces& f, std::span<const MemberPointPiece> points, double length, double x_frac,
                       bool past_point) {
    for (const MemberPointPiece& p : points) {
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
}

}  // namespace zelk::recovery
