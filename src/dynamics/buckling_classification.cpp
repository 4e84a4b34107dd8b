/*
 * Labels a buckling mode as local, torsional, sway along one axis or mixed, and counts a harmonic
 * over the height. classify_drawn_buckling_mode decides which nodes speak for the mode and passes
 * them to classify_buckling_mode, which hands modes without real translation on to
 * classify_turning_mode. Both classifiers compute one energy per node, derive the shares from
 * these energies, and let the first matching label win. Nodes are grouped into height levels so
 * that sign changes from level to level give the harmonic. No state is kept between calls.
 */
#include "dynamics/buckling_classification.hpp"

#include <algorithm>
#include <cmath>
#include <functional>  // std::greater
#include <numeric>

#include "core/error.hpp"
#include "dynamics/messages.hpp"
#include "dynamics/mode_shapes.hpp"

namespace zelk::dynamics {

namespace {

using document::BucklingModeClassification;
using document::BucklingModeLabel;

constexpr std::size_t kNodeDofs = elements::kDofsPerNode;
constexpr double kLocalNodeFraction = 0.15;      // at most this share of nodes: a local mode
constexpr double kTorsionalTwistFraction = 0.5;  // at least this share of twist: torsional
constexpr double kSwayFraction = 0.6;            // at least this share along one axis: sway
constexpr double kTopNodeShare = 0.01;           // the top 1 % of the nodes
constexpr double kLevelTolerance = 1e-3;         // of the height range
// Keeps the level tolerance above 0 when all nodes lie at one height and the height range is 0.
constexpr double kLengthFloor = 1e-12;
constexpr double kSignificantShare = 1e-3;       // of the largest value, for sign changes
constexpr double kLevelMeanFloor = 1e-6;         // of the largest nodal translation

// Samples keep the order of `nodes`, so one index serves the samples, the node energies and the
// entries of the height levels.
std::vector<NodeSample> node_samples(std::span<const document::Node> nodes, const elements::NodeNumbering& numbering,
                                     std::span<const double> phi) {
    std::vector<NodeSample> samples;
    samples.reserve(nodes.size());
    for (const document::Node& n : nodes) {
        const std::size_t d = kNodeDofs * numbering.place(n.id);
        // The highest index read below is d + 2, so a node whose translations would reach past the
        // end of phi is refused before the read.
        if (d + 2 >= phi.size()) throw InternalError(messages::kClassifiedNodeOutside);
        samples.push_back({Vec3(n.X, n.Y, n.Z), Vec3(phi[d], phi[d + 1], phi[d + 2])});
    }
    return samples;
}

// count_sign_changes sets its threshold relative to the largest value, so it would count the sign
// flips of pure round-off as well. The absolute floor `significance` stops that: when no value
// reaches it, there is no harmonic at all.
std::optional<std::uint32_t> harmonic_of(std::span<const double> values, double significance) {
    double largest = 0.0;
    for (const double v : values) largest = std::max(largest, std::fabs(v));
    if (!(largest >= significance)) return std::nullopt;
    return 1 + count_sign_changes(values);
}

}  // namespace

void sort_nodes_by_height(std::vector<std::size_t>& indices, std::span<const NodeSample> samples, const Vec3& up) {
    std::stable_sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
        return samples[a].position.dot(up) < samples[b].position.dot(up);
    });
}

std::vector<std::vector<std::size_t>> height_levels(std::span<const NodeSample> samples, const Vec3& up) {
    std::vector<std::size_t> order(samples.size());
    std::iota(order.begin(), order.end(), 0);
    sort_nodes_by_height(order, samples, up);
    std::vector<std::vector<std::size_t>> levels;
    if (order.empty()) return levels;
    const auto height = [&](std::size_t i) { return samples[i].position.dot(up); };
    // Needs the sorted order: front and back are then the lowest and highest node, and their
    // difference is the height range.
    const double tol = std::max(kLevelTolerance * (height(order.back()) - height(order.front())), kLengthFloor);
    double level_start = 0.0;
    for (const std::size_t i : order) {
        // The height is compared with the first node of the level, not with the previous node, so
        // closely spaced nodes cannot chain into one tall level. With a height range of 10 the
        // tolerance is 0.01, and nodes at 0, 0.006 and 0.012 give one level with the first two and
        // a new level for the third.
        if (levels.empty() || height(i) - level_start > tol) {
            levels.emplace_back();
            level_start = height(i);
        }
        levels.back().push_back(i);
    }
    return levels;
}

std::vector<double> level_mean_translation(std::span<const NodeSample> samples,
                                           std::span<const std::vector<std::size_t>> levels, int axis) {
    std::vector<double> means;
    means.reserve(levels.size());
    for (const auto& level : levels) {
        double sum = 0.0;
        for (const std::size_t i : level) sum += samples[i].translation(axis);
        // Signs are kept, so two nodes of a level moving by +1 and -1 average to 0. An empty level
        // still gets an entry, which keeps the means aligned with the levels.
        means.push_back(level.empty() ? 0.0 : sum / static_cast<double>(level.size()));
    }
    return means;
}

// A harmonic is this count plus 1. An empty list or one of zeros gives 0.
std::uint32_t count_sign_changes(std::span<const double> values) {
    double largest = 0.0;
    for (const double v : values) largest = std::max(largest, std::fabs(v));
    if (!(largest > 0.0)) return 0;
    std::uint32_t changes = 0;
    std::optional<double> last;
    for (const double v : values) {
        // Small values are skipped without touching `last`, so a near-zero level between two
        // others neither hides nor adds a change: 1, 0.0005, -1 counts one change, and 1, -0.0005,
        // 1 counts none.
        if (std::fabs(v) < kSignificantShare * largest) continue;
        if (last && *last * v < 0.0) ++changes;
        last = v;
    }
    return changes;
}

// Fits one rigid rotation about `up` to the level by least squares. Offsets from the centroid sum
// to 0, so a uniform drift of the level adds nothing to a. Example with `up` along z: nodes at x =
// 1 and x = -1 moving by 0.1 and -0.1 along y give a = 0.2 and b = 2, so the rotation is 0.1 and
// the explained square 0.02, which is all of their motion. A level with a single node has b = 0,
// so callers must test b before dividing.
std::pair<double, double> level_twist_terms(std::span<const NodeSample> samples, std::span<const std::size_t> level,
                                            const Vec3& up) {
    if (level.empty()) return {0.0, 0.0};
    Vec3 centroid = Vec3::Zero();
    for (const std::size_t i : level) centroid += samples[i].position;
    centroid /= static_cast<double>(level.size());
    double a = 0.0, b = 0.0;
    for (const std::size_t i : level) {
        Vec3 rho = samples[i].position - centroid;
        rho -= rho.dot(up) * up;
        const Vec3 tangent = up.cross(rho);
        a += samples[i].translation.dot(tangent);
        b += tangent.squaredNorm();
    }
    return {a, b};
}

namespace {

// The participating node fraction and the share of the top 1 % of the nodes
// of the node energies `energy` (their sum `total` above 0); returns the
// largest energy.
double set_node_shares(std::span<const double> energy, double total, BucklingModeClassification& c) {
    // Needs at least one node, since the clamp below would otherwise have its bounds reversed and
    // the sorted list no first entry.
    const std::size_t n = energy.size();
    double sum_squares = 0.0;
    for (const double e : energy) sum_squares += e * e;
    // Equals 1 when all nodes carry the same energy and 1/n when one node carries everything. Four
    // nodes with energies 1, 1, 0, 0 give 2 * 2 / 2 / 4 = 0.5. The squares can underflow to 0
    // although the total is above 0, hence the test before the division.
    c.participating_node_fraction = sum_squares == 0.0 ? 0.0 : total * total / sum_squares / static_cast<double>(n);
    std::vector<double> sorted(energy.begin(), energy.end());
    std::sort(sorted.begin(), sorted.end(), std::greater<>());
    // Rounded up and at least one node: 40 nodes give 1, 250 nodes give 3.
    const auto top = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::ceil(kTopNodeShare * static_cast<double>(n))), 1, n);
    double top_sum = 0.0;
    for (std::size_t k = 0; k < top; ++k) top_sum += sorted[k];
    c.top_node_energy_fraction = top_sum / total;
    return sorted.front();
}

// A mode whose nodes only turn (their translations round-off): how much of
// the turning is a twist about the vertical decides between "torsional"
// (with the sign changes of the levels' mean twist as its harmonic) and
// "local", a member bending between nodes that do not move.
BucklingModeClassification classify_turning_mode(std::span<const document::Node> nodes,
                                                 const elements::NodeNumbering& numbering,
                                                 std::span<const double> phi, const Vec3& up) {
    BucklingModeClassification c;
    c.label = BucklingModeLabel::local;
    std::vector<NodeSample> samples;
    samples.reserve(nodes.size());
    for (const document::Node& n : nodes) {
        const std::size_t d = kNodeDofs * numbering.place(n.id);
        // The `translation` field holds the node's rotations here, which lets the height grouping
        // work on the same sample type. The shares below are therefore shares of squared rotation.
        samples.push_back({Vec3(n.X, n.Y, n.Z), Vec3(phi[d + 3], phi[d + 4], phi[d + 5])});
    }
    const std::size_t n = samples.size();
    std::vector<double> energy(n);
    double total = 0.0, twist = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        energy[i] = samples[i].translation.squaredNorm();
        total += energy[i];
        twist += std::pow(samples[i].translation.dot(up), 2);
    }
    set_node_shares(energy, total, c);
    c.twist_fraction = std::clamp(twist / total, 0.0, 1.0);
    // Both conditions are needed: a twist confined to a few nodes stays "local", as does
    // widespread turning that is mainly about horizontal axes.
    if (c.participating_node_fraction > kLocalNodeFraction && c.twist_fraction >= kTorsionalTwistFraction) {
        c.label = BucklingModeLabel::torsional;
        std::vector<double> level_twist;
        for (const auto& level : height_levels(samples, up)) {
            double sum = 0.0;
            for (const std::size_t i : level) sum += samples[i].translation.dot(up);
            // height_levels opens a level only to put a node in it, so the size is at least 1.
            level_twist.push_back(sum / static_cast<double>(level.size()));
        }
        c.harmonic = 1 + count_sign_changes(level_twist);
    }
    return c;
}

}  // namespace

BucklingModeClassification classify_buckling_mode(std::span<const document::Node> nodes,
                                                  const elements::NodeNumbering& numbering, std::span<const double> phi,
                                                   const Vec3& up) {
    const ModeScale scale = mode_scale(nodes, numbering, phi);
    // Has to come before the translations are used: when they are round-off, their shares would
    // describe noise.
    if (!scale.translates() && scale.rotation > 0.0 && std::isfinite(scale.rotation))
        return classify_turning_mode(nodes, numbering, phi, up);
    const std::vector<NodeSample> samples = node_samples(nodes, numbering, phi);
    const std::size_t n = samples.size();
    BucklingModeClassification c;
    c.label = BucklingModeLabel::mixed;
    std::vector<double> energy(n);
    Vec3 per_axis = Vec3::Zero();
    for (std::size_t i = 0; i < n; ++i) {
        per_axis += samples[i].translation.cwiseAbs2();
        energy[i] = samples[i].translation.squaredNorm();
    }
    const double total = per_axis.sum();
    // Covers an empty node list, a mode without motion and values that are NaN or overflow. The
    // result stays "mixed" with no shares computed, and the divisions by `total` below are
    // protected.
    if (!std::isfinite(total) || n == 0 || total <= 0.0) return c;

    c.translation_fractions = {per_axis.x() / total, per_axis.y() / total, per_axis.z() / total};
    const double largest_energy = set_node_shares(energy, total, c);

    const std::vector<std::vector<std::size_t>> levels = height_levels(samples, up);
    double horizontal = 0.0;
    for (const NodeSample& s : samples) horizontal += (s.translation - s.translation.dot(up) * up).squaredNorm();
    double explained = 0.0;
    std::vector<double> level_rotation;
    level_rotation.reserve(levels.size());
    for (const auto& level : levels) {
        const auto [a, b] = level_twist_terms(samples, level, up);
        // The squared motion that the fitted rotations explain cannot exceed the horizontal motion
        // except by round-off, which the clamp below removes.
        if (b > 0.0) explained += a * a / b;
        // A level without a defined rotation gets 0, which count_sign_changes passes over.
        level_rotation.push_back(b > 0.0 ? a / b : 0.0);
    }
    c.twist_fraction = horizontal > 0.0 ? std::clamp(explained / horizontal, 0.0, 1.0) : 0.0;

    // Tested first because a few moving nodes can also show a high twist or a single dominant
    // axis. The shares computed so far stay in the result.
    if (c.participating_node_fraction <= kLocalNodeFraction) {
        c.label = BucklingModeLabel::local;
        return c;
    }
    if (c.twist_fraction >= kTorsionalTwistFraction) {
        c.label = BucklingModeLabel::torsional;
        c.harmonic = 1 + count_sign_changes(level_rotation);
        return c;
    }
    const auto& t = c.translation_fractions;
    // Ties go to z, then y. They cannot affect the label, because two equal shares are at most 0.5
    // each and a sway needs 0.6.
    const int axis = t[2] >= std::max(t[0], t[1]) ? 2 : (t[1] >= t[0] ? 1 : 0);
    if (t[static_cast<std::size_t>(axis)] >= kSwayFraction) {
        constexpr BucklingModeLabel kSway[3] = {BucklingModeLabel::sway_x, BucklingModeLabel::sway_y,
                                                BucklingModeLabel::sway_z};
        c.label = kSway[axis];
        const std::vector<double> means = level_mean_translation(samples, levels, axis);
        // The floor is 1e-6 of the largest nodal translation. Where the nodes of each level move
        // apart symmetrically, the means cancel and the mode keeps its sway label without a
        // harmonic.
        c.harmonic = harmonic_of(means, kLevelMeanFloor * std::sqrt(largest_energy));
    }
    return c;
}

BucklingModeClassification classify_drawn_buckling_mode(std::span<const document::Node> nodes,
                                                        std::span<const document::Node> drawn,
                                                        const elements::NodeNumbering& numbering,
                                                        std::span<const double> phi, const Vec3& up) {
    // Equal counts mean that no member has inner nodes, so the comparisons below have nothing to
    // decide.
    if (nodes.size() == drawn.size()) return classify_buckling_mode(drawn, numbering, phi, up);
    // Where the nodes as drawn move by round-off only (a column twisting
    // between fork supports), the mode is what the nodes inside its members
    // do: their motion read as sway would be the round-off's direction.
    const ModeScale all = mode_scale(nodes, numbering, phi);
    if (!drawn_nodes_move(mode_scale(drawn, numbering, phi), all))
        return classify_buckling_mode(nodes, numbering, phi, up);
    BucklingModeClassification c = classify_buckling_mode(drawn, numbering, phi, up);
    // The nodes inside the members count where the mode translates them
    // beyond round-off and further than it moves any node as drawn.
    if (all.translates() && all.translation > kOwnMotionShare * mode_scale(drawn, numbering, phi).translation) {
        c.label = BucklingModeLabel::local;
        c.harmonic.reset();
    }
    return c;
}

}  // namespace zelk::dynamics
