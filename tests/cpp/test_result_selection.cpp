// Trimming the returned document: the result filter (whole blocks kept or
// emptied) and the result requests (selected numbers gathered into flat
// selections, per-entity maps emptied afterwards).
//
// The result sets are made by hand. Every number in them encodes where it
// sits, value = 10000·set + 100·entity + 10·field + component, so a selected
// value names its own origin and a misplaced value shows at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "document/results.hpp"
#include "document/zelk.hpp"
#include "json/record.hpp"
#include "recovery/result_filter.hpp"
#include "recovery/result_requests.hpp"

#include "model_builder.hpp"

namespace zelk {
namespace {

using namespace document;
using recovery::apply_result_filter;
using recovery::apply_result_requests;
using C = ResultComponent;
using B = ResultBlock;
using Ids = std::vector<std::uint32_t>;

// Field codes of the value encoding.
enum Field : int {
    // Codes 12 to 15 have no enumerator; member_result uses them directly for its section samples.
    // From code 10 up the field carries into the hundreds: kNodeDisp of node 5 in set 1 gives
    // 10000 + 500 + 100 + 6 = 10606 for component 6.
    kStartNode = 0,
    kEndNode = 1,
    kMax = 2,
    kMin = 3,
    kLocalStart = 4,
    kLocalEnd = 5,
    kLocalMax = 6,
    kLocalMin = 7,
    kLocalDispStart = 8,
    kLocalDispEnd = 9,
    kNodeDisp = 10,
    kReaction = 11,
};

// Example: set 4, member 2, field 1, component 5 gives 40000 + 200 + 10 + 5 = 40215, the mz at the
// end node of member 2 in C-ULS. The results are small whole numbers, which a double holds
// exactly, so the tests can compare with EXPECT_EQ and need no tolerance.
double v(int set, std::uint32_t entity, int field, int component) {
    return 10000.0 * set + 100.0 * entity + 10.0 * field + component;
}

// Components 0 to 6 are filled by position and stand for fx, fy, fz, mx, my, mz and bw, the
// default component order the request tests expect. Changing the order here would shift every
// expected force value.
NodeForces forces(int set, std::uint32_t id, int field) {
    return {v(set, id, field, 0), v(set, id, field, 1), v(set, id, field, 2), v(set, id, field, 3),
            v(set, id, field, 4), v(set, id, field, 5), v(set, id, field, 6)};
}

// Same scheme as forces, with positions 0 to 6 read as dx, dy, dz, rx, ry, rz and warp.
NodeDisplacement displacement(int set, std::uint32_t id, int field) {
    return {v(set, id, field, 0), v(set, id, field, 1), v(set, id, field, 2), v(set, id, field, 3),
            v(set, id, field, 4), v(set, id, field, 5), v(set, id, field, 6)};
}

// Fills each block the filter can name, so a block found missing later was removed by the code
// under test and was not absent from the start.
MemberResult member_result(int set, std::uint32_t id) {
    MemberResult m;
    m.start_node_forces = forces(set, id, kStartNode);
    m.end_node_forces = forces(set, id, kEndNode);
    m.maximums = forces(set, id, kMax);
    m.minimums = forces(set, id, kMin);
    m.local_start_forces = forces(set, id, kLocalStart);
    m.local_end_forces = forces(set, id, kLocalEnd);
    m.local_maximums = forces(set, id, kLocalMax);
    m.local_minimums = forces(set, id, kLocalMin);
    m.local_displacement_start_node = displacement(set, id, kLocalDispStart);
    m.local_displacement_end_node = displacement(set, id, kLocalDispEnd);
    // Two samples per list, each with its own field code, so the two stations differ in their
    // forces as well as in their position.
    m.section_forces = {SectionForce{0.25, forces(set, id, 12)}, SectionForce{0.5, forces(set, id, 13)}};
    m.internal_force_series = {SectionForce{0.0, forces(set, id, 14)}, SectionForce{1.0, forces(set, id, 15)}};
    // The deflected shape belongs to no filter block. It is filled here so that
    // KeepsExactlyTheListedBlocks can check that it survives each filter.
    m.member_displacements = {MemberDisplacementSample{0.5, Vector3{0.0, -1.0, 0.0}}};
    m.member_displacement_peak = MemberDisplacementSample{0.5, Vector3{0.0, -1.0, 0.0}};
    return m;
}

// Members 1, 2, 3 have results; member 4 (rigid) has none. Nodes 1 to 5 are
// displaced; nodes 1, 3 and 5 are supported. One plate element.
Results result_set(const std::string& name, LoadReference type, int code) {
    // The code goes into the encoded values and the plate, while type carries the load case or
    // combination id. The two are independent: C-ULS has code 4 but refers to combination 10.
    Results r;
    r.name = name;
    r.result_type = type;
    for (std::uint32_t n = 1; n <= 5; ++n) r.displacement_nodes[n] = displacement(code, n, kNodeDisp);
    // Leaving out nodes 2 and 4 gives the reaction map fewer ids than the displacement map, so a
    // mix-up of the two maps changes the selected ids.
    for (std::uint32_t n : {1u, 3u, 5u})
        r.reaction_nodes[n] = ReactionNodeResult{forces(code, n, kReaction), NodeLocation{1.0, 2.0, 3.0}, n};
    for (std::uint32_t m = 1; m <= 3; ++m) r.member_results[m] = member_result(code, m);
    PlateResult plate;
    // The plate's own id (1) differs from its map key (7).
    plate.plate_id = 1;
    // Puts the set code into the plate part, so the text from untouched_parts differs between sets
    // even where the fixed summary and warnings are equal.
    plate.resultants.nx = code;
    r.plate_results[7] = plate;
    r.summary = ResultsSummary{5, 3, 4, 1};
    r.errors_and_warnings.warnings = {SolverMessage{"w", "kept"}};
    return r;
}

// Set codes: LC1 1, LC2 2, C-SLS 3, C-ULS 4, C-none 5, C-orphan 6 (its id
// names no combination), Z-case 7 (a load-case result type in the
// combination map). Name order of the combinations: C-SLS, C-ULS, C-none,
// C-orphan, Z-case.
ZELK solved_document() {
    // The members form a chain: 1 joins nodes 1 and 2, 2 joins 2 and 3, 3 joins 3 and 4, and 4
    // joins 4 and 5. Many expected node lists below follow from this, so a change to the chain
    // changes them too.
    test_support::ModelBuilder m;
    m.nodes(1, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}});
    m.member(1, 1, 2).classification = "Beam";
    m.member(2, 2, 3).classification = "Column";
    // Differs from member 1 in letter case alone, which lets the classification tests tell an
    // exact match from a case-insensitive one.
    m.member(3, 3, 4).classification = "beam";
    // Node 5 belongs to this member alone, so a node selection by members reaches it only if the
    // model's rigid member is counted although it has no results.
    m.member(4, 4, 5, std::nullopt, MemberType::Rigid);
    // Listed as 3 before 1, so the ascending ids expected later cannot come from simply copying
    // the set's own order.
    m.member_set(7, {3, 1});
    m.combination(10, "ULS", {}).limit_state = LimitState::ULS;
    m.combination(11, "SLS", {}).limit_state = LimitState::SLS;
    m.combination(12, "no limit state", {});
    // A later entry of a known id does not count.
    m.combination(11, "SLS again", {}).limit_state = LimitState::ULS;
    // Moves the finished model out of the builder; the builder is not used after this.
    ZELK d = std::move(m.z);

    ResultsBundle b;
    b.engine_version = "test";
    b.loadcases.emplace("LC1", result_set("LC1", LoadReference::load_case(1), 1));
    b.loadcases.emplace("LC2", result_set("LC2", LoadReference::load_case(2), 2));
    b.loadcombinations.emplace("C-SLS", result_set("C-SLS", LoadReference::load_combination(11), 3));
    b.loadcombinations.emplace("C-ULS", result_set("C-ULS", LoadReference::load_combination(10), 4));
    b.loadcombinations.emplace("C-none", result_set("C-none", LoadReference::load_combination(12), 5));
    b.loadcombinations.emplace("C-orphan", result_set("C-orphan", LoadReference::load_combination(99), 6));
    // Load case 10 shares its number with the ULS combination. Matching on the id without the type
    // would wrongly add this set to a request for combination 10.
    b.loadcombinations.emplace("Z-case", result_set("Z-case", LoadReference::load_case(10), 7));
    // The failures, the report and the modal results lie outside the result sets. They are filled
    // so that untouched_parts has real content to compare.
    b.solve_failures = {SolveFailure{13, "failed", "singular"}};
    b.report_html = "<p>report</p>";
    b.modal = ModalResults{{}, {SolverMessage{"m", "modal kept"}}};
    d.results = std::move(b);
    return d;
}

// Writes the whole bundle, selections included, so equal texts before and after a call mean that
// nothing in the written form changed. A document without results gives the word none.
std::string bundle_text(const ZELK& d) { return d.results ? json::write_text(*d.results) : "none"; }

// What the written form of a result set says apart from the three trimmed
// maps: everything the filter and the requests must leave alone.
std::string untouched_parts(const Results& r) {
    return r.name + json::write_text(r.result_type) + json::write_text(r.plate_results) +
           json::write_text(r.summary) + json::write_text(r.errors_and_warnings) +
           json::write_text(r.solver_diagnostics);
}

// Keeps one entry per result set, so a failed comparison names the set that changed. The prefixes
// keep a load case and a combination of the same name apart. Selections are left out on purpose,
// since the requests replace them.
std::map<std::string, std::string> untouched_parts(const ResultsBundle& b) {
    std::map<std::string, std::string> out;
    for (const auto& [name, r] : b.loadcases) out["case " + name] = untouched_parts(r);
    for (const auto& [name, r] : b.loadcombinations) out["combination " + name] = untouched_parts(r);
    out["failures"] = json::write_text(b.solve_failures);
    out["report"] = b.report_html.value_or("none");
    out["modal"] = b.modal ? json::write_text(*b.modal) : "none";
    return out;
}

// ---------------------------------------------------------------------------
// The filter

// The blocks one result set still has, by block name; a member block counts
// when any member result holds it.
std::set<std::string> blocks_present(const Results& r) {
    // Names go into a set, so three members holding the same block add it once. With no member
    // results, just the two node blocks can appear.
    std::set<std::string> out;
    if (!r.displacement_nodes.empty()) out.insert("node_displacements");
    if (!r.reaction_nodes.empty()) out.insert("reactions");
    for (const auto& [id, m] : r.member_results) {
        // One surviving half of a pair is enough to report the block. A filter that cleared the
        // start forces but left the end forces would therefore still be caught.
        if (m.start_node_forces || m.end_node_forces) out.insert("global_end_forces");
        if (m.maximums || m.minimums) out.insert("global_envelopes");
        if (m.local_start_forces || m.local_end_forces) out.insert("local_end_forces");
        if (m.local_maximums || m.local_minimums) out.insert("local_envelopes");
        if (m.local_displacement_start_node || m.local_displacement_end_node) out.insert("local_displacements");
        if (!m.section_forces.empty()) out.insert("section_forces");
        if (!m.internal_force_series.empty()) out.insert("internal_force_series");
    }
    return out;
}

TEST(ResultFilter, KeepsExactlyTheListedBlocks) {
    const std::set<std::string> all{"local_envelopes",       "global_envelopes",    "local_end_forces",
                                    "global_end_forces",     "section_forces",      "internal_force_series",
                                    "local_displacements",   "node_displacements",  "reactions"};
    struct Case {
        const char* label;
        std::vector<ResultBlock> filter;
        std::set<std::string> kept;
    };
    const std::vector<Case> cases{
        {"empty filter keeps nothing", {}, {}},
        {"reactions only", {B::reactions}, {"reactions"}},
        {"a repeated block counts once", {B::global_end_forces, B::global_end_forces}, {"global_end_forces"}},
        {"the series alone", {B::internal_force_series}, {"internal_force_series"}},
        {"order does not matter",
         {B::node_displacements, B::local_displacements, B::local_envelopes},
         {"local_envelopes", "local_displacements", "node_displacements"}},
        {"every block",
         {B::local_envelopes, B::global_envelopes, B::local_end_forces, B::global_end_forces, B::section_forces,
          B::internal_force_series, B::local_displacements, B::node_displacements, B::reactions},
         all},
    };
    // Trimming changes the document in place, so each case starts from a fresh one; otherwise the
    // blocks emptied by the first case would be missing in all the later ones.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ZELK d = solved_document();
        // Has to be taken before the filter runs, as it is the reference for the comparison at the
        // end of the case.
        const auto before = untouched_parts(*d.results);
        // Assigning an empty vector makes the filter present with nothing listed, which empties
        // every block. An unset filter is a different state and changes nothing.
        d.analysis.options.result_filter = c.filter;
        apply_result_filter(d);

        // Both maps are walked through pointers, which avoids copying them into the list.
        // Combinations that refer to no known id and the load case in the combination map are
        // trimmed like the others.
        for (const auto* map : {&d.results->loadcases, &d.results->loadcombinations}) {
            for (const auto& [name, r] : *map) {
                SCOPED_TRACE(name);
                EXPECT_EQ(blocks_present(r), c.kept);
                // Member entries stay, and so does the deflected shape.
                ASSERT_EQ(r.member_results.size(), 3u);
                for (const auto& [id, m] : r.member_results) {
                    EXPECT_EQ(m.member_displacements.size(), 1u);
                    EXPECT_TRUE(m.member_displacement_peak.has_value());
                }
            }
        }
        EXPECT_EQ(untouched_parts(*d.results), before);
        // The selections of an earlier evaluation are not the filter's business.
        EXPECT_FALSE(d.results->selections.has_value());
    }
}

TEST(ResultFilter, KeptBlocksKeepTheirValues) {
    ZELK d = solved_document();
    d.analysis.options.result_filter = std::vector{B::global_end_forces, B::reactions};
    apply_result_filter(d);
    const Results& r = d.results->loadcombinations.at("C-ULS");
    // Set code 4 belongs to C-ULS. The comparison needs both a field that is still filled and the
    // original numbers in it, so it covers more than the presence check in blocks_present.
    EXPECT_EQ(r.member_results.at(2).start_node_forces, forces(4, 2, kStartNode));
    EXPECT_EQ(r.member_results.at(2).end_node_forces, forces(4, 2, kEndNode));
    EXPECT_EQ(r.reaction_nodes.at(3).nodal_forces, forces(4, 3, kReaction));
}

TEST(ResultFilter, EmptiedBlocksLeaveTheWrittenDocument) {
    ZELK d = solved_document();
    d.analysis.options.result_filter = std::vector<ResultBlock>{};
    apply_result_filter(d);
    const std::string set = json::write_text(d.results->loadcases.at("LC1"));
    // Two written forms meet here: emptied maps and lists stay as {} or [], while emptied force
    // fields lose their key altogether. That is why member 1 opens directly with section_forces.
    EXPECT_NE(set.find(R"("displacement_nodes":{},"reaction_nodes":{},"member_results":{"1":{"section_forces":[],)"
                       R"("internal_force_series":[],"member_displacements":)"),
              std::string::npos)
        << set;
}

TEST(ResultFilter, WithoutFilterNothingChanges) {
    ZELK d = solved_document();
    const std::string before = bundle_text(d);
    // The filter is unset here, as opposed to set and empty, so the call must leave the bundle as
    // it is.
    apply_result_filter(d);
    EXPECT_EQ(bundle_text(d), before);
}

TEST(ResultFilter, AcceptsMissingOrEmptyResults) {
    ZELK none;
    none.analysis.options.result_filter = std::vector{B::reactions};
    EXPECT_NO_THROW(apply_result_filter(none));
    // The call must not create a results bundle where there was none.
    EXPECT_FALSE(none.results.has_value());

    ZELK empty;
    // A bundle that is present but has no result sets: the filter has nothing to walk over.
    empty.results.emplace();
    empty.analysis.options.result_filter = std::vector{B::reactions};
    EXPECT_NO_THROW(apply_result_filter(empty));
    EXPECT_TRUE(empty.results->loadcombinations.empty());

    // A member result read back from a document may already lack blocks.
    ZELK sparse = solved_document();
    // Adds a member whose optional fields are already unset, so that clearing them again is
    // exercised. The other three members still hold section forces, which is why the block is
    // reported as present below.
    sparse.results->loadcases.at("LC1").member_results[9] = MemberResult{};
    sparse.analysis.options.result_filter = std::vector{B::section_forces};
    EXPECT_NO_THROW(apply_result_filter(sparse));
    EXPECT_EQ(blocks_present(sparse.results->loadcases.at("LC1")), std::set<std::string>{"section_forces"});
}

// With requests present as well (which validation refuses) no block counts as
// listed; the guarded read then stops the requests instead of reading zeros.
TEST(ResultFilter, WithRequestsAsWellEveryBlockIsEmptied) {
    ZELK d = solved_document();
    d.analysis.options.result_filter = std::vector{B::global_end_forces, B::reactions};
    // One default request is enough: it is the presence of the list that overrides the filter
    // here, so even the two listed blocks are emptied.
    d.analysis.options.result_requests = std::vector{ResultRequest{}};
    apply_result_filter(d);
    EXPECT_TRUE(blocks_present(d.results->loadcases.at("LC1")).empty());
    try {
        // The member entries outlive the filter, so the request still finds members to gather and
        // then meets an emptied field. The guard turns that into an exception.
        apply_result_requests(d);
        // FAIL records the failure and returns from the test. It does not throw, so the handler
        // below cannot mistake it for the expected error.
        FAIL() << "expected an internal error";
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "member-result block read after result_filter strip (internal ordering bug)");
    }
}

TEST(ResultFilter, GuardedBlockAccess) {
    MemberResult m = member_result(1, 2);
    // For a filled field the guard hands back the stored value unchanged; both kinds of block,
    // forces and displacements, are read through it.
    EXPECT_EQ(recovery::member_result_block(m.local_end_forces), forces(1, 2, kLocalEnd));
    EXPECT_EQ(recovery::member_result_block(m.local_displacement_start_node), displacement(1, 2, kLocalDispStart));
    m.start_node_forces.reset();
    m.local_displacement_end_node.reset();
    // The unary plus turns each lambda into a plain function pointer. Without it the two lambdas
    // would have different types and could not share one braced list.
    for (auto read : {+[](const MemberResult& r) { (void)recovery::member_result_block(r.start_node_forces); },
                      +[](const MemberResult& r) { (void)recovery::member_result_block(r.local_displacement_end_node); }}) {
        try {
            read(m);
            // ADD_FAILURE lets the loop go on, so the second field is still tried when the first
            // one fails to throw.
            ADD_FAILURE() << "expected an internal error";
        } catch (const InternalError& e) {
            EXPECT_STREQ(e.what(), "member-result block read after result_filter strip (internal ordering bug)");
        }
    }
}

// ---------------------------------------------------------------------------
// Result requests

ResultRequest request(ResultBlock block) {
    // Sets the block alone. The remaining members keep their defaults, which the tests below show
    // to mean no narrowing by end, component, id or limit state.
    ResultRequest r;
    r.block = block;
    return r;
}

EntitySelector members_by_id(Ids ids) { return {EntitySelector::Members{std::move(ids)}}; }

// The returned reference points into the selections held by d, so d has to outlive it and must not
// be run again while it is in use. If the call left no selections, value() throws and the test
// fails at once.
const std::vector<ResultSelection>& run(ZELK& d, std::vector<ResultRequest> requests) {
    d.analysis.options.result_requests = std::move(requests);
    apply_result_requests(d);
    return d.results->selections.value();
}

// Builds a vector of strings from literals, so that it can be compared directly with the fields
// and result_sets of a selection.
std::vector<std::string> names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST(ResultRequests, OneRequestGivesCaseAndCombinationSelections) {
    ZELK d = solved_document();
    const auto& sel = run(d, {request(B::reactions), request(B::node_displacements)});
    // Two requests times two groups. The order is by request first, then load cases before
    // combinations.
    ASSERT_EQ(sel.size(), 4u);

    EXPECT_EQ(sel[0].request, 0u);
    EXPECT_EQ(sel[0].block, B::reactions);
    EXPECT_EQ(sel[0].group, ResultSetKind::loadcases);
    EXPECT_EQ(sel[0].result_sets, names({"LC1", "LC2"}));
    EXPECT_EQ(sel[0].fields, names({"nodal_forces"}));
    EXPECT_EQ(sel[0].components, (std::vector{C::fx, C::fy, C::fz, C::mx, C::my, C::mz, C::bw}));
    EXPECT_EQ(sel[0].ids, (Ids{1, 3, 5}));
    // The size is sets × ids × fields × components, here 2 · 3 · 1 · 7 = 42. Values are flattened
    // in that order with the component running fastest.
    ASSERT_EQ(sel[0].values.size(), 2u * 3u * 1u * 7u);
    EXPECT_EQ(sel[0].values.front(), v(1, 1, kReaction, 0));
    // Seven components of node 1 come first, so index 7 is the fx of the second listed id, node 3.
    EXPECT_EQ(sel[0].values[7], v(1, 3, kReaction, 0));
    // 21 skips the whole first load case (3 nodes × 7), 7 skips node 1 and 6 picks the last
    // component. The value is 20000 + 300 + 110 + 6 = 20416.
    EXPECT_EQ(sel[0].values[21 + 7 + 6], v(2, 3, kReaction, 6));

    // Only combination-typed sets whose id names a combination; the result
    // type decides, not the map a set sits in.
    EXPECT_EQ(sel[1].request, 0u);
    EXPECT_EQ(sel[1].group, ResultSetKind::loadcombinations);
    // C-orphan drops out because no combination has id 99, and Z-case because its type is a load
    // case. C-none stays: lacking a limit state matters only when the request asks for one.
    EXPECT_EQ(sel[1].result_sets, names({"C-SLS", "C-ULS", "C-none"}));
    EXPECT_EQ(sel[1].values.size(), 3u * 3u * 7u);

    EXPECT_EQ(sel[2].request, 1u);
    EXPECT_EQ(sel[2].group, ResultSetKind::loadcases);
    EXPECT_EQ(sel[2].fields, names({"displacement"}));
    EXPECT_EQ(sel[2].components, (std::vector{C::dx, C::dy, C::dz, C::rx, C::ry, C::rz, C::warp}));
    EXPECT_EQ(sel[2].ids, (Ids{1, 2, 3, 4, 5}));
    // Index 34 is the last component of the fifth node in LC1.
    EXPECT_EQ(sel[2].values[7 * 4 + 6], v(1, 5, kNodeDisp, 6));
    EXPECT_EQ(sel[3].request, 1u);
    EXPECT_EQ(sel[3].group, ResultSetKind::loadcombinations);
}

TEST(ResultRequests, CombinationsByLimitStateAndById) {
    struct Case {
        const char* label;
        std::optional<LimitState> limit_state;
        Ids combination_ids;
        std::vector<std::string> sets;
    };
    const std::vector<Case> cases{
        // The first combination of id 11 is SLS; the later ULS entry of the
        // same id does not count, and no limit state is never selected.
        {"ULS", LimitState::ULS, {}, names({"C-ULS"})},
        {"SLS", LimitState::SLS, {}, names({"C-SLS"})},
        {"by id, in name order", std::nullopt, {12, 10}, names({"C-ULS", "C-none"})},
        {"id and limit state together", LimitState::ULS, {11, 12}, {}},
        {"an id without a result set", std::nullopt, {99, 12}, names({"C-none"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ZELK d = solved_document();
        ResultRequest r = request(B::reactions);
        r.limit_state = c.limit_state;
        // The two conditions are joined by and: ULS with ids 11 and 12 gives nothing, since 11
        // counts as SLS and 12 has no limit state. Id 99 adds nothing either; C-orphan carries it,
        // but no combination does.
        r.load_combination_ids = c.combination_ids;
        const auto& sel = run(d, {r});
        // Naming a limit state or combination ids drops the load-case group, so one selection
        // remains. It is still written when no set matches.
        ASSERT_EQ(sel.size(), 1u);
        EXPECT_EQ(sel[0].group, ResultSetKind::loadcombinations);
        EXPECT_EQ(sel[0].result_sets, c.sets);
        // With no result set selected there is nothing to take ids from, so the list is empty and
        // the size below becomes 0.
        EXPECT_EQ(sel[0].ids, (c.sets.empty() ? Ids{} : Ids{1, 3, 5}));
        EXPECT_EQ(sel[0].values.size(), c.sets.size() * 3u * 7u);
    }
}

TEST(ResultRequests, GlobalEndForcesAtTheEndWithChosenComponents) {
    ZELK d = solved_document();
    ResultRequest r = request(B::global_end_forces);
    r.end = RequestEnd::End;
    // Given in reverse of the default order to show that the request's order is kept, both in the
    // component list and in the values.
    r.components = {C::mz, C::fx};
    r.load_combination_ids = {10, 11};
    const auto& sel = run(d, {r});
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(sel[0].fields, names({"end_node_forces"}));
    EXPECT_EQ(sel[0].components, (std::vector{C::mz, C::fx}));
    // Sets follow the name order of the map. Id 10 comes first in the request, yet its set C-ULS
    // comes second here.
    EXPECT_EQ(sel[0].result_sets, names({"C-SLS", "C-ULS"}));
    EXPECT_EQ(sel[0].ids, (Ids{1, 2, 3}));
    // Combination, then member, then mz before fx; the end field has code 1.
    EXPECT_EQ(sel[0].values, (std::vector<double>{30115, 30110, 30215, 30210, 30315, 30310,  //
                                                  40115, 40110, 40215, 40210, 40315, 40310}));
}

TEST(ResultRequests, LocalEnvelopesWithDefaults) {
    ZELK d = solved_document();
    // With one load case left, the first selection holds a single set, and its whole value list
    // can be written out below.
    d.results->loadcases.erase("LC2");
    ResultRequest r = request(B::local_envelopes);
    r.members = {members_by_id({2})};
    const auto& sel = run(d, {r});
    ASSERT_EQ(sel.size(), 2u);
    EXPECT_EQ(sel[0].fields, names({"local_maximums", "local_minimums"}));
    EXPECT_EQ(sel[0].ids, (Ids{2}));
    // All seven maximums come before the first minimum: 10260 to 10266, then 10270 to 10276. The
    // field index runs slower than the component.
    std::vector<double> expected;
    for (int field : {kLocalMax, kLocalMin})
        for (int c = 0; c < 7; ++c) expected.push_back(v(1, 2, field, c));
    EXPECT_EQ(sel[0].values, expected);
}

TEST(ResultRequests, EndPicksOneOfTwoFields) {
    struct Case {
        ResultBlock block;
        std::optional<RequestEnd> end;
        std::vector<std::string> fields;
        // Code of the first field expected in the selection; it fixes the value at the start of
        // each load case's share.
        int first_field;
    };
    const std::vector<Case> cases{
        {B::local_end_forces, RequestEnd::Start, names({"local_start_forces"}), kLocalStart},
        {B::local_end_forces, std::nullopt, names({"local_start_forces", "local_end_forces"}), kLocalStart},
        {B::global_end_forces, RequestEnd::Start, names({"start_node_forces"}), kStartNode},
        {B::global_envelopes, std::nullopt, names({"maximums", "minimums"}), kMax},
        {B::local_displacements, RequestEnd::End, names({"local_displacement_end_node"}), kLocalDispEnd},
        {B::local_displacements, RequestEnd::Start, names({"local_displacement_start_node"}), kLocalDispStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(recovery::result_block_name(c.block));
        ZELK d = solved_document();
        ResultRequest r = request(c.block);
        r.end = c.end;
        r.members = {members_by_id({3})};
        const auto& sel = run(d, {r});
        EXPECT_EQ(sel[0].fields, c.fields);
        // Two load cases, one member and seven components, so 14 values for one field and 28 for
        // two.
        ASSERT_EQ(sel[0].values.size(), 2u * c.fields.size() * 7u);
        EXPECT_EQ(sel[0].values[0], v(1, 3, c.first_field, 0));
        // The second load case starts after the first one's values.
        EXPECT_EQ(sel[0].values[c.fields.size() * 7u], v(2, 3, c.first_field, 0));
    }
    ZELK d = solved_document();
    const auto& sel = run(d, {request(B::local_displacements)});
    EXPECT_EQ(sel[0].components, (std::vector{C::dx, C::dy, C::dz, C::rx, C::ry, C::rz, C::warp}));
}

TEST(ResultRequests, IdsAreThoseEveryResultSetHolds) {
    ZELK d = solved_document();
    // Each group takes the ids common to its own sets. A gap in LC2 therefore shortens the
    // load-case lists and leaves the combination lists alone, while the gap in C-ULS does the
    // reverse.
    d.results->loadcases.at("LC2").member_results.erase(3);
    d.results->loadcombinations.at("C-ULS").reaction_nodes.erase(5);
    ResultRequest members = request(B::local_end_forces);
    // Member 4 is rigid: it has no result anywhere.
    members.members = {members_by_id({4, 3, 1})};
    const auto& sel = run(d, {members, request(B::reactions)});
    ASSERT_EQ(sel.size(), 4u);
    EXPECT_EQ(sel[0].ids, (Ids{1}));  // member 3 lacks in LC2
    EXPECT_EQ(sel[1].ids, (Ids{1, 3}));
    EXPECT_EQ(sel[2].ids, (Ids{1, 3, 5}));
    EXPECT_EQ(sel[3].ids, (Ids{1, 3}));  // node 5 lacks in C-ULS
    // Three combinations times two common nodes times seven components. Every set contributes the
    // same ids, so the flat list has no gaps to mark.
    EXPECT_EQ(sel[3].values.size(), 3u * 2u * 7u);
}

TEST(ResultRequests, NodeSelection) {
    struct Case {
        const char* label;
        ResultBlock block;
        NodeSelector nodes;
        Ids ids;
    };
    // Nodes come from the chain of members in the model. Set 7 holds members 1 and 3, which gives
    // nodes 1, 2, 3 and 4; the classification beam matches member 3 alone, with nodes 3 and 4, of
    // which just 3 has a reaction.
    const std::vector<Case> cases{
        {"ids in any order, repeated", B::node_displacements, {NodeSelector::Nodes{{5, 3, 5}}}, {3, 5}},
        {"an id without a reaction", B::reactions, {NodeSelector::Nodes{{2, 3}}}, {3}},
        {"members sharing a node", B::node_displacements,
         {NodeSelector::NodesOfMembers{{members_by_id({1, 2})}}}, {1, 2, 3}},
        {"end nodes without reactions drop out", B::reactions,
         {NodeSelector::NodesOfMembers{{members_by_id({1, 2})}}}, {1, 3}},
        {"a member set", B::node_displacements,
         {NodeSelector::NodesOfMembers{{EntitySelector{EntitySelector::MemberSets{{7}}}}}}, {1, 2, 3, 4}},
        {"every member, the rigid one included", B::node_displacements,
         {NodeSelector::NodesOfMembers{{EntitySelector{EntitySelector::AllMembers{}}}}}, {1, 2, 3, 4, 5}},
        {"classification", B::reactions,
         {NodeSelector::NodesOfMembers{{EntitySelector{EntitySelector::MemberClassification{"beam"}}}}}, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ZELK d = solved_document();
        ResultRequest r = request(c.block);
        r.nodes = c.nodes;
        const auto& sel = run(d, {r});
        ASSERT_EQ(sel.size(), 2u);
        EXPECT_EQ(sel[0].ids, c.ids);
        EXPECT_EQ(sel[1].ids, c.ids);
        ASSERT_EQ(sel[0].values.size(), 2u * c.ids.size() * 7u);
        const int field = c.block == B::reactions ? kReaction : kNodeDisp;
        // The last value belongs to the second load case, the highest id and component 6. Finding
        // it there checks the order of all three at once.
        EXPECT_EQ(sel[0].values.back(), v(2, c.ids.back(), field, 6));
    }
}

TEST(ResultRequests, ResolveMemberSelectors) {
    // The document can be const because resolving selectors reads the model and not the results.
    const ZELK d = solved_document();
    using S = EntitySelector;
    struct Case {
        const char* label;
        std::vector<EntitySelector> selectors;
        // No value means no restriction, whereas an empty set means that no member matches.
        // Confusing the two would turn a selector without a match into a request for every member.
        std::optional<std::set<std::uint32_t>> ids;
    };
    // Resolving does not check ids against the model: 9 stays although there is no such member,
    // and unknown member set 8 simply adds nothing. Once one selector asks for every member, the
    // others no longer matter, whichever comes first.
    const std::vector<Case> cases{
        {"empty list: every member", {}, std::nullopt},
        {"ids, then every member", {members_by_id({1}), S{S::AllMembers{}}}, std::nullopt},
        {"every member, then ids", {S{S::AllMembers{}}, members_by_id({1})}, std::nullopt},
        {"ids kept as given", {members_by_id({9, 2, 2})}, std::set<std::uint32_t>{2, 9}},
        {"member sets", {S{S::MemberSets{{7, 8}}}}, std::set<std::uint32_t>{1, 3}},
        {"classification is exact", {S{S::MemberClassification{"Beam"}}}, std::set<std::uint32_t>{1}},
        {"letter case differs", {S{S::MemberClassification{"COLUMN"}}}, std::set<std::uint32_t>{}},
        {"no trimming", {S{S::MemberClassification{"Beam "}}}, std::set<std::uint32_t>{}},
        {"plate selectors add nothing",
         {S{S::AllPlates{}}, S{S::PlateSurfaces{{1}}}, S{S::PlateElements{{7}}}},
         std::set<std::uint32_t>{}},
        {"union", {S{S::MemberClassification{"Column"}}, S{S::MemberSets{{7}}}}, std::set<std::uint32_t>{1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(recovery::resolve_member_selectors(d.model, c.selectors), c.ids);
    }
}

TEST(ResultRequests, MemberSelectorsInARequest) {
    ZELK d = solved_document();
    ResultRequest upper = request(B::global_envelopes);
    // Matches neither Beam nor beam, so the resolved set is empty.
    upper.members = {EntitySelector{EntitySelector::MemberClassification{"BEAM"}}};
    ResultRequest all = request(B::global_envelopes);
    all.members = {members_by_id({1}), EntitySelector{EntitySelector::AllMembers{}}};
    const auto& sel = run(d, {upper, all});
    ASSERT_EQ(sel.size(), 4u);
    // A selector without a match still yields its selection, with the result sets named and no ids
    // or values. Readers can thus tell an empty answer from a missing one.
    EXPECT_TRUE(sel[0].ids.empty());
    EXPECT_TRUE(sel[0].values.empty());
    EXPECT_EQ(sel[0].result_sets, names({"LC1", "LC2"}));
    // Index 2 is the load-case selection of the second request. Asking for every member still
    // leaves out rigid member 4, as it has no results.
    EXPECT_EQ(sel[2].ids, (Ids{1, 2, 3}));
}

TEST(ResultRequests, SectionBlocksArePassedOverButCounted) {
    ZELK d = solved_document();
    const auto& sel = run(d, {request(B::section_forces), request(B::internal_force_series), request(B::reactions)});
    ASSERT_EQ(sel.size(), 2u);
    // The request number is the position in the full request list. The two section requests give
    // no selections but keep positions 0 and 1.
    EXPECT_EQ(sel[0].request, 2u);
    EXPECT_EQ(sel[1].request, 2u);
}

TEST(ResultRequests, WithoutCombinationsTheCombinationGroupIsEmpty) {
    ZELK d = solved_document();
    d.results->loadcombinations.clear();
    ResultRequest r = request(B::local_end_forces);
    r.end = RequestEnd::Start;
    r.components = {C::fz};
    const auto& sel = run(d, {r});
    ASSERT_EQ(sel.size(), 2u);
    // The two groups are not treated alike: an empty combination group is still written, with its
    // fields and components filled in, while an empty load-case group is left out, as the second
    // half of the test shows.
    EXPECT_EQ(sel[1].group, ResultSetKind::loadcombinations);
    EXPECT_EQ(sel[1].fields, names({"local_start_forces"}));
    EXPECT_EQ(sel[1].components, std::vector{C::fz});
    EXPECT_TRUE(sel[1].result_sets.empty());
    EXPECT_TRUE(sel[1].ids.empty());
    EXPECT_TRUE(sel[1].values.empty());

    // Without load-case result sets there is no load-case group either.
    ZELK only_combinations = solved_document();
    only_combinations.results->loadcases.clear();
    const auto& one = run(only_combinations, {request(B::reactions)});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].group, ResultSetKind::loadcombinations);
}

TEST(ResultRequests, EmptiesTheEntityMapsOfEverySet) {
    ZELK d = solved_document();
    // Three placeholder selections stand for an earlier evaluation, so that replacing them can be
    // told from adding to them.
    d.results->selections = std::vector<ResultSelection>(3);
    const auto before = untouched_parts(*d.results);
    // An empty request list is still a present one: it selects nothing, yet the maps are emptied
    // and the old selections cleared. An unset list would leave everything alone.
    const auto& sel = run(d, {});
    EXPECT_TRUE(sel.empty());  // earlier selections replaced
    for (const auto* map : {&d.results->loadcases, &d.results->loadcombinations}) {
        // Guards the loop below, which would pass without checking anything if the map itself had
        // been cleared.
        ASSERT_FALSE(map->empty());
        for (const auto& [name, r] : *map) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(r.member_results.empty());
            EXPECT_TRUE(r.displacement_nodes.empty());
            EXPECT_TRUE(r.reaction_nodes.empty());
        }
    }
    EXPECT_EQ(untouched_parts(*d.results), before);

    // Sets no request selected are emptied as well.
    ZELK narrowed = solved_document();
    ResultRequest r = request(B::reactions);
    r.load_combination_ids = {10};
    // The request reads one set, C-ULS. The checks that follow look at a load case and another
    // combination, neither of which it selected.
    run(narrowed, {r});
    EXPECT_TRUE(narrowed.results->loadcases.at("LC1").reaction_nodes.empty());
    EXPECT_TRUE(narrowed.results->loadcombinations.at("C-SLS").member_results.empty());
}

TEST(ResultRequests, WithoutRequestsOrResultsNothingChanges) {
    ZELK d = solved_document();
    // Without requests even a selection from an earlier evaluation must remain; it is part of the
    // text compared below.
    d.results->selections = std::vector<ResultSelection>(1);
    const std::string before = bundle_text(d);
    apply_result_requests(d);
    EXPECT_EQ(bundle_text(d), before);

    ZELK none;
    none.analysis.options.result_requests = std::vector{request(B::reactions)};
    EXPECT_NO_THROW(apply_result_requests(none));
    EXPECT_FALSE(none.results.has_value());
}

TEST(ResultRequests, SelectionsReadBackAsWritten) {
    ZELK d = solved_document();
    ResultRequest r = request(B::global_end_forces);
    r.end = RequestEnd::End;
    r.components = {C::mz, C::fx};
    r.load_combination_ids = {10};
    r.members = {members_by_id({2})};
    // The returned selections are not needed here, as the test reads them from the written text.
    run(d, {r});
    const std::string text = bundle_text(d);
    // Pins the key order and the number format: whole values are written with a decimal part, so
    // mz of member 2 in C-ULS appears as 40215.0 and fx as 40210.0.
    EXPECT_NE(text.find(R"("selections":[{"request":0,"block":"global_end_forces","group":"loadcombinations",)"
                        R"("fields":["end_node_forces"],"components":["mz","fx"],"result_sets":["C-ULS"],)"
                        R"("ids":[2],"values":[40215.0,40210.0]}])"),
              std::string::npos)
        << text;
    const auto back = json::read_text<ResultsBundle>(text);
    // Compares the typed selections as well, which shows that the written text loses nothing of
    // them.
    EXPECT_EQ(back.selections, d.results->selections);
}

// Validation keeps components to their block's kind; a request that slipped
// past it is a defect, reported with the component's name.
TEST(ResultRequests, ComponentOfTheWrongKindIsAnInternalError) {
    struct Case {
        ResultBlock block;
        ResultComponent component;
        const char* message;
    };
    // bw and warp both sit at position 6 of their kind but are not interchangeable, so bw on a
    // displacement block is refused like fx.
    const std::vector<Case> cases{
        {B::reactions, C::dx, "internal error: entered unreachable code: validated: Dx is not a force component"},
        {B::node_displacements, C::fx,
         "internal error: entered unreachable code: validated: Fx is not a displacement component"},
        {B::local_displacements, C::bw,
         "internal error: entered unreachable code: validated: Bw is not a displacement component"},
    };
    for (const Case& c : cases) {
        ZELK d = solved_document();
        ResultRequest r = request(c.block);
        r.components = {c.component};
        d.analysis.options.result_requests = std::vector{r};
        try {
            apply_result_requests(d);
            // Goes on to the next case after a missing exception, with the message naming the case
            // that failed.
            ADD_FAILURE() << "expected an internal error for " << c.message;
        } catch (const InternalError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ResultRequests, EntityIdsAndBlockNames) {
    Results r = result_set("LC1", LoadReference::load_case(1), 1);
    // Node 4 is taken out so that the expected ids must come from this set's own map and not from
    // the full node range.
    r.displacement_nodes.erase(4);
    using Set = std::set<std::uint32_t>;
    EXPECT_EQ(recovery::result_set_entity_ids(r, B::reactions), (Set{1, 3, 5}));
    EXPECT_EQ(recovery::result_set_entity_ids(r, B::node_displacements), (Set{1, 2, 3, 5}));
    // The member blocks share one id source, the keys of the member map, so all three give the
    // same ids.
    for (const ResultBlock b : {B::local_envelopes, B::global_end_forces, B::local_displacements})
        EXPECT_EQ(recovery::result_set_entity_ids(r, b), (Set{1, 2, 3}));

    // The names stand in enumerator order, because the loop casts each index to a ResultBlock.
    // Inserting or reordering a block needs the same change here.
    const std::vector<std::string> expected{"local_envelopes",     "global_envelopes",   "local_end_forces",
                                            "global_end_forces",   "section_forces",     "internal_force_series",
                                            "local_displacements", "node_displacements", "reactions"};
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(recovery::result_block_name(static_cast<ResultBlock>(i)), expected[i]);
}

// A solved document as written by the engine, trimmed and written again.
TEST(ResultSelection, SolvedDocumentFromJson) {
    std::ifstream in(std::string(ZELK_FIXTURES_DIR) + "/solved_small.json");
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();

    // Read from the text again for each half of the test, since both kinds of trimming change the
    // document in place.
    ZELK filtered = read_document_json(text.str());
    filtered.analysis.options.result_filter = std::vector{B::reactions};
    apply_result_filter(filtered);
    const std::string out = json::write_text(*filtered.results);
    EXPECT_EQ(out.find("start_node_forces"), std::string::npos);
    // The opening quote after the brace makes the pattern match a map with at least one entry. An
    // emptied map is written as {} and does not match.
    EXPECT_EQ(out.find("\"displacement_nodes\":{\""), std::string::npos);
    EXPECT_NE(out.find("\"reaction_nodes\":{\""), std::string::npos);
    EXPECT_NE(out.find("\"member_displacements\""), std::string::npos);

    ZELK requested = read_document_json(text.str());
    ResultRequest r = request(B::reactions);
    r.limit_state = LimitState::ULS;
    const auto& sel = run(requested, {r});
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(sel[0].result_sets, names({"ULS 1"}));
    // The lambda is called on the spot and passes on the sink's buffer, so the whole document, and
    // not just the results, is written and read again.
    const auto back = read_document_json([&] {
        json::Sink sink;
        write_document_json(requested, sink);
        return sink.buf;
    }());
    EXPECT_EQ(back.results->selections, requested.results->selections);
    // The request chose combinations by limit state, yet the load cases have to come back emptied
    // too.
    for (const auto& [name, set] : back.results->loadcases) EXPECT_TRUE(set.member_results.empty()) << name;
}

}  // namespace
}  // namespace zelk
