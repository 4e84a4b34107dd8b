// Support reactions of one solved state, summed node by node from what the
// members carry into each supported node.
//
// At a supported node the member end forces (the forces the node exerts on
// its members, global axes) less the loads applied at the node are what the
// support must supply. Axis by axis that becomes the reaction: held axes
// report it, free axes 0, spring axes the spring force -k u, one-way axes the
// sum clamped (when asked) to the sign the support can give. Members that do
// not act (a disengaged tension-only or compression-only member, every Rigid
// member) carry nothing; the out-of-balance force of a rigid group, less what
// springs at its other nodes carry, goes to the group's master node with its
// moment about it, so the master reports the group's reaction. Warping and
// connector entries stay 0.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "assembly/context.hpp"
#include "assembly/stiffness.hpp"
#include "document/zelk.hpp"
#include "elements/corotational.hpp"
#include "elements/hinge_curves.hpp"
#include "recovery/member_results.hpp"
#include "recovery/result_kind.hpp"

namespace zelk::linear {

struct CaseResults {
    assembly::DofVector reactions;  // over the whole DOF layout
    recovery::MemberResults member_results;
};

// Node id -> fx, fy, fz, mx, my, mz.
using NodalActions = std::map<std::uint32_t, std::array<double, 6>>;

// The member results (passed through from `recover_member_results` with
// `second_order`, `corotational` and `hinge_end_forces`) and the reactions
// of the state u of load case or combination `id`; a combination id that no
// combination has subtracts no loads. Support curves are evaluated at
// `supported_node_displacements` (0 for a node it lacks). Throws the
// zelk::Error of the support stiffness and of the rigid groups unchanged; a
// contributing member whose end-force blocks are missing is an InternalError.
CaseResults assemble_case_results(const document::ZELK& model, recovery::ResultKind kind, std::uint32_t id,
                                  std::span<const double> u, const elements::ActiveSet& active_set,
                                  bool second_order, bool corotational, bool clamp_one_way,
                                  const assembly::SupportedNodeDisplacements& supported_node_displacements,
                                  const elements::MemberHingeEndForces& hinge_end_forces);

// Adds factor x magnitude x direction of every nodal load (forces) and nodal
// moment (moments) of the first load case with `load_case_id` into `p`; a
// missing load case adds nothing. Directions are used as given.
void add_applied_nodal_loads(const std::vector<document::LoadCase>& load_cases, NodalActions& p,
                             std::uint32_t load_case_id, double factor);

}  // namespace zelk::linear
