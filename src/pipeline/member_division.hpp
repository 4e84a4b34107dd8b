// The analysis model of members drawn as one element: members divided into
// pieces where what they carry needs it (preparation/member_refinement.hpp),
// solved again on the divided model, and read back per member as drawn.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "document/zelk.hpp"
#include "elements/dof_layout.hpp"
#include "model/prepared_model.hpp"
#include "model/set_formulation.hpp"
#include "nonlinear/second_order_solve.hpp"
#include "preparation/member_splitting.hpp"
#include "preparation/surface_loads.hpp"
#include "recovery/result_sets.hpp"

namespace zelk::pipeline {

// A model is divided and solved again at most this many times per stage.
inline constexpr int kDivisionRounds = 3;

// The working document a prepared model is made from, with the map from the
// members as drawn to its members.
struct DividedDocument {
    document::ZELK document;
    // Members as drawn to the members solved (`split`): cut at point loads,
    // at the slab nodes on them, and divided for second order or the eigen
    // analyses. The model the results report is `cut`: the members as drawn
    // cut at point loads, with the nodes of each (`cut_nodes`); `cover`
    // says how its members are made of the members solved (the members it
    // divided, and the parts of the analysis's elements where the analysis
    // joined a piece too short to solve on its own).
    preparation::MemberSplitMap split;
    std::vector<preparation::SurfaceLoadShortfall> shortfalls;
    // The nodes that divisions put inside members, and those beside the
    // ends of bars where loads act closer to them than any cut reported.
    std::unordered_set<std::uint32_t> internal_nodes;
    preparation::MemberSplitMap cut;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> cut_nodes;
    // The members of the reported model the analysis cut at slab nodes or
    // divided, to their pieces.
    preparation::MemberSplitMap divided;
    preparation::ReportedCover cover;
    // The number of members the results report.
    std::size_t reported_members = 0;
};

// The working document cut at point loads (`cut`) and at the slab nodes on
// its members (`at_plates`), before any division; `drawn_members` members
// as the document draws them.
DividedDocument drawn_document(document::ZELK document, preparation::PointLoadSplit cut,
                               preparation::MemberSplitMap at_plates,
                               std::vector<preparation::SurfaceLoadShortfall> shortfalls, std::size_t drawn_members);

// A copy of `model` to be divided further.
DividedDocument copy_to_divide(const DividedDocument& model);

// What the analysis added to the reported model of `model`, for its
// prepared model.
model::AnalysisPieces analysis_pieces(const DividedDocument& model);

// Whether the results of `model` join records of pieces under members as
// drawn: some member is cut or divided.
bool reports_pieces(const DividedDocument& model);

// Members as drawn to the records of a solved set that join into theirs:
// the records of its reported pieces, or of the pieces those are made of
// (`cover`). Only the ids are given.
preparation::MemberSplitMap record_pieces(const DividedDocument& model);

// The records the joins of a set read: its flat end forces as records, and
// an empty record for each stub among the pieces of a member as drawn
// (`pieces`, of `record_pieces`) some other piece of which holds a block. A
// member whose pieces are all stubs joins into a record that holds nothing:
// it becomes one stub itself, and no record is built for it or its pieces
// (a result set of a divided building whose member blocks are all filtered
// out would otherwise hold a record of several hundred bytes per member).
// The other stubs stay as they are.
void restore_piece_records(document::Results& set, const preparation::MemberSplitMap& pieces);

// The results of the load cases and combinations joined under the members
// as drawn: the pieces of the analysis's divisions as the member they divide
// (recovery/member_pieces.hpp), then the pieces of the cuts at point loads
// under the member they were cut from. `prepared` is the model the sets were
// solved on; `blocks` those the pieces were recovered with.
void merge_drawn_member_results(document::ResultsBundle& bundle, const DividedDocument& model,
                                const model::PreparedModel& prepared, const model::KeptBlocks& blocks);

// The same for the result sets of the seismic results (`prepared` the
// model they were solved on), which hold every block whatever the result
// filter: the combined sets' forces are magnitudes, which a cut shows
// alike on its two sides.
void join_seismic_member_results(document::SeismicResults& seismic, const DividedDocument& model,
                                 const model::PreparedModel& prepared);

// What the joins read beyond `kept` to form `kept`, for a model with pieces.
model::KeptBlocks drawn_member_reads(const model::KeptBlocks& kept);

// The prepared model of `model`, which takes over the records of its
// document (model and analysis; the settings stay): a copy of them is not
// held beside the prepared model while it is solved.
std::unique_ptr<const model::PreparedModel> prepare_drawn(DividedDocument& model, const model::KeptBlocks& kept);

// Gives `model` the records it handed to `prepared` back, as copies, as
// they were before (without the drawn members the prepared model marks).
void restore_document(DividedDocument& model, const model::PreparedModel& prepared);

// What of `division` `divide` carries out on `model`: each member's pieces
// capped so that its member as drawn gets at most preparation::kMostPieces
// over all divisions, the members left with one piece dropped.
preparation::MemberDivision capped_division(const DividedDocument& model,
                                            const preparation::MemberDivision& division);

// Divides the members of `division` in `model` (its surface loads and
// self-weight distributed again onto the pieces) and composes the map; a
// member as drawn never gets more than preparation::kMostPieces pieces over
// all divisions. False when that left nothing to divide. Where `model`
// handed its records to `prepared` (`prepare_drawn`), it takes them back
// first, when something is divided.
bool divide(DividedDocument& model, const preparation::MemberDivision& division,
            const model::PreparedModel* prepared = nullptr);

// The largest N (by magnitude, the sign kept) of every member over the sets
// solved with an equilibrium, in model order (not past their limit, nor
// the P-Delta field a failed corotational correction left).
std::vector<double> largest_axial_forces(const model::PreparedModel& prepared, const recovery::ResultSets& sets);

// What the second-order sets solved need near their critical loads: merged
// over the sets that measured theirs (`SolvedSet::critical_load`),
// preparation::division_near_the_critical_load of each set's axial forces.
preparation::MemberDivision division_near_critical_loads(const model::PreparedModel& prepared,
                                                         const recovery::ResultSets& sets);

// The largest N of every member over the first-order states of the sets a
// second-order stage will solve (the load cases where `solve_loadcases`
// asks for them, and the combinations `combination_ids`), from the load
// cases' first-order displacements `starts`: `within` over the sets whose
// members' compressions stay below their own buckling loads between fixed
// ends, `beyond` over the others (past their critical loads whatever the
// division), each at the share of its forces that stays below them
// (preparation::own_buckling_share), near which its limit lies.
struct FirstOrderForces {
    std::vector<double> within;
    std::vector<double> beyond;
};
FirstOrderForces largest_first_order_axial_forces(const model::PreparedModel& prepared,
                                                  const nonlinear::FirstOrderStarts& starts,
                                                  std::span<const std::uint32_t> combination_ids);

// What the corotational corrections of the sets solved need for the turns
// of their pieces: merged over the sets, `SolvedSet::rotation_division`; of
// the corrections that did not converge only with `failed_too` (a model
// divided for what a failed correction turned, on which it fails again, was
// not stopped by its pieces).
preparation::MemberDivision division_for_large_rotations(const recovery::ResultSets& sets, bool failed_too);

// The members as drawn that hold the members `ids` of the divided model, in
// ascending order, once each.
std::vector<std::uint32_t> drawn_members(const preparation::MemberSplitMap& split,
                                         std::span<const std::uint32_t> ids);

// The members as drawn (divided into pieces) that buckle on their own in
// `mode` (a buckling shape over the DOF layout): those whose inner nodes
// leave the chord between their ends by at least the largest translation of
// any node as drawn. In a shape where the joints move most (a frame's sway)
// no member is named, however its members bend with it.
std::vector<std::uint32_t> members_buckling_on_their_own(const model::PreparedModel& prepared,
                                                         const preparation::MemberSplitMap& split,
                                                         std::span<const double> mode);

// Names, in each set that ended with `second_order_instability`, the members
// of `members_buckling_on_their_own` in the shape the set fails in (its
// `instability_mode`, the critical mode of its last equilibrium or of its
// state).
void name_buckled_members(const model::PreparedModel& prepared, const preparation::MemberSplitMap& split,
                          recovery::ResultSets& sets);

// A member as drawn whose axial force in a set asks for more pieces than a
// member takes, and the wave number times its drawn length there.
struct CoarseMember {
    std::uint32_t member = 0;
    double wave = 0.0;  // k L = L sqrt(|N| / EI), L as drawn
};

// The members as drawn (ascending) whose axial force at `u`, solved in
// `formulation`, asks for more than preparation::kMostPieces pieces within
// the second-order wave limit, each with its largest k L: a tension a member
// takes at any size (a compression that large lies past the member's own
// buckling load).
std::vector<CoarseMember> members_past_the_piece_cap(const model::PreparedModel& prepared,
                                                     const preparation::MemberSplitMap& split,
                                                     std::span<const double> u, model::SetFormulation formulation);

// Warns (`second_order_unrefined_mesh`) in each second-order set with an
// equilibrium of the members `members_past_the_piece_cap` names.
void warn_of_members_past_the_piece_cap(const model::PreparedModel& prepared,
                                        const preparation::MemberSplitMap& split, recovery::ResultSets& sets);

// A set solved beside others shares their division: the members are cut
// as the largest needs over the sets ask. Where its answer amplifies the
// error of its pieces, the pieces other sets need move it: near its
// critical load (its factor below kOwnDivisionCritical, or its second-order
// response kOwnDivisionAmplification times its first-order one or more: a
// cantilever at 0.99 of its critical load read 5 % apart beside one loaded
// past it), or where its corotational state turns its pieces far enough to
// divide them; and where it failed beside the others (alone it may not).
// Such a combination is solved as it would be alone; one that converged
// beside the others is, or one that ended without an answer (past its
// limit) is not.
inline constexpr double kOwnDivisionCritical = 1.2;
inline constexpr double kOwnDivisionAmplification = 5.0;

// The combinations among `ids` (their order kept) that are solved as they
// would be alone (see above), when the call solves `second_order_sets`
// second-order sets, more than one, and divided members for them.
std::vector<std::uint32_t> combinations_solved_alone(const recovery::ResultSets& sets, const document::LoadIndex& loads,
                                                     std::span<const std::uint32_t> ids, std::size_t second_order_sets);

// The corotational answers of the sets that have one (their correction
// converged under the whole load, past no limit), seven values a node over
// the prepared model's node numbering: what the model divided after them
// starts those sets' corrections from (`answers_on_divided`).
struct AnswersByNode {
    elements::NodeNumbering nodes;
    std::vector<std::pair<document::LoadReference, std::vector<double>>> sets;
};
AnswersByNode corotational_answers(const model::PreparedModel& prepared, const recovery::ResultSets& sets);

// Those answers (taken over) carried onto `divided`, the model divided
// after them (`split`: its members as drawn to the members it solves), as
// nonlinear::EarlierAnswers says; null where there are none, or where a
// node of `divided` lies neither in both models nor along a member as drawn
// between two nodes that do.
std::shared_ptr<const nonlinear::EarlierAnswers> answers_on_divided(AnswersByNode before,
                                                                    const model::PreparedModel& divided,
                                                                    const preparation::MemberSplitMap& split);

// Member to member as drawn, for the prepared model.
std::unordered_map<std::uint32_t, std::uint32_t> drawn_member_map(const preparation::MemberSplitMap& split);

}  // namespace zelk::pipeline
