#include "recovery/beam_column.hpp"

#include <cmath>
#include <tuple>
#include <utility>

#include "elements/member_loads.hpp"
#include "elements/warping_torsion.hpp"

namespace zelk::recovery {
namespace {

// Below this |N / EI| L^2 the member's own second-order effect is smaller
// than a part in ten million of its moments (about |N / EI| L^2 / 10), and
// the closed form, which divides by N / EI, would lose more digits than
// that to cancellation: the plane stays first order.
constexpr double kNegligibleAxial = 1e-6;

// The weight of the end rotations against the end moments in fixing the
// amplitude of the buckling mode (least squares). It matters only where
// sin(kL) is within a few tenths of zero (the member near its Euler load of
// the chord length); away from there it moves the moments by about
// 1e-3 times what the two sources disagree on.
constexpr double kRotationWeight = 1e-3;

// Each end of a piece strictly inside the member is a break of the load.
bool inside(double x_frac) { return x_frac > 0.0 && x_frac < 1.0; }

bool empty_piece(const MemberLoadPiece& p) { return elements::empty_load_stretch(p.start_frac, p.end_frac); }

// Whether a piece loads the member at x_frac: from its start on, up to its
// end, which counts at the member's own end.
bool loads_at(const MemberLoadPiece& p, double x_frac) {
    return p.start_frac <= x_frac && (x_frac < p.end_frac || (p.end_frac >= 1.0 && x_frac <= p.end_frac));
}

}  // namespace

InMemberSecondOrder in_member_second_order(bool second_order, bool simplified_formulation) {
    if (!second_order) return InMemberSecondOrder::None;
    return simplified_formulation ? InMemberSecondOrder::Chord : InMemberSecondOrder::BeamColumn;
}

MemberStations::MemberStations(const StationForces& start_forces, std::vector<MemberLoadPiece> pieces, double length,
                               std::vector<MemberPointPiece> points)
    : start_(start_forces), pieces_(std::move(pieces)), points_(std::move(points)), length_(length) {}

MemberStations::MemberStations(InMemberSecondOrder mode, BeamColumnMember member)
    : mode_(mode),
      start_(member.start_forces),
      pieces_(std::move(member.pieces)),
      points_(std::move(member.points)),
      length_(member.length) {
    if (mode_ == InMemberSecondOrder::None) return;
    const Vector14& d = member.displacement;
    if (length_ > 0.0 && std::isfinite(length_)) {
        chord_.psi_v = (d[8] - d[1]) / length_;
        chord_.psi_w = (d[9] - d[2]) / length_;
    }
    if (mode_ != InMemberSecondOrder::BeamColumn || !member.section || !(length_ > 0.0)) return;
    principal_turn_ = elements::Roll(member.section->principal_angle);
    solve_plane(0, member);
    solve_plane(1, member);
}

// How much of a piece's intensity is the second derivative of the chord
// moment about principal axis 1 (p = 0) or 2: its transverse components, and
// its axial one turned by the chord.
double MemberStations::plane_weight(const MemberLoadPiece& piece, int p) const {
    const Vec3& e = piece.local_direction;
    const double my = e.z() - chord_.psi_w * e.x();
    const double mz = -e.y() + chord_.psi_v * e.x();
    const auto [m1, m2] = principal_turn_(my, mz);
    return p == 0 ? m1 : m2;
}

StationForces MemberStations::chord_statics(double x_frac, bool past_point) const {
    StationForces f = section_forces_at_station(start_, pieces_, length_, x_frac);
    add_point_actions(f, points_, length_, x_frac, past_point);
    if (mode_ == InMemberSecondOrder::None || (chord_.psi_v == 0.0 && chord_.psi_w == 0.0)) return f;
    // The axial forces before the station, turned with the chord, lever
    // about it: the start force at x, each axial load at its own distance.
    double lever = start_[0] * x_frac * length_;
    for (const MemberLoadPiece& p : pieces_)
        if (const std::optional<PieceIntegrals> in = piece_integrals(p, length_, x_frac))
            lever += in->moment * p.local_direction.x();
    for (const MemberPointPiece& p : points_)
        if (p.x_frac < x_frac) lever += p.force.x() * (x_frac - p.x_frac) * length_;
    f[4] -= chord_.psi_w * lever;
    f[5] += chord_.psi_v * lever;
    return f;
}

// Bending about principal axis 1 (local y when the angle is 0) and 2.
std::array<double, 2> MemberStations::principal(const StationForces& f) const {
    const auto [m1, m2] = principal_turn_(f[4], f[5]);
    return {m1, m2};
}

// The derivatives of the chord moments along the member.
std::array<double, 2> MemberStations::principal_shear(const StationForces& f) const {
    const double my = f[2] - chord_.psi_w * f[0];
    const double mz = -f[1] + chord_.psi_v * f[0];
    const auto [v1, v2] = principal_turn_(my, mz);
    return {v1, v2};
}

// Their second derivative: the load intensity, linear along each piece.
double MemberStations::plane_load(int p, double x_frac) const {
    double q = 0.0;
    for (const MemberLoadPiece& piece : pieces_) {
        if (empty_piece(piece) || !loads_at(piece, x_frac)) continue;
        const double slope = (piece.q_end - piece.q_start) / (piece.end_frac - piece.start_frac);
        q += (piece.q_start + slope * (x_frac - piece.start_frac)) * plane_weight(piece, p);
    }
    return q;
}

double MemberStations::particular(const Plane& plane, int p, double x_frac, bool past_point) const {
    const double x = x_frac * length_;
    double value = plane_load(p, x_frac) / plane.alpha;
    const double k = plane.k;
    for (const Plane::Break& b : plane.breaks) {
        const double s = x - b.x;
        const bool after = s > 0.0 || (s == 0.0 && (!b.point || past_point));
        if (plane.kind == Plane::Kind::Compression) {
            if (after) value -= b.value * std::cos(k * s) + b.slope / k * std::sin(k * s);
        } else if (after) {
            value += 0.5 * (b.slope / k - b.value) * std::exp(-k * s);
        } else {
            value += 0.5 * (b.slope / k + b.value) * std::exp(k * s);
        }
    }
    return value;
}

double MemberStations::particular_slope(const Plane& plane, int p, double x_frac) const {
    const double x = x_frac * length_;
    double slope = 0.0;
    for (const MemberLoadPiece& piece : pieces_) {
        if (empty_piece(piece) || !loads_at(piece, x_frac)) continue;
        slope += (piece.q_end - piece.q_start) / ((piece.end_frac - piece.start_frac) * length_) *
                 plane_weight(piece, p);
    }
    slope /= plane.alpha;
    const double k = plane.k;
    for (const Plane::Break& b : plane.breaks) {
        const double s = x - b.x;
        if (plane.kind == Plane::Kind::Compression) {
            if (s >= 0.0) slope += b.value * k * std::sin(k * s) - b.slope * std::cos(k * s);
        } else if (s >= 0.0) {
            slope -= 0.5 * k * (b.slope / k - b.value) * std::exp(-k * s);
        } else {
            slope += 0.5 * k * (b.slope / k + b.value) * std::exp(k * s);
        }
    }
    return slope;
}

void MemberStations::solve_plane(int p, const BeamColumnMember& member) {
    const std::size_t i = static_cast<std::size_t>(p);
    Plane& plane = planes_[i];
    const elements::SectionRigidities& section = *member.section;
    const double rigidity = p == 0 ? section.bending_rigidity_y : section.bending_rigidity_z;
    const StationForces start = chord_statics(0.0);
    const StationForces end = chord_statics(1.0);
    // The compression along the member, taken constant at its mean: that of
    // its ends, and a point action's jump on the share of the member after it.
    double compression = 0.5 * (start[0] + end[0]);
    for (const MemberPointPiece& point : points_)
        if (inside(point.x_frac)) compression += point.force.x() * (0.5 - point.x_frac);
    const double alpha = compression / rigidity;
    const double l = length_;
    if (!std::isfinite(alpha) || !(std::abs(alpha) * l * l >= kNegligibleAxial)) return;
    plane.alpha = alpha;
    plane.k = std::sqrt(std::abs(alpha));
    plane.kind = alpha > 0.0 ? Plane::Kind::Compression : Plane::Kind::Tension;
    const double k = plane.k;

    // Where a piece begins or ends inside the member, q / alpha jumps: the
    // particular solution carries a homogeneous correction there.
    for (const MemberLoadPiece& piece : pieces_) {
        if (empty_piece(piece)) continue;
        const double weight = plane_weight(piece, p);
        const double dq = (piece.q_end - piece.q_start) / ((piece.end_frac - piece.start_frac) * l);
        if (inside(piece.start_frac))
            plane.breaks.push_back({piece.start_frac * l, piece.q_start * weight / alpha, dq * weight / alpha});
        if (inside(piece.end_frac))
            plane.breaks.push_back({piece.end_frac * l, -piece.q_end * weight / alpha, -dq * weight / alpha});
    }
    // A point force across the chord jumps the moment's slope there by the
    // jump of the chord moment's slope, a point moment the moment itself:
    // corrections that leave the rest of the solution as it is.
    for (const MemberPointPiece& point : points_) {
        if (!inside(point.x_frac)) continue;
        const Vec3& f = point.force;
        const auto [s1, s2] = principal_turn_(f.z() - chord_.psi_w * f.x(), -f.y() + chord_.psi_v * f.x());
        const auto [m1, m2] = principal_turn_(point.moment.y(), point.moment.z());
        plane.breaks.push_back({point.x_frac * l, -(p == 0 ? m1 : m2), -(p == 0 ? s1 : s2), true});
    }

    const double m0 = principal(start)[i] - particular(plane, p, 0.0);
    const double m1 = principal(end)[i] - particular(plane, p, 1.0);
    const double kl = k * l;
    if (plane.kind == Plane::Kind::Tension) {
        // a e^{-kx} + b e^{-k(L - x)}: both bounded on the member.
        const double e = std::exp(-kl);
        const double det = 1.0 - e * e;
        plane.a = (m0 - e * m1) / det;
        plane.b = (m1 - e * m0) / det;
        return;
    }

    // a sin kx + b cos kx: b from the start moment, a from the end moment and,
    // with a small weight, from the end rotations where they are the member's.
    plane.b = m0;
    const double s = std::sin(kl);
    const double c = std::cos(kl);
    double num = s * (m1 - plane.b * c);
    double den = s * s;
    const Vector14& d = member.displacement;
    // The slope of the deflection in this plane at an end, from the node
    // rotations (v' = rz, w' = -ry), less the chord's.
    const auto rotation = [&](int base) {
        const auto [node_1, node_2] = principal_turn_(d[base + 4], d[base + 5]);
        const auto [chord_1, chord_2] = principal_turn_(-chord_.psi_w, chord_.psi_v);
        return p == 0 ? node_1 - chord_1 : node_2 - chord_2;
    };
    if (member.start_rotation_tied) {
        // delta' = (M' - M1c') / N_c at the start.
        const double r = compression * rotation(0) + principal_shear(start)[i] - particular_slope(plane, p, 0.0);
        num += kRotationWeight * kl * l * r;
        den += kRotationWeight * kl * kl;
    }
    if (member.end_rotation_tied) {
        const double r = compression * rotation(7) + principal_shear(end)[i] - particular_slope(plane, p, 1.0) +
                         plane.b * k * s;
        num += kRotationWeight * kl * c * l * r;
        den += kRotationWeight * kl * c * kl * c;
    }
    plane.a = den > 0.0 ? num / den : 0.0;
}

StationForces MemberStations::at(double x_frac, bool past_point) const {
    StationForces f = statics_at(x_frac, past_point);
    if (warping_) f[6] = elements::bimoment_between(start_[6], warping_->end, warping_->mu, x_frac);
    return f;
}

StationForces MemberStations::statics_at(double x_frac, bool past_point) const {
    StationForces f = chord_statics(x_frac, past_point);
    if (mode_ == InMemberSecondOrder::None) return f;
    if (mode_ == InMemberSecondOrder::Chord) return f;
    std::array<double, 2> m = principal(f);
    bool changed = false;
    const double x = x_frac * length_;
    for (int p = 0; p < 2; ++p) {
        const Plane& plane = planes_[static_cast<std::size_t>(p)];
        if (plane.kind == Plane::Kind::FirstOrder) continue;
        const double k = plane.k;
        const double homogeneous = plane.kind == Plane::Kind::Compression
                                       ? plane.a * std::sin(k * x) + plane.b * std::cos(k * x)
                                       : plane.a * std::exp(-k * x) + plane.b * std::exp(-k * (length_ - x));
        m[static_cast<std::size_t>(p)] = particular(plane, p, x_frac, past_point) + homogeneous;
        changed = true;
    }
    if (changed) {
        std::tie(f[4], f[5]) = principal_turn_.back(m[0], m[1]);
    }
    return f;
}

}  // namespace zelk::recovery
