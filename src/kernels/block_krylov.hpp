// The block-Krylov iteration of the eigen solver: a shift-invert block
// Lanczos with thick restarts on the pencil the subspace iteration takes
// (`ShiftedPencil`), which reaches the same pairs with a third or less of
// the solved columns on larger models (`krylov_suits`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "kernels/eigen_iteration.hpp"

namespace zelk::kernels {

// The Krylov iteration serves from this many free DOFs, for subspace blocks
// up to this width, and wider ones up to an eighth of the free DOFs: its
// projected problems of up to twice the width, solved at every block, then
// cost less than the block's solves, while the subspace iteration's block
// of twice the modes, split inside a cluster of nearly equal eigenvalues
// (the same members' own modes), can take it a hundred iterations (200
// modes of the 4,851-node building of bench/eigen_bench.py: about 13 s
// where the subspace iteration took about 80; 72 modes of a frame divided
// into 12,804 free DOFs: 2.4 s, against 21 s and 7 pairs short of their
// tolerance).
inline constexpr std::size_t kKrylovMinFreeDofs = 2000;
inline constexpr std::size_t kKrylovMaxBlockWidth = 128;
inline constexpr std::size_t kKrylovWideBlockShare = 8;

// Whether p pairs of nf free DOFs are found by `block_krylov_iteration`
// rather than `subspace_iteration`.
bool krylov_suits(std::size_t p, std::size_t nf);

// Shift-invert block Lanczos with thick restarts, on the same pencil and
// with the same pairs, scaling and failures as `subspace_iteration`, and
// far fewer solved columns: the basis V grows a block at a time by
// T = S^-1 B applied to its last block, kept orthonormal in the metric of S
// (block Gram-Schmidt twice, then column by column), with H = V^T B V, whose
// eigenvalues theta are the Ritz values 1 / mu. A pair is converged when the
// S-norm of its residual, which bounds the error of theta, is at most
// tolerance x |theta| (mu then holds tolerance relative to itself), and the
// call when the p pairs nearest zero are and the basis holds at least q
// columns (q as for the subspace iteration), or when the Krylov space is
// invariant (exact pairs, possibly fewer than p). None where a wanted
// eigenvalue came out as often as the block has columns (within 4 x
// max(tolerance, 1e-6), relative): a block Krylov space reaches no more
// copies of an eigenvalue than its block has columns, so more may be missing
// (identical parts of a structure that share nothing), and the subspace
// iteration answers. When the basis reaches
// q + max(q, 8 blocks) columns it restarts from its q best Ritz vectors;
// `iteration_limit` caps these cycles (`iterations` counts them), and so
// does the stagnation stop, measured at the restarts. Everything repeats
// bit for bit.
// `start`, when given (dimension rows), holds guesses of the wanted vectors
// (a coarser model's modes, say): the first block is made from them, as wide
// as they are (at most q columns), topped up to the block width with the
// pseudo-random columns; close guesses leave far fewer blocks to solve.
// `look`, when given, is asked once, when the basis first holds
// `look->columns` columns, with the wanted Ritz values mu as they stand
// (ascending |mu|); where it answers true the iteration stops there and
// returns those values and their Ritz vectors with `looked` set (neither
// converged nor stalled). Answering false leaves the iteration as without it.
struct KrylovLook {
    std::size_t columns = 0;
    std::function<bool(std::span<const double>)> stop;
};
// `coarse`, when given, is asked once, the first time the p wanted pairs all
// meet its tolerance (and the basis holds q columns) before they meet the
// call's, with the pairs as the call would return them; where it answers
// true the iteration returns them (`coarse` set, `converged` at that
// tolerance), otherwise it goes on as without it (`CoarseStop`).
struct KrylovCoarseStop {
    double tolerance = 0.0;
    std::function<bool(const RitzPairs&)> enough;
};
std::optional<RitzPairs> block_krylov_iteration(const ShiftedPencil& pencil, std::size_t mode_count,
                                                double tolerance, std::uint32_t iteration_limit,
                                                const DenseMatrix* start = nullptr, const KrylovLook* look = nullptr,
                                                const KrylovCoarseStop* coarse = nullptr);

// The Krylov iteration's block width for a subspace block q wide, and the
// columns of free-DOF length it holds at once.
std::size_t krylov_block_width(std::size_t q);
std::size_t krylov_columns(std::size_t q, std::size_t b);

}  // namespace zelk::kernels
