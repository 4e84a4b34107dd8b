// Corotational kinematics and member forces at a displacement state: the
// deformation of a member with its rigid-body motion taken out, the
// rotation-vector maps it is built on, the end forces of one member, and the
// member loads carried onto the deformed chords.
//
// A rotation vector theta is the turn by |theta| radians about the unit axis
// theta / |theta|; node rotations of the global displacement vector are read
// as such vectors.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "document/analysis.hpp"
#include "document/model.hpp"
#include "document/model_frame.hpp"
#include "elements/element_dofs.hpp"
#include "elements/hinge_curves.hpp"
#include "elements/member_frame.hpp"
#include "elements/member_loads.hpp"
#include "elements/record_maps.hpp"
#include "elements/releases.hpp"

namespace zelk::elements {

// R = I + A [theta]x + B [theta]x^2 (Rodrigues), with series coefficients for
// tiny angles so that the map stays exact to rounding near zero.
Mat3 rotation_vector_to_matrix(const Vec3& theta);

// The rotation vector of a rotation matrix, |theta| in [0, pi]. Near a half
// turn the axis comes from the largest column of R + I, its sign from the
// skew part of R.
Vec3 rotation_matrix_to_vector(const Mat3& r);

// T(theta)^-1: how the rotation vector theta changes per spin w of its turn
// (delta R = [w]x R): I - [theta]x / 2 + c [theta]x^2, c = (1 - (a / 2)
// cot(a / 2)) / a^2 at a = |theta|.
Mat3 rotation_vector_per_spin(const Vec3& theta);

// The rotation vector of the turn R(theta) followed by the spin w,
// R(w) R(theta): of the vectors of that turn (whole turns apart along its
// axis), the one nearest theta, so that a small spin moves theta by little
// wherever the turn's axis lets it.
Vec3 spun_rotation_vector(const Vec3& theta, const Vec3& spin);

// A member's end offsets turned with its nodes, R(theta) e with theta the
// rotation of the offset's node in u (element displacements, global axes);
// zero for an end without one.
std::pair<Vec3, Vec3> member_turned_offsets(const document::Member& member, const Vector14& u);

// `offset_transform` of those arms: its transpose carries forces at the
// member's turned end points to its nodes.
Matrix14 member_turned_offset_transform(const document::Member& member, const Vector14& u);

// R(theta) - I of every node's rotation vector theta in a displacement
// state, formed once for an evaluation of every member (each member end
// would otherwise form its node's anew): the same numbers as
// `rotation_vector_to_matrix` less the identity, bit for bit.
class NodeTurns {
public:
    // The nodes of the first `node_dof_count` DOFs of u (kDofsPerNode each,
    // the rotations at 3-5 of each).
    NodeTurns(std::uint64_t node_dof_count, std::span<const double> u);

    // The turns of a member's start and end: each that of its node where the
    // member's DOF map reads that node's own rotation DOFs, else null (the
    // member forms its own from its element displacements).
    std::pair<const Mat3*, const Mat3*> ends(const ElementDofMap& dofs) const;

private:
    std::vector<Mat3> increments_;
};

// The frame follows the mean turn of a member's nodes about its chord
// (`corotational_deformation`) while that mean turned y axis lies off the
// chord by more than this share of its length (the sine of the angle).
inline constexpr double kFrameFollowsNodes = 1e-3;

// The entries of a member's deformational displacements that can be
// non-zero (`CorotationalState`): the node turns beyond the frame, warping,
// the elongation.
inline constexpr std::array<int, 9> kDeformationEntries{3, 4, 5, 6, 7, 10, 11, 12, 13};

struct CorotationalState {
    // In the current (corotated) local axes: 0 at DOFs 0, 1, 2, 8, 9; the
    // deformational rotation of the start at 3-5 and of the end at 10-12;
    // the warping values at 6 and 13 as given; the elongation at 7.
    Vector14 deformational_displacements = Vector14::Zero();
    // u_local = corotated_frame u_global: block diagonal (Rn, Rn, 1, Rn, Rn, 1),
    // Rn's rows the current local axes.
    Matrix14 corotated_frame = Matrix14::Identity();
    // The current length of the chord, and the member's initial local y
    // axis as each node turned it (zero where the frame does not follow
    // them): what the end forces in global axes and their derivative read.
    double length = 0.0;
    Vec3 start_y = Vec3::Zero();
    Vec3 end_y = Vec3::Zero();
};

// The member's deformation at the element displacements u (global axes).
// Local x runs along the chord between the current end points (end offsets
// turn with their node); local y and z turn about it as the nodes do on
// average: y lies in the plane of the chord and the mean of the nodes' turns
// of the initial y axis (where that mean lies within kFrameFollowsNodes of
// the chord, the smallest turn of the chord carries the initial axes). A
// rigid motion thus leaves no deformation, and a section's principal axes
// turn with its twist. What each node turns beyond the frame is its
// deformational rotation.
// `turns`: R(theta) - I of the start and end node where formed already
// (`NodeTurns::ends`), else null.
CorotationalState corotational_deformation(const document::Member& member, const NodeMap& nodes, const Vector14& u,
                                           std::pair<const Mat3*, const Mat3*> turns = {});
// The same for a member whose undeformed end points x1, x2 and initial
// local axes r0 (rows, `member_rotation`) are known.
CorotationalState corotational_deformation(const document::Member& member, const Vec3& x1, const Vec3& x2,
                                           const Mat3& r0, const Vector14& u,
                                           std::pair<const Mat3*, const Mat3*> turns = {});

// The end forces in global axes (element DOF order, at the member's end
// points: forces, the moments that do work on the nodes' spins, warping) of
// a member whose forces in its corotated frame at `state` are `local` (K d
// of its deformational displacements: the axial force at 7, the end moments
// at 3-5 and 10-12 and the bimoments at 6 and 13 are read; the forces along
// the chord at the start and across it follow from equilibrium in the
// current geometry). They are the derivative of the member's deformation
// energy: the moments conjugate to the deformational rotation vectors are
// turned into moments on the spins, and the frame's own turn with the end
// points and the nodes' twist is accounted for; the shear balances the end
// moments over the current chord.
Vector14 corotational_end_forces(const CorotationalState& state, const Vector14& local);

// The derivative of `corotational_end_forces` with respect to the end
// points' translations and the nodes' spins (and warping), the local forces
// changing with the deformational displacements by `local_stiffness`. Not
// symmetric away from an equilibrium (the spins are no coordinates); the
// tangents of the solves take its symmetric part.
Matrix14 corotational_end_force_derivative(const CorotationalState& state, const Vector14& local,
                                           const Matrix14& local_stiffness);

// Member id -> whether a Tension or Compression member takes part (is
// engaged); a member the map does not hold is engaged.
using ActiveSet = std::unordered_map<std::uint32_t, bool>;

inline bool member_engaged(const ActiveSet& active, std::uint32_t member_id) {
    const auto it = active.find(member_id);
    return it == active.end() || it->second;
}

// A 14 x 14 local element matrix M other than the elastic stiffness, carried
// through the member's end releases, offsets and turn to global axes. A
// hinged Normal member condenses M together with its elastic stiffness and
// takes the condensed elastic stiffness off again (axial springs counted as
// fixed), so that M sees the released end as the beam does; other kinds only
// turn M. Condensation messages pass on as zelk::Error.
Matrix14 apply_member_releases_to_matrix(const document::Member& member, const AssemblyContext& context,
                                         const Matrix14& m, const MemberHingeEndForces* hinge_end_forces,
                                         const HingeCurveState* curve_states);

// A member's geometric stiffness at its axial force n (tension positive) in
// global axes at its nodes: the local form `local` through
// `apply_member_releases_to_matrix`, plus, for a member that bends (Normal,
// a Rigid stand-in: its end offsets turn with its nodes), the string
// stiffness of those offsets under n (`member_offset_geometric_stiffness`).
// Unless `all_axes`, the translations along the axes of
// `pdelta_suppress_axes` are left out of both.
// `dn`: the change of the axial force along the member (N_end - N_start),
// which the offsets take at their own ends.
Matrix14 member_geometric_in_global_axes(const document::AnalysisOptions& options, const document::Member& member,
                                         const AssemblyContext& context, const Matrix14& local, double n,
                                         const MemberHingeEndForces* hinge_end_forces,
                                         const HingeCurveState* curve_states, bool all_axes, double dn = 0.0);

struct MemberInternalForces {
    ElementDofMap element_dofs;
    Vector14 element_end_forces = Vector14::Zero();  // global axes, element DOF order
    // Sum over i, j of |K_ij u_j| of the elastic part (0 for a cable): the
    // size of the forces that cancel in the end forces.
    double force_scale = 0.0;
};

// The end forces of one member at the global displacements u: its elastic
// stiffness by kind (with releases and hinge curves at the given state; a
// disengaged Tension or Compression member at 1e-10 of it; a cable by its
// elastic catenary) times its element displacements, plus, with
// `with_geometric`, its geometric stiffness at the state
// (`member_geometric_in_global_axes`; a Rigid stand-in's at the axial force
// of its stiff beam). The cable's weight
// per length is |gravity_factor| x `self_weight_factor` x density x area.
// A Normal member's connectors on their yielding lines add
// `member_yielding_line_forces`. `dn`: the change of a Normal member's
// axial force along it (N_end - N_start), which its geometric stiffness
// takes besides the mean its end displacements give. Element messages
// ("Member {} failed to build local stiffness." and the like) pass on as
// zelk::Error.
MemberInternalForces member_internal_forces(const document::Model& model, const document::AnalysisOptions& options,
                                            double self_weight_factor, const AssemblyContext& context,
                                            const document::Member& member, std::span<const double> u,
                                            const ActiveSet& active, bool with_geometric,
                                            const MemberHingeEndForces* hinge_end_forces,
                                            const HingeCurveState* curve_states, double dn = 0.0);

// What the connectors of a Normal member standing on the yielding lines of
// their diagrams add to its end forces (global axes, element DOF order):
// the lines' moments at zero rotation, condensed with the member's
// stiffness (plus its geometric stiffness at u with `with_geometric`). None
// when no connector of the member stands on its line.
std::optional<Vector14> member_yielding_line_forces(const document::AnalysisOptions& options,
                                                    const AssemblyContext& context, const document::Member& member,
                                                    std::span<const double> u, bool with_geometric,
                                                    const MemberHingeEndForces* hinge_end_forces,
                                                    const HingeCurveState* curve_states);

// The distributed member loads of load case `id` (factor 1), or of every
// load case of load combination `id` (with its factor), carried onto the
// members' current chords. Made once for a solve: the loaded members, their
// undeformed chords, DOF maps and the stiffness their hinges condense with
// are found here, so that an evaluation at a displacement state turns each
// loaded member's chord once however many loads and cases it carries. The
// model, the load cases and the context must outlive this and stay
// unchanged.
class ChordMemberLoads {
public:
    ChordMemberLoads(const document::Model& model, const document::LoadIndex& loads, const AssemblyContext& context,
                     bool by_combination, std::uint32_t id);

    // Adds to `target` (`total_dof_count` entries of the context's DOF
    // layout) the equivalent nodal loads at the global displacements u:
    // each load acts along the member's corotated axis over its undeformed
    // length, with the member's end releases (hinge curves at their current
    // state) condensed out; a point action at its place on the turned chord.
    // The loads add up in the order of the cases, and within a case
    // `distributed_loads` first, then the loads that model preparation
    // derived (line loads, point loads, point moments). A load case,
    // combination or member that is not found adds nothing.
    void add_at(std::span<const double> u, const MemberHingeEndForces& hinge_end_forces,
                const HingeCurveState* curve_states, std::span<double> target) const;

private:
    struct LoadedMember {
        const document::Member* member = nullptr;
        ElementDofMap dofs;
        // The undeformed chord's end points and local axes (rows).
        Vec3 start;
        Vec3 end;
        Mat3 rotation;
        // The load acts per length of the member itself, over its
        // undeformed length along the current axis.
        double length = 0.0;
        // How a point action inside it bends its element.
        BendingShapes shapes;
        // Its place in `condensing_` and among the condensations of an
        // evaluation; kUnreleased where its loads act unreleased.
        std::size_t condensation = kUnreleased;
    };
    static constexpr std::size_t kUnreleased = static_cast<std::size_t>(-1);
    // The beam stiffness a hinged member's loads are condensed with, and
    // its release frames: apart from the members, as few have one (a 14 x
    // 14 matrix beside each loaded member would be megabytes in a tall
    // building).
    struct Condensing {
        Matrix14 stiffness;
        ReleaseFrames frames;
    };
    struct FactoredLoad {
        std::size_t member = 0;  // index into members_
        MemberLoadRef load;
        double factor = 1.0;
    };

    LoadedMember loaded_member(const document::Member& member);

    const AssemblyContext* context_;
    std::vector<LoadedMember> members_;
    std::vector<Condensing> condensing_;
    std::vector<FactoredLoad> loads_;
};

}  // namespace zelk::elements
