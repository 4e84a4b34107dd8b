// Modal results from an assembled problem: a shear building of lumped storey
// masses against Eigen's dense generalised eigen solution of its 3 x 3
// matrices (an independent method), participation factors and effective
// masses against their definitions on that solution, effective masses
// summing to the total mass over all modes; the refusal of negative
// eigenvalues under a geometric preload and the explained eigen failure.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "core/error.hpp"
#include "core/messages.hpp"
#include "dynamics/messages.hpp"
#include "dynamics/modal_analysis.hpp"
#include "kernels/messages.hpp"
#include "kernels/sparse.hpp"

using namespace zelk;
using namespace zelk::dynamics;

namespace {

constexpr double kTwoPi = 6.283185307179586;

kernels::CscMatrix csc_of(const Eigen::MatrixXd& a) {
    kernels::SparseAssembler s(static_cast<std::size_t>(a.rows()));
    for (Eigen::Index j = 0; j < a.cols(); ++j)
        for (Eigen::Index i = 0; i < a.rows(); ++i)
            if (a(i, j) != 0.0) s.push(static_cast<std::size_t>(i), static_cast<std::size_t>(j), a(i, j));
    return kernels::build_csc(s);
}

// Nodes 1 (ground) to 4 on a vertical line; only the X translations of the
// storeys (DOFs 7, 14, 21) are free.
struct ShearBuilding {
    std::vector<document::Node> nodes;
    elements::DofLayout layout;
    Eigen::Matrix3d k, m;
    ModalProblem problem;

    ShearBuilding(const Eigen::Vector3d& storey_k, const Eigen::Vector3d& storey_m) {
        for (std::uint32_t i = 1; i <= 4; ++i) nodes.push_back({i, 0.0, 3.0 * (i - 1), 0.0, std::nullopt});
        layout.nodes = elements::NodeNumbering({1, 2, 3, 4});
        layout.node_dof_count = 28;
        k.setZero();
        for (int s = 0; s < 3; ++s) {  // storey s joins floor s - 1 (or the ground) to floor s
            k(s, s) += storey_k(s);
            if (s > 0) {
                k(s - 1, s - 1) += storey_k(s);
                k(s - 1, s) -= storey_k(s);
                k(s, s - 1) -= storey_k(s);
            }
        }
        m = storey_m.asDiagonal();
        Eigen::MatrixXd kk = Eigen::MatrixXd::Identity(28, 28), mm = Eigen::MatrixXd::Zero(28, 28);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                kk(7 * (a + 1), 7 * (b + 1)) = k(a, b);
                mm(7 * (a + 1), 7 * (b + 1)) = m(a, b);
            }
        problem.stiffness = csc_of(kk);
        problem.mass = csc_of(mm);
        for (std::size_t d = 0; d < 28; ++d)
            if (d != 7 && d != 14 && d != 21) problem.held_dofs.push_back(d);
    }
};

TEST(ModalAnalysis, ShearBuildingAgainstTheDenseSolution) {
    const ShearBuilding b({4.0e7, 3.0e7, 2.0e7}, {6.0e4, 5.0e4, 3.0e4});
    const Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::Matrix3d> dense(b.k, b.m);
    const document::ModalResults r = solve_modal_problem(b.problem, {3, 1e-12, 200}, b.nodes, b.layout);
    ASSERT_EQ(r.modes.size(), 3u);
    EXPECT_TRUE(r.warnings.empty());
    double effective_sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        const document::ModeShape& mode = r.modes[static_cast<std::size_t>(i)];
        const double w2 = dense.eigenvalues()(i);
        EXPECT_EQ(mode.mode, static_cast<std::uint32_t>(i + 1));
        EXPECT_NEAR(mode.eigenvalue, w2, 1e-10 * w2);
        EXPECT_NEAR(mode.angular_frequency, std::sqrt(w2), 1e-10 * std::sqrt(w2));
        EXPECT_NEAR(mode.natural_frequency, std::sqrt(w2) / kTwoPi, 1e-10);
        ASSERT_TRUE(mode.period.has_value());
        EXPECT_NEAR(*mode.period, kTwoPi / std::sqrt(w2), 1e-10);

        // The dense vector scaled to a unit largest translation, sign as ours.
        Eigen::Vector3d phi = dense.eigenvectors().col(i);
        phi /= phi.cwiseAbs().maxCoeff();
        if (phi.dot(Eigen::Vector3d(mode.displacements.at(2).dx, mode.displacements.at(3).dx,
                                    mode.displacements.at(4).dx)) < 0.0)
            phi = -phi;
        for (int f = 0; f < 3; ++f) EXPECT_NEAR(mode.displacements.at(f + 2).dx, phi(f), 1e-8);
        EXPECT_EQ(mode.displacements.at(1).dx, 0.0);
        const double modal_mass = phi.dot(b.m * phi);
        const double gamma = phi.dot(b.m * Eigen::Vector3d::Ones());
        EXPECT_NEAR(mode.modal_mass, modal_mass, 1e-8 * modal_mass);
        EXPECT_NEAR(mode.participation_factors[0], gamma, 1e-8 * b.m.sum());
        EXPECT_NEAR(mode.effective_mass[0], gamma * gamma / modal_mass, 1e-8 * b.m.sum());
        for (int k = 1; k < 6; ++k) EXPECT_EQ(mode.participation_factors[static_cast<std::size_t>(k)], 0.0);
        effective_sum += mode.effective_mass[0];
    }
    EXPECT_NEAR(effective_sum, b.m.trace(), 1e-9 * b.m.trace());
}

TEST(ModalAnalysis, NegativeEigenvaluesUnderAGeometricPreload) {
    // Diagonal pencils whose stiffness needs the spectral shift: the
    // eigenvalues are the stiffness entries over the unit masses.
    struct Case {
        const char* what;
        Eigen::Vector3d k;
        std::size_t modes;
        std::string eigenvalue;  // as the refusal names it; empty: passes
    };
    const std::vector<Case> cases{
        {"beyond 1e-8 of the smallest positive", {-1e-7, 1.0, 2.0}, 3, "(ω² = -1.000e-7)"},
        {"within 1e-8 of the smallest positive", {-5e-9, 1.0, 2.0}, 3, ""},
        {"every returned eigenvalue negative", {-1e-7, -2e-7, 5.0}, 2, "(ω² = -2.000e-7)"},
    };
    std::vector<document::Node> one{{1, 0, 0, 0, std::nullopt}};
    elements::DofLayout layout;
    layout.nodes = elements::NodeNumbering({1});
    layout.node_dof_count = 7;
    for (const Case& c : cases) {
        Eigen::MatrixXd k = Eigen::MatrixXd::Identity(7, 7);
        Eigen::MatrixXd m = Eigen::MatrixXd::Zero(7, 7);
        for (int i = 0; i < 3; ++i) {
            k(i, i) = c.k(i);
            m(i, i) = 1.0;
        }
        ModalProblem p{csc_of(k), csc_of(m), {3, 4, 5, 6}, true, nullptr};
        try {
            const auto r = solve_modal_problem(p, {c.modes, 1e-12, 100}, one, layout);
            EXPECT_TRUE(c.eigenvalue.empty()) << c.what << ": passed";
            // A negative eigenvalue that passes is written as omega^2 = 0.
            EXPECT_EQ(r.modes.front().eigenvalue, 0.0);
            EXPECT_FALSE(r.modes.front().period.has_value());
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), dynamics::messages::kPreloadedNegativeEigenvalue.code) << c.what;
            EXPECT_EQ(e.message().rfind("Modal analysis ", 0), 0u) << e.message();
            EXPECT_NE(e.message().find(c.eigenvalue), std::string::npos) << c.what << ": " << e.message();
        }
        // Without the geometric preload nothing is refused.
        p.geometric_preload = false;
        EXPECT_NO_THROW(solve_modal_problem(p, {c.modes, 1e-12, 100}, one, layout)) << c.what;
    }
}

TEST(ModalAnalysis, EigenFailureIsExplainedUnderAGeometricPreloadOnly) {
    std::vector<document::Node> one{{1, 0, 0, 0, std::nullopt}};
    elements::DofLayout layout;
    layout.nodes = elements::NodeNumbering({1});
    layout.node_dof_count = 7;
    Eigen::MatrixXd k = Eigen::MatrixXd::Identity(7, 7);
    k(0, 0) = -3.0;  // K + sigma M stays indefinite
    const Eigen::MatrixXd m = Eigen::MatrixXd::Identity(7, 7);
    const std::string solver = message_text(kernels::messages::kEigenShiftNotDefinite);
    for (const bool preload : {false, true}) {
        try {
            solve_modal_problem({csc_of(k), csc_of(m), {}, preload, nullptr}, {2, 1e-8, 100}, one, layout);
            ADD_FAILURE() << "no failure";
        } catch (const Error& e) {
            // Under a preload the solver's refusal is told within the
            // explanation, whole.
            EXPECT_EQ(e.code(), preload ? dynamics::messages::kPreloadedFailure.code
                                        : kernels::messages::kEigenShiftNotDefinite.code);
            EXPECT_EQ(e.message(), preload ? message_text(dynamics::messages::kPreloadedFailure, solver) : solver);
        }
    }
}

}  // namespace
