// What the results say about a mode vector: the scaling to a unit largest
// translation, the node displacements, the participation sums against unit
// ground motions, and the classification of buckling modes (sway along an
// axis with its harmonic, torsion of the levels, local, mixed) with the count
// of compressed members that one element spans. Hand-built modes with known
// answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "dynamics/buckling_classification.hpp"
#include "dynamics/mode_shapes.hpp"

using namespace zelk;
using namespace zelk::dynamics;
using document::BucklingModeLabel;
using document::Node;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const Vec3 kUp(0.0, 1.0, 0.0);

// Nodes 1..n at the given positions; the mode gives each node a translation.
struct Mode {
    std::vector<Node> nodes;
    std::vector<double> phi;

    void add(const Vec3& position, const Vec3& translation) {
        const auto id = static_cast<std::uint32_t>(nodes.size() + 1);
        nodes.push_back({id, position.x(), position.y(), position.z(), std::nullopt});
        phi.resize(7 * id, 0.0);
        for (int k = 0; k < 3; ++k) phi[7 * (id - 1) + k] = translation(k);
    }
    elements::NodeNumbering numbering() const {
        std::vector<std::uint32_t> ids;
        for (const Node& n : nodes) ids.push_back(n.id);
        return elements::NodeNumbering(std::move(ids));
    }
    document::BucklingModeClassification classify() const {
        return classify_buckling_mode(nodes, numbering(), phi, kUp);
    }
};

// The mode scaled by its `mode_scale` divisor.
std::vector<double> normalized(const Mode& m) {
    return scaled_mode_shape(m.phi, mode_scale(m.nodes, m.numbering(), m.phi).divisor());
}

TEST(ModeShapes, NormalisedByTheLargestTranslationKeepingTheSign) {
    Mode m;
    m.add({0, 0, 0}, {0.5, kNaN, 0.0});
    m.add({1, 0, 0}, {-2.0, 1.0, 0.0});
    m.phi[3] = 8.0;  // a rotation larger than any translation does not count
    m.phi.push_back(4.0);  // a connector DOF is scaled too
    const std::vector<double> v = normalized(m);
    EXPECT_EQ(v[0], 0.25);
    EXPECT_EQ(v[7], -1.0);
    EXPECT_EQ(v[3], 4.0);
    EXPECT_EQ(v.back(), 2.0);
    // Nothing moves: the vector is returned as it is.
    Mode still;
    still.add({0, 0, 0}, {0, 0, 0});
    EXPECT_EQ(normalized(still), still.phi);

    const auto displacements = mode_shape_node_displacements(m.nodes, m.numbering(), v);
    ASSERT_EQ(displacements.size(), 2u);
    EXPECT_EQ(displacements.at(2).dx, -1.0);
    EXPECT_EQ(displacements.at(1).rx, 4.0);
}

// A mode that only turns (its translations round-off against rotation x the
// model's extent of 5 m) is scaled to a unit largest rotation, whatever the
// round-off; a translation above that share scales it as usual.
TEST(ModeShapes, AModeThatOnlyTurnsIsScaledByItsLargestRotation) {
    struct Case {
        double translation;
        double expected_divisor;
    };
    for (const Case c : {Case{0.0, 2.0}, Case{1e-19, 2.0}, Case{-9.9e-6, 2.0}, Case{1.1e-5, 1.1e-5}}) {
        Mode m;
        m.add({0, 0, 0}, {c.translation, 0.0, 0.0});
        m.add({3, 4, 0}, {0, 0, 0});
        m.phi[5] = -2.0;
        m.phi[12] = 0.5;
        const ModeScale scale = mode_scale(m.nodes, m.numbering(), m.phi);
        EXPECT_DOUBLE_EQ(scale.extent, 5.0);
        EXPECT_EQ(scale.divisor(), c.expected_divisor) << c.translation;
        const std::vector<double> v = normalized(m);
        EXPECT_EQ(v[12], 0.5 / c.expected_divisor);
    }
}

// A member divided between two nodes as drawn (1 and 2, 5 m apart), its
// inner node 3 moving by 2: the nodes as drawn scale the mode where they move
// beyond round-off against that (1e-6 of the whole motion), else the whole
// mode does, and the nodes as drawn keep their share of it.
TEST(ModeShapes, ADrawnModeIsScaledOnTheWholeMotionWhereTheDrawnNodesMoveByRoundOff) {
    struct Case {
        double drawn_translation;
        double drawn_rotation;
        double expected_divisor;
    };
    for (const Case c : {Case{0.0, 0.0, 2.0}, Case{1e-9, 0.0, 2.0}, Case{0.0, 1e-9, 2.0}, Case{0.0, 1e-4, 1e-4},
                         Case{1e-4, 0.0, 1e-4}, Case{0.5, 0.0, 0.5}}) {
        Mode m;
        m.add({0, 0, 0}, {0, c.drawn_translation, 0});
        m.add({5, 0, 0}, {0, 0, 0});
        m.add({2.5, 0, 0}, {0, 2.0, 0});
        m.phi[12] = c.drawn_rotation;  // node 2 turns about Z
        m.phi[7 + 6] = 3.0;            // and warps, which scales nothing
        const std::vector<Node> drawn(m.nodes.begin(), m.nodes.begin() + 2);
        const std::vector<double> v =
            scaled_mode_shape(m.phi, drawn_mode_divisor(m.nodes, drawn, m.numbering(), m.phi));
        EXPECT_EQ(v[15], 2.0 / c.expected_divisor) << c.drawn_translation << " " << c.drawn_rotation;
        EXPECT_EQ(v[13], 3.0 / c.expected_divisor);
    }
    // Every node as drawn: scaled on them as they are.
    Mode m;
    m.add({0, 0, 0}, {0, 1e-9, 0});
    m.add({5, 0, 0}, {0, 0, 0});
    EXPECT_EQ(scaled_mode_shape(m.phi, drawn_mode_divisor(m.nodes, m.nodes, m.numbering(), m.phi)), normalized(m));
}

// The whole motion of a model counts the translation inside its members: a
// 2 m member along X whose ends stay put and turn by 1 and -1 about Z
// bends as v = L (x - x^2) (the Hermite shapes), 0.5 at mid-span, more than
// the 0.1 its nodes move along X. A hinged member's inside is read at its
// ends only, and so is a member that does not bend (a truss).
TEST(ModeShapes, TheWholeMotionCountsTheInsideOfTheMembers) {
    Mode m;
    m.add({0, 0, 0}, {0.1, 0, 0});
    m.add({2, 0, 0}, {0.1, 0, 0});
    m.phi[5] = 1.0;
    m.phi[12] = -1.0;
    document::Model model;
    model.nodes = m.nodes;
    document::Member member;
    member.id = 1;
    member.start_node_id = 1;
    member.end_node_id = 2;
    model.members = {member};
    EXPECT_NEAR(WholeMotion(model, m.numbering()).scale(m.phi).translation, 0.5, 1e-15);
    // Turned the same way, v = L (x - 2 x^2 + x^3 + x^3 - x^2) = L (x - 3 x^2 + 2 x^3):
    // its extremes at x = (3 -/+ sqrt(3)) / 6, L sqrt(3) / 18 = 0.19245.
    m.phi[12] = 1.0;
    EXPECT_NEAR(WholeMotion(model, m.numbering()).scale(m.phi).translation, std::sqrt(3.0) / 9.0, 1e-15);
    model.members.front().end_hinge = 1;
    EXPECT_EQ(WholeMotion(model, m.numbering()).scale(m.phi).translation, 0.1);
    model.members.front().end_hinge.reset();
    model.members.front().member_type = document::MemberType::Truss;
    EXPECT_EQ(WholeMotion(model, m.numbering()).scale(m.phi).translation, 0.1);
}

TEST(ModeShapes, ParticipationSumsOverNodesAndConnectorAxes) {
    elements::DofLayout layout;
    layout.node_dof_count = 14;
    elements::ConnectorDof translation{0, {0.6, 0.8, 0.0}, 14, 1};
    elements::ConnectorDof rotation{3, {0.0, 0.0, 1.0}, 15, 2};
    layout.connector_dofs = {translation, rotation};
    std::vector<double> m_phi(16, 0.0);
    for (std::size_t j = 0; j < 14; ++j) m_phi[j] = 1.0 + static_cast<double>(j);
    m_phi[14] = 10.0;
    m_phi[15] = 100.0;
    const auto l = participation_sums(m_phi, layout);
    EXPECT_DOUBLE_EQ(l[0], 1.0 + 8.0 + 0.6 * 10.0);
    EXPECT_DOUBLE_EQ(l[1], 2.0 + 9.0 + 0.8 * 10.0);
    EXPECT_DOUBLE_EQ(l[2], 3.0 + 10.0);
    EXPECT_DOUBLE_EQ(l[3], 4.0 + 11.0);
    EXPECT_DOUBLE_EQ(l[5], 6.0 + 13.0 + 100.0);
}

TEST(BucklingClassification, DegenerateModesAreMixedWithZeroFractions) {
    Mode still;
    still.add({0, 0, 0}, {0, 0, 0});
    still.add({0, 1, 0}, {0, 0, 0});
    for (const Mode& m : {still, Mode{}}) {
        const auto c = m.classify();
        EXPECT_EQ(c.label, BucklingModeLabel::mixed);
        EXPECT_FALSE(c.harmonic.has_value());
        EXPECT_EQ(c.translation_fractions, (std::array<double, 3>{0, 0, 0}));
        EXPECT_EQ(c.participating_node_fraction, 0.0);
    }
}

// A column whose nodes turn and do not translate beyond round-off: a twist
// about the vertical (RY here) is torsional, counted in half-waves along the
// height; a turn about a horizontal axis is a member bending between nodes
// that stay put: local. The round-off translations never decide.
TEST(BucklingClassification, ModesThatOnlyTurnAreTorsionalOrLocal) {
    struct Case {
        std::vector<double> twist;    // RY per node
        std::vector<double> bending;  // RZ per node
        BucklingModeLabel label;
        std::optional<std::uint32_t> harmonic;
    };
    const std::vector<Case> cases{
        {{0.0, 0.7, 1.0, 0.7, 0.0}, {0, 0, 0, 0, 0}, BucklingModeLabel::torsional, 1u},
        {{0.0, 1.0, 0.0, -1.0, 0.0}, {0, 0, 0, 0, 0}, BucklingModeLabel::torsional, 2u},
        {{0, 0, 0, 0, 0}, {1.0, 0.0, 0.0, 0.0, -1.0}, BucklingModeLabel::local, std::nullopt},
    };
    for (const Case& c : cases) {
        Mode m;
        for (std::size_t i = 0; i < c.twist.size(); ++i) {
            m.add({0, 2.0 * static_cast<double>(i), 0}, {1e-17 * static_cast<double>(i), 3e-18, 0});
            m.phi[7 * i + 4] = c.twist[i];
            m.phi[7 * i + 5] = c.bending[i];
        }
        const auto r = m.classify();
        EXPECT_EQ(r.label, c.label);
        EXPECT_EQ(r.harmonic, c.harmonic);
        EXPECT_EQ(r.translation_fractions, (std::array<double, 3>{0, 0, 0}));
        EXPECT_DOUBLE_EQ(r.twist_fraction, c.label == BucklingModeLabel::torsional ? 1.0 : 0.0);
    }
}

// A column line along the height with the given X translations per node.
Mode column_line(const std::vector<double>& ux) {
    Mode m;
    for (std::size_t i = 0; i < ux.size(); ++i) m.add({0, 3.0 * i, 0}, {ux[i], 0, 0});
    return m;
}

TEST(BucklingClassification, SwayModesCountTheirHalfWavesAlongTheHeight) {
    struct Case {
        std::vector<double> ux;
        std::optional<std::uint32_t> harmonic;
    };
    const std::vector<Case> cases{
        {{0.0, 0.3, 0.6, 1.0}, 1},
        {{0.0, 0.7, 0.0, -1.0, 0.2}, 3},  // a zero level mean does not count
        {{0.0, 1.0, 0.0005, -0.5}, 2},     // 0.0005 is below 0.001 of the largest
    };
    for (const Case& c : cases) {
        const auto k = column_line(c.ux).classify();
        EXPECT_EQ(k.label, BucklingModeLabel::sway_x);
        EXPECT_EQ(k.harmonic, c.harmonic);
        EXPECT_EQ(k.translation_fractions[0], 1.0);
        EXPECT_EQ(k.twist_fraction, 0.0);  // one node per level: nothing to twist
    }
}

TEST(BucklingClassification, LevelsRotatingAboutTheVerticalAreTorsional) {
    // Two square floors; each turns about its centre, the upper one the other way.
    Mode m;
    const std::vector<Vec3> corners{{-2, 0, -2}, {2, 0, -2}, {2, 0, 2}, {-2, 0, 2}};
    for (const auto& [height, turn] : std::vector<std::pair<double, double>>{{3.0, 0.4}, {6.0, -1.0}})
        for (const Vec3& c : corners) m.add(c + height * kUp, turn * kUp.cross(c));
    const auto k = m.classify();
    EXPECT_EQ(k.label, BucklingModeLabel::torsional);
    EXPECT_NEAR(k.twist_fraction, 1.0, 1e-12);
    EXPECT_EQ(k.harmonic, 2u);
    EXPECT_NEAR(k.translation_fractions[0], 0.5, 1e-12);
    EXPECT_NEAR(k.translation_fractions[2], 0.5, 1e-12);
}

TEST(BucklingClassification, LocalMixedAndDominantAxisThresholds) {
    // k of n equal nodes moving: participating fraction k / n.
    const auto few_moving = [](int k, int n) {
        Mode m;
        for (int i = 0; i < n; ++i) m.add({0, 1.0 * i, 0}, {i < k ? 1.0 : 0.0, 0, 0});
        return m.classify();
    };
    EXPECT_EQ(few_moving(3, 20).participating_node_fraction, 0.15);
    EXPECT_EQ(few_moving(3, 20).label, BucklingModeLabel::local);  // exactly 0.15 is local
    EXPECT_EQ(few_moving(4, 20).label, BucklingModeLabel::sway_x);

    const auto uniform = [](const Vec3& squared) {
        Mode m;
        for (int i = 0; i < 5; ++i) m.add({0, 2.0 * i, 0}, squared.cwiseSqrt());
        return m.classify();
    };
    EXPECT_EQ(uniform({0.5, 0.3, 0.2}).label, BucklingModeLabel::mixed);
    EXPECT_FALSE(uniform({0.5, 0.3, 0.2}).harmonic.has_value());
    EXPECT_EQ(uniform({0.1, 0.2, 0.7}).label, BucklingModeLabel::sway_z);
    EXPECT_EQ(uniform({0.1, 0.2, 0.7}).harmonic, 1u);
    EXPECT_EQ(uniform({0.25, 0.75, 0.0}).label, BucklingModeLabel::sway_y);  // vertical motion is labelled too
}

TEST(BucklingClassification, DividedMembersAreReadAsDrawnUnlessTheirInnerNodesMoveMost) {
    // A column line of four nodes as drawn (3 m apart along the height) and
    // the nodes a division puts between them; each case gives the drawn
    // nodes' and the inner nodes' translations, and turns every node by
    // `turn` about the vertical.
    struct Case {
        const char* what;
        std::vector<Vec3> drawn, inner;
        double turn;
        BucklingModeLabel label;
        std::optional<std::uint32_t> harmonic;
    };
    const Vec3 none(0, 0, 0);
    const std::vector<Case> cases{
        {"a sway whose inner nodes move with the drawn ones", {none, {0.4, 0, 0}, {0.8, 0, 0}, {1, 0, 0}},
         {{0.2, 0, 0}, {0.6, 0, 0}}, 0.0, BucklingModeLabel::sway_x, 1u},
        {"a sway beside an inner motion along Z within twice the drawn one",
         {none, {0.4, 0, 0}, {0.8, 0, 0}, {1, 0, 0}}, {{0, 0, 1.9}, {0, 0, 1.9}}, 0.0, BucklingModeLabel::sway_x, 1u},
        {"drawn nodes that only turn, a member between them bending", {none, none, none, none},
         {{0, 0, 1.0}, {0, 0, 0.5}}, 1.0, BucklingModeLabel::local, std::nullopt},
        {"a small sway of the joints, a member bending five times as far", {none, {0.1, 0, 0}, {0.2, 0, 0}, {0.2, 0, 0}},
         {{0, 0, 1.0}}, 0.0, BucklingModeLabel::local, std::nullopt},
        {"nothing translates anywhere: the drawn nodes' twist", {none, none, none, none}, {none, none}, 1.0,
         BucklingModeLabel::torsional, 1u},
    };
    for (const Case& c : cases) {
        Mode m;
        for (std::size_t i = 0; i < c.drawn.size(); ++i) m.add({1.0, 3.0 * static_cast<double>(i), 0}, c.drawn[i]);
        const std::vector<Node> drawn = m.nodes;
        for (std::size_t i = 0; i < c.inner.size(); ++i)
            m.add({1.0, 1.5 + 3.0 * static_cast<double>(i), 0}, c.inner[i]);
        for (std::size_t i = 0; i < m.nodes.size(); ++i) {
            m.phi[7 * i + 4] = c.turn;
            for (int k = 0; k < 3; ++k) m.phi[7 * i + k] += 1e-17;  // round-off
        }
        const auto r = classify_drawn_buckling_mode(m.nodes, drawn, m.numbering(), m.phi, kUp);
        EXPECT_EQ(r.label, c.label) << c.what;
        EXPECT_EQ(r.harmonic, c.harmonic) << c.what;
        // Every other field is that of the nodes as drawn.
        const auto as_drawn = classify_buckling_mode(drawn, m.numbering(), m.phi, kUp);
        EXPECT_EQ(r.translation_fractions, as_drawn.translation_fractions) << c.what;
        EXPECT_EQ(r.participating_node_fraction, as_drawn.participating_node_fraction) << c.what;
    }
}

TEST(BucklingClassification, TopNodeShareLevelsAndSignChanges) {
    // The top 1 % (rounded up) of the nodes: 2 of 150, 1 of 100, 1 of 1.
    for (const auto& [n, top] : std::vector<std::pair<int, int>>{{150, 2}, {100, 1}, {1, 1}}) {
        Mode m;
        double total = 0.0, largest = 0.0;
        for (int i = 0; i < n; ++i) {
            const double u = 1.0 + 0.01 * ((i * 37) % n);
            m.add({0, 1.0 * i, 0}, {u, 0, 0});
            total += u * u;
        }
        std::vector<double> e;
        for (int i = 0; i < n; ++i) e.push_back(std::pow(m.phi[7 * i], 2));
        std::sort(e.rbegin(), e.rend());
        for (int i = 0; i < top; ++i) largest += e[i];
        EXPECT_NEAR(m.classify().top_node_energy_fraction, largest / total, 1e-14) << n;
    }
    // Heights 0, 0.0005 and 10: a tolerance of 0.01 puts the first two on one level.
    std::vector<NodeSample> samples{{Vec3(0, 10, 0)}, {Vec3(1, 0, 0)}, {Vec3(2, 0.0005, 0)}};
    const auto levels = height_levels(samples, kUp);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0], (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(levels[1], (std::vector<std::size_t>{0}));
    // All at one height: one level, model order kept.
    std::vector<NodeSample> flat{{Vec3(3, 1, 0)}, {Vec3(1, 1, 0)}, {Vec3(2, 1, 0)}};
    EXPECT_EQ(height_levels(flat, kUp), (std::vector<std::vector<std::size_t>>{{0, 1, 2}}));

    EXPECT_EQ(count_sign_changes(std::vector<double>{1.0, -0.0019, -1.0, 2.0}), 2u);
    EXPECT_EQ(count_sign_changes(std::vector<double>{}), 0u);
    EXPECT_EQ(count_sign_changes(std::vector<double>{0.0, 0.0}), 0u);
}

}  // namespace
