// The block-Krylov iteration of the eigen solver: a shift-invert block
// Lanczos with thick restarts on the pencil the subspace iteration takes
// (`ShiftedPencil`), which reaches the same pairs with a third or less of
// the solved columns on larger models (`krylov_suits`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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

// Whether p pairs of nf free DOFs are found by `BlockKrylov`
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
//
// The iteration is an object the caller advances from stop to stop
// (`advance`): a caller for whom the pairs may be only a step reads them at
// a first look or at a coarse tolerance, and either takes them or advances
// on, bit for bit as if the iteration had not stopped there.
struct KrylovOptions {
    std::size_t mode_count = 0;
    double tolerance = 0.0;
    std::uint32_t iteration_limit = 0;
    const DenseMatrix* start = nullptr;  // kept alive by the caller until the first `advance`
    // A first look, once, when the basis first holds this many columns and a
    // wanted value is finite (0: none).
    std::size_t look_columns = 0;
    // A stop, once, the first time the p wanted pairs all meet this
    // tolerance (`eigen_tolerance`) and the basis holds q columns before they
    // meet the call's, no wanted value filling the block (0: none).
    double coarse_tolerance = 0.0;
};

// Where `BlockKrylov::advance` stopped.
enum class KrylovStop {
    Done,     // converged, at the limit or stalled: `pairs` are the result
    Refused,  // a wanted value fills the block: the subspace iteration answers
    Look,     // the first look: `look_values`, and `pairs` as they stand (`looked` set)
    Coarse,   // the coarse tolerance met: `pairs` as they stand (`coarse` set, `converged` at it)
};

class BlockKrylov {
public:
    // The pencil is referred to, and kept alive by the caller. Refuses a
    // block that cannot fit in memory (`check_block_fits`).
    BlockKrylov(const ShiftedPencil& pencil, const KrylovOptions& options);
    ~BlockKrylov();
    BlockKrylov(const BlockKrylov&) = delete;
    BlockKrylov& operator=(const BlockKrylov&) = delete;

    // Runs to the next stop. After Done or Refused it is not called again.
    KrylovStop advance();
    // At a Look: the wanted Ritz values mu as they stand (ascending |mu|).
    const std::vector<double>& look_values() const { return look_values_; }
    // At any stop but Refused: the wanted pairs and the run's account.
    RitzPairs pairs() const;

private:
    struct State;
    bool measure();
    bool extend();
    std::optional<KrylovStop> decide();
    void restart();

    std::unique_ptr<State> state_;
    std::vector<double> look_values_;
};

// The Krylov iteration's block width for a subspace block q wide, and the
// columns of free-DOF length it holds at once.
std::size_t krylov_block_width(std::size_t q);
std::size_t krylov_columns(std::size_t q, std::size_t b);

}  // namespace zelk::kernels
