// The result filter and the result requests: every request that the
// evaluation after the solves could not serve is refused here, by its
// position in the list.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <variant>

#include "document/analysis.hpp"
#include "preparation/validation_detail.hpp"

namespace zelk::preparation::detail {
namespace {

using document::RequestEnd;
using document::ResultBlock;
using document::ResultComponent;
using document::ResultRequest;

std::string_view result_block_name(ResultBlock block) { return json::written_name(block); }

// Section stations vary in number per member, so they cannot be laid out as
// one flat selection.
bool requestable(ResultBlock b) { return b != ResultBlock::section_forces && b != ResultBlock::internal_force_series; }

// Decides how a request picks its rows: check_request expects `nodes` for these two blocks and
// `members` for the others.
bool is_node_block(ResultBlock b) { return b == ResultBlock::node_displacements || b == ResultBlock::reactions; }

// Not the same split as is_node_block: reactions are selected by node but take force components,
// so they are left out here.
bool is_displacement_block(ResultBlock b) {
    return b == ResultBlock::local_displacements || b == ResultBlock::node_displacements;
}

// Relies on the declaration order of ResultComponent: dx and whatever is declared after it count
// as displacements. A force component added after dx would be misclassified.
bool is_displacement_component(ResultComponent c) { return c >= ResultComponent::dx; }

// Block and component must fall on the same side. For reactions with dx the comparison is false ==
// true, so it is refused; node_displacements with dx gives true == true and passes.
bool accepts_component(ResultBlock b, ResultComponent c) {
    return is_displacement_block(b) == is_displacement_component(c);
}

bool accepts_end(ResultBlock b) {
    return b == ResultBlock::local_end_forces || b == ResultBlock::global_end_forces ||
           b == ResultBlock::local_displacements;
}

// Adds a finding for each problem instead of stopping at the first, so one run can report several.
// The label opens each message and tells the user which request is meant.
void check_request(Context& ctx, const ResultRequest& req, const std::string& label) {
    const std::string_view block = result_block_name(req.block);
    if (!requestable(req.block)) {
        ctx.add("{}: `{}` has a varying number of stations per member and cannot be requested; use result_filter",
                label, block);
        // The block cannot be served whatever else the request says, so further findings on it
        // would only distract.
        return;
    }

    // Only components the block accepts enter the set, so an unsuitable one listed twice is
    // reported as unsuitable both times, not as a duplicate. An empty list adds no finding.
    std::unordered_set<ResultComponent> seen;
    for (const ResultComponent c : req.components) {
        if (!accepts_component(req.block, c))
            ctx.add("{}: `{}` has no component {}", label, block, document::display_name(c));
        else if (!seen.insert(c).second)
            ctx.add("{}: component {} is listed twice", label, document::display_name(c));
    }

    if (req.end && !accepts_end(req.block))
        ctx.add("{}: `end` applies to local_end_forces, global_end_forces and local_displacements, not `{}`", label,
                block);

    if (is_node_block(req.block)) {
        if (!req.members.empty()) ctx.add("{}: `members` applies to member blocks; select nodes with `nodes`", label);
        // Leaving `nodes` out is accepted, while giving it with an empty list is refused.
        if (req.nodes) {
            if (const auto* by_id = std::get_if<document::NodeSelector::Nodes>(&req.nodes->value)) {
                if (by_id->ids.empty()) ctx.add("{}: `nodes.ids` is empty", label);
                for (const std::uint32_t id : by_id->ids)
                    if (!ctx.nodes.contains(id)) ctx.add("{}: node {} does not exist", label, id);
            } else {
                // std::get throws if the variant holds anything else, so a third kind of node
                // selector needs its own branch before this one.
                const auto& of_members = std::get<document::NodeSelector::NodesOfMembers>(req.nodes->value);
                if (of_members.members.empty())
                    ctx.add("{}: `nodes.members` is empty", label);
                else
                    validate_member_selectors(of_members.members, label, ctx.members, ctx.member_sets, ctx.errors);
            }
        }
    } else {
        if (req.nodes)
            ctx.add("{}: `nodes` applies to node_displacements and reactions; select members with `members`", label);
        // An empty `members` list passes, because the loop over the selectors then has nothing to
        // check.
        validate_member_selectors(req.members, label, ctx.members, ctx.member_sets, ctx.errors);
    }

    const auto& combinations = ctx.analysis.load_combinations;
    if (!req.load_combination_ids.empty()) {
        std::unordered_set<std::uint32_t> existing;
        for (const auto& c : combinations) existing.insert(c.id);
        for (const std::uint32_t id : req.load_combination_ids)
            if (!existing.contains(id)) ctx.add("{}: load combination {} does not exist", label, id);
    }

    // Looks at all combinations of the analysis, independently of the ids listed in the request.
    if (req.limit_state) {
        const bool any = std::any_of(combinations.begin(), combinations.end(),
                                     [&](const auto& c) { return c.limit_state == req.limit_state; });
        if (!any)
            ctx.add("{}: no load combination has limit_state {}; set `limit_state` on the combinations to select by it",
                    label, document::display_name(*req.limit_state));
    }
}

}  // namespace

// Appends to the caller's error list and takes plain id sets, so it needs no Context. An empty
// selector list adds nothing; a caller that needs at least one selector must check that itself, as
// check_request does for `nodes.members`.
void validate_member_selectors(const std::vector<document::EntitySelector>& selectors, std::string_view label,
                               const IdSet& members, const IdSet& member_sets, ValidationErrors& errors) {
    using S = document::EntitySelector;
    // A selector kind that no branch below names passes without a finding.
    for (const S& selector : selectors) {
        if (const auto* m = std::get_if<S::Members>(&selector.value)) {
            for (const std::uint32_t id : m->ids)
                if (!members.contains(id)) errors.push_back(format_message("{}: member {} does not exist", label, id));
        } else if (const auto* s = std::get_if<S::MemberSets>(&selector.value)) {
            for (const std::uint32_t id : s->ids)
                if (!member_sets.contains(id))
                    errors.push_back(format_message("{}: member set {} does not exist", label, id));
        } else if (std::holds_alternative<S::AllPlates>(selector.value) ||
                   std::holds_alternative<S::PlateSurfaces>(selector.value) ||
                   std::holds_alternative<S::PlateElements>(selector.value)) {
            errors.push_back(format_message("{}: plate selectors cannot select member results", label));
        }
    }
}

void check_result_requests(Context& ctx) {
    const auto& options = ctx.analysis.options;
    if (!options.result_requests) return;
    // The conflict does not end the check: the requests are still examined, so their findings
    // appear in the same run.
    if (options.result_filter)
        ctx.add("analysis.options: result_filter and result_requests cannot be combined; use one");
    const auto& requests = *options.result_requests;
    // Positions count from 0, so the second request is reported as
    // analysis.options.result_requests[1].
    for (std::size_t i = 0; i < requests.size(); ++i)
        check_request(ctx, requests[i], format_message("analysis.options.result_requests[{}]", i));
}

}  // namespace zelk::preparation::detail
