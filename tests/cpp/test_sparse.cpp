// The sparse layer: triplet assembly, sparse matrix operations, penalties,
// the sparse solver (shared analyses, refactorising, the named fallbacks) and
// the dense LU.
// Every solution is checked against a plain Gaussian elimination written
// here, never against the engine's own earlier output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/error.hpp"
#include "kernels/messages.hpp"
#include "kernels/sparse.hpp"
#include "memory_limit.hpp"

using namespace zelk;
using namespace zelk::kernels;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- independent reference -------------------------------------------------

// Dense n x n (column-major, via DenseMatrix) of a sparse matrix, summing.
DenseMatrix dense_of(const CscMatrix& a) {
    DenseMatrix d(a.nrows, a.ncols);
    for (std::size_t j = 0; j < a.ncols; ++j)
        for (std::size_t p = a.col_ptr[j]; p < a.col_ptr[j + 1]; ++p) d.at(a.row_idx[p], j) += a.values[p];
    return d;
}

// Gaussian elimination with partial pivoting on row-major copies.
DenseMatrix reference_solve(const DenseMatrix& a, const DenseMatrix& b) {
    const std::size_t n = a.nrows, k = b.ncols;
    std::vector<std::vector<double>> m(n, std::vector<double>(n + k));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) m[i][j] = a.at(i, j);
        for (std::size_t c = 0; c < k; ++c) m[i][n + c] = b.at(i, c);
    }
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t piv = col;
        for (std::size_t r = col + 1; r < n; ++r)
            if (std::fabs(m[r][col]) > std::fabs(m[piv][col])) piv = r;
        std::swap(m[col], m[piv]);
        for (std::size_t r = col + 1; r < n; ++r) {
            const double f = m[r][col] / m[col][col];
            for (std::size_t j = col; j < n + k; ++j) m[r][j] -= f * m[col][j];
        }
    }
    DenseMatrix x(n, k);
    for (std::size_t c = 0; c < k; ++c)
        for (std::size_t i = n; i-- > 0;) {
            double s = m[i][n + c];
            for (std::size_t j = i + 1; j < n; ++j) s -= m[i][j] * x.at(j, c);
            x.at(i, c) = s / m[i][i];
        }
    return x;
}

double max_abs(const DenseMatrix& x) {
    double m = 0.0;
    for (double v : x.data) m = std::max(m, std::fabs(v));
    return m;
}

void expect_close(const DenseMatrix& x, const DenseMatrix& ref, double rel, const std::string& what) {
    ASSERT_EQ(x.nrows, ref.nrows) << what;
    ASSERT_EQ(x.ncols, ref.ncols) << what;
    const double tol = rel * std::max(1.0, max_abs(ref));
    for (std::size_t i = 0; i < x.data.size(); ++i)
        ASSERT_NEAR(x.data[i], ref.data[i], tol) << what << " entry " << i;
}

bool all_finite(const DenseMatrix& x) {
    return std::all_of(x.data.begin(), x.data.end(), [](double v) { return std::isfinite(v); });
}

// ---- generated systems -----------------------------------------------------

// Symmetric, strictly diagonally dominant with a positive diagonal: SPD.
// Duplicates are pushed on purpose; the assembler has to sum them.
CscMatrix random_spd(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    SparseAssembler a(n);
    for (std::size_t i = 0; i < n; ++i) a.push(i, i, 0.5);
    for (std::size_t e = 0; e < 3 * n; ++e) {
        const std::size_t i = rng() % n, j = rng() % n;
        if (i == j) continue;
        const double w = u(rng);
        a.push(i, j, w);
        a.push(j, i, w);
        a.push(i, i, std::fabs(w) + 0.1);
        a.push(j, j, std::fabs(w) + 0.1);
    }
    return build_csc(a);
}

// Unsymmetric and nonsingular, with the dominant entry of row i in column
// perm[i]: the diagonal is mostly empty, so only pivoting solves it.
CscMatrix random_unsymmetric(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::size_t> perm(n);
    for (std::size_t i = 0; i < n; ++i) perm[i] = i;
    std::shuffle(perm.begin(), perm.end(), rng);
    SparseAssembler a(n);
    for (std::size_t i = 0; i < n; ++i) {
        double row_sum = 0.0;
        for (int e = 0; e < 3; ++e) {
            const std::size_t j = rng() % n;
            if (j == perm[i]) continue;
            const double w = u(rng);
            row_sum += std::fabs(w);
            a.push(i, j, w);
        }
        a.push(i, perm[i], (row_sum + 0.5) * (u(rng) < 0 ? -1.0 : 1.0));
    }
    return build_csc(a);
}

DenseMatrix random_block(std::size_t n, std::size_t k, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    DenseMatrix b(n, k);
    for (double& v : b.data) v = u(rng);
    return b;
}

CscMatrix from_dense_rows(const std::vector<std::vector<double>>& rows) {
    SparseAssembler a(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = 0; j < rows[i].size(); ++j)
            if (rows[i][j] != 0.0) a.push(i, j, rows[i][j]);
    return build_csc(a);
}

// Two SPD patterns with equal column starts (three entries in every column)
// but different rows: a ring couples i with i +- 1, triangles couple the
// three DOFs of each block. The ring fills in, the triangles do not, so the
// analysis of one cannot hold the factor of the other.
CscMatrix ring(std::size_t n, double diag) {
    SparseAssembler a(n);
    for (std::size_t i = 0; i < n; ++i) {
        a.push(i, i, diag);
        a.push(i, (i + 1) % n, -1.0);
        a.push((i + 1) % n, i, -1.0);
    }
    return build_csc(a);
}

CscMatrix triangles(std::size_t n, double diag) {
    SparseAssembler a(n);
    for (std::size_t b = 0; b < n; b += 3)
        for (std::size_t i = b; i < b + 3; ++i)
            for (std::size_t j = b; j < b + 3; ++j) a.push(i, j, i == j ? diag : -1.0);
    return build_csc(a);
}

// The code of the InternalError that f throws.
template <class F>
std::string internal_code(F&& f) {
    try {
        f();
    } catch (const InternalError& e) {
        return std::string(e.code());
    }
    return "<no InternalError>";
}

}  // namespace

// ---- SparseAssembler and build_csc ------------------------------------------

TEST(SparseAssembler, SumsDuplicatesAndKeepsPushedZeros) {
    SparseAssembler a(2);
    a.push(0, 0, 1.0);
    a.push(0, 0, 2.0);
    a.push(1, 0, 0.0);
    const CscMatrix m = build_csc(a);
    EXPECT_EQ(m.col_ptr, (std::vector<std::size_t>{0, 2, 2}));
    EXPECT_EQ(m.row_idx, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(m.values, (std::vector<double>{3.0, 0.0}));
    EXPECT_EQ(m.nrows, 2u);
    EXPECT_EQ(m.ncols, 2u);

    const CscMatrix empty = build_csc(SparseAssembler(3));
    EXPECT_EQ(empty.col_ptr, (std::vector<std::size_t>{0, 0, 0, 0}));
    EXPECT_EQ(empty.nnz(), 0u);
}

TEST(SparseAssembler, ResultIndependentOfPushOrder) {
    // Small integers sum exactly in any order, so both builds must be equal
    // bit for bit and equal to a plain dense accumulation.
    const std::size_t n = 40;
    std::mt19937_64 rng(11);
    std::vector<Triplet> trip;
    for (int e = 0; e < 600; ++e)
        trip.push_back({rng() % n, rng() % n, static_cast<double>(static_cast<int>(rng() % 7) - 3)});
    SparseAssembler forward(n), shuffled(n);
    forward.triplets = trip;
    std::shuffle(trip.begin(), trip.end(), rng);
    shuffled.triplets = trip;

    const CscMatrix a = build_csc(forward);
    EXPECT_EQ(a, build_csc(shuffled));

    std::map<std::pair<std::size_t, std::size_t>, double> expected;
    for (const Triplet& t : trip) expected[{t.col, t.row}] += t.value;
    ASSERT_EQ(a.nnz(), expected.size());  // every pushed position stored, zero sums included
    std::size_t p = 0;
    for (const auto& [pos, v] : expected) {  // map order is (column, row) ascending
        ASSERT_LT(p, a.nnz());
        EXPECT_GE(p, a.col_ptr[pos.first]);
        EXPECT_LT(p, a.col_ptr[pos.first + 1]);
        EXPECT_EQ(a.row_idx[p], pos.second);
        EXPECT_EQ(a.values[p], v);
        ++p;
    }
}

TEST(SparseAssembler, IndexOutsideMatrixIsInternalFailure) {
    const std::vector<Triplet> bad = {{3, 0, 1.0}, {0, 3, 1.0}, {3, 3, 1.0}, {7, 1, 0.0}};
    for (const Triplet& t : bad) {
        SparseAssembler a(3);
        a.push(0, 0, 1.0);
        a.triplets.push_back(t);
        EXPECT_EQ(internal_code([&] { build_csc(a); }), kernels::messages::kCscBuildFailed.code) << t.row << "," << t.col;
    }
    const CscMatrix k = random_spd(3, 1);
    const std::vector<DiagonalPair> outside = {{3, 1.0}};
    EXPECT_EQ(internal_code([&] { add_to_diagonal(k, outside); }), kernels::messages::kCscBuildFailed.code);
}

TEST(SparseAssembler, AMatrixTooLargeToHoldIsOutOfMemory) {
    // Ends the call with the out-of-memory message, not as a panic.
    for (const std::size_t n : {std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max() / 4}) {
        SparseAssembler a(n);
        a.push(0, 0, 1.0);
        EXPECT_THROW(build_csc(a), std::bad_alloc) << n;
    }
}

// A copy of a matrix shares its row indices until one side changes them:
// a matrix copied for other values on its pattern adds no second copy of
// the structure, and a change to one copy's rows never reaches the other.
TEST(RowIndices, CopiesShareTheirRowsUntilOneChangesThem) {
    SparseAssembler a(3);
    a.push(0, 0, 4.0);
    a.push(1, 0, -1.0);
    a.push(1, 1, 3.0);
    a.push(2, 2, 2.0);
    const CscMatrix k = build_csc(a);
    CscMatrix copy = k;
    EXPECT_EQ(copy.row_idx.data(), k.row_idx.data());
    copy.values[0] = 5.0;
    EXPECT_EQ(k.values[0], 4.0);
    EXPECT_TRUE(same_pattern(copy, k));

    copy.row_idx.edit()[1] = 2;  // another pattern now
    EXPECT_NE(copy.row_idx.data(), k.row_idx.data());
    EXPECT_EQ(k.row_idx, (std::vector<std::size_t>{0, 1, 1, 2}));
    EXPECT_EQ(copy.row_idx, (std::vector<std::size_t>{0, 2, 1, 2}));
    EXPECT_FALSE(same_pattern(copy, k));
    // Equal contents are equal whether shared or not.
    CscMatrix rebuilt = build_csc(a);
    EXPECT_NE(rebuilt.row_idx.data(), k.row_idx.data());
    EXPECT_TRUE(same_pattern(rebuilt, k));
    // An empty matrix has no rows to share, and takes some by `edit`.
    CscMatrix empty;
    EXPECT_TRUE(empty.row_idx.empty());
    EXPECT_EQ(empty.row_idx.begin(), empty.row_idx.end());
    empty.row_idx.edit().push_back(7);
    EXPECT_EQ(empty.row_idx, (std::vector<std::size_t>{7}));
}

// ---- diagonal updates --------------------------------------------------------

TEST(DiagonalUpdates, MissingSlotIsCreatedByRebuildAndRefusedInPlace) {
    // Column 2 holds only row 0: no diagonal slot there.
    const CscMatrix a = from_dense_rows({{4, 0, 1}, {0, 5, 0}, {1, 0, 0}});
    const std::vector<DiagonalPair> pairs = {{0, 1.0}, {2, 2.0}};

    const CscMatrix rebuilt = add_to_diagonal(a, pairs);
    const DenseMatrix d = dense_of(rebuilt);
    EXPECT_EQ(d.at(0, 0), 5.0);
    EXPECT_EQ(d.at(2, 2), 2.0);
    EXPECT_EQ(d.at(0, 2), 1.0);
    EXPECT_EQ(rebuilt.nnz(), a.nnz() + 1);

    CscMatrix in_place = a;
    EXPECT_FALSE(add_to_diagonal_in_place(in_place, pairs));
    EXPECT_EQ(in_place, a);  // the pair (0, 1.0) had a slot and was not applied either
}

TEST(DiagonalUpdates, RebuildSkipsZeroPairsAndDropsStoredZeros) {
    SparseAssembler s(3);
    s.push(0, 0, 1.0);
    s.push(1, 0, 0.0);  // stored zero
    s.push(1, 1, 2.0);
    const CscMatrix a = build_csc(s);
    ASSERT_EQ(a.nnz(), 3u);
    const std::vector<DiagonalPair> pairs = {{1, 0.0}, {2, kNaN}};
    const CscMatrix r = add_to_diagonal(a, pairs);
    EXPECT_EQ(r.col_ptr, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(r.row_idx, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(r.values[1], 2.0);
    EXPECT_TRUE(std::isnan(r.values[2]));  // a NaN pair is a value, not nothing
}

TEST(DiagonalUpdates, InPlaceAddsEveryPairAndKeepsPattern) {
    SparseAssembler s(3);
    for (std::size_t i = 0; i < 3; ++i) s.push(i, i, 0.0);  // slots that hold zeros still count
    s.push(0, 2, 1.0);
    s.push(2, 0, 1.0);
    CscMatrix a = build_csc(s);
    const CscMatrix before = a;
    const std::vector<DiagonalPair> pairs = {{2, 1.5}, {0, 2.0}, {2, 1.5}, {1, 0.0}};
    ASSERT_TRUE(add_to_diagonal_in_place(a, pairs));
    EXPECT_TRUE(same_pattern(a, before));
    const DenseMatrix d = dense_of(a);
    EXPECT_EQ(d.at(0, 0), 2.0);
    EXPECT_EQ(d.at(1, 1), 0.0);
    EXPECT_EQ(d.at(2, 2), 3.0);
    EXPECT_EQ(d.at(0, 2), 1.0);
    EXPECT_TRUE(add_to_diagonal_in_place(a, {}));
}

// ---- sums --------------------------------------------------------------------

TEST(SparseSum, GeneralAndIntoPatternAgreeWithDenseSum) {
    const std::size_t n = 30;
    const CscMatrix a = random_spd(n, 3);
    const CscMatrix b_outside = random_unsymmetric(n, 4);
    const DenseMatrix da = dense_of(a);

    const auto check_sum = [&](const CscMatrix& sum, const CscMatrix& b, const std::string& what) {
        const DenseMatrix ds = dense_of(sum), db = dense_of(b);
        for (std::size_t i = 0; i < ds.data.size(); ++i)
            ASSERT_DOUBLE_EQ(ds.data[i], da.data[i] + db.data[i]) << what << " entry " << i;
    };

    check_sum(add_sparse_matrices(a, b_outside), b_outside, "general");
    // B outside A's pattern: the in-pattern sum falls back to the general one.
    EXPECT_EQ(add_sparse_into_pattern(a, b_outside), add_sparse_matrices(a, b_outside));

    // B inside A's pattern: A's pattern kept exactly, A's stored zeros
    // included, which the general sum drops.
    CscMatrix a0 = a, b_inside = a;
    for (std::size_t p = 0; p < a.nnz(); ++p) {
        a0.values[p] = (p % 5 == 0) ? 0.0 : a.values[p];
        b_inside.values[p] = (p % 5 == 0) ? 0.0 : (p % 3 == 0) ? -a.values[p] : 0.25;
    }
    const CscMatrix c = add_sparse_into_pattern(a0, b_inside);
    EXPECT_TRUE(same_pattern(c, a0));
    const DenseMatrix ds = dense_of(c), da0 = dense_of(a0), db = dense_of(b_inside);
    for (std::size_t i = 0; i < ds.data.size(); ++i) ASSERT_DOUBLE_EQ(ds.data[i], da0.data[i] + db.data[i]);
    const CscMatrix general = add_sparse_matrices(a0, b_inside);
    EXPECT_EQ(general.nnz() + (a.nnz() + 4) / 5, c.nnz());
    EXPECT_EQ(dense_of(general), ds);
}

TEST(SparseSum, DimensionMismatchIsNeverDroppedSilently) {
    const CscMatrix a = random_spd(4, 5);
    const CscMatrix small = random_spd(3, 6);
    const CscMatrix large = random_spd(6, 7);
    const DenseMatrix s = dense_of(add_sparse_into_pattern(a, small));
    const DenseMatrix da = dense_of(a), ds = dense_of(small);
    for (std::size_t j = 0; j < 4; ++j)
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_DOUBLE_EQ(s.at(i, j), da.at(i, j) + (i < 3 && j < 3 ? ds.at(i, j) : 0.0));
    EXPECT_EQ(internal_code([&] { add_sparse_into_pattern(a, large); }), kernels::messages::kCscBuildFailed.code);
    EXPECT_EQ(internal_code([&] { add_sparse_matrices(a, large); }), kernels::messages::kCscBuildFailed.code);
}

// ---- other matrix operations -------------------------------------------------

TEST(SparseOps, MaxAbsDiagonal) {
    struct Case {
        CscMatrix m;
        double expected;
    };
    const std::vector<Case> cases = {
        {from_dense_rows({{-5, 9}, {9, 2}}), 5.0},             // off-diagonal entries never count
        {from_dense_rows({{-5, 0, 0}, {0, kNaN, 0}, {0, 0, 2}}), 5.0},  // NaN ignored
        {from_dense_rows({{0, 3}, {3, 0}}), 0.0},              // no diagonal stored
        {build_csc(SparseAssembler(0)), 0.0},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) EXPECT_EQ(max_abs_diagonal(cases[c].m), cases[c].expected) << c;
    // An upper triangle: [-5 9 0; . 2 4; . . 0], column 2's diagonal not
    // stored (its last entry is row 1), column 1's last.
    CscMatrix upper;
    upper.nrows = upper.ncols = 3;
    upper.col_ptr = {0, 1, 3, 4};
    upper.row_idx = {0, 0, 1, 1};
    upper.values = {-5.0, 9.0, 2.0, 4.0};
    EXPECT_EQ(max_abs_diagonal(upper), 5.0);
    upper.values[2] = -6.0;
    EXPECT_EQ(max_abs_diagonal(upper), 6.0);
}

TEST(SparseOps, DenseSymmetricTakesTheUpperEntry) {
    SparseAssembler s(3);
    s.push(0, 1, 2.0);
    s.push(1, 0, 3.0);
    s.push(2, 0, 7.0);  // lower only: mirrored
    s.push(1, 1, 4.0);
    const DenseMatrix d = sparse_to_dense_symmetric(build_csc(s));
    EXPECT_EQ(d.at(0, 1), 2.0);
    EXPECT_EQ(d.at(1, 0), 2.0);
    EXPECT_EQ(d.at(0, 2), 7.0);
    EXPECT_EQ(d.at(2, 0), 7.0);
    EXPECT_EQ(d.at(1, 1), 4.0);
    EXPECT_EQ(d.at(2, 2), 0.0);
}

TEST(SparseOps, MulDenseMatchesDenseProduct) {
    const std::size_t n = 25, k = 7;
    const CscMatrix a = random_unsymmetric(n, 8);
    DenseMatrix x = random_block(n + 2, k, 9);  // extra rows of X are not read
    for (std::size_t i = 0; i < n + 2; ++i) x.at(i, 3) = 0.0;
    x.at(n, 1) = kNaN;
    const DenseMatrix y = sparse_mul_dense(a, x);
    ASSERT_EQ(y.nrows, n);
    ASSERT_EQ(y.ncols, k);
    const DenseMatrix da = dense_of(a);
    for (std::size_t c = 0; c < k; ++c)
        for (std::size_t i = 0; i < n; ++i) {
            double s = 0.0;
            for (std::size_t j = 0; j < n; ++j) s += da.at(i, j) * x.at(j, c);
            EXPECT_NEAR(y.at(i, c), s, 1e-13) << i << "," << c;
        }

    // A NaN multiplier is used, not skipped.
    DenseMatrix xn(n, 1);
    xn.at(0, 0) = kNaN;
    const DenseMatrix yn = sparse_mul_dense(a, xn);
    for (std::size_t p = a.col_ptr[0]; p < a.col_ptr[1]; ++p) EXPECT_TRUE(std::isnan(yn.at(a.row_idx[p], 0)));

    EXPECT_EQ(max_abs(sparse_mul_dense(a, DenseMatrix(n, 3))), 0.0);
    EXPECT_THROW(sparse_mul_dense(a, DenseMatrix(n - 1, 2)), InternalError);

    // More rows than columns (a rigid transform's T), one column and the
    // same column in a block: T = [2 0; 0 0.25; -1.5 0], x = (3, -4).
    const CscMatrix t{{0, 2, 3}, {0, 2, 1}, 3, 2, {2.0, -1.5, 0.25}};
    DenseMatrix one(2, 1);
    one.at(0, 0) = 3.0;
    one.at(1, 0) = -4.0;
    DenseMatrix block = random_block(2, 3, 10);
    block.at(0, 1) = 3.0;
    block.at(1, 1) = -4.0;
    const DenseMatrix ty = sparse_mul_dense(t, one);
    ASSERT_EQ(ty.nrows, 3u);
    ASSERT_EQ(ty.ncols, 1u);
    EXPECT_EQ(ty.data, (std::vector<double>{6.0, -1.0, -4.5}));
    const DenseMatrix tb = sparse_mul_dense(t, block);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(tb.at(i, 1), ty.at(i, 0)) << i;
}

TEST(SparseOps, SymmetricMulDenseMatchesDenseProductForAnyThreadCount) {
    const std::size_t n = 700;  // more than one block of rows
    const CscMatrix a = random_spd(n, 31);
    const DenseMatrix x = random_block(n, 13, 32);
    const DenseMatrix y = symmetric_sparse_mul_dense(a, x);
    ASSERT_EQ(y.nrows, n);
    ASSERT_EQ(y.ncols, 13u);
    const DenseMatrix da = dense_of(a);
    for (std::size_t c = 0; c < x.ncols; ++c)
        for (std::size_t i = 0; i < n; ++i) {
            double s = 0.0;
            for (std::size_t j = 0; j < n; ++j) s += da.at(i, j) * x.at(j, c);
            EXPECT_NEAR(y.at(i, c), s, 1e-12 * (1.0 + std::fabs(s))) << i << "," << c;
        }
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        EXPECT_EQ(symmetric_sparse_mul_dense(a, x), y);
    }
    EXPECT_EQ(symmetric_sparse_mul_dense(a, DenseMatrix(n, 0)).ncols, 0u);
    EXPECT_THROW(symmetric_sparse_mul_dense(a, DenseMatrix(n + 1, 2)), InternalError);
    const CscMatrix tall{{0, 1}, {2}, 3, 1, {1.0}};  // 3 x 1: not square
    EXPECT_THROW(symmetric_sparse_mul_dense(tall, DenseMatrix(1, 1)), InternalError);
}

TEST(SparseOps, GeneralAndSymmetricProductsShareTheirSumsAndDifferInZeroTerms) {
    // On a symmetric A stored in both triangles the two products sum the
    // same terms in the same order.
    const std::size_t n = 700;
    const CscMatrix a = random_spd(n, 41);
    DenseMatrix x = random_block(n, 5, 42);
    for (std::size_t i = 0; i < n; i += 3) x.at(i, 2) = 0.0;
    EXPECT_EQ(sparse_mul_dense(a, x), symmetric_sparse_mul_dense(a, x));

    // A non-finite entry against a zero of X: the general product leaves
    // the term out, the symmetric one sums it. A = [inf 1; 1 2], x = (0, 1).
    const double inf = std::numeric_limits<double>::infinity();
    const CscMatrix b{{0, 2, 4}, {0, 1, 0, 1}, 2, 2, {inf, 1.0, 1.0, 2.0}};
    DenseMatrix e(2, 1);
    e.at(1, 0) = 1.0;
    const DenseMatrix general = sparse_mul_dense(b, e);
    EXPECT_EQ(general.at(0, 0), 1.0);
    EXPECT_EQ(general.at(1, 0), 2.0);
    const DenseMatrix symmetric = symmetric_sparse_mul_dense(b, e);
    EXPECT_TRUE(std::isnan(symmetric.at(0, 0)));
    EXPECT_EQ(symmetric.at(1, 0), 2.0);
}

TEST(SparseOps, ProductsSumEveryEntryInColumnOrderForAnyWidth) {
    // Entry (i, c) of A X is the terms A_ij X_jc for the stored j of row i,
    // ascending, each added as a x + s onto a sum started at 0.0: written
    // here as plainly as that, it must give the same bits for every width of
    // X (the products work through X's columns in panels of fixed widths and
    // what is left). The general product leaves out a term whose entry of X
    // is 0.0 where A's entry is not finite; A holds such entries.
    const std::size_t n = 600;  // more than one block of rows
    const double inf = std::numeric_limits<double>::infinity();
    CscMatrix a = random_spd(n, 51);
    // Sets A_ij and A_ji: the symmetric product reads column i as row i.
    const auto set_pair = [&](std::size_t i, std::size_t j, double v) {
        for (const auto& [c, r] : {std::pair{i, j}, std::pair{j, i}})
            for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p)
                if (a.row_idx[p] == r) a.values[p] = v;
    };
    set_pair(a.row_idx[a.col_ptr[7] + 1], 7, inf);
    set_pair(a.row_idx[a.col_ptr[400]], 400, kNaN);
    const auto ordered_product = [&](const DenseMatrix& x, bool skip_zero_terms) {
        DenseMatrix y(n, x.ncols);
        for (std::size_t c = 0; c < x.ncols; ++c)
            for (std::size_t i = 0; i < n; ++i) {
                double s = 0.0;
                // A is symmetric in its pattern: row i's stored j ascending
                // are column i's row indices.
                for (std::size_t p = a.col_ptr[i]; p < a.col_ptr[i + 1]; ++p) {
                    const std::size_t j = a.row_idx[p];
                    // Both triangles are stored, so A_ij is the entry of
                    // column j at row i.
                    const auto first = a.row_idx.begin() + static_cast<std::ptrdiff_t>(a.col_ptr[j]);
                    const auto at = std::lower_bound(first, a.row_idx.begin() +
                                                                static_cast<std::ptrdiff_t>(a.col_ptr[j + 1]),
                                                     i);
                    const double v = a.values[static_cast<std::size_t>(at - a.row_idx.begin())];
                    if (skip_zero_terms && !std::isfinite(v) && x.at(j, c) == 0.0) continue;
                    s = v * x.at(j, c) + s;
                }
                y.at(i, c) = s;
            }
        return y;
    };
    for (const std::size_t width : {1u, 2u, 3u, 5u, 7u, 8u, 9u, 10u, 12u, 15u, 16u, 20u, 23u}) {
        DenseMatrix x = random_block(n, width, 52 + static_cast<unsigned>(width));
        for (std::size_t c = 0; c < width; c += 2) x.at(7, c) = 0.0;    // against the infinite entry
        for (std::size_t c = 1; c < width; c += 3) x.at(400, c) = 0.0;  // and the NaN
        // Bit for bit where a number; NaN where NaN (which of two NaNs a
        // sum passes on is the processor's choice).
        const auto same_bits = [](const DenseMatrix& y, const DenseMatrix& expected) {
            if (y.nrows != expected.nrows || y.ncols != expected.ncols) return false;
            for (std::size_t e = 0; e < y.data.size(); ++e) {
                const bool both_nan = std::isnan(y.data[e]) && std::isnan(expected.data[e]);
                if (!both_nan && std::memcmp(&y.data[e], &expected.data[e], sizeof(double)) != 0) return false;
            }
            return true;
        };
        EXPECT_TRUE(same_bits(symmetric_sparse_mul_dense(a, x), ordered_product(x, false))) << width;
        EXPECT_TRUE(same_bits(sparse_mul_dense(a, x), ordered_product(x, true))) << width;
    }
    // The general product of an A that is not symmetric (the same pattern,
    // the upper triangle scaled): one column sums as a panel of many does.
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p)
            if (a.row_idx[p] < c) a.values[p] *= 1.5;
    for (const std::size_t width : {1u, 8u, 9u}) {
        DenseMatrix x = random_block(n, width, 70 + static_cast<unsigned>(width));
        x.at(7, 0) = 0.0;
        const DenseMatrix y = sparse_mul_dense(a, x);
        const DenseMatrix expected = ordered_product(x, true);
        for (std::size_t e = 0; e < y.data.size(); ++e) {
            if (std::isnan(expected.data[e])) continue;
            EXPECT_EQ(std::memcmp(&y.data[e], &expected.data[e], sizeof(double)), 0) << width << " " << e;
        }
    }
}

TEST(SparseOps, CongruenceMatchesDenseTripleProduct) {
    const std::size_t n = 12, m = 5;
    const CscMatrix a = random_spd(n, 12);
    const DenseMatrix t = random_block(n, m, 13);
    const DenseMatrix r = sparse_congruence(a, t);
    ASSERT_EQ(r.nrows, m);
    ASSERT_EQ(r.ncols, m);
    const DenseMatrix da = dense_of(a);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < m; ++j) {
            double s = 0.0;
            for (std::size_t p = 0; p < n; ++p)
                for (std::size_t q = 0; q < n; ++q) s += t.at(p, i) * da.at(p, q) * t.at(q, j);
            EXPECT_NEAR(r.at(i, j), s, 1e-12) << i << "," << j;
        }
    EXPECT_THROW(sparse_congruence(a, DenseMatrix(n + 1, m)), InternalError);
}

TEST(Threads, MulDenseGivesSameBitsForAnyThreadCount) {
    const std::size_t n = 400;
    const CscMatrix a = random_spd(n, 21);
    const DenseMatrix x = random_block(n, 64, 22);
    DenseMatrix one;
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        one = sparse_mul_dense(a, x);
    }
    EXPECT_EQ(sparse_mul_dense(a, x), one);
    EXPECT_EQ(sparse_congruence(a, x), [&] {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        return sparse_congruence(a, x);
    }());
}

// ---- penalty and regularisation ---------------------------------------------

TEST(Penalty, StiffnessScalesWithLargestDiagonal) {
    struct Case {
        double diag;
        double k_pen;
    };
    // A K whose stiffness nears the largest double keeps a penalty that sums
    // with it to a number: a quarter of the largest double (1e10 times it
    // overflowed, and the model was called singular).
    constexpr double kLargestPenalty = std::numeric_limits<double>::max() / 4.0;
    for (const Case c : {Case{0.5, 1e10}, Case{1e6, 1e16}, Case{-3.0, 3e10}, Case{1e300, kLargestPenalty}}) {
        const CscMatrix k = from_dense_rows({{c.diag, 0.1, 0}, {0.1, 0.2, 0}, {0, 0, 0.3}});
        const std::vector<std::size_t> dofs = {0, 2, 2};  // a repeated DOF is penalised again
        DenseMatrix f(3, 1);
        f.data = {1.0, 2.0, 3.0};
        const DenseMatrix d = dense_of(apply_penalty_constraints_zero_rhs(k, f, dofs));
        EXPECT_EQ(d.at(0, 0), c.diag + c.k_pen) << c.diag;
        EXPECT_EQ(d.at(1, 1), 0.2);
        EXPECT_DOUBLE_EQ(d.at(2, 2), 0.3 + 2 * c.k_pen);
        EXPECT_EQ(f.data, (std::vector<double>{0.0, 2.0, 0.0}));
        EXPECT_EQ(dense_of(apply_penalty_constraints(k, dofs)).data, d.data);
    }
    const CscMatrix k = random_spd(5, 2);
    DenseMatrix f = random_block(5, 1, 3);
    const DenseMatrix f0 = f;
    EXPECT_EQ(apply_penalty_constraints_zero_rhs(k, f, {}), k);
    EXPECT_EQ(f, f0);
    const std::vector<std::size_t> beyond = {5};
    EXPECT_THROW(apply_penalty_constraints_zero_rhs(k, f, beyond), InternalError);
}

// Each diagonal entry is shifted by 1e-14 of its own size, so that a motion
// held by anything keeps its digits however stiff the rest of the model is;
// an entry that is zero or no number by 1e-14 of the (upper) median of the
// finite sizes, or of the largest when that median is zero.
TEST(Regularize, ShiftIsTinyFractionOfEachDiagonalEntry) {
    struct Case {
        std::vector<double> diag;
        std::vector<double> shifts;  // all 0: unchanged
    };
    const std::vector<Case> cases = {
        {{0, 0, 4}, {4e-14, 4e-14, 4e-14}},  // median 0: the largest stands in for the zeros
        {{1, 2, 3, 4}, {1e-14, 2e-14, 3e-14, 4e-14}},
        {{-9, 1, 5}, {9e-14, 1e-14, 5e-14}},  // absolute values
        {{0, 0, 0}, {0, 0, 0}},
        {{0, 0, kNaN}, {0, 0, 0}},  // NaN is no size
        // A warping stiffness 1e35 times a bending one: the bending keeps its
        // own scale (1e-14 of the median was 1e27 on it before).
        {{2.8e41, 7.8e6, 0}, {2.8e27, 7.8e-8, 7.8e-8}},
    };
    for (const Case& c : cases) {
        SparseAssembler s(c.diag.size());
        for (std::size_t i = 0; i < c.diag.size(); ++i) s.push(i, i, c.diag[i]);
        const CscMatrix k = build_csc(s);
        const std::vector<double> shifts = regularisation_shifts(k);
        ASSERT_EQ(shifts.size(), c.shifts.size());
        for (std::size_t i = 0; i < c.shifts.size(); ++i) EXPECT_DOUBLE_EQ(shifts[i], c.shifts[i]) << i;
        const CscMatrix r = regularize_diagonal(k);
        const DenseMatrix d = dense_of(r);
        for (std::size_t i = 0; i < c.diag.size(); ++i) {
            if (c.shifts[i] == 0.0)
                EXPECT_TRUE(d.at(i, i) == c.diag[i] || (std::isnan(d.at(i, i)) && std::isnan(c.diag[i]))) << i;
            else
                EXPECT_EQ(d.at(i, i), c.diag[i] + shifts[i]) << i;
        }
    }
}

// A mechanism beside a stiffness 1e35 times that of the rest: the
// regularised LU leaves the held motion its own answer (before, a shift
// from the median entry took the load of the soft DOF), and the solver
// keeps the shifts it factorised with, the weights of the inverse
// iteration that finds the motion held by nothing.
TEST(Regularize, HeldMotionsKeepTheirDigitsBesideAMechanismOfAnotherScale) {
    // DOFs 0 and 1: a stiff pair with nothing against their common motion;
    // DOF 2: a soft spring under a unit load.
    const double stiff = 2.8e41;
    const CscMatrix k = from_dense_rows({{stiff, -stiff, 0}, {-stiff, stiff, 0}, {0, 0, 7.8e6}});
    DenseMatrix b(3, 1);
    b.data = {0.0, 0.0, 1.0};
    SparseSolver solver({.fallback = CholeskyFallback::RegularisedLu, .min_pivot_ratio = kMechanismPivotRatio});
    EXPECT_EQ(solver.factorise(k), FactorKind::Lu);
    const std::optional<DenseMatrix> x = solver.solve(b);
    ASSERT_TRUE(x);
    EXPECT_NEAR(x->data[2], 1.0 / 7.8e6, 1e-13 / 7.8e6);
    EXPECT_EQ(std::vector<double>(solver.regularisation().begin(), solver.regularisation().end()),
              regularisation_shifts(k));
    // A definite K falls back to nothing and keeps no shifts.
    EXPECT_EQ(solver.factorise(from_dense_rows({{2, 0, 0}, {0, 2, 0}, {0, 0, 2}})), FactorKind::Cholesky);
    EXPECT_TRUE(solver.regularisation().empty());
}

// ---- the solver against the reference ------------------------------------------

namespace {

constexpr SparseSolverOptions kLuOnly{.factorisation = SparseFactorisation::Lu};

SparseSolverOptions falling_back_to(CholeskyFallback fallback) { return {.fallback = fallback}; }

DenseMatrix column_of(const DenseMatrix& b, std::size_t c) {
    DenseMatrix col(b.nrows, 1);
    for (std::size_t i = 0; i < b.nrows; ++i) col.at(i, 0) = b.at(i, c);
    return col;
}

// The held DOFs penalised and their loads zeroed in every column, then one
// factorisation for the whole block, as the first-order solves do.
std::optional<DenseMatrix> solve_holding(const CscMatrix& k, DenseMatrix b, std::span<const std::size_t> held,
                                         SparseSolverOptions options = {}) {
    const CscMatrix kp = apply_penalty_constraints_zero_rhs(k, b, held);
    return SparseSolver(options).factorise_and_solve(kp, b);
}

}  // namespace

TEST(Solves, SpdSystemsByEveryWay) {
    for (const auto& [n, seed] : std::vector<std::pair<std::size_t, unsigned>>{{1, 1}, {9, 2}, {60, 3}, {150, 4}}) {
        const CscMatrix k = random_spd(n, seed);
        const DenseMatrix b = random_block(n, 3, seed + 100);
        const DenseMatrix ref = reference_solve(dense_of(k), b);
        const std::string tag = "n=" + std::to_string(n);

        SparseSolver one_shot;
        expect_close(*one_shot.factorise_and_solve(k, b), ref, 1e-11, tag + " one-shot");
        EXPECT_EQ(one_shot.factor_kind(), FactorKind::Cholesky);
        SparseSolver lu(kLuOnly);
        expect_close(*lu.factorise_and_solve(k, b), ref, 1e-11, tag + " lu");
        EXPECT_EQ(lu.factor_kind(), FactorKind::Lu);
        // Without UMFPACK's refinement: the factor's own answer, as a
        // preconditioner takes it.
        SparseSolver unrefined({.factorisation = SparseFactorisation::Lu, .lu_refinement = false});
        expect_close(*unrefined.factorise_and_solve(k, b), ref, 1e-10, tag + " unrefined lu");

        SparseSolver analysed;
        EXPECT_EQ(analysed.factor_kind(), FactorKind::None);
        analysed.analyse(k);
        const SymbolicCholeskyPtr s = analysed.analysis();
        EXPECT_TRUE(s->matches(k));
        EXPECT_GE(s->factor_nonzeros(), n);
        EXPECT_EQ(analysed.factorise(k), FactorKind::Cholesky);
        EXPECT_EQ(analysed.analysis(), s);  // the analysis served, none was made
        expect_close(*analysed.solve(b), ref, 1e-11, tag + " analysed");

        for (const CholeskyFallback fallback :
             {CholeskyFallback::Lu, CholeskyFallback::RegularisedLu, CholeskyFallback::None}) {
            SparseSolver shared(falling_back_to(fallback), s);
            EXPECT_EQ(shared.factorise(k), FactorKind::Cholesky);
            EXPECT_EQ(shared.analysis(), s);
            expect_close(*shared.solve(b), ref, 1e-11, tag + " shared analysis");
        }

        // Refactorised for every column, then solved again with what it holds.
        SparseSolver refactored(falling_back_to(CholeskyFallback::Lu), s);
        for (std::size_t c = 0; c < 3; ++c) {
            const DenseMatrix ref_col = column_of(ref, c);
            expect_close(*refactored.factorise_and_solve(k, column_of(b, c)), ref_col, 1e-11, tag + " refactored");
            expect_close(*refactored.solve(column_of(b, c)), ref_col, 1e-11, tag + " solved again");
        }
    }
}

TEST(Solves, UnsymmetricSystemsByLu) {
    for (const auto& [n, seed] : std::vector<std::pair<std::size_t, unsigned>>{{2, 5}, {40, 6}, {200, 7}}) {
        const CscMatrix k = random_unsymmetric(n, seed);
        const DenseMatrix b = random_block(n, 4, seed + 50);
        expect_close(*SparseSolver(kLuOnly).factorise_and_solve(k, b), reference_solve(dense_of(k), b), 1e-11,
                     "n=" + std::to_string(n));
    }
}

TEST(Solves, IndefiniteMatrixTakesTheNamedFallback) {
    const std::size_t n = 50;
    CscMatrix k = random_spd(n, 31);
    std::vector<DiagonalPair> flip;
    const DenseMatrix dk = dense_of(k);
    flip.emplace_back(17, -1.0 - dk.at(17, 17));  // K_17,17 becomes -1
    k = add_to_diagonal(k, flip);
    const DenseMatrix b = random_block(n, 2, 32);
    const DenseMatrix ref = reference_solve(dense_of(k), b);
    const DenseMatrix direct_lu = *SparseSolver(kLuOnly).factorise_and_solve(k, b);
    const DenseMatrix regularised_lu = *SparseSolver(kLuOnly).factorise_and_solve(regularize_diagonal(k), b);
    EXPECT_TRUE(tangent_is_indefinite(k, {}));

    SparseSolver analysed;
    analysed.analyse(k);
    struct Case {
        CholeskyFallback fallback;
        FactorKind kind;
        const DenseMatrix* same_bits_as;  // null: no solution
    };
    const Case cases[] = {
        {CholeskyFallback::Lu, FactorKind::Lu, &direct_lu},
        // Regularised by 1e-14 of each diagonal entry before its LU: the same
        // solution to well within that relative size.
        {CholeskyFallback::RegularisedLu, FactorKind::Lu, &regularised_lu},
        {CholeskyFallback::None, FactorKind::None, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fallback));
        for (const bool shared : {false, true}) {
            SparseSolver solver = shared ? SparseSolver(falling_back_to(c.fallback), analysed.analysis())
                                         : SparseSolver(falling_back_to(c.fallback));
            EXPECT_EQ(solver.factorise(k), c.kind);
            EXPECT_EQ(solver.factor_kind(), c.kind);
            const std::optional<DenseMatrix> x = solver.solve(b);
            ASSERT_EQ(x.has_value(), c.same_bits_as != nullptr);
            if (!x) continue;
            EXPECT_EQ(*x, *c.same_bits_as);
            expect_close(*x, ref, 1e-10, "fallback");
            // One column at a time through the same factor.
            expect_close(*solver.solve(column_of(b, 1)), column_of(ref, 1), 1e-10, "column");
        }
    }
}

// Two DOFs joined by a spring of 1 and the second held by delta: the last
// pivot is delta whatever the order. A pivot that small against its own
// diagonal is what rounding leaves of a mechanism, and a solver asked for a
// pivot ratio takes its fallback; a held pair above the ratio factorises.
TEST(Solves, PivotFarBelowItsDiagonalIsTakenForAMechanismWhenAsked) {
    struct Case {
        double delta;
        double min_pivot_ratio;
        FactorKind kind;
    };
    const Case cases[] = {
        {1e-14, 0.0, FactorKind::Cholesky},
        {1e-14, kMechanismPivotRatio, FactorKind::Lu},
        {1e-10, kMechanismPivotRatio, FactorKind::Cholesky},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta);
        const CscMatrix k = from_dense_rows({{1.0, -1.0}, {-1.0, 1.0 + c.delta}});
        SparseSolverOptions options = falling_back_to(CholeskyFallback::RegularisedLu);
        options.min_pivot_ratio = c.min_pivot_ratio;
        SparseSolver solver(options);
        EXPECT_EQ(solver.factorise(k), c.kind);
        // Pulled at the second DOF, both move by 1 / delta.
        DenseMatrix b(2, 1);
        b.data = {0.0, 1.0};
        const std::optional<DenseMatrix> x = solver.solve(b);
        ASSERT_TRUE(x);
        if (c.kind == FactorKind::Cholesky) {
            EXPECT_NEAR(x->data[1] * c.delta, 1.0, 1e-3);
        }
    }
}

TEST(Solves, HeldDofsMatchTheReducedSystem) {
    // Truth: delete the held rows and columns and solve what is left.
    const std::size_t n = 80;
    const CscMatrix k = random_spd(n, 41);
    const DenseMatrix b = random_block(n, 3, 42);
    const std::vector<std::size_t> held = {0, 5, 6, 33, 79};
    std::vector<std::size_t> free;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::binary_search(held.begin(), held.end(), i)) free.push_back(i);
    const DenseMatrix dk = dense_of(k);
    DenseMatrix kr(free.size(), free.size()), br(free.size(), 3);
    for (std::size_t a = 0; a < free.size(); ++a) {
        for (std::size_t c = 0; c < free.size(); ++c) kr.at(a, c) = dk.at(free[a], free[c]);
        for (std::size_t c = 0; c < 3; ++c) br.at(a, c) = b.at(free[a], c);
    }
    const DenseMatrix ref = reference_solve(kr, br);

    const auto check = [&](const DenseMatrix& x, std::size_t cols, const std::string& what) {
        for (std::size_t c = 0; c < cols; ++c) {
            for (std::size_t d : held) EXPECT_LT(std::fabs(x.at(d, c)), 1e-9) << what;
            for (std::size_t a = 0; a < free.size(); ++a)
                EXPECT_NEAR(x.at(free[a], c), ref.at(a, c), 1e-8) << what << " row " << free[a];
        }
    };
    const auto multi = solve_holding(k, b, held, falling_back_to(CholeskyFallback::RegularisedLu));
    ASSERT_TRUE(multi.has_value());
    ASSERT_EQ(multi->ncols, 3u);
    check(*multi, 3, "multi");
    check(*solve_holding(k, column_of(b, 0), held), 1, "single");

    // Every column of the load loses its held rows, and nothing else.
    DenseMatrix zeroed = b;
    apply_penalty_constraints_zero_rhs(k, zeroed, held);
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_EQ(zeroed.at(i, c), std::binary_search(held.begin(), held.end(), i) ? 0.0 : b.at(i, c));
}

TEST(Solves, PenaltyHoldsAMechanism) {
    // A spring of stiffness 200 between DOFs 0 and 1 floats freely; holding
    // DOF 0 leaves x1 = F / k.
    const CscMatrix k = from_dense_rows({{200, -200}, {-200, 200}});
    DenseMatrix f(2, 1);
    f.data = {7.0, 50.0};
    const std::vector<std::size_t> held = {0};
    const DenseMatrix x = *solve_holding(k, f, held);
    EXPECT_NEAR(x.at(0, 0), 0.0, 1e-9);
    EXPECT_NEAR(x.at(1, 0), 0.25, 1e-9);
    EXPECT_FALSE(tangent_is_indefinite(k, held));
}

// ---- orderings, the parallel factorisation, block solves ----------------------

namespace {

// The stiffness-like matrix of an nx x ny x nz lattice of nodes: `coupled`
// DOFs per node joined to the neighbours' by a dense SPD block each (so K
// has full node blocks), a small spring to ground on each, and one more DOF
// per node with nothing but a diagonal, as the warping of a model without
// warping. `groups` names each DOF's node.
struct Lattice {
    CscMatrix k;
    std::shared_ptr<const DofGroups> groups;
};

Lattice lattice(std::size_t nx, std::size_t ny, std::size_t nz, std::size_t coupled, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const std::size_t per_node = coupled + 1;
    const std::size_t nodes = nx * ny * nz;
    const std::size_t n = nodes * per_node;
    SparseAssembler a(n);
    auto groups = std::make_shared<DofGroups>(n);
    for (std::size_t v = 0; v < nodes; ++v) {
        for (std::size_t d = 0; d < per_node; ++d) (*groups)[v * per_node + d] = static_cast<std::uint32_t>(v);
        for (std::size_t d = 0; d < coupled; ++d) a.push(v * per_node + d, v * per_node + d, 0.05);
        a.push(v * per_node + coupled, v * per_node + coupled, 3.0 + u(rng));
    }
    const auto join = [&](std::size_t p, std::size_t q) {
        // B = R R^T + I: SPD; the pair gets [B -B; -B B].
        std::vector<double> r(coupled * coupled), b(coupled * coupled);
        for (double& x : r) x = u(rng);
        for (std::size_t i = 0; i < coupled; ++i)
            for (std::size_t j = 0; j < coupled; ++j) {
                double sum = i == j ? 1.0 : 0.0;
                for (std::size_t t = 0; t < coupled; ++t) sum += r[i * coupled + t] * r[j * coupled + t];
                b[i * coupled + j] = sum;
            }
        for (std::size_t i = 0; i < coupled; ++i)
            for (std::size_t j = 0; j < coupled; ++j) {
                const double v = b[i * coupled + j];
                a.push(p * per_node + i, p * per_node + j, v);
                a.push(q * per_node + i, q * per_node + j, v);
                a.push(p * per_node + i, q * per_node + j, -v);
                a.push(q * per_node + i, p * per_node + j, -v);
            }
    };
    const auto id = [&](std::size_t i, std::size_t j, std::size_t l) { return i + nx * (j + ny * l); };
    for (std::size_t l = 0; l < nz; ++l)
        for (std::size_t j = 0; j < ny; ++j)
            for (std::size_t i = 0; i < nx; ++i) {
                if (i + 1 < nx) join(id(i, j, l), id(i + 1, j, l));
                if (j + 1 < ny) join(id(i, j, l), id(i, j + 1, l));
                if (l + 1 < nz) join(id(i, j, l), id(i, j, l + 1));
            }
    return {build_csc(a), groups};
}

// SPD with one dense block over its first `dense` DOFs: the factor has a
// supernode that many columns wide, cut into tiles that run in parallel.
CscMatrix with_dense_block(std::size_t n, std::size_t dense, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    SparseAssembler a(n);
    const CscMatrix sparse_part = random_spd(n, seed + 1);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t p = sparse_part.col_ptr[j]; p < sparse_part.col_ptr[j + 1]; ++p)
            a.push(sparse_part.row_idx[p], j, sparse_part.values[p]);
    for (std::size_t i = 0; i < dense; ++i) {
        a.push(i, i, static_cast<double>(dense));
        for (std::size_t j = 0; j < i; ++j) {
            const double w = u(rng);
            a.push(i, j, w);
            a.push(j, i, w);
        }
    }
    return build_csc(a);
}

// |K X - B| / |B|, largest over the columns, with the product of the sparse
// layer (independent of the factorisation).
double relative_residual(const CscMatrix& k, const DenseMatrix& x, const DenseMatrix& b) {
    const DenseMatrix kx = sparse_mul_dense(k, x);
    double worst = 0.0;
    for (std::size_t c = 0; c < b.ncols; ++c) {
        double r = 0.0, s = 0.0;
        for (std::size_t i = 0; i < b.nrows; ++i) {
            r = std::max(r, std::fabs(kx.at(i, c) - b.at(i, c)));
            s = std::max(s, std::fabs(b.at(i, c)));
        }
        worst = std::max(worst, r / s);
    }
    return worst;
}

SparseSolver ordered_solver(FillOrdering ordering, std::shared_ptr<const DofGroups> groups) {
    SparseSolver solver({.ordering = ordering});
    solver.set_dof_groups(std::move(groups));
    return solver;
}

}  // namespace

TEST(Orderings, EveryOrderingWithAndWithoutNodeGroupsSolvesExactly) {
    const Lattice l = lattice(6, 5, 6, 3, 51);  // 720 DOFs, 180 of them with a diagonal only
    const DenseMatrix b = random_block(l.k.nrows, 3, 52);
    const DenseMatrix ref = reference_solve(dense_of(l.k), b);
    const auto wrong_size = std::make_shared<DofGroups>(l.k.nrows - 1, 0u);
    struct Grouping {
        const char* name;
        std::shared_ptr<const DofGroups> groups;
    };
    const Grouping groupings[] = {{"each DOF", nullptr}, {"nodes", l.groups}, {"wrong size", wrong_size}};
    for (const FillOrdering ordering : {FillOrdering::Amd, FillOrdering::NestedDissection, FillOrdering::Automatic})
        for (const Grouping& g : groupings) {
            const std::string tag = std::to_string(static_cast<int>(ordering)) + " " + g.name;
            SparseSolver solver = ordered_solver(ordering, g.groups);
            ASSERT_EQ(solver.factorise(l.k), FactorKind::Cholesky) << tag;
            expect_close(*solver.solve(b), ref, 1e-11, tag);
            EXPECT_GE(solver.analysis()->factor_nonzeros(), l.k.nrows) << tag;
            EXPECT_GT(solver.analysis()->factor_flops(), 0.0) << tag;
        }
}

TEST(Orderings, AutomaticTakesTheCheaperOfMinimumDegreeAndDissection) {
    // Nested dissection of the nodes beats minimum degree of the nodes on a
    // cube; the automatic ordering of a graph above its size threshold takes
    // the better of the two, of one below it minimum degree.
    const auto flops = [](const Lattice& l, FillOrdering ordering) {
        SparseSolver solver = ordered_solver(ordering, l.groups);
        solver.analyse(l.k);
        return solver.analysis()->factor_flops();
    };
    const Lattice cube = lattice(14, 14, 14, 3, 54);  // 2,744 nodes
    const double node_nd = flops(cube, FillOrdering::NestedDissection);
    EXPECT_LT(node_nd, flops(cube, FillOrdering::Amd));
    EXPECT_EQ(flops(cube, FillOrdering::Automatic), node_nd);
    const Lattice small = lattice(10, 10, 10, 3, 55);  // 1,000 nodes
    EXPECT_EQ(flops(small, FillOrdering::Automatic), flops(small, FillOrdering::Amd));
    // A chain above the threshold: minimum degree leaves no fill, which
    // dissection cannot better.
    const Lattice chain = lattice(3000, 1, 1, 3, 56);
    EXPECT_EQ(flops(chain, FillOrdering::Automatic), flops(chain, FillOrdering::Amd));
    EXPECT_LT(flops(chain, FillOrdering::Amd), flops(chain, FillOrdering::NestedDissection));
}

TEST(ParallelFactorisation, WideSupernodesMatchTheReference) {
    // A 640-column dense block: tiles of the supernode run in parallel, in
    // the factorisation and in both sweeps of the solve (two panels).
    const std::size_t n = 800;
    const CscMatrix k = with_dense_block(n, 640, 61);
    const DenseMatrix b = random_block(n, kSolvePanelColumns + 5, 62);
    const DenseMatrix ref = reference_solve(dense_of(k), b);
    for (const FillOrdering ordering : {FillOrdering::Amd, FillOrdering::NestedDissection}) {
        SparseSolver solver({.ordering = ordering});
        ASSERT_EQ(solver.factorise(k), FactorKind::Cholesky);
        expect_close(*solver.solve(b), ref, 1e-11, "wide supernode");
    }

    // Not positive definite deep inside the block: the Cholesky fails in a
    // parallel supernode and the named fallback solves.
    std::vector<DiagonalPair> flip{{500, -2.0 * static_cast<double>(n) * 640.0}};
    const CscMatrix indefinite = add_to_diagonal(k, flip);
    SparseSolver fallback({.fallback = CholeskyFallback::Lu});
    EXPECT_EQ(fallback.factorise(indefinite), FactorKind::Lu);
    expect_close(*fallback.solve(b), reference_solve(dense_of(indefinite), b), 1e-10, "indefinite block");
    SparseSolver none({.fallback = CholeskyFallback::None});
    EXPECT_EQ(none.factorise(indefinite), FactorKind::None);

    // A NaN passes no pivot test, yet no factor may hold one.
    CscMatrix poisoned = k;
    poisoned.values[poisoned.col_ptr[700] + 1] = kNaN;
    EXPECT_EQ(SparseSolver({.fallback = CholeskyFallback::None}).factorise(poisoned), FactorKind::None);
}

TEST(ParallelFactorisation, ASupernodeWhoseChildrenFinishEarlyIsFactorisedOnce) {
    // Cheap leaves under one wide root: the leaves are done before the
    // factorisation has started everything else, and the root must still be
    // factorised once, by the last of them. Run often, since the failure
    // would depend on timing.
    const std::size_t n = 800;
    const CscMatrix k = with_dense_block(n, 640, 61);
    const DenseMatrix b = random_block(n, 2, 62);
    const DenseMatrix ref = reference_solve(dense_of(k), b);
    constexpr int kRuns = 40;
    for (int run = 0; run < kRuns; ++run) {
        SparseSolver solver({.ordering = FillOrdering::Amd});
        ASSERT_EQ(solver.factorise(k), FactorKind::Cholesky);
        expect_close(*solver.solve(b), ref, 1e-11, "run " + std::to_string(run));
    }
}

// A matrix to factorise, named, with the DOF groups its ordering keeps
// together (none for a matrix without nodes).
struct FactorCase {
    const char* name;
    CscMatrix k;
    std::shared_ptr<const DofGroups> groups;
};

TEST(ParallelFactorisation, SameBitsForAnyThreadCount) {
    // A lattice large enough for many sequential jobs and for supernodes
    // near the root that run their tiles in parallel; and the dense block.
    const Lattice l = lattice(14, 14, 14, 3, 71);
    const FactorCase cases[] = {{"lattice", l.k, l.groups}, {"dense block", with_dense_block(900, 700, 72), nullptr}};
    for (const FactorCase& c : cases) {
        const DenseMatrix b = random_block(c.k.nrows, 11, 73);
        const auto solve = [&] {
            SparseSolver solver = ordered_solver(FillOrdering::NestedDissection, c.groups);
            EXPECT_EQ(solver.factorise(c.k), FactorKind::Cholesky) << c.name;
            return *solver.solve(b);
        };
        DenseMatrix one;
        {
            tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
            one = solve();
        }
        EXPECT_LT(relative_residual(c.k, one, b), 1e-12) << c.name;
        EXPECT_EQ(solve(), one) << c.name;
        EXPECT_EQ(solve(), one) << c.name << " again";
        {
            tbb::global_control three(tbb::global_control::max_allowed_parallelism, 3);
            EXPECT_EQ(solve(), one) << c.name << " on three threads";
        }
    }
}

TEST(BlockSolves, AColumnsBitsDoNotDependOnTheColumnsAfterIt) {
    // Panels of a fixed width: the first columns of a wide block are solved
    // exactly as when they come alone (a lone column takes the BLAS as a
    // panel of its own where the kernels allow), or one by one. The dense
    // block's supernode of 1,200 columns has tiles solved by the BLAS and
    // products below and beside them both within the small kernels' reach
    // and beyond it.
    const Lattice l = lattice(8, 8, 8, 3, 81);
    const FactorCase cases[] = {{"lattice", l.k, l.groups}, {"dense block", with_dense_block(1500, 1200, 83), nullptr}};
    for (const FactorCase& c : cases) {
        SparseSolver solver = ordered_solver(FillOrdering::Automatic, c.groups);
        ASSERT_EQ(solver.factorise(c.k), FactorKind::Cholesky) << c.name;
        const DenseMatrix wide = random_block(c.k.nrows, 2 * kSolvePanelColumns + 3, 82);
        const DenseMatrix x = *solver.solve(wide);
        EXPECT_LT(relative_residual(c.k, x, wide), 1e-12) << c.name;
        for (const std::size_t count : {std::size_t{1}, std::size_t{3}, kSolvePanelColumns + 1}) {
            DenseMatrix first(wide.nrows, count);
            std::copy_n(wide.data.begin(), wide.nrows * count, first.data.begin());
            const DenseMatrix y = *solver.solve(first);
            EXPECT_TRUE(std::equal(y.data.begin(), y.data.end(), x.data.begin()))
                << c.name << ", " << count << " columns";
        }
    }
}

TEST(BlockSolves, SolvesSideBySideOnOneFactorGiveTheLoneSolvesBits) {
    // Blocks of ten columns down to one (the rest of the panel zeros) on a
    // lattice with many jobs and supernodes above them: one after another on
    // one solver (whose kept working storage each solve takes in turn, a
    // wider block's before a narrower one's), side by side on it (some
    // solves then find that storage taken), and each on a solver of its own
    // give the same bits, and solve the system.
    const Lattice l = lattice(12, 12, 12, 3, 91);
    constexpr std::size_t kWidth = 10;
    constexpr std::size_t kBlocks = 12;
    SparseSolver shared = ordered_solver(FillOrdering::NestedDissection, l.groups);
    ASSERT_EQ(shared.factorise(l.k), FactorKind::Cholesky);
    std::vector<DenseMatrix> bs, in_turn(kBlocks), side_by_side(kBlocks);
    for (std::size_t j = 0; j < kBlocks; ++j)
        bs.push_back(random_block(l.k.nrows, 1 + (kBlocks - 1 - j) % kWidth, 920 + static_cast<unsigned>(j)));
    for (std::size_t j = 0; j < kBlocks; ++j) in_turn[j] = shared.solve_in_panels(DenseMatrix(bs[j]), kWidth);
    tbb::parallel_for(std::size_t{0}, kBlocks,
                      [&](std::size_t j) { side_by_side[j] = shared.solve_in_panels(DenseMatrix(bs[j]), kWidth); });
    for (std::size_t j = 0; j < kBlocks; ++j) {
        SparseSolver own = ordered_solver(FillOrdering::NestedDissection, l.groups);
        ASSERT_EQ(own.factorise(l.k), FactorKind::Cholesky);
        const DenseMatrix lone = own.solve_in_panels(DenseMatrix(bs[j]), kWidth);
        EXPECT_LT(relative_residual(l.k, lone, bs[j]), 1e-12) << "block " << j;
        EXPECT_EQ(in_turn[j], lone) << "block " << j << " in turn";
        EXPECT_EQ(side_by_side[j], lone) << "block " << j << " side by side";
    }
}

TEST(BlockSolves, WidePanelsSolveTheBlockAndRepeatForAnyThreadCount) {
    // A block in panels of any width up to kWidePanelColumns solves the same
    // system; a width outside that range or a solver without a Cholesky
    // factor is an internal failure.
    const Lattice l = lattice(8, 8, 8, 3, 85);
    SparseSolver solver = ordered_solver(FillOrdering::Automatic, l.groups);
    ASSERT_EQ(solver.factorise(l.k), FactorKind::Cholesky);
    const DenseMatrix b = random_block(l.k.nrows, 70, 86);
    const DenseMatrix narrow = *solver.solve(b);
    for (const std::size_t width : {std::size_t{1}, std::size_t{10}, std::size_t{12}, std::size_t{13}, std::size_t{16},
                                     std::size_t{35}, kWidePanelColumns}) {
        const DenseMatrix x = solver.solve_in_panels(DenseMatrix(b), width);
        EXPECT_LT(relative_residual(l.k, x, b), 1e-12) << width;
        expect_close(x, narrow, 1e-10, "panels of " + std::to_string(width));
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        EXPECT_EQ(solver.solve_in_panels(DenseMatrix(b), width), x) << width;
    }
    EXPECT_THROW(solver.solve_in_panels(DenseMatrix(b), 0), InternalError);
    EXPECT_THROW(solver.solve_in_panels(DenseMatrix(b), kWidePanelColumns + 1), InternalError);
    SparseSolver lu(kLuOnly);
    ASSERT_EQ(lu.factorise(l.k), FactorKind::Lu);
    EXPECT_THROW(lu.solve_in_panels(DenseMatrix(b), 8), InternalError);
}

TEST(BlockSolves, SolvingInTheLoadsStorageGivesTheSameBits) {
    // The block handed over is solved in its own storage where the Cholesky
    // solve can, and by the copying solve otherwise: the same bits either way.
    const Lattice l = lattice(8, 8, 8, 3, 83);
    const DenseMatrix b = random_block(l.k.nrows, kSolvePanelColumns + 3, 84);
    struct Case {
        const char* name;
        SparseSolverOptions options;
        CscMatrix k;
        FactorKind made;
    };
    std::vector<DiagonalPair> flip{{7, -1e12}};
    const Case cases[] = {{"cholesky", {}, l.k, FactorKind::Cholesky},
                          {"lu", kLuOnly, l.k, FactorKind::Lu},
                          {"fallback lu", falling_back_to(CholeskyFallback::Lu), add_to_diagonal(l.k, flip),
                           FactorKind::Lu},
                          {"no fallback", falling_back_to(CholeskyFallback::None), add_to_diagonal(l.k, flip),
                           FactorKind::None}};
    for (const Case& c : cases) {
        SparseSolver solver(c.options);
        solver.set_dof_groups(l.groups);
        ASSERT_EQ(solver.factorise(c.k), c.made) << c.name;
        const std::optional<DenseMatrix> copied = solver.solve(b);
        DenseMatrix handed = b;
        const std::optional<DenseMatrix> in_place = solver.solve(std::move(handed));
        ASSERT_EQ(copied.has_value(), c.made != FactorKind::None) << c.name;
        ASSERT_EQ(in_place.has_value(), copied.has_value()) << c.name;
        if (copied) {
            EXPECT_EQ(*in_place, *copied) << c.name;
        }
        // The workspace given back is made again by the next solve.
        solver.release_solve_workspace();
        const std::optional<DenseMatrix> again = solver.solve(b);
        ASSERT_EQ(again.has_value(), copied.has_value()) << c.name;
        if (again) {
            EXPECT_EQ(*again, *copied) << c.name;
        }
    }
    // A block of the wrong height stays an internal failure.
    SparseSolver solver;
    solver.factorise(l.k);
    EXPECT_THROW(solver.solve(DenseMatrix(l.k.nrows + 1, 1)), InternalError);
}

TEST(BlockSolves, HandingKOverGivesTheSameFactorAndRemakesKOnlyForAFallback) {
    // A K handed over goes once its values are in the factor: the same
    // factor, bit for bit, as from a K kept; it is made again (once) only
    // where the Cholesky failed and the fallback factorises K itself.
    const Lattice l = lattice(8, 8, 8, 3, 91);
    const DenseMatrix b = random_block(l.k.nrows, 3, 92);
    std::vector<DiagonalPair> flip{{7, -1e12}};
    const CscMatrix indefinite = add_to_diagonal(l.k, flip);
    struct Case {
        const char* name;
        SparseSolverOptions options;
        const CscMatrix* k;
        FactorKind made;
        int remade;  // calls to make K again
    };
    const Case cases[] = {
        {"cholesky", {}, &l.k, FactorKind::Cholesky, 0},
        {"regularised lu of a failed cholesky", falling_back_to(CholeskyFallback::RegularisedLu), &indefinite,
         FactorKind::Lu, 1},
        {"lu of a failed cholesky", falling_back_to(CholeskyFallback::Lu), &indefinite, FactorKind::Lu, 1},
        {"no fallback", falling_back_to(CholeskyFallback::None), &indefinite, FactorKind::None, 0},
        {"lu only", kLuOnly, &l.k, FactorKind::Lu, 0},
    };
    for (const Case& c : cases) {
        for (const bool analysed_first : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (analysed_first ? ", analysed first" : ""));
            SparseSolver kept(c.options);
            kept.set_dof_groups(l.groups);
            ASSERT_EQ(kept.factorise(*c.k), c.made);

            SparseSolver handed(c.options);
            handed.set_dof_groups(l.groups);
            if (analysed_first && c.options.factorisation == SparseFactorisation::Cholesky) handed.analyse(*c.k);
            CscMatrix k = *c.k;
            int remade = 0;
            EXPECT_EQ(handed.factorise(std::move(k),
                                       [&] {
                                           ++remade;
                                           return *c.k;
                                       }),
                      c.made);
            EXPECT_EQ(remade, c.remade);
            if (c.options.factorisation == SparseFactorisation::Cholesky) {
                EXPECT_EQ(k.nnz(), 0u);
            }
            const std::optional<DenseMatrix> x = handed.solve(b);
            const std::optional<DenseMatrix> ref = kept.solve(b);
            ASSERT_EQ(x.has_value(), ref.has_value());
            if (x) {
                EXPECT_EQ(*x, *ref);
                EXPECT_LT(relative_residual(*c.k, *x, b), 1e-9);
            }
        }
    }
}

TEST(BlockSolves, ACholeskyAfterAFallbackGivesAFreshSolversBits) {
    // A fallback to the LU lets the failed Cholesky factor's storage go; the
    // next definite K of the same pattern, on the same analysis, factorises
    // into storage made again: the same bits as a solver that never fell
    // back, kept K or handed over, in every fallback that makes an LU.
    const Lattice l = lattice(8, 8, 8, 3, 93);
    const DenseMatrix b = random_block(l.k.nrows, 3, 94);
    std::vector<DiagonalPair> flip{{11, -1e12}};
    const CscMatrix indefinite = add_to_diagonal(l.k, flip);
    SparseSolver fresh;
    fresh.set_dof_groups(l.groups);
    ASSERT_EQ(fresh.factorise(l.k), FactorKind::Cholesky);
    const DenseMatrix ref = *fresh.solve(b);
    EXPECT_LT(relative_residual(l.k, ref, b), 1e-9);
    for (const CholeskyFallback fallback : {CholeskyFallback::Lu, CholeskyFallback::RegularisedLu}) {
        for (const bool handed : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(fallback)) + (handed ? ", K handed over" : ""));
            SparseSolver solver(falling_back_to(fallback));
            solver.set_dof_groups(l.groups);
            for (int round = 0; round < 2; ++round) {
                ASSERT_EQ(solver.factorise(indefinite), FactorKind::Lu);
                EXPECT_LT(relative_residual(indefinite, *solver.solve(b), b), 1e-9);
                CscMatrix k = l.k;
                const FactorKind made = handed ? solver.factorise(std::move(k), [&] { return l.k; })
                                               : solver.factorise(static_cast<const CscMatrix&>(k));
                ASSERT_EQ(made, FactorKind::Cholesky);
                EXPECT_EQ(*solver.solve(b), ref) << "round " << round;
            }
        }
    }
}

// ---- life cycle and reuse of an analysis -------------------------------------

TEST(SolverLifeCycle, MisuseIsAnInternalFailure) {
    const CscMatrix k = random_spd(6, 11);
    const DenseMatrix b(6, 1);
    EXPECT_THROW(SparseSolver().solve(b), InternalError);  // nothing factorised yet
    EXPECT_THROW(SparseSolver(kLuOnly).solve(b), InternalError);
    EXPECT_THROW(SparseSolver(kLuOnly).analyse(k), InternalError);  // an LU has no Cholesky analysis
    SparseSolver analysed;
    analysed.analyse(k);
    EXPECT_THROW(SparseSolver(kLuOnly, analysed.analysis()), InternalError);
    EXPECT_THROW(SparseSolver({}, nullptr), InternalError);

    // A new analysis drops the factor made on the old one.
    analysed.factorise(k);
    ASSERT_TRUE(analysed.solve(b).has_value());
    analysed.analyse(k);
    EXPECT_EQ(analysed.factor_kind(), FactorKind::None);
    EXPECT_THROW(analysed.solve(b), InternalError);
}

TEST(SolverLifeCycle, EachFactoriseReplacesWhatTheLastOneMade) {
    // A solver whose Cholesky of a new K fails must not go on solving with
    // the factor of the K before it, whatever its fallback.
    const std::size_t n = 20;
    const CscMatrix good = random_spd(n, 21);
    CscMatrix bad = good;
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t p = bad.col_ptr[j]; p < bad.col_ptr[j + 1]; ++p) bad.values[p] = -bad.values[p];  // -K
    const DenseMatrix b = random_block(n, 1, 22);
    const DenseMatrix ref_good = reference_solve(dense_of(good), b);
    const DenseMatrix ref_bad = reference_solve(dense_of(bad), b);
    for (const CholeskyFallback fallback : {CholeskyFallback::Lu, CholeskyFallback::None}) {
        SparseSolver solver(falling_back_to(fallback));
        solver.analyse(good);
        const SymbolicCholeskyPtr s = solver.analysis();
        ASSERT_EQ(solver.factorise(good), FactorKind::Cholesky);
        expect_close(*solver.solve(b), ref_good, 1e-11, "good");
        const std::optional<DenseMatrix> x = solver.factorise_and_solve(bad, b);
        EXPECT_EQ(solver.analysis(), s);  // same pattern: the analysis stays
        if (fallback == CholeskyFallback::None) {
            EXPECT_EQ(solver.factor_kind(), FactorKind::None);
            EXPECT_FALSE(x.has_value());
        } else {
            EXPECT_EQ(solver.factor_kind(), FactorKind::Lu);
            expect_close(*x, ref_bad, 1e-11, "bad by LU");
        }
        // And back: the Cholesky refactorised in the storage that failed.
        ASSERT_EQ(solver.factorise(good), FactorKind::Cholesky);
        expect_close(*solver.solve(b), ref_good, 1e-11, "good again");
    }
}

TEST(SymbolicReuse, SamePatternKeepsTheAnalysis) {
    const std::size_t n = 60;
    const CscMatrix k1 = random_spd(n, 51);
    CscMatrix k2 = k1;  // other values, same pattern, still diagonally dominant
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t p = k2.col_ptr[j]; p < k2.col_ptr[j + 1]; ++p)
            k2.values[p] = k2.row_idx[p] == j ? k2.values[p] + 1.0 : 0.5 * k2.values[p];

    SparseSolver first;
    first.analyse(k1);
    const SymbolicCholeskyPtr s = first.analysis();
    EXPECT_TRUE(s->matches(k2));

    const DenseMatrix b = random_block(n, 1, 52);
    SparseSolver shared({}, s);
    expect_close(*shared.factorise_and_solve(k1, b), reference_solve(dense_of(k1), b), 1e-11, "k1");
    expect_close(*shared.factorise_and_solve(k2, b), reference_solve(dense_of(k2), b), 1e-11, "k2");
    EXPECT_EQ(shared.analysis(), s);
}

TEST(SymbolicReuse, EqualColumnStartsWithMovedRowsIsReanalysed) {
    const std::size_t n = 30;
    const CscMatrix ring_k = ring(n, 3.0);
    const CscMatrix tri_k = triangles(n, 3.0);
    ASSERT_EQ(ring_k.col_ptr, tri_k.col_ptr);
    ASSERT_NE(ring_k.row_idx, tri_k.row_idx);

    const DenseMatrix b = random_block(n, 2, 61);
    const DenseMatrix ring_ref = reference_solve(dense_of(ring_k), b);
    const DenseMatrix tri_ref = reference_solve(dense_of(tri_k), b);

    // Both directions: the analysis without fill used on the ring, and the
    // ring's analysis used on the triangles.
    for (const bool from_triangles : {true, false}) {
        const CscMatrix& analysed = from_triangles ? tri_k : ring_k;
        const CscMatrix& other = from_triangles ? ring_k : tri_k;
        const DenseMatrix& other_ref = from_triangles ? ring_ref : tri_ref;
        const std::string tag = from_triangles ? "triangles->ring" : "ring->triangles";
        SparseSolver first;
        first.analyse(analysed);
        SymbolicCholeskyPtr s = first.analysis();
        first = SparseSolver();
        EXPECT_FALSE(s->matches(other)) << tag;

        for (const CholeskyFallback fallback : {CholeskyFallback::RegularisedLu, CholeskyFallback::None}) {
            SparseSolver solver(falling_back_to(fallback), s);
            EXPECT_EQ(solver.factorise(other), FactorKind::Cholesky) << tag;
            EXPECT_NE(solver.analysis(), s);  // analysis and storage were replaced together
            EXPECT_TRUE(solver.analysis()->matches(other));
            expect_close(*solver.solve(b), other_ref, 1e-12, tag);
            expect_close(*solver.solve(column_of(b, 0)), column_of(other_ref, 0), 1e-12, tag + " column");
            EXPECT_EQ(s.use_count(), 1) << tag;  // the solver let go of the analysis that did not fit
        }
    }
}

// ---- singular and broken input -------------------------------------------------

TEST(Singular, NoSolutionAndNoCrash) {
    struct Case {
        std::string name;
        CscMatrix k;
    };
    SparseAssembler empty_col(3);  // DOF 1 has no stiffness at all
    empty_col.push(0, 0, 2.0);
    empty_col.push(2, 2, 3.0);
    const std::vector<Case> cases = {
        {"structurally singular", build_csc(empty_col)},
        {"free-floating spring", from_dense_rows({{1, -1}, {-1, 1}})},
        {"rank one", from_dense_rows({{1, 2, 4}, {2, 4, 8}, {4, 8, 16}})},  // exact zero pivots
        {"all zero", from_dense_rows({{0, 0}, {0, 0}})},
        {"NaN stiffness", from_dense_rows({{kNaN, 1}, {1, 2}})},
    };
    // None, or a solution the caller sees to be broken: never a finite wrong one.
    const auto unusable = [](const std::optional<DenseMatrix>& x) { return !x || !all_finite(*x); };
    // The regularised fallback: a mechanism then moves by about 1e14 times
    // the load over the stiffness, which the caller's near-singular test sees.
    const auto unusable_or_huge = [&](const std::optional<DenseMatrix>& x) {
        return unusable(x) || max_abs(*x) > 1e12;
    };
    for (const Case& c : cases) {
        const std::size_t n = c.k.nrows;
        DenseMatrix b(n, 1);
        for (std::size_t i = 0; i < n; ++i) b.at(i, 0) = 1.0 + static_cast<double>(i);
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(unusable(SparseSolver().factorise_and_solve(c.k, b)));
        EXPECT_TRUE(unusable(SparseSolver(kLuOnly).factorise_and_solve(c.k, b)));
        EXPECT_TRUE(unusable(solve_holding(c.k, b, {})));
        EXPECT_TRUE(unusable_or_huge(solve_holding(c.k, b, {}, falling_back_to(CholeskyFallback::RegularisedLu))));

        SparseSolver analysed;
        analysed.analyse(c.k);
        EXPECT_EQ(SparseSolver(falling_back_to(CholeskyFallback::None), analysed.analysis()).factorise(c.k),
                  FactorKind::None);
        SparseSolver regularised(falling_back_to(CholeskyFallback::RegularisedLu), analysed.analysis());
        EXPECT_TRUE(unusable_or_huge(regularised.factorise_and_solve(c.k, b)));
        EXPECT_TRUE(unusable(analysed.factorise_and_solve(c.k, b)));
        EXPECT_NE(analysed.factor_kind(), FactorKind::Cholesky);
    }
}

// Memory that runs out anywhere in a factorisation (the analysis with the
// storage of its factor, storage on an analysis made before, the numeric
// Cholesky, the LU) is std::bad_alloc, the call's out of memory: never a
// missing factor, which the callers take for a singular stiffness, nor a
// message of the solver. Under a data limit (RLIMIT_DATA) that leaves a
// quarter of the factor's values; unlimited, the same solver factorises.
TEST(OutOfMemory, AFactorisationThatFindsNoMemoryIsOutOfMemoryNeverNoFactor) {
    if (test_support::kSanitizedAllocator) GTEST_SKIP() << "this allocator ends the process instead of failing";
    const Lattice l = lattice(16, 16, 16, 3, 61);  // 12,288 DOFs
    // Made unlimited first: the pool's threads and the BLAS buffers are
    // there before the limit.
    SparseSolver unlimited;
    ASSERT_EQ(unlimited.factorise(l.k), FactorKind::Cholesky);
    SparseSolver lu(kLuOnly);
    ASSERT_EQ(lu.factorise(l.k), FactorKind::Lu);
    const double factor_bytes = sizeof(double) * static_cast<double>(unlimited.analysis()->factor_stored_values());
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"analysis", [&] { SparseSolver().analyse(l.k); }},
        {"storage on an analysis", [&] { SparseSolver({}, unlimited.analysis()); }},
        {"cholesky", [&] { (void)SparseSolver().factorise(l.k); }},
        {"cholesky falling back to lu", [&] { (void)SparseSolver(falling_back_to(CholeskyFallback::Lu)).factorise(l.k); }},
        {"lu", [&] { (void)SparseSolver(kLuOnly).factorise(l.k); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool out_of_memory = false;
        {
            const test_support::DataRoom room(factor_bytes / 4);
            ASSERT_TRUE(room.held());
            try {
                c.run();
            } catch (const std::bad_alloc&) {
                out_of_memory = true;
            } catch (...) {
            }
        }
        EXPECT_TRUE(out_of_memory);
    }
}

TEST(TangentProbe, DefiniteSemidefiniteIndefinite) {
    struct Case {
        std::string name;
        CscMatrix k;
        std::vector<std::size_t> held;
        bool indefinite;
    };
    const std::vector<Case> cases = {
        {"definite", random_spd(20, 71), {}, false},
        {"semidefinite, made definite by the shift", from_dense_rows({{1, -1}, {-1, 1}}), {}, false},
        {"negative eigenvalue", from_dense_rows({{1, 0}, {0, -1}}), {}, true},
        {"negative direction held", from_dense_rows({{1, 0}, {0, -1}}), {1}, false},
        {"small negative eigenvalue beyond the shift", from_dense_rows({{1, 0}, {0, -1e-6}}), {}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(tangent_is_indefinite(c.k, c.held), c.indefinite) << c.name;
}

TEST(ShapeChecks, WrongShapesAreInternalFailures) {
    const CscMatrix k = random_spd(6, 91);
    const DenseMatrix wrong(7, 1);
    SparseSolver one_shot;
    one_shot.factorise(k);
    EXPECT_THROW(one_shot.solve(wrong), InternalError);
    SparseSolver analysed;
    analysed.analyse(k);
    SparseSolver regularised(falling_back_to(CholeskyFallback::RegularisedLu), analysed.analysis());
    EXPECT_THROW(regularised.factorise_and_solve(k, wrong), InternalError);
    EXPECT_THROW(analysed.factorise_and_solve(k, wrong), InternalError);
    // An LU solver turns everything into none.
    EXPECT_FALSE(SparseSolver(kLuOnly).factorise_and_solve(k, wrong).has_value());
    DenseMatrix short_data(6, 1);
    short_data.data.pop_back();
    EXPECT_THROW(analysed.solve(short_data), InternalError);
    const std::vector<std::size_t> beyond = {6};
    DenseMatrix f(6, 2);
    EXPECT_THROW(apply_penalty_constraints_zero_rhs(k, f, beyond), InternalError);

    // A hand-made matrix whose row index leaves the matrix is refused before
    // the solver can read past its arrays.
    CscMatrix broken = k;
    broken.row_idx.edit().back() = 6;
    EXPECT_THROW(SparseSolver().analyse(broken), InternalError);
    EXPECT_THROW(SparseSolver().factorise(broken), InternalError);
    EXPECT_THROW(analysed.factorise(broken), InternalError);
    SparseSolver lu(kLuOnly);
    EXPECT_EQ(lu.factorise(broken), FactorKind::None);
    EXPECT_FALSE(lu.solve(DenseMatrix(6, 1)).has_value());
    DenseMatrix ones(6, 1);
    ones.data.assign(6, 1.0);
    EXPECT_THROW(sparse_mul_dense(broken, ones), InternalError);
    CscMatrix short_ptr = k;
    short_ptr.col_ptr.pop_back();
    EXPECT_THROW(max_abs_diagonal(short_ptr), InternalError);

    // A matrix checked once for many products is refused where it is
    // checked, whatever is wrong with it; the products of one that passed
    // still check each block they are given.
    CscMatrix descending_ptr = k;
    descending_ptr.col_ptr[3] = descending_ptr.col_ptr[4] + 1;
    const CscMatrix not_square{{0, 1}, {2}, 3, 1, {1.0}};
    for (const CscMatrix* bad : std::vector<const CscMatrix*>{&broken, &short_ptr, &descending_ptr, &not_square})
        EXPECT_THROW(CheckedSymmetric{*bad}, InternalError);
    const CheckedSymmetric checked(k);
    DenseMatrix y;
    std::vector<double> scratch;
    EXPECT_THROW(symmetric_sparse_mul_dense_into(checked, wrong, y, scratch), InternalError);
    EXPECT_THROW(symmetric_sparse_mul_dense_into(checked, short_data, y, scratch), InternalError);
    EXPECT_THROW(symmetric_sparse_mul_dense_into(checked, ones, ones, scratch), InternalError);
    symmetric_sparse_mul_dense_into(checked, ones, y, scratch);
    EXPECT_EQ(y, symmetric_sparse_mul_dense(k, ones));
}

TEST(Solves, EmptySystem) {
    const CscMatrix k = build_csc(SparseAssembler(0));
    const DenseMatrix b(0, 2);
    EXPECT_EQ(SparseSolver().factorise_and_solve(k, b)->ncols, 2u);
    EXPECT_EQ(SparseSolver(kLuOnly).factorise_and_solve(k, b)->ncols, 2u);
    EXPECT_EQ(solve_holding(k, b, {}, falling_back_to(CholeskyFallback::RegularisedLu))->ncols, 2u);
    EXPECT_FALSE(tangent_is_indefinite(k, {}));
}

// ---- concurrency -----------------------------------------------------------

TEST(Threads, SharedAnalysisInParallelJobsGivesSerialBits) {
    // Many jobs factorise different values of one pattern on one shared
    // analysis at the same time; each must get exactly the serial result.
    const std::size_t n = 120, jobs = 24;
    SparseSolver base;
    base.analyse(random_spd(n, 101));
    const SymbolicCholeskyPtr s = base.analysis();
    base = SparseSolver();
    std::vector<CscMatrix> ks(jobs, random_spd(n, 101));
    std::vector<DenseMatrix> bs;
    for (std::size_t j = 0; j < jobs; ++j) {
        for (double& v : ks[j].values) v *= 1.0 + 0.01 * static_cast<double>(j);
        bs.push_back(random_block(n, 2, 200 + static_cast<unsigned>(j)));
    }
    const SparseSolverOptions regularised = falling_back_to(CholeskyFallback::RegularisedLu);
    std::vector<DenseMatrix> serial(jobs), parallel(jobs);
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        for (std::size_t j = 0; j < jobs; ++j)
            serial[j] = *SparseSolver(regularised, s).factorise_and_solve(ks[j], bs[j]);
    }
    tbb::parallel_for(std::size_t{0}, jobs, [&](std::size_t j) {
        SparseSolver refactored({}, s);
        const DenseMatrix col = column_of(bs[j], 0);
        const DenseMatrix cached = *refactored.factorise_and_solve(ks[j], col);
        parallel[j] = *SparseSolver(regularised, s).factorise_and_solve(ks[j], bs[j]);
        for (std::size_t i = 0; i < n; ++i)
            if (cached.at(i, 0) != parallel[j].at(i, 0)) parallel[j].at(i, 0) = kNaN;  // surfaces below
    });
    for (std::size_t j = 0; j < jobs; ++j) {
        EXPECT_EQ(parallel[j], serial[j]) << "job " << j;
        expect_close(serial[j], reference_solve(dense_of(ks[j]), bs[j]), 1e-11, "job " + std::to_string(j));
    }
    EXPECT_EQ(s.use_count(), 1);  // every job released its share
}

TEST(Threads, OneFactorSolvedFromManyThreadsGivesSerialBits) {
    // One factorisation, many concurrent solves, as the jobs of a stage solve
    // with one prepared solver: for a Cholesky factor and for an LU one.
    const std::size_t n = 150, jobs = 32;
    CscMatrix indefinite = random_spd(n, 111);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t p = indefinite.col_ptr[j]; p < indefinite.col_ptr[j + 1]; ++p)
            if (indefinite.row_idx[p] == j && j % 7 == 0) indefinite.values[p] = -indefinite.values[p];
    struct Case {
        const char* name;
        CscMatrix k;
        FactorKind kind;
    };
    const Case cases[] = {{"cholesky", random_spd(n, 111), FactorKind::Cholesky},
                          {"lu", indefinite, FactorKind::Lu}};
    for (const Case& c : cases) {
        SparseSolver solver;
        ASSERT_EQ(solver.factorise(c.k), c.kind) << c.name;
        std::vector<DenseMatrix> bs, serial(jobs), parallel(jobs);
        for (std::size_t j = 0; j < jobs; ++j) bs.push_back(random_block(n, 1 + j % 3, 300 + static_cast<unsigned>(j)));
        for (std::size_t j = 0; j < jobs; ++j) serial[j] = *solver.solve(bs[j]);
        tbb::parallel_for(std::size_t{0}, jobs, [&](std::size_t j) { parallel[j] = *solver.solve(bs[j]); });
        for (std::size_t j = 0; j < jobs; ++j) {
            EXPECT_EQ(parallel[j], serial[j]) << c.name << " job " << j;
            expect_close(serial[j], reference_solve(dense_of(c.k), bs[j]), 1e-10, c.name);
        }
    }
}

TEST(Threads, DissectionsAtOnceGiveTheOrderingOfOne) {
    // The analyses of solves side by side order their patterns at the same
    // time: each ordering, and so every bit of the solution, must be the one
    // a lone analysis makes. Nested dissection draws random bisections.
    const Lattice l = lattice(9, 8, 7, 3, 57);  // 504 nodes
    const DenseMatrix b = random_block(l.k.nrows, 1, 58);
    const auto solve = [&] {
        SparseSolver solver = ordered_solver(FillOrdering::NestedDissection, l.groups);
        DenseMatrix x = *solver.factorise_and_solve(l.k, b);
        return std::make_pair(std::move(x), solver.analysis()->factor_flops());
    };
    std::pair<DenseMatrix, double> lone;
    {
        tbb::global_control single(tbb::global_control::max_allowed_parallelism, 1);
        lone = solve();
    }
    const std::size_t jobs = 32;
    std::vector<std::pair<DenseMatrix, double>> side_by_side(jobs);
    tbb::parallel_for(std::size_t{0}, jobs, [&](std::size_t j) { side_by_side[j] = solve(); });
    for (std::size_t j = 0; j < jobs; ++j) {
        EXPECT_EQ(side_by_side[j].second, lone.second) << "job " << j;
        EXPECT_EQ(side_by_side[j].first, lone.first) << "job " << j;
    }
}
