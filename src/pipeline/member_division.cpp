#include "pipeline/member_division.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <unordered_map>

#include "core/log.hpp"
#include "pipeline/model_copy.hpp"
#include "preparation/split_merge.hpp"
#include "dynamics/coarse_members.hpp"
#include "preparation/member_refinement.hpp"

namespace zelk::pipeline {

namespace {

// A set the corotational correction solved reads its axial forces from its
// chords; a P-Delta state (the correction not used) along the member axes.
bool corotational(const recovery::SolvedSet& set) {
    return set.solver_diagnostics.analysis_method == std::optional<std::string>("COROTATIONAL");
}

// Piece id to its drawn member and the share of the drawn length it takes.
struct DrawnPlace {
    std::uint32_t member = 0;
    double share = 1.0;
};

std::unordered_map<std::uint32_t, DrawnPlace> drawn_places(const preparation::MemberSplitMap& split) {
    std::unordered_map<std::uint32_t, DrawnPlace> places;
    for (const auto& [parent, pieces] : split)
        for (const preparation::SplitPiece& piece : pieces)
            places[piece.member_id] = {parent, piece.end_frac - piece.start_frac};
    return places;
}

}  // namespace

DividedDocument drawn_document(document::ZELK document, preparation::MemberSplitMap cut,
                               std::vector<preparation::SurfaceLoadShortfall> shortfalls) {
    DividedDocument drawn{std::move(document), cut, std::move(shortfalls), {}, {}, {}};
    drawn.cut = std::move(cut);
    return drawn;
}

DividedDocument copy_to_divide(const DividedDocument& model) {
    return {clone_model(model.document), model.split, model.shortfalls, model.internal_nodes, model.cut,
            model.divided};
}

void merge_drawn_member_results(document::ResultsBundle& bundle, const DividedDocument& model,
                                const model::KeptBlocks& blocks) {
    preparation::merge_split_member_results(bundle, model.divided, blocks, preparation::PieceCuts::Unloaded);
    preparation::merge_split_member_results(bundle, model.cut, blocks, preparation::PieceCuts::Loaded);
}

bool divide(DividedDocument& model, const preparation::MemberDivision& division) {
    // A member as drawn ends with at most kMostPieces pieces over every
    // round: each piece takes its share of them.
    const auto places = drawn_places(model.split);
    preparation::MemberDivision capped;
    for (const auto& [id, pieces] : division) {
        const auto place = places.find(id);
        const double share = place == places.end() ? 1.0 : place->second.share;
        const auto most = static_cast<std::uint32_t>(std::floor(preparation::kMostPieces * share + 1e-9));
        if (const std::uint32_t count = std::min(pieces, most); count > 1) capped[id] = count;
    }
    if (capped.empty()) return false;
    const std::size_t before = model.document.model.nodes.size();
    const preparation::MemberSplitMap divided = preparation::divide_members(model.document, capped);
    for (std::size_t i = before; i < model.document.model.nodes.size(); ++i)
        model.internal_nodes.insert(model.document.model.nodes[i].id);
    model.split = preparation::compose_split_maps(model.split, divided);
    model.divided = preparation::compose_split_maps(model.divided, divided);
    model.shortfalls = preparation::distribute_surface_loads(model.document);
    return true;
}

std::vector<double> largest_axial_forces(const model::PreparedModel& prepared, const recovery::ResultSets& sets) {
    std::vector<double> largest(prepared.model().members.size(), 0.0);
    for (const recovery::ResultKind kind : {recovery::ResultKind::LoadCase, recovery::ResultKind::LoadCombination})
        for (const auto& [name, set] : sets.sets(kind)) {
            // A set without equilibrium has no forces to divide for.
            if (set.displacement.size() != prepared.dof_count() || set.beyond_limit_load) continue;
            const std::vector<double> forces = preparation::bending_axial_forces(prepared, set.displacement, corotational(set));
            for (std::size_t i = 0; i < forces.size(); ++i)
                if (std::fabs(forces[i]) > std::fabs(largest[i])) largest[i] = forces[i];
        }
    return largest;
}

std::vector<double> largest_first_order_axial_forces(const model::PreparedModel& prepared,
                                                     const nonlinear::FirstOrderStarts& starts,
                                                     std::span<const std::uint32_t> combination_ids) {
    const document::Analysis& analysis = prepared.analysis();
    std::vector<double> largest(prepared.model().members.size(), 0.0);
    const auto take = [&](std::span<const double> u) {
        const std::vector<double> forces = preparation::bending_axial_forces(prepared, u, false);
        for (std::size_t i = 0; i < forces.size(); ++i)
            if (std::fabs(forces[i]) > std::fabs(largest[i])) largest[i] = forces[i];
    };
    if (analysis.options.solve_loadcases)
        for (const std::vector<double>& u : starts.displacements) take(u);
    for (const std::uint32_t id : combination_ids)
        if (const std::optional<std::vector<double>> u = starts.combination(prepared.loads(), id)) take(*u);
    return largest;
}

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

void name_buckled_members(const model::PreparedModel& prepared, const preparation::MemberSplitMap& split,
                          recovery::ResultSets& sets) {
    const auto places = drawn_places(split);
    const auto& members = prepared.model().members;
    for (const recovery::ResultKind kind : {recovery::ResultKind::LoadCase, recovery::ResultKind::LoadCombination})
        for (auto& [name, stored] : sets.sets(kind)) {
            const auto unstable = std::find_if(stored.errors.begin(), stored.errors.end(), [](const auto& m) {
                return m.code == "second_order_instability";
            });
            if (unstable == stored.errors.end() || stored.beyond_limit_load ||
                stored.displacement.size() != prepared.dof_count())
                continue;
            const std::vector<double> forces = preparation::bending_axial_forces(prepared, stored.displacement, corotational(stored));
            std::vector<std::uint32_t> buckled;
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (!(forces[i] < 0.0)) continue;
                const std::optional<preparation::BendingProperties> p =
                    preparation::bending_properties(prepared, members[i]);
                if (!p) continue;
                const auto place = places.find(members[i].id);
                const double share = place == places.end() ? 1.0 : place->second.share;
                const double drawn_length = p->length / share;
                const double euler = std::numbers::pi * std::numbers::pi * p->ei / (drawn_length * drawn_length);
                if (-forces[i] >= euler)
                    buckled.push_back(place == places.end() ? members[i].id : place->second.member);
            }
            if (buckled.empty()) continue;
            std::sort(buckled.begin(), buckled.end());
            buckled.erase(std::unique(buckled.begin(), buckled.end()), buckled.end());
            unstable->message += logging::format(
                " Member(s) {} carry more compression than their own buckling load between their ends (π²EI/L² "
                "about the weaker axis, L as drawn): they buckle on their own.",
                dynamics::member_id_list(buckled));
        }
}

std::unordered_map<std::uint32_t, std::uint32_t> drawn_member_map(const preparation::MemberSplitMap& split) {
    std::unordered_map<std::uint32_t, std::uint32_t> drawn;
    for (const auto& [parent, pieces] : split)
        for (const preparation::SplitPiece& piece : pieces) drawn[piece.member_id] = parent;
    return drawn;
}

}  // namespace zelk::pipeline
