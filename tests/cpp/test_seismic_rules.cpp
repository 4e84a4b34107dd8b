// The design spectrum and the combination rules of the seismic analysis.
// Spectrum values are computed here from EN 1998-1 expressions (3.13) to
// (3.16) and the recommended soil factors and corner periods of its Tables
// 3.2 and 3.3, written out again for the test; the rules against hand values
// and against the Der Kiureghian correlation written out here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "dynamics/combination_rules.hpp"
#include "dynamics/design_spectrum.hpp"

using namespace zelk;
using namespace zelk::dynamics;
using document::GroundType;
using document::ResponseSpectrum;
using document::SpectrumType;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// EN 1998-1 Table 3.2 (Type 1) and Table 3.3 (Type 2): S, TB, TC, TD.
struct Row {
    GroundType ground;
    SpectrumType type;
    double s, tb, tc, td;
};
const std::vector<Row> kStandardTable{
    {GroundType::A, SpectrumType::Type1, 1.00, 0.15, 0.40, 2.0},
    {GroundType::B, SpectrumType::Type1, 1.20, 0.15, 0.50, 2.0},
    {GroundType::C, SpectrumType::Type1, 1.15, 0.20, 0.60, 2.0},
    {GroundType::D, SpectrumType::Type1, 1.35, 0.20, 0.80, 2.0},
    {GroundType::E, SpectrumType::Type1, 1.40, 0.15, 0.50, 2.0},
    {GroundType::A, SpectrumType::Type2, 1.00, 0.05, 0.25, 1.2},
    {GroundType::B, SpectrumType::Type2, 1.35, 0.05, 0.25, 1.2},
    {GroundType::C, SpectrumType::Type2, 1.50, 0.10, 0.25, 1.2},
    {GroundType::D, SpectrumType::Type2, 1.80, 0.10, 0.30, 1.2},
    {GroundType::E, SpectrumType::Type2, 1.60, 0.05, 0.25, 1.2},
};

// Sd(T) of EN 1998-1 (3.13)-(3.16) for T >= 0.
double en1998_sd(double ag, double s, double tb, double tc, double td, double q, double beta, double t) {
    if (t <= tb) return ag * s * (2.0 / 3.0 + t / tb * (2.5 / q - 2.0 / 3.0));
    if (t <= tc) return ag * s * 2.5 / q;
    if (t <= td) return std::max(ag * s * 2.5 / q * tc / t, beta * ag);
    return std::max(ag * s * 2.5 / q * tc * td / (t * t), beta * ag);
}

ResponseSpectrum eurocode(double ag, GroundType g, SpectrumType t, double q, double beta = 0.2) {
    return {ResponseSpectrum::EurocodeParametric{ag, g, t, q, beta}};
}

TEST(DesignSpectrum, EurocodeBranchesAndCornersForEveryGroundAndSpectrumType) {
    const double ag = 2.4, q = 1.5, beta = 0.2;
    for (const Row& row : kStandardTable) {
        const ResponseSpectrum spectrum = eurocode(ag, row.ground, row.type, q, beta);
        const std::vector<double> periods{0.0,    row.tb / 2, row.tb, (row.tb + row.tc) / 2, row.tc,
                                          (row.tc + row.td) / 2, row.td, 1.5 * row.td, 4.0, 10.0};
        for (const double t : periods) {
            const double expected = en1998_sd(ag, row.s, row.tb, row.tc, row.td, q, beta, t);
            EXPECT_NEAR(design_spectrum_value(spectrum, t), expected, 1e-12 * expected)
                << "ground " << static_cast<int>(row.ground) << " type " << static_cast<int>(row.type) << " T " << t;
        }
        // The corner values agree with the neighbouring branches.
        EXPECT_NEAR(design_spectrum_value(spectrum, row.tb), ag * row.s * 2.5 / q, 1e-12);
        EXPECT_NEAR(design_spectrum_value(spectrum, row.td), ag * row.s * 2.5 / q * row.tc / row.td, 1e-12);
    }
    // A common design case: 0.25 g on ground C, Type 1, q = 3.9, T = 0.9 s.
    EXPECT_NEAR(design_spectrum_value(eurocode(0.25 * 9.81, GroundType::C, SpectrumType::Type1, 3.9), 0.9),
                0.25 * 9.81 * 1.15 * 2.5 / 3.9 * 0.6 / 0.9, 1e-12);
}

TEST(DesignSpectrum, GuardsOfTheParametricKinds) {
    const ResponseSpectrum a = eurocode(3.0, GroundType::B, SpectrumType::Type1, 2.0);
    EXPECT_DOUBLE_EQ(design_spectrum_value(a, 0.0), 2.0 / 3.0 * 3.0 * 1.2);
    EXPECT_DOUBLE_EQ(design_spectrum_value(a, -1.0), 3.0 * 1.2);  // a negative period: ag S
    EXPECT_DOUBLE_EQ(design_spectrum_value(a, 50.0), 0.2 * 3.0);  // the lower bound beta ag
    EXPECT_DOUBLE_EQ(design_spectrum_value(a, kInf), 0.2 * 3.0);  // a mode without stiffness
    EXPECT_DOUBLE_EQ(design_spectrum_value(a, kNaN), 0.2 * 3.0);
    // q <= 1 counts as 1: the plateau is 2.5 ag S.
    for (const double q : {0.5, 1.0, 0.0})
        EXPECT_DOUBLE_EQ(design_spectrum_value(eurocode(3.0, GroundType::B, SpectrumType::Type1, q), 0.3),
                         2.5 * 3.0 * 1.2);
    // Given parameters; TB = 0 does not divide by zero.
    const ResponseSpectrum direct{ResponseSpectrum::DirectParameters{2.0, 1.3, 0.0, 0.5, 2.5, 1.0, 0.15}};
    EXPECT_DOUBLE_EQ(design_spectrum_value(direct, 0.0), 2.0 / 3.0 * 2.0 * 1.3);
    EXPECT_DOUBLE_EQ(design_spectrum_value(direct, 0.4), 2.5 * 2.0 * 1.3);
    EXPECT_DOUBLE_EQ(design_spectrum_value(direct, 1.0), en1998_sd(2.0, 1.3, 0.1, 0.5, 2.5, 1.0, 0.15, 1.0));
    EXPECT_DOUBLE_EQ(design_spectrum_value(direct, 3.0), en1998_sd(2.0, 1.3, 0.1, 0.5, 2.5, 1.0, 0.15, 3.0));
}

ResponseSpectrum custom(document::CurvePoints points) { return {ResponseSpectrum::CustomPoints{std::move(points)}}; }

TEST(DesignSpectrum, CustomPointsInterpolateAndClampAtTheEnds) {
    const ResponseSpectrum s = custom({{0.1, 2.0}, {0.5, 6.0}, {1.0, 3.0}, {1.0, 1.0}, {2.0, 0.5}});
    struct Case {
        double t, expected;
    };
    for (const Case& c : std::vector<Case>{{0.0, 2.0},
                                           {0.1, 2.0},
                                           {0.3, 4.0},
                                           {0.75, 4.5},
                                           {1.0, 3.0},  // a step: the first ordinate at its period
                                           {1.5, 0.75},
                                           {2.0, 0.5},
                                           {9.0, 0.5},
                                           {kInf, 0.5}})
        EXPECT_DOUBLE_EQ(design_spectrum_value(s, c.t), c.expected) << "T " << c.t;
    EXPECT_DOUBLE_EQ(design_spectrum_value(custom({{0.4, 7.0}}), 0.1), 7.0);
    EXPECT_DOUBLE_EQ(design_spectrum_value(custom({{0.4, 7.0}}), 3.0), 7.0);
    EXPECT_EQ(design_spectrum_value(custom({}), 1.0), 0.0);
}

TEST(DesignSpectrum, CustomPointsOutOfOrderAreReadAsGiven) {
    // Past the first or last point's period its ordinate; between them the
    // first segment, in list order, that brackets the period; none: the last
    // ordinate.
    const ResponseSpectrum s = custom({{0.1, 1.0}, {0.5, 3.0}, {0.3, 2.0}});
    struct Case {
        double t, expected;
    };
    for (const Case& c : std::vector<Case>{{0.05, 1.0},   // at or below the first period
                                           {0.2, 1.5},    // segment 1: 1 + 2 (0.1 / 0.4)
                                           {0.3, 2.0},    // at the last period
                                           {0.4, 2.0},    // beyond the last period: the last ordinate
                                           {kNaN, 2.0}})  // brackets nothing
        EXPECT_DOUBLE_EQ(design_spectrum_value(s, c.t), c.expected) << "T " << c.t;
    // Periods that descend: the first ordinate up to the first period, the
    // last one beyond it.
    const ResponseSpectrum down = custom({{1.0, 4.0}, {0.5, 8.0}, {0.2, 6.0}});
    for (const Case& c : std::vector<Case>{{0.1, 4.0}, {0.7, 4.0}, {1.0, 4.0}, {1.5, 6.0}})
        EXPECT_DOUBLE_EQ(design_spectrum_value(down, c.t), c.expected) << "T " << c.t;
}

// --- combination rules ----------------------------------------------------------

double der_kiureghian(double wi, double wj, double zeta) {
    const double r = wi / wj;
    return 8.0 * zeta * zeta * (1.0 + r) * std::pow(r, 1.5) /
           (std::pow(1.0 - r * r, 2) + 4.0 * zeta * zeta * r * std::pow(1.0 + r, 2));
}

TEST(CombinationRules, HandValuesOfTheFourRules) {
    const CorrelationMatrix identity{3, {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    struct Case {
        std::vector<double> r;
        double srss, cqc_identity, percent30, envelope;
    };
    const std::vector<Case> cases{
        {{}, 0.0, 0.0, 0.0, 0.0},
        {{-2.5}, 2.5, 2.5, 2.5, 2.5},
        {{3.0, -4.0}, 5.0, 5.0, 4.9, 4.0},
        {{1.0, 2.0, 3.0}, std::sqrt(14.0), std::sqrt(14.0), 3.9, 3.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(srss_value(c.r), c.srss);
        EXPECT_DOUBLE_EQ(cqc_value(c.r, identity), c.cqc_identity);
        EXPECT_DOUBLE_EQ(percent30_value(c.r), c.percent30);
        EXPECT_DOUBLE_EQ(max_abs_value(c.r), c.envelope);
    }
    // Two modes of opposite sign, correlated 0.5: sqrt(1 - 0.5 - 0.5 + 1) = 1.
    EXPECT_DOUBLE_EQ(cqc_value(std::vector<double>{1.0, -1.0}, CorrelationMatrix{2, {1, 0.5, 0.5, 1}}), 1.0);
    // A sum that cancels below zero is 0, not a failure; NaN as the Part says.
    EXPECT_EQ(cqc_value(std::vector<double>{1.0, -1.0}, CorrelationMatrix{2, {1, 1.0000001, 1.0000001, 1}}), 0.0);
    // Responses whose squares pass the range of doubles: the same roots, scaled (the plain CQC sum of terms
    // of both signs was NaN there, and 0).
    EXPECT_DOUBLE_EQ(srss_value(std::vector<double>{3e200, 4e200}), 5e200);
    EXPECT_DOUBLE_EQ(cqc_value(std::vector<double>{3e200, -4e200}, identity), 5e200);
    EXPECT_DOUBLE_EQ(cqc_value(std::vector<double>{1e200, -1e200}, CorrelationMatrix{2, {1, 0.5, 0.5, 1}}), 1e200);
    EXPECT_EQ(srss_value(std::vector<double>{1.5e308, 1.5e308}), std::numeric_limits<double>::infinity());
    const std::vector<double> with_nan{2.0, kNaN, -3.0};
    EXPECT_TRUE(std::isnan(srss_value(with_nan)));
    EXPECT_EQ(cqc_value(with_nan, identity), 0.0);
    EXPECT_EQ(percent30_value(with_nan), 0.0);
    EXPECT_EQ(max_abs_value(with_nan), 3.0);
    EXPECT_THROW(cqc_value(std::vector<double>{1, 2, 3}, CorrelationMatrix{2, {1, 0, 0, 1}}), InternalError);
}

TEST(CombinationRules, RecordsCombineComponentByComponent) {
    const std::vector<document::NodeForces> directions{{3, 1, 0, -2, 0, 5, 1}, {-4, 2, 0, 1, 0, -5, 0}};
    const document::NodeForces srss = srss_combine(std::span<const document::NodeForces>(directions));
    EXPECT_EQ(srss, (document::NodeForces{5, std::sqrt(5.0), 0, std::sqrt(5.0), 0, std::sqrt(50.0), 1}));
    const document::NodeForces p30 = percent30_combine(std::span<const document::NodeForces>(directions));
    EXPECT_DOUBLE_EQ(p30.fx, 4.9);
    EXPECT_DOUBLE_EQ(p30.fy, 2.3);  // the leading direction differs per component
    EXPECT_DOUBLE_EQ(p30.mx, 2.3);
    const document::NodeForces env = max_abs_components(std::span<const document::NodeForces>(directions));
    EXPECT_EQ(env, (document::NodeForces{4, 2, 0, 2, 0, 5, 1}));
    const std::vector<document::NodeDisplacement> modes{{0.01, 0, 0, 0, 0, 0.002, 0}, {0.02, 0, 0, 0, 0, 0, 0}};
    const CorrelationMatrix rho = cqc_correlation_matrix(std::vector<double>{10.0, 11.0}, 0.05);
    const document::NodeDisplacement cqc = cqc_combine(std::span<const document::NodeDisplacement>(modes), rho);
    EXPECT_DOUBLE_EQ(cqc.dx, std::sqrt(0.01 * 0.01 + 0.02 * 0.02 + 2.0 * rho(0, 1) * 0.01 * 0.02));
    EXPECT_DOUBLE_EQ(cqc.rz, 0.002);
}

TEST(CombinationRules, DerKiureghianCorrelation) {
    const std::vector<double> omegas{6.0, 6.3, 18.0, 45.0};
    const double zeta = 0.05;
    const CorrelationMatrix rho = cqc_correlation_matrix(omegas, zeta);
    ASSERT_EQ(rho.size, 4u);
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j) {
            const double expected = i == j ? 1.0 : der_kiureghian(omegas[i], omegas[j], zeta);
            EXPECT_NEAR(rho(i, j), expected, 1e-14) << i << "," << j;
            EXPECT_NEAR(rho(i, j), rho(j, i), 1e-14);  // symmetric for equal damping
        }
    // Close modes are strongly correlated, separated ones hardly.
    EXPECT_GT(rho(0, 1), 0.7);
    EXPECT_LT(rho(0, 3), 0.01);
    // Well-separated modes: CQC is close to SRSS; close modes of one sign:
    // CQC is larger by the correlation term.
    const std::vector<double> separated{1.0, 0.0, 0.0, 0.8};
    EXPECT_NEAR(cqc_value(separated, rho), srss_value(separated), 0.01 * srss_value(separated));
    const std::vector<double> close{1.0, 0.8, 0.0, 0.0};
    EXPECT_DOUBLE_EQ(cqc_value(close, rho), std::sqrt(1.0 + 0.64 + 2.0 * rho(0, 1) * 0.8));
    EXPECT_GT(cqc_value(close, rho), 1.2 * srss_value(close));
    // No damping: no correlation, CQC is SRSS; equal frequencies with damping:
    // full correlation.
    const CorrelationMatrix undamped = cqc_correlation_matrix(omegas, 0.0);
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(undamped(i, j), i == j ? 1.0 : 0.0);
    EXPECT_NEAR(cqc_correlation_matrix(std::vector<double>{5.0, 5.0}, 0.05)(0, 1), 1.0, 1e-15);
}

TEST(CombinationRules, CorrelationOfAnyDampingTheSettingsHold) {
    // A damping given in per cent (5 for 0.05), one below 0 (its square
    // enters), and one whose square overflows, which tends to
    // 2 sqrt(r) / (1 + r) with r = omega_i / omega_j.
    const std::vector<double> omegas{6.0, 18.0};
    const double r = 6.0 / 18.0;
    struct Case {
        double zeta, expected;
    };
    for (const Case& c : std::vector<Case>{{5.0, der_kiureghian(6.0, 18.0, 5.0)},
                                           {-0.05, der_kiureghian(6.0, 18.0, 0.05)},
                                           {1e200, 2.0 * std::sqrt(r) / (1.0 + r)}}) {
        const CorrelationMatrix rho = cqc_correlation_matrix(omegas, c.zeta);
        EXPECT_NEAR(rho(0, 1), c.expected, 1e-14 * c.expected) << "zeta " << c.zeta;
        EXPECT_NEAR(rho(1, 0), c.expected, 1e-14 * c.expected) << "zeta " << c.zeta;
    }
    // By hand for zeta = 5, r = 1/3: 8 25 (4/3) (1/3)^1.5 / ((8/9)^2 + 100 (1/3) (16/9)).
    EXPECT_NEAR(cqc_correlation_matrix(omegas, 5.0)(0, 1),
                8.0 * 25.0 * (4.0 / 3.0) * std::pow(1.0 / 3.0, 1.5) / (64.0 / 81.0 + 100.0 / 3.0 * 16.0 / 9.0),
                1e-14);
}

}  // namespace
