// The seismic records built from parts: whole result sets combined by the
// modal and directional rules (hand values, the envelopes each in one set of
// axes, the internal force series, broken preconditions), the mode data of
// an eigen solution with and without a spectral shift (unit modal mass
// against a small dense solution written here), the influence vector and the
// storey count of the lateral-force method.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "dynamics/seismic_analysis.hpp"
#include "dynamics/seismic_combination.hpp"

using namespace zelk;
using namespace zelk::dynamics;
using document::MemberResult;
using document::NodeDisplacement;
using document::NodeForces;
using document::Results;

namespace {

NodeForces forces(double a, double b = 0.0) { return {a, b, 0.0, 0.0, 0.0, 0.0, 0.0}; }

// One member (id 3) whose blocks are `scale` times distinct base values,
// with two stations in member axes; one node (id 2) and one reaction (id 1).
Results set_of(double scale, std::size_t stations = 2) {
    Results r;
    r.name = "mode";
    r.displacement_nodes[2] = NodeDisplacement{scale * 1.0, scale * -2.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    document::ReactionNodeResult reaction;
    reaction.support_id = 7;
    reaction.location = {1.0, 2.0, 3.0};
    reaction.nodal_forces = forces(scale * 3.0);
    r.reaction_nodes[1] = reaction;
    MemberResult m;
    m.start_node_forces = forces(scale * 1.0, scale * 2.0);    // global
    m.end_node_forces = forces(scale * -1.0, scale * -2.0);
    m.local_start_forces = forces(scale * 0.5, scale * 4.0);   // member axes
    m.local_end_forces = forces(scale * -0.5, scale * -1.0);
    m.maximums = forces(99.0);  // the per-set envelopes are never read
    m.local_maximums = forces(99.0);
    m.local_displacement_start_node = NodeDisplacement{scale, 0, 0, 0, 0, 0, 0};
    m.local_displacement_end_node = NodeDisplacement{-scale, 0, 0, 0, 0, 0, 0};
    for (std::size_t i = 0; i < stations; ++i) {
        const double k = static_cast<double>(i + 1);
        m.section_forces.push_back({0.25 * k, forces(scale * 6.0 * k)});
    }
    r.member_results[3] = m;
    return r;
}

TEST(SeismicCombination, DirectionsBySrssAndByTheHundredThirtyRule) {
    // Two directions: node dx 3 and -4 (scales 3 and -4 of base value 1).
    const std::vector<Results> sets{set_of(3.0), set_of(-4.0)};
    const Results srss = combine_seismic_directions(sets, false, "Seismic MRSA combined");
    const Results p30 = combine_seismic_directions(sets, true, "Seismic lateral combined");
    EXPECT_EQ(srss.name, "Seismic MRSA combined");
    EXPECT_EQ(srss.result_type, document::LoadReference::load_combination(0));
    EXPECT_DOUBLE_EQ(srss.displacement_nodes.at(2).dx, 5.0);
    EXPECT_DOUBLE_EQ(srss.displacement_nodes.at(2).dy, 10.0);
    EXPECT_DOUBLE_EQ(p30.displacement_nodes.at(2).dx, 4.0 + 0.3 * 3.0);
    EXPECT_DOUBLE_EQ(p30.displacement_nodes.at(2).dy, 8.0 + 0.3 * 6.0);
    const document::ReactionNodeResult& r = srss.reaction_nodes.at(1);
    EXPECT_DOUBLE_EQ(r.nodal_forces.fx, 15.0);
    EXPECT_EQ(r.support_id, 7u);
    EXPECT_EQ(r.location.Y, 2.0);
    EXPECT_EQ(srss.summary.total_displacements, 1u);
    EXPECT_EQ(srss.summary.total_reaction_forces, 1u);
    EXPECT_EQ(srss.summary.total_member_forces, 1u);
    EXPECT_FALSE(srss.solver_diagnostics.converged);
}

TEST(SeismicCombination, EnvelopesStayInOneSetOfAxesAndTheSeriesClosesNegated) {
    const std::vector<Results> sets{set_of(1.0, 3)};
    const MemberResult m = combine_seismic_directions(sets, false, "c").member_results.at(3);
    // Global envelope: the global end blocks only (stations are member axes).
    EXPECT_EQ(*m.maximums, forces(1.0, 2.0));
    EXPECT_EQ(*m.minimums, forces(-1.0, -2.0));
    // Member-axes envelope: local end blocks and every station.
    EXPECT_EQ(*m.local_maximums, forces(18.0, 4.0));
    EXPECT_EQ(*m.local_minimums, forces(-18.0, -4.0));
    ASSERT_EQ(m.section_forces.size(), 3u);
    EXPECT_EQ(m.section_forces[2].x_frac, 0.75);
    ASSERT_EQ(m.internal_force_series.size(), 5u);
    EXPECT_EQ(m.internal_force_series.front().x_frac, 0.0);
    EXPECT_EQ(m.internal_force_series.front().forces, forces(0.5, 4.0));
    EXPECT_EQ(m.internal_force_series.back().x_frac, 1.0);
    EXPECT_EQ(m.internal_force_series.back().forces, forces(-0.5, -1.0));
    EXPECT_TRUE(m.member_displacements.empty());
    EXPECT_FALSE(m.member_displacement_peak);
}

TEST(SeismicCombination, ModesWeighedByTheirAmplitudesUnderCqc) {
    // Two modes recovered at unit amplitude, amplitudes 1 and -1, rho 0.5:
    // sqrt(1 - 0.5 - 0.5 + 1) = 1 per unit base value.
    const Results a = set_of(1.0), b = set_of(1.0);
    const CorrelationMatrix rho{2, {1.0, 0.5, 0.5, 1.0}};
    const std::vector<WeightedSet> weighted{{&a, 1.0}, {&b, -1.0}};
    const Results c = combine_result_sets(weighted, CombinationRule::cqc(rho), "Seismic MRSA X");
    EXPECT_DOUBLE_EQ(c.displacement_nodes.at(2).dx, 1.0);
    EXPECT_DOUBLE_EQ(c.member_results.at(3).section_forces[1].forces.fx, 12.0);
    const Results s = combine_result_sets(weighted, CombinationRule::srss(), "s");
    EXPECT_DOUBLE_EQ(s.displacement_nodes.at(2).dx, std::sqrt(2.0));
    const double shears[] = {3.0, -4.0};
    EXPECT_DOUBLE_EQ(CombinationRule::srss()(std::span<const double>(shears)), 5.0);
    EXPECT_DOUBLE_EQ(CombinationRule::percent30()(std::span<const double>(shears)), 4.9);
}

TEST(SeismicCombination, EmptyListGivesTheNamedEmptySetAndBrokenSetsAreInternalFaults) {
    const Results none = combine_seismic_directions({}, true, "Seismic MRSA combined");
    EXPECT_EQ(none.name, "Seismic MRSA combined");
    EXPECT_TRUE(none.displacement_nodes.empty() && none.member_results.empty() && none.reaction_nodes.empty());
    EXPECT_EQ(none.summary.total_displacements, 0u);

    Results missing_node = set_of(1.0);
    missing_node.displacement_nodes.clear();
    Results missing_station = set_of(1.0, 1);
    Results stripped = set_of(1.0);
    stripped.member_results[3].local_end_forces.reset();
    for (const Results& later : {missing_node, missing_station, stripped})
        EXPECT_THROW(combine_seismic_directions(std::vector<Results>{set_of(1.0), later}, false, "c"),
                     InternalError);
    // Ids only a later set holds are left out.
    Results extra = set_of(1.0);
    extra.reaction_nodes[9] = extra.reaction_nodes[1];
    EXPECT_EQ(combine_seismic_directions(std::vector<Results>{set_of(1.0), extra}, false, "c").reaction_nodes.size(),
              1u);
}

// A 2-DOF pencil, K = [[2, -1], [-1, 1]] k, M = diag(m1, m2), as the eigen
// solver hands it over: phi^T (K + sigma M) phi = 1.
struct TwoDof {
    double k = 1.0e6, m1 = 2.0e3, m2 = 1.0e3;
    kernels::CscMatrix mass() const {
        kernels::SparseAssembler a(2);
        a.push(0, 0, m1);
        a.push(1, 1, m2);
        return kernels::build_csc(a);
    }
    // Eigenpairs of the dense problem, scaled for `sigma`.
    kernels::EigenSolution solution(double sigma) const {
        // det(K - lambda M) = 0: m1 m2 l^2 - (2k m2 + k m1) l + k^2 = 0.
        const double a = m1 * m2, b = -(2.0 * k * m2 + k * m1), c = k * k;
        const double root = std::sqrt(b * b - 4.0 * a * c);
        kernels::EigenSolution s;
        s.shift = sigma;
        for (const double lambda : {(-b - root) / (2.0 * a), (-b + root) / (2.0 * a)}) {
            // (2k - lambda m1) x - k y = 0 with x = 1.
            const double y = (2.0 * k - lambda * m1) / k;
            const double modal_mass = m1 + m2 * y * y;
            const double scale = 1.0 / std::sqrt((lambda + sigma) * modal_mass);
            s.pairs.push_back({{scale, scale * y}, lambda});
        }
        return s;
    }
};

TEST(SeismicModeData, UnitModalMassWithAndWithoutAShift) {
    const TwoDof p;
    const kernels::CscMatrix m = p.mass();
    for (const double sigma : {0.0, 1666.0}) {
        const SeismicModes modes = seismic_mode_data(p.solution(sigma), m);
        ASSERT_EQ(modes.modes.size(), 2u);
        EXPECT_TRUE(modes.warnings.empty());
        for (std::size_t i = 0; i < 2; ++i) {
            const SeismicModeData& d = modes.modes[i];
            const double lambda = p.solution(0.0).pairs[i].eigenvalue;
            EXPECT_DOUBLE_EQ(d.omega, std::sqrt(lambda));
            EXPECT_DOUBLE_EQ(d.period, 6.283185307179586 / std::sqrt(lambda));
            EXPECT_NEAR(dot(d.mode_shape, d.mass_times_mode_shape), 1.0, 1e-12) << "sigma " << sigma;
            EXPECT_DOUBLE_EQ(d.mass_times_mode_shape[0], p.m1 * d.mode_shape[0]);
        }
    }
}

TEST(SeismicModeData, RigidBodyPairsOfAShiftedMechanismCarryNothing) {
    const TwoDof p;
    kernels::EigenSolution s = p.solution(1.0e3);
    s.pairs[0].eigenvalue = 1.0e-4;  // <= 1e-6 sigma: a rigid-body motion
    s.pairs.push_back({{0.1, 0.2}, std::numeric_limits<double>::quiet_NaN()});
    const SeismicModes modes = seismic_mode_data(s, p.mass());
    EXPECT_EQ(modes.modes[0].mode_shape, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(modes.modes[0].mass_times_mode_shape, (std::vector<double>{0.0, 0.0}));
    ASSERT_EQ(modes.warnings.size(), 1u);
    EXPECT_EQ(modes.warnings[0].code, "seismic_rigid_body_modes");
    EXPECT_EQ(modes.modes[2].omega, 0.0);  // NaN eigenvalue
    EXPECT_TRUE(std::isinf(modes.modes[2].period));
    // Without a shift a non-positive eigenvalue gives a zero shape too.
    kernels::EigenSolution plain = p.solution(0.0);
    plain.pairs[0].eigenvalue = -1.0;
    const SeismicModes unshifted = seismic_mode_data(plain, p.mass());
    EXPECT_EQ(unshifted.modes[0].mode_shape, (std::vector<double>{0.0, 0.0}));
    EXPECT_TRUE(unshifted.warnings.empty());
}

TEST(SeismicInfluence, NodeTranslationsAndTranslationalConnectorComponents) {
    elements::DofLayout layout;
    layout.node_dof_count = 14;
    elements::ConnectorDof along;
    along.axis_group = 0;
    along.axis = {0.6, 0.8, 0.0};
    along.dof = 14;
    elements::ConnectorDof rotation = along;
    rotation.axis_group = 3;
    rotation.dof = 15;
    layout.connector_dofs = {along, rotation};
    const std::vector<double> x = influence_vector(layout, document::SeismicDirection::X);
    const std::vector<double> z = influence_vector(layout, document::SeismicDirection::Z);
    std::vector<double> want_x(16, 0.0), want_z(16, 0.0);
    want_x[0] = want_x[7] = 1.0;
    want_x[14] = 0.6;
    want_z[2] = want_z[9] = 1.0;
    EXPECT_EQ(x, want_x);
    EXPECT_EQ(z, want_z);
}

TEST(SeismicStoreys, LevelsAboveTheBaseThatCarryMass) {
    struct Case {
        const char* what;
        std::vector<double> heights, masses;
        std::size_t first_split;
        std::size_t storeys;
    };
    const std::size_t all = std::numeric_limits<std::size_t>::max();
    const std::vector<Case> cases{
        {"base and two floors", {0, 3, 6}, {5, 1, 1}, all, 2},
        {"three floors", {0, 3, 6, 9}, {0, 1, 1, 1}, all, 3},
        {"a split node at mid-height", {0, 3, 6, 1.5}, {0, 1, 1, 1}, 3, 2},
        {"a massless roof", {0, 3, 6, 9}, {0, 1, 1, 0}, all, 2},
        {"within a millimetre", {0, 3.0001, 3.0004, 6}, {0, 1, 1, 1}, all, 2},
        {"no nodes", {}, {}, all, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(count_storeys(c.heights, c.masses, c.first_split), c.storeys) << c.what;
}

}  // namespace
