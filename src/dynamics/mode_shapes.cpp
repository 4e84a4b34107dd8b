/*
 * Reads a mode vector at a list of nodes, finding each node's block of entries through the
 * layout's numbering, and derives the figures reported for the mode. mode_scale is the base
 * measurement: drawn_mode_divisor turns one or two of them into the divisor that scaled_mode_shape
 * then applies, and largest_motion_text uses one to choose between translations and rotations.
 * WholeMotion widens the measurement to the motion inside members, with the member geometry
 * gathered once in its constructor. Two functions convert between the vector and displacements by
 * node id, and participation_sums works on the mass matrix times the mode instead of on the mode
 * itself.
 */
#include "dynamics/mode_shapes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>

#include "core/error.hpp"
#include "dynamics/messages.hpp"
#include "elements/member_frame.hpp"

namespace zelk::dynamics {

namespace {

constexpr std::size_t kNodeDofs = elements::kDofsPerNode;
// These two values are matched against a connector DOF's axis_group in participation_sums, so they
// must stay equal to the group values the layout writes.
constexpr unsigned kTranslationGroup = 0;
constexpr unsigned kRotationGroup = 3;

// First entry of a node's block, checked so that callers can read the whole block without a test
// of their own. A node at place 2 starts at 14 and needs a vector of at least 21 entries; a
// shorter one throws.
std::size_t node_base(const document::Node& node, const elements::NodeNumbering& numbering, std::size_t length) {
    const std::size_t d = kNodeDofs * numbering.place(node.id);
    if (d + kNodeDofs > length) throw InternalError(messages::kModeLacksNode, node.id);
    return d;
}

}  // namespace

// An empty node list gives zero for all three figures.
ModeScale mode_scale(std::span<const document::Node> nodes, const elements::NodeNumbering& numbering,
                     std::span<const double> v) {
    ModeScale scale;
    std::array<double, 3> low{}, high{};
    bool first = true;
    for (const document::Node& n : nodes) {
        const std::size_t d = node_base(n, numbering, v.size());
        for (std::size_t k = 0; k < 3; ++k) {
            // The strict comparison is false for NaN, which is how a NaN entry leaves the maximum
            // as it was.
            if (std::fabs(v[d + k]) > scale.translation) scale.translation = std::fabs(v[d + k]);
            if (std::fabs(v[d + 3 + k]) > scale.rotation) scale.rotation = std::fabs(v[d + 3 + k]);
        }
        const std::array<double, 3> p{n.X, n.Y, n.Z};
        for (std::size_t k = 0; k < 3; ++k) {
            // The first node seeds both corners. Starting from the zeros instead would stretch the
            // box to the origin and overstate the extent of a model drawn far from it.
            low[k] = first ? p[k] : std::min(low[k], p[k]);
            high[k] = first ? p[k] : std::max(high[k], p[k]);
        }
        first = false;
    }
    scale.extent = std::hypot(high[0] - low[0], high[1] - low[1], high[2] - low[2]);
    return scale;
}

namespace {

// The largest magnitude of the cubic a0 + a1 x + a2 x^2 + a3 x^3 on [0, 1]:
// at an end or where its slope is 0.
double largest_on_unit(const std::array<double, 4>& a) {
    const auto at = [&](double x) { return std::fabs(a[0] + x * (a[1] + x * (a[2] + x * a[3]))); };
    double largest = std::max(at(0.0), at(1.0));
    // a1 + 2 a2 x + 3 a3 x^2 = 0.
    const double qa = 3.0 * a[3], qb = 2.0 * a[2], qc = a[1];
    const auto inside = [&](double x) {
        if (x > 0.0 && x < 1.0) largest = std::max(largest, at(x));
    };
    // Without a cubic term the slope is linear and has one root; without a quadratic term either,
    // the motion is a straight line and its ends decide. This also keeps the divisions below away
    // from zero.
    if (qa == 0.0) {
        if (qb != 0.0) inside(-qc / qb);
        return largest;
    }
    const double disc = qb * qb - 4.0 * qa * qc;
    // No real root means the cubic rises or falls throughout, so the ends already hold the largest
    // value.
    if (disc < 0.0) return largest;
    const double root = std::sqrt(disc);
    // For x - 2x^2 + x^3 the slope has qa = 3, qb = -4, qc = 1, so disc = 4 and the roots are 1
    // and 1/3. Only 1/3 lies inside, giving 4/27 where both ends give 0.
    inside((-qb + root) / (2.0 * qa));
    inside((-qb - root) / (2.0 * qa));
    return largest;
}

}  // namespace

WholeMotion::WholeMotion(const document::Model& model, const elements::NodeNumbering& numbering)
    : nodes_(model.nodes), numbering_(numbering) {
    elements::NodeMap nodes;
    for (const document::Node& n : model.nodes) nodes.emplace(n.id, &n);
    for (const document::Member& m : model.members) {
        // The interpolation takes a member's end motion straight from its nodes' DOFs. A hinge or
        // an offset breaks that equality, so such members count through their nodes alone.
        if (!document::member_kind(m).beam_column || m.start_hinge || m.end_hinge || elements::member_has_offsets(m) ||
            !nodes.contains(m.start_node_id) || !nodes.contains(m.end_node_id) || m.start_node_id == m.end_node_id)
            continue;
        const elements::Vec3 start = elements::member_start_position(m, nodes);
        const elements::Vec3 end = elements::member_end_position(m, nodes);
        const double length = (end - start).norm();
        // Written as a negation so that a NaN length is skipped along with a zero one.
        if (!(length > 0.0)) continue;
        members_.push_back({elements::member_rotation(m.rotation_angle, start, end), length,
                            kNodeDofs * numbering.place(m.start_node_id), kNodeDofs * numbering.place(m.end_node_id)});
    }
}

// Starts from the nodal figures and can only raise the translation; rotation and extent stay those
// of the nodes.
ModeScale WholeMotion::scale(std::span<const double> v) const {
    ModeScale scale = mode_scale(nodes_, numbering_, v);
    for (const Member& m : members_) {
        // The constructor does not know the vector's length, so the range is checked here. A
        // member reaching past the end is passed over, not reported as an error.
        if (m.start + kNodeDofs > v.size() || m.end + kNodeDofs > v.size()) continue;
        const auto local = [&](std::size_t first) {
            return elements::Vec3(m.rotation * elements::Vec3(v[first], v[first + 1], v[first + 2]));
        };
        const elements::Vec3 u0 = local(m.start), t0 = local(m.start + 3), u1 = local(m.end), t1 = local(m.end + 3);
        // Hermite shapes 1 - 3x^2 + 2x^3, x - 2x^2 + x^3, 3x^2 - 2x^3,
        // -x^2 + x^3, and the linear ones, as coefficients of 1, x, x^2, x^3.
        using Cubic = std::array<double, 4>;
        // Takes the end values w and the end slopes s per unit of x on [0, 1]. That is why turns
        // are multiplied by the length: a turn of 0.01 on a length of 4 is a slope of 0.04. With
        // w1 = 1 and the rest 0 the result is {0, 0, 3, -2}.
        const auto cubic = [](double w0, double s0, double w1, double s1) {
            return Cubic{w0, s0, -3.0 * w0 - 2.0 * s0 + 3.0 * w1 - s1, 2.0 * w0 + s0 - 2.0 * w1 + s1};
        };
        // Along x; across in x-y (turns about z) and in x-z (a positive turn
        // about y takes the axis toward -z).
        const double length = m.length;
        const std::array<Cubic, 3> in_local{Cubic{u0.x(), u1.x() - u0.x(), 0.0, 0.0},
                                            cubic(u0.y(), length * t0.z(), u1.y(), length * t1.z()),
                                            cubic(u0.z(), -length * t0.y(), u1.z(), -length * t1.y())};
        // The local cubics are combined with the transposed rotation before the maximum is taken,
        // so the result is a largest component along a global axis, comparable with the one from
        // mode_scale.
        for (int g = 0; g < 3; ++g) {
            Cubic global{};
            for (int l = 0; l < 3; ++l)
                for (int k = 0; k < 4; ++k) global[k] += m.rotation(l, g) * in_local[l][k];
            scale.translation = std::max(scale.translation, largest_on_unit(global));
        }
    }
    return scale;
}

std::vector<double> scaled_mode_shape(std::span<const double> v, double divisor) {
    std::vector<double> out(v.begin(), v.end());
    if (divisor > 0.0)
        for (double& x : out) x /= divisor;
    return out;
}

double drawn_mode_divisor(std::span<const document::Node> nodes, std::span<const document::Node> drawn,
                          const elements::NodeNumbering& numbering, std::span<const double> v) {
    const ModeScale on_drawn = mode_scale(drawn, numbering, v);
    // Equal counts are taken to mean that no node was added by a division, which relies on `drawn`
    // being a part of `nodes`.
    if (nodes.size() == drawn.size()) return on_drawn.divisor();
    const ModeScale whole = mode_scale(nodes, numbering, v);
    return drawn_nodes_move(on_drawn, whole) ? on_drawn.divisor() : whole.divisor();
}

std::string largest_motion_text(std::span<const document::Node> nodes, const elements::NodeNumbering& numbering,
                                std::span<const double> v) {
    // Offset 3 moves the search to the rotations. Ties keep the node and axis met first, because
    // the comparison below is strict.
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
        // Nodes without a stored displacement keep their zeros and are skipped before the length
        // check in node_base.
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
        // Steps from one node block to the next: k = 1 reads entries 1, 8, 15 and so on. Warping,
        // at offset 6, is never reached.
        for (std::size_t j = k; j < node_dofs; j += kNodeDofs) l += mass_times_mode[j];
        const unsigned group = k < 3 ? kTranslationGroup : kRotationGroup;
        for (const elements::ConnectorDof& c : layout.connector_dofs) {
            // The remainder maps RX, RY, RZ onto the same axis components as X, Y, Z; the group
            // test keeps the two apart. The DOF is read without a range check, so the product
            // vector must cover the connector DOFs.
            const double a = c.axis[k % 3];
            if (c.axis_group == group && a != 0.0) l += a * mass_times_mode[c.dof];
        }
        sums[k] = l;
    }
    return sums;
}

}  // namespace zelk::dynamics
