// Products of a member's 14 x 14 matrices whose factors are mostly zeros:
// the block-diagonal turns of its frame (which take its elastic stiffness
// and its corotational response to global axes) and of its rotation
// vectors, and the map of its deformational displacements, whose rows are
// zero but for nine. Each entry takes only the terms that can be
// non-zero, summed as Eigen's blocked product (GEMM) sums the full product,
// so that the numbers are those of `a * b` bit for bit at a fraction of its
// work (no packing, no sums of zeros).
//
// How that kernel sums a 14 x 14 x 14 product (doubles in SSE2 packets of
// two, no fused multiply-add, 4 x 4 register blocks): every entry adds its
// terms a_ik b_kj onto zero in the order of k, except the last two rows
// (beyond its 4-row panels) left of the last four columns (within its
// 4-column panels), which sum the even and the odd k below 8 apart, add the
// two sums, then add the k from 8 on. A term left out is zero (a_ik or b_kj
// a structural zero; the factors are finite): it changes no sum. Where
// Eigen's kernel is another (other instruction sets), the products are
// Eigen's own.
#pragma once

#include <array>
#include <span>

#include <Eigen/Core>

#include "elements/member_frame.hpp"

namespace zelk::elements {

namespace ordered_products {

using Kernel = Eigen::internal::gebp_traits<double, double>;
// Whether Eigen's kernel is the one described above.
inline constexpr bool kKnownKernel = Kernel::mr == 4 && Kernel::LhsProgress == 2 && Kernel::nr == 4;
inline constexpr int kSize = 14;
inline constexpr int kPanelRows = 12;     // the rows in the kernel's 4-row panels
inline constexpr int kPanelColumns = 12;  // the columns in its 4-column panels
inline constexpr int kPeeledDepth = 8;    // the k it sums as even and odd apart

// Column j of a b into `out`, where b's column j is non-zero in the rows `ks`
// (ascending) only; `weight(k)` is b_kj.
template <class Weight>
void column(const Matrix14& a, int j, std::span<const int> ks, Matrix14& out, const Weight& weight) {
    using Head = Eigen::Matrix<double, kPanelRows, 1>;
    using Tail = Eigen::Matrix<double, kSize - kPanelRows, 1>;
    Head head = Head::Zero();
    for (const int k : ks) head += a.col(k).head<kPanelRows>() * weight(k);
    out.col(j).head<kPanelRows>() = head;
    Tail tail = Tail::Zero();
    std::size_t next = 0;
    if (j < kPanelColumns) {
        Tail even = Tail::Zero();
        Tail odd = Tail::Zero();
        for (; next < ks.size() && ks[next] < kPeeledDepth; ++next) {
            const int k = ks[next];
            (k % 2 == 0 ? even : odd) += a.col(k).tail<kSize - kPanelRows>() * weight(k);
        }
        tail = even + odd;
    }
    for (; next < ks.size(); ++next) tail += a.col(ks[next]).tail<kSize - kPanelRows>() * weight(ks[next]);
    out.col(j).tail<kSize - kPanelRows>() = tail;
}

}  // namespace ordered_products

// a b where b's column j is zero outside the rows `rows(j)` (ascending).
template <class B, class Rows>
Matrix14 product_over_columns(const Matrix14& a, const B& b, const Rows& rows) {
    if constexpr (!ordered_products::kKnownKernel) {
        return a * b;
    } else {
        Matrix14 out;
        for (int j = 0; j < ordered_products::kSize; ++j)
            ordered_products::column(a, j, rows(j), out, [&](int k) { return b(k, j); });
        return out;
    }
}

// a b where a's columns and b's rows are zero outside `ks` (ascending).
template <class B>
Matrix14 product_over(const Matrix14& a, const B& b, std::span<const int> ks) {
    return product_over_columns(a, b, [&](int) { return ks; });
}

// d^T m d for d block diagonal: the 3 x 3 blocks at 0, 3, 7 and 10 as
// `blocks` gives them (null: the identity), ones at 6 and 13. `d` is that
// matrix whole (Eigen's products read it where the kernel is another).
inline Matrix14 block_congruence(const Matrix14& m, const Matrix14& d, const std::array<const Mat3*, 4>& blocks) {
    if constexpr (!ordered_products::kKnownKernel) {
        return d.transpose() * m * d;
    } else {
        static constexpr std::array<int, 4> kBases{0, 3, 7, 10};
        // d^T m: a row in a block sums its three terms in order (the last two
        // rows lie in the blocks at 10 and 13, whose k are 8 and more); a row
        // of the identity is m's, its sign of zero as the sum's.
        Matrix14 left = m.array() + 0.0;
        for (std::size_t b = 0; b < kBases.size(); ++b) {
            if (blocks[b] == nullptr) continue;
            const Mat3& block = *blocks[b];
            const int base = kBases[b];
            for (int r = 0; r < 3; ++r) {
                Eigen::Matrix<double, 1, ordered_products::kSize> row =
                    Eigen::Matrix<double, 1, ordered_products::kSize>::Zero();
                for (int k = 0; k < 3; ++k) row += block(k, r) * m.row(base + k);
                left.row(base + r) = row;
            }
        }
        // (d^T m) d, column by column.
        Matrix14 out = left.array() + 0.0;
        for (std::size_t b = 0; b < kBases.size(); ++b) {
            if (blocks[b] == nullptr) continue;
            const Mat3& block = *blocks[b];
            const int base = kBases[b];
            const std::array<int, 3> ks{base, base + 1, base + 2};
            for (int c = 0; c < 3; ++c)
                ordered_products::column(left, base + c, ks, out, [&](int k) { return block(k - base, c); });
        }
        return out;
    }
}

// o^T m o for o the identity but for the rigid arms of a member's end offsets
// (offset_transform): rows 0-2 of columns 3-5, rows 7-9 of columns 10-12.
inline Matrix14 offset_congruence(const Matrix14& m, const Matrix14& o) {
    if constexpr (!ordered_products::kKnownKernel) {
        return o.transpose() * m * o;
    } else {
        // The rows of o's column j that an arm can fill, and j itself: the
        // arm's three rows then j in the columns of a node's turn, j alone
        // elsewhere.
        struct ColumnRows {
            std::array<std::array<int, 4>, ordered_products::kSize> rows{};
            std::array<std::size_t, ordered_products::kSize> counts{};
        };
        static constexpr ColumnRows kColumns = [] {
            ColumnRows c;
            for (int j = 0; j < ordered_products::kSize; ++j) {
                const auto at = static_cast<std::size_t>(j);
                if (j % 7 >= 3 && j % 7 < 6) {
                    const int arm = 7 * (j / 7);
                    c.rows[at] = {arm, arm + 1, arm + 2, j};
                    c.counts[at] = 4;
                } else {
                    c.rows[at][0] = j;
                    c.counts[at] = 1;
                }
            }
            return c;
        }();
        const auto column_rows = [](int j) {
            const auto at = static_cast<std::size_t>(j);
            return std::span<const int>(kColumns.rows[at].data(), kColumns.counts[at]);
        };
        // o^T m: row i sums its terms o_ki m_kj in the order of k (the last
        // two rows take one term below 8 at most, which the kernel's split
        // of the even and odd k leaves as it is).
        Matrix14 left;
        for (int i = 0; i < ordered_products::kSize; ++i) {
            Eigen::Matrix<double, 1, ordered_products::kSize> row =
                Eigen::Matrix<double, 1, ordered_products::kSize>::Zero();
            for (const int k : column_rows(i)) row += o(k, i) * m.row(k);
            left.row(i) = row;
        }
        return product_over_columns(left, o, column_rows);
    }
}

// m v where v is zero outside `ks` (ascending): each entry sums its terms in
// order, as Eigen's matrix-vector kernel does.
inline Vector14 product_over(const Matrix14& m, const Vector14& v, std::span<const int> ks) {
    Vector14 out = Vector14::Zero();
    for (const int k : ks) out += m.col(k) * v(k);
    return out;
}

}  // namespace zelk::elements
