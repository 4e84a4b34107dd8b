#include "kernels/subspace_iteration.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>

#include "core/cancel.hpp"
#include "kernels/messages.hpp"

namespace zelk::kernels {

using namespace eigen_blocks;

namespace {

struct RitzStep {
    std::vector<double> values;  // mu, sorted by |mu|, infinite ones last
    Eigen::MatrixXd vectors;     // reduced vectors in the same order
};

// The Rayleigh-Ritz step on the projected pencil: B* z = theta K* z with
// K* = L L^T, turned into the standard form C = L^-1 B* L^-T, symmetrised;
// mu = 1 / theta, infinite for |theta| <= 2^-52; reduced vectors L^-T z, so
// that y^T K* y = 1. Sorted (stably) by |mu|.
//
// Where K* is not positive definite in floating point (the block of a
// shifted mechanism, whose rigid-body motions the solve amplifies by
// 1 / sigma, holds nearly dependent directions in the metric of S), the step
// keeps the directions of K*'s own eigenvectors whose eigenvalues are above
// round-off (n 2^-52 of the largest) and works on those: fewer vectors, the
// same normalisation.
RitzStep rayleigh_ritz(const Eigen::MatrixXd& k_star, const Eigen::MatrixXd& b_star) {
    const Eigen::LLT<Eigen::MatrixXd> llt(k_star);
    Eigen::MatrixXd c;
    Eigen::MatrixXd l;
    Eigen::MatrixXd kept_directions;  // K*'s kept eigenvectors over the roots of their eigenvalues
    if (llt.info() == Eigen::Success) {
        l = llt.matrixL();
        for (Eigen::Index i = 0; i < l.rows(); ++i)
            if (l(i, i) == 0.0) throw PencilBreakdown(PencilBreakdown::Kind::TriangularSingular);
        const auto lower = l.triangularView<Eigen::Lower>();
        const Eigen::MatrixXd w = lower.solve(b_star);
        const Eigen::MatrixXd v = lower.solve(w.transpose());
        c = (v + v.transpose()) * 0.5;
    } else {
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> metric((k_star + k_star.transpose()) * 0.5);
        if (metric.info() != Eigen::Success) throw PencilBreakdown(PencilBreakdown::Kind::ReducedNotDefinite);
        const Eigen::VectorXd& values = metric.eigenvalues();  // ascending
        const double largest = values.size() > 0 ? values(values.size() - 1) : 0.0;
        const double floor = static_cast<double>(values.size()) * kRitzValueFloor * largest;
        Eigen::Index first = 0;
        while (first < values.size() && !(values(first) > floor)) ++first;
        if (!(largest > 0.0) || first == values.size()) throw PencilBreakdown(PencilBreakdown::Kind::ReducedNotDefinite);
        const Eigen::Index kept = values.size() - first;
        kept_directions =
            metric.eigenvectors().rightCols(kept) * values.tail(kept).cwiseSqrt().cwiseInverse().asDiagonal();
        const Eigen::MatrixXd projected = kept_directions.transpose() * b_star * kept_directions;
        c = (projected + projected.transpose()) * 0.5;
    }
    const Eigen::Index m = c.rows();
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(c);
    if (eig.info() != Eigen::Success) throw PencilBreakdown(PencilBreakdown::Kind::ReducedNotDefinite);
    const Eigen::MatrixXd y = l.size() > 0
                                  ? Eigen::MatrixXd(l.transpose().triangularView<Eigen::Upper>().solve(eig.eigenvectors()))
                                  : Eigen::MatrixXd(kept_directions * eig.eigenvectors());

    const RitzOrder ritz = ritz_order(eig.eigenvalues());
    RitzStep step;
    step.values.reserve(ritz.order.size());
    step.vectors.resize(k_star.rows(), m);
    for (std::size_t k = 0; k < ritz.order.size(); ++k) {
        step.values.push_back(ritz.mu[static_cast<std::size_t>(ritz.order[k])]);
        step.vectors.col(static_cast<Eigen::Index>(k)) = y.col(ritz.order[k]);
    }
    return step;
}

bool within_tolerance(double now, double before, double tolerance) {
    return std::fabs(now - before) <= tolerance * std::max(std::fabs(now), 1.0);
}

// The stagnation stop (kEigenDriftShare): fed the wanted values of every
// step, in the iteration's order, with whether each is still beyond the
// tolerance, it says when none of those has drifted over the last `window`
// steps. A step with another number of values starts the record again.
class DriftWatch {
public:
    explicit DriftWatch(std::size_t window) : window_(window) {}

    bool stalled(const std::vector<double>& values, const std::vector<bool>& moving) {
        if (!history_.empty() && history_.back().size() != values.size()) history_.clear();
        history_.push_back(values);
        if (history_.size() > window_ + 1) history_.pop_front();
        if (history_.size() < window_ + 1) return false;
        for (std::size_t k = 0; k < values.size(); ++k) {
            if (!moving[k]) continue;
            double path = 0.0;
            for (std::size_t i = 1; i < history_.size(); ++i) path += std::fabs(history_[i][k] - history_[i - 1][k]);
            const double net = std::fabs(history_.back()[k] - history_.front()[k]);
            if (net > kEigenDriftShare * path) return false;  // NaN: no drift
        }
        return true;
    }

private:
    std::size_t window_;
    std::deque<std::vector<double>> history_;
};

}  // namespace

RitzPairs subspace_iteration(const ShiftedPencil& pencil, std::size_t mode_count, double tolerance,
                             std::uint32_t iteration_limit, const DenseMatrix* start) {
    const std::size_t nf = pencil.dimension();
    const std::size_t p = std::min(mode_count, nf);
    if (p == 0) throw InternalError(messages::kEigenNoPairsWanted, "subspace_iteration");
    const std::size_t q = iteration_block_width(p, nf);
    check_block_fits(mode_count, nf, q, kIterationBlocks * q);

    RitzPairs result;
    result.requested = p;
    result.measure = EigenMeasure::Change;
    result.tolerance = eigen_tolerance(tolerance);
    const double tol = result.tolerance;
    try {
        // B X for the next iteration: of the start block, then (B Q) V for
        // X = Q V, the B Q that B* was made with.
        DenseMatrix bx = pencil.multiply_b(eigen_start_block(nf, q, start, q));
        std::vector<double> previous(p, std::numeric_limits<double>::infinity());
        DriftWatch drift(kEigenStallIterations);
        const std::uint32_t limit = std::max<std::uint32_t>(1, iteration_limit);
        for (std::uint32_t it = 0; it < limit; ++it) {
            cancellation_point();
            const DenseMatrix z = pencil.solve(bx);
            const DenseMatrix accepted = orthonormalise(z);
            if (accepted.ncols == 0) throw PencilBreakdown(PencilBreakdown::Kind::Collapsed);
            const Eigen::MatrixXd k_star = transpose_product(accepted, pencil.multiply_s(accepted));
            const DenseMatrix bq = pencil.multiply_b(accepted);
            const Eigen::MatrixXd b_star = transpose_product(accepted, bq);
            RitzStep step = rayleigh_ritz(k_star, b_star);
            bx = block_times_small(bq, step.vectors);

            // Pairs without a finite value sort last and are never kept: a
            // column that survived only by rounding is no mode.
            const auto finite = static_cast<std::size_t>(
                std::count_if(step.values.begin(), step.values.end(), [](double v) { return std::isfinite(v); }));
            const std::size_t r = std::min(finite, p);
            if (r == 0) throw PencilBreakdown(PencilBreakdown::Kind::Collapsed);
            std::vector<double> now(step.values.begin(), step.values.begin() + static_cast<std::ptrdiff_t>(r));

            result.iterations = it + 1;
            const bool comparable = it >= 1 && previous.size() == r;
            std::vector<bool> beyond(r, true);
            double reached = std::numeric_limits<double>::infinity();
            if (comparable) {
                reached = 0.0;
                for (std::size_t k = 0; k < r; ++k) {
                    beyond[k] = !within_tolerance(now[k], previous[k], tol);
                    reached = worst_of(reached, std::fabs(now[k] - previous[k]) / std::max(std::fabs(now[k]), 1.0));
                }
            }
            const auto moving = static_cast<std::size_t>(std::count(beyond.begin(), beyond.end(), true));
            result.unconverged = moving;
            result.reached = reached;
            result.converged = comparable && moving == 0;
            result.stalled = !result.converged && drift.stalled(now, beyond);
            result.values = now;
            if (result.converged || result.stalled || it + 1 == limit) {
                result.vectors = block_times_small(view(accepted), step.vectors.leftCols(static_cast<Eigen::Index>(r)));
                break;
            }
            previous = std::move(now);
        }
    } catch (const std::bad_alloc&) {
        refuse_block(mode_count, nf, q, kIterationBlocks * q);
    }
    return result;
}

}  // namespace zelk::kernels
