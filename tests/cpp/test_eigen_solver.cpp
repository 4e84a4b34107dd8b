// The generalised eigen solver: eigenvalues of spring-mass chains against
// their closed forms, random pencils against Eigen's dense generalised
// solver (an independent dense method), the scaling and orthogonality the
// callers rely on, the spectral shift of a mechanism, the failures, and the
// guards: no pair without a finite eigenvalue, the iteration block refused
// when it cannot fit in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Dense>
#include <oneapi/tbb/global_control.h>

#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "dynamics/eigen_warnings.hpp"
#include "kernels/block_krylov.hpp"
#include "kernels/eigen_solver.hpp"
#include "kernels/messages.hpp"
#include "kernels/sparse.hpp"

using namespace zelk;
using namespace zelk::dynamics;
using namespace zelk::kernels;

namespace {

// The block-Krylov iteration run to its end, with no look and no coarse
// stop; none where it was refused.
std::optional<RitzPairs> block_krylov_iteration(const ShiftedPencil& pencil, std::size_t mode_count,
                                                double tolerance, std::uint32_t iteration_limit) {
    BlockKrylov krylov(pencil, {.mode_count = mode_count, .tolerance = tolerance, .iteration_limit = iteration_limit});
    if (krylov.advance() == KrylovStop::Refused) return std::nullopt;
    return krylov.pairs();
}

constexpr double kPi = 3.141592653589793;

CscMatrix csc_of(const Eigen::MatrixXd& a) {
    SparseAssembler s(static_cast<std::size_t>(a.rows()));
    for (Eigen::Index j = 0; j < a.cols(); ++j)
        for (Eigen::Index i = 0; i < a.rows(); ++i)
            if (a(i, j) != 0.0) s.push(static_cast<std::size_t>(i), static_cast<std::size_t>(j), a(i, j));
    return kernels::build_csc(s);
}

Eigen::VectorXd vec(const std::vector<double>& v) { return Eigen::Map<const Eigen::VectorXd>(v.data(), v.size()); }

// A chain of n equal masses m joined by n equal springs k; `grounded` ties the
// first mass to a support DOF (index 0, to be constrained) by one more spring.
// DOF 0 is the support, DOFs 1..n the masses.
struct Chain {
    Eigen::MatrixXd k;
    Eigen::MatrixXd m;
};
Chain spring_chain(int n, double k, double m) {
    Chain c{Eigen::MatrixXd::Zero(n + 1, n + 1), Eigen::MatrixXd::Zero(n + 1, n + 1)};
    for (int i = 0; i < n; ++i) {  // spring between DOF i and i + 1
        c.k(i, i) += k;
        c.k(i + 1, i + 1) += k;
        c.k(i, i + 1) -= k;
        c.k(i + 1, i) -= k;
        c.m(i + 1, i + 1) = m;
    }
    c.m(0, 0) = m;  // mass on the support: constrained, must not matter
    return c;
}

// Fixed-free chain: lambda_j = (4k/m) sin^2((2j - 1) pi / (2 (2n + 1))).
double chain_eigenvalue(int n, int j, double k, double m) {
    const double s = std::sin((2.0 * j - 1.0) * kPi / (2.0 * (2.0 * n + 1.0)));
    return 4.0 * k / m * s * s;
}

TEST(EigenSolver, SpringChainMatchesClosedFormWithTheScalingCallersRelyOn) {
    const int n = 30;
    const double k = 2.0e6, m = 150.0;
    const Chain c = spring_chain(n, k, m);
    const CscMatrix kc = csc_of(c.k), mc = csc_of(c.m);
    const std::vector<std::size_t> held{0};
    const EigenSolution s = solve_generalized_eigen(kc, mc, held, {5, 1e-12, 200});
    ASSERT_EQ(s.pairs.size(), 5u);
    EXPECT_EQ(s.shift, 0.0);
    EXPECT_TRUE(s.converged);
    EXPECT_EQ(s.requested, 5u);
    for (int j = 0; j < 5; ++j) {
        const EigenPair& p = s.pairs[static_cast<std::size_t>(j)];
        const double exact = chain_eigenvalue(n, j + 1, k, m);
        EXPECT_NEAR(p.eigenvalue, exact, 1e-9 * exact) << "mode " << j + 1;
        const Eigen::VectorXd phi = vec(p.mode_vector);
        EXPECT_EQ(phi(0), 0.0);  // constrained DOFs hold exactly zero
        EXPECT_NEAR(phi.dot(c.k * phi), 1.0, 1e-10);
        EXPECT_NEAR(phi.dot(c.m * phi), 1.0 / p.eigenvalue, 1e-10 / p.eigenvalue);
        for (int i = 0; i < j; ++i) {
            const Eigen::VectorXd other = vec(s.pairs[static_cast<std::size_t>(i)].mode_vector);
            EXPECT_NEAR(phi.dot(c.k * other), 0.0, 1e-9);
            EXPECT_NEAR(phi.dot(c.m * other), 0.0, 1e-9 / p.eigenvalue);
        }
    }
    // Indices beyond n and repeats do not change anything.
    const std::vector<std::size_t> noisy{0, 0, 31, 1000};
    const EigenSolution again = solve_generalized_eigen(kc, mc, noisy, {5, 1e-12, 200});
    for (std::size_t j = 0; j < 5; ++j) {
        EXPECT_EQ(again.pairs[j].eigenvalue, s.pairs[j].eigenvalue);
        EXPECT_EQ(again.pairs[j].mode_vector, s.pairs[j].mode_vector);
    }
}

// A random symmetric positive definite matrix with a spread spectrum.
Eigen::MatrixXd random_spd(int n, std::mt19937& rng, double diagonal) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Eigen::MatrixXd a(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) a(i, j) = u(rng);
    Eigen::MatrixXd s = a * a.transpose();
    for (int i = 0; i < n; ++i) s(i, i) += diagonal * (1.0 + i);
    return s;
}

TEST(EigenSolver, RandomPencilsMatchTheDenseGeneralisedSolver) {
    std::mt19937 rng(7);
    const int n = 40;
    const Eigen::MatrixXd k = random_spd(n, rng, 3.0);
    const Eigen::MatrixXd b = random_spd(n, rng, 0.5);
    const Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> dense(k, b);  // K x = lambda B x
    const EigenSolution s = solve_generalized_eigen(csc_of(k), csc_of(b), {}, {6, 1e-13, 500});
    ASSERT_EQ(s.pairs.size(), 6u);
    for (int j = 0; j < 6; ++j) {
        const double exact = dense.eigenvalues()(j);
        EXPECT_NEAR(s.pairs[static_cast<std::size_t>(j)].eigenvalue, exact, 1e-9 * exact);
        // Same direction up to sign: |cos| of the B-inner product is 1.
        const Eigen::VectorXd phi = vec(s.pairs[static_cast<std::size_t>(j)].mode_vector);
        const Eigen::VectorXd ref = dense.eigenvectors().col(j);
        const double cosine = phi.dot(b * ref) / std::sqrt(phi.dot(b * phi) * ref.dot(b * ref));
        EXPECT_NEAR(std::fabs(cosine), 1.0, 1e-7);
    }
}

TEST(EigenSolver, IndefiniteBGivesTheEigenvaluesNearestZeroOrderedBySign) {
    std::mt19937 rng(11);
    const int n = 30;
    const Eigen::MatrixXd k = random_spd(n, rng, 4.0);
    Eigen::MatrixXd b = random_spd(n, rng, 0.1);
    for (int i = 0; i < n; i += 2) b(i, i) -= 2.0 * b(i, i) + 5.0;  // indefinite, as a negated K_g
    // Independent truth: the dense pencil through K's Cholesky.
    const Eigen::LLT<Eigen::MatrixXd> llt(k);
    const Eigen::MatrixXd l = llt.matrixL();
    const Eigen::MatrixXd c = l.triangularView<Eigen::Lower>().solve(
        l.triangularView<Eigen::Lower>().solve(b).transpose());  // L^-1 B L^-T: eigenvalues 1/lambda
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> dense(c);
    std::vector<double> lambdas;
    for (int i = 0; i < n; ++i) lambdas.push_back(1.0 / dense.eigenvalues()(i));
    std::sort(lambdas.begin(), lambdas.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); });
    std::vector<double> expected(lambdas.begin(), lambdas.begin() + 5);
    std::sort(expected.begin(), expected.end());
    ASSERT_LT(expected.front(), 0.0);
    ASSERT_GT(expected.back(), 0.0);

    const EigenSolution s = solve_generalized_eigen(csc_of(k), csc_of(b), {}, {5, 1e-13, 1000});
    ASSERT_EQ(s.pairs.size(), 5u);
    for (std::size_t j = 0; j < 5; ++j)
        EXPECT_NEAR(s.pairs[j].eigenvalue, expected[j], 1e-8 * std::fabs(expected[j])) << j;
}

// A quarter of the free DOFs or more: the dense pencil at once, with the
// same scaling (phi^T K phi = 1) and, for a mechanism, the same shift; where
// the mass leaves DOFs without inertia there are fewer modes than DOFs, and
// no pair of an infinite eigenvalue.
TEST(EigenSolver, ManyModesComeFromTheDensePencilWithTheSameScaling) {
    const int n = 40;
    const double k = 2.0e6, m = 150.0;
    const Chain c = spring_chain(n, k, m);
    const std::vector<std::size_t> held{0};
    const EigenSolution all = solve_generalized_eigen(csc_of(c.k), csc_of(c.m), held, {n, 1e-6, 1});
    ASSERT_EQ(all.pairs.size(), static_cast<std::size_t>(n));
    EXPECT_TRUE(all.converged);
    EXPECT_EQ(all.free_dofs, static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        const EigenPair& p = all.pairs[static_cast<std::size_t>(j)];
        EXPECT_NEAR(p.eigenvalue, chain_eigenvalue(n, j + 1, k, m), 1e-11 * chain_eigenvalue(n, n, k, m)) << j;
        const Eigen::VectorXd phi = vec(p.mode_vector);
        EXPECT_EQ(phi(0), 0.0);
        EXPECT_NEAR(phi.dot(c.k * phi), 1.0, 1e-12);
    }
    EXPECT_TRUE(eigen_solution_warnings(all, n).empty());

    // Every other mass taken away: half the DOFs carry no inertia.
    Chain light = c;
    for (int i = 2; i <= n; i += 2) light.m(i, i) = 0.0;
    const EigenSolution half = solve_generalized_eigen(csc_of(light.k), csc_of(light.m), held, {n, 1e-6, 100});
    ASSERT_EQ(half.pairs.size(), static_cast<std::size_t>(n / 2));
    for (const EigenPair& p : half.pairs) EXPECT_TRUE(std::isfinite(p.eigenvalue) && p.eigenvalue > 0.0);

    // The free chain: a rigid-body mode through the shift, from both paths.
    Eigen::MatrixXd free_k = c.k.bottomRightCorner(n, n);
    free_k(0, 0) -= k;  // no spring to the support
    const Eigen::MatrixXd free_m = c.m.bottomRightCorner(n, n);
    for (const std::size_t modes : {std::size_t{3}, std::size_t{20}}) {
        const EigenSolution s = solve_generalized_eigen(csc_of(free_k), csc_of(free_m), {}, {modes, 1e-12, 500});
        ASSERT_EQ(s.pairs.size(), modes);
        EXPECT_GT(s.shift, 0.0);
        EXPECT_LE(std::fabs(s.pairs[0].eigenvalue), kRigidBodyShiftShare * s.shift) << modes;
        // Free-free chain: lambda_j = (4k/m) sin^2(j pi / (2n)), j = 0, 1, ...
        const double s1 = std::sin(kPi / (2.0 * n));
        EXPECT_NEAR(s.pairs[1].eigenvalue, 4.0 * k / m * s1 * s1, 1e-8 * 4.0 * k / m) << modes;
    }
}

TEST(EigenSolver, OneDofAndMoreModesThanDofs) {
    const EigenSolution one = solve_generalized_eigen(csc_of(Eigen::MatrixXd::Constant(1, 1, 4.0)), csc_of(Eigen::MatrixXd::Constant(1, 1, 2.0)), {}, {3, 1e-6, 100});
    ASSERT_EQ(one.pairs.size(), 1u);
    EXPECT_EQ(one.requested, 1u);
    EXPECT_DOUBLE_EQ(one.pairs[0].eigenvalue, 2.0);
    EXPECT_DOUBLE_EQ(std::fabs(one.pairs[0].mode_vector[0]), 0.5);  // 1 / sqrt(k)

    const Eigen::MatrixXd k = Eigen::Vector3d(1.0, 2.0, 3.0).asDiagonal();
    const EigenSolution three = solve_generalized_eigen(csc_of(k), csc_of(Eigen::MatrixXd::Identity(3, 3)), {}, {10, 1e-12, 100});
    ASSERT_EQ(three.pairs.size(), 3u);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(three.pairs[j].eigenvalue, j + 1.0, 1e-12);
    EXPECT_TRUE(eigen_solution_warnings(three, 3).empty());
    const auto short_of = eigen_solution_warnings(three, 10);
    ASSERT_EQ(short_of.size(), 1u);
    EXPECT_EQ(short_of[0].code, "eigen_fewer_modes");
    EXPECT_NE(short_of[0].message.find("10 modes were asked for and the model has 3 free DOFs: 3 modes were found"),
              std::string::npos);
}

TEST(EigenSolver, MechanismIsShiftedAndTheShiftTravelsWithThePairs) {
    // Two free masses on one spring: a rigid-body mode (0) and 2k/m.
    const double k = 1000.0, m = 2.0;
    Eigen::MatrixXd kk(2, 2);
    kk << k, -k, -k, k;
    const Eigen::MatrixXd mm = Eigen::MatrixXd::Identity(2, 2) * m;
    const EigenSolution s = solve_generalized_eigen(csc_of(kk), csc_of(mm), {}, {2, 1e-12, 100});
    const double sigma = (2.0 * k * 1e-6) / (2.0 * m);
    EXPECT_EQ(s.shift, sigma);
    ASSERT_EQ(s.pairs.size(), 2u);
    EXPECT_NEAR(s.pairs[0].eigenvalue, 0.0, 1e-9 * 2.0 * k / m);
    EXPECT_NEAR(s.pairs[1].eigenvalue, 2.0 * k / m, 1e-9 * 2.0 * k / m);
    for (const EigenPair& p : s.pairs) {
        const Eigen::VectorXd phi = vec(p.mode_vector);
        EXPECT_NEAR(phi.dot((kk + sigma * mm) * phi), 1.0, 1e-9);  // scaled with S, not with K
    }
}

TEST(EigenSolver, OneFactorServesEverySolveOfItsStiffness) {
    // The fixed-free chain factorised once on its free DOFs: solves for
    // windows of several widths on that factor give the closed form, the
    // pairs of the solve that factorises for itself, and zero at the held DOF.
    const int n = 30;
    const double k = 2.0e6, m = 150.0;
    const Chain c = spring_chain(n, k, m);
    const CscMatrix kc = csc_of(c.k), mc = csc_of(c.m);
    const std::vector<std::size_t> held{0};
    const FreeDofStiffness free = factorise_free_stiffness(kc, held);
    ASSERT_TRUE(free.factorised());
    EXPECT_EQ(free.free_dofs.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(free.free_index[0], kNotFree);
    for (const std::size_t modes : {std::size_t{3}, std::size_t{5}, std::size_t{9}}) {
        const EigenSolution shared = solve_generalized_eigen(free, mc, {modes, 1e-12, 200});
        const EigenSolution own = solve_generalized_eigen(kc, mc, held, {modes, 1e-12, 200});
        ASSERT_EQ(shared.pairs.size(), modes);
        EXPECT_EQ(shared.shift, 0.0);
        EXPECT_EQ(shared.free_dofs, static_cast<std::size_t>(n));
        for (std::size_t j = 0; j < modes; ++j) {
            const double exact = chain_eigenvalue(n, static_cast<int>(j) + 1, k, m);
            EXPECT_NEAR(shared.pairs[j].eigenvalue, exact, 1e-9 * exact) << modes << " modes, mode " << j + 1;
            EXPECT_EQ(shared.pairs[j].eigenvalue, own.pairs[j].eigenvalue);
            EXPECT_EQ(shared.pairs[j].mode_vector, own.pairs[j].mode_vector);
            EXPECT_EQ(shared.pairs[j].mode_vector[0], 0.0);
        }
    }
    EXPECT_TRUE(solve_generalized_eigen(free, mc, {0, 1e-12, 200}).pairs.empty());
    // A B of another order than the K the factor was made from.
    EXPECT_THROW(solve_generalized_eigen(free, csc_of(Eigen::MatrixXd::Identity(n, n)), {3, 1e-12, 200}),
                 InternalError);
}

TEST(EigenSolver, AStiffnessWithoutFactorIsShiftedAsAMechanism) {
    // A free-free chain of n masses: K is singular, so no factor is made on
    // its free DOFs, and the solve on it shifts: a rigid-body pair at zero,
    // then (4k/m) sin^2(j pi / (2n)).
    const int n = 12;
    const double k = 5.0e4, m = 3.0;
    Eigen::MatrixXd kk = Eigen::MatrixXd::Zero(n, n);
    for (int i = 0; i + 1 < n; ++i) {
        kk(i, i) += k;
        kk(i + 1, i + 1) += k;
        kk(i, i + 1) -= k;
        kk(i + 1, i) -= k;
    }
    const Eigen::MatrixXd mm = Eigen::MatrixXd::Identity(n, n) * m;
    const FreeDofStiffness free = factorise_free_stiffness(csc_of(kk), {});
    EXPECT_FALSE(free.factorised());
    const EigenSolution s = solve_generalized_eigen(free, csc_of(mm), {4, 1e-12, 500});
    EXPECT_GT(s.shift, 0.0);
    ASSERT_EQ(s.pairs.size(), 4u);
    const double scale = 4.0 * k / m;
    EXPECT_NEAR(s.pairs[0].eigenvalue, 0.0, 1e-9 * scale);
    for (int j = 1; j < 4; ++j) {
        const double t = std::sin(j * kPi / (2.0 * n));
        EXPECT_NEAR(s.pairs[static_cast<std::size_t>(j)].eigenvalue, scale * t * t, 1e-9 * scale) << j;
    }
    std::vector<std::size_t> every(static_cast<std::size_t>(n));
    std::iota(every.begin(), every.end(), std::size_t{0});
    EXPECT_THROW(factorise_free_stiffness(csc_of(kk), every), Error);  // every DOF held
}

// A geometric stiffness with members in tension and in compression holds both
// signs on its diagonal, whose sum can cancel to nearly 0 (a column clamped
// at both ends under its own weight): the scale of B that the test of a
// mechanism's round-off eigenvalue and the spectral shift read is that of
// its magnitudes, so the pair at 1 is one, where 1e-12 trace K / trace B
// made it round-off and the shift failed.
TEST(EigenSolver, BOfBothSignsWhoseTraceCancels) {
    const Eigen::MatrixXd k = Eigen::Vector2d(1.0, 4.0).asDiagonal();
    const Eigen::MatrixXd b = Eigen::Vector2d(1.0, -(1.0 - 1e-13)).asDiagonal();
    const EigenSolution s = solve_generalized_eigen(csc_of(k), csc_of(b), {}, {1, 1e-10, 100});
    ASSERT_EQ(s.pairs.size(), 1u);
    EXPECT_DOUBLE_EQ(s.pairs[0].eigenvalue, 1.0);
    EXPECT_EQ(s.shift, 0.0);
}

TEST(EigenSolver, FailuresCarryTheirMessages) {
    const Eigen::MatrixXd i2 = Eigen::MatrixXd::Identity(2, 2);
    Eigen::MatrixXd singular(2, 2);
    singular << 1.0, -1.0, -1.0, 1.0;
    Eigen::MatrixXd b_held(2, 2);
    b_held << 1.0, 0.0, 0.0, 0.0;  // mass only on DOF 0, which is held
    const Eigen::MatrixXd indefinite = Eigen::Vector2d(-1.0, 5.0).asDiagonal();
    struct Case {
        const char* what;
        Eigen::MatrixXd k, b;
        std::vector<std::size_t> held;
        std::string_view code;
    };
    const std::vector<Case> cases{
        {"every DOF held", i2, i2, {0, 1}, kernels::messages::kEigenAllConstrained.code},
        {"B only on held DOFs", i2, b_held, {0}, kernels::messages::kEigenZeroB.code},
        {"singular K, B without a diagonal",
         singular,
         (Eigen::MatrixXd(2, 2) << 0.0, 1.0, 1.0, 0.0).finished(),
         {},
         kernels::messages::kEigenNoShift.code},
        {"indefinite K", indefinite, i2, {}, kernels::messages::kEigenShiftNotDefinite.code},
    };
    for (const Case& c : cases) {
        try {
            solve_generalized_eigen(csc_of(c.k), csc_of(c.b), c.held, {1, 1e-6, 100});
            ADD_FAILURE() << c.what << ": no failure";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), c.code) << c.what;
        }
    }
    // The empty system fails before the mode count is looked at; a mode count
    // of 0 returns nothing before anything else is tested.
    try {
        solve_generalized_eigen(CscMatrix{{0}, {}, 0, 0, {}}, CscMatrix{{0}, {}, 0, 0, {}}, {}, {0, 1e-6, 100});
        ADD_FAILURE() << "empty system accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), kernels::messages::kEigenEmptySystem.code);
    }
    const std::vector<std::size_t> all{0, 1};
    EXPECT_TRUE(solve_generalized_eigen(csc_of(i2), csc_of(Eigen::MatrixXd::Zero(2, 2)), all, {0, 1e-6, 100})
                    .pairs.empty());
}

TEST(EigenSolver, IterationLimitEndsWithTheLastPairsAndAWarning) {
    const Chain c = spring_chain(40, 1.0e5, 10.0);
    const std::vector<std::size_t> held{0};
    const EigenSolution s = solve_generalized_eigen(csc_of(c.k), csc_of(c.m), held, {6, 1e-12, 0});
    EXPECT_EQ(s.iterations, 1u);  // a limit of 0 still runs one iteration
    EXPECT_FALSE(s.converged);
    ASSERT_EQ(s.pairs.size(), 6u);
    const auto warnings = eigen_solution_warnings(s, 6);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].code, "eigen_not_converged");
    EXPECT_NE(warnings[0].message.find("6 of 6 eigenpairs had not converged after 1 iterations"), std::string::npos);
    // Still an upper bound of each eigenvalue (Rayleigh-Ritz from above).
    for (int j = 0; j < 6; ++j)
        EXPECT_GE(s.pairs[j].eigenvalue, chain_eigenvalue(40, j + 1, 1.0e5, 10.0) * (1 - 1e-12));
}

TEST(EigenSolver, SameResultForAnyThreadCountAndEveryCall) {
    std::mt19937 rng(3);
    const Eigen::MatrixXd k = random_spd(60, rng, 2.0);
    const Eigen::MatrixXd b = random_spd(60, rng, 1.0);
    const CscMatrix kc = csc_of(k), bc = csc_of(b);
    const EigenSolution many = solve_generalized_eigen(kc, bc, {}, {8, 1e-10, 100});
    EigenSolution one;
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        one = solve_generalized_eigen(kc, bc, {}, {8, 1e-10, 100});
    }
    const EigenSolution again = solve_generalized_eigen(kc, bc, {}, {8, 1e-10, 100});
    ASSERT_EQ(many.pairs.size(), 8u);
    for (std::size_t j = 0; j < 8; ++j) {
        EXPECT_EQ(one.pairs[j].eigenvalue, many.pairs[j].eigenvalue);
        EXPECT_EQ(one.pairs[j].mode_vector, many.pairs[j].mode_vector);
        EXPECT_EQ(again.pairs[j].mode_vector, many.pairs[j].mode_vector);
    }
}

// The first n values of the start block's rule (eigen_solver.hpp), written
// out here: Knuth's MMIX linear congruential generator (multiplier
// 6364136223846793005, increment 1442695040888963407) from the seed
// 0x9E3779B97F4A7C15, each value the top 53 bits of the next state as a
// fraction of 2^53, less one half.
std::vector<double> mmix_start_values(std::size_t n) {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::vector<double> values;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        values.push_back(std::ldexp(static_cast<double>(state >> 11), -53) - 0.5);
    }
    return values;
}

TEST(EigenSolver, StartBlockIsTheFixedGenerator) {
    const DenseMatrix x = eigen_start_block(2, 3);
    ASSERT_EQ(x.nrows, 2u);
    ASSERT_EQ(x.ncols, 3u);
    EXPECT_EQ(x.data, mmix_start_values(6));
    EXPECT_EQ(eigen_start_block(2, 3), x);  // the same in every call
    // Column by column: a block of another shape reads the same sequence.
    EXPECT_EQ(eigen_start_block(6, 1).data, x.data);
    // What the iteration needs of it: values in [-0.5, 0.5) and columns that
    // span as many directions as there are columns.
    const DenseMatrix wide = eigen_start_block(40, 12);
    for (const double v : wide.data) EXPECT_TRUE(v >= -0.5 && v < 0.5) << v;
    const Eigen::Map<const Eigen::MatrixXd> block(wide.data.data(), 40, 12);
    EXPECT_EQ(Eigen::FullPivLU<Eigen::MatrixXd>(block).rank(), 12);
}

// A pencil whose solve returns a fixed block: with it the projected problem is
// exactly diag(1, 1, 0) against the identity, so one Ritz value is infinite.
class FixedPencil final : public ShiftedPencil {
public:
    explicit FixedPencil(Eigen::Vector3d b_diagonal, Eigen::Vector3d solved)
        : b_(std::move(b_diagonal)), solved_(std::move(solved)) {}
    std::size_t dimension() const override { return 3; }
    DenseMatrix solve(const DenseMatrix& y) const override {
        DenseMatrix z(3, y.ncols);
        for (std::size_t j = 0; j < y.ncols && j < 3; ++j) z.at(j, j) = solved_(static_cast<Eigen::Index>(j));
        return z;
    }
    DenseMatrix multiply_s(const DenseMatrix& x) const override { return x; }
    DenseMatrix multiply_b(const DenseMatrix& x) const override {
        DenseMatrix y = x;
        for (std::size_t j = 0; j < x.ncols; ++j)
            for (std::size_t i = 0; i < 3; ++i) y.at(i, j) *= b_(static_cast<Eigen::Index>(i));
        return y;
    }

private:
    Eigen::Vector3d b_;
    Eigen::Vector3d solved_;
};

TEST(EigenSolver, RitzPairsWithoutFiniteValueAreNeverReturned) {
    const FixedPencil pencil(Eigen::Vector3d(1.0, 1.0, 0.0), Eigen::Vector3d(2.0, 3.0, 4.0));
    const RitzPairs r = subspace_iteration(pencil, 3, 1e-10, 10);
    EXPECT_EQ(r.requested, 3u);
    ASSERT_EQ(r.values.size(), 2u);
    for (const double v : r.values) EXPECT_EQ(v, 1.0);
    EXPECT_EQ(r.vectors.ncols, 2u);
    EXPECT_TRUE(r.converged);

    const FixedPencil dead(Eigen::Vector3d(0.0, 0.0, 0.0), Eigen::Vector3d(2.0, 3.0, 4.0));
    try {
        subspace_iteration(dead, 3, 1e-10, 10);
        ADD_FAILURE() << "a pencil with no finite Ritz value passed";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), kernels::messages::kEigenCollapsed.code);
    }
}

TEST(EigenSolver, RankDeficientMassReturnsFewerPairsThanAsked) {
    const Eigen::MatrixXd k = Eigen::Vector3d(2.0, 3.0, 5.0).asDiagonal();
    const Eigen::MatrixXd b = Eigen::Vector3d(1.0, 1.0, 0.0).asDiagonal();
    const EigenSolution s = solve_generalized_eigen(csc_of(k), csc_of(b), {}, {3, 1e-12, 50});
    ASSERT_EQ(s.pairs.size(), 2u);
    EXPECT_NEAR(s.pairs[0].eigenvalue, 2.0, 1e-12);
    EXPECT_NEAR(s.pairs[1].eigenvalue, 3.0, 1e-12);
    for (const EigenPair& p : s.pairs) EXPECT_TRUE(std::isfinite(p.eigenvalue));
}

TEST(EigenSolver, IterationBlockTooLargeForMemoryIsRefused) {
    // 200,000 free DOFs with as many modes: a block of 200,000 x 200,000
    // values and its copies, terabytes, refused before anything is factorised.
    const std::size_t n = 200000;
    SparseAssembler k(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
        k.push(i, i, 1.0);
        b.push(i, i, 1.0);
    }
    try {
        solve_generalized_eigen(kernels::build_csc(k), kernels::build_csc(b), {}, {n, 1e-6, 10});
        ADD_FAILURE() << "no refusal";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), kernels::messages::kEigenBlockTooLarge.code);
        EXPECT_NE(e.message().find("200000 modes (200000 free DOFs x 200000 columns, "), std::string::npos)
            << e.message();
    }
}

}  // namespace

namespace {

// The spring chain of `spring_chain`, sparse, for chains long enough for the
// Krylov iteration; `grounded` adds the spring to the support DOF 0.
struct SparseChain {
    CscMatrix k;
    CscMatrix m;
};
SparseChain sparse_chain(std::size_t n, double k, double m, bool grounded) {
    SparseAssembler ka(n + 1), ma(n + 1);
    for (std::size_t i = grounded ? 0 : 1; i < n; ++i) {  // spring between DOF i and i + 1
        ka.push(i, i, k);
        ka.push(i + 1, i + 1, k);
        ka.push(i, i + 1, -k);
        ka.push(i + 1, i, -k);
    }
    for (std::size_t i = 0; i <= n; ++i) ma.push(i, i, m);
    if (!grounded) ka.push(0, 0, k);  // DOF 0 on its own: held
    return {kernels::build_csc(ka), kernels::build_csc(ma)};
}

// The j-th eigenvalue (from 0) of the grounded chain of n masses m and
// springs k, fixed at DOF 0 and free at the far end: (4k/m) sin^2((2j + 1)
// pi / (2 (2n + 1))).
double grounded_chain_eigenvalue(std::size_t n, double k, double m, std::size_t j) {
    const double angle = (2.0 * static_cast<double>(j) + 1.0) * kPi / (2.0 * (2.0 * static_cast<double>(n) + 1.0));
    return 4.0 * k / m * std::sin(angle) * std::sin(angle);
}

// phi^T A psi for a sparse symmetric A.
double a_product(const CscMatrix& a, const std::vector<double>& phi, const std::vector<double>& psi) {
    double sum = 0.0;
    for (std::size_t c = 0; c < a.ncols; ++c)
        for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p) sum += phi[a.row_idx[p]] * a.values[p] * psi[c];
    return sum;
}

// Pairs found by the Krylov iteration: the closed form of a 3,000-mass chain,
// fixed-free (K positive definite) and free-free (a mechanism: the shift, a
// rigid-body mode of exactly 0 and lambda_j = (4k/m) sin^2(j pi / (2n))),
// with the scaling and orthogonality callers rely on.
TEST(EigenSolverKrylov, LongChainsMatchTheClosedForm) {
    const std::size_t n = 3000;
    const double k = 2.0e6, m = 150.0;
    const std::size_t modes = 8;
    ASSERT_TRUE(krylov_suits(modes, n));
    ASSERT_FALSE(krylov_suits(modes, 500));
    for (const bool grounded : {true, false}) {
        SCOPED_TRACE(grounded ? "fixed-free" : "free-free");
        const SparseChain c = sparse_chain(n, k, m, grounded);
        const std::vector<std::size_t> held{0};
        const EigenSolution s = solve_generalized_eigen(c.k, c.m, held, {modes, 1e-10, 100});
        ASSERT_EQ(s.pairs.size(), modes);
        EXPECT_TRUE(s.converged);
        EXPECT_EQ(s.shift > 0.0, !grounded);
        for (std::size_t j = 0; j < modes; ++j) {
            const EigenPair& pair = s.pairs[j];
            const double jj = static_cast<double>(j);
            const double angle = grounded ? (2.0 * jj + 1.0) * kPi / (2.0 * (2.0 * n + 1.0)) : jj * kPi / (2.0 * n);
            const double exact = 4.0 * k / m * std::sin(angle) * std::sin(angle);
            if (exact == 0.0)
                EXPECT_EQ(pair.eigenvalue, 0.0);
            else
                EXPECT_NEAR(pair.eigenvalue, exact, 1e-8 * exact) << "mode " << j + 1;
            EXPECT_EQ(pair.mode_vector[0], 0.0);
            const double mu = pair.eigenvalue + s.shift;
            EXPECT_NEAR(a_product(c.k, pair.mode_vector, pair.mode_vector) +
                            s.shift * a_product(c.m, pair.mode_vector, pair.mode_vector),
                        1.0, 1e-9);
            EXPECT_NEAR(a_product(c.m, pair.mode_vector, pair.mode_vector), 1.0 / mu, 1e-9 / mu);
            for (std::size_t i = 0; i < j; ++i)
                EXPECT_NEAR(a_product(c.m, pair.mode_vector, s.pairs[i].mode_vector), 0.0, 1e-9 / mu);
        }
    }
}

// The Krylov iteration on its own, against the dense generalised solver:
// B positive definite, indefinite (buckling: the values nearest zero of both
// signs) and semidefinite (massless DOFs: no pair of their own).
TEST(EigenSolverKrylov, RandomPencilsMatchTheDenseGeneralisedSolver) {
    std::mt19937 rng(19);
    const int n = 240;
    const Eigen::MatrixXd k = random_spd(n, rng, 3.0);
    const Eigen::MatrixXd spd = random_spd(n, rng, 0.5);
    Eigen::MatrixXd indefinite = random_spd(n, rng, 0.5);
    indefinite.diagonal() -= Eigen::VectorXd::LinSpaced(n, 0.0, 2.0 * indefinite.diagonal().mean());
    Eigen::MatrixXd semidefinite = spd;
    for (int i = 0; i < n; i += 2) {
        semidefinite.row(i).setZero();
        semidefinite.col(i).setZero();
    }
    const CscMatrix kc = csc_of(k);
    kernels::SparseSolver solver({.fallback = kernels::CholeskyFallback::None});
    solver.analyse(kc);
    ASSERT_EQ(solver.factorise(kc), kernels::FactorKind::Cholesky);
    const std::size_t modes = 6;
    for (const auto& [name, b] : {std::pair{"definite", spd}, std::pair{"indefinite", indefinite},
                                  std::pair{"semidefinite", semidefinite}}) {
        SCOPED_TRACE(name);
        const CscMatrix bc = csc_of(b);
        const SparseShiftedPencil pencil(kc, bc, solver);
        const std::optional<RitzPairs> krylov = block_krylov_iteration(pencil, modes, 1e-12, 100);
        ASSERT_TRUE(krylov.has_value());
        const RitzPairs& r = *krylov;
        ASSERT_TRUE(r.converged);
        ASSERT_EQ(r.values.size(), modes);
        // theta of B x = theta K x, the largest in magnitude are 1 / mu.
        const Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> dense(b, k);
        std::vector<double> expected;
        for (Eigen::Index i = 0; i < n; ++i)
            if (std::fabs(dense.eigenvalues()(i)) > 1e-12) expected.push_back(1.0 / dense.eigenvalues()(i));
        std::stable_sort(expected.begin(), expected.end(),
                         [](double a, double c) { return std::fabs(a) < std::fabs(c); });
        for (std::size_t j = 0; j < modes; ++j) {
            EXPECT_NEAR(r.values[j], expected[j], 1e-9 * std::fabs(expected[j])) << "pair " << j;
            const Eigen::VectorXd x =
                Eigen::Map<const Eigen::VectorXd>(r.vectors.data.data() + j * static_cast<std::size_t>(n), n);
            EXPECT_NEAR(x.dot(k * x), 1.0, 1e-9);
            const Eigen::VectorXd residual = k * x - r.values[j] * (b * x);
            EXPECT_LT(residual.norm(), 1e-6 * (k * x).norm());
        }
    }
}

// Guesses and a target: the long fixed-free chain (Krylov) and an indefinite
// random pencil (subspace iteration, B as a negated K_g), each solved from
// the vectors of a looser solve and shifted toward a target below its lowest
// positive eigenvalue, give the pairs nearest the target (the closed form;
// the dense generalised solver) with the shift -target; a target above the
// lowest positive eigenvalue leaves K - target B indefinite and the pencil is
// solved unshifted, nearest zero.
TEST(EigenSolver, GuessesAndATargetBelowTheLowestGiveThePairsNearestIt) {
    const std::size_t modes = 6;
    std::mt19937 rng(23);
    const int n = 60;
    const Eigen::MatrixXd kr = random_spd(n, rng, 4.0);
    Eigen::MatrixXd br = random_spd(n, rng, 0.1);
    for (int i = 0; i < n; i += 2) br(i, i) -= 2.0 * br(i, i) + 5.0;  // indefinite, as a negated K_g
    const Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> dense(br, kr);  // theta = 1 / lambda
    std::vector<double> random_lambdas;
    for (Eigen::Index i = 0; i < n; ++i)
        if (std::fabs(dense.eigenvalues()(i)) > 1e-12) random_lambdas.push_back(1.0 / dense.eigenvalues()(i));

    const std::size_t chain_n = 3000;
    const double kc = 2.0e6, mc = 150.0;
    const SparseChain chain = sparse_chain(chain_n, kc, mc, true);
    std::vector<double> chain_lambdas;
    for (std::size_t j = 0; j < chain_n; ++j) chain_lambdas.push_back(grounded_chain_eigenvalue(chain_n, kc, mc, j));
    struct Case {
        const char* name;
        CscMatrix k, b;
        std::vector<std::size_t> held;
        std::vector<double> lambdas;
    };
    const std::vector<Case> cases{{"chain", chain.k, chain.m, {0}, chain_lambdas},
                                  {"indefinite", csc_of(kr), csc_of(br), {}, random_lambdas}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FreeDofStiffness free = factorise_free_stiffness(c.k, c.held);
        ASSERT_TRUE(free.factorised());
        double lowest = std::numeric_limits<double>::infinity();
        for (const double l : c.lambdas)
            if (l > 0.0) lowest = std::min(lowest, l);
        const EigenSolution loose = solve_generalized_eigen(free, c.b, {modes, 1e-3, 100});
        DenseMatrix guesses(c.k.nrows, loose.pairs.size());
        for (std::size_t j = 0; j < loose.pairs.size(); ++j)
            std::copy(loose.pairs[j].mode_vector.begin(), loose.pairs[j].mode_vector.end(),
                      guesses.data.begin() + static_cast<std::ptrdiff_t>(j * c.k.nrows));
        for (const double share : {0.9, 1.5}) {
            SCOPED_TRACE(share);
            const double target = share * lowest;
            const EigenSolution s = solve_generalized_eigen(free, c.b, {.mode_count = modes, .tolerance = 1e-12, .iteration_limit = 1000, .start = &guesses, .target = target});
            const bool shifted = share < 1.0;
            EXPECT_EQ(s.shift, shifted ? -target : 0.0);
            std::vector<double> expected = c.lambdas;
            const double centre = shifted ? target : 0.0;
            std::stable_sort(expected.begin(), expected.end(),
                             [&](double a, double b) { return std::fabs(a - centre) < std::fabs(b - centre); });
            expected.resize(modes);
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(s.pairs.size(), modes);
            for (std::size_t j = 0; j < modes; ++j) {
                EXPECT_NEAR(s.pairs[j].eigenvalue, expected[j], 1e-8 * std::fabs(expected[j])) << "pair " << j;
                if (!c.held.empty()) {
                    EXPECT_EQ(s.pairs[j].mode_vector[0], 0.0);
                }
            }
        }
        // Guesses of another order than the model's DOFs.
        const DenseMatrix short_guesses(c.k.nrows - 1, 1);
        EXPECT_THROW(solve_generalized_eigen(free, c.b, {.mode_count = modes, .tolerance = 1e-12, .iteration_limit = 1000, .start = &short_guesses}), InternalError);
    }
}

// The first look of a buckling solve: a 3,000-mass chain whose lowest six
// eigenvalues, lifted by s (K + s M), lie within 1.24 of each other is
// shifted after the look (the shift negative), and the plain chain, whose six
// spread over a factor of 121, is solved as without the look, bit for bit;
// both give the closed form lambda_j + s.
TEST(EigenSolverKrylov, AFirstLookShiftsAClusteredSpectrumAndNoOther) {
    const std::size_t n = 3000, modes = 6;
    const double k = 2.0e6, m = 150.0;
    const SparseChain chain = sparse_chain(n, k, m, true);
    const auto lambda = [&](std::size_t j) { return grounded_chain_eigenvalue(n, k, m, j); };
    for (const double lift : {0.0, 500.0 * lambda(0)}) {
        SCOPED_TRACE(lift);
        const CscMatrix lifted = add_sparse_matrices(chain.k, sparse_chain(n, k, lift * m, true).m);
        const FreeDofStiffness free = factorise_free_stiffness(lifted, std::vector<std::size_t>{0});
        const EigenSolution looked = solve_generalized_eigen(free, chain.m, {.mode_count = modes, .tolerance = 1e-10, .iteration_limit = 1000, .first_look = true});
        const bool clustered = lift > 0.0;
        EXPECT_EQ(looked.shift < 0.0, clustered);
        ASSERT_EQ(looked.pairs.size(), modes);
        for (std::size_t j = 0; j < modes; ++j) {
            const double exact = lambda(j) + lift;
            EXPECT_NEAR(looked.pairs[j].eigenvalue, exact, 1e-9 * exact) << "mode " << j + 1;
            EXPECT_EQ(looked.pairs[j].mode_vector[0], 0.0);
        }
        if (clustered) continue;
        const EigenSolution plain = solve_generalized_eigen(free, chain.m, {modes, 1e-10, 1000});
        for (std::size_t j = 0; j < modes; ++j) {
            EXPECT_EQ(looked.pairs[j].eigenvalue, plain.pairs[j].eigenvalue);
            EXPECT_EQ(looked.pairs[j].mode_vector, plain.pairs[j].mode_vector);
        }
    }
}

// A coarse stop: on the 3,000-mass chain it is asked once, with the pairs
// less the shift, all within its tolerance of the closed form; answered
// true, the call returns those pairs (coarse, converged, after fewer cycles
// or as many); answered false, the call goes on to the same bits as without
// the question. A coarse tolerance finer than the call's is never asked.
TEST(EigenSolverKrylov, ACoarseStopEndsTheIterationOnlyWhereTheCallerSaysSo) {
    const std::size_t n = 3000, modes = 6;
    const double k = 2.0e6, m = 150.0;
    const SparseChain chain = sparse_chain(n, k, m, true);
    const auto lambda = [&](std::size_t j) { return grounded_chain_eigenvalue(n, k, m, j); };
    const FreeDofStiffness free = factorise_free_stiffness(chain.k, std::vector<std::size_t>{0});
    const double coarse_tolerance = 1e-3, tolerance = 1e-10;
    const EigenSolution plain = solve_generalized_eigen(free, chain.m, {modes, tolerance, 1000});
    ASSERT_TRUE(plain.converged);
    const auto within = [&](const EigenSolution& s, double relative) {
        ASSERT_EQ(s.pairs.size(), modes);
        for (std::size_t j = 0; j < modes; ++j)
            EXPECT_NEAR(s.pairs[j].eigenvalue, lambda(j), relative * lambda(j)) << "mode " << j + 1;
    };
    for (const bool enough : {true, false}) {
        SCOPED_TRACE(enough);
        EigenSolve solve(free, chain.m,
                         {.mode_count = modes, .tolerance = tolerance, .iteration_limit = 1000,
                          .coarse_tolerance = coarse_tolerance});
        int asked = 0;
        for (EigenPause pause = solve.advance(); pause != EigenPause::Done; pause = solve.advance()) {
            ASSERT_EQ(pause, EigenPause::Coarse);
            ++asked;
            EXPECT_TRUE(solve.solution().coarse);
            within(solve.solution(), coarse_tolerance);
            if (enough) break;
        }
        const EigenSolution& s = solve.solution();
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(s.coarse, enough);
        EXPECT_TRUE(s.converged);
        EXPECT_EQ(s.tolerance, enough ? coarse_tolerance : tolerance);
        EXPECT_LE(s.iterations, plain.iterations);
        if (enough) {
            within(s, coarse_tolerance);
            for (std::size_t j = 0; j < modes; ++j) EXPECT_EQ(s.pairs[j].mode_vector[0], 0.0);
            continue;
        }
        ASSERT_EQ(s.pairs.size(), plain.pairs.size());
        for (std::size_t j = 0; j < modes; ++j) {
            EXPECT_EQ(s.pairs[j].eigenvalue, plain.pairs[j].eigenvalue);
            EXPECT_EQ(s.pairs[j].mode_vector, plain.pairs[j].mode_vector);
        }
    }
    EigenSolve finer(free, chain.m,
                     {.mode_count = modes, .tolerance = tolerance, .iteration_limit = 1000, .coarse_tolerance = 1e-12});
    EXPECT_EQ(finer.advance(), EigenPause::Done);
    const EigenSolution& s = finer.solution();
    EXPECT_FALSE(s.coarse);
    within(s, 1e-9);
}

// A coarse stop with a first look, on the clustered chain of the look's
// test. Expected at the look (asked with the highest value it saw, from
// above), the look does not shift: answered true, the pairs at the coarse
// tolerance end the solve on K's factor; answered false, the unshifted
// iteration goes on to the call's tolerance. Not expected, the look shifts
// and the stop is asked in the shifted iteration. Every case against the
// closed form, the question asked once.
TEST(EigenSolverKrylov, ACoarseStopExpectedAtTheFirstLookKeepsItUnshifted) {
    const std::size_t n = 3000, modes = 6;
    const double k = 2.0e6, m = 150.0;
    const SparseChain chain = sparse_chain(n, k, m, true);
    const double lift = 500.0 * grounded_chain_eigenvalue(n, k, m, 0);
    const auto lambda = [&](std::size_t j) { return grounded_chain_eigenvalue(n, k, m, j) + lift; };
    const CscMatrix lifted = add_sparse_matrices(chain.k, sparse_chain(n, k, lift * m, true).m);
    const FreeDofStiffness free = factorise_free_stiffness(lifted, std::vector<std::size_t>{0});
    const double coarse_tolerance = 1e-2, tolerance = 1e-10;
    for (const bool expected : {true, false})
        for (const bool enough : {true, false}) {
            SCOPED_TRACE(testing::Message() << "expected " << expected << ", enough " << enough);
            EigenSolve solve(free, chain.m,
                             {.mode_count = modes, .tolerance = tolerance, .iteration_limit = 1000,
                              .first_look = true, .coarse_tolerance = coarse_tolerance});
            int asked = 0, looked = 0;
            for (EigenPause pause = solve.advance(); pause != EigenPause::Done; pause = solve.advance()) {
                if (pause == EigenPause::Look) {
                    ++looked;
                    EXPECT_GE(solve.look_highest(), lambda(modes - 1) * (1.0 - 1e-12));
                    if (expected) solve.keep_unshifted();
                    continue;
                }
                ++asked;
                EXPECT_EQ(solve.solution().shift < 0.0, !expected);
                if (enough) break;
            }
            const EigenSolution& s = solve.solution();
            EXPECT_EQ(looked, 1);
            EXPECT_EQ(asked, 1);
            EXPECT_EQ(s.coarse, enough);
            EXPECT_EQ(s.shift < 0.0, !expected);
            const double relative = enough ? coarse_tolerance : 1e-9;
            ASSERT_EQ(s.pairs.size(), modes);
            for (std::size_t j = 0; j < modes; ++j)
                EXPECT_NEAR(s.pairs[j].eigenvalue, lambda(j), relative * lambda(j)) << "mode " << j + 1;
        }
}

// A B of rank 3: the Krylov space closes after one block, and exactly the
// three pairs there are come back (k_i / b_i of a diagonal pencil).
TEST(EigenSolverKrylov, AnInvariantSpaceEndsWithThePairsItHolds) {
    const std::size_t n = 2500;
    SparseAssembler ka(n), ba(n);
    for (std::size_t i = 0; i < n; ++i) ka.push(i, i, 1.0 + static_cast<double>(i));
    ba.push(10, 10, 2.0);
    ba.push(700, 700, 1.0);
    ba.push(2000, 2000, 4.0);
    const EigenSolution s = solve_generalized_eigen(kernels::build_csc(ka), kernels::build_csc(ba), {}, {8, 1e-10, 50});
    ASSERT_EQ(s.pairs.size(), 3u);
    EXPECT_NEAR(s.pairs[0].eigenvalue, 11.0 / 2.0, 1e-12 * 11.0);
    EXPECT_NEAR(s.pairs[1].eigenvalue, 2001.0 / 4.0, 1e-12 * 2001.0);
    EXPECT_NEAR(s.pairs[2].eigenvalue, 701.0, 1e-12 * 701.0);
}

// The cycle limit ends the Krylov iteration with the pairs it has, upper
// bounds of the eigenvalues, told as not converged; the bits repeat for any
// thread count.
TEST(EigenSolverKrylov, CycleLimitAndThreadCounts) {
    const std::size_t n = 4000;
    const double k = 1.0e5, m = 10.0;
    const SparseChain c = sparse_chain(n, k, m, true);
    const std::vector<std::size_t> held{0};
    const EigenSolution limited = solve_generalized_eigen(c.k, c.m, held, {30, 1e-14, 1});
    EXPECT_EQ(limited.iterations, 1u);
    EXPECT_FALSE(limited.converged);
    EXPECT_GT(limited.unconverged, 0u);
    ASSERT_EQ(limited.pairs.size(), 30u);
    for (int j = 0; j < 30; ++j)
        EXPECT_GE(limited.pairs[static_cast<std::size_t>(j)].eigenvalue,
                  chain_eigenvalue(static_cast<int>(n), j + 1, k, m) * (1 - 1e-12));
    ASSERT_EQ(eigen_solution_warnings(limited, 30).size(), 1u);
    EXPECT_EQ(eigen_solution_warnings(limited, 30)[0].code, "eigen_not_converged");

    const EigenSolution many = solve_generalized_eigen(c.k, c.m, held, {12, 1e-8, 100});
    EigenSolution one;
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        one = solve_generalized_eigen(c.k, c.m, held, {12, 1e-8, 100});
    }
    ASSERT_EQ(many.pairs.size(), 12u);
    EXPECT_TRUE(many.converged);
    for (std::size_t j = 0; j < 12; ++j) {
        EXPECT_EQ(one.pairs[j].eigenvalue, many.pairs[j].eigenvalue);
        EXPECT_EQ(one.pairs[j].mode_vector, many.pairs[j].mode_vector);
    }
}

}  // namespace

namespace {

// Twelve identical chains that share nothing: the lowest eigenvalue twelve
// times over, more often than a Krylov block (8 columns) can reach. At the
// analyses' default tolerance all twelve copies come back (the Krylov
// iteration returned eight and four of the second eigenvalue).
TEST(EigenSolverKrylov, AnEigenvalueRepeatedMoreOftenThanTheBlockIsWideIsFoundEveryTime) {
    const std::size_t parts = 12, masses = 250;
    const double k = 4.0e5, m = 20.0;
    SparseAssembler ka(parts * (masses + 1)), ma(parts * (masses + 1));
    std::vector<std::size_t> held;
    for (std::size_t c = 0; c < parts; ++c) {
        const std::size_t first = c * (masses + 1);  // the support DOF of this chain
        held.push_back(first);
        for (std::size_t i = 0; i < masses; ++i) {
            ka.push(first + i, first + i, k);
            ka.push(first + i + 1, first + i + 1, k);
            ka.push(first + i, first + i + 1, -k);
            ka.push(first + i + 1, first + i, -k);
            ma.push(first + i + 1, first + i + 1, m);
        }
    }
    ASSERT_TRUE(krylov_suits(parts, parts * masses));
    const EigenSolution s =
        solve_generalized_eigen(kernels::build_csc(ka), kernels::build_csc(ma), held, {parts, 1e-6, 200});
    ASSERT_EQ(s.pairs.size(), parts);
    EXPECT_TRUE(s.converged);
    const double first = chain_eigenvalue(static_cast<int>(masses), 1, k, m);
    for (std::size_t j = 0; j < parts; ++j) EXPECT_NEAR(s.pairs[j].eigenvalue, first, 1e-8 * first) << j;
}

}  // namespace

namespace {

// The pencil of a fixed-free chain (`sparse_chain`, grounded, on its free
// DOFs 1..n) whose solves and products with S carry round-off far above
// the double's: every entry of such a block is off by up to `noise` of
// itself, as an ill-conditioned stiffness makes them. No tolerance below
// that noise can be met.
CscMatrix without_dof_0(const CscMatrix& a) {
    std::vector<std::size_t> free_index(a.nrows);
    std::iota(free_index.begin(), free_index.end(), std::size_t{0});
    for (std::size_t& i : free_index) i = i == 0 ? kNotFree : i - 1;
    return restrict_to_free_dofs(a, free_index, a.nrows - 1);
}

class NoisyPencil final : public ShiftedPencil {
public:
    NoisyPencil(const SparseChain& c, double noise) : k_(without_dof_0(c.k)), m_(without_dof_0(c.m)), noise_(noise) {
        solver_.analyse(k_);
        if (solver_.factorise(k_) != kernels::FactorKind::Cholesky) ADD_FAILURE() << "chain not definite";
    }
    std::size_t dimension() const override { return k_.nrows; }
    DenseMatrix solve(const DenseMatrix& y) const override {
        return noisy(SparseShiftedPencil(k_, m_, solver_).solve(y));
    }
    DenseMatrix multiply_s(const DenseMatrix& x) const override {
        return noisy(kernels::symmetric_sparse_mul_dense(k_, x));
    }
    DenseMatrix multiply_b(const DenseMatrix& x) const override { return kernels::symmetric_sparse_mul_dense(m_, x); }

private:
    DenseMatrix noisy(DenseMatrix a) const {
        if (noise_ == 0.0) return a;
        std::uniform_real_distribution<double> u(-noise_, noise_);
        for (double& v : a.data) v *= 1.0 + u(rng_);
        return a;
    }

    CscMatrix k_;
    CscMatrix m_;
    double noise_;
    kernels::SparseSolver solver_{{.fallback = kernels::CholeskyFallback::None}};
    mutable std::mt19937_64 rng_{11};
};

// Whatever the tolerance and the iteration limit, both iterations end: at a
// tolerance raised to the floor where round-off lets them meet it, else
// at the stagnation stop once the values only fluctuate, with the values as
// close to the closed form as that noise allows and a warning naming what
// was reached.
TEST(EigenSolverStop, EveryIterationEndsWhateverTheToleranceAndLimit) {
    const double k = 2.0e6, m = 150.0;
    const std::uint32_t unlimited = 2147483647;
    struct Case {
        const char* name;
        std::size_t masses;
        double noise;  // relative, of each solved entry; 0: the double's own
        double tolerance;
        bool krylov;
    };
    const std::vector<Case> cases = {
        {"subspace, tolerance 0", 60, 0.0, 0.0, false},
        {"subspace, tolerance NaN", 60, 0.0, std::numeric_limits<double>::quiet_NaN(), false},
        {"krylov, tolerance 1e-300", 3000, 0.0, 1e-300, true},
        {"subspace, noisy solves", 60, 1e-6, 0.0, false},
        {"krylov, noisy solves", 3000, 1e-6, 1e-300, true},
    };
    const std::size_t modes = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SparseChain chain = sparse_chain(c.masses, k, m, true);
        const NoisyPencil pencil(chain, c.noise);
        ASSERT_EQ(krylov_suits(modes, c.masses), c.krylov);
        const std::optional<RitzPairs> krylov =
            c.krylov ? block_krylov_iteration(pencil, modes, c.tolerance, unlimited) : std::nullopt;
        const RitzPairs r = c.krylov ? krylov.value() : subspace_iteration(pencil, modes, c.tolerance, unlimited);
        EXPECT_EQ(r.tolerance, kEigenToleranceFloor);
        EXPECT_EQ(r.converged, c.noise == 0.0);
        EXPECT_EQ(r.stalled, c.noise > 0.0);
        // A few windows of the stop at most, far from any limit.
        EXPECT_LT(r.iterations, c.krylov ? 6 * kEigenStallRestarts : 6 * kEigenStallIterations);
        ASSERT_EQ(r.values.size(), modes);
        const int n = static_cast<int>(c.masses);
        for (std::size_t j = 0; j < modes; ++j) {
            const double exact = chain_eigenvalue(n, static_cast<int>(j) + 1, k, m);
            EXPECT_NEAR(r.values[j], exact, (c.noise > 0.0 ? 1e-4 : 1e-9) * exact) << "pair " << j;
        }

        EigenSolution solution;
        solution.pairs.resize(r.values.size());
        copy_run_status(r, solution);
        const auto warnings = eigen_solution_warnings(solution, modes);
        if (c.noise == 0.0) {
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].code, "eigen_not_converged");
        const std::string reached =
            std::string(c.krylov ? "residual" : "change") + " was " + sci_f64_text(r.reached, 3) +
            " against the tolerance 1e-10" +
            (c.krylov ? ": it had not halved in the last 10 restarts, held up by round-off. Loosen the tolerance."
                      : ": over the last 25 iterations the values only fluctuated, held up by round-off. Loosen the "
                        "tolerance.");
        EXPECT_NE(warnings[0].message.find(reached), std::string::npos) << warnings[0].message;
        EXPECT_GT(r.reached, kEigenToleranceFloor);
    }
}

// Values that still move one way are converging, however slowly: the
// stagnation stop leaves them to the tolerance. Eigenvalues 1 + i / 2000 of a
// diagonal pencil: the lowest one's Ritz value gains about 1 % per iteration
// (the block's next eigenvalue is 1.0045), so its change takes about 70
// iterations to halve, and some 2,000 to fall below the floor of the
// tolerance. What is left then is an error some hundred times the last
// change, from above.
TEST(EigenSolverStop, ASlowButSteadyIterationIsLeftToConverge) {
    const std::size_t n = 200;
    SparseAssembler ka(n), ba(n);
    for (std::size_t i = 0; i < n; ++i) {
        ka.push(i, i, 1.0 + static_cast<double>(i) / 2000.0);
        ba.push(i, i, 1.0);
    }
    const EigenSolution s =
        solve_generalized_eigen(kernels::build_csc(ka), kernels::build_csc(ba), {}, {1, 0.0, 100000});
    EXPECT_TRUE(s.converged);
    EXPECT_FALSE(s.stalled);
    EXPECT_GT(s.iterations, 40 * kEigenStallIterations);
    ASSERT_EQ(s.pairs.size(), 1u);
    EXPECT_GE(s.pairs[0].eigenvalue, 1.0);
    EXPECT_LT(s.pairs[0].eigenvalue, 1.0 + 1e-7);
}

}  // namespace
