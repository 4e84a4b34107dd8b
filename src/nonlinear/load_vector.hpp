// The applied load of a second-order solve at a displacement state.
//
// For most models the load is fixed: the load case with its pretension, or
// the combination. It depends on the state where a member that carries line
// loads has a hinge: the fixed-end forces are condensed at the released end
// with the member's stiffness, and in a second-order solve that stiffness
// includes the member's geometric stiffness at its current axial force.
//
// The corotational solve also needs the member loads on the turned chords:
// F(lambda, u) = lambda (F - M(0) + M(u)), M(u) the equivalent nodal loads of
// the line loads on the members' current chords.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "document/analysis.hpp"
#include "elements/corotational.hpp"
#include "elements/member_frame.hpp"
#include "elements/member_loads.hpp"
#include "model/prepared_model.hpp"
#include "model/result_kind.hpp"
#include "model/solve_state.hpp"

namespace zelk::nonlinear {

using model::DofVector;
using model::ResultKind;

// The load-case ids of a load case (the id alone) or of the first
// combination with the referenced id (in the order of its factors; empty
// when none has the id).
std::vector<std::uint32_t> solve_load_case_ids(const document::LoadIndex& loads,
                                               const document::LoadReference& reference);

// Whether one of those load cases carries loads along members (line loads
// given or derived by preparation, point actions inside member elements).
bool member_loads_present(const document::LoadIndex& loads, const document::LoadReference& reference);

// The members, in model order, whose loads are condensed at a hinge: loaded
// along their length by one of the solve's load cases, with a start or end
// hinge, of type Normal or Rigid.
std::vector<const document::Member*> hinged_loaded_members(const model::PreparedModel& prepared,
                                                           const document::LoadReference& reference);

// The load vector at displacement u, the releases at the trial hinge values
// of `state`: for those members the geometric stiffness at their state joins
// the condensation. A load case gets its pretension added; a combination
// that does not exist gives none.
std::optional<DofVector> second_order_load_vector(const model::PreparedModel& prepared, const model::SolveState& state,
                                                  const document::LoadReference& reference, std::span<const double> u);

// The weight that cables carry inside their elements at the self-weight
// share `share` (of the solve's load case or combination), half at each end
// node along gravity, added to `load` (indexed like the DOF layout; entries
// past its end are left out). Nothing without self-weight or at share 0. The
// applied load holds no such entry, yet the supports carry it: the measures
// of the load (the residual's reference, the applied totals of the
// equilibrium checks) add it.
void add_cable_self_weight(const model::PreparedModel& prepared, double share, std::span<double> load);

// The unit direction of gravity of the self-weight (elements/member_loads.hpp).
using elements::gravity_down;

// F(lambda, u) of the corotational solve, with the member loads on the
// current chords; `baseline` is M(0), none when the solve has no member
// loads (the load is then lambda F whatever u is).
class ChordLoad {
public:
    // The releases at the trial hinge values of `state`, which must outlive
    // this.
    ChordLoad(const model::PreparedModel& prepared, const model::SolveState& state,
              const document::LoadReference& reference, std::span<const double> full_load, bool member_loads);
    DofVector at(double lambda, std::span<const double> u) const;

private:
    DofVector member_loads_on_chords(std::span<const double> u) const;

    const model::PreparedModel& prepared_;
    const model::SolveState& state_;
    std::span<const double> full_load_;
    // The solve's member loads, found once; none without member loads.
    std::optional<elements::ChordMemberLoads> member_loads_;
    std::optional<DofVector> baseline_;
};

}  // namespace zelk::nonlinear
