/*
 * Measures member lengths and the size of the structure, and turns the largest residual rows into
 * text. Node distances give the median member length; a fixed fraction of it is the threshold that
 * sorts members into rigid, short and other. The summary counts the member ends of each class at
 * every node, ranks the residual rows by magnitude and prints the counts beside each node row.
 */
#include "nonlinear/member_measures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "elements/dof_layout.hpp"

namespace zelk::nonlinear {

// The map holds pointers into model.nodes, so it is valid only while that vector lives and is not
// reallocated.
elements::NodeMap node_map_of(const document::Model& model) {
    elements::NodeMap nodes;
    nodes.reserve(model.nodes.size());
    for (const document::Node& n : model.nodes) nodes[n.id] = &n;
    return nodes;
}

std::optional<double> member_node_distance(const document::Member& member, const elements::NodeMap& nodes) {
    const document::Node* a = elements::find_record(nodes, member.start_node_id);
    const document::Node* b = elements::find_record(nodes, member.end_node_id);
    if (a == nullptr || b == nullptr) return std::nullopt;
    const double dx = b->X - a->X;
    const double dy = b->Y - a->Y;
    const double dz = b->Z - a->Z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double model_extent(const std::vector<document::Node>& nodes) {
    if (nodes.empty()) return 0.0;
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::array<double, 3> lo{inf, inf, inf};
    std::array<double, 3> hi{-inf, -inf, -inf};
    for (const document::Node& n : nodes) {
        const std::array<double, 3> p{n.X, n.Y, n.Z};
        for (std::size_t k = 0; k < 3; ++k) {
            // The running bound has to be the first argument: a comparison with NaN is false, so
            // std::min and std::max then return the bound and a NaN coordinate is skipped. Nodes
            // (0, 0, 0) and (3, 4, 0) give an extent of 5.
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    double sum = 0.0;
    for (std::size_t k = 0; k < 3; ++k) {
        const double span = hi[k] - lo[k];
        if (span > 0.0) sum += span * span;  // an axis with no finite coordinate adds nothing
    }
    return std::sqrt(sum);
}

double median_member_length(const document::Model& model) {
    const elements::NodeMap nodes = node_map_of(model);
    std::vector<double> lengths;
    lengths.reserve(model.members.size());
    for (const document::Member& m : model.members)
        if (const auto length = member_node_distance(m, nodes)) lengths.push_back(*length);
    if (lengths.empty()) return 0.0;
    // Integer halving takes index 1 of three lengths and index 2 of four. nth_element puts the
    // right value at that index without sorting the rest.
    const std::size_t middle = lengths.size() / 2;
    std::nth_element(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(middle), lengths.end());
    return lengths[middle];
}

MemberLengthClass member_length_class(const document::Member& member, const elements::NodeMap& nodes,
                                      double threshold) {
    // Tested before the length, so a rigid member below the threshold still counts as Rigid.
    if (document::member_kind(member).rigid) return MemberLengthClass::Rigid;
    const double length = member_node_distance(member, nodes).value_or(std::numeric_limits<double>::infinity());
    // The comparison is strict: at a threshold of 0.1 a length of 0.08 is Short and one of exactly
    // 0.1 is Other. A threshold of 0 makes no member Short.
    return threshold > length ? MemberLengthClass::Short : MemberLengthClass::Other;
}

std::string residual_rows_summary(const document::Model& model, std::span<const double> residual,
                                  const elements::NodeMap& nodes, const elements::NodeNumbering& numbering) {
    const std::uint64_t node_dof_count = elements::kDofsPerNode * std::uint64_t{numbering.size()};
    const double threshold = median_member_length(model) / kShortMemberDivisor;
    std::unordered_map<std::uint32_t, std::array<std::uint64_t, 3>> ends_at_node;
    for (const document::Member& m : model.members) {
        // The enum value is the array index, so its numbering must match the rigid, short, other
        // order of the printed counts.
        const auto c = static_cast<std::size_t>(member_length_class(m, nodes, threshold));
        // A node's first access creates its three counts as zeros. Ends are counted, not members,
        // so a member with both ends at one node adds two.
        ++ends_at_node[m.start_node_id][c];
        ++ends_at_node[m.end_node_id][c];
    }

    std::vector<std::pair<std::size_t, double>> rows(residual.size());
    for (std::size_t i = 0; i < residual.size(); ++i) rows[i] = {i, std::fabs(residual[i])};
    const std::size_t shown = std::min(kSummaryRows, rows.size());
    // Descending magnitude, a NaN above every number; a stable order keeps
    // equal magnitudes in ascending index order.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
        // Two NaNs compare as equal here. A bare `>` would make NaN equivalent to every number,
        // which breaks the strict weak ordering the sort relies on.
        if (std::isnan(a.second) || std::isnan(b.second)) return std::isnan(a.second) && !std::isnan(b.second);
        return a.second > b.second;
    });

    static constexpr const char* kDofNames[elements::kDofsPerNode] = {"UX", "UY", "UZ", "RX", "RY", "RZ", "WARP"};
    std::string out;
    for (std::size_t r = 0; r < shown; ++r) {
        const auto [i, magnitude] = rows[r];
        if (r != 0) out += "; ";
        const std::string value = sci_f64_text(magnitude, 3);
        if (i < node_dof_count) {
            // The quotient is the node's position in the numbering, the remainder its DOF. With
            // seven DOFs per node, index 17 is RX (17 % 7 = 3) of the node at position 2.
            const std::uint32_t node_id = numbering.id(i / elements::kDofsPerNode);
            const auto it = ends_at_node.find(node_id);
            // A node where no member ends has no entry and prints zero counts.
            const std::array<std::uint64_t, 3> counts = it == ends_at_node.end() ? std::array<std::uint64_t, 3>{}
                                                                                 : it->second;
            out += logging::format("node {} {} |r|={} (rigid {}, short {}, other {})", node_id,
                                   kDofNames[i % elements::kDofsPerNode], value, counts[0], counts[1], counts[2]);
        } else {
            out += logging::format("released dof {} |r|={}", i, value);
        }
    }
    return out;
}

}  // namespace zelk::nonlinear
