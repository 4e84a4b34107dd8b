#include "kernels/block_krylov.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include <Eigen/Eigenvalues>

#include "core/cancel.hpp"
#include "core/progress.hpp"
#include "kernels/messages.hpp"

namespace zelk::kernels {

using namespace eigen_blocks;

namespace {

// The Krylov iteration's blocks: kKrylovBlockColumns wide, or an eighth of
// the subspace block where that is wider (a cycle then takes about eight
// blocks), at most kWidePanelColumns.
constexpr std::size_t kKrylovBlockColumns = 8;
constexpr std::size_t kKrylovBlocksPerCycle = 8;

}  // namespace

std::size_t krylov_block_width(std::size_t q) {
    return std::min(q, std::min(kWidePanelColumns,
                                std::max(kKrylovBlockColumns, (q + kKrylovBlocksPerCycle - 1) / kKrylovBlocksPerCycle)));
}

// Columns of free-DOF length the Krylov iteration holds at once: the basis
// (q + max(q, 8 blocks) columns), the two blocks that hold a step's passing
// results or a restart's Ritz vectors (max(q, b) each), and the three other
// blocks of a step (`KrylovBlocks`) with a product's transposed copy.
constexpr std::size_t kKrylovStepBlocks = 4;
std::size_t krylov_columns(std::size_t q, std::size_t b) {
    return q + std::max(q, kKrylovBlocksPerCycle * b) + 2 * std::max(q, b) + kKrylovStepBlocks * b;
}

namespace {

// The tall blocks of one Krylov step, kept from one step to the next: a
// block of a megabyte or more is mapped afresh, page by page, each time it is
// allocated, which cost the loop as much as a fifth of its time. Each step
// overwrites what it reads of them. What one block holds for part of a step
// only shares it with what another part holds: `passed` holds the new
// directions' part along the basis, then those directions after one
// Cholesky QR pass, and at a restart the Ritz vectors; `k_passed` S times
// the second; `w`, once the directions are made of it, the new block
// (three blocks of free-DOF length fewer beside the basis).
struct KrylovBlocks {
    DenseMatrix w;          // the new directions as they are made, solved in place; then the new block
    DenseMatrix kw;         // S times them
    DenseMatrix passed;     // along the basis; after one pass; the Ritz vectors of a restart
    DenseMatrix k_passed;   // S times those after one pass
    DenseMatrix b_vectors;  // B times the basis' last block, which the next block is solved from
};

// The columns of W = S^-1 (B V) (in `blocks.w`) off the basis in the metric
// of S (block classical Gram-Schmidt, twice), then orthonormalised among
// themselves by Cholesky QR twice in that metric, with S W carried along (no
// product with S), or, where a column is nearly dependent, column by column
// (modified Gram-Schmidt, twice per column): the block of new directions in
// `blocks.w`, S-orthonormal and S-orthogonal to the basis. Returned:
// the S-Gram matrix of the block as it stood after its projection off the
// basis, before it was normalised. `kw_of_solve` is S W (= B V) as the solve
// gave it (not one of `blocks`). A column that keeps no more than
// kColumnDropRatio of its S-norm before the projections (NaN included) is
// dropped. `known`, where given, is V^T S W of the first projection as the
// caller already holds it: for W = S^-1 B V_last that is V^T B V_last, the
// columns of the projected matrix H of the basis' last block (one product
// of the whole basis fewer per step).
Eigen::MatrixXd new_directions(const ShiftedPencil& pencil, const ConstMatrixMap& basis, KrylovBlocks& blocks,
                               const ConstMatrixMap& kw_of_solve, const Eigen::MatrixXd* known = nullptr) {
    DenseMatrix& w = blocks.w;
    DenseMatrix& kw = blocks.kw;
    const auto c = static_cast<Eigen::Index>(w.ncols);
    const auto nf = static_cast<Eigen::Index>(w.nrows);
    Eigen::VectorXd start_norms(c);
    {
        const ConstMatrixMap wm = view(w);
        for (Eigen::Index j = 0; j < c; ++j)
            start_norms(j) = std::sqrt(std::fabs(wm.col(j).dot(kw_of_solve.col(j))));
    }
    const bool projected = basis.cols() > 0;
    if (!projected || known == nullptr) {
        reshape(kw, static_cast<std::size_t>(nf), static_cast<std::size_t>(c));
        MatrixMap(kw.data.data(), nf, c) = kw_of_solve;
    }
    if (projected)
        for (int pass = 0; pass < 2; ++pass) {
            const Eigen::MatrixXd coefficients =
                pass == 0 && known != nullptr ? *known : transpose_product(basis, view(kw));
            block_times_small_into(basis, coefficients, blocks.passed);
            MatrixMap(w.data.data(), nf, c) -= view(blocks.passed);
            pencil.multiply_s_into(w, kw);
        }
    Eigen::MatrixXd gram = symmetric_gram(w, kw);

    // Cholesky QR in the metric of S, twice, with S W carried along (no
    // product with S); columns close to dependent go column by column.
    const Eigen::MatrixXd t_once = cholesky_qr_factor(gram, start_norms);
    if (t_once.size() > 0) {
        block_times_small_into(view(w), t_once, blocks.passed);
        block_times_small_into(view(kw), t_once, blocks.k_passed);
        const Eigen::MatrixXd t_twice =
            cholesky_qr_factor(symmetric_gram(blocks.passed, blocks.k_passed), Eigen::VectorXd::Ones(c));
        if (t_twice.size() > 0) {
            block_times_small_into(view(blocks.passed), t_twice, w);
            return gram;
        }
    }
    w = gram_schmidt(w, 2, &pencil, &start_norms);
    return gram;
}

// The Ritz pairs of the projected matrix H: its eigenvalues theta with
// their vectors s (s^T s = 1), and mu and the order of `ritz_order`.
struct KrylovRitz : RitzOrder {
    Eigen::VectorXd theta;
    Eigen::MatrixXd s;
};

KrylovRitz krylov_ritz(const Eigen::MatrixXd& h) {
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig((h + h.transpose()) * 0.5);
    if (eig.info() != Eigen::Success) throw PencilBreakdown(PencilBreakdown::Kind::ReducedNotDefinite);
    return {ritz_order(eig.eigenvalues()), eig.eigenvalues(), eig.eigenvectors()};
}

// The reduced vectors of the first `count` pairs in `ritz`'s order.
Eigen::MatrixXd leading_vectors(const KrylovRitz& ritz, std::size_t count) {
    Eigen::MatrixXd out(ritz.s.rows(), static_cast<Eigen::Index>(count));
    for (std::size_t k = 0; k < count; ++k) out.col(static_cast<Eigen::Index>(k)) = ritz.s.col(ritz.order[k]);
    return out;
}

}  // namespace

bool krylov_suits(std::size_t p, std::size_t nf) {
    const std::size_t q = iteration_block_width(p, nf);
    return nf >= kKrylovMinFreeDofs && (q <= kKrylovMaxBlockWidth || kKrylovWideBlockShare * q <= nf) && 2 * q <= nf;
}

namespace {

// Whether one of the first `count` values in `ritz`'s order is held by at
// least `width` Ritz values within kRepeatedShare x max(tolerance, 1e-6)
// of it (relative): the eigenvalue may be repeated more often than the
// Krylov block has columns, and copies the block could not reach be missing.
constexpr double kRepeatedShare = 4.0;
constexpr double kRepeatedFloor = 1e-6;
bool fills_the_block(const KrylovRitz& ritz, std::size_t count, std::size_t width, double tolerance) {
    const double share = kRepeatedShare * std::max(tolerance, kRepeatedFloor);
    for (std::size_t k = 0; k < count; ++k) {
        const double mu = ritz.mu[static_cast<std::size_t>(ritz.order[k])];
        const auto near = static_cast<std::size_t>(std::count_if(ritz.mu.begin(), ritz.mu.end(), [&](double other) {
            return std::fabs(other - mu) <= share * std::fabs(mu);
        }));
        if (near >= width) return true;
    }
    return false;
}

}  // namespace

// What a Krylov iteration holds from one stop to the next.
struct BlockKrylov::State {
    State(const ShiftedPencil& pencil, const KrylovOptions& options)
        : pencil(pencil),
          nf(pencil.dimension()),
          p(std::min(options.mode_count, nf)),
          q(iteration_block_width(p, nf)),
          b(krylov_block_width(q)),
          basis_limit(std::min(nf, q + std::max(q, kKrylovBlocksPerCycle * b))),
          rows(static_cast<Eigen::Index>(nf)),
          limit(std::max<std::uint32_t>(1, options.iteration_limit)),
          tol(eigen_tolerance(options.tolerance)),
          coarse_tol(options.coarse_tolerance > 0.0 ? eigen_tolerance(options.coarse_tolerance) : tol),
          look_columns(options.look_columns),
          coarse_due(options.coarse_tolerance > 0.0),
          mode_count(options.mode_count) {}

    const ShiftedPencil& pencil;
    const std::size_t nf;
    const std::size_t p;
    const std::size_t q;
    const std::size_t b;
    const std::size_t basis_limit;
    const Eigen::Index rows;
    const std::uint32_t limit;
    const double tol;
    const double coarse_tol;
    std::size_t look_columns;  // 0 once looked
    bool coarse_due;           // false once stopped there
    const std::size_t mode_count;
    ProgressWatch progress{kEigenStallRestarts, kEigenProgressShare};

    // The basis V (S-orthonormal) and H = V^T B V: the pencil projected
    // onto V, whose eigenvalues theta are the Ritz values 1 / mu. Of B V
    // only its last block is read (`blocks.b_vectors`): the next block is
    // T V_last, and H gains its columns from the new block's own product.
    Eigen::MatrixXd basis;
    Eigen::MatrixXd h;
    Eigen::Index m = 0;     // columns of the basis
    Eigen::Index last = 0;  // columns of its last block
    KrylovBlocks blocks;
    std::uint32_t cycles = 0;

    // The step in hand: the Ritz pairs of H, the wanted ones among them, and
    // what the next block told of their residuals.
    enum class Stage { Measure, Extend, Decide, Finished };
    Stage stage = Stage::Measure;
    KrylovStop stop = KrylovStop::Done;
    KrylovRitz ritz;
    std::size_t r = 0;
    std::size_t moving = 0;
    double reached = 0.0;
    bool invariant = false;
    bool converged = false;
    bool full = false;
    bool stalled = false;

    ConstMatrixMap basis_view(Eigen::Index cols) const { return ConstMatrixMap(basis.data(), rows, cols); }

    // Appends the new directions of `blocks`.
    void append() {
        const DenseMatrix& directions = blocks.w;
        const auto a = static_cast<Eigen::Index>(directions.ncols);
        pencil.multiply_b_into(directions, blocks.b_vectors);
        const DenseMatrix& bd = blocks.b_vectors;
        basis.middleCols(m, a) = view(directions);
        const Eigen::MatrixXd coupling = transpose_product(basis_view(m + a), view(bd));
        h.block(0, m, m + a, a) = coupling;
        h.block(m, 0, a, m) = coupling.topRows(m).transpose();
        h.block(m, m, a, a) = (coupling.bottomRows(a) + coupling.bottomRows(a).transpose()) * 0.5;
        m += a;
        last = a;
    }

    [[noreturn]] void refuse() const { refuse_block(mode_count, nf, q, krylov_columns(q, b)); }
};

BlockKrylov::BlockKrylov(const ShiftedPencil& pencil, const KrylovOptions& options)
    : state_(std::make_unique<State>(pencil, options)) {
    State& st = *state_;
    if (st.p == 0) throw InternalError(messages::kEigenNoPairsWanted, "BlockKrylov");
    check_block_fits(options.mode_count, st.nf, st.q, krylov_columns(st.q, st.b));
    try {
        const auto width = static_cast<Eigen::Index>(st.basis_limit);
        st.basis.resize(st.rows, width);
        st.h = Eigen::MatrixXd::Zero(width, width);
        const DenseMatrix bx = pencil.multiply_b(eigen_start_block(st.nf, st.b, options.start, st.q));
        st.blocks.w = bx;
        pencil.solve_in_place(st.blocks.w);
        new_directions(pencil, st.basis_view(0), st.blocks, view(bx));
        if (st.blocks.w.ncols == 0) throw PencilBreakdown(PencilBreakdown::Kind::Collapsed);
        st.append();
    } catch (const std::bad_alloc&) {
        st.refuse();
    }
}

BlockKrylov::~BlockKrylov() = default;

KrylovStop BlockKrylov::advance() {
    State& st = *state_;
    try {
        for (;;) {
            switch (st.stage) {
                case State::Stage::Measure:
                    if (measure()) return st.stop = KrylovStop::Look;
                    [[fallthrough]];
                case State::Stage::Extend:
                    if (extend()) return st.stop = KrylovStop::Coarse;
                    [[fallthrough]];
                case State::Stage::Decide:
                    if (const std::optional<KrylovStop> stop = decide()) return st.stop = *stop;
                    break;
                case State::Stage::Finished: throw InternalError(messages::kKrylovPastItsEnd);
            }
        }
    } catch (const std::bad_alloc&) {
        st.refuse();
    }
}

// The Ritz pairs of H; true at the first look.
bool BlockKrylov::measure() {
    State& st = *state_;
    cancellation_point();
    st.ritz = krylov_ritz(st.h.topLeftCorner(st.m, st.m));
    const auto finite = static_cast<std::size_t>(
        std::count_if(st.ritz.mu.begin(), st.ritz.mu.end(), [](double v) { return std::isfinite(v); }));
    st.r = std::min(finite, st.p);
    st.stage = State::Stage::Extend;
    if (st.look_columns == 0 || static_cast<std::size_t>(st.m) < st.look_columns) return false;
    st.look_columns = 0;
    look_values_.clear();
    for (std::size_t k = 0; k < st.r; ++k) look_values_.push_back(st.ritz.mu[static_cast<std::size_t>(st.ritz.order[k])]);
    return st.r > 0;
}

// The next block and the residuals of the wanted pairs; true at the coarse
// stop.
bool BlockKrylov::extend() {
    State& st = *state_;
    const Eigen::Index rows = st.rows;
    const Eigen::Index m = st.m;
    const Eigen::Index last = st.last;
    // The next block, T V_last with T = S^-1 B: the Krylov relation
    // T V = V H + F E^T leaves every Ritz pair (theta, V s) the
    // residual F s_last, whose S-norm bounds theta's error.
    const ConstMatrixMap b_last = view(st.blocks.b_vectors);
    reshape(st.blocks.w, st.nf, static_cast<std::size_t>(last));
    MatrixMap(st.blocks.w.data.data(), rows, last) = b_last;
    st.pencil.solve_in_place(st.blocks.w);
    const Eigen::MatrixXd known = st.h.block(0, m - last, m, last);
    const Eigen::MatrixXd gram = new_directions(st.pencil, st.basis_view(m), st.blocks, b_last, &known);
    const std::size_t new_columns = st.blocks.w.ncols;
    std::size_t coarse_moving = 0;
    st.moving = 0;
    st.reached = 0.0;
    for (std::size_t k = 0; k < st.r; ++k) {
        const Eigen::Index j = st.ritz.order[k];
        const Eigen::VectorXd tail = st.ritz.s.col(j).tail(last);
        const double residual = std::sqrt(std::max(0.0, tail.dot(gram * tail)));
        if (!(residual <= st.tol * std::fabs(st.ritz.theta(j)))) ++st.moving;
        if (!(residual <= st.coarse_tol * std::fabs(st.ritz.theta(j)))) ++coarse_moving;
        st.reached = worst_of(st.reached, residual / std::fabs(st.ritz.theta(j)));
    }
    st.invariant = new_columns == 0;
    const bool enough_columns = st.r == st.p && static_cast<std::size_t>(m) >= std::min(st.q, st.nf);
    st.converged = st.invariant || (st.moving == 0 && enough_columns);
    st.full = static_cast<std::size_t>(m) + new_columns > st.basis_limit;
    // Watched at the restarts: within a cycle the residuals of pairs
    // the basis is still reaching rise and fall.
    st.stalled = !st.converged && st.full && st.progress.stalled(st.reached);
    st.stage = State::Stage::Decide;
    if (!st.coarse_due || st.converged || coarse_moving != 0 || !enough_columns ||
        fills_the_block(st.ritz, st.r, st.b, st.tol))
        return false;
    st.coarse_due = false;
    return true;
}

// The end of the iteration where it has come, else a restart where the
// basis is full and the new block appended.
std::optional<KrylovStop> BlockKrylov::decide() {
    State& st = *state_;
    if (st.converged || (st.full && (st.cycles + 1 >= st.limit || st.stalled))) {
        st.stage = State::Stage::Finished;
        if (st.r == 0) throw PencilBreakdown(PencilBreakdown::Kind::Collapsed);
        if (!st.invariant && fills_the_block(st.ritz, st.r, st.b, st.tol)) return KrylovStop::Refused;
        return KrylovStop::Done;
    }
    if (st.full) restart();
    st.append();
    st.stage = State::Stage::Measure;
    return std::nullopt;
}

// Thick restart: the basis shrinks to the best Ritz vectors, whose
// residuals all lie along the next block.
void BlockKrylov::restart() {
    State& st = *state_;
    ++st.cycles;
    const std::size_t kept = std::min(st.q, static_cast<std::size_t>(st.m));
    const Eigen::MatrixXd s = leading_vectors(st.ritz, kept);
    block_times_small_into(st.basis_view(st.m), s, st.blocks.passed);
    const auto k = static_cast<Eigen::Index>(kept);
    st.basis.leftCols(k) = view(st.blocks.passed);
    st.h.topLeftCorner(k, k).setZero();
    for (Eigen::Index i = 0; i < k; ++i) st.h(i, i) = st.ritz.theta(st.ritz.order[static_cast<std::size_t>(i)]);
    st.m = k;
}

RitzPairs BlockKrylov::pairs() const {
    const State& st = *state_;
    RitzPairs out;
    out.requested = st.p;
    out.measure = EigenMeasure::Residual;
    out.tolerance = st.tol;
    out.iterations = st.cycles + 1;
    switch (st.stop) {
        case KrylovStop::Look:
            out.looked = true;
            out.reached = std::numeric_limits<double>::infinity();
            out.unconverged = st.r;
            break;
        case KrylovStop::Coarse:
            out.converged = true;
            out.coarse = true;
            out.reached = st.reached;
            out.tolerance = st.coarse_tol;
            break;
        case KrylovStop::Done:
            out.converged = st.converged;
            out.stalled = st.stalled;
            out.reached = st.invariant ? 0.0 : st.reached;
            out.unconverged = st.converged ? 0 : st.moving;
            break;
        case KrylovStop::Refused: throw InternalError(messages::kKrylovRefusedPairs);
    }
    try {
        for (std::size_t k = 0; k < st.r; ++k) out.values.push_back(st.ritz.mu[static_cast<std::size_t>(st.ritz.order[k])]);
        out.vectors = block_times_small(st.basis_view(st.m), leading_vectors(st.ritz, st.r));
    } catch (const std::bad_alloc&) {
        st.refuse();
    }
    return out;
}

}  // namespace zelk::kernels
