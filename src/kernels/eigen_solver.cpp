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

namespace zelk::kernels {

using namespace eigen_blocks;

namespace {

constexpr const char* kEmptySystem = "Eigen solve: empty system (no DOFs).";
constexpr const char* kAllConstrained = "Eigen solve: every DOF is constrained.";
constexpr const char* kZeroB =
    "Eigen solve: the B matrix (mass or geometric stiffness) is zero on all free DOFs — nothing to vibrate / buckle.";
constexpr const char* kNoShift =
    "Eigen solve: the stiffness matrix is not positive-definite on the free DOFs and a spectral shift could not be "
    "formed. Is the structure adequately supported (no rigid-body mechanism)?";
constexpr const char* kShiftNotDefinite =
    "Eigen solve: the stiffness matrix is not positive-definite on the free DOFs even after a spectral shift — check "
    "for a genuine mechanism or a zero-stiffness DOF.";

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
    if (n == 0) throw Error(kEmptySystem);
    FreeDofStiffness out;
    out.free_index.assign(n, 0);
    for (const std::size_t d : constrained)
        if (d < n) out.free_index[d] = kNotFree;
    for (std::size_t i = 0; i < n; ++i)
        if (out.free_index[i] != kNotFree) {
            out.free_index[i] = out.free_dofs.size();
            out.free_dofs.push_back(i);
        }
    if (out.free_dofs.empty()) throw NothingToMove(kAllConstrained);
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
    if (bf.nnz() == 0) throw NothingToMove(kZeroB);
    const std::size_t nf = k.free_dofs.size();
    const std::size_t p = std::min(mode_count, nf);
    if (!dense_suits(p, nf)) {
        const std::size_t q = iteration_block_width(p, nf);
        check_block_fits(mode_count, nf, q,
                         krylov_suits(p, nf) ? krylov_columns(q, krylov_block_width(q)) : kIterationBlocks * q);
    }
    return bf;
}

// The first look of `eigen_pairs`: after this many columns of the
// unshifted Krylov iteration, wanted values all within kClusterSpread of
// the lowest send the solve to a shift toward kFirstLookShare of it, unless
// a coarse stop is expected there (`CoarseStop::expected`). On the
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

// The pairs on the free DOFs of `k` (its factor, when it has one, serves
// the unshifted pencil).
EigenSolution eigen_pairs(const FreeDofStiffness& k, const CscMatrix& bf, std::size_t mode_count, double tolerance,
                          std::uint32_t iteration_limit, const DenseMatrix* start = nullptr, double target = 0.0,
                          bool first_look = false, const CoarseStop* coarse = nullptr) {
    const CscMatrix& kf = k.kf;
    const std::size_t nf = kf.nrows;
    const std::size_t p = std::min(mode_count, nf);
    const bool dense = dense_suits(p, nf);

    // The pairs with S factorised by `solver` (Cholesky alone: a K or S that
    // is not positive definite is no operator; the analyses' messages reach
    // the caller as they are), from `guesses` where given: the whole dense
    // pencil at once where most of the modes are asked for, else the
    // iteration (the Krylov one with `look`, where given, and `coarse`,
    // asked with the pairs less the shift `sigma` of S).
    const auto pairs_of = [&](const CscMatrix& s, double sigma, const SparseSolver& solver,
                              const DenseMatrix* guesses, const KrylovLook* look) -> std::optional<RitzPairs> {
        if (dense) return dense_ritz_pairs(s, bf, p);
        const SparseShiftedPencil pencil(s, bf, solver);
        if (krylov_suits(p, nf)) {
            std::optional<KrylovCoarseStop> krylov_coarse;
            if (coarse != nullptr)
                krylov_coarse = KrylovCoarseStop{coarse->tolerance, [&, sigma](const RitzPairs& rough) {
                                                     return coarse->enough(solution_of(rough, sigma, k));
                                                 }};
            if (std::optional<RitzPairs> pairs =
                    block_krylov_iteration(pencil, mode_count, tolerance, iteration_limit, guesses, look,
                                           krylov_coarse ? &*krylov_coarse : nullptr))
                return pairs;
        }
        return subspace_iteration(pencil, mode_count, tolerance, iteration_limit, guesses);
    };
    // The same where the iteration breaks on a pencil that is no operator
    // (none then): a mechanism's rounding, or a shift past an eigenvalue.
    const auto pairs_if_operator = [&](const CscMatrix& s, double sigma, const SparseSolver& solver,
                                       const DenseMatrix* guesses,
                                       const KrylovLook* look = nullptr) -> std::optional<RitzPairs> {
        try {
            return pairs_of(s, sigma, solver, guesses, look);
        } catch (const PencilBreakdown&) {
        }
        return std::nullopt;
    };
    // The solver of K - sigma B, analysed and factorised by Cholesky alone.
    const auto shifted_solver = [&](const CscMatrix& s) {
        auto solver = std::make_unique<SparseSolver>(SparseSolverOptions{.fallback = CholeskyFallback::None});
        solver->set_dof_groups(k.groups);
        solver->analyse(s);
        const bool cholesky = solver->factorise(s) == FactorKind::Cholesky;
        return std::make_pair(std::move(solver), cholesky);
    };
    const double trace_k = stored_diagonal_magnitude(kf);
    const double trace_b = stored_diagonal_magnitude(bf);
    const double round_off = kRoundOffEigenvalueShare * trace_k / trace_b;
    // Shifted toward `toward` (above 0): S = K - toward B is positive
    // definite exactly where it lies below every positive eigenvalue, and the
    // pairs nearest it then converge in fewer steps than those nearest zero.
    // None where it is not, or the iteration fails on it, or meets a value of
    // round-off (a mechanism's, which the unshifted pencil tells).
    const auto shifted_pairs = [&](double toward, const DenseMatrix* guesses) -> std::optional<RitzPairs> {
        const CscMatrix s = shifted_stiffness(kf, bf, -toward);
        const auto [solver, cholesky] = shifted_solver(s);
        if (!cholesky) return std::nullopt;
        std::optional<RitzPairs> pairs = pairs_if_operator(s, -toward, *solver, guesses);
        if (pairs && std::any_of(pairs->values.begin(), pairs->values.end(),
                                 [&](double mu) { return !(std::fabs(mu + toward) > round_off); }))
            pairs.reset();
        return pairs;
    };
    double sigma = 0.0;
    std::optional<RitzPairs> ritz;
    // K's own factor: the one `k` holds, or, where it was deferred, formed
    // here once the unshifted pencil is needed (none where K is not positive
    // definite).
    std::unique_ptr<SparseSolver> deferred_solver;
    const auto k_solver = [&]() -> const SparseSolver* {
        if (k.factorised()) return &k.solver;
        if (!k.factor_deferred) return nullptr;
        if (!deferred_solver) {
            auto [solver, cholesky] = shifted_solver(kf);
            if (!cholesky) return nullptr;
            deferred_solver = std::move(solver);
        }
        return deferred_solver.get();
    };
    if ((k.factorised() || k.factor_deferred) && !dense && target > 0.0) {
        ritz = shifted_pairs(target, start);
        if (ritz) sigma = -target;
    }
    const SparseSolver* unshifted = ritz ? nullptr : k_solver();
    if (unshifted != nullptr) {
        // A first look at a spectrum whose wanted values all lie close above
        // zero (within kClusterSpread of the lowest), clustered: they then
        // converge far sooner shifted toward kFirstLookShare of the lowest
        // the look saw (above the lowest eigenvalue: Ritz values approach
        // their eigenvalues from above), starting from the look's vectors.
        // Where the caller expects to stop at its coarse tolerance, the
        // unshifted iteration goes on to it on K's factor instead: a solve
        // that ends there makes no second factorisation.
        const KrylovLook look{kFirstLookColumns, [&](std::span<const double> mu) {
                                  return mu.size() == p &&
                                         std::all_of(mu.begin(), mu.end(), [](double v) { return v > 0.0; }) &&
                                         mu.back() <= kClusterSpread * mu.front() &&
                                         !(coarse != nullptr && coarse->expected && coarse->expected(mu.back()));
                              }};
        const bool looking = first_look && start == nullptr && !(target > 0.0) && !dense && krylov_suits(p, nf);
        ritz = pairs_if_operator(kf, 0.0, *unshifted, start, looking ? &look : nullptr);
        if (ritz && ritz->looked) {
            const RitzPairs seen = std::move(*ritz);
            const double toward = kFirstLookShare * seen.values.front();
            ritz = shifted_pairs(toward, &seen.vectors);
            if (ritz) sigma = -toward;
            else ritz = pairs_if_operator(kf, 0.0, *unshifted, &seen.vectors);
        }
        // A mechanism whose free motion rounding left a sliver of stiffness
        // gets through the Cholesky: its rigid-body motion then is an
        // eigenvalue of round-off, or it breaks the iteration.
        const auto is_round_off = [&](double mu) { return !(std::fabs(mu) > round_off); };
        if (ritz && sigma == 0.0 && trace_k > 0.0 && trace_b > 0.0 &&
            std::any_of(ritz->values.begin(), ritz->values.end(), is_round_off))
            ritz.reset();
    }
    if (!ritz) {
        if (!(trace_k > 0.0 && trace_b > 0.0)) throw Error(kNoShift);
        sigma = (trace_k * kShiftScale) / trace_b;
        const CscMatrix s = shifted_stiffness(kf, bf, sigma);
        const auto [solver, cholesky] = shifted_solver(s);
        if (!cholesky) throw Error(kShiftNotDefinite);
        ritz = pairs_of(s, sigma, *solver, start, nullptr);
        if (!ritz) throw Error(kShiftNotDefinite);
    }

    return solution_of(*ritz, sigma, k);
}

}  // namespace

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
                                      std::size_t mode_count, double tolerance, std::uint32_t iteration_limit,
                                      const DofGroups* groups) {
    if (k.nrows == 0) throw Error(kEmptySystem);
    if (mode_count == 0) return {};
    FreeDofStiffness kfree = restricted_stiffness(k, constrained, groups);
    // Refused before the factorisation, which for a large model costs more
    // than the answer is worth when the block cannot be held anyway.
    const CscMatrix bf = checked_free_b(kfree, b, mode_count);
    factorise_in_place(kfree);
    return eigen_pairs(kfree, bf, mode_count, tolerance, iteration_limit);
}

EigenSolution solve_generalized_eigen(const FreeDofStiffness& k, const CscMatrix& b, std::size_t mode_count,
                                      double tolerance, std::uint32_t iteration_limit, const DenseMatrix* start,
                                      double target, bool first_look, const CoarseStop* coarse) {
    if (b.nrows != k.free_index.size() || k.kf.nrows != k.free_dofs.size() ||
        (start != nullptr && start->nrows != k.free_index.size()))
        throw InternalError("solve_generalized_eigen: B or the start vectors do not fit the stiffness on the free DOFs");
    if (mode_count == 0) return {};
    const CscMatrix bf = checked_free_b(k, b, mode_count);
    if (start == nullptr || start->ncols == 0)
        return eigen_pairs(k, bf, mode_count, tolerance, iteration_limit, nullptr, target, first_look, coarse);
    // The guesses on the free DOFs.
    const std::size_t nf = k.free_dofs.size();
    DenseMatrix start_free(nf, start->ncols);
    for (std::size_t j = 0; j < start->ncols; ++j)
        for (std::size_t i = 0; i < nf; ++i)
            start_free.data[j * nf + i] = start->data[j * start->nrows + k.free_dofs[i]];
    return eigen_pairs(k, bf, mode_count, tolerance, iteration_limit, &start_free, target, first_look, coarse);
}

}  // namespace zelk::kernels