// The reference state of a buckling run on a model whose members were
// divided since the run before it: the nodes both models have keep the
// undivided model's displacement, the new nodes are solved on their own, and
// K is left unfactorised, where that solves the divided model to round-off;
// elsewhere the state is solved as without it. Checked against the closed
// forms of a simply supported beam under a uniform transverse and a uniform
// axial load.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "document/loads.hpp"
#include "dynamics/reference_state.hpp"
#include "elements/dof_layout.hpp"
#include "model/prepared_model.hpp"

#include "model_builder.hpp"

using namespace zelk;
using namespace zelk::dynamics;

namespace {

constexpr double kSpan = 6.0;
constexpr double kE = 2.1e11;
constexpr double kArea = 5.0e-3;
constexpr double kI = 8.0e-5;
constexpr double kTransverse = 12.0e3;  // N/m along -Y
constexpr double kAxial = 40.0e3;       // N/m along +X

// The beam along X from node 1 (held in X, Y, Z and twist) to node 2 (held
// in Y and Z), in `pieces` members of equal length (the inner nodes from 3
// on), every piece under both loads of load case 1.
document::ZELK beam(int pieces) {
    test_support::ModelBuilder b;
    b.material(1, kE, 8.1e10);
    b.section(1, kArea, kI, kI, 2.0 * kI);
    b.support(1, "FFFF--");
    b.support(2, "-FF---");
    b.node(1, 0.0, 0.0, 0.0, 1);
    b.node(2, kSpan, 0.0, 0.0, 2);
    std::uint32_t from = 1;
    for (int k = 1; k <= pieces; ++k) {
        const std::uint32_t to = k == pieces ? 2 : static_cast<std::uint32_t>(k + 2);
        if (k < pieces) b.node(to, kSpan * k / pieces, 0.0, 0.0);
        b.member(static_cast<std::uint32_t>(k), from, to, 1);
        b.line_load(1, static_cast<std::uint32_t>(k), kTransverse, kTransverse, {0.0, -1.0, 0.0});
        b.line_load(1, static_cast<std::uint32_t>(k), kAxial, kAxial, {1.0, 0.0, 0.0});
        from = to;
    }
    return b.z;
}

double displacement(const model::PreparedModel& prepared, const LinearizedReference& r, std::uint32_t node, int dof) {
    return r.state.trial.displacement[prepared.dof_layout().node_dof(node, dof)];
}

}  // namespace

TEST(DividedReferenceState, StartsFromTheUndividedStateWhereThatSolvesTheDividedModel) {
    const model::PreparedModel drawn(beam(1));
    const model::PreparedModel divided(beam(2));
    const document::LoadReference reference = document::LoadReference::load_case(1);
    const LinearizedReference before = solve_reference_state(drawn, reference);
    ASSERT_TRUE(before.free_stiffness);

    // Midspan deflection 5 q L^4 / (384 EI), end rotation q L^3 / (24 EI),
    // axial displacement at midspan p (L x - x^2 / 2) / EA at x = L / 2.
    const double deflection = 5.0 * kTransverse * std::pow(kSpan, 4) / (384.0 * kE * kI);
    const double rotation = kTransverse * std::pow(kSpan, 3) / (24.0 * kE * kI);
    const double stretch = kAxial * 3.0 * kSpan * kSpan / 8.0 / (kE * kArea);

    struct Case {
        std::string name;
        double scale;   // on the undivided state handed over
        bool mapped;    // the state is the undivided one's, K unfactorised
    };
    for (const Case& c : {Case{"the undivided state", 1.0, true}, Case{"a state 1e-6 off", 1.0 + 1e-6, false}}) {
        ReferenceByNode undivided = reference_by_node(drawn, before.state);
        for (double& v : undivided.displacement) v *= c.scale;
        const LinearizedReference r = solve_reference_state(divided, reference, &undivided);
        ASSERT_TRUE(r.free_stiffness) << c.name;
        EXPECT_EQ(r.free_stiffness->factor_deferred, c.mapped) << c.name;
        EXPECT_EQ(r.free_stiffness->factorised(), !c.mapped) << c.name;
        EXPECT_NEAR(displacement(divided, r, 3, 1), -deflection, 1e-9 * deflection) << c.name;
        EXPECT_NEAR(displacement(divided, r, 3, 0), stretch, 1e-9 * stretch) << c.name;
        EXPECT_NEAR(displacement(divided, r, 1, 5), -rotation, 1e-9 * rotation) << c.name;
        EXPECT_NEAR(displacement(divided, r, 2, 5), rotation, 1e-9 * rotation) << c.name;
    }
}
