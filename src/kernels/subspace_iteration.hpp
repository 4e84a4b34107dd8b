// The block subspace iteration of the eigen solver: each iteration solves
// S Z = B X for the whole block on one sparse factorisation of S (in as few
// wide panels as the solver allows), orthonormalises Z (Cholesky QR twice,
// by products of whole blocks; modified Gram-Schmidt where Z's columns are
// nearly dependent), and projects the pencil onto it (Rayleigh-Ritz); the
// next B X is (B Q) V, from the B Q of the projection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/eigen_iteration.hpp"

namespace zelk::kernels {

// Blocks of free DOFs x block width alive at once in a subspace iteration:
// B X, the solved block, its two Cholesky QR passes, S X and B X of the
// accepted block, the next B X.
inline constexpr std::size_t kIterationBlocks = 7;

// The subspace iteration on a pencil of dimension nf >= 1, p = min(mode
// count, nf) >= 1 pairs wanted, block width q = min(nf, max(2p, p + 8)).
// At least one iteration runs; it stops when every value moved by at most
// tolerance x max(|mu|, 1) since the previous iteration (the tolerance of
// `eigen_tolerance`), at the stagnation stop or at the limit (not a
// failure: `converged` and `stalled` say which). Pairs without a finite value are
// never returned, so fewer than p may come back. Throws PencilBreakdown
// where the subspace collapses, the reduced K* is not positive definite or
// a triangular solve is singular, and zelk::Error for a block too large for
// memory.
// `start`, when given (dimension rows), holds guesses of the wanted vectors:
// the first columns of the start block, the rest pseudo-random.
RitzPairs subspace_iteration(const ShiftedPencil& pencil, std::size_t mode_count, double tolerance,
                             std::uint32_t iteration_limit, const DenseMatrix* start = nullptr);

}  // namespace zelk::kernels
