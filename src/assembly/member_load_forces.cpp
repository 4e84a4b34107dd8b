/*
 * Turns the loads on a member into equivalent end forces in member axes. Loads of a case or
 * combination are first grouped by member id with their factors; one member's entries are then
 * added one after another into a single MemberLoadForces. Line loads are integrated in closed
 * form, while point forces and moments share one helper. Every load also leaves a piece with its
 * factored local values beside the summed end forces, so both describe the same loading.
 */
#include "assembly/member_load_forces.hpp"

#include <cmath>

#include "assembly/messages.hpp"
#include "core/error.hpp"

namespace zelk::assembly {

// The index holds pointers to the loads, so the load cases must outlive it unchanged. An unknown
// case or combination id gives an empty index, and an unknown case inside a combination is
// skipped. A case listed twice is entered twice, and its effects add up.
MemberLoadIndex index_member_loads(const document::LoadIndex& loads, const document::LoadReference& reference) {
    MemberLoadIndex index;
    const auto add_case = [&index](const document::LoadCase& load_case, double factor) {
        for (const auto* list : {&load_case.distributed_loads, &load_case.derived_distributed_loads})
            for (const document::DistributedLoad& load : *list) index[load.member].push_back({&load, factor});
        for (const document::MemberPointLoad& load : load_case.derived_point_loads)
            index[load.member].push_back({&load, factor});
        for (const document::MemberPointMoment& load : load_case.derived_point_moments)
            index[load.member].push_back({&load, factor});
    };
    // A single case counts with factor 1.0; every other kind of reference is looked up as a
    // combination.
    if (reference.kind() == ResultKind::LoadCase) {
        if (const document::LoadCase* c = loads.load_case(reference.id())) add_case(*c, 1.0);
        return index;
    }
    const document::LoadCombination* combination = loads.load_combination(reference.id());
    if (combination == nullptr) return index;
    for (const document::LoadCaseFactor& entry : combination->load_case_factors) {
        if (const document::LoadCase* c = loads.load_case(entry.load_case_id)) add_case(*c, entry.factor);
    }
    return index;
}

// A member without an entry in the index gets a result to which nothing was added. The length and
// transformation must belong to this member, since the loads are looked up by id alone.
MemberLoadForces member_fixed_end_forces(std::uint32_t member_id, double length, const Matrix14& transformation,
                                         const MemberLoadIndex& loads, EndShares shares,
                                         const elements::BendingShapes& shapes) {
    MemberLoadForces out;
    const auto it = loads.find(member_id);
    if (it == loads.end()) return out;
    for (const FactoredMemberLoad& entry : it->second) {
        const double factor = entry.factor;
        if (const auto* line = std::get_if<const document::DistributedLoad*>(&entry.load)) {
            integrate_distributed_load(**line, factor, length, transformation, out, shares);
            continue;
        }
        // Model preparation leaves a point action inside beams alone: a bar
        // is cut wherever one acts.
        if (shares != EndShares::FixedEnded) throw InternalError(messages::kPointActionInsideBar, member_id);
        if (const auto* force = std::get_if<const document::MemberPointLoad*>(&entry.load))
            integrate_point_load(**force, factor, length, transformation, out, shapes);
        else
            integrate_point_moment(*std::get<const document::MemberPointMoment*>(entry.load), factor, length,
                                   transformation, out, shapes);
    }
    return out;
}

MemberLoadForces member_fixed_end_forces(std::uint32_t member_id, double length, const Matrix14& transformation,
                                         const document::Analysis& analysis, const document::LoadReference& reference,
                                         EndShares shares, const elements::BendingShapes& shapes) {
    // This builds the whole index for one member. For many members under the same reference, build
    // it once and call the other overload.
    return member_fixed_end_forces(member_id, length, transformation,
                                   index_member_loads(document::LoadIndex(analysis), reference), shares, shapes);
}

namespace {

// A point action's vector in member axes, times its magnitude and factor.
template <class PointAction>
Vec3 local_action(const PointAction& load, double factor, const Matrix14& transformation) {
    // The direction is used at the length given, so a vector that is not of unit length scales the
    // action. Only directions outside the local axes are rotated, by the upper left 3 x 3 block.
    const Vec3 d(load.direction[0], load.direction[1], load.direction[2]);
    const Vec3 local = load.axes == document::LoadAxes::Local ? d : Vec3(transformation.topLeftCorner<3, 3>() * d);
    return factor * load.magnitude * local;
}

void add_point_piece(const MemberPointPiece& piece, double length, const elements::BendingShapes& shapes,
                     MemberLoadForces& into) {
    into.equivalent_forces +=
        elements::point_action_end_forces(piece.force, piece.moment, piece.x_frac, length, shapes);
    into.points.push_back(piece);
}

}  // namespace

void integrate_point_load(const document::MemberPointLoad& load, double factor, double length,
                          const Matrix14& transformation, MemberLoadForces& into,
                          const elements::BendingShapes& shapes) {
    add_point_piece({load.position, local_action(load, factor, transformation), Vec3::Zero()}, length, shapes, into);
}

void integrate_point_moment(const document::MemberPointMoment& load, double factor, double length,
                            const Matrix14& transformation, MemberLoadForces& into,
                            const elements::BendingShapes& shapes) {
    add_point_piece({load.position, Vec3::Zero(), local_action(load, factor, transformation)}, length, shapes, into);
}

// Adds to what `into` already holds, so several loads can be superposed. The stretch is given as
// fractions of the length, and the direction is always rotated into member axes.
void integrate_distributed_load(const document::DistributedLoad& load, double factor, double length,
                                const Matrix14& transformation, MemberLoadForces& into, EndShares shares) {
    const double a = load.start_frac;
    const double b = load.end_frac;
    // This must come before the slope is formed, which divides by delta. An empty stretch adds
    // neither forces nor a piece.
    if (elements::empty_load_stretch(a, b)) return;
    const double delta = b - a;

    const Vec3 d(load.direction[0], load.direction[1], load.direction[2]);
    const Vec3 local = transformation.topLeftCorner<3, 3>() * d;
    const double dx = local.x();
    const double dy = local.y();
    const double dz = local.z();

    // Moments I_k = integral of q(xi) xi^k over [a, b], q = q0 + s (xi - a).
    const double q0 = load.magnitude;
    const double q1 = load.end_magnitude;
    const double s = (q1 - q0) / delta;
    const double a2 = a * a;
    const double a3 = a2 * a;
    const double a4 = a3 * a;
    const double a5 = a4 * a;
    const double b2 = b * b;
    const double b3 = b2 * b;
    const double b4 = b3 * b;
    const double b5 = b4 * b;
    const double p2 = b2 - a2;
    const double p3 = b3 - a3;
    const double p4 = b4 - a4;
    const double p5 = b5 - a5;
    // For a uniform load w over the whole member, s is 0 and i0 to i3 are w, w/2, w/3 and w/4.
    // Then h1 = h3 = w/2 and h2 = h4 = w/12, which gives the familiar wL/2 and wL²/12 at clamped
    // ends.
    const double i0 = q0 * delta + s * (p2 / 2.0 - a * delta);
    const double i1 = q0 * p2 / 2.0 + s * (p3 / 3.0 - a * p2 / 2.0);
    const double i2 = q0 * p3 / 3.0 + s * (p4 / 4.0 - a * p3 / 3.0);
    const double i3 = q0 * p4 / 4.0 + s * (p5 / 5.0 - a * p4 / 4.0);

    // Linear shapes for the axial DOFs, cubic Hermite shapes for bending.
    const double axial_start = i0 - i1;
    const double axial_end = i1;
    const double h1 = i0 - 3.0 * i2 + 2.0 * i3;
    const double h2 = i1 - 2.0 * i2 + i3;
    const double h3 = 3.0 * i2 - 2.0 * i3;
    // This is the Hermite shape of the end rotation with its sign reversed, so the end moments
    // below take the opposite sign to the start moments.
    const double h4 = i2 - i3;

    // One length turns the integral over the fraction into one along the member; the rotation
    // shapes bring a second, so moments use fl2.
    const double fl = factor * length;
    const double fl2 = fl * length;
    Vector14& f = into.equivalent_forces;
    // Without moment capacity the transverse shares are the linear ones of
    // the axial load (the lever rule) and there are no end moments.
    const bool lever = shares == EndShares::SimplySupported;
    // For a load rising from 0 to w over the full length, the lever rule gives w/6 and w/3 and the
    // clamped shapes 0.15w and 0.35w. Both pairs sum to i0 = w/2, so the total load is kept.
    const double transverse_start = lever ? axial_start : h1;
    const double transverse_end = lever ? axial_end : h3;
    f[0] += fl * axial_start * dx;
    f[1] += fl * transverse_start * dy;
    f[2] += fl * transverse_start * dz;
    f[7] += fl * axial_end * dx;
    f[8] += fl * transverse_end * dy;
    f[9] += fl * transverse_end * dz;
    if (!lever) {
        // The signs differ between the two bending planes because a positive rotation about y
        // moves the axis towards negative z, while one about z moves it towards positive y.
        f[4] -= fl2 * h2 * dz;
        f[5] += fl2 * h2 * dy;
        f[11] += fl2 * h4 * dz;
        f[12] -= fl2 * h4 * dy;
    }

    // The intensities already contain the factor and must not be multiplied by it again; they
    // remain per unit length.
    into.pieces.push_back({q0 * factor, q1 * factor, a, b, local});
}

}  // namespace zelk::assembly
