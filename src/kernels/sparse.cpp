// Triplet assembly and the sparse matrix operations shared by the solvers.
#include "kernels/sparse.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>

#include "core/error.hpp"
#include "kernels/messages.hpp"

namespace zelk::kernels {

namespace {

// The column pointers must describe the stored entries, or walking a column
// would leave the arrays. O(ncols); row indices are checked where used.
void check_columns(const CscMatrix& a, const char* op) {
    const std::size_t nnz = a.row_idx.size();
    bool ok = a.col_ptr.size() == a.ncols + 1 && a.values.size() == nnz && a.col_ptr.front() == 0 &&
              a.col_ptr.back() == nnz;
    for (std::size_t j = 0; ok && j < a.ncols; ++j) ok = a.col_ptr[j] <= a.col_ptr[j + 1];
    if (!ok) throw InternalError(messages::kMalformedColumns, op);
}

void check_dense(const DenseMatrix& m, const char* op) {
    if (m.data.size() != m.nrows * m.ncols)
        throw InternalError(messages::kDenseDataLength, op);
}

void check_rows(const CscMatrix& a, const char* op) {
    for (const std::size_t r : a.row_idx)
        if (r >= a.nrows) throw InternalError(messages::kRowOutside, op);
}

// The transpose of a compressed-column matrix, again compressed by columns:
// column i of the result holds row i of A, row indices ascending.
CscMatrix csc_transpose(const CscMatrix& a) {
    CscMatrix t;
    t.nrows = a.ncols;
    t.ncols = a.nrows;
    t.col_ptr.assign(a.nrows + 1, 0);
    for (const std::size_t r : a.row_idx) {
        if (r >= a.nrows) throw InternalError(messages::kRowOutside, "csc_transpose");
        ++t.col_ptr[r + 1];
    }
    for (std::size_t i = 0; i < a.nrows; ++i) t.col_ptr[i + 1] += t.col_ptr[i];
    std::vector<std::size_t>& rows = t.row_idx.edit();
    rows.resize(a.nnz());
    t.values.resize(a.nnz());
    std::vector<std::size_t> next(t.col_ptr.begin(), t.col_ptr.end() - 1);
    for (std::size_t j = 0; j < a.ncols; ++j)
        for (std::size_t p = a.col_ptr[j]; p < a.col_ptr[j + 1]; ++p) {
            const std::size_t q = next[a.row_idx[p]]++;
            rows[q] = j;
            t.values[q] = a.values[p];
        }
    return t;
}

// What a product does with a term v x whose x is exactly 0.0.
enum class ZeroTerms {
    // Summed as any other: v x = ±0 leaves a sum unchanged unless v is not
    // finite, and then the NaN stands.
    Summed,
    // Left out: only where v is not finite does that change a bit.
    SkippedWhereTheyMatter,
};

// The widest panel of columns whose sums a row keeps in registers: two
// vectors of four doubles, which are four SSE2 or two AVX2 registers, and
// leave room for the products on either.
constexpr std::size_t kPanelColumns = 8;

// Four doubles added and multiplied lane by lane: written as vectors, so that
// the compiler spreads a row's sums across the lanes rather than over
// several of A's entries at once.
constexpr std::size_t kLanes = 4;
using Lanes = double __attribute__((vector_size(kLanes * sizeof(double))));

// One row-block product's operands: Y (m x w, column major) = A X with A's
// rows the columns of `rows` and X by rows in `x_rows` (row r's w values
// side by side).
struct RowProduct {
    const CscMatrix& rows;
    const double* x_rows;
    std::size_t w;
    double* y;
    std::size_t m;
};

// Rows [first, last) of Y in the W columns from `column`: each row's sums
// are held in registers, every entry summed as v x + sum in the order of its
// column of `rows`, from 0.0.
template <std::size_t W, ZeroTerms kZeros>
[[gnu::always_inline]] inline void product_panel(const RowProduct& op, std::size_t column, std::size_t first,
                                                 std::size_t last) {
    constexpr std::size_t kVectors = W / kLanes;
    constexpr std::size_t kSingles = W % kLanes;
    const std::size_t* col_ptr = op.rows.col_ptr.data();
    const std::size_t* row_idx = op.rows.row_idx.data();
    const double* values = op.rows.values.data();
    for (std::size_t i = first; i != last; ++i) {
        Lanes sums[kVectors + 1] = {};
        double singles[kSingles + 1] = {};
        for (std::size_t p = col_ptr[i]; p < col_ptr[i + 1]; ++p) {
            const double v = values[p];
            const double* in = op.x_rows + row_idx[p] * op.w + column;
            if (kZeros == ZeroTerms::SkippedWhereTheyMatter && !std::isfinite(v)) {
                for (std::size_t j = 0; j < kVectors * kLanes; ++j)
                    if (in[j] != 0.0) sums[j / kLanes][j % kLanes] = v * in[j] + sums[j / kLanes][j % kLanes];
                for (std::size_t j = 0; j < kSingles; ++j)  // NaN is not skipped
                    if (in[kVectors * kLanes + j] != 0.0) singles[j] = v * in[kVectors * kLanes + j] + singles[j];
                continue;
            }
            for (std::size_t k = 0; k < kVectors; ++k) {
                Lanes x;
                std::memcpy(&x, in + k * kLanes, sizeof(Lanes));
                sums[k] = v * x + sums[k];
            }
            for (std::size_t j = 0; j < kSingles; ++j) singles[j] = v * in[kVectors * kLanes + j] + singles[j];
        }
        for (std::size_t j = 0; j < kVectors * kLanes; ++j) op.y[i + (column + j) * op.m] = sums[j / kLanes][j % kLanes];
        for (std::size_t j = 0; j < kSingles; ++j) op.y[i + (column + kVectors * kLanes + j) * op.m] = singles[j];
    }
}

// Rows [first, last) of Y, all columns: panels of kPanelColumns, then one
// of the columns left.
template <ZeroTerms kZeros>
[[gnu::always_inline]] inline void product_rows(const RowProduct& op, std::size_t first, std::size_t last) {
    std::size_t column = 0;
    for (; column + kPanelColumns <= op.w; column += kPanelColumns)
        product_panel<kPanelColumns, kZeros>(op, column, first, last);
    switch (op.w - column) {
        case 0: break;
        case 1: product_panel<1, kZeros>(op, column, first, last); break;
        case 2: product_panel<2, kZeros>(op, column, first, last); break;
        case 3: product_panel<3, kZeros>(op, column, first, last); break;
        case 4: product_panel<4, kZeros>(op, column, first, last); break;
        case 5: product_panel<5, kZeros>(op, column, first, last); break;
        case 6: product_panel<6, kZeros>(op, column, first, last); break;
        default: product_panel<7, kZeros>(op, column, first, last); break;
    }
}

// The row products compiled twice, for AVX2 and for the SSE2 of any x86-64,
// the loader picking the one the processor runs: the lanes of either add and
// multiply alone (no fused multiply-add), so both give the same bits.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define ZELK_ROW_PRODUCT_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef ZELK_ROW_PRODUCT_CLONES
#define ZELK_ROW_PRODUCT_CLONES
#endif

ZELK_ROW_PRODUCT_CLONES void summing_product_rows(const RowProduct& op, std::size_t first, std::size_t last) {
    product_rows<ZeroTerms::Summed>(op, first, last);
}

ZELK_ROW_PRODUCT_CLONES void skipping_product_rows(const RowProduct& op, std::size_t first, std::size_t last) {
    product_rows<ZeroTerms::SkippedWhereTheyMatter>(op, first, last);
}

// Y = A X by rows, for the A whose rows are the columns of `rows` (A itself
// where it is symmetric and stores both triangles, else its transpose):
// rows of Y in blocks on the pool, each row's entries read once per panel of
// X's columns, every entry summed in the order of its column of `rows`, so
// neither scheduling, the thread count nor the panels change a bit. Only the
// first rows.nrows rows of X are read.
// Written into `y` (reshaped, every entry overwritten) with `x_rows` as the
// transposed copy of X: storage the caller may keep from one product to the
// next.
void row_block_product_into(const CscMatrix& rows, const DenseMatrix& x, ZeroTerms zeros, DenseMatrix& y,
                            std::vector<double>& x_rows) {
    const std::size_t m = rows.ncols;
    const std::size_t k = rows.nrows;
    const std::size_t w = x.ncols;
    y.nrows = m;
    y.ncols = w;
    y.data.resize(m * w);
    if (m == 0 || w == 0) return;
    // X by rows (row r's values side by side), so that an entry of A reads
    // one short contiguous row.
    constexpr std::size_t kRowBlock = 512;
    x_rows.resize(k * w);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, k, kRowBlock), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t j = 0; j < w; ++j)
            for (std::size_t i = r.begin(); i != r.end(); ++i) x_rows[i * w + j] = x.data[i + j * x.nrows];
    });
    const RowProduct op{rows, x_rows.data(), w, y.data.data(), m};
    const auto product = zeros == ZeroTerms::Summed ? summing_product_rows : skipping_product_rows;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, m, kRowBlock),
                      [&](const tbb::blocked_range<std::size_t>& r) { product(op, r.begin(), r.end()); });
}

DenseMatrix row_block_product(const CscMatrix& rows, const DenseMatrix& x, ZeroTerms zeros) {
    DenseMatrix y;
    std::vector<double> x_rows;
    row_block_product_into(rows, x, zeros, y, x_rows);
    return y;
}

// Stable insertion sort by row for the short columns that element assembly
// gives; equal rows keep their push order, which fixes the order of summing.
void sort_column(std::pair<std::size_t, double>* first, std::pair<std::size_t, double>* last) {
    const auto by_row = [](const auto& x, const auto& y) { return x.first < y.first; };
    if (last - first > 48) {
        std::stable_sort(first, last, by_row);
        return;
    }
    for (auto* i = first + 1; i < last; ++i) {
        const auto v = *i;
        auto* j = i;
        for (; j > first && v.first < (j - 1)->first; --j) *j = *(j - 1);
        *j = v;
    }
}

CscMatrix build_csc_unchecked(const SparseAssembler& assembler) {
    const std::size_t n = assembler.n;
    const auto& trip = assembler.triplets;
    if (n == std::numeric_limits<std::size_t>::max()) throw std::length_error("dimension");

    // Bucket the triplets by column in push order (a counting sort), then sort
    // each column by row. Summing each run in push order makes the values
    // independent of how the sort happens to order equal keys.
    std::vector<std::size_t> start(n + 1, 0);
    for (const Triplet& t : trip) {
        if (t.row >= n || t.col >= n) throw std::out_of_range("triplet outside the matrix");
        ++start[t.col + 1];
    }
    for (std::size_t j = 0; j < n; ++j) start[j + 1] += start[j];
    std::vector<std::pair<std::size_t, double>> bucket(trip.size());
    {
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        for (const Triplet& t : trip) bucket[next[t.col]++] = {t.row, t.value};
    }

    CscMatrix m;
    m.nrows = m.ncols = n;
    m.col_ptr.assign(n + 1, 0);
    for (std::size_t j = 0; j < n; ++j) {
        auto* first = bucket.data() + start[j];
        auto* last = bucket.data() + start[j + 1];
        if (last - first > 1) sort_column(first, last);
        std::size_t distinct = 0;
        for (auto* p = first; p < last; ++p)
            if (p == first || p->first != (p - 1)->first) ++distinct;
        m.col_ptr[j + 1] = m.col_ptr[j] + distinct;
    }
    std::vector<std::size_t>& rows = m.row_idx.edit();
    rows.resize(m.col_ptr[n]);
    m.values.resize(m.col_ptr[n]);
    std::size_t out = 0;
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t p = start[j]; p < start[j + 1]; ++p) {
            if (p == start[j] || bucket[p].first != bucket[p - 1].first) {
                rows[out] = bucket[p].first;
                m.values[out] = bucket[p].second;
                ++out;
            } else {
                m.values[out - 1] += bucket[p].second;
            }
        }
    }
    return m;
}

// Pushes every stored entry of `a` that is not exactly 0.0 (NaN kept).
void push_nonzeros(SparseAssembler& out, const CscMatrix& a) {
    for (std::size_t j = 0; j < a.ncols; ++j)
        for (std::size_t p = a.col_ptr[j]; p < a.col_ptr[j + 1]; ++p)
            if (a.values[p] != 0.0) out.push(a.row_idx[p], j, a.values[p]);
}

}  // namespace

std::vector<std::size_t>& RowIndices::edit() {
    if (!rows_)
        rows_ = std::make_shared<std::vector<std::size_t>>();
    else if (rows_.use_count() > 1)
        rows_ = std::make_shared<std::vector<std::size_t>>(*rows_);
    return *rows_;
}

bool RowIndices::same_as(const RowIndices& other) const {
    return rows_ == other.rows_ || same_as(std::span<const std::size_t>(other.begin(), other.end()));
}

bool RowIndices::same_as(std::span<const std::size_t> other) const {
    return std::equal(begin(), end(), other.begin(), other.end());
}

bool same_pattern(const CscMatrix& a, const CscMatrix& b) {
    return a.nrows == b.nrows && a.ncols == b.ncols && a.col_ptr == b.col_ptr && a.row_idx == b.row_idx;
}

double& DenseMatrix::at(std::size_t i, std::size_t j) {
    if (i >= nrows || j >= ncols || i + j * nrows >= data.size())
        throw InternalError(messages::kDenseIndexOutside, i, j, nrows, ncols);
    return data[i + j * nrows];
}

double DenseMatrix::at(std::size_t i, std::size_t j) const { return const_cast<DenseMatrix*>(this)->at(i, j); }

CscMatrix build_csc(const SparseAssembler& assembler) {
    try {
        return build_csc_unchecked(assembler);
    } catch (const std::length_error&) {
        // A matrix larger than a vector can hold is one there is no memory
        // for; running out of memory itself passes on as it is.
        throw std::bad_alloc();
    } catch (const std::out_of_range&) {
    }
    throw InternalError(messages::kCscBuildFailed);
}

CscMatrix add_sparse_matrices(const CscMatrix& a, const CscMatrix& b) {
    check_columns(a, "add_sparse_matrices");
    check_columns(b, "add_sparse_matrices");
    SparseAssembler sum(a.nrows, a.nnz() + b.nnz());
    push_nonzeros(sum, a);
    push_nonzeros(sum, b);
    return build_csc(sum);
}

CscMatrix add_to_diagonal(const CscMatrix& a, std::span<const DiagonalPair> pairs) {
    check_columns(a, "add_to_diagonal");
    SparseAssembler sum(a.nrows, a.nnz() + pairs.size());
    push_nonzeros(sum, a);
    for (const auto& [i, v] : pairs)
        if (v != 0.0) sum.push(i, i, v);
    return build_csc(sum);
}

bool add_to_diagonal_in_place(CscMatrix& a, std::span<const DiagonalPair> pairs) {
    if (pairs.empty()) return true;
    check_columns(a, "add_to_diagonal_in_place");
    // Find every slot first, so that a missing one leaves A untouched.
    std::vector<std::size_t> slot(pairs.size());
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const std::size_t i = pairs[k].first;
        if (i >= a.ncols || i >= a.nrows) return false;
        const auto first = a.row_idx.begin() + static_cast<std::ptrdiff_t>(a.col_ptr[i]);
        const auto last = a.row_idx.begin() + static_cast<std::ptrdiff_t>(a.col_ptr[i + 1]);
        const auto it = std::lower_bound(first, last, i);
        if (it == last || *it != i) return false;
        slot[k] = static_cast<std::size_t>(it - a.row_idx.begin());
    }
    for (std::size_t k = 0; k < pairs.size(); ++k) a.values[slot[k]] += pairs[k].second;
    return true;
}

CscMatrix add_sparse_into_pattern(const CscMatrix& a, const CscMatrix& b) {
    check_columns(a, "add_sparse_into_pattern");
    check_columns(b, "add_sparse_into_pattern");
    // Walking only A's columns would silently drop entries of a larger B.
    if (a.nrows != b.nrows || a.ncols != b.ncols) return add_sparse_matrices(a, b);
    CscMatrix c = a;
    for (std::size_t j = 0; j < a.ncols; ++j) {
        std::size_t p = c.col_ptr[j];
        const std::size_t end = c.col_ptr[j + 1];
        for (std::size_t q = b.col_ptr[j]; q < b.col_ptr[j + 1]; ++q) {
            const std::size_t r = b.row_idx[q];
            while (p < end && c.row_idx[p] < r) ++p;
            if (p == end || c.row_idx[p] != r) return add_sparse_matrices(a, b);
            c.values[p] += b.values[q];
        }
    }
    return c;
}

double max_abs_diagonal(const CscMatrix& a) {
    check_columns(a, "max_abs_diagonal");
    double m = 0.0;
    // The rows of a column ascend: its diagonal entry is the last one of an
    // upper triangle's column, else found by a search.
    for (std::size_t i = 0; i < a.ncols && i < a.nrows; ++i) {
        const auto first = a.row_idx.begin() + static_cast<std::ptrdiff_t>(a.col_ptr[i]);
        const auto last = a.row_idx.begin() + static_cast<std::ptrdiff_t>(a.col_ptr[i + 1]);
        const auto at = first != last && *(last - 1) == i ? last - 1 : std::lower_bound(first, last, i);
        if (at == last || *at != i) continue;
        const double v = std::fabs(a.values[static_cast<std::size_t>(at - a.row_idx.begin())]);
        if (m < v) m = v;  // NaN never wins
    }
    return m;
}

DenseMatrix sparse_to_dense_symmetric(const CscMatrix& a) {
    check_columns(a, "sparse_to_dense_symmetric");
    const std::size_t n = a.nrows;
    if (a.ncols > n) throw InternalError(messages::kMoreColumnsThanRows, "sparse_to_dense_symmetric");
    DenseMatrix d(n, n);
    for (std::size_t c = 0; c < a.ncols; ++c)
        for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p) {
            const std::size_t r = a.row_idx[p];
            if (r >= n) throw InternalError(messages::kRowOutside, "sparse_to_dense_symmetric");
            d.data[r + c * n] = a.values[p];
            d.data[c + r * n] = a.values[p];
        }
    return d;
}

namespace {

// A x for one column x, A read by its own columns: each entry of the product
// summed as v x + sum in the order of A's columns from 0.0, the terms of a
// zero x skipped where they matter, as the row-block product sums it (the
// same bits), with no transpose of A made for it.
DenseMatrix column_product(const CscMatrix& a, const double* x) {
    DenseMatrix y(a.nrows, 1);
    double* sums = y.data.data();
    for (std::size_t j = 0; j < a.ncols; ++j) {
        const double xj = x[j];
        for (std::size_t p = a.col_ptr[j]; p < a.col_ptr[j + 1]; ++p) {
            const double v = a.values[p];
            if (!std::isfinite(v) && xj == 0.0) continue;
            sums[a.row_idx[p]] = v * xj + sums[a.row_idx[p]];
        }
    }
    return y;
}

}  // namespace

DenseMatrix sparse_mul_dense(const CscMatrix& a, const DenseMatrix& x) {
    check_columns(a, "sparse_mul_dense");
    check_dense(x, "sparse_mul_dense");
    if (x.nrows < a.ncols)
        throw InternalError(messages::kProductRows, x.nrows, a.ncols);
    check_rows(a, "sparse_mul_dense");
    if (x.ncols == 1) return column_product(a, x.data.data());
    return row_block_product(csc_transpose(a), x, ZeroTerms::SkippedWhereTheyMatter);
}

CheckedSymmetric::CheckedSymmetric(const CscMatrix& a) : a_(a) {
    check_columns(a, "symmetric_sparse_mul_dense");
    if (a.ncols != a.nrows)
        throw InternalError(messages::kSymmetricNotSquare, a.nrows, a.ncols);
    check_rows(a, "symmetric_sparse_mul_dense");
}

void symmetric_sparse_mul_dense_into(const CheckedSymmetric& checked, const DenseMatrix& x, DenseMatrix& y,
                                     std::vector<double>& scratch) {
    const CscMatrix& a = checked.matrix();
    check_dense(x, "symmetric_sparse_mul_dense");
    if (x.nrows != a.nrows)
        throw InternalError(messages::kSymmetricProductRows, a.nrows, a.ncols, x.nrows);
    if (&x == &y) throw InternalError(messages::kProductOverwritesInput);
    row_block_product_into(a, x, ZeroTerms::Summed, y, scratch);
}

void symmetric_sparse_mul_dense_into(const CscMatrix& a, const DenseMatrix& x, DenseMatrix& y,
                                     std::vector<double>& scratch) {
    symmetric_sparse_mul_dense_into(CheckedSymmetric(a), x, y, scratch);
}

DenseMatrix symmetric_sparse_mul_dense(const CscMatrix& a, const DenseMatrix& x) {
    DenseMatrix y;
    std::vector<double> scratch;
    symmetric_sparse_mul_dense_into(a, x, y, scratch);
    return y;
}

DenseMatrix sparse_congruence(const CscMatrix& a, const DenseMatrix& t) {
    check_dense(t, "sparse_congruence");
    if (a.nrows != a.ncols || a.nrows != t.nrows)
        throw InternalError(messages::kCongruenceShapes, a.nrows, a.ncols, t.nrows);
    const DenseMatrix at = sparse_mul_dense(a, t);
    const auto n = static_cast<Eigen::Index>(t.nrows);
    const auto m = static_cast<Eigen::Index>(t.ncols);
    const Eigen::Map<const Eigen::MatrixXd> tm(t.data.data(), n, m);
    const Eigen::Map<const Eigen::MatrixXd> atm(at.data.data(), n, m);
    const Eigen::MatrixXd r = tm.transpose() * atm;
    return dense_view_to_vec(r);
}

namespace {

// Scatter space for one sparse column: values plus the list of touched rows.
struct SparseAccumulator {
    std::vector<double> value;
    std::vector<char> used;
    std::vector<std::size_t> touched;

    void resize(std::size_t n) {
        if (value.size() != n) {
            value.assign(n, 0.0);
            used.assign(n, 0);
        }
    }
    void add(std::size_t i, double v) {
        if (!used[i]) {
            used[i] = 1;
            touched.push_back(i);
            value[i] = v;
        } else {
            value[i] += v;
        }
    }
    void clear() {
        for (const std::size_t i : touched) {
            used[i] = 0;
            value[i] = 0.0;
        }
        touched.clear();
    }
};

}  // namespace

CscMatrix sparse_congruence(const CscMatrix& a, const CscMatrix& t) {
    check_columns(a, "sparse_congruence");
    check_columns(t, "sparse_congruence");
    if (a.nrows != a.ncols || a.nrows != t.nrows)
        throw InternalError(messages::kCongruenceShapes, a.nrows, a.ncols, t.nrows);
    const std::size_t n = t.nrows;
    const std::size_t m = t.ncols;
    for (const std::size_t r : a.row_idx)
        if (r >= n) throw InternalError(messages::kRowOutside, "sparse_congruence");
    const CscMatrix rows_of_t = csc_transpose(t);  // column i = row i of T

    std::vector<std::vector<std::size_t>> col_rows(m);
    std::vector<std::vector<double>> col_values(m);
    struct Work {
        SparseAccumulator at;  // column j of A T
        SparseAccumulator r;   // column j of T^T (A T)
    };
    tbb::enumerable_thread_specific<Work> work;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, m), [&](const tbb::blocked_range<std::size_t>& range) {
        Work& w = work.local();
        w.at.resize(n);
        w.r.resize(m);
        for (std::size_t j = range.begin(); j != range.end(); ++j) {
            for (std::size_t p = t.col_ptr[j]; p < t.col_ptr[j + 1]; ++p) {
                const std::size_t k = t.row_idx[p];
                const double tkj = t.values[p];
                for (std::size_t q = a.col_ptr[k]; q < a.col_ptr[k + 1]; ++q) w.at.add(a.row_idx[q], a.values[q] * tkj);
            }
            for (const std::size_t i : w.at.touched) {
                const double ati = w.at.value[i];
                for (std::size_t q = rows_of_t.col_ptr[i]; q < rows_of_t.col_ptr[i + 1]; ++q)
                    w.r.add(rows_of_t.row_idx[q], rows_of_t.values[q] * ati);
            }
            std::vector<std::size_t>& rows = col_rows[j];
            rows = w.r.touched;
            std::sort(rows.begin(), rows.end());
            std::vector<double>& values = col_values[j];
            values.reserve(rows.size());
            for (const std::size_t i : rows) values.push_back(w.r.value[i]);
            w.at.clear();
            w.r.clear();
        }
    });

    CscMatrix c;
    c.nrows = c.ncols = m;
    c.col_ptr.assign(m + 1, 0);
    for (std::size_t j = 0; j < m; ++j) c.col_ptr[j + 1] = c.col_ptr[j] + col_rows[j].size();
    std::vector<std::size_t>& rows = c.row_idx.edit();
    rows.reserve(c.col_ptr[m]);
    c.values.reserve(c.col_ptr[m]);
    for (std::size_t j = 0; j < m; ++j) {
        rows.insert(rows.end(), col_rows[j].begin(), col_rows[j].end());
        c.values.insert(c.values.end(), col_values[j].begin(), col_values[j].end());
    }
    return c;
}

DenseMatrix sparse_transpose_mul_dense(const CscMatrix& a, const DenseMatrix& x) {
    check_columns(a, "sparse_transpose_mul_dense");
    check_dense(x, "sparse_transpose_mul_dense");
    if (x.nrows != a.nrows)
        throw InternalError(messages::kTransposeProductRows, x.nrows, a.nrows);
    DenseMatrix y(a.ncols, x.ncols);
    for (std::size_t k = 0; k < x.ncols; ++k) {
        const double* in = x.data.data() + k * x.nrows;
        double* out = y.data.data() + k * a.ncols;
        for (std::size_t j = 0; j < a.ncols; ++j) {
            double sum = 0.0;
            for (std::size_t p = a.col_ptr[j]; p < a.col_ptr[j + 1]; ++p) {
                const std::size_t r = a.row_idx[p];
                if (r >= a.nrows) throw InternalError(messages::kRowOutside, "sparse_transpose_mul_dense");
                sum += a.values[p] * in[r];
            }
            out[j] = sum;
        }
    }
    return y;
}

DenseMatrix dense_view_to_vec(const Eigen::Ref<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>& view) {
    DenseMatrix out(static_cast<std::size_t>(view.rows()), static_cast<std::size_t>(view.cols()));
    for (Eigen::Index j = 0; j < view.cols(); ++j)
        for (Eigen::Index i = 0; i < view.rows(); ++i)
            out.data[static_cast<std::size_t>(i + j * view.rows())] = view(i, j);
    return out;
}

}  // namespace zelk::kernels
