/*
 * Solves load combinations on geometry of their own and gathers the outcome for the result bundle.
 * For each combination the working model is cloned, its nodes are shifted, the shifted members are
 * checked, and the copy is prepared and solved; the record and the load totals are then taken from
 * that same prepared copy. Shifts are first summed per node from one snapshot of the coordinates
 * and written to the nodes only at the end, so no imperfection sees the effect of another. A
 * solver error becomes a failure of its own combination, while the calling thread merges outcomes
 * in input order after the parallel part. The distances that scale a translation also supply the
 * reaches reported to callers, so both follow the same rules.
 */
#include "pipeline/imperfections.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/memory.hpp"
#include "core/parallel.hpp"
#include "linear/batched.hpp"
#include "linear/cached_solver.hpp"
#include "linear/linear_solve.hpp"
#include "linear/store_results.hpp"
#include "model/prepared_model.hpp"
#include "nonlinear/second_order_entries.hpp"
#include "pipeline/lateral_torsional_warning.hpp"
#include "pipeline/messages.hpp"
#include "pipeline/model_copy.hpp"
#include "pipeline/solve_stages.hpp"
#include "pipeline/trace.hpp"

namespace zelk::pipeline {

namespace {

using Vec3 = std::array<double, 3>;

// An absolute limit in the units of whatever is compared with it, not one relative to the size of
// the model.
constexpr double kNegligible = kNegligibleImperfection;

Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }
// The order of the arguments matters: swapping them reverses the result, and with it the side to
// which a sway leans.
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The look-ups of one combination's copy, taken before any node moves.
struct Geometry {
    // Coordinates are held by value, so they stay unshifted while the model's nodes are being
    // moved.
    std::unordered_map<std::uint32_t, Vec3> nodes;
    // This map and the one for members point into the model's own vectors. The model must outlive
    // the Geometry, and those vectors must not grow or be reassigned meanwhile; changing node
    // coordinates is harmless.
    std::unordered_map<std::uint32_t, const document::MemberSet*> member_sets;
    std::unordered_map<std::uint32_t, const document::Member*> members;
    // Node ids in document order, because iterating the hash map would give an unspecified order.
    std::vector<std::uint32_t> node_order;
};

Geometry geometry_of(const document::Model& model) {
    Geometry g;
    for (const document::Node& n : model.nodes) {
        g.nodes.emplace(n.id, Vec3{n.X, n.Y, n.Z});
        g.node_order.push_back(n.id);
    }
    for (const document::MemberSet& s : model.member_sets) g.member_sets.emplace(s.id, &s);
    for (const document::Member& m : model.members) g.members.emplace(m.id, &m);
    return g;
}

using Shifts = std::unordered_map<std::uint32_t, Vec3>;

// The first shift of a node starts from zero and later ones add to it, so imperfections superpose:
// two translations of 0.01 along X leave the node 0.02 away. A node without an entry is not moved
// at all.
void add_shift(Shifts& shifts, std::uint32_t node, double scale, const Vec3& direction) {
    Vec3& d = shifts.try_emplace(node, Vec3{0.0, 0.0, 0.0}).first->second;
    for (int k = 0; k < 3; ++k) d[k] += scale * direction[k];
}

// A member set's nodes with their distances from its reference node (the
// start of its first member), sorted by distance: nodes and members the
// model lacks are passed by. Empty where the set cannot be placed.
std::vector<std::pair<std::uint32_t, double>> set_distances(const Geometry& g, std::uint32_t set_id) {
    const auto set_it = g.member_sets.find(set_id);
    if (set_it == g.member_sets.end() || set_it->second->member_ids.empty() || g.members.empty()) return {};
    const std::vector<std::uint32_t>& member_ids = set_it->second->member_ids;
    // Without its first member or that member's start node the set has no origin to measure from,
    // so the whole set is given up. A later member that is missing only drops out of the set.
    const auto first = g.members.find(member_ids.front());
    if (first == g.members.end()) return {};
    const auto reference = g.nodes.find(first->second->start_node_id);
    if (reference == g.nodes.end()) return {};
    const Vec3 p0 = reference->second;

    // Each node is kept once although neighbouring members share it: members 1-2 and 2-3 give 1,
    // 2, 3. A second entry for node 2 would give it its shift twice.
    std::vector<std::uint32_t> set_nodes;
    for (const std::uint32_t member_id : member_ids) {
        const auto m = g.members.find(member_id);
        if (m == g.members.end()) continue;
        for (const std::uint32_t node : {m->second->start_node_id, m->second->end_node_id})
            if (std::find(set_nodes.begin(), set_nodes.end(), node) == set_nodes.end()) set_nodes.push_back(node);
    }
    std::vector<std::pair<std::uint32_t, double>> distances;
    for (const std::uint32_t node : set_nodes) {
        // The reference node was found above, so the result has at least that node, at distance 0.
        const auto p = g.nodes.find(node);
        if (p != g.nodes.end()) distances.emplace_back(node, norm(minus(p->second, p0)));
    }
    // Callers read the farthest distance from the last element, so the ascending order is part of
    // the contract. Nodes at equal distance keep the order in which the members named them.
    std::stable_sort(distances.begin(), distances.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    return distances;
}

// Distances are straight lines from the reference node, not lengths along the members. With nodes
// at 0, 3 and 6 and a magnitude of 0.02, the shifts are 0, 0.01 and 0.02. The axis may have any
// length, as only its direction counts. A node that belongs to two of the listed sets receives the
// shift of both.
void add_translation(const Geometry& g, const document::TranslationImperfection& t, Shifts& shifts) {
    const Vec3 axis = t.axis;
    const double axis_length = norm(axis);
    for (const std::uint32_t set_id : t.memberset_ids) {
        const std::vector<std::pair<std::uint32_t, double>> distances = set_distances(g, set_id);
        // The test for an empty list has to come before the last element is read.
        if (axis_length < kNegligible || distances.empty()) continue;
        const double farthest = distances.back().second;
        // Where all nodes of the set coincide, the ratio below would divide by zero.
        if (farthest <= kNegligible) continue;
        const Vec3 unit{axis[0] / axis_length, axis[1] / axis_length, axis[2] / axis_length};
        for (const auto& [node, d] : distances) add_shift(shifts, node, t.magnitude * (d / farthest), unit);
    }
}

// Example: axis (0, 1, 0) and height direction (0, 0, 1) give the direction (1, 0, 0). With a
// magnitude of 0.005, a node 4 above the reference point moves by +0.02 along X, and one 2 below
// it by -0.01.
void add_sway(const Geometry& g, const document::SwayImperfection& s, Shifts& shifts) {
    if (std::fabs(s.magnitude) < kNegligible) return;
    const Vec3 h = s.height_direction;
    // An axis parallel to the height direction gives a zero product and so no direction to lean
    // in; the length test below then drops the sway.
    const Vec3 c = cross(s.axis, h);
    const double h_length = norm(h);
    const double c_length = norm(c);
    if (h_length < kNegligible || c_length < kNegligible || g.node_order.empty()) return;
    const Vec3 up{h[0] / h_length, h[1] / h_length, h[2] / h_length};
    const Vec3 direction{c[0] / c_length, c[1] / c_length, c[2] / c_length};
    const Vec3 origin = s.reference_point;
    // Nodes below the reference point move the other way: nothing is clamped.
    for (const std::uint32_t node : g.node_order)
        add_shift(shifts, node, s.magnitude * dot(minus(g.nodes.at(node), origin), up), direction);
}

// Below this a member has no axis (the limit validation applies to the
// document's geometry).
constexpr double kShortestMember = 1e-9;

// Validation saw the document's geometry only: a shift that brings the two
// ends of a member together would leave it without an axis, which no later
// stage can handle. Refused with the member named.
void refuse_collapsed_members(const document::Model& model, std::uint32_t combination_id) {
    // Coordinates are read afresh from the model, since this check is about the nodes after their
    // shift. It must therefore run after the imperfections are applied and before the copy is
    // prepared.
    std::unordered_map<std::uint32_t, Vec3> nodes;
    for (const document::Node& n : model.nodes) nodes.emplace(n.id, Vec3{n.X, n.Y, n.Z});
    const document::MemberEndOffset none{};
    for (const document::Member& m : model.members) {
        const auto a = nodes.find(m.start_node_id);
        const auto b = nodes.find(m.end_node_id);
        if (a == nodes.end() || b == nodes.end()) continue;
        const document::MemberEndOffset& s = m.start_offset ? *m.start_offset : none;
        const document::MemberEndOffset& e = m.end_offset ? *m.end_offset : none;
        // The length is taken between the offset ends, not between the nodes: two nodes at one
        // point still pass when their offsets hold the ends apart, and distinct nodes fail when
        // the offsets bring the ends together.
        const Vec3 axis = minus(Vec3{b->second[0] + e.X, b->second[1] + e.Y, b->second[2] + e.Z},
                                Vec3{a->second[0] + s.X, a->second[1] + s.Y, a->second[2] + s.Z});
        // Written as a negated >= so that a NaN length is refused too; a plain < would let it
        // through.
        if (!(norm(axis) >= kShortestMember))
            throw Error(messages::kImperfectMemberCollapsed, document::drawn_member_id(m), combination_id,
                        m.start_node_id, m.end_node_id);
    }
}

// The combination solved on its prepared imperfect copy; throws the error
// text of the failing step, prefixed as the stage reports it.
recovery::SolvedSet solve_on_copy(const model::PreparedModel& copy, const recovery::ResultSets& load_cases,
                                  std::uint32_t id, bool second_order) {
    const document::AnalysisOptions& options = copy.options();
    if (second_order) {
        try {
            // The stiffness pattern is the copy's own: a rigid link's
            // transformation follows its offsets, which the shift changes.
            return nonlinear::solve_second_order_combination(
                copy, load_cases, id, options.max_iterations.value_or(linear::kDefaultMaxIterations),
                nonlinear::second_order_stage(copy, linear::cache_symbolic_factorization(copy)),
                solve_trace_to_log());
        } catch (const Error& e) {
            throw Error(e, message_text(messages::kImperfectSecondOrderFailed, id, e.message()));
        }
    }
    // One-way supports need their engagement loop, from no lifted support,
    // as in every other first-order solve; otherwise one factorisation of
    // the copy's own stiffness.
    if (any_support_nonlinear_condition(copy.model().nodal_supports)) {
        try {
            return solve_combination_on_own_state(copy, load_cases, id);
        } catch (const Error& e) {
            throw Error(e, message_text(messages::kImperfectFailed, id, e.message()));
        }
    }
    // Declared outside the try blocks so that the factorisation and the solve can each report
    // failure under a message of their own while the factor stays alive for the solve.
    std::optional<linear::LinearSolverCache> cache;
    try {
        cache.emplace(linear::precompute_linear_solver(copy));
    } catch (const Error& e) {
        throw Error(e, message_text(messages::kImperfectPrecomputeFailed, id, e.message()));
    }
    try {
        return linear::solve_with_cached_factorization(copy, load_cases, id, *cache, solve_trace_to_log());
    } catch (const Error& e) {
        throw Error(e, message_text(messages::kImperfectFailed, id, e.message()));
    }
}

}  // namespace

std::unordered_map<std::uint32_t, double> translation_reaches(const document::Model& model,
                                                              const document::Analysis& analysis) {
    std::unordered_map<std::uint32_t, double> reaches;
    bool any = false;
    for (const document::ImperfectionCase& ic : analysis.imperfection_cases)
        any = any || !ic.translation_imperfections.empty();
    // Spares the look-up maps when no case has a translation imperfection.
    if (!any) return reaches;
    const Geometry g = geometry_of(model);
    for (const document::ImperfectionCase& ic : analysis.imperfection_cases)
        for (const document::TranslationImperfection& t : ic.translation_imperfections)
            for (const std::uint32_t set_id : t.memberset_ids) {
                // A set named by several imperfections has one reach, as it depends on the
                // geometry alone and not on axis or magnitude.
                if (reaches.contains(set_id)) continue;
                const std::vector<std::pair<std::uint32_t, double>> distances = set_distances(g, set_id);
                // The same limit as in add_translation: a set missing from the result is one whose
                // nodes that function would leave in place.
                if (!distances.empty() && distances.back().second > kNegligible)
                    reaches.emplace(set_id, distances.back().second);
            }
    return reaches;
}

// The two values of `listed` split the combinations into complementary groups. With combinations
// 1, 2, 3 and a case listing 2 and 9, true gives 2 and false gives 1, 3; the unknown id 9 appears
// in neither.
std::vector<std::uint32_t> combination_ids_with_imperfections(const document::Analysis& analysis, bool listed) {
    std::set<std::uint32_t> imperfect;
    for (const document::ImperfectionCase& ic : analysis.imperfection_cases)
        imperfect.insert(ic.load_combinations.begin(), ic.load_combinations.end());
    std::vector<std::uint32_t> ids;
    for (const document::LoadCombination& c : analysis.load_combinations)
        if (imperfect.contains(c.id) == listed) ids.push_back(c.id);
    return ids;
}

// Each call adds to the coordinates it finds, so a second call on the same copy would shift the
// nodes again. It needs a fresh clone for each combination.
void apply_geometric_imperfections(document::ZELK& copy, std::uint32_t combination_id) {
    std::vector<const document::ImperfectionCase*> cases;
    for (const document::ImperfectionCase& ic : copy.analysis.imperfection_cases) {
        const std::vector<std::uint32_t>& listed = ic.load_combinations;
        if (std::find(listed.begin(), listed.end(), combination_id) != listed.end()) cases.push_back(&ic);
    }
    if (cases.empty()) return;
    // Taken once, before the loop at the end changes any node; heights and distances for all cases
    // come from this snapshot.
    const Geometry g = geometry_of(copy.model);
    Shifts shifts;
    for (const document::ImperfectionCase* ic : cases) {
        for (const document::TranslationImperfection& t : ic->translation_imperfections) add_translation(g, t, shifts);
        for (const document::SwayImperfection& s : ic->sway_imperfections) add_sway(g, s, shifts);
    }
    for (document::Node& n : copy.model.nodes) {
        const auto it = shifts.find(n.id);
        if (it == shifts.end()) continue;
        n.X += it->second[0];
        n.Y += it->second[1];
        n.Z += it->second[2];
    }
}

namespace {

// One combination of the imperfect stage: its written set with the applied
// totals, or the failure.
struct ImperfectOutcome {
    // Either the record and the totals are set, or `failure` is; the stage tests `failure` first
    // and reads the record only without it.
    std::optional<document::Results> record;
    std::optional<AppliedLoadTotals> totals;
    std::optional<std::string> failure;
};

// Runs concurrently for several combinations, with `working`, `perfect`, `kept` and `load_cases`
// shared between them and only read. All that changes is local to the call. Only Error is turned
// into a failure here; any other exception passes on to the caller.
ImperfectOutcome solve_imperfect_combination(const document::ZELK& working, const model::PreparedModel& perfect,
                                             const model::KeptBlocks& kept,
                                             const recovery::ResultSets& load_cases, std::uint32_t id,
                                             bool second_order) {
    ImperfectOutcome outcome;
    try {
        document::ZELK copy = clone_model(working);
        apply_geometric_imperfections(copy, id);
        // A lambda called on the spot lets the prepared model be const while errors of the check
        // and the preparation get the combination's prefix. Errors of the solve already carry
        // theirs, so the outer handler stores the message as it is.
        const model::PreparedModel prepared = [&] {
            try {
                refuse_collapsed_members(copy.model, id);
                // The copy is moved into the prepared model and must not be used after this; the
                // check for collapsed members has to read it first.
                return model::PreparedModel(std::move(copy), kept, perfect.pieces());
            } catch (const Error& e) {
                throw Error(e, message_text(messages::kImperfectFailed, id, e.message()));
            }
        }();
        recovery::SolvedSet solved = solve_on_copy(prepared, load_cases, id, second_order);
        // Needs the solved set intact, so it comes before the set is moved into the record.
        if (second_order) warn_of_moments_past_critical(critical_moments(prepared), solved, prepared);
        outcome.record = linear::result_set_record(prepared, std::move(solved));
        // Uses the displacement nodes of the record just written, so the two steps cannot be
        // swapped.
        outcome.totals = result_set_applied_totals(prepared, document::LoadReference::load_combination(id),
                                                   outcome.record->displacement_nodes);
    } catch (const Error& e) {
        // An error in the totals arrives after the record was stored; dropping the record keeps a
        // failed combination from holding results as well.
        outcome.record.reset();
        outcome.failure = e.message();
    }
    return outcome;
}

}  // namespace

ImperfectStageResults run_imperfect_combination_stage(const document::ZELK& working, const model::PreparedModel& perfect,
                                                      const model::KeptBlocks& kept,
                                                      const recovery::ResultSets& load_cases,
                                                      const std::vector<std::uint32_t>& combination_ids,
                                                      double solve_bytes) {
    ImperfectStageResults stage;
    if (combination_ids.empty()) return stage;
    logging::info(logging::kAnalysisTarget, "Solving {} combo(s) with geometric imperfections (individual geometry).",
                  combination_ids.size());
    const bool second_order = second_order_analysis(working.model, working.analysis);
    // Each combination on its own copy, side by side in slices that bound how
    // many copies exist at once (to second order by memory too, as the other
    // second-order stages: a shift of the nodes leaves the stiffness pattern,
    // so the perfect model's factor sizes each solve); the sets, totals and
    // failures are taken in input order, so the stage gives the same whatever
    // finished first.
    const std::size_t n = combination_ids.size();
    const std::size_t side_by_side =
        second_order ? second_order_solves_side_by_side(n, solve_bytes) : parallel::max_parallel_solves(n);
    std::vector<ImperfectOutcome> outcomes = parallel::parallel_map_in_slices(n, side_by_side, [&](std::size_t i) {
        ImperfectOutcome outcome = solve_imperfect_combination(working, perfect, kept, load_cases,
                                                               combination_ids[i], second_order);
        // Called once the copy and its prepared model have been destroyed with the inner call, so
        // that their memory can be given back before further combinations are solved.
        release_freed_memory();
        return outcome;
    });
    const document::LoadIndex loads(working.analysis);
    for (std::size_t i = 0; i < n; ++i) {
        ImperfectOutcome& outcome = outcomes[i];
        if (outcome.failure) {
            // Logs the text before it is moved into the failure list below.
            logging::warn(logging::kAnalysisTarget, "Imperfect combo failed to solve: {}", *outcome.failure);
            const document::LoadCombination* combination = loads.load_combination(combination_ids[i]);
            stage.failures.push_back(document::SolveFailure{combination_ids[i],
                                                            combination != nullptr ? combination->name : std::string(),
                                                            std::move(*outcome.failure)});
            continue;
        }
        // Totals are keyed by the name in the record, so they must be stored before the record is
        // moved out. Of two sets with the same name, the later one's totals stay, which matches
        // how the sets themselves are stored in the bundle.
        if (outcome.totals)
            stage.totals.insert_or_assign(
                AppliedTotalsKey{model::ResultKind::LoadCombination, outcome.record->name}, *outcome.totals);
        stage.sets.push_back(std::move(*outcome.record));
    }
    return stage;
}

void store_imperfect_results(ImperfectStageResults& stage, document::ResultsBundle& bundle) {
    for (document::Results& r : stage.sets) {
        // The name is copied out first because the record that holds it is moved away in the same
        // call that needs it as the key.
        std::string name = r.name;
        bundle.loadcombinations.insert_or_assign(std::move(name), std::move(r));
    }
    // The elements have been moved from, so they are discarded; the stage then counts as empty and
    // a second call adds nothing. The totals are left in place for the caller.
    stage.sets.clear();
    for (document::SolveFailure& f : stage.failures) bundle.solve_failures.push_back(std::move(f));
    stage.failures.clear();
}

}  // namespace zelk::pipeline
