#include "kernels/eigen_solver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include "core/error.hpp"
#include "core/memory.hpp"
#include "kernels/dense_eigen.hpp"
#include "kernels/messages.hpp"

namespace zelk::kernels {

using namespace eigen_blocks;

namespace {

// Dense solve: the share of the free DOFs asked for from which it is taken,
// the matrices of order nf it holds (A, B and LAPACK's workspace of 2 nf^2)
// and the share of the machine's memory they may take.
constexpr double kDenseModeShare = 0.25;
// An unshifted eigenvalue at or below this share of trace(K) / trace(B) in
// magnitude is a rigid-body motion that rounding let through the Cholesky
// of K: the pencil is solved again with the shift.
constexpr double kRoundOffEigenvalueShare = 1e-12;
constexpr double kDenseMatrices = 4.0;
constexpr double kDenseMemoryShare = 0.5;
// theta at or below this many 2^-52 of the largest is round-off of the
// dense solver: no pair.
constexpr double kDenseRoundOff = 8.0;

// The sum of the magnitudes of the stored diagonal: the scale of a matrix
// whose diagonal may hold both signs (a geometric stiffness with members in
// tension and in compression, whose plain trace can cancel to nearly 0).
double stored_diagonal_magnitude(const CscMatrix& a) {
    double sum = 0.0;
    for (std::size_t c = 0; c < a.ncols; ++c)
        for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p)
            if (a.row_idx[p] == c) sum += std::fabs(a.values[p]);
    return sum;
}

// The dense copy of a sparse matrix of order n (both triangles stored).
DenseMatrix dense_of(const CscMatrix& a) {
    DenseMatrix d(a.nrows, a.ncols);
    for (std::size_t c = 0; c < a.ncols; ++c)
        for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p)
            d.data[c * a.nrows + a.row_idx[p]] += a.values[p];
    return d;
}

// Whether the p lowest pairs of nf free DOFs come from the dense solver: p is
// a large share of nf (the iteration's block of 2p columns then costs more
// per iteration than the dense solve does once), and the dense matrices with
// LAPACK's workspace (about 4 nf^2 values) take at most half the memory.
bool dense_suits(std::size_t p, std::size_t nf) {
    if (nf > kDenseEigenMaxOrder) return false;
    if (static_cast<double>(p) < kDenseModeShare * static_cast<double>(nf)) return false;
    const double need = kDenseMatrices * static_cast<double>(nf) * static_cast<double>(nf) * sizeof(double);
    const double have = usable_memory_bytes();
    return have <= 0.0 || need <= kDenseMemoryShare * have;
}

}  // namespace

double eigen_solve_work(std::size_t p, std::size_t nf) {
    const double n = static_cast<double>(nf);
    if (nf <= kDenseEigenMaxOrder && static_cast<double>(std::min(p, nf)) >= kDenseModeShare * n) return n * n * n;
    const double q = static_cast<double>(iteration_block_width(std::min(p, nf), nf));
    return kIterativeWorkFactor * n * q * q;
}

namespace {

// The pairs of B x = theta S x with the p values mu = 1 / theta nearest zero,
// as the iteration gives them. The DOFs where B is zero (massless warping,
// rotations a lumped mass leaves without inertia) have no pair of their own:
// they are condensed out of S first (S_red = S_kk - S_kz S_zz^-1 S_zk, their
// values then x_z = -S_zz^-1 S_zk x_k, so that x^T S x = x_k^T S_red x_k),
// and theta at or below the solver's round-off (kDenseRoundOff x 2^-52 of
// the largest) is no pair either. None when S is not positive definite.
std::optional<RitzPairs> dense_ritz_pairs(const CscMatrix& s, const CscMatrix& b, std::size_t p) {
    const std::size_t nf = s.nrows;
    std::vector<bool> has_b(nf, false);
    for (std::size_t c = 0; c < b.ncols; ++c)
        for (std::size_t q = b.col_ptr[c]; q < b.col_ptr[c + 1]; ++q)
            if (b.values[q] != 0.0) has_b[c] = has_b[b.row_idx[q]] = true;
    std::vector<Eigen::Index> kept, zero;
    for (std::size_t i = 0; i < nf; ++i) (has_b[i] ? kept : zero).push_back(static_cast<Eigen::Index>(i));
    const auto nk = static_cast<Eigen::Index>(kept.size());
    const auto nz = static_cast<Eigen::Index>(zero.size());

    const DenseMatrix s_full = dense_of(s);
    const DenseMatrix b_full = dense_of(b);
    const ConstMatrixMap sm = view(s_full);
    const ConstMatrixMap bm = view(b_full);
    DenseMatrix s_red(kept.size(), kept.size());
    DenseMatrix b_red(kept.size(), kept.size());
    MatrixMap sr(s_red.data.data(), nk, nk);
    MatrixMap br(b_red.data.data(), nk, nk);
    sr = sm(kept, kept);
    br = bm(kept, kept);
    Eigen::MatrixXd back;  // x_z = back x_k
    if (nz > 0) {
        const Eigen::LLT<Eigen::MatrixXd> s_zz(sm(zero, zero));
        if (s_zz.info() != Eigen::Success) return std::nullopt;
        back = -s_zz.solve(sm(zero, kept));
        sr += sm(kept, zero) * back;
        sr = (sr + sr.transpose()).eval() * 0.5;
    }
    std::optional<DenseEigenSolution> eig =
        dense_symmetric_definite_eigen(std::move(b_red), std::move(s_red));
    if (!eig) return std::nullopt;
    double largest = 0.0;
    for (const double theta : eig->values) largest = std::max(largest, std::fabs(theta));
    const double floor = std::max(kRitzValueFloor, kDenseRoundOff * kRitzValueFloor * largest);
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < eig->values.size(); ++k)
        if (std::fabs(eig->values[k]) > floor) order.push_back(k);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t c) {
        return std::fabs(eig->values[a]) > std::fabs(eig->values[c]);
    });
    const std::size_t r = std::min(p, order.size());
    RitzPairs pairs;
    pairs.requested = p;
    pairs.iterations = 1;
    pairs.converged = true;
    pairs.vectors = DenseMatrix(nf, r);
    MatrixMap out(pairs.vectors.data.data(), static_cast<Eigen::Index>(nf), static_cast<Eigen::Index>(r));
    const ConstMatrixMap x_k = view(eig->vectors);
    for (std::size_t k = 0; k < r; ++k) {
        const auto column = static_cast<Eigen::Index>(order[k]);
        pairs.values.push_back(1.0 / eig->values[order[k]]);
        for (Eigen::Index i = 0; i < nk; ++i)
            out(kept[static_cast<std::size_t>(i)], static_cast<Eigen::Index>(k)) = x_k(i, column);
        if (nz > 0) {
            const Eigen::VectorXd x_z = back * x_k.col(column);
            for (Eigen::Index i = 0; i < nz; ++i)
                out(zero[static_cast<std::size_t>(i)], static_cast<Eigen::Index>(k)) = x_z(i);
        }
    }
    return pairs;
}

}  // namespace

CscMatrix restrict_to_free_dofs(const CscMatrix& a, std::span<const std::size_t> free_index, std::size_t nf) {
    SparseAssembler assembler(nf, a.nnz());
    for (std::size_t c = 0; c < a.ncols && c < free_index.size(); ++c) {
        const std::size_t fc = free_index[c];
        if (fc == kNotFree) continue;
        for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p) {
            const std::size_t r = a.row_idx[p];
            if (r >= free_index.size() || free_index[r] == kNotFree) continue;
            if (a.values[p] == 0.0) continue;  // NaN is kept
            assembler.push(free_index[r], fc, a.values[p]);
        }
    }
    return build_csc(assembler);
}

CscMatrix shifted_stiffness(const CscMatrix& kf, const CscMatrix& bf, double sigma) {
    SparseAssembler assembler(kf.nrows, kf.nnz() + bf.nnz());
    const auto push_scaled = [&](const CscMatrix& a, double factor) {
        for (std::size_t c = 0; c < a.ncols; ++c)
            for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p) {
                const double v = a.values[p] * factor;
                if (v != 0.0) assembler.push(a.row_idx[p], c, v);
            }
    };
    push_scaled(kf, 1.0);
    push_scaled(bf, sigma);
    return build_csc(assembler);
}

namespace {

// K restricted to the DOFs `constrained` leaves free, not yet factorised.
FreeDofStiffness restricted_stiffness(const CscMatrix& k, std::span<const std::size_t> constrained,
                                      const DofGroups* groups) {
    const std::size_t n = k.nrows;
    if (n == 0) throw Error(messages::kEigenEmptySystem);
    FreeDofStiffness out;
    out.free_index.assign(n, 0);
    for (const std::size_t d : constrained)
        if (d < n) out.free_index[d] = kNotFree;
    for (std::size_t i = 0; i < n; ++i)
        if (out.free_index[i] != kNotFree) {
            out.free_index[i] = out.free_dofs.size();
            out.free_dofs.push_back(i);
        }
    if (out.free_dofs.empty()) throw NothingToMove(messages::kEigenAllConstrained);
    out.kf = restrict_to_free_dofs(k, out.free_index, out.free_dofs.size());
    if (groups != nullptr && groups->size() == n) {
        auto free_groups = std::make_shared<DofGroups>(out.free_dofs.size());
        for (std::size_t i = 0; i < out.free_dofs.size(); ++i) (*free_groups)[i] = (*groups)[out.free_dofs[i]];
        out.groups = std::move(free_groups);
    }
    return out;
}

void factorise_in_place(FreeDofStiffness& k) {
    k.solver.set_dof_groups(k.groups);
    k.solver.analyse(k.kf);
    k.solver.factorise(k.kf);
}

// B on the free DOFs of `k`; refuses a B that is zero there and, before
// anything of the block's size is made, a block that cannot fit.
CscMatrix checked_free_b(const FreeDofStiffness& k, const CscMatrix& b, std::size_t mode_count) {
    CscMatrix bf = restrict_to_free_dofs(b, k.free_index, k.free_dofs.size());
    if (bf.nnz() == 0) throw NothingToMove(messages::kEigenZeroB);
    const std::size_t nf = k.free_dofs.size();
    const std::size_t p = std::min(mode_count, nf);
    if (!dense_suits(p, nf)) {
        const std::size_t q = iteration_block_width(p, nf);
        check_block_fits(mode_count, nf, q,
                         krylov_suits(p, nf) ? krylov_columns(q, krylov_block_width(q)) : kIterationBlocks * q);
    }
    return bf;
}

// The first look of `EigenSolve`: after this many columns of the
// unshifted Krylov iteration, wanted values all within kClusterSpread of
// the lowest send the solve to a shift toward kFirstLookShare of it (above
// the lowest eigenvalue: Ritz values approach their eigenvalues from above),
// from the look's vectors, unless the caller expects to stop at its coarse
// tolerance there (`EigenSolve::keep_unshifted`): a solve that ends there
// makes no second factorisation. On the
// tall 4,961-node building of bench/buckling_peers_bench.py (ten sway modes
// within 1.19 of each other) the drawn model's solve took 288 columns
// unshifted and 40 + 188 so; on the 4,851-node building of eigen_bench.py
// (spread 2.5) the look and the second factor would cost 18 %, and the gate
// leaves its iteration as it is.
constexpr std::size_t kFirstLookColumns = 40;
constexpr double kFirstLookShare = 0.8;
constexpr double kClusterSpread = 1.5;

}  // namespace

void copy_run_status(const RitzPairs& ritz, EigenSolution& solution) {
    solution.requested = ritz.requested;
    solution.iterations = ritz.iterations;
    solution.converged = ritz.converged;
    solution.unconverged = ritz.unconverged;
    solution.stalled = ritz.stalled;
    solution.measure = ritz.measure;
    solution.reached = ritz.reached;
    solution.tolerance = ritz.tolerance;
    solution.coarse = ritz.coarse;
}

namespace {

// The pairs of `ritz` on the free DOFs of `k` over every DOF, their values
// less the shift `sigma`, in ascending eigenvalue.
EigenSolution solution_of(const RitzPairs& ritz, double sigma, const FreeDofStiffness& k) {
    EigenSolution solution;
    const std::size_t n = k.free_index.size();
    const std::size_t nf = k.free_dofs.size();
    solution.shift = sigma;
    solution.free_dofs = nf;
    copy_run_status(ritz, solution);
    solution.pairs.reserve(ritz.values.size());
    for (std::size_t j = 0; j < ritz.values.size(); ++j) {
        EigenPair pair;
        pair.mode_vector.assign(n, 0.0);
        const double* column = ritz.vectors.data.data() + j * nf;
        for (std::size_t i = 0; i < nf; ++i) pair.mode_vector[k.free_dofs[i]] = column[i];
        // Within the iteration's own tolerance of the shift, mu - sigma has
        // no significant digit left: a rigid-body motion is exactly 0.
        const double lambda = ritz.values[j] - sigma;
        pair.eigenvalue = std::fabs(lambda) <= kRigidBodyShiftShare * sigma ? 0.0 : lambda;
        solution.pairs.push_back(std::move(pair));
    }
    std::stable_sort(solution.pairs.begin(), solution.pairs.end(),
                     [](const EigenPair& a, const EigenPair& b) { return a.eigenvalue < b.eigenvalue; });
    return solution;
}

// The solver of a shifted stiffness on the free DOFs of `k`, analysed and
// factorised by Cholesky alone (no factor where it is not positive
// definite).
std::unique_ptr<SparseSolver> cholesky_solver(const FreeDofStiffness& k, const CscMatrix& s) {
    auto solver = std::make_unique<SparseSolver>(SparseSolverOptions{.fallback = CholeskyFallback::None});
    solver->set_dof_groups(k.groups);
    solver->analyse(s);
    if (solver->factorise(s) != FactorKind::Cholesky) solver.reset();
    return solver;
}

// The guesses over every DOF of `k` on its free DOFs.
DenseMatrix free_guesses(const FreeDofStiffness& k, const DenseMatrix& start) {
    const std::size_t nf = k.free_dofs.size();
    DenseMatrix start_free(nf, start.ncols);
    for (std::size_t j = 0; j < start.ncols; ++j)
        for (std::size_t i = 0; i < nf; ++i) start_free.data[j * nf + i] = start.data[j * start.nrows + k.free_dofs[i]];
    return start_free;
}

}  // namespace

// One pencil (S, B) and the iteration on it: S is K or a shifted K, solved
// by `solver`; `sigma` the shift the pairs carry.
struct EigenSolve::Attempt {
    double sigma = 0.0;
    CscMatrix shifted;  // S where it is not K
    std::unique_ptr<SparseSolver> own_solver;
    std::unique_ptr<SparseShiftedPencil> pencil;
    std::unique_ptr<BlockKrylov> krylov;
    // A breakdown ends the attempt without pairs rather than the call.
    bool tolerant = true;
    const DenseMatrix* guesses = nullptr;
    // The pairs of `krylov` where the iteration does not take them.
    bool finished = false;
    std::optional<RitzPairs> pairs;
    RitzPairs rough;  // at a coarse stop
};

EigenSolve::EigenSolve(const FreeDofStiffness& k, const CscMatrix& b, const EigenOptions& options)
    : k_(k), options_(options) {
    if (b.nrows != k.free_index.size() || k.kf.nrows != k.free_dofs.size() ||
        (options.start != nullptr && options.start->nrows != k.free_index.size()))
        throw InternalError(messages::kEigenInputsDoNotFit);
    if (options.mode_count == 0) {
        stage_ = Stage::Done;
        return;
    }
    prepare(checked_free_b(k, b, options.mode_count));
}

EigenSolve::EigenSolve(const FreeDofStiffness& k, CscMatrix bf, const EigenOptions& options, CheckedB)
    : k_(k), options_(options) {
    prepare(std::move(bf));
}

void EigenSolve::prepare(CscMatrix bf) {
    const EigenOptions& options = options_;
    const FreeDofStiffness& k = k_;
    bf_ = std::move(bf);
    if (options.start != nullptr && options.start->ncols > 0) {
        start_ = free_guesses(k, *options.start);
        guesses_ = &start_;
    }
    nf_ = k.kf.nrows;
    p_ = std::min(options.mode_count, nf_);
    dense_ = dense_suits(p_, nf_);
    trace_k_ = stored_diagonal_magnitude(k.kf);
    trace_b_ = stored_diagonal_magnitude(bf_);
    round_off_ = kRoundOffEigenvalueShare * trace_k_ / trace_b_;
}

EigenSolve::~EigenSolve() = default;

const SparseSolver* EigenSolve::k_solver() {
    if (k_.factorised()) return &k_.solver;
    if (!k_.factor_deferred) return nullptr;
    if (!deferred_tried_) deferred_solver_ = cholesky_solver(k_, k_.kf);
    deferred_tried_ = true;
    return deferred_solver_.get();
}

// `step`, whose breakdown ends a tolerant attempt without pairs.
template <class Step>
void EigenSolve::guarded(Step&& step) {
    if (!attempt_->tolerant) {
        step();
        return;
    }
    try {
        step();
    } catch (const PencilBreakdown&) {
        attempt_->pairs.reset();
        attempt_->finished = true;
    }
}

void EigenSolve::begin(double sigma, const DenseMatrix* guesses, bool look, bool tolerant) {
    attempt_ = std::make_unique<Attempt>();
    Attempt& a = *attempt_;
    a.sigma = sigma;
    a.tolerant = tolerant;
    a.guesses = guesses;
    const SparseSolver* solver = nullptr;
    if (sigma == 0.0) {
        solver = k_solver();
    } else {
        a.shifted = shifted_stiffness(k_.kf, bf_, sigma);
        a.own_solver = cholesky_solver(k_, a.shifted);
        solver = a.own_solver.get();
    }
    const CscMatrix& s = sigma == 0.0 ? k_.kf : a.shifted;
    if (solver == nullptr) {
        if (!tolerant) throw Error(messages::kEigenShiftNotDefinite);
        a.finished = true;
        return;
    }
    guarded([&] {
        if (dense_) {
            a.pairs = dense_ritz_pairs(s, bf_, p_);
            a.finished = true;
            return;
        }
        a.pencil = std::make_unique<SparseShiftedPencil>(s, bf_, *solver);
        if (krylov_suits(p_, nf_)) {
            a.krylov = std::make_unique<BlockKrylov>(
                *a.pencil, KrylovOptions{.mode_count = options_.mode_count,
                                         .tolerance = options_.tolerance,
                                         .iteration_limit = options_.iteration_limit,
                                         .start = guesses,
                                         .look_columns = look ? kFirstLookColumns : 0,
                                         .coarse_tolerance = options_.coarse_tolerance});
            return;
        }
        a.pairs = subspace_iteration(*a.pencil, options_.mode_count, options_.tolerance, options_.iteration_limit,
                                     guesses);
        a.finished = true;
    });
}

std::optional<KrylovStop> EigenSolve::run_attempt() {
    Attempt& a = *attempt_;
    std::optional<KrylovStop> stop;
    while (!a.finished && !stop) {
        guarded([&] {
            const KrylovStop now = a.krylov->advance();
            if (now == KrylovStop::Refused) {
                a.pairs = subspace_iteration(*a.pencil, options_.mode_count, options_.tolerance,
                                             options_.iteration_limit, a.guesses);
                a.finished = true;
            } else if (now == KrylovStop::Done) {
                a.pairs = a.krylov->pairs();
                a.finished = true;
            } else if (now == KrylovStop::Coarse) {
                RitzPairs rough = a.krylov->pairs();
                if (fit_to_return(rough.values, a.sigma)) {
                    a.rough = std::move(rough);
                    stop = now;
                }
            } else {
                stop = now;
            }
        });
    }
    return stop;
}

bool EigenSolve::fit_to_return(const std::vector<double>& mu, double sigma) const {
    if (sigma < 0.0)
        return std::none_of(mu.begin(), mu.end(), [&](double v) { return !(std::fabs(v - sigma) > round_off_); });
    if (sigma > 0.0 || !(trace_k_ > 0.0 && trace_b_ > 0.0)) return true;
    return std::none_of(mu.begin(), mu.end(), [&](double v) { return !(std::fabs(v) > round_off_); });
}

bool EigenSolve::clustered(const std::vector<double>& mu) const {
    return mu.size() == p_ && std::all_of(mu.begin(), mu.end(), [](double v) { return v > 0.0; }) &&
           mu.back() <= kClusterSpread * mu.front();
}

EigenPause EigenSolve::advance() {
    if (pause_ == EigenPause::Look && !keep_unshifted_) {
        attempt_->pairs = attempt_->krylov->pairs();
        attempt_->finished = true;
    }
    pause_ = EigenPause::Done;
    keep_unshifted_ = false;
    for (;;) {
        if (stage_ == Stage::Done) return EigenPause::Done;
        if (!attempt_) {
            start_stage();
            continue;
        }
        if (const std::optional<KrylovStop> stop = run_attempt()) {
            if (*stop == KrylovStop::Coarse) {
                solution_ = solution_of(attempt_->rough, attempt_->sigma, k_);
                return pause_ = EigenPause::Coarse;
            }
            const std::vector<double>& mu = attempt_->krylov->look_values();
            if (!clustered(mu)) continue;
            look_highest_ = mu.back();
            if (options_.coarse_tolerance > 0.0) return pause_ = EigenPause::Look;
            attempt_->pairs = attempt_->krylov->pairs();
            attempt_->finished = true;
        }
        std::optional<RitzPairs> pairs = std::move(attempt_->pairs);
        const double sigma = attempt_->sigma;
        attempt_.reset();
        end_stage(std::move(pairs), sigma);
    }
}

void EigenSolve::start_stage() {
    switch (stage_) {
        case Stage::Target:
            if ((k_.factorised() || k_.factor_deferred) && !dense_ && options_.target > 0.0) {
                begin(-options_.target, guesses_, false, true);
                return;
            }
            stage_ = Stage::Unshifted;
            return;
        case Stage::Unshifted: {
            if (k_solver() == nullptr) {
                stage_ = Stage::Mechanism;
                return;
            }
            // A first look at the spectrum of a call without guesses or
            // target, which a clustered one sends to a shift.
            const bool looking = options_.first_look && guesses_ == nullptr && !(options_.target > 0.0) && !dense_ &&
                                 krylov_suits(p_, nf_);
            begin(0.0, guesses_, looking, true);
            return;
        }
        case Stage::LookShifted:
            begin(-kFirstLookShare * seen_.values.front(), &seen_.vectors, false, true);
            return;
        case Stage::LookUnshifted:
            begin(0.0, &seen_.vectors, false, true);
            return;
        case Stage::Mechanism: {
            if (!(trace_k_ > 0.0 && trace_b_ > 0.0)) throw Error(messages::kEigenNoShift);
            begin((trace_k_ * kShiftScale) / trace_b_, guesses_, false, false);
            return;
        }
        case Stage::Done:
            return;
    }
}

void EigenSolve::end_stage(std::optional<RitzPairs> pairs, double sigma) {
    // Pairs shifted toward a value that hold one of round-off there, or
    // unshifted ones that hold an eigenvalue of round-off (a mechanism whose
    // free motion rounding left a sliver of stiffness got through the
    // Cholesky), are no answer.
    if (pairs && !pairs->looked && stage_ != Stage::Mechanism && !fit_to_return(pairs->values, sigma)) pairs.reset();
    switch (stage_) {
        case Stage::Target:
            stage_ = Stage::Unshifted;
            break;
        case Stage::Unshifted:
            if (pairs && pairs->looked) {
                seen_ = std::move(*pairs);
                pairs.reset();
                stage_ = Stage::LookShifted;
                return;
            }
            stage_ = Stage::Mechanism;
            break;
        case Stage::LookShifted:
            stage_ = Stage::LookUnshifted;
            break;
        case Stage::LookUnshifted:
            stage_ = Stage::Mechanism;
            break;
        case Stage::Mechanism:
            if (!pairs) throw Error(messages::kEigenShiftNotDefinite);
            break;
        case Stage::Done:
            return;
    }
    if (!pairs) return;
    solution_ = solution_of(*pairs, sigma, k_);
    stage_ = Stage::Done;
}

FreeDofStiffness factorise_free_stiffness(const CscMatrix& k, std::span<const std::size_t> constrained,
                                          const DofGroups* groups) {
    FreeDofStiffness out = restricted_stiffness(k, constrained, groups);
    factorise_in_place(out);
    return out;
}

FreeDofStiffness restrict_free_stiffness(const CscMatrix& k, std::span<const std::size_t> constrained,
                                         const DofGroups* groups) {
    FreeDofStiffness out = restricted_stiffness(k, constrained, groups);
    out.factor_deferred = true;
    return out;
}

EigenSolution solve_generalized_eigen(const CscMatrix& k, const CscMatrix& b, std::span<const std::size_t> constrained,
                                      const EigenOptions& options, const DofGroups* groups) {
    if (k.nrows == 0) throw Error(messages::kEigenEmptySystem);
    if (options.mode_count == 0) return {};
    FreeDofStiffness kfree = restricted_stiffness(k, constrained, groups);
    // Refused before the factorisation, which for a large model costs more
    // than the answer is worth when the block cannot be held anyway.
    CscMatrix bf = checked_free_b(kfree, b, options.mode_count);
    factorise_in_place(kfree);
    EigenSolve solve(kfree, std::move(bf), options, EigenSolve::CheckedB{});
    while (solve.advance() != EigenPause::Done) {
    }
    return solve.solution();
}

EigenSolution solve_generalized_eigen(const FreeDofStiffness& k, const CscMatrix& b, const EigenOptions& options) {
    EigenSolve solve(k, b, options);
    while (solve.advance() != EigenPause::Done) {
    }
    return solve.solution();
}

}  // namespace zelk::kernels