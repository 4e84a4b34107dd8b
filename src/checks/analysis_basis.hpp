// What the unity checks need of the model as the analysis solved it, which
// the returned document does not show: the member loads as the solver
// applied them (surface loads and self-weight distributed onto members,
// point loads where they are drawn), the section rigidities the solver
// used, and the plate elements it solved (those meshed from surfaces
// included). All in SI units.
//
// The driver captures it once from its working copy, after the surface loads
// are distributed and before members are split at point loads, so that
// every member keeps the id and the fractions the document gives it. The
// checks ask it only through the calls below, whatever shape the prepared
// model of the solve takes.
//
// A member the analysis cut at the nodes of a slab also takes forces from
// the slab at those nodes, which differ from result set to result set: the
// driver hands each solved set to `take_slab_actions` before the pieces
// are joined into the member's record, and they become point actions of
// that set's loading.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/zelk.hpp"
#include "elements/member_frame.hpp"
#include "recovery/member_load_integrals.hpp"
#include "recovery/member_pieces.hpp"

namespace zelk::checks {

// A force and a moment acting at one point inside a member, member axes.
using PointAction = recovery::MemberPointPiece;

// The loads of one member in one load case or combination, factors applied.
struct MemberLoading {
    std::vector<recovery::MemberLoadPiece> pieces;  // distributed loads, member axes
    std::vector<PointAction> points;                // in load order
    bool empty() const { return pieces.empty() && points.empty(); }
};

class AnalysisBasis {
public:
    // Nothing known: no member loads, no rigidities, no plate elements.
    AnalysisBasis() = default;

    // From the SI working copy `working` (see the file comment for when).
    static AnalysisBasis capture(const document::ZELK& working);

    // The loads of `member_id` in the load case or combination `type` names:
    // a combination's load cases each times its factor, in list order, then
    // the forces slab nodes hand it in that set (`take_slab_actions`).
    MemberLoading member_loading(std::uint32_t member_id, const document::LoadReference& type) const;

    // Keeps, for the members of `joints` (as drawn, recovery::
    // slab_member_joints) in the load case or combination `set`, the forces
    // each slab node hands the member: the sum of what the node exerts on
    // the two pieces that meet there (the end forces of the one before and
    // the start forces of the one after, member axes, SI), less the member's
    // own point loads that act on that node. `set` holds the records of the
    // pieces as the solve recovered them, in SI, not yet joined. Joints at
    // other nodes add nothing; a member some of whose pieces have no record
    // is left out.
    void take_slab_actions(const document::Results& set,
                           const std::map<std::uint32_t, std::vector<recovery::PieceJoint>>& joints);

    // The member's section stiffness in principal axes, as the solve used it
    // (shear areas gone when shear deformation is off); null when unknown.
    const elements::SectionRigidities* rigidities(std::uint32_t member_id) const;

    // The plate elements of the solve, thickness in metres.
    const std::vector<document::PlateElement>& plate_elements() const { return plate_elements_; }

private:
    using CaseLoads = std::unordered_map<std::uint32_t, MemberLoading>;  // member id -> loads
    std::unordered_map<std::uint32_t, CaseLoads> cases_;                 // load case id
    std::unordered_map<std::uint32_t, std::vector<std::pair<std::uint32_t, double>>> combinations_;
    std::unordered_map<std::uint32_t, elements::SectionRigidities> rigidities_;
    MemberLoading own_loading(std::uint32_t member_id, const document::LoadReference& type) const;
    // The set's load case or combination -> member id -> the forces of its
    // slab nodes.
    std::map<document::LoadReference, std::unordered_map<std::uint32_t, std::vector<PointAction>>> slab_actions_;
    std::vector<document::PlateElement> plate_elements_;
};

}  // namespace zelk::checks
