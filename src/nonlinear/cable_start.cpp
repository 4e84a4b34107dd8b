#include "nonlinear/cable_start.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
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
// last bit), and for the forces of the funicular polygon.
constexpr int kBisections = 200;

struct Chain {
    std::vector<std::uint32_t> nodes;  // ends first and last
    std::vector<double> rest;          // per piece
    std::vector<double> ea;            // per piece
};

// The load at node `id` in a vector over the DOF layout (zero past its end).
Vec3 node_load(const elements::DofLayout& layout, std::uint32_t id, std::span<const double> v) {
    const std::uint64_t base = layout.node_base(id);
    Vec3 f = Vec3::Zero();
    for (int k = 0; k < 3; ++k)
        if (base + k < v.size()) f[k] = v[base + static_cast<std::uint64_t>(k)];
    return f;
}

// The smallest x in [lo, hi] with f(x) >= target for an increasing f, to
// the last bit of the bracket.
template <class F>
double bisect(F f, double target, double lo, double hi) {
    for (int i = 0; i < kBisections; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (mid == lo || mid == hi) break;
        (f(mid) < target ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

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

std::optional<std::vector<Vec3>> funicular_polygon(const Vec3& a, const Vec3& b, std::span<const double> rest,
                                                   std::span<const double> ea, std::span<const Vec3> loads) {
    if (rest.size() != loads.size() + 1 || ea.size() != rest.size()) return std::nullopt;
    Vec3 total = Vec3::Zero();
    double length = 0.0;
    for (const Vec3& p : loads) total += p;
    for (const double r : rest) length += r;
    const double weight = total.norm();
    if (!(weight > 0.0)) return std::nullopt;
    const Vec3 up = -total / weight;
    const double rise = (b - a).dot(up);
    const Vec3 across = (b - a) - rise * up;
    const double span = across.norm();
    if (!(length > (b - a).norm() * (1.0 + kSlackShare)) || !(span > kVerticalShare * length)) return std::nullopt;
    const Vec3 along = across / span;
    // Along `up`, each inner node takes w = -P . up; piece k carries the
    // horizontal force h and the vertical v_k = v0 + the loads before it, and
    // reaches h / T_k and v_k / T_k of its stretched length along and up.
    std::vector<double> w(loads.size());
    for (std::size_t k = 0; k < loads.size(); ++k) w[k] = -loads[k].dot(up);
    const auto closure = [&](double h, double v0, bool vertical) {
        double reach = 0.0;
        double v = v0;
        for (std::size_t k = 0; k < rest.size(); ++k) {
            if (k > 0) v += w[k - 1];
            const double t = std::hypot(h, v);
            const double l = rest[k] * (1.0 + (ea[k] > 0.0 ? t / ea[k] : 0.0));
            reach += l * (vertical ? v : h) / t;
        }
        return reach;
    };
    // For a horizontal force h, the v0 that closes the rise (the rise grows
    // with v0).
    const auto start_force = [&](double h) {
        double bound = weight + h;
        while (!(closure(h, -bound, true) < rise && closure(h, bound, true) > rise)) {
            bound *= 2.0;
            if (!std::isfinite(bound)) return std::numeric_limits<double>::quiet_NaN();
        }
        return bisect([&](double v0) { return closure(h, v0, true); }, rise, -bound, bound);
    };
    // The horizontal force that closes the span (it grows with h): bisected
    // on its logarithm, from a chain hanging nearly straight down to a taut
    // one.
    const auto span_reached = [&](double log_h) {
        const double h = std::exp(log_h);
        const double v0 = start_force(h);
        return std::isfinite(v0) ? closure(h, v0, false) : std::numeric_limits<double>::quiet_NaN();
    };
    double lo = std::log(weight) - 40.0;
    double hi = std::log(weight);
    while (!(span_reached(hi) > span)) {
        hi += 2.0;
        if (hi > std::log(weight) + 80.0) return std::nullopt;
    }
    if (!(span_reached(lo) < span)) return std::nullopt;
    const double h = std::exp(bisect(span_reached, span, lo, hi));
    double v = start_force(h);
    if (!std::isfinite(v)) return std::nullopt;
    std::vector<Vec3> points;
    Vec3 x = a;
    for (std::size_t k = 0; k + 1 < rest.size(); ++k) {
        if (k > 0) v += w[k - 1];
        const double t = std::hypot(h, v);
        const double l = rest[k] * (1.0 + (ea[k] > 0.0 ? t / ea[k] : 0.0));
        x += l * (h * along + v * up) / t;
        points.push_back(x);
    }
    return points;
}

std::optional<std::vector<double>> hang_slack_cable_chains(const model::PreparedModel& prepared,
                                                           std::span<const double> u, std::span<const std::size_t> held,
                                                           const Vec3& down, std::span<const double> load,
                                                           std::span<const double> weight) {
    const document::Model& model = prepared.model();
    const elements::AssemblyContext& context = prepared.context();
    const elements::DofLayout& layout = prepared.dof_layout();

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
        if (d < layout.node_dof_count && d % elements::kDofsPerNode < 3) fixed.insert(layout.node_of_dof(d));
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
        // Walk from this end through inner nodes to the other end.
        Chain chain{{end}, {}, {}};
        bool whole = true;
        for (const document::Member* m = first; m != nullptr;) {
            walked.insert(m);
            const std::optional<double> rest =
                elements::cable_rest_length(*m, context.nodes, context.materials, context.sections);
            const std::optional<double> ea = elements::cable_axial_stiffness(*m, context.materials, context.sections);
            if (!rest || !ea) whole = false;
            chain.rest.push_back(rest.value_or(0.0));
            chain.ea.push_back(ea.value_or(0.0));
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
        const Vec3 a = position(layout, *node_of(chain.nodes.front()), u);
        const Vec3 b = position(layout, *node_of(chain.nodes.back()), u);
        const auto place = [&](std::size_t k, const Vec3& p) {
            const document::Node& n = *node_of(chain.nodes[k]);
            const Vec3 d = p - Vec3(n.X, n.Y, n.Z);
            const std::uint64_t base = layout.node_base(n.id);
            for (int i = 0; i < 3; ++i)
                if (base + i < out.size()) out[base + static_cast<std::uint64_t>(i)] = d[i];
        };
        // Loads at the inner nodes: the funicular polygon of them (with the
        // chain's weight at its nodes).
        std::vector<Vec3> loads;
        bool loaded = false;
        for (std::size_t k = 1; k + 1 < chain.nodes.size(); ++k) {
            const Vec3 applied = node_load(layout, chain.nodes[k], load);
            loaded = loaded || applied.norm() > 0.0;
            loads.push_back(applied + node_load(layout, chain.nodes[k], weight));
        }
        if (loaded) {
            const std::optional<std::vector<Vec3>> polygon = funicular_polygon(a, b, chain.rest, chain.ea, loads);
            if (!polygon) continue;
            for (std::size_t k = 0; k < polygon->size(); ++k) place(k + 1, (*polygon)[k]);
            moved = true;
            continue;
        }
        // Weight alone: the catenary of the rest length.
        if (weight.empty()) continue;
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
            place(k, a + x * along + y * up);
        }
        moved = true;
    }
    if (!moved) return std::nullopt;
    return out;
}

std::vector<std::uint32_t> cables_slack_as_drawn(const model::PreparedModel& prepared) {
    const elements::AssemblyContext& context = prepared.context();
    std::vector<std::uint32_t> slack;
    for (const document::Member& m : prepared.model().members) {
        if (!document::member_kind(m).catenary) continue;
        const std::optional<double> rest =
            elements::cable_rest_length(m, context.nodes, context.materials, context.sections);
        const document::Node* a = elements::find_record(context.nodes, m.start_node_id);
        const document::Node* b = elements::find_record(context.nodes, m.end_node_id);
        if (!rest || a == nullptr || b == nullptr) continue;
        const double chord = (Vec3(b->X, b->Y, b->Z) - Vec3(a->X, a->Y, a->Z)).norm();
        if (*rest > chord * (1.0 + kSlackShare)) slack.push_back(m.id);
    }
    return slack;
}

}  // namespace zelk::nonlinear
