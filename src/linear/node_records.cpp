/*
 * Builds the layout that says which node each row of a result set's two node blocks belongs to,
 * fills flat arrays over it from displacement and reaction vectors, and later takes nodes out
 * again. node_block_layout fixes the row order; node_arrays gathers by that order and keeps the
 * layout as a shared pointer, so several sets can point to one. drop_node_results sends result
 * sets and mode shapes through one NodeDropper per call, which replaces a layout together with the
 * rows that depend on it. Arrays and layout must therefore change as a pair.
 */
#include "linear/node_records.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>

#include "assembly/support_dofs.hpp"
#include "core/error.hpp"
#include "core/messages.hpp"

namespace zelk::linear {

namespace {

std::size_t node_base(const elements::DofLayout& dofs, std::uint32_t node_id, std::size_t length) {
    const std::size_t b = dofs.node_base(node_id);
    // All seven entries must fit, even when the caller copies six. With a length of 14, a base of
    // 7 passes (14 > 14 is false) and a base of 8 does not.
    if (b + 7 > length) index_out_of_bounds();
    return b;
}

}  // namespace

std::shared_ptr<const document::NodeBlockLayout> node_block_layout(const model::PreparedModel& prepared) {
    const document::Model& model = prepared.model();
    auto layout = std::make_shared<document::NodeBlockLayout>();
    // Ascending and once each, as the records' map has them.
    // The nodes inside divided members too: the self-checks take moments
    // about them before they are dropped (drop_node_results); and the nodes
    // the results report inside member elements.
    std::vector<std::uint32_t> ids = assembly::connected_node_ids(model);
    for (const elements::HostedNode& hosted : prepared.dof_layout().hosted_nodes) ids.push_back(hosted.node);
    // std::unique removes only neighbouring equals, so the sort has to come first: 5, 2, 5 becomes
    // 2, 5, 5 and then 2, 5.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    layout->displacement_ids = std::move(ids);
    std::unordered_map<std::uint32_t, const document::Node*> first_of_id;
    // emplace leaves an existing entry alone, so a repeated id keeps pointing to its first node.
    for (const document::Node& node : model.nodes) first_of_id.emplace(node.id, &node);
    std::map<std::uint32_t, document::NodeBlockLayout::Reaction> reactions;
    for (const document::Node& node : model.nodes) {
        if (!node.nodal_support) continue;
        const document::Node* first = first_of_id.at(node.id);
        // The later supported node wins here. Two nodes with id 4, at x = 0 with support 1 and at
        // x = 1 with support 2, give one record with support 2 and x = 0.
        reactions.insert_or_assign(node.id, document::NodeBlockLayout::Reaction{
                                                node.id, *node.nodal_support, {first->X, first->Y, first->Z}});
    }
    layout->reactions.reserve(reactions.size());
    // The map runs in ascending id order, and that becomes the row order of the reaction block.
    for (const auto& [id, reaction] : reactions) layout->reactions.push_back(reaction);
    return layout;
}

std::vector<double> gather_node_values(const elements::DofLayout& dofs, std::span<const std::uint32_t> ids,
                                       std::span<const double> v) {
    // Row k holds the values of ids[k]; with seven values a node, the third node fills entries 14
    // to 20.
    std::vector<double> out(document::kNodeArrayStride * ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const std::size_t b = node_base(dofs, ids[k], v.size());
        std::copy(v.begin() + static_cast<std::ptrdiff_t>(b),
                  v.begin() + static_cast<std::ptrdiff_t>(b + document::kNodeArrayStride),
                  out.begin() + static_cast<std::ptrdiff_t>(document::kNodeArrayStride * k));
    }
    return out;
}

document::NodeArrays node_arrays(const elements::DofLayout& dofs, std::shared_ptr<const document::NodeBlockLayout> layout,
                                 std::span<const double> u, std::span<const double> reactions) {
    document::NodeArrays a;
    if (!dofs.completes_nodes()) {
        a.displacements = gather_node_values(dofs, layout->displacement_ids, u);
    } else {
        // The completion writes into the vector and u is read-only, so it works on a copy, made
        // only when the layout needs it.
        std::vector<double> whole(u.begin(), u.end());
        elements::complete_tied_nodes(dofs, whole);
        a.displacements = gather_node_values(dofs, layout->displacement_ids, whole);
    }
    // Reactions arrive already gathered, one row per record: three records need 21 values. Only
    // the size is checked, so the caller must keep the layout's order.
    if (reactions.size() != document::kNodeArrayStride * layout->reactions.size())
        index_out_of_bounds();
    a.reactions.assign(reactions.begin(), reactions.end());
    a.layout = std::move(layout);
    return a;
}

model::DofVector recorded_displacement(const model::PreparedModel& prepared, std::span<const double> u,
                                       bool with_warping) {
    model::DofVector v(u.size(), 0.0);
    const int count = with_warping ? 7 : 6;
    // Goes over the connected nodes without the hosted ones that node_block_layout adds.
    for (const std::uint32_t id : assembly::connected_node_ids(prepared.model())) {
        const std::size_t b = node_base(prepared.dof_layout(), id, u.size());
        std::copy(u.begin() + static_cast<std::ptrdiff_t>(b), u.begin() + static_cast<std::ptrdiff_t>(b) + count,
                  v.begin() + static_cast<std::ptrdiff_t>(b));
    }
    const std::size_t node_dofs = static_cast<std::size_t>(prepared.dof_layout().node_dof_count);
    // The entries behind the node DOFs are copied unchanged: with 16 entries and 14 node DOFs,
    // entries 14 and 15. The test keeps the range from starting past the end.
    if (u.size() > node_dofs)
        std::copy(u.begin() + static_cast<std::ptrdiff_t>(node_dofs), u.end(),
                  v.begin() + static_cast<std::ptrdiff_t>(node_dofs));
    return v;
}

namespace {

// Keeps a view of the ids, not a copy, so the caller's list must outlive it. Using one object for
// all sets of a call is what lets sets with a common layout share the reduced one.
class NodeDropper {
public:
    explicit NodeDropper(std::span<const std::uint32_t> ids) : ids_(ids) {}

    // The set's count of node displacements goes down with its entries: it
    // counts the nodes of the model the results report.
    void drop(document::Results& set) {
        std::size_t removed = 0;
        if (set.node_arrays.held()) {
            // Read before the drop, which puts another layout in place.
            const std::size_t before = set.node_arrays.layout->displacement_ids.size();
            drop(set.node_arrays);
            removed = before - set.node_arrays.layout->displacement_ids.size();
        } else {
            removed = drop(set.displacement_nodes);
            drop(set.reaction_nodes);
        }
        std::uint64_t& total = set.summary.total_displacements;
        // The count is unsigned, so the subtraction is capped: a total of 3 with 5 removed gives 0
        // instead of wrapping round.
        total -= std::min<std::uint64_t>(total, removed);
    }

    // Serves the records keyed by node id. For Results and NodeArrays the overloads that are not
    // templates match equally well and are preferred.
    template <class Map>
    std::size_t drop(Map& by_node) {
        std::size_t removed = 0;
        for (const std::uint32_t id : ids_) removed += by_node.erase(id);
        return removed;
    }

private:
    // The binary search relies on ids_ being ascending; in an unsorted list it could miss an id
    // and the node would stay.
    bool dropped(std::uint32_t id) const { return std::binary_search(ids_.begin(), ids_.end(), id); }

    // The rows of `values` (seven a node, over `old_ids`) of the nodes kept.
    std::vector<double> kept_rows(std::span<const double> values, const std::vector<std::uint32_t>& old_ids) const {
        // A block without values stays empty, whatever the number of ids; the loop below would
        // read rows that are not there.
        if (values.empty()) return {};
        std::vector<double> out;
        out.reserve(values.size());
        // With old ids 2, 5, 9 and 5 dropped, entries 0 to 6 and 14 to 20 remain.
        for (std::size_t k = 0; k < old_ids.size(); ++k)
            if (!dropped(old_ids[k]))
                out.insert(out.end(), values.begin() + static_cast<std::ptrdiff_t>(document::kNodeArrayStride * k),
                           values.begin() + static_cast<std::ptrdiff_t>(document::kNodeArrayStride * (k + 1)));
        return out;
    }

    void drop(document::NodeArrays& arrays) {
        // This copy keeps the old layout alive until its ids have been used for both blocks, even
        // if these arrays were its last owner.
        const std::shared_ptr<const document::NodeBlockLayout> old = arrays.layout;
        // Looking up a new layout inserts a null pointer, so the reduced layout is built at its
        // first use and reused for later sets with the same old one.
        std::shared_ptr<const document::NodeBlockLayout>& kept = layouts_[old.get()];
        if (!kept) {
            auto layout = std::make_shared<document::NodeBlockLayout>();
            for (const std::uint32_t id : old->displacement_ids)
                if (!dropped(id)) layout->displacement_ids.push_back(id);
            for (const document::NodeBlockLayout::Reaction& r : old->reactions)
                if (!dropped(r.node_id)) layout->reactions.push_back(r);
            kept = std::move(layout);
        }
        std::vector<std::uint32_t> reaction_ids;
        reaction_ids.reserve(old->reactions.size());
        for (const document::NodeBlockLayout::Reaction& r : old->reactions) reaction_ids.push_back(r.node_id);
        // Rows are matched by the old ids, since the values still lie in the old order.
        arrays.displacements = kept_rows(arrays.displacements, old->displacement_ids);
        arrays.reactions = kept_rows(arrays.reactions, reaction_ids);
        arrays.layout = kept;
    }

    std::span<const std::uint32_t> ids_;
    // Keyed by the address of the old layout, so two equal but separate layouts get a reduced one
    // each.
    std::map<const document::NodeBlockLayout*, std::shared_ptr<const document::NodeBlockLayout>> layouts_;
};

template <class Method>
void drop_seismic_method(NodeDropper& dropper, std::optional<Method>& method) {
    // A method that was not run has no sets to change.
    if (!method) return;
    for (auto& direction : method->per_direction) dropper.drop(direction.combined);
    dropper.drop(method->combined);
}

void drop_buckling(NodeDropper& dropper, document::BucklingResults& buckling) {
    for (document::BucklingMode& mode : buckling.modes) dropper.drop(mode.displacements);
}

}  // namespace

void drop_node_results(document::SeismicResults& seismic, std::span<const std::uint32_t> ids) {
    // With nothing to drop, the layouts stay as they are and are not rebuilt as equal copies.
    if (ids.empty()) return;
    NodeDropper dropper(ids);
    drop_seismic_method(dropper, seismic.modal_response_spectrum);
    drop_seismic_method(dropper, seismic.lateral_force);
}

void drop_node_results(document::ResultsBundle& bundle, std::span<const std::uint32_t> ids) {
    if (ids.empty()) return;
    NodeDropper dropper(ids);
    for (auto& [name, set] : bundle.loadcases) dropper.drop(set);
    for (auto& [name, set] : bundle.loadcombinations) dropper.drop(set);
    if (bundle.seismic) {
        drop_seismic_method(dropper, bundle.seismic->modal_response_spectrum);
        drop_seismic_method(dropper, bundle.seismic->lateral_force);
    }
    if (bundle.modal)
        for (document::ModeShape& mode : bundle.modal->modes) dropper.drop(mode.displacements);
    if (bundle.buckling) drop_buckling(dropper, *bundle.buckling);
    // A run may carry no results and is then passed over.
    if (bundle.buckling_runs)
        for (document::BucklingRun& run : *bundle.buckling_runs)
            if (run.results) drop_buckling(dropper, *run.results);
}

}  // namespace zelk::linear
