#include "nonlinear/cable_start.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "elements/cable.hpp"
#include "elements/dof_layout.hpp"

namespace zelk::nonlinear {

namespace {

using elements::Vec3;

// A chain hangs from its ends only when its rest length exceeds their
// distance by more than rounding; ends closer to a vertical line than this
// share of the length are left alone.
constexpr double kSlackShare = 1e-9;
constexpr double kVerticalShare = 1e-6;
// Bisection steps for the catenary parameter (halving the bracket to the
// last bit).
constexpr int kBisections = 200;

struct Chain {
    std::vector<std::uint32_t> nodes;  // ends first and last
    std::vector<double> rest;          // per piece
};

Vec3 position(const elements::DofLayout& layout, const document::Node& n, std::span<const double> u) {
    const std::uint64_t base = layout.node_base(n.id);
    Vec3 p(n.X, n.Y, n.Z);
    for (int k = 0; k < 3; ++k)
        if (base + k < u.size()) p[k] += u[base + static_cast<std::uint64_t>(k)];
    return p;
}

}  // namespace

std::pair<double, double> catenary_point(double span, double rise, double length, double s) {
    // 2 c sinh(span / 2c) = sqrt(length^2 - rise^2): with z = span / 2c,
    // sinh(z) / z = ratio > 1, increasing in z.
    const double ratio = std::sqrt(length * length - rise * rise) / span;
    double lo = 0.0;
    double hi = 1.0;
    while (std::sinh(hi) / hi < ratio) hi *= 2.0;
    for (int i = 0; i < kBisections && hi - lo > 0.0; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (mid == lo || mid == hi) break;
        (std::sinh(mid) / mid < ratio ? lo : hi) = mid;
    }
    const double c = span / (2.0 * hi);
    // y(x) = c (cosh((x - x0) / c) - cosh(x0 / c)), lowest at x0.
    const double x0 = 0.5 * span - c * std::atanh(rise / length);
    const double x = x0 + c * std::asinh(s / c + std::sinh(-x0 / c));
    return {x, c * (std::cosh((x - x0) / c) - std::cosh(x0 / c))};
}

std::optional<std::vector<double>> hang_slack_cable_chains(const model::PreparedModel& prepared,
                                                           std::span<const double> u,
                                                           std::span<const std::size_t> held,
                                                           const Vec3& down) {
    const document::Model& model = prepared.model();
    const elements::AssemblyContext& context = prepared.context();

    // Nodes that can be a chain's inner node: two cables and nothing else,
    // no held translation.
    std::unordered_map<std::uint32_t, std::vector<const document::Member*>> cables;
    std::unordered_set<std::uint32_t> fixed;
    for (const document::Member& m : model.members) {
        if (document::member_kind(m).catenary && !elements::member_has_offsets(m)) {
            cables[m.start_node_id].push_back(&m);
            cables[m.end_node_id].push_back(&m);
        } else {
            fixed.insert(m.start_node_id);
            fixed.insert(m.end_node_id);
        }
    }
    for (const document::PlateElement& p : model.plate_elements) fixed.insert(p.node_ids.begin(), p.node_ids.end());
    for (const std::size_t d : held)
        if (d < prepared.dof_layout().node_dof_count && d % elements::kDofsPerNode < 3)
            fixed.insert(prepared.dof_layout().node_of_dof(d));
    const auto inner = [&](std::uint32_t node) {
        const auto it = cables.find(node);
        return !fixed.contains(node) && it != cables.end() && it->second.size() == 2;
    };

    std::vector<double> out(u.begin(), u.end());
    bool moved = false;
    std::unordered_set<const document::Member*> walked;
    // From the chains' ends, in model order.
    for (const document::Member& member : model.members) {
        const document::Member* first = &member;
        if (!document::member_kind(member).catenary || elements::member_has_offsets(member) ||
            walked.contains(first))
            continue;
        std::uint32_t end = 0;
        if (!inner(member.start_node_id))
            end = member.start_node_id;
        else if (!inner(member.end_node_id))
            end = member.end_node_id;
        else
            continue;
        {
            // Walk from this end through inner nodes to the other end.
            Chain chain{{end}, {}};
            bool whole = true;
            for (const document::Member* m = first; m != nullptr;) {
                walked.insert(m);
                const std::optional<double> rest =
                    elements::cable_rest_length(*m, context.nodes, context.materials, context.sections);
                if (!rest) whole = false;
                chain.rest.push_back(rest.value_or(0.0));
                const std::uint32_t next = m->start_node_id == chain.nodes.back() ? m->end_node_id : m->start_node_id;
                chain.nodes.push_back(next);
                if (!inner(next)) break;
                const std::vector<const document::Member*>& two = cables.at(next);
                m = two[0] == m ? two[1] : two[0];
            }
            if (!whole || chain.nodes.size() < 3 || chain.nodes.front() == chain.nodes.back()) continue;

            const auto node_of = [&](std::uint32_t id) { return elements::find_record(context.nodes, id); };
            if (std::any_of(chain.nodes.begin(), chain.nodes.end(), [&](std::uint32_t id) { return !node_of(id); }))
                continue;
            const Vec3 a = position(prepared.dof_layout(), *node_of(chain.nodes.front()), u);
            const Vec3 b = position(prepared.dof_layout(), *node_of(chain.nodes.back()), u);
            double length = 0.0;
            for (const double r : chain.rest) length += r;
            const Vec3 up = -down;
            const double rise = (b - a).dot(up);
            const Vec3 across = (b - a) - rise * up;
            const double span = across.norm();
            if (!(length > (b - a).norm() * (1.0 + kSlackShare)) || !(span > kVerticalShare * length)) continue;
            const Vec3 along = across / span;
            double s = 0.0;
            for (std::size_t k = 1; k + 1 < chain.nodes.size(); ++k) {
                s += chain.rest[k - 1];
                const auto [x, y] = catenary_point(span, rise, length, s);
                const document::Node& n = *node_of(chain.nodes[k]);
                const Vec3 p = a + x * along + y * up - Vec3(n.X, n.Y, n.Z);
                const std::uint64_t base = prepared.dof_layout().node_base(n.id);
                for (int i = 0; i < 3; ++i)
                    if (base + i < out.size()) out[base + static_cast<std::uint64_t>(i)] = p[i];
            }
            moved = true;
        }
    }
    if (!moved) return std::nullopt;
    return out;
}

}  // namespace zelk::nonlinear
