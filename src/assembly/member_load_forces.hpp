// The loads along one member under one load case or combination: their
// work-equivalent end forces in member axes (taken off K u to get the member
// end forces) and the list of load pieces and point actions from which the
// forces at any station follow in closed form
// (recovery/member_load_integrals).
//
// Distributed loads vary linearly over [start_frac, end_frac]; every
// integral here is an exact closed form, nothing is sampled. A point load or
// moment inside a member element arrives only where model preparation left
// it there (`LoadCase::derived_point_loads`): elsewhere it acts on the node
// the member was cut at.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/analysis.hpp"
#include "document/loads.hpp"
#include "elements/member_frame.hpp"
#include "elements/member_loads.hpp"
#include "model/result_kind.hpp"

namespace zelk::assembly {

using elements::Matrix14;
using elements::Vec3;
using elements::Vector14;
using model::ResultKind;

// One distributed load as integrated: intensities already multiplied by the
// load factor, and its direction in member axes (not normalised).
struct MemberLoadPiece {
    double q_start = 0.0;
    double q_end = 0.0;
    double start_frac = 0.0;
    double end_frac = 0.0;
    Vec3 local_direction = Vec3::Zero();
};

// A point force and moment inside a member as integrated: the load factor
// applied, member axes.
struct MemberPointPiece {
    double x_frac = 0.0;
    Vec3 force = Vec3::Zero();
    Vec3 moment = Vec3::Zero();
};

// How a member passes a transverse load to its ends: as a beam fixed at
// both ends (cubic shapes, end moments), or, without moment capacity, as a
// simply supported span (the lever rule: linear shapes, no end moments).
enum class EndShares { FixedEnded, SimplySupported };

struct MemberLoadForces {
    // Member axes, element DOF order; torsion and warping entries stay 0.
    Vector14 equivalent_forces = Vector14::Zero();
    std::vector<MemberLoadPiece> pieces;   // in integration order
    std::vector<MemberPointPiece> points;  // in integration order
};

// The loads of member `member_id` in the load case `reference` names (factor 1) or
// in every load case of the combination it names (each with its factor, in
// list order):
// each case's `distributed_loads`, then its `derived_distributed_loads`, its
// `derived_point_loads` and its `derived_point_moments`. Only the leading 3 x
// 3 block of `transformation` is read; `shapes` are the member's, which
// share a point action between its ends. A case, combination or load that
// nothing matches adds nothing. For one member on its own: it indexes the
// analysis' loads for the call (a loop over members takes
// `index_member_loads` once).
MemberLoadForces member_fixed_end_forces(std::uint32_t member_id, double length, const Matrix14& transformation,
                                         const document::Analysis& analysis, const document::LoadReference& reference,
                                         EndShares shares = EndShares::FixedEnded,
                                         const elements::BendingShapes& shapes = {});

using elements::MemberLoadRef;

// A load along a member with the factor of its case.
struct FactoredMemberLoad {
    MemberLoadRef load;
    double factor = 1.0;
};

// The loads along members of one load case or combination grouped by
// member, each with its factor, in the order `member_fixed_end_forces`
// takes them. Built once per solved state, so that a loop over the members
// looks up each member's loads instead of scanning every load of the case
// for every member (which grows with the square of the model). Points into
// the analysis' load cases: valid while they are unchanged.
using MemberLoadIndex = std::unordered_map<std::uint32_t, std::vector<FactoredMemberLoad>>;

MemberLoadIndex index_member_loads(const document::LoadIndex& loads, const document::LoadReference& reference);

// The same forces as above, with the member's loads taken from the index.
MemberLoadForces member_fixed_end_forces(std::uint32_t member_id, double length, const Matrix14& transformation,
                                         const MemberLoadIndex& loads, EndShares shares = EndShares::FixedEnded,
                                         const elements::BendingShapes& shapes = {});

// Adds one load (times `factor`) to `into`; a load whose stretch is empty
// (`elements::empty_load_stretch`) adds nothing and leaves no piece.
void integrate_distributed_load(const document::DistributedLoad& load, double factor, double length,
                                const Matrix14& transformation, MemberLoadForces& into,
                                EndShares shares = EndShares::FixedEnded);

// A point force or moment (times `factor`) as a point action of a beam: its
// direction read in member axes where `axes` are Local, else turned into
// them by `transformation`; its fixed-end forces those of
// `elements::point_action_end_forces`.
void integrate_point_load(const document::MemberPointLoad& load, double factor, double length,
                          const Matrix14& transformation, MemberLoadForces& into,
                          const elements::BendingShapes& shapes = {});
void integrate_point_moment(const document::MemberPointMoment& load, double factor, double length,
                            const Matrix14& transformation, MemberLoadForces& into,
                            const elements::BendingShapes& shapes = {});

}  // namespace zelk::assembly
