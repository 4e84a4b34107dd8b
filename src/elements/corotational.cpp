#include "elements/corotational.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "core/error.hpp"
#include "elements/cable.hpp"
#include "elements/dof_layout.hpp"
#include "elements/element_dofs.hpp"
#include "elements/geometric_stiffness.hpp"
#include "elements/member_loads.hpp"
#include "elements/messages.hpp"
#include "elements/member_stiffness.hpp"
#include "elements/releases.hpp"

namespace zelk::elements {

namespace {

constexpr double kPi = 3.14159265358979323846;

// R - I for the rotation vector theta: A [theta]x + B [theta]x^2, formed
// without the cancellation of R - I for a small turn.
Mat3 rotation_vector_increment(const Vec3& theta) {
    const double s = theta.squaredNorm();
    double a;
    double b;
    if (s < 1e-8) {
        a = 1.0 - s / 6.0;
        b = 0.5 - s / 24.0;
    } else {
        const double t = std::sqrt(s);
        const double half = std::sin(t / 2.0);
        a = std::sin(t) / t;
        b = 2.0 * half * half / s;
    }
    const Mat3 k = cross_matrix(theta);
    return a * k + b * (k * k);
}

Vec3 offset_arm(const std::optional<document::MemberEndOffset>& offset) {
    return offset ? Vec3(offset->X, offset->Y, offset->Z) : Vec3::Zero();
}

// (load case id, factor) pairs of a load case or of a load combination.
std::vector<std::pair<std::uint32_t, double>> load_case_factors(const document::LoadIndex& loads, bool by_combination,
                                                                std::uint32_t id) {
    std::vector<std::pair<std::uint32_t, double>> factors;
    if (!by_combination) {
        factors.emplace_back(id, 1.0);
        return factors;
    }
    if (const document::LoadCombination* combination = loads.load_combination(id))
        for (const document::LoadCaseFactor& f : combination->load_case_factors)
            factors.emplace_back(f.load_case_id, f.factor);
    return factors;
}

// The cable's end forces from its catenary state; the other element DOFs
// carry nothing.
Vector14 cable_end_forces(const document::AnalysisOptions& options, double self_weight_factor,
                          const AssemblyContext& context, const document::Member& member, const Vector14& u_e) {
    const Vec3 gravity = gravity_down(options);
    const double weight_scale = std::fabs(options.gravity_factor) * self_weight_factor;
    Vector14 f = Vector14::Zero();
    if (const std::optional<CableElementState> state =
            catenary_cable_stiffness(member, context.nodes, context.materials, context.sections, u_e, gravity,
                                     weight_scale, options.enable_self_weight)) {
        f.segment<3>(0) = state->start_force;
        f.segment<3>(7) = state->end_force;
    }
    return f;
}

// The smallest rotation that turns the chord x0 into xn; a half turn about
// an axis normal to x0 where xn points back along it.
Mat3 smallest_turn(const Vec3& x0, double l0, const Vec3& xn, double ln) {
    const Vec3 k = x0.cross(xn) / (l0 * ln);
    const double c = 1.0 + x0.dot(xn) / (l0 * ln);
    if (c > 1e-8) {
        const Mat3 kx = cross_matrix(k);
        return Mat3::Identity() + kx + (kx * kx) / c;
    }
    const Vec3 e = x0 / l0;
    const Vec3 n = (std::fabs(e.x()) < 0.9 ? Vec3::UnitX().cross(e) : Vec3::UnitY().cross(e)).normalized();
    return 2.0 * (n * n.transpose()) - Mat3::Identity();
}

// The member's frame at the element displacements u: local x along the
// chord between its current end points, local y and z turned about it to
// follow the mean of its two nodes' turns. x1 and x2 are its undeformed end
// points, r0 its initial local axes (rows).
struct TurnedChord {
    Vec3 x0;          // the undeformed chord
    double l0;        // its length
    Vec3 delta;       // what u adds to it
    double ln;        // the current length
    Mat3 axes;        // the current local axes (rows)
    Mat3 start_turn;  // R(theta) of the start node, and of the end node
    Mat3 end_turn;
    Mat3 start_increment;  // R(theta) - I of the start node, and of the end node
    Mat3 end_increment;
    // Whether the frame follows the nodes' mean turn about the chord (else
    // the chord's smallest turn carries the initial axes).
    bool follows_nodes = false;
    // The initial local y axis as each node turned it, whose mean sets the
    // frame's turn about the chord; zero where the frame does not follow it.
    Vec3 start_y = Vec3::Zero();
    Vec3 end_y = Vec3::Zero();
};

TurnedChord turned_chord(const document::Member& member, const Vec3& x1, const Vec3& x2, const Mat3& r0,
                         const Vector14& u, std::pair<const Mat3*, const Mat3*> turns = {}) {
    // R - I of each node's turn, where not formed already.
    Mat3 own_start;
    Mat3 own_end;
    if (turns.first == nullptr) {
        own_start = rotation_vector_increment(u.segment<3>(3));
        turns.first = &own_start;
    }
    if (turns.second == nullptr) {
        own_end = rotation_vector_increment(u.segment<3>(10));
        turns.second = &own_end;
    }
    // An end offset turns with its node: (R - I) e, formed without the
    // cancellation of R e - e for a small turn.
    Vec3 d1 = u.segment<3>(0);
    Vec3 d2 = u.segment<3>(7);
    if (member.start_offset) d1 += *turns.first * offset_arm(member.start_offset);
    if (member.end_offset) d2 += *turns.second * offset_arm(member.end_offset);

    TurnedChord chord;
    chord.x0 = x2 - x1;
    chord.l0 = chord.x0.norm();
    chord.delta = d2 - d1;
    const Vec3 xn = chord.x0 + chord.delta;
    chord.ln = xn.norm();
    chord.start_increment = *turns.first;
    chord.end_increment = *turns.second;
    chord.start_turn = Mat3::Identity() + *turns.first;
    chord.end_turn = Mat3::Identity() + *turns.second;

    // The frame turns about the chord as the nodes do on average: its y axis
    // lies in the plane of the chord and the mean of the nodes' turned y
    // axes, so that a member turned as a rigid body keeps its section where
    // it was on it, and a section's strong axis turns with its twist.
    const Vec3 y0 = r0.row(1).transpose();
    const Vec3 start_y = chord.start_turn * y0;
    const Vec3 end_y = chord.end_turn * y0;
    const Vec3 e1 = xn / chord.ln;
    const Vec3 q = 0.5 * (start_y + end_y);
    Vec3 e3 = e1.cross(q);
    const double across = e3.norm();
    if (across > kFrameFollowsNodes * q.norm()) {
        e3 /= across;
        chord.axes.row(0) = e1.transpose();
        chord.axes.row(1) = e3.cross(e1).transpose();
        chord.axes.row(2) = e3.transpose();
        chord.start_y = start_y;
        chord.end_y = end_y;
        chord.follows_nodes = true;
    } else {
        // The nodes turned their y axes onto the chord (a quarter turn
        // against it): the initial axes carried by the chord's own turn.
        chord.axes = r0 * smallest_turn(chord.x0, chord.l0, xn, chord.ln).transpose();
    }
    return chord;
}

// `axes_change` forms the frame's change from its initial axes where the
// chord's normal e1 x q keeps at least this share of its initial length.
constexpr double kShortMeanNormal = 0.5;

// The chord's current axes less its initial ones r0 (rows), formed from
// what the displacements add (the chord's change, the nodes' R - I) so
// that it carries the rounding of those small changes, not of the axes
// themselves: a member much stiffer than its neighbours (a rigid stand-in)
// turns its forces' rounding of the axes, some 1e-16 of a radian whatever
// the displacements, into moments of its own stiffness times that.
// `elongation`: ln - l0. r0 is taken as orthonormal and right-handed, so
// that the change vanishes at rest. Where the frame does not follow the
// nodes (the chord's smallest turn carries it) the difference of the axes.
Mat3 axes_change(const TurnedChord& chord, const Mat3& r0, double elongation) {
    if (!chord.follows_nodes) return chord.axes - r0;
    const Vec3 x0 = r0.row(0).transpose();
    const Vec3 y0 = r0.row(1).transpose();
    const Vec3 z0 = r0.row(2).transpose();
    // xn / ln - x0 / l0, with xn = x0 + delta and ln = l0 + elongation.
    const Vec3 dx = chord.delta / chord.ln - chord.x0 * (elongation / (chord.l0 * chord.ln));
    // The mean turned y axis less y0, and e1 x q less x0 x y0 = z0.
    const Vec3 dq = 0.5 * ((chord.start_increment + chord.end_increment) * y0);
    const Vec3 dc = dx.cross(y0) + x0.cross(dq) + dx.cross(dq);
    // |z0 + dc| = sqrt(1 + s); the unit axis less z0 without 1 - |z0 + dc|.
    const double s = 2.0 * z0.dot(dc) + dc.squaredNorm();
    // Where the nodes' turns all but cancel in their mean (a member curled
    // half a turn), z0 + dc is short and its own direction the rounding's:
    // the axes themselves, which turned far, less r0.
    if (!(1.0 + s > kShortMeanNormal * kShortMeanNormal)) return chord.axes - r0;
    const double c = std::sqrt(1.0 + s);
    const Vec3 dz = (dc - z0 * (s / (c + 1.0))) / c;
    // e3 x e1 less z0 x x0 = y0.
    const Vec3 dy = z0.cross(dx) + dz.cross(x0) + dz.cross(dx);
    Mat3 d;
    d.row(0) = dx.transpose();
    d.row(1) = dy.transpose();
    d.row(2) = dz.transpose();
    return d;
}

// The local stiffness k of a member whose chord, l0 long undeformed, is ln
// long now, as its corotational end forces see it: the moments and axial
// force K d of the member's own length, the shear across the chord
// balancing the end moments over ln (the translations across the chord
// scaled by l0 / ln). What a load on the member is condensed with.
Matrix14 over_the_chord(const Matrix14& k, double l0, double ln) {
    Matrix14 out = k;
    const double s = l0 / ln;
    for (const int i : {1, 2, 8, 9}) {
        out.row(i) *= s;
        out.col(i) *= s;
    }
    return out;
}

// The element frame of the current local axes rn (rows): block diagonal
// (rn, rn, 1, rn, rn, 1).
Matrix14 corotated_frame_of(const Mat3& rn) {
    Matrix14 frame = Matrix14::Zero();
    for (int base : {0, 3, 7, 10}) frame.block<3, 3>(base, base) = rn;
    frame(6, 6) = 1.0;
    frame(13, 13) = 1.0;
    return frame;
}

}  // namespace

Mat3 rotation_vector_to_matrix(const Vec3& theta) { return Mat3::Identity() + rotation_vector_increment(theta); }

NodeTurns::NodeTurns(std::uint64_t node_dof_count, std::span<const double> u) {
    const std::size_t nodes = std::min<std::size_t>(node_dof_count, u.size()) / kDofsPerNode;
    increments_.resize(nodes);
    for (std::size_t p = 0; p < nodes; ++p) {
        const double* theta = u.data() + kDofsPerNode * p + 3;
        increments_[p] = rotation_vector_increment(Vec3(theta[0], theta[1], theta[2]));
    }
}

std::pair<const Mat3*, const Mat3*> NodeTurns::ends(const ElementDofMap& dofs) const {
    if (!dofs.is_direct()) return {};
    const auto& d = dofs.direct().indices;
    // The node's rotations at 3-5 of its seven DOFs, read in order.
    const auto of = [&](std::size_t first) -> const Mat3* {
        const std::size_t node = d[first] / kDofsPerNode;
        if (d[first] % kDofsPerNode != 3 || node >= increments_.size() || d[first + 1] != d[first] + 1 ||
            d[first + 2] != d[first] + 2)
            return nullptr;
        return &increments_[node];
    };
    return {of(3), of(10)};
}

std::pair<Vec3, Vec3> member_turned_offsets(const document::Member& member, const Vector14& u) {
    const auto turned = [&](const std::optional<document::MemberEndOffset>& offset, int base) -> Vec3 {
        if (!offset) return Vec3::Zero();
        const Vec3 e = offset_arm(offset);
        return e + rotation_vector_increment(u.segment<3>(base + 3)) * e;
    };
    return {turned(member.start_offset, 0), turned(member.end_offset, 7)};
}

Matrix14 member_turned_offset_transform(const document::Member& member, const Vector14& u) {
    const auto [start, end] = member_turned_offsets(member, u);
    return offset_transform(start, end);
}

Vec3 spun_rotation_vector(const Vec3& theta, const Vec3& spin) {
    const Vec3 w = rotation_matrix_to_vector(rotation_vector_to_matrix(spin) * rotation_vector_to_matrix(theta));
    const double angle = w.norm();
    if (!(angle > 0.0)) return w;
    const Vec3 axis = w / angle;
    const double turns = std::round((theta.dot(axis) - angle) / (2.0 * kPi));
    return w + (2.0 * kPi * turns) * axis;
}

namespace {

// The rotation vector of a turn R from its skew part a (R - R^T read as a
// vector, 2 sin(theta) n) and tr R - 1 (2 cos(theta)); `symmetric(c)` gives
// (R + R^T) / 2 - c I, read only near a half turn.
template <class Symmetric>
Vec3 turn_vector(const Vec3& a, double trace_less_one, const Symmetric& symmetric) {
    const double y = a.norm();
    const double theta = std::atan2(y, trace_less_one);

    if (kPi - theta < 1e-6) {
        // Near a half turn the skew part vanishes and the axis must come from
        // the symmetric part: (R + R^T)/2 - cos(theta) I = (1 - cos(theta)) n n^T,
        // so every non-zero column is along n; the largest is the most
        // accurate. (R + I itself, which this equals at exactly pi, carries a
        // skew error of sin(theta) and would tilt the axis by about pi - theta.)
        const Mat3 p = symmetric(trace_less_one / 2.0);
        const double n0 = p.col(0).squaredNorm();
        const double n1 = p.col(1).squaredNorm();
        const double n2 = p.col(2).squaredNorm();
        Vec3 n = Vec3::Zero();
        if (n2 > n0 && n2 > n1) {
            n = p.col(2);
        } else if (n1 > n0) {
            n = p.col(1);
        } else if (n0 > 0.0) {
            n = p.col(0);
        }
        const double norm = n.norm();
        if (norm > 1e-15) n /= norm;
        if (n.dot(a) < 0.0) n = -n;
        return theta * n;
    }
    // a = 2 sin(theta) n; theta / (2 sin theta) ~ 1/2 + theta^2/12 for small angles.
    const double factor = theta < 1e-4 ? theta * theta / 12.0 + 0.5 : theta / y;
    return factor * a;
}

Vec3 skew_vector(const Mat3& m) { return Vec3(m(2, 1) - m(1, 2), m(0, 2) - m(2, 0), m(1, 0) - m(0, 1)); }

// `rotation_matrix_to_vector` of I + m, read from m = R - I itself: a small
// turn keeps the digits of m, not those of the ones on R's diagonal.
Vec3 rotation_increment_to_vector(const Mat3& m) {
    return turn_vector(skew_vector(m), 2.0 + m.trace(), [&](double cos_theta) -> Mat3 {
        return (m + m.transpose()) / 2.0 + (1.0 - cos_theta) * Mat3::Identity();
    });
}

}  // namespace

Vec3 rotation_matrix_to_vector(const Mat3& r) {
    return turn_vector(skew_vector(r), r(0, 0) + r(1, 1) + r(2, 2) - 1.0, [&](double cos_theta) -> Mat3 {
        return (r + r.transpose()) / 2.0 - cos_theta * Mat3::Identity();
    });
}

CorotationalState corotational_deformation(const document::Member& member, const NodeMap& nodes, const Vector14& u,
                                           std::pair<const Mat3*, const Mat3*> turns) {
    const Vec3 x1 = member_start_position(member, nodes);
    const Vec3 x2 = member_end_position(member, nodes);
    return corotational_deformation(member, x1, x2, member_rotation(member.rotation_angle, x1, x2), u, turns);
}

CorotationalState corotational_deformation(const document::Member& member, const Vec3& x1, const Vec3& x2,
                                           const Mat3& r0, const Vector14& u,
                                           std::pair<const Mat3*, const Mat3*> turns) {
    const TurnedChord chord = turned_chord(member, x1, x2, r0, u, turns);

    CorotationalState out;
    // Ln - L0 without the cancellation of two nearly equal lengths.
    const double elongation = (2.0 * chord.x0.dot(chord.delta) + chord.delta.squaredNorm()) / (chord.l0 + chord.ln);
    const Mat3 d_axes = axes_change(chord, r0, elongation);
    for (const auto& [base, turn] : {std::pair{0, &chord.start_increment}, std::pair{7, &chord.end_increment}}) {
        // What the node turns beyond the frame, from the initial local axes
        // to the node's turn of them, in current local components:
        // axes (I + T) r0^T - I = (axes - r0 + axes T) r0^T, formed from
        // the small changes alone (r0 r0^T = I), so that a member moved
        // almost rigidly keeps the digits of its small deformation.
        out.deformational_displacements.segment<3>(base + 3) =
            rotation_increment_to_vector((d_axes + chord.axes * *turn) * r0.transpose());
    }
    out.deformational_displacements(6) = u(6);
    out.deformational_displacements(13) = u(13);
    out.deformational_displacements(7) = elongation;
    // The frame in place of the state's identity: its four blocks.
    for (const int base : {0, 3, 7, 10}) out.corotated_frame.block<3, 3>(base, base) = chord.axes;
    out.length = chord.ln;
    out.start_y = chord.start_y;
    out.end_y = chord.end_y;
    return out;
}

Matrix14 apply_member_releases_to_matrix(const document::Member& member, const AssemblyContext& context,
                                         const Matrix14& m, const MemberHingeEndForces* hinge_end_forces,
                                         const HingeCurveState* curve_states) {
    const MemberEndReleases releases = member_end_releases(member, context, hinge_end_forces, curve_states);
    const ReleaseFrames frames = member_release_frames(member, context.member_hinges);
    if (!document::member_kind(member).beam_column)
        return member_local_stiffness_with_releases(member, context.nodes, m, MemberEndReleases{}, frames);

    const bool hinged = member.start_hinge.has_value() || member.end_hinge.has_value();
    const std::optional<Matrix14> k_e =
        hinged ? member_local_stiffness(member, context.nodes, context.materials, context.sections) : std::nullopt;
    if (!k_e) return member_local_stiffness_with_releases(member, context.nodes, m, releases, frames);

    // An axial spring stays in series with the beam in the elastic matrix;
    // here it would only scale the axial term of M, so it counts as fixed.
    MemberEndReleases condensed = releases;
    for (auto* axial : {&condensed.start[0], &condensed.end[0]}) {
        if (axial->kind == ReleaseKind::Spring) *axial = ReleaseState::fixed();
    }
    const Matrix14 k_em = *k_e + m;
    const Matrix14 a = member_local_stiffness_with_releases(member, context.nodes, k_em, condensed, frames);
    const Matrix14 b = member_local_stiffness_with_releases(member, context.nodes, *k_e, condensed, frames);
    return a - b;
}

Matrix14 member_geometric_in_global_axes(const document::AnalysisOptions& options, const document::Member& member,
                                         const AssemblyContext& context, const Matrix14& local, double n,
                                         const MemberHingeEndForces* hinge_end_forces,
                                         const HingeCurveState* curve_states, bool all_axes, double dn) {
    Matrix14 k = apply_member_releases_to_matrix(member, context, local, hinge_end_forces, curve_states);
    if (!all_axes) apply_pdelta_suppress_axes(options, k);
    if (document::member_kind(member).bends && member_has_offsets(member))
        k += member_offset_geometric_stiffness(member, context.nodes, n,
                                               all_axes ? std::array<bool, 3>{} : pdelta_suppressed_axes(options),
                                               dn);
    return k;
}

MemberInternalForces member_internal_forces(const document::Model& model, const document::AnalysisOptions& options,
                                            double self_weight_factor, const AssemblyContext& context,
                                            const document::Member& member, std::span<const double> u,
                                            const ActiveSet& active, bool with_geometric,
                                            const MemberHingeEndForces* hinge_end_forces,
                                            const HingeCurveState* curve_states, double dn) {
    using document::MemberType;
    if (!context.dof_layout) throw InternalError(messages::kContextWithoutLayout);
    MemberInternalForces out{member_end_dofs(*context.dof_layout, member), Vector14::Zero(), 0.0};
    const Vector14 u_e = element_dof_gather(out.element_dofs, u);

    std::optional<Matrix14> k;
    bool disengaged = false;
    const document::MemberKind& kind = document::member_kind(member);
    switch (member.member_type) {
        case MemberType::Normal: {
            const std::optional<Matrix14> local =
                member_local_stiffness(member, context.nodes, context.materials, context.sections);
            if (!local)
                throw Error(messages::kMemberStiffness, document::drawn_member_id(member));
            if (hinge_end_forces != nullptr && !hinge_end_forces->empty()) {
                const HingeCurveState no_states;
                k = member_stiffness_curve_releases(member, context.nodes, *local, context.member_hinges, nullptr,
                                                    *hinge_end_forces, curve_states ? *curve_states : no_states);
            } else {
                k = member_stiffness_elastic_releases(member, context.nodes, *local, context.member_hinges);
            }
            break;
        }
        case MemberType::Truss:
        case MemberType::Tension:
        case MemberType::Compression: {
            k = truss_element_stiffness(member, context.nodes, context.materials, context.sections);
            if (!k && !kind.one_way)
                throw Error(messages::kTrussStiffness, document::drawn_member_id(member));
            if (k) {
                if (const std::optional<Matrix14> ground = truss_hinge_ground_springs(member, context)) *k += *ground;
            }
            if (kind.one_way && !member_engaged(active, member.id)) {
                // A disengaged member keeps a trace of its stiffness and no
                // geometric stiffness.
                disengaged = true;
                if (k) *k *= disengaged_stiffness_factor(member);
            }
            break;
        }
        case MemberType::Rigid:
            if (document::is_rigid_stand_in(member, options.rigid_strategy))
                k = rigid_member_local_stiffness(model, member, context);
            break;
        case MemberType::Cable:
            out.element_end_forces = cable_end_forces(options, self_weight_factor, context, member, u_e);
            return out;
    }

    std::optional<Matrix14> k_g;
    if (with_geometric && kind.rigid && k) {
        // A stand-in turns its axial force with its chord as a string does.
        const double n = rigid_stand_in_axial_row(member, context.nodes, *k).dot(u_e);
        if (!(std::fabs(n) < geometric_force_threshold(options)))
            k_g = member_geometric_in_global_axes(options, member, context,
                                                  member_string_geometric_stiffness(member, context.nodes, n), n,
                                                  hinge_end_forces, curve_states, false);
    } else if (with_geometric && !kind.rigid && !disengaged) {
        double n = 0.0;
        if (!kind.beam_column) dn = 0.0;
        if (const std::optional<Matrix14> local = member_geometric_stiffness_at_state(
                options, member, context, u, hinge_end_forces, curve_states, &n, dn))
            k_g = member_geometric_in_global_axes(options, member, context, *local, n, hinge_end_forces,
                                                  curve_states, false, dn);
    }

    if (k) {
        out.element_end_forces += *k * u_e;
        double scale = 0.0;
        for (int j = 0; j < 14; ++j) {
            for (int i = 0; i < 14; ++i) scale += std::fabs((*k)(i, j) * u_e(j));
        }
        out.force_scale = scale;
    }
    if (k_g) out.element_end_forces += *k_g * u_e;
    if (kind.beam_column && !disengaged) {
        if (const std::optional<Vector14> f = member_yielding_line_forces(options, context, member, u, with_geometric,
                                                                          hinge_end_forces, curve_states))
            out.element_end_forces += *f;
    }
    return out;
}

std::optional<Vector14> member_yielding_line_forces(const document::AnalysisOptions& options,
                                                    const AssemblyContext& context, const document::Member& member,
                                                    std::span<const double> u, bool with_geometric,
                                                    const MemberHingeEndForces* hinge_end_forces,
                                                    const HingeCurveState* curve_states) {
    if (!document::member_kind(member).beam_column || hinge_end_forces == nullptr ||
        hinge_end_forces->empty())
        return std::nullopt;
    const MemberEndReleases releases = member_end_releases(member, context, hinge_end_forces, curve_states);
    if (!has_spring_moments(releases)) return std::nullopt;
    std::optional<Matrix14> k = member_local_stiffness(member, context.nodes, context.materials, context.sections);
    if (!k) return std::nullopt;
    if (with_geometric) {
        if (const std::optional<Matrix14> k_g =
                member_geometric_stiffness_at_state(options, member, context, u, hinge_end_forces, curve_states))
            *k += *k_g;
    }
    return member_spring_moment_forces(member, context.nodes, *k, releases,
                                       member_release_frames(member, context.member_hinges));
}

ChordMemberLoads::ChordMemberLoads(const document::Model& model, const document::LoadIndex& loads,
                                   const AssemblyContext& context, bool by_combination, std::uint32_t id)
    : context_(&context) {
    if (!context.dof_layout) throw InternalError(messages::kContextWithoutLayout);
    std::unordered_map<std::uint32_t, const document::Member*> by_id;
    for (const document::Member& m : model.members) by_id.emplace(m.id, &m);
    // Member id -> its index in members_, in the order the loads first name them.
    std::unordered_map<std::uint32_t, std::size_t> slot;
    for (const auto& [case_id, factor] : load_case_factors(loads, by_combination, id)) {
        const document::LoadCase* load_case = loads.load_case(case_id);
        if (load_case == nullptr) continue;
        const auto add = [&](std::uint32_t member, const MemberLoadRef& load) {
            const auto it = by_id.find(member);
            if (it == by_id.end()) return;
            const auto [at, added] = slot.try_emplace(member, members_.size());
            if (added) members_.push_back(loaded_member(*it->second));
            loads_.push_back(FactoredLoad{at->second, load, factor});
        };
        for (const auto* case_loads : {&load_case->distributed_loads, &load_case->derived_distributed_loads})
            for (const document::DistributedLoad& load : *case_loads) add(load.member, &load);
        for (const document::MemberPointLoad& load : load_case->derived_point_loads) add(load.member, &load);
        for (const document::MemberPointMoment& load : load_case->derived_point_moments) add(load.member, &load);
    }
}

ChordMemberLoads::LoadedMember ChordMemberLoads::loaded_member(const document::Member& member) {
    const AssemblyContext& context = *context_;
    const Vec3 start = member_start_position(member, context.nodes);
    const Vec3 end = member_end_position(member, context.nodes);
    const double length = (end - start).norm();
    LoadedMember out{&member,
                     member_end_dofs(*context.dof_layout, member),
                     start,
                     end,
                     member_rotation(member.rotation_angle, start, end),
                     length,
                     member_bending_shapes(member, context.materials, context.sections, length)};
    const bool hinged = member.start_hinge.has_value() || member.end_hinge.has_value();
    // A member without a section (a rigid link, typically) has no beam
    // stiffness to condense with: its loads act unreleased.
    if (document::member_kind(member).bends && hinged && member.section) {
        if (const std::optional<Matrix14> k =
                member_local_stiffness(member, context.nodes, context.materials, context.sections)) {
            out.condensation = condensing_.size();
            condensing_.push_back(Condensing{*k, member_release_frames(member, context.member_hinges)});
        }
    }
    return out;
}

void ChordMemberLoads::add_at(std::span<const double> u, const MemberHingeEndForces& hinge_end_forces,
                              const HingeCurveState* curve_states, std::span<double> target) const {
    const AssemblyContext& context = *context_;
    // Each member's chord at u: its corotated axes, and for a hinged one the
    // condensation in its turned frame with its releases at the state.
    std::vector<Mat3> axes;
    axes.reserve(members_.size());
    std::vector<double> chords;
    chords.reserve(members_.size());
    std::vector<LoadCondensation> condensations;
    condensations.reserve(condensing_.size());
    for (const LoadedMember& m : members_) {
        // The current local axes and chord as corotational_deformation
        // turns and stretches them; the loads read nothing of the
        // deformation within the chord.
        const TurnedChord chord = turned_chord(*m.member, m.start, m.end, m.rotation, element_dof_gather(m.dofs, u));
        axes.push_back(chord.axes);
        chords.push_back(chord.ln);
        if (m.condensation == kUnreleased) continue;
        const MemberEndReleases releases = classify_release_dofs(
            member_start_hinge(*m.member, context.member_hinges), member_end_hinge(*m.member, context.member_hinges),
            member_end_actions(hinge_end_forces, m.member->id, 0), member_end_actions(hinge_end_forces, m.member->id, 1),
            curve_states, m.member->id);
        const Condensing& c = condensing_[m.condensation];
        condensations.push_back(LoadCondensation{corotated_frame_of(chord.axes),
                                                 over_the_chord(c.stiffness, chord.l0, chord.ln), releases, c.frames});
    }
    // The loads in their own order, so that each DOF sums them as listed.
    for (const FactoredLoad& l : loads_) {
        const LoadedMember& m = members_[l.member];
        const LoadCondensation* condensation = m.condensation == kUnreleased ? nullptr : &condensations[m.condensation];
        // Over the current chord: the member's end moments balance their
        // shear over it (corotational_end_forces), and so do its loads', so
        // that a moment near a hinge keeps its size however the member
        // stretches.
        const std::optional<Vector14> forces = member_load_ref_end_forces(*m.member, l.load, axes[l.member], m.length,
                                                                          m.shapes, condensation, chords[l.member]);
        if (forces) element_dof_scatter(m.dofs, l.factor * *forces, target);
    }
}

}  // namespace zelk::elements
