/*
 * Numbers the unknowns of a model and records how member ends hang on them. Each distinct node
 * gets a block of kDofsPerNode DOFs, and scissor hinges and plate turns add connector DOFs behind
 * all node blocks. Member ends that do not simply follow their node get an override or rows of
 * terms over those DOFs, first from scissor hinges, then from the ties of nodes inside cut bars;
 * hosted nodes are expressed last, through the finished layout. Around a solution,
 * hand_on_tied_node_loads moves loads off tied nodes and complete_tied_nodes fills in the motion
 * of tied and hosted ones. The fingerprint condenses the model data that shape the numbering.
 */
#include "elements/dof_layout.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_set>
#include <utility>

#include "core/error.hpp"
#include "core/siphash.hpp"
#include "elements/element_dofs.hpp"
#include "elements/member_interior.hpp"
#include "elements/messages.hpp"
#include "elements/plate_turns.hpp"

namespace zelk::elements {
namespace {

// The byte stream the fingerprint hashes: little-endian integers, floats as
// their IEEE 754 bit patterns.
class HashStream {
public:
    void id(std::uint32_t v) { put(v, 4); }
    void count(std::uint64_t v) { put(v, 8); }
    void flag(bool v) { put(v ? 1 : 0, 8); }
    // Hashes the exact bits, so 0.0 and -0.0 count as different values.
    void real(double v) { put(std::bit_cast<std::uint64_t>(v), 8); }
    std::uint64_t hash() const { return siphash_1_3(bytes_); }

private:
    // Appends the low n bytes, lowest first, by shifting, so the stream does not depend on the
    // machine's byte order: id(258) appends 2, 1, 0, 0.
    void put(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    std::vector<std::uint8_t> bytes_;
};

// The six releases of a scissor hinge in their fixed order: translations x,
// y, z, then rotations x, y, z.
std::array<std::optional<double>, 6> scissor_releases(const document::ScissorHinge& h) {
    // build_dof_layout relies on this order: for index k, k / 3 selects translation or rotation
    // and k % 3 the axis.
    return {h.translational_release_x, h.translational_release_y, h.translational_release_z,
            h.rotational_release_x,    h.rotational_release_y,    h.rotational_release_z};
}

std::array<double, 3> to_array(const Vec3& v) { return {v.x(), v.y(), v.z()}; }

const Vec3& frame_row(const AxesFrame& f, int j) { return j == 0 ? f.x : (j == 1 ? f.y : f.z); }

}  // namespace

// A node's place is its rank among the sorted distinct ids, so neither input order nor repeats
// matter. Ids 7, 3, 7, 10 become 3, 7, 10 with places 0, 1, 2; their range is 8 and the table
// reads 1, 0, 0, 0, 2, 0, 0, 3.
NodeNumbering::NodeNumbering(std::vector<std::uint32_t> ids) : ids_(std::move(ids)) {
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    if (ids_.empty()) return;
    // A table of the ids' range where it costs no more than a few entries per
    // node: the usual numbering, gaps and all.
    const std::uint64_t range = std::uint64_t{ids_.back()} - ids_.front() + 1;
    // Three nodes allow a range up to 4 * 3 + 1024 = 1036. Beyond the limit table_ stays empty,
    // which is how find knows to search ids_ instead.
    if (range > 4 * std::uint64_t{ids_.size()} + 1024) return;
    first_ = ids_.front();
    table_.assign(static_cast<std::size_t>(range), 0);
    // Stores the place plus one, which leaves 0 to mark an id in a gap.
    for (std::size_t i = 0; i < ids_.size(); ++i) table_[ids_[i] - first_] = static_cast<std::uint32_t>(i + 1);
}

std::optional<std::size_t> NodeNumbering::find(std::uint32_t id) const {
    if (!table_.empty()) {
        // The test against first_ must come first: the ids are unsigned, and a smaller one would
        // wrap around in the subtraction.
        if (id < first_ || id - first_ >= table_.size()) return std::nullopt;
        const std::uint32_t slot = table_[id - first_];
        if (slot == 0) return std::nullopt;
        return slot - 1;
    }
    // Needs ids_ sorted, as the constructor leaves it; with no ids at all the search ends at once
    // and finds nothing.
    const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
    if (it == ids_.end() || *it != id) return std::nullopt;
    return static_cast<std::size_t>(it - ids_.begin());
}

// For ids that must be numbered: where find returns nothing, this throws an internal error.
std::size_t NodeNumbering::place(std::uint32_t id) const {
    if (const auto p = find(id)) return *p;
    throw InternalError(messages::kNodeNotNumbered, id);
}

// A DOF of a member end counts as released when it reaches a connector DOF, recognised by an index
// at or above node_dof_count. Rows take precedence over overrides when an end has both, and an end
// with neither gives all false. The rows of a tied bar node reach node DOFs only, so a tie does
// not read as a release.
std::array<bool, kDofsPerNode> DofLayout::released_end_dof_mask(std::uint32_t member_id, std::uint8_t end) const {
    std::array<bool, kDofsPerNode> mask{};
    const MemberEnd key{member_id, end};
    if (const auto rows = end_dof_rows.find(key); rows != end_dof_rows.end()) {
        for (int k = 0; k < kDofsPerNode; ++k)
            mask[k] = std::any_of(rows->second[k].begin(), rows->second[k].end(),
                                  [&](const DofTerm& t) { return t.dof >= node_dof_count; });
    } else if (const auto over = end_dof_overrides.find(key); over != end_dof_overrides.end()) {
        for (int k = 0; k < kDofsPerNode; ++k) mask[k] = over->second[k] >= node_dof_count;
    }
    return mask;
}

// Returns a right-handed orthonormal frame, or nothing for Local axes and for user axes that span
// no plane (not finite, zero or parallel). Callers treat an empty result as no frame to work with.
std::optional<AxesFrame> rotation_axes_frame(const document::ReleaseAxes& axes) {
    using Kind = document::ReleaseAxesKind;
    if (axes.kind == Kind::Local) return std::nullopt;
    if (axes.kind == Kind::Global) return AxesFrame{Vec3::UnitX(), Vec3::UnitY(), Vec3::UnitZ()};
    const Vec3 x(axes.user.x[0], axes.user.x[1], axes.user.x[2]);
    const Vec3 y(axes.user.y[0], axes.user.y[1], axes.user.y[2]);
    if (!x.allFinite() || !y.allFinite()) return std::nullopt;
    if (x.dot(x) == 0.0 || y.dot(y) == 0.0) return std::nullopt;
    const Vec3 xh = x / x.norm();
    // Takes from y its part along x: x = (2, 0, 0) and y = (1, 3, 0) give xh = (1, 0, 0), yp = (0,
    // 3, 0) and the frame of the unit axes.
    const Vec3 yp = y - xh.dot(y) * xh;
    // The limit is relative to the length of y, so the units of the input do not matter. It also
    // keeps the next division away from zero.
    if (yp.norm() <= 1e-9 * y.norm()) return std::nullopt;
    const Vec3 yh = yp / yp.norm();
    return AxesFrame{xh, yh, xh.cross(yh)};
}

// Finds the nodes where a member set with a scissor hinge meets something outside the set, and
// collects the set's member ends there. The sites point into model.scissor_hinges, so the model
// must outlive them. Their order, sets as in the model and nodes ascending, decides the numbering
// of the connector DOFs.
std::vector<ScissorHingeSite> node_member_incidence(const document::Model& model) {
    std::vector<ScissorHingeSite> sites;
    if (model.scissor_hinges.empty()) return sites;

    std::unordered_map<std::uint32_t, const document::ScissorHinge*> hinges;
    for (const auto& h : model.scissor_hinges) hinges[h.id] = &h;

    std::unordered_map<std::uint32_t, std::vector<MemberEnd>> ends_at_node;
    std::unordered_map<std::uint32_t, std::vector<const document::Member*>> members_by_id;
    for (const auto& m : model.members) {
        ends_at_node[m.start_node_id].push_back({m.id, 0});
        ends_at_node[m.end_node_id].push_back({m.id, 1});
        members_by_id[m.id].push_back(&m);
    }
    std::unordered_set<std::uint32_t> plate_nodes;
    for (const auto& p : model.plate_elements) plate_nodes.insert(p.node_ids.begin(), p.node_ids.end());

    for (const auto& set : model.member_sets) {
        if (!set.scissor_hinge) continue;
        const document::ScissorHinge* hinge = find_record(hinges, *set.scissor_hinge);
        if (hinge == nullptr) continue;
        // Drops repeated member ids but iterates in no defined order; the sort of set_nodes below
        // makes the result repeatable.
        const std::unordered_set<std::uint32_t> in_set(set.member_ids.begin(), set.member_ids.end());
        std::vector<std::uint32_t> set_nodes;
        for (const std::uint32_t id : in_set) {
            const auto members = members_by_id.find(id);
            if (members == members_by_id.end()) continue;
            for (const document::Member* m : members->second) {
                set_nodes.push_back(m->start_node_id);
                set_nodes.push_back(m->end_node_id);
            }
        }
        std::sort(set_nodes.begin(), set_nodes.end());
        set_nodes.erase(std::unique(set_nodes.begin(), set_nodes.end()), set_nodes.end());

        for (const std::uint32_t n : set_nodes) {
            ScissorHingeSite site{{}, hinge, n, set.id};
            bool has_outside = false;
            for (const MemberEnd& e : ends_at_node[n]) {
                if (in_set.contains(e.member_id))
                    site.member_ends.push_back(e);
                else
                    has_outside = true;
            }
            // A hinge needs two sides. If members 1 and 2 of the set meet only each other at a
            // node, there is nothing to turn against; a member 3 outside the set or a plate there
            // makes it a site.
            if (!has_outside && !plate_nodes.contains(n)) continue;
            // An absent list admits every such node, while a list that is present but empty admits
            // none.
            if (set.scissor_hinge_nodes && std::find(set.scissor_hinge_nodes->begin(), set.scissor_hinge_nodes->end(),
                                                     n) == set.scissor_hinge_nodes->end())
                continue;
            sites.push_back(std::move(site));
        }
    }
    return sites;
}

// Node ids are hashed sorted and without repeats, matching NodeNumbering, so reordering the nodes
// leaves the hash alone. Members and plates enter as counts, and the scissor data in model order.
// plate_turn_count is not computed here; build_dof_layout fills it in once the plate turns are
// added.
LayoutFingerprint dof_layout_fingerprint(const document::Model& model) {
    LayoutFingerprint f;
    std::vector<std::uint32_t> ids;
    ids.reserve(model.nodes.size());
    for (const auto& n : model.nodes) ids.push_back(n.id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    f.node_count = ids.size();
    HashStream node_stream;
    for (const std::uint32_t id : ids) node_stream.id(id);
    f.node_hash = node_stream.hash();
    f.member_count = model.members.size();
    f.plate_element_count = model.plate_elements.size();

    HashStream s;
    for (const auto& set : model.member_sets) {
        if (!set.scissor_hinge) continue;
        s.id(set.id);
        s.id(*set.scissor_hinge);
        // The length goes ahead of the ids so that lists cannot run into each other in the byte
        // stream.
        s.count(set.member_ids.size());
        for (const std::uint32_t id : set.member_ids) s.id(id);
        // Keeps an absent node list apart from an empty one, which node_member_incidence treats
        // differently.
        s.flag(set.scissor_hinge_nodes.has_value());
        if (set.scissor_hinge_nodes) {
            s.count(set.scissor_hinge_nodes->size());
            for (const std::uint32_t id : *set.scissor_hinge_nodes) s.id(id);
        }
    }
    for (const auto& h : model.scissor_hinges) {
        s.id(h.id);
        for (const auto& release : scissor_releases(h)) {
            s.flag(release.has_value());
            if (release) s.real(*release);
        }
        // Hashes the resulting frame instead of the raw input, so an x axis of (1, 0, 0) and one
        // of (2, 0, 0) count as the same. Axes without a frame add nothing.
        if (const auto frame = rotation_axes_frame(h.axes)) {
            for (int j = 0; j < 3; ++j) {
                s.count(3);
                for (int m = 0; m < 3; ++m) s.real(frame_row(*frame, j)[m]);
            }
        }
    }
    f.scissor_hash = s.hash();
    return f;
}

namespace {

// The translation of a bar's end point (its node, through its end offset) as
// rows over the node's DOFs: u + theta x offset.
std::array<DofRow, 3> end_point_rows(const DofLayout& layout, std::uint32_t node,
                                     const std::optional<document::MemberEndOffset>& offset) {
    const DofIndex b = layout.node_base(node);
    std::array<DofRow, 3> rows;
    for (int g = 0; g < 3; ++g) rows[g].push_back({b + static_cast<DofIndex>(g), 1.0});
    if (!offset) return rows;
    const Vec3 o(offset->X, offset->Y, offset->Z);
    for (int h = 0; h < 3; ++h) {
        // A unit rotation about axis h moves the end point by e_h x offset. With offset (0, 0, 2),
        // the rotation about x gives (0, -2, 0), so the y row gets the term {b + 3, -2}.
        const Vec3 arm = Vec3::Unit(h).cross(o);
        for (int g = 0; g < 3; ++g)
            if (arm[g] != 0.0) rows[g].push_back({b + 3 + static_cast<DofIndex>(h), arm[g]});
    }
    return rows;
}

// The terms of `row` with their coefficients summed per DOF, ascending, the
// zero ones left out.
DofRow summed(DofRow row) {
    // Sorting brings equal DOFs together, so comparing with the last output term is enough to
    // merge them. Zeros are erased only after the summing, because nonzero terms can cancel: {4,
    // 1}, {2, 3}, {4, -1} leaves {2, 3}.
    std::sort(row.begin(), row.end(), [](const DofTerm& a, const DofTerm& b) { return a.dof < b.dof; });
    DofRow out;
    for (const DofTerm& t : row) {
        if (!out.empty() && out.back().dof == t.dof)
            out.back().coefficient += t.coefficient;
        else
            out.push_back(t);
    }
    std::erase_if(out, [](const DofTerm& t) { return t.coefficient == 0.0; });
    return out;
}

// The ties of the nodes inside bars cut at point loads: a node where two
// pieces of one bar meet and nothing else (no other member, plate or
// support) is tied to the straight line between the nearest nodes along the
// bar that something else holds, or the bar's ends.
void tie_bar_nodes(const document::Model& model, DofLayout& layout) {
    std::unordered_map<std::uint32_t, std::vector<const document::Member*>> pieces;
    for (const document::Member& m : model.members)
        if (m.drawn_member && document::member_kind(m).pinned_bar) pieces[*m.drawn_member].push_back(&m);
    if (pieces.empty()) return;

    // Counts the ends of all members at a node, not just those of bar pieces, so that exactly 2 at
    // an inner node means the two pieces and nobody else.
    std::unordered_map<std::uint32_t, int> ends_at;
    for (const document::Member& m : model.members) {
        ++ends_at[m.start_node_id];
        ++ends_at[m.end_node_id];
    }
    std::unordered_set<std::uint32_t> plate_nodes;
    for (const document::PlateElement& e : model.plate_elements) plate_nodes.insert(e.node_ids.begin(), e.node_ids.end());
    std::unordered_map<std::uint32_t, const document::Node*> nodes;
    for (const document::Node& n : model.nodes) nodes.emplace(n.id, &n);
    const auto free_inside = [&](std::uint32_t id) {
        const auto n = nodes.find(id);
        return n != nodes.end() && !n->second->nodal_support && ends_at[id] == 2 && !plate_nodes.contains(id);
    };
    const auto position = [&](std::uint32_t id) {
        const document::Node& n = *nodes.at(id);
        return Vec3(n.X, n.Y, n.Z);
    };

    // The map has no defined order; sorting the ids makes the order of runs and tied nodes
    // repeatable.
    std::vector<std::uint32_t> drawn;
    drawn.reserve(pieces.size());
    for (const auto& [id, list] : pieces) drawn.push_back(id);
    std::sort(drawn.begin(), drawn.end());
    for (const std::uint32_t id : drawn) {
        // The pieces from the bar's start to its end, node to node.
        std::vector<const document::Member*>& list = pieces[id];
        std::unordered_map<std::uint32_t, const document::Member*> from;
        std::unordered_set<std::uint32_t> ends;
        for (const document::Member* m : list) {
            from.emplace(m->start_node_id, m);
            ends.insert(m->end_node_id);
        }
        const document::Member* first = nullptr;
        // The bar starts at the piece whose start node is no other piece's end. In a closed ring
        // there is no such piece, so the chain stays empty and the bar is skipped.
        for (const document::Member* m : list)
            if (!ends.contains(m->start_node_id)) first = m;
        std::vector<const document::Member*> chain;
        // The size limit ends the walk even where the pieces loop back on themselves.
        for (const document::Member* m = first; m != nullptr && chain.size() < list.size();) {
            chain.push_back(m);
            const auto next = from.find(m->end_node_id);
            m = next == from.end() ? nullptr : next->second;
        }
        // Ties are made only if every piece fits into one chain from start to end; branched or
        // broken bars keep their ordinary nodes.
        if (chain.size() != list.size() || !nodes.contains(chain.front()->start_node_id)) continue;

        // Runs of pieces between nodes that something else holds.
        std::size_t k = 0;
        // For a chain A-B-C-D with B free and C supported, the first run covers A-B-C and ties B.
        // The second is the single piece C-D, which has no inner node and makes no run.
        while (k < chain.size()) {
            std::size_t last = k;
            while (last + 1 < chain.size() && free_inside(chain[last]->end_node_id)) ++last;
            if (last > k) {
                const document::Member& a = *chain[k];
                const document::Member& b = *chain[last];
                const Vec3 start = position(a.start_node_id) +
                                   (a.start_offset ? Vec3(a.start_offset->X, a.start_offset->Y, a.start_offset->Z)
                                                   : Vec3::Zero());
                const Vec3 end = position(b.end_node_id) +
                                 (b.end_offset ? Vec3(b.end_offset->X, b.end_offset->Y, b.end_offset->Z) : Vec3::Zero());
                const double length = (end - start).norm();
                if (length > 0.0) {
                    const Vec3 axis = (end - start) / length;
                    TiedRun run;
                    run.start_node = a.start_node_id;
                    run.end_node = b.end_node_id;
                    run.start_point = end_point_rows(layout, a.start_node_id, a.start_offset);
                    run.end_point = end_point_rows(layout, b.end_node_id, b.end_offset);
                    run.axis = axis;
                    run.length = length;
                    for (std::size_t j = k; j <= last; ++j) run.pieces.push_back(chain[j]->id);
                    const std::size_t run_index = layout.tied_runs.size();
                    // These are the indices the tied nodes will get in the loop below, which must
                    // push them in the same order: with 5 tied nodes already present, a run of
                    // three pieces lists 5 and 6.
                    for (std::size_t j = k; j < last; ++j) run.nodes.push_back(layout.tied_nodes.size() + (j - k));
                    // The run has to be stored before its nodes are built, because tied_node_load
                    // looks it up through run_index.
                    layout.tied_runs.push_back(std::move(run));
                    for (std::size_t j = k; j < last; ++j) {
                        const std::uint32_t c = chain[j]->end_node_id;
                        // The node's position along the run as a fraction of its length: 4 along a
                        // run of 10 gives 0.4.
                        const double t = (position(c) - start).dot(axis) / length;
                        TiedNode tied{c, axis, {}, t, run_index};
                        // The tie's kinematics are the transpose of its
                        // statics: row g is where a unit force along g goes.
                        for (int g = 0; g < 3; ++g)
                            tied.translation[g] = tied_node_load(layout, tied, Vec3::Unit(g), Vec3::Zero());
                        const DofIndex base = layout.node_base(c);
                        std::array<DofRow, kDofsPerNode> rows;
                        for (int g = 0; g < 3; ++g) rows[g] = tied.translation[g];
                        // Only the translations are tied; the rotations and what follows them stay
                        // on the node's own DOFs.
                        for (int r = 3; r < kDofsPerNode; ++r) rows[r] = {{base + static_cast<DofIndex>(r), 1.0}};
                        // Both pieces that meet at the node get the same rows, which keeps them
                        // joined there. insert_or_assign replaces rows a scissor hinge may have
                        // left for these ends.
                        layout.end_dof_rows.insert_or_assign(MemberEnd{chain[j]->id, 1}, rows);
                        layout.end_dof_rows.insert_or_assign(MemberEnd{chain[j + 1]->id, 0}, rows);
                        layout.tied_node_index.emplace(c, layout.tied_nodes.size());
                        layout.tied_nodes.push_back(std::move(tied));
                    }
                }
            }
            k = last + 1;
        }
    }
}

}  // namespace

// Writes the motion of tied and hosted nodes into a vector `v` over the layout's DOFs, from the
// values already there. Call it once per vector: tied translations are overwritten, but hosted
// motion is added to what the node holds.
void complete_tied_nodes(const DofLayout& layout, std::span<double> v) {
    const auto value = [&](const DofRow& row) {
        double sum = 0.0;
        for (const DofTerm& term : row) {
            if (term.dof >= v.size()) index_out_of_bounds();
            sum += term.coefficient * v[term.dof];
        }
        return sum;
    };
    for (const TiedNode& tied : layout.tied_nodes) {
        // All three components are computed before any is written, since the rows also read the
        // node's own translations for the part along the bar.
        std::array<double, 3> u{};
        for (int g = 0; g < 3; ++g) u[g] = value(tied.translation[g]);
        const DofIndex base = layout.node_base(tied.node_id);
        for (int g = 0; g < 3; ++g) v[base + static_cast<DofIndex>(g)] = u[g];
    }
    // Comes after the ties so that a hosted row which reads a tied node's translation sees the
    // completed value.
    for (std::size_t k = 0; k < layout.hosted_nodes.size(); ++k) {
        std::array<double, kDofsPerNode> u{};
        for (int g = 0; g < kDofsPerNode; ++g) u[g] = value(layout.hosted_rows[k][g]);
        const DofIndex base = layout.node_base(layout.hosted_nodes[k].node);
        if (base + kDofsPerNode > v.size()) index_out_of_bounds();
        for (int g = 0; g < kDofsPerNode; ++g) v[base + static_cast<DofIndex>(g)] += u[g];
    }
}

namespace {

// The rows of each hosted node: its element's motion there over the DOFs
// its element reaches, a node off the element's axis (a slab's, on the line
// as drawn) turning with it.
void host_nodes(const document::Model& model, std::span<const HostedNode> hosted, DofLayout& layout) {
    if (hosted.empty()) return;
    const AssemblyContext context = build_assembly_context(model, nullptr);
    for (const HostedNode& h : hosted) {
        const document::Member* member = find_record(context.members, h.host);
        const document::Node* node = find_record(context.nodes, h.node);
        if (member == nullptr || node == nullptr) throw InternalError(messages::kHostedNodeMissing, h.node, h.host);
        const std::optional<Eigen::Matrix<double, kDofsPerNode, 14>> rows =
            member_interior_rows(*member, context, h.at, axis_arm(*member, context.nodes, *node, h.at));
        // A host without interior rows leaves the node out of the layout's hosted lists
        // altogether.
        if (!rows) continue;
        const ElementDofMap map = member_end_dofs(layout, *member);
        std::array<DofRow, kDofsPerNode> node_rows;
        for (int g = 0; g < kDofsPerNode; ++g) {
            // Several element DOFs can lead to the same layout DOF; the map sums them and yields
            // the terms in ascending order.
            std::map<DofIndex, double> terms;
            if (map.is_direct()) {
                for (int l = 0; l < 14; ++l) terms[map.direct().indices[l]] += (*rows)(g, l);
            } else {
                const ElementDofMap::Transformed& t = map.transformed();
                // Chains two linear maps: the node's motion over the 14 element DOFs, times those
                // element DOFs over the layout's DOFs.
                const Eigen::RowVectorXd over = rows->row(g) * t.transform;
                for (std::size_t j = 0; j < t.dofs.size(); ++j) terms[t.dofs[j]] += over[static_cast<Eigen::Index>(j)];
            }
            for (const auto& [dof, coefficient] : terms)
                if (coefficient != 0.0) node_rows[g].push_back({dof, coefficient});
        }
        // hosted_nodes and hosted_rows grow together, and complete_tied_nodes pairs them by index.
        layout.hosted_nodes.push_back(h);
        layout.hosted_rows.push_back(std::move(node_rows));
    }
}

}  // namespace

// Splits a load at a tied node into statically equivalent parts: the force along the bar stays at
// the node, the rest goes to the run's end points as on a simple beam. With axis x, length 10 and
// at = 0.4, a force (5, 10, 0) leaves 5 along x and sends 6 and 4 in y to start and end. A moment
// of 20 about z becomes the forces -2 and +2 in y, whose couple over 10 is 20 again.
TiedNodeShares tied_node_shares(const DofLayout& layout, const TiedNode& tied, const Vec3& force,
                                const Vec3& moment) {
    const TiedRun& run = layout.tied_runs[tied.run];
    const Vec3& x = run.axis;
    TiedNodeShares s;
    s.along = force.dot(x) * x;
    const Vec3 across = force - s.along;
    const Vec3 twist = moment.dot(x) * x;
    // The couple of opposite forces f at the end points whose moment, L x
    // cross f, is the moment's bending part B: f = B cross x / L.
    const Vec3 couple = (moment - twist).cross(x) / run.length;
    s.start_force = (1.0 - tied.at) * across - couple;
    s.end_force = tied.at * across + couple;
    s.start_moment = (1.0 - tied.at) * twist;
    s.end_moment = tied.at * twist;
    return s;
}

// Expresses the shares as loads on DOFs. tie_bar_nodes calls it with unit forces to obtain the
// tied translations, so changing the split here changes the kinematics in step with the statics.
DofRow tied_node_load(const DofLayout& layout, const TiedNode& tied, const Vec3& force, const Vec3& moment) {
    const TiedRun& run = layout.tied_runs[tied.run];
    const TiedNodeShares s = tied_node_shares(layout, tied, force, moment);
    DofRow row;
    const auto at_node = [&](std::uint32_t node, int first, const Vec3& v) {
        const DofIndex base = layout.node_base(node) + static_cast<DofIndex>(first);
        for (int h = 0; h < 3; ++h) row.push_back({base + static_cast<DofIndex>(h), v[h]});
    };
    // An end force acts at the bar's offset end point, so its rows also produce the moment it
    // exerts on the node.
    const auto at_point = [&](const std::array<DofRow, 3>& point, const Vec3& v) {
        for (int h = 0; h < 3; ++h)
            for (const DofTerm& term : point[h]) row.push_back({term.dof, term.coefficient * v[h]});
    };
    // The axial part goes to the tied node's own translations, which therefore stay in use along
    // the bar.
    at_node(tied.node_id, 0, s.along);
    at_point(run.start_point, s.start_force);
    at_point(run.end_point, s.end_force);
    at_node(run.start_node, 3, s.start_moment);
    at_node(run.end_node, 3, s.end_moment);
    return summed(std::move(row));
}

// Replaces the loads on tied nodes in `f` by their shares, adding to what the receiving DOFs
// already carry.
void hand_on_tied_node_loads(const DofLayout& layout, std::span<double> f) {
    for (const TiedNode& tied : layout.tied_nodes) {
        const DofIndex base = layout.node_base(tied.node_id);
        if (base + 6 > f.size()) index_out_of_bounds();
        Vec3 force;
        Vec3 moment;
        for (int g = 0; g < 3; ++g) {
            // The node's entries are read and cleared before anything is added back, since the
            // axial part returns to these same translation DOFs.
            force[g] = std::exchange(f[base + static_cast<DofIndex>(g)], 0.0);
            moment[g] = std::exchange(f[base + 3 + static_cast<DofIndex>(g)], 0.0);
        }
        if (force.isZero(0.0) && moment.isZero(0.0)) continue;
        for (const DofTerm& term : tied_node_load(layout, tied, force, moment)) {
            if (term.dof >= f.size()) index_out_of_bounds();
            f[term.dof] += term.coefficient;
        }
    }
}

// The order of the steps matters: nodes are numbered before the connectors that follow them, and
// hosted nodes come last because their rows read the member end DOFs set up by the earlier steps.
// The fingerprint `f` is stored as given, apart from its plate turn count.
std::shared_ptr<const DofLayout> build_dof_layout(const document::Model& model, const LayoutFingerprint& f,
                                                  std::span<const HostedNode> hosted) {
    auto layout = std::make_shared<DofLayout>();
    std::vector<std::uint32_t> ids;
    ids.reserve(model.nodes.size());
    for (const auto& n : model.nodes) ids.push_back(n.id);
    layout->nodes = NodeNumbering(std::move(ids));
    layout->node_dof_count = kDofsPerNode * static_cast<std::uint64_t>(layout->nodes.size());

    const auto make_connector = [&](unsigned axis_group, const Vec3& axis, double release, std::uint32_t node,
                                    std::vector<DofTerm> spring_terms) {
        // The index is taken before the push, so connectors are numbered without gaps behind the
        // node DOFs: with 700 of those, the first connector is 700.
        const DofIndex d = layout->node_dof_count + layout->connector_dofs.size();
        layout->connector_dofs.push_back({axis_group, to_array(axis), d, node});
        // A release of 0 is free: the connector DOF exists but no spring couples it to the node. A
        // positive value is the spring's stiffness.
        if (release > 0.0) layout->connector_springs.push_back({std::move(spring_terms), d, release});
        return d;
    };

    for (const ScissorHingeSite& site : node_member_incidence(model)) {
        const auto releases = scissor_releases(*site.hinge);
        if (std::none_of(releases.begin(), releases.end(), [](const auto& r) { return r.has_value(); })) continue;
        const std::optional<AxesFrame> frame = rotation_axes_frame(site.hinge->axes);
        // Local axes and unusable user axes produce no connectors here.
        if (!frame) continue;
        const DofIndex b = layout->node_base(site.node_id);

        // In global axes a released direction is a single node DOF, so swapping its index is
        // enough and no rows are needed. For k = 4 the group is 3 and the axis is y.
        if (site.hinge->axes.kind == document::ReleaseAxesKind::Global) {
            std::array<DofIndex, kDofsPerNode> override_dofs;
            for (int k = 0; k < kDofsPerNode; ++k) override_dofs[k] = b + k;
            for (int k = 0; k < 6; ++k) {
                if (!releases[k]) continue;
                override_dofs[k] = make_connector(3 * (k / 3), frame_row(*frame, k % 3), *releases[k], site.node_id,
                                                  {{b + k, 1.0}});
            }
            // All ends of the set at this node share the same connectors, which keeps them joined
            // to each other. If an end already has an override, the earlier one stays.
            for (const MemberEnd& e : site.member_ends) layout->end_dof_overrides.try_emplace(e, override_dofs);
            continue;
        }

        // User axes: the end follows the node in every held direction of the
        // frame and its own connector DOF in every released one.
        std::array<DofRow, kDofsPerNode> rows;
        for (int k = 0; k < kDofsPerNode; ++k) rows[k] = {{b + k, 1.0}};
        // Translations (0) and rotations (3) are handled apart, as a release in one group does not
        // mix with the other.
        for (const unsigned g : {0u, 3u}) {
            struct Released {
                Vec3 axis;
                DofIndex dof;
            };
            std::vector<Released> released;
            for (int j = 0; j < 3; ++j) {
                const auto& release = releases[g + j];
                if (!release) continue;
                const Vec3& e = frame_row(*frame, j);
                std::vector<DofTerm> terms;
                for (int m = 0; m < 3; ++m)
                    if (std::abs(e[m]) > 1e-14) terms.push_back({b + g + m, e[m]});
                released.push_back({e, make_connector(g, e, *release, site.node_id, std::move(terms))});
            }
            if (released.empty()) continue;
            // Builds u_end = (I - sum of e e^T) u_node + sum of e d over the released axes e. With
            // one released axis (0.6, 0.8, 0), row x is 0.64 and -0.48 on the node's x and y, plus
            // 0.6 on the connector. With all three released the node terms cancel to rounding
            // noise, which the 1e-14 limit drops.
            for (int l = 0; l < 3; ++l) {
                DofRow row;
                for (int m = 0; m < 3; ++m) {
                    double projected = 0.0;
                    for (const Released& r : released) projected += r.axis[l] * r.axis[m];
                    const double coefficient = (l == m ? 1.0 : 0.0) - projected;
                    if (std::abs(coefficient) > 1e-14) row.push_back({b + g + m, coefficient});
                }
                for (const Released& r : released)
                    if (std::abs(r.axis[l]) > 1e-14) row.push_back({r.dof, r.axis[l]});
                rows[g + l] = std::move(row);
            }
        }
        for (const MemberEnd& e : site.member_ends) layout->end_dof_rows.try_emplace(e, rows);
    }
    tie_bar_nodes(model, *layout);
    // Counted just before the plate turns are added, so the difference below covers their
    // connectors and not those of the scissor hinges.
    const std::size_t connectors = layout->connector_dofs.size();
    add_plate_turns(model, *layout);
    host_nodes(model, hosted, *layout);
    layout->fingerprint = f;
    layout->fingerprint.plate_turn_count = layout->connector_dofs.size() - connectors;
    return layout;
}

}  // namespace zelk::elements
