#include "dynamics/mode_shapes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>

#include "core/error.hpp"

namespace zelk::dynamics {

namespace {

constexpr std::size_t kNodeDofs = elements::kDofsPerNode;
constexpr unsigned kTranslationGroup = 0;
constexpr unsigned kRotationGroup = 3;

std::size_t node_base(const document::Node& node, const elements::NodeNumbering& numbering, std::size_t length) {
    const std::size_t d = kNodeDofs * numbering.place(node.id);
    if (d + kNodeDofs > length)
        throw InternalError("mode vector does not hold node " + std::to_string(node.id));
    return d;
}

}  // namespace

ModeScale mode_scale(std::span<const document::Node> nodes, const elements::NodeNumbering& numbering,
                     std::span<const double> v) {
    ModeScale scale;
    std::array<double, 3> low{}, high{};
    bool first = true;
    for (const document::Node& n : nodes) {
        const std::size_t d = node_base(n, numbering, v.size());
        for (std::size_t k = 0; k < 3; ++k) {
            if (std::fabs(v[d + k]) > scale.translation) scale.translation = std::fabs(v[d + k]);
            if (std::fabs(v[d + 3 + k]) > scale.rotation) scale.rotation = std::fabs(v[d + 3 + k]);
        }
        const std::array<double, 3> p{n.X, n.Y, n.Z};
        for (std::size_t k = 0; k < 3; ++k) {
            low[k] = first ? p[k] : std::min(low[k], p[k]);
            high[k] = first ? p[k] : std::max(high[k], p[k]);
        }
        first = false;
    }
    scale.extent = std::hypot(high[0] - low[0], high[1] - low[1], high[2] - low[2]);
    return scale;
}

std::vector<double> scaled_mode_shape(std::span<const double> v, double divisor) {
    std::vector<double> out(v.begin(), v.end());
    if (divisor > 0.0)
        for (double& x : out) x /= divisor;
    return out;
}

std::vector<double> normalize_mode_shape(std::span<const document::Node> nodes,
                                         const elements::NodeNumbering& numbering, std::span<const double> v) {
    return scaled_mode_shape(v, mode_scale(nodes, numbering, v).divisor());
}

double drawn_mode_divisor(std::span<const document::Node> nodes, std::span<const document::Node> drawn,
                          const elements::NodeNumbering& numbering, std::span<const double> v) {
    const ModeScale on_drawn = mode_scale(drawn, numbering, v);
    if (nodes.size() == drawn.size()) return on_drawn.divisor();
    const ModeScale whole = mode_scale(nodes, numbering, v);
    return on_drawn.motion() <= kRoundOffTranslationShare * whole.motion() ? whole.divisor() : on_drawn.divisor();
}

std::vector<double> normalize_drawn_mode_shape(std::span<const document::Node> nodes,
                                               std::span<const document::Node> drawn,
                                               const elements::NodeNumbering& numbering, std::span<const double> v) {
    return scaled_mode_shape(v, drawn_mode_divisor(nodes, drawn, numbering, v));
}

std::string largest_motion_text(std::span<const document::Node> nodes, const elements::NodeNumbering& numbering,
                                std::span<const double> v) {
    const std::size_t first = mode_scale(nodes, numbering, v).translates() ? 0 : 3;
    constexpr const char* kAxes[3] = {"X", "Y", "Z"};
    double largest = 0.0;
    std::string text = "no node";
    for (const document::Node& n : nodes) {
        const std::size_t d = node_base(n, numbering, v.size());
        for (std::size_t k = 0; k < 3; ++k)
            if (std::fabs(v[d + first + k]) > largest) {
                largest = std::fabs(v[d + first + k]);
                text = "node " + std::to_string(n.id) + (first == 0 ? " along " : " about ") + kAxes[k];
            }
    }
    return text;
}

std::map<std::uint32_t, document::NodeDisplacement> mode_shape_node_displacements(
    std::span<const document::Node> nodes, const elements::NodeNumbering& numbering, std::span<const double> v) {
    std::map<std::uint32_t, document::NodeDisplacement> out;
    for (const document::Node& n : nodes) {
        const std::size_t d = node_base(n, numbering, v.size());
        out[n.id] = {v[d], v[d + 1], v[d + 2], v[d + 3], v[d + 4], v[d + 5], v[d + 6]};
    }
    return out;
}

std::vector<double> mode_vector_at_nodes(std::span<const document::Node> nodes,
                                         const elements::NodeNumbering& numbering, std::size_t length,
                                         const std::map<std::uint32_t, document::NodeDisplacement>& displacements) {
    std::vector<double> v(length, 0.0);
    for (const document::Node& n : nodes) {
        const auto at = displacements.find(n.id);
        if (at == displacements.end()) continue;
        const document::NodeDisplacement& d = at->second;
        const std::size_t base = node_base(n, numbering, length);
        const std::array<double, kNodeDofs> values{d.dx, d.dy, d.dz, d.rx, d.ry, d.rz, d.warp};
        std::copy(values.begin(), values.end(), v.begin() + static_cast<std::ptrdiff_t>(base));
    }
    return v;
}

std::array<double, 6> participation_sums(std::span<const double> mass_times_mode, const elements::DofLayout& layout) {
    std::array<double, 6> sums{};
    const std::size_t node_dofs = std::min<std::size_t>(layout.node_dof_count, mass_times_mode.size());
    for (std::size_t k = 0; k < 6; ++k) {
        double l = 0.0;
        for (std::size_t j = k; j < node_dofs; j += kNodeDofs) l += mass_times_mode[j];
        const unsigned group = k < 3 ? kTranslationGroup : kRotationGroup;
        for (const elements::ConnectorDof& c : layout.connector_dofs) {
            const double a = c.axis[k % 3];
            if (c.axis_group == group && a != 0.0) l += a * mass_times_mode[c.dof];
        }
        sums[k] = l;
    }
    return sums;
}

}  // namespace zelk::dynamics
