// The imperfect geometry of a combination: which nodes move, by how much
// and where, for sway and translation imperfections alone and together;
// distances worked out by hand for each case.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kernels/sparse.hpp"
#include "linear/batched.hpp"
#include "model/prepared_model.hpp"
#include "model_builder.hpp"
#include "pipeline/imperfections.hpp"

namespace zelk {
namespace {

using Point = std::array<double, 3>;
using test_support::ModelBuilder;

constexpr double kExact = 1e-14;

// A vertical column of two members along +Y (nodes 1 at 0, 2 at 3 m, 3 at
// 5 m; member set 1 = members 1, 2), a node below the origin (4, Y = -2) and
// one at Y = 10 (5), each on a member of its own outside the set.
ModelBuilder column() {
    ModelBuilder b;
    b.node(1, 0.0, 0.0, 0.0);
    b.node(2, 0.0, 3.0, 0.0);
    b.node(3, 0.0, 5.0, 0.0);
    b.node(4, 0.0, -2.0, 0.0);
    b.node(5, 1.0, 10.0, 0.0);
    b.member(1, 1, 2);
    b.member(2, 2, 3);
    b.member(3, 4, 5);
    b.member_set(1, {1, 2});
    b.combination(1, "Imperfect", {});
    b.combination(2, "Other", {});
    return b;
}

document::SwayImperfection sway(double magnitude, Point axis, Point height, Point reference = {0, 0, 0}) {
    return document::SwayImperfection{magnitude, axis, height, reference};
}

document::TranslationImperfection translation(std::vector<std::uint32_t> sets, double magnitude, Point axis) {
    return document::TranslationImperfection{std::move(sets), magnitude, axis};
}

document::ImperfectionCase imperfection_case(std::uint32_t id, std::vector<std::uint32_t> combinations,
                                             std::vector<document::SwayImperfection> sways,
                                             std::vector<document::TranslationImperfection> translations) {
    return document::ImperfectionCase{id, std::move(combinations), std::move(sways), std::move(translations)};
}

std::map<std::uint32_t, Point> moves(const ModelBuilder& before, const document::ZELK& after) {
    std::map<std::uint32_t, Point> d;
    for (std::size_t i = 0; i < after.model.nodes.size(); ++i) {
        const document::Node& a = after.model.nodes[i];
        const document::Node& b = before.z.model.nodes[i];
        d[a.id] = {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
    }
    return d;
}

TEST(Imperfections, NodesMoveByTheSwayAndTranslationOfEveryCaseListingTheCombination) {
    struct Case {
        std::string what;
        std::vector<document::ImperfectionCase> cases;
        std::map<std::uint32_t, Point> expected;  // nodes not named stay
    };
    const double m = 0.005;
    const std::vector<Case> cases = {
        // axis x height = (0,0,1) x (0,1,0) = (-1,0,0): Y = 10 moves 0.05
        // along -X, Y = -2 moves 0.01 along +X.
        {"sway", {imperfection_case(1, {1}, {sway(m, {0, 0, 1}, {0, 1, 0})}, {})},
         {{2, {-0.015, 0, 0}}, {3, {-0.025, 0, 0}}, {4, {0.01, 0, 0}}, {5, {-0.05, 0, 0}}}},
        {"sway measured from a reference point, height direction not unit",
         {imperfection_case(1, {1}, {sway(m, {0, 0, 1}, {0, 4, 0}, {7, 3, 9})}, {})},
         {{1, {0.015, 0, 0}}, {3, {-0.01, 0, 0}}, {4, {0.025, 0, 0}}, {5, {-0.035, 0, 0}}}},
        {"sway below the smallest magnitude", {imperfection_case(1, {1}, {sway(1e-13, {0, 0, 1}, {0, 1, 0})}, {})},
         {}},
        {"sway about an axis along the height", {imperfection_case(1, {1}, {sway(m, {0, 2, 0}, {0, 1, 0})}, {})},
         {}},
        // Set 1 from node 1: node 2 at 3 m, node 3 (farthest) at 5 m; the
        // axis is taken as a unit vector.
        {"translation", {imperfection_case(1, {1}, {}, {translation({1}, 0.02, {0, 0, 2})})},
         {{2, {0, 0, 0.012}}, {3, {0, 0, 0.02}}}},
        {"translation along no axis", {imperfection_case(1, {1}, {}, {translation({1}, 0.02, {0, 0, 0})})}, {}},
        {"translation of a missing set", {imperfection_case(1, {1}, {}, {translation({9}, 0.02, {1, 0, 0})})}, {}},
        {"a case of another combination", {imperfection_case(1, {2}, {sway(m, {0, 0, 1}, {0, 1, 0})}, {})}, {}},
        {"a combination listed twice moves once",
         {imperfection_case(1, {1, 1}, {}, {translation({1}, 0.02, {1, 0, 0})})},
         {{2, {0.012, 0, 0}}, {3, {0.02, 0, 0}}}},
        // Two cases add up; both measure on the unshifted coordinates.
        {"two cases",
         {imperfection_case(1, {1}, {}, {translation({1}, 0.02, {1, 0, 0})}),
          imperfection_case(2, {2, 1}, {sway(m, {0, 0, -1}, {0, 1, 0})}, {})},
         {{2, {0.027, 0, 0}}, {3, {0.045, 0, 0}}, {4, {-0.01, 0, 0}}, {5, {0.05, 0, 0}}}},
    };
    for (const Case& c : cases) {
        ModelBuilder b = column();
        b.z.analysis.imperfection_cases = c.cases;
        document::ZELK copy = b.z;
        pipeline::apply_geometric_imperfections(copy, 1);
        const std::map<std::uint32_t, Point> got = moves(b, copy);
        for (const auto& [node, d] : got) {
            const auto it = c.expected.find(node);
            const Point want = it == c.expected.end() ? Point{0, 0, 0} : it->second;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], want[k], kExact) << c.what << ", node " << node << ", axis " << k;
        }
    }
}

TEST(Imperfections, OnlyListedCombinationsTakeTheStageInDocumentOrder) {
    ModelBuilder b = column();
    b.combination(3, "Third", {});
    b.z.analysis.imperfection_cases = {imperfection_case(1, {3, 9}, {}, {}), imperfection_case(2, {1, 3}, {}, {})};
    // Id 9 names no combination and is never solved.
    EXPECT_EQ(pipeline::combination_ids_with_imperfections(b.z.analysis, true), (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(pipeline::combination_ids_with_imperfections(b.z.analysis, false), (std::vector<std::uint32_t>{2}));
}

// The second-order imperfect stage sizes its solves side by side by the
// factor of the perfect model's stiffness pattern: a frame whose columns
// lean by a sway (entries a plumb column leaves exactly zero no longer are)
// factorises in a few per cent more values (4.5 % on this frame), well
// inside what counting each solve as four factors leaves over.
TEST(Imperfections, AnImperfectCopyFactorisesAsThePerfectModel) {
    constexpr double kBay = 5.0, kStorey = 3.5, kSway = 1.0 / 200.0, kShare = 0.1;
    ModelBuilder b;
    b.material(1, 2.1e11, 8.1e10);
    b.section(1, 1.5e-2, 2.5e-4, 8.6e-5, 1.9e-6);
    b.support(1);
    b.building_frame(3, 2, 3, kBay, kStorey, 1, 1, 1);
    b.combination(1, "Leaning", {});
    b.z.analysis.imperfection_cases = {imperfection_case(1, {1}, {sway(kSway, {1, 0, 0}, {0, 1, 0})}, {})};
    document::ZELK copy = b.z;
    pipeline::apply_geometric_imperfections(copy, 1);
    ASSERT_NE(copy.model.nodes.back().Z, b.z.model.nodes.back().Z);
    const model::PreparedModel perfect(b.z);
    const model::PreparedModel leaning(std::move(copy));
    const kernels::SymbolicCholeskyPtr perfect_pattern = linear::cache_symbolic_factorization(perfect);
    const kernels::SymbolicCholeskyPtr leaning_pattern = linear::cache_symbolic_factorization(leaning);
    ASSERT_TRUE(perfect_pattern);
    ASSERT_TRUE(leaning_pattern);
    const double p = static_cast<double>(perfect_pattern->factor_nonzeros());
    const double l = static_cast<double>(leaning_pattern->factor_nonzeros());
    EXPECT_GE(l, p);
    EXPECT_LE(l, (1.0 + kShare) * p) << "perfect " << p << ", leaning " << l;
}

}  // namespace
}  // namespace zelk
