/*
 * Carries members through analysis in pieces and brings their results back to the members as
 * drawn. A DividedDocument keeps the document beside the maps from member to pieces; prepare_drawn
 * moves the model out of it, and divide copies it back, cuts members further and recomposes the
 * maps for another round. What to cut is read from solved or first-order sets: axial forces,
 * critical loads, rotations. Afterwards pieces are joined into reported members and those merged
 * into drawn ones, while diagnostics name members that buckle on their own or need more pieces
 * than the cap. The joins read the cover, so it must follow the maps.
 */
#include "pipeline/member_division.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "assembly/stiffness.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "document/diagnostic_codes.hpp"
#include "elements/dof_layout.hpp"
#include "elements/record_maps.hpp"
#include "dynamics/coarse_members.hpp"
#include "dynamics/seismic_combination.hpp"
#include "pipeline/model_copy.hpp"
#include "preparation/member_refinement.hpp"
#include "preparation/split_merge.hpp"
#include "recovery/member_pieces.hpp"

namespace zelk::pipeline {

namespace {

// How a set was solved, as its diagnostics name the method: a set the
// corotational correction solved reads its axial forces from its chords; a
// P-Delta state (the correction not used) along the member axes.
model::SetFormulation formulation_of(const recovery::SolvedSet& set) {
    // An absent method compares unequal to both names, so a set without diagnostics of its method
    // counts as first order, as does one with a name not listed here.
    const std::optional<std::string>& method = set.solver_diagnostics.analysis_method;
    if (method == std::optional<std::string>("COROTATIONAL")) return model::SetFormulation::Corotational;
    if (method == std::optional<std::string>("P_DELTA")) return model::SetFormulation::PDelta;
    return model::SetFormulation::FirstOrder;
}

// Piece id to its drawn member and the share of the drawn length it takes.
struct DrawnPlace {
    // Id of the member as drawn, which is the key of the split map and may also be the id of one
    // of its pieces.
    std::uint32_t member = 0;
    // A fraction of the drawn length: a piece from 0.25 to 0.75 has 0.5. The default of 1 fits a
    // member that was not divided.
    double share = 1.0;
};

// Turns the split map round, from piece to parent. A member that was never split has no entry, so
// a caller that finds none has to take the id as its own drawn member with a share of 1.
std::unordered_map<std::uint32_t, DrawnPlace> drawn_places(const preparation::MemberSplitMap& split) {
    std::unordered_map<std::uint32_t, DrawnPlace> places;
    for (const auto& [parent, pieces] : split)
        for (const preparation::SplitPiece& piece : pieces)
            places[piece.member_id] = {parent, piece.end_frac - piece.start_frac};
    return places;
}

}  // namespace

namespace {

// The cover of the model's reported members by its members, as it stands.
void cover_again(DividedDocument& model) {
    // Derived from the cut, both split maps and the model's members together, so it is stale as
    // soon as one of them changes. Call it after the maps are recomposed, not between them.
    model.cover = preparation::cover_reported_members(model.cut, model.cut_nodes, model.split, model.divided,
                                                      model.document.model);
}

}  // namespace

// Takes over the document after its members were cut at point loads and then divided at plates,
// and sets up the state that later rounds of divide build on. `drawn_members` is the count before
// the cuts.
DividedDocument drawn_document(document::ZELK document, preparation::PointLoadSplit cut,
                               preparation::MemberSplitMap at_plates,
                               std::vector<preparation::SurfaceLoadShortfall> shortfalls, std::size_t drawn_members) {
    DividedDocument drawn;
    drawn.document = std::move(document);
    // Reads `at_plates`, so it has to come before that map is moved into `divided` below. The
    // composed map leads from the drawn member straight to the pieces that are analysed.
    drawn.split = preparation::compose_split_maps(cut.analysis, at_plates);
    drawn.shortfalls = std::move(shortfalls);
    drawn.internal_nodes.insert(cut.internal_nodes.begin(), cut.internal_nodes.end());
    drawn.reported_members = drawn_members;
    // A member cut into p pieces is reported as p members, one of which the drawn count already
    // holds. Ten drawn members, one of them cut into 3, give 10 + 2 = 12. The sum reads
    // `cut.reported`, so it must run before the move that follows.
    for (const auto& [parent, pieces] : cut.reported) drawn.reported_members += pieces.size() - 1;
    drawn.cut = std::move(cut.reported);
    drawn.cut_nodes = std::move(cut.reported_nodes);
    // Holds the divisions without the point-load cuts, which are kept apart in `cut`: divided
    // pieces are joined in the results, while cut pieces go through the merge with its kept
    // blocks.
    drawn.divided = std::move(at_plates);
    // Last, since the cover reads the document, cut, cut nodes, split and divided, which must be
    // in place by now.
    cover_again(drawn);
    return drawn;
}

// A second state that can be divided without changing the first. The values are given by position,
// so a field added to DividedDocument must be added here too, in its declared order.
DividedDocument copy_to_divide(const DividedDocument& model) {
    return {clone_model(model.document),
            model.split,
            model.shortfalls,
            model.internal_nodes,
            model.cut,
            model.cut_nodes,
            model.divided,
            model.cover,
            model.reported_members};
}

// Gathers what the prepared model must know of the pieces. It reads the members and plates of
// `model.document`, so it gives a wrong picture once prepare_drawn has moved them out.
model::AnalysisPieces analysis_pieces(const DividedDocument& model) {
    model::AnalysisPieces pieces;
    pieces.internal_nodes = model.internal_nodes;
    pieces.drawn = drawn_member_map(model.split);
    // Found before the stations, which take these ends as an input. Both go by the cover, that is
    // by reported members, while `drawn` above goes by the full split.
    pieces.slab_piece_ends = recovery::pieces_ending_at_slabs(model.cover.divided, model.document.model);
    pieces.piece_stations = recovery::piece_stations(model.cover.divided, pieces.slab_piece_ends);
    pieces.hosted_pieces = model.cover.hosted_pieces;
    pieces.hosted_nodes = model.cover.hosted_nodes;
    pieces.reported_members = model.reported_members;
    return pieces;
}

// Either map is enough: a member can be cut for reporting, divided for the analysis, or both.
bool reports_pieces(const DividedDocument& model) { return !model.split.empty() || !model.cut.empty(); }

// Lists, under each drawn member, the analysed pieces whose records stand for it, by going through
// the reported members: drawn to reported by `cut`, reported to pieces by the cover. Members
// neither cut nor split get no entry.
preparation::MemberSplitMap record_pieces(const DividedDocument& model) {
    preparation::MemberSplitMap out;
    const auto add = [&](std::uint32_t parent, std::uint32_t reported) {
        std::vector<preparation::SplitPiece>& pieces = out[parent];
        const auto divided = model.cover.divided.find(reported);
        // A reported member that was not divided is its own single piece, from 0 to 1 of itself.
        // The fractions here are thus of the reported member, not the drawn one: a parent cut in
        // two undivided halves gets two entries that both run from 0 to 1.
        if (divided == model.cover.divided.end())
            pieces.push_back({0.0, reported, 1.0});
        else
            pieces.insert(pieces.end(), divided->second.begin(), divided->second.end());
    };
    // Pieces are appended in the order of the cut, so the records follow one another as the cut
    // lists them.
    for (const auto& [parent, pieces] : model.cut)
        for (const preparation::SplitPiece& piece : pieces) add(parent, piece.member_id);
    // A parent without a cut is reported under its own id, so it is looked up in the cover as
    // itself. Cut parents are passed over, since the loop above has added their pieces already.
    for (const auto& [parent, pieces] : model.split)
        if (!model.cut.contains(parent)) add(parent, parent);
    return out;
}

// Brings a set to one record per piece and names stubs by drawn member. With 5 split into 5, 101
// and 102, a stub 101 alone gets an empty record and leaves the stub list; if all three are stubs,
// the list keeps just 5 and no records are added.
void restore_piece_records(document::Results& set, const preparation::MemberSplitMap& split) {
    // Runs before the early return, so the arrays become records even in a set without stubs.
    document::member_arrays_to_records(set);
    if (set.member_stubs.empty()) return;
    const std::unordered_set<std::uint32_t> stubs(set.member_stubs.begin(), set.member_stubs.end());
    // Stub ids accounted for through their parent. The last loop uses it to keep the stubs that
    // are no piece of a split member.
    std::unordered_set<std::uint32_t> pieces_taken;
    std::vector<std::uint32_t> kept;
    for (const auto& [parent, pieces] : split) {
        const bool all_stubs = std::all_of(pieces.begin(), pieces.end(), [&](const preparation::SplitPiece& piece) {
            return stubs.contains(piece.member_id);
        });
        for (const preparation::SplitPiece& piece : pieces) {
            if (!stubs.contains(piece.member_id)) continue;
            pieces_taken.insert(piece.member_id);
            // A parent with at least one real piece needs a record at every piece, so its stubs
            // get a default one. try_emplace leaves a record that is already there untouched.
            if (!all_stubs) set.member_results.try_emplace(piece.member_id);
        }
        if (all_stubs) kept.push_back(parent);
    }
    for (const std::uint32_t id : set.member_stubs)
        if (!pieces_taken.contains(id)) kept.push_back(id);
    // unique drops only neighbours that are equal, so the ids are sorted first. An id listed twice
    // among the stubs then appears once.
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    set.member_stubs = std::move(kept);
}

// Works from the finest pieces outwards: divided pieces into reported members, then the reported
// pieces of a cut into the drawn member. If 7 is cut into 7 and 20, and 20 divided into 20 and 31,
// then 31 joins 20 before 20 merges into 7. The other order would merge a 20 that covers just part
// of its length.
void merge_drawn_member_results(document::ResultsBundle& bundle, const DividedDocument& model,
                                const model::PreparedModel& prepared, const model::KeptBlocks& blocks) {
    const preparation::MemberSplitMap& divided = model.cover.divided;
    if (!divided.empty()) {
        // Built once for the whole bundle, as it depends on the prepared model and the division
        // but not on the set being joined.
        const recovery::JoinedEnvelopes envelopes = recovery::recovered_envelopes(prepared, divided);
        const auto& slab_ends = prepared.pieces().slab_piece_ends;
        for (auto& [name, set] : bundle.loadcases) recovery::join_divided_members(set, divided, envelopes, slab_ends);
        for (auto& [name, set] : bundle.loadcombinations)
            recovery::join_divided_members(set, divided, envelopes, slab_ends);
    }
    // Runs even when nothing was divided, because members may still be cut at point loads.
    preparation::merge_split_member_results(bundle, model.cut, blocks);
}

namespace {

// A seismic result set of one method: a direction's set as recovered, or
// one combined from others (its forces and envelopes are magnitudes). The
// pieces of divided members are joined, then those of members cut at
// point loads merged, as for the load cases.
void join_seismic_set(document::Results& set, const DividedDocument& model,
                      const std::optional<recovery::JoinedEnvelopes>& envelopes, bool combined,
                      const model::PreparedModel& prepared) {
    const preparation::MemberSplitMap& divided = model.cover.divided;
    const auto& slab_ends = prepared.pieces().slab_piece_ends;
    if (!divided.empty()) {
        // Magnitudes have lost their signs, so a combined set takes its envelopes from the joined
        // record itself. The other branch dereferences `envelopes`, which the caller fills under
        // the same condition as tested above, a division that is not empty.
        if (combined)
            recovery::join_divided_members(
                set, divided, [](std::uint32_t, document::MemberResult& r) { dynamics::combined_envelopes(r); },
                slab_ends);
        else
            recovery::join_divided_members(set, divided, *envelopes, slab_ends);
    }
    preparation::merge_split_member_results(set, model.cut, dynamics::seismic_set_blocks(), combined);
    // Joining and merging leave fewer records than there were pieces, so the count is taken again
    // from what remains.
    if (combined) set.summary.total_member_forces = set.member_results.size();
}

}  // namespace

// Chooses for each seismic set whether it is joined as recovered or as combined, then hands it to
// join_seismic_set. Does nothing where no member was divided or cut.
void join_seismic_member_results(document::SeismicResults& seismic, const DividedDocument& model,
                                 const model::PreparedModel& prepared) {
    const preparation::MemberSplitMap& divided = model.cover.divided;
    if (divided.empty() && model.cut.empty()) return;
    // Stays empty when there are only cuts: join_seismic_set then skips the join that would read
    // it.
    std::optional<recovery::JoinedEnvelopes> envelopes;
    if (!divided.empty()) envelopes = recovery::recovered_envelopes(prepared, divided);
    // In a response spectrum a single direction is already a combination of modes, so its set
    // counts as combined just like the final one.
    if (auto& method = seismic.modal_response_spectrum) {
        for (auto& direction : method->per_direction)
            join_seismic_set(direction.combined, model, envelopes, true, prepared);
        join_seismic_set(method->combined, model, envelopes, true, prepared);
    }
    // The lateral forces of one direction are a plain static load whose results keep their signs,
    // so these sets are joined as recovered. Only the combination of the directions is treated as
    // magnitudes.
    if (auto& method = seismic.lateral_force) {
        for (auto& direction : method->per_direction)
            join_seismic_set(direction.combined, model, envelopes, false, prepared);
        join_seismic_set(method->combined, model, envelopes, true, prepared);
    }
}

// Works backwards through merge_drawn_member_results to find which blocks must be recovered. The
// merge comes last, so its reads are found first from `kept`; the join before it must deliver both
// `kept` and those reads, so its own are asked for their union.
model::KeptBlocks drawn_member_reads(const model::KeptBlocks& kept) {
    model::KeptBlocks reads = preparation::split_merge_reads(kept);
    model::KeptBlocks joined = kept;
    joined.add(reads);
    return reads.add(recovery::divided_member_reads(joined));
}

// Empties `model.document` of its model and analysis, while the maps and the cover stay behind.
// Until restore_document or divide with the prepared model puts them back, code that reads members
// or nodes from `model` finds none.
std::unique_ptr<const model::PreparedModel> prepare_drawn(DividedDocument& model, const model::KeptBlocks& kept) {
    document::ZELK working;
    working.schema_version = model.document.schema_version;
    working.settings = model.document.settings;
    // The pieces read the model's members and plates before it moves.
    model::AnalysisPieces pieces = analysis_pieces(model);
    // exchange leaves a freshly empty model rather than one in an unspecified moved-from state.
    working.model = std::exchange(model.document.model, {});
    working.analysis = std::exchange(model.document.analysis, {});
    return std::make_unique<const model::PreparedModel>(std::move(working), kept, std::move(pieces));
}

// Undoes the move of prepare_drawn by copying, so the prepared model stays usable. Schema version
// and settings were only copied there and need no return.
void restore_document(DividedDocument& model, const model::PreparedModel& prepared) {
    model.document.model = prepared.model();
    model.document.analysis = prepared.analysis();
    // What the prepared model marked on its pieces is its own.
    for (document::Member& member : model.document.model.members) member.drawn_member.reset();
}

// Limits a wished division, given by the ids of the present pieces, to what the cap on the drawn
// member leaves to each of them.
preparation::MemberDivision capped_division(const DividedDocument& model,
                                            const preparation::MemberDivision& division) {
    // A member as drawn ends with at most kMostPieces pieces over every
    // round: each piece takes its share of them.
    const auto places = drawn_places(model.split);
    preparation::MemberDivision capped;
    for (const auto& [id, pieces] : division) {
        const auto place = places.find(id);
        const double share = place == places.end() ? 1.0 : place->second.share;
        // With a cap of 16, a piece with a share of 0.25 may take 4, and one with 0.05 gets 0, as
        // 0.8 rounds down. The 1e-9 keeps a product that should be whole, but falls a hair short
        // in floating point, from losing a piece.
        const auto most = static_cast<std::uint32_t>(std::floor(preparation::kMostPieces * share + 1e-9));
        // One piece is no division, and zero leaves the member as it is, so counts below 2 are not
        // entered. An empty result tells divide that nothing is left to do.
        if (const std::uint32_t count = std::min(pieces, most); count > 1) capped[id] = count;
    }
    return capped;
}

// Runs one round of division and returns whether the model changed. Pass the prepared model if
// prepare_drawn has emptied `model`; pass null if the document still holds its members.
bool divide(DividedDocument& model, const preparation::MemberDivision& division,
            const model::PreparedModel* prepared) {
    const preparation::MemberDivision capped = capped_division(model, division);
    // Returns before anything is touched, so after false an emptied document is still empty and
    // the prepared model still the valid one.
    if (capped.empty()) return false;
    // Must come before the nodes are counted: in an emptied document the count would be 0, and the
    // drawn nodes would all be marked internal below.
    if (prepared != nullptr) restore_document(model, *prepared);
    const std::size_t before = model.document.model.nodes.size();
    const preparation::MemberSplitMap divided = preparation::divide_members(model.document, capped);
    // Relies on divide_members appending its nodes behind the existing ones, so those from index
    // `before` on are the new ones.
    for (std::size_t i = before; i < model.document.model.nodes.size(); ++i)
        model.internal_nodes.insert(model.document.model.nodes[i].id);
    // Composing replaces a piece that was cut again by its new pieces. Both maps take the same
    // step, since `split` includes the point-load cuts and `divided` does not.
    model.split = preparation::compose_split_maps(model.split, divided);
    model.divided = preparation::compose_split_maps(model.divided, divided);
    cover_again(model);
    // The loads are distributed over the members as they now stand, so the shortfalls replace
    // those of the last round rather than adding to them.
    model.shortfalls = preparation::distribute_surface_loads(model.document);
    return true;
}

// Gives one force per member of the prepared model, in its order, over load cases and
// combinations. A member that no usable set loads keeps 0.
std::vector<double> largest_axial_forces(const model::PreparedModel& prepared, const recovery::ResultSets& sets) {
    std::vector<double> largest(prepared.model().members.size(), 0.0);
    for (const model::ResultKind kind : {model::ResultKind::LoadCase, model::ResultKind::LoadCombination})
        for (const auto& [name, set] : sets.sets(kind)) {
            // A set without equilibrium has no forces to divide for, nor has
            // the P-Delta field kept where the corotational correction failed.
            if (set.displacement.size() != prepared.dof_count() || set.beyond_limit_load || set.corotational_failed)
                continue;
            // Of the errors only a singular model rules a set out here. A set with another error
            // still counts if it passed the tests above.
            if (std::any_of(set.errors.begin(), set.errors.end(),
                            [](const document::SolverMessage& m) { return m.code == document::codes::singular_model; }))
                continue;
            // At the end of each member where its force is the larger.
            const std::vector<double> forces =
                preparation::bending_axial_forces(prepared, set.displacement, formulation_of(set),
                                                  assembly::member_axial_force_changes(prepared, set.reference));
            // Compares magnitudes but stores the signed force, so compression stays
            // distinguishable from tension. A NaN fails the comparison and is never stored.
            for (std::size_t i = 0; i < forces.size(); ++i)
                if (std::fabs(forces[i]) > std::fabs(largest[i])) largest[i] = forces[i];
        }
    return largest;
}

// Collects one division out of all sets that measured a critical load, each judged with its own
// factor, mode and metric.
preparation::MemberDivision division_near_critical_loads(const model::PreparedModel& prepared,
                                                         const recovery::ResultSets& sets) {
    preparation::MemberDivision division;
    for (const model::ResultKind kind : {model::ResultKind::LoadCase, model::ResultKind::LoadCombination})
        for (const auto& [name, set] : sets.sets(kind)) {
            // The displacement must fit the present DOFs, as the forces are read from it.
            if (!set.critical_load || set.displacement.size() != prepared.dof_count()) continue;
            // The forces the critical load was measured at: the P-Delta state's.
            const std::vector<double> forces =
                preparation::bending_axial_forces(prepared, set.displacement, model::SetFormulation::PDelta);
            preparation::merge_division(
                division, preparation::division_near_the_critical_load(prepared, forces, set.critical_load->factor,
                                                                       set.critical_load->mode,
                                                                       set.critical_load->metric));
        }
    return division;
}

// Merges the divisions that the sets themselves recorded for their rotations. `failed_too` decides
// whether sets whose corotational correction failed have a say.
preparation::MemberDivision division_for_large_rotations(const recovery::ResultSets& sets, bool failed_too) {
    preparation::MemberDivision division;
    for (const model::ResultKind kind : {model::ResultKind::LoadCase, model::ResultKind::LoadCombination})
        for (const auto& [name, set] : sets.sets(kind))
            if (failed_too || !set.corotational_failed) preparation::merge_division(division, set.rotation_division);
    return division;
}

// Estimates forces before any second-order solve, from the first-order displacements. Two lists in
// member order come out: `within` for sets below their critical load, `beyond` for those past it.
FirstOrderForces largest_first_order_axial_forces(const model::PreparedModel& prepared,
                                                  const nonlinear::FirstOrderStarts& starts,
                                                  std::span<const std::uint32_t> combination_ids) {
    const document::Analysis& analysis = prepared.analysis();
    FirstOrderForces out;
    out.within.assign(prepared.model().members.size(), 0.0);
    out.beyond.assign(prepared.model().members.size(), 0.0);
    // Adds one first-order answer to the lists. `reference` names the load the answer belongs to,
    // which the changes of axial force along the members depend on.
    const auto take = [&](std::span<const double> u, const document::LoadReference& reference) {
        std::vector<double> forces = preparation::bending_axial_forces(
            prepared, u, model::SetFormulation::FirstOrder, assembly::member_axial_force_changes(prepared, reference));
        // A set past its critical load already in first order has no answer
        // but a limit below its load, which the solve searches from below:
        // its members count with the share of its forces they could carry (a
        // load a thousand times too large would divide every member into the
        // most pieces otherwise, and a member left whole misses its own
        // buckling).
        const double share = preparation::own_buckling_share(prepared, forces);
        // One share holds for the whole set, so its members all go to the same list. With a share
        // of 0.001 a force of -5000 enters `beyond` as -5; with a share of 1 it would enter
        // `within` unchanged.
        std::vector<double>& largest = share < 1.0 ? out.beyond : out.within;
        for (std::size_t i = 0; i < forces.size(); ++i)
            if (std::fabs(share * forces[i]) > std::fabs(largest[i])) largest[i] = share * forces[i];
    };
    // Load cases count only if they are solved for themselves. The loop stops at the shorter of
    // the two lists, so a displacement is never read without its id.
    if (analysis.options.solve_loadcases)
        for (std::size_t c = 0; c < starts.displacements.size() && c < starts.load_case_ids.size(); ++c)
            take(starts.displacements[c], document::LoadReference::load_case(starts.load_case_ids[c]));
    // A combination for which the starts yield no displacement is passed over.
    for (const std::uint32_t id : combination_ids)
        if (const std::optional<std::vector<double>> u = starts.combination(prepared.loads(), id))
            take(*u, document::LoadReference::load_combination(id));
    return out;
}

// Translates piece ids into drawn ids, sorted and without repeats. With 5 split into 5, 101 and
// 102, the ids 102, 7 and 5 give 5 and 7.
std::vector<std::uint32_t> drawn_members(const preparation::MemberSplitMap& split,
                                         std::span<const std::uint32_t> ids) {
    const auto places = drawn_places(split);
    std::vector<std::uint32_t> drawn;
    drawn.reserve(ids.size());
    for (const std::uint32_t id : ids) {
        const auto it = places.find(id);
        drawn.push_back(it == places.end() ? id : it->second.member);
    }
    std::sort(drawn.begin(), drawn.end());
    drawn.erase(std::unique(drawn.begin(), drawn.end()), drawn.end());
    return drawn;
}

namespace {

// The translation of node `id` in the mode `phi` over the DOF layout.
elements::Vec3 mode_translation(const model::PreparedModel& prepared, std::span<const double> phi, std::uint32_t id) {
    // A node's DOFs lie together with the three translations first. The rotations behind them are
    // left out, so norms taken of the result are pure displacements.
    const std::size_t d = elements::kDofsPerNode * prepared.dof_layout().nodes.place(id);
    return {phi[d], phi[d + 1], phi[d + 2]};
}

}  // namespace

// Names the drawn members whose inner nodes leave their chord by at least as much as any joint
// moves in `mode`. Both amounts come from the same mode, so its scale does not matter.
std::vector<std::uint32_t> members_buckling_on_their_own(const model::PreparedModel& prepared,
                                                         const preparation::MemberSplitMap& split,
                                                         std::span<const double> mode) {
    std::vector<std::uint32_t> own;
    // An empty mode, as in a set that stored none, ends here too, before anything indexes into it.
    if (mode.size() != prepared.dof_count()) return own;
    // The joints' motion: the largest translation of a node as drawn.
    double joints = 0.0;
    for (const document::Node& n : prepared.drawn_nodes())
        if (prepared.dof_layout().nodes.contains(n.id))
            joints = std::max(joints, mode_translation(prepared, mode, n.id).norm());
    std::unordered_map<std::uint32_t, const document::Member*> by_id;
    for (const document::Member& m : prepared.model().members) by_id.emplace(m.id, &m);
    for (const auto& [drawn, pieces] : split) {
        // A member in one piece has no inner node, so its own bending cannot be seen in the mode.
        if (pieces.size() < 2) continue;
        // The pieces must be in order along the member: the start of the first and the end of the
        // last are taken as its two ends.
        const auto first = by_id.find(pieces.front().member_id);
        const auto last = by_id.find(pieces.back().member_id);
        if (first == by_id.end() || last == by_id.end()) continue;
        const elements::Vec3 a = mode_translation(prepared, mode, first->second->start_node_id);
        const elements::Vec3 b = mode_translation(prepared, mode, last->second->end_node_id);
        // Its own bending: how far its inner nodes leave the chord between
        // its ends.
        double bending = 0.0;
        // Starts at 1 because the start node of piece k is the inner node between pieces k - 1 and
        // k, while that of piece 0 is the member's end.
        for (std::size_t k = 1; k < pieces.size(); ++k) {
            const auto piece = by_id.find(pieces[k].member_id);
            if (piece == by_id.end()) continue;
            const double x = pieces[k].start_frac;
            // The straight line between the moved ends, so a member that is merely carried along
            // or tilted shows no bending. With ends moving 0 and 0.2 the chord at x = 0.25 moves
            // 0.05; a node there that moves 0.95 the same way has bent by 0.9.
            const elements::Vec3 chord = (1.0 - x) * a + x * b;
            bending = std::max(bending, (mode_translation(prepared, mode, piece->second->start_node_id) - chord).norm());
        }
        // The first test matters when the mode has no translation at all: 0 >= 0 would otherwise
        // name every divided member.
        if (bending > 0.0 && bending >= joints) own.push_back(drawn);
    }
    std::sort(own.begin(), own.end());
    return own;
}

// Adds the names to the message of the set's first instability error. The text is appended, so a
// second call on the same sets would add it again.
void name_buckled_members(const model::PreparedModel& prepared, const preparation::MemberSplitMap& split,
                          recovery::ResultSets& sets) {
    for (const model::ResultKind kind : {model::ResultKind::LoadCase, model::ResultKind::LoadCombination})
        for (auto& [name, stored] : sets.sets(kind)) {
            const auto unstable = std::find_if(stored.errors.begin(), stored.errors.end(), [](const auto& m) {
                return m.code == document::codes::second_order_instability;
            });
            if (unstable == stored.errors.end()) continue;
            const std::vector<std::uint32_t> own = members_buckling_on_their_own(prepared, split, stored.instability_mode);
            if (own.empty()) continue;
            unstable->message += logging::format(
                " Member(s) {} carry more compression than their own buckling load between their ends: the shape in "
                "which the structure fails is their own bending, their joints moving less.",
                dynamics::member_id_list(own));
        }
}

// Finds the drawn members that would need more than the most pieces to keep each piece within the
// wave limit. They are returned by rising id, with the largest k L among their pieces.
std::vector<CoarseMember> members_past_the_piece_cap(const model::PreparedModel& prepared,
                                                     const preparation::MemberSplitMap& split,
                                                     std::span<const double> u, model::SetFormulation formulation) {
    const auto places = drawn_places(split);
    const auto& members = prepared.model().members;
    const std::vector<double> forces = preparation::bending_axial_forces(prepared, u, formulation);
    // The largest k L of a drawn member that the cap can serve: the limit of one piece times the
    // number of pieces.
    const double most = preparation::kMostPieces * preparation::kSecondOrderWaveLimit;
    std::map<std::uint32_t, double> coarse;
    for (std::size_t i = 0; i < members.size() && i < forces.size(); ++i) {
        // Written as a negated comparison so that NaN is skipped along with zero. Tension passes
        // as well as compression, since the magnitude is taken.
        if (!(std::fabs(forces[i]) > 0.0)) continue;
        const std::optional<preparation::BendingProperties> p = preparation::bending_properties(prepared, members[i]);
        if (!p) continue;
        const auto place = places.find(members[i].id);
        const double share = place == places.end() ? 1.0 : place->second.share;
        // Dividing the piece's length by its share gives the length as drawn. With N = 400 kN, EI
        // = 100 kN m2 and a piece of 1 m with share 0.25, k is 2 per metre, L is 4 m and k L is 8.
        const double wave = std::sqrt(std::fabs(forces[i]) / p->ei) * p->length / share;
        if (!(wave > most)) continue;
        // Pieces of one member share an entry, which starts at 0 on first use, so the most heavily
        // compressed or stretched piece decides.
        double& largest = coarse[place == places.end() ? members[i].id : place->second.member];
        largest = std::max(largest, wave);
    }
    std::vector<CoarseMember> out;
    for (const auto& [member, wave] : coarse) out.push_back({member, wave});
    return out;
}

// Puts one warning on each set with coarse members, so a member that is coarse in several sets is
// named in each of them.
void warn_of_members_past_the_piece_cap(const model::PreparedModel& prepared,
                                        const preparation::MemberSplitMap& split, recovery::ResultSets& sets) {
    for (const model::ResultKind kind : {model::ResultKind::LoadCase, model::ResultKind::LoadCombination})
        for (auto& [name, stored] : sets.sets(kind)) {
            // A set without an equilibrium has no member forces to speak of.
            if (!stored.errors.empty() || stored.beyond_limit_load ||
                stored.displacement.size() != prepared.dof_count())
                continue;
            const std::vector<CoarseMember> coarse =
                members_past_the_piece_cap(prepared, split, stored.displacement, formulation_of(stored));
            if (coarse.empty()) continue;
            std::vector<std::uint32_t> ids;
            std::string waves;
            for (const CoarseMember& c : coarse) {
                ids.push_back(c.member);
                // The id is added before this test, so the count in the message covers all members
                // while the k L values stop after kListedMembers of them.
                if (ids.size() > dynamics::kListedMembers) continue;
                if (!waves.empty()) waves += ", ";
                waves += logging::format("{} on member {}", fixed_f64_text(c.wave, 1), c.member);
            }
            stored.warnings.push_back(
                {document::codes::second_order_unrefined_mesh,
                 logging::format("{} member(s) ({}) carry an axial force that asks for more than the {} pieces a "
                                 "member is divided into (k L = {}, L as drawn, k = sqrt(|N| / EI) about the weaker "
                                 "axis; {} pieces keep k L within {}): their moments and deflections between their "
                                 "ends may be off by much more than 1 %. Draw such a member as several members, or "
                                 "check it otherwise.",
                                 ids.size(), dynamics::member_id_list(ids), preparation::kMostPieces, waves,
                                 preparation::kMostPieces,
                                 fixed_f64_text(preparation::kMostPieces * preparation::kSecondOrderWaveLimit, 1))});
        }
}

// Picks the combinations to be solved with a division of their own, in the order of `ids`: those
// that failed and those sensitive to how their members are divided.
std::vector<std::uint32_t> combinations_solved_alone(const recovery::ResultSets& sets, const document::LoadIndex& loads,
                                                     std::span<const std::uint32_t> ids,
                                                     std::size_t second_order_sets) {
    std::vector<std::uint32_t> alone;
    // With fewer than two second-order sets there is no other set to share the division with, so
    // solving alone would gain nothing.
    if (second_order_sets < 2) return alone;
    const auto sensitive = [](const recovery::SolvedSet& set) {
        // A set with no answer beside the others (past its limit) has none
        // alone.
        if (!set.solver_diagnostics.converged || !set.errors.empty()) return false;
        // Any one of the three signs is enough: a critical load factor below the threshold, an
        // amplification that reaches its threshold, or a corotational set that asked for a
        // division because of its rotations.
        if (set.critical_load && set.critical_load->factor < kOwnDivisionCritical) return true;
        if (set.response_amplification >= kOwnDivisionAmplification) return true;
        return formulation_of(set) == model::SetFormulation::Corotational && !set.rotation_division.empty();
    };
    for (const std::uint32_t id : ids) {
        const document::LoadCombination* combination = loads.load_combination(id);
        // An id that the load index does not know is skipped, not reported.
        if (combination == nullptr) continue;
        const bool failed = std::any_of(sets.failures().begin(), sets.failures().end(),
                                        [&](const document::SolveFailure& f) { return f.combination_id == id; });
        const recovery::SolvedSet* set = sets.find(model::ResultKind::LoadCombination, combination->name);
        // Sets are found by name, so the reference is compared too: a set of the same name that
        // belongs to another combination must not decide for this one. A recorded failure counts
        // without a set.
        if (failed ||
            (set != nullptr && set->reference == document::LoadReference::load_combination(id) && sensitive(*set)))
            alone.push_back(id);
    }
    return alone;
}

// Saves the converged corotational displacements together with the node numbering they follow, so
// that answers_on_divided can carry them over once the numbering has changed.
AnswersByNode corotational_answers(const model::PreparedModel& prepared, const recovery::ResultSets& sets) {
    AnswersByNode out{prepared.dof_layout().nodes, {}};
    // Length of the part that belongs to nodes. Displacements are cut to it, because entries
    // behind it could not be matched to a node after a division.
    const std::size_t count = out.nodes.size() * elements::kDofsPerNode;
    const auto has_answer = [&](const recovery::SolvedSet& set) {
        // A set past a limit keeps the limit its path passed, which only
        // the path finds again.
        const bool snapped = std::any_of(set.warnings.begin(), set.warnings.end(), [](const document::SolverMessage& m) {
            return m.code == document::codes::second_order_snap_through;
        });
        // The size test comes with the others because the copy below reads `count` entries from
        // the start of the vector.
        return formulation_of(set) == model::SetFormulation::Corotational && set.solver_diagnostics.converged &&
               set.errors.empty() && !set.beyond_limit_load && !set.corotational_failed && !snapped &&
               set.displacement.size() >= count;
    };
    for (const model::ResultKind kind : {model::ResultKind::LoadCase, model::ResultKind::LoadCombination})
        for (const auto& [name, set] : sets.sets(kind))
            if (has_answer(set))
                out.sets.emplace_back(set.reference, std::vector<double>(set.displacement.begin(),
                                                                         set.displacement.begin() +
                                                                             static_cast<std::ptrdiff_t>(count)));
    return out;
}

// Prepares earlier answers as starts for the divided model: old nodes keep their place, new ones
// are described by the two old nodes around them. Returns null as soon as one thing does not fit,
// so a start is complete or not given. `before` is taken by value and used up.
std::shared_ptr<const nonlinear::EarlierAnswers> answers_on_divided(AnswersByNode before,
                                                                    const model::PreparedModel& divided,
                                                                    const preparation::MemberSplitMap& split) {
    if (before.sets.empty()) return nullptr;
    constexpr std::size_t kNone = nonlinear::EarlierAnswers::kNone;
    const elements::NodeNumbering& nodes = divided.dof_layout().nodes;
    const std::size_t places = nodes.size();
    // Each node's place before the division; none for the nodes it made.
    std::vector<std::size_t> was(places, kNone);
    for (std::size_t p = 0; p < places; ++p)
        if (const std::optional<std::size_t> place = before.nodes.find(nodes.id(p))) was[p] = *place;
    const elements::MemberMap& members = divided.context().members;
    const elements::NodeMap& by_id = divided.context().nodes;
    // The vector between two nodes in the undeformed model, from their coordinates.
    const auto chord = [&](std::size_t from, std::size_t to) -> std::optional<std::array<double, 3>> {
        const auto a = by_id.find(nodes.id(from));
        const auto b = by_id.find(nodes.id(to));
        if (a == by_id.end() || b == by_id.end()) return std::nullopt;
        return std::array<double, 3>{b->second->X - a->second->X, b->second->Y - a->second->Y,
                                     b->second->Z - a->second->Z};
    };
    std::vector<nonlinear::EarlierAnswers::Between> between;
    // Marks the nodes that lie between two old ones, for the check at the end that no new node was
    // missed.
    std::vector<bool> placed(places, false);
    for (const auto& [drawn, pieces] : split) {
        // The nodes along the member as drawn, each with where it lies on it.
        std::vector<std::pair<std::size_t, double>> along;
        for (const preparation::SplitPiece& piece : pieces) {
            const auto m = members.find(piece.member_id);
            if (m == members.end()) return nullptr;
            const std::optional<std::size_t> start = nodes.find(m->second->start_node_id);
            const std::optional<std::size_t> end = nodes.find(m->second->end_node_id);
            if (!start || !end) return nullptr;
            // The first piece gives both its nodes, later ones only their end. Each later piece
            // must start where the last one ended; otherwise the list would not be one line along
            // the member.
            if (along.empty())
                along.emplace_back(*start, piece.start_frac);
            else if (along.back().first != *start)
                return nullptr;
            along.emplace_back(*end, piece.end_frac);
        }
        if (along.empty() || was[along.front().first] == kNone) return nullptr;
        std::size_t from = 0;
        // Walks from one old node to the next and places the new ones between them. With old nodes
        // at 0, 0.5 and 1 and new ones at 0.25 and 0.75, the first lies halfway between 0 and 0.5,
        // the second halfway between 0.5 and 1.
        for (std::size_t i = 1; i < along.size(); ++i) {
            if (was[along[i].first] == kNone) continue;
            const double length = along[i].second - along[from].second;
            const std::optional<std::array<double, 3>> c = chord(along[from].first, along[i].first);
            if (!c) return nullptr;
            for (std::size_t j = from + 1; j < i; ++j) {
                // The share is of the stretch between the two old nodes, not of the drawn member.
                // A stretch of no length gives 0 instead of a division by zero.
                const double share = length > 0.0 ? (along[j].second - along[from].second) / length : 0.0;
                between.push_back({along[j].first, along[from].first, along[i].first, share, *c});
                placed[along[j].first] = true;
            }
            from = i;
        }
    }
    // Catches new nodes that are on no split member, and those behind the last old node of one,
    // which the walk above leaves unplaced.
    for (std::size_t p = 0; p < places; ++p)
        if (was[p] == kNone && !placed[p]) return nullptr;
    // `was` and `between` are moved from here, so the checks that read them have to be finished.
    auto out = std::make_shared<nonlinear::EarlierAnswers>(std::move(was), std::move(between));
    for (auto& [reference, u] : before.sets) out->add(reference, std::move(u));
    return out;
}

// Like drawn_places but without the shares, and likewise without entries for members that were not
// split.
std::unordered_map<std::uint32_t, std::uint32_t> drawn_member_map(const preparation::MemberSplitMap& split) {
    std::unordered_map<std::uint32_t, std::uint32_t> drawn;
    for (const auto& [parent, pieces] : split)
        for (const preparation::SplitPiece& piece : pieces) drawn[piece.member_id] = parent;
    return drawn;
}

}  // namespace zelk::pipeline
