// Equilibrium self-checks of solved result sets.
//
// A mechanism shows in the stiffness: a solve that could factorise it only
// with its diagonal regularised, or support reactions that do not balance
// the applied load or its moment (what the regularisation held is missing
// from them). A result set showing one of them is not an answer: it gets the
// error "singular_model" and `converged` false, and keeps its numbers. So
// does a result set holding a displacement or reaction that is not a finite
// number, one whose model no support restrains (whatever the load), and a
// first-order one displaced further than the model's extent: its numbers
// are no answer, though its stiffness may be sound, so beside the error it
// gets the warning "displacement_beyond_model", the engine's diagnosis (a
// very soft structure rather than a mechanism). A first-order set turned by
// more than a radian at a node, or with a beam that its own loads, its ends
// held, bend further than its span, gets that warning alone; a second-order
// set is judged by its own solve (the tangent at its solution), whatever it
// moved. Nothing here ends the run.
//
// Everything is in metres and newtons: the checks run on the results of the
// prepared model before they are converted back. The messages quote their
// numbers in the document's units, with the units' names. 6-vectors are [Fx, Fy, Fz, Mx, My,
// Mz] in global axes, moments about the global origin.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document/result_set.hpp"
#include "document/results.hpp"
#include "elements/dof_layout.hpp"
#include "model/prepared_model.hpp"
#include "model/result_kind.hpp"
#include "nonlinear/member_measures.hpp"

namespace zelk::assembly {
class LoadCaseVectors;
}

namespace zelk::pipeline {

using Vector6 = std::array<double, 6>;
using DisplacementMap = std::map<std::uint32_t, document::NodeDisplacement>;
using ReactionMap = std::map<std::uint32_t, document::ReactionNodeResult>;
// Node id -> (X, Y, Z).
using NodePositions = std::unordered_map<std::uint32_t, std::array<double, 3>>;

// The totals of one applied load vector.
struct AppliedLoadTotals {
    Vector6 undeformed{};  // every load at its node's coordinates
    Vector6 deformed{};    // ... at its node's coordinates plus the node's solved translation
    // |Fx| + |Fy| + |Fz| of every node plus |value| of every translational
    // connector DOF: a size of the load, not a resultant.
    double gross_force = 0.0;
};

// Which result set a total belongs to: its kind and its name.
struct AppliedTotalsKey {
    model::ResultKind kind = model::ResultKind::LoadCase;
    std::string name;
    friend bool operator==(const AppliedTotalsKey&, const AppliedTotalsKey&) = default;
};

struct AppliedTotalsKeyHash {
    std::size_t operator()(const AppliedTotalsKey& key) const noexcept {
        return std::hash<std::string>{}(key.name) * 31u + static_cast<std::size_t>(key.kind);
    }
};

// One map per analysis run: the imperfect-combination stage fills the
// entries of its combinations (on their own imperfect geometry), the check
// stage fills the rest from the working copy.
using AppliedTotalsMap = std::unordered_map<AppliedTotalsKey, AppliedLoadTotals, AppliedTotalsKeyHash>;

// The force and moment of `load` (indexed like `layout`) about the origin.
// A node is at its position in `positions` ((0, 0, 0) when missing), moved by
// its (dx, dy, dz) when `displacements` is given and holds it. Rotational
// connector DOFs add their moment e·a; translational ones, when not 0, a
// force e·a at their node. Node slots whose six entries are all 0 are
// skipped; warping entries never count. Entries past the end of `load` count
// as 0.
Vector6 load_vector_totals(std::span<const double> load, const NodePositions& positions,
                           const DisplacementMap* displacements, const elements::DofLayout& layout);

// The totals of `load` (indexed like the model's DOF layout) on the prepared
// model's node coordinates, the deformed ones moved by `displacements`.
AppliedLoadTotals applied_load_totals(const model::PreparedModel& prepared, std::span<const double> load,
                                      const DisplacementMap& displacements);

// The totals of the load of the load case or combination `reference` names
// (its vector at a first-order state, cable self-weight added) on the
// prepared model's geometry; none when that vector cannot be assembled. With
// `cases` (built at a first-order state) the load is formed from those
// vectors.
std::optional<AppliedLoadTotals> result_set_applied_totals(const model::PreparedModel& prepared,
                                                           const document::LoadReference& reference,
                                                           const DisplacementMap& displacements,
                                                           const assembly::LoadCaseVectors* cases = nullptr);

// Sum of the reaction forces and their moments about the origin, each at its
// `location` (moved by the node's translation when `displacements` is given
// and holds the node). The bimoment is ignored.
Vector6 reaction_totals(const ReactionMap& reactions, const DisplacementMap* displacements);

// The axis ("X", "Y" or "Z") with the largest |applied + reaction| force
// (moment) sum and that signed sum; "X" and 0 when none exceeds 0. On a tie
// the earlier axis stays, and a NaN sum never governs.
struct GoverningAxis {
    std::string_view axis = "X";
    double sum = 0.0;
};
GoverningAxis governing_force_axis(const Vector6& applied, const Vector6& reactions);
GoverningAxis governing_moment_axis(const Vector6& applied, const Vector6& reactions);

// The largest |x| over both lists, NaN ignored; 0 for none.
double max_abs_nan_aware(std::span<const double> a, std::span<const double> b);

// The largest |dx|, |dy|, |dz| over all nodes, NaN ignored; 0 for none.
double max_abs_translation(const DisplacementMap& displacements);

using nonlinear::model_extent;

// The check stage. First pass: every result set of `loadcases`, then of
// `loadcombinations`, whose key `totals` lacks gets the totals of its load
// vector on the prepared model (`load_case_vector_with_pretension` or
// `assemble_combination_vector` at a first-order state; a combination whose
// vector cannot be assembled gets none). Second pass: each result set in the
// same order is checked, and a failing one gets one "singular_model" error
// and `converged` false; a first-order one that balances but is displaced
// beyond the model extent gets that error and the warning
// "displacement_beyond_model" beside it; one that has a node turned by more
// than a radian, or a beam that its loads alone bend further than its span
// between held ends, gets the warning alone.
void run_equilibrium_self_checks(const model::PreparedModel& prepared, document::ResultsBundle& bundle,
                                 AppliedTotalsMap& totals);

// What the check stage reads of a result set: the node displacements and
// the reactions.
model::KeptBlocks self_check_reads();

}  // namespace zelk::pipeline
