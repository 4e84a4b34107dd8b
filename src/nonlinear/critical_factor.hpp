// The critical load factor of a state's axial forces: the lowest positive
// beta with K + beta K_g singular on the DOFs the supports leave free, K the
// elastic stiffness with the support springs (positive definite there) and
// K_g the geometric stiffness of the state. beta > 1: the state is stable,
// and its axial forces taken beta times would buckle it; beta <= 1: the
// state lies at or past its critical load. The mode is the shape it buckles
// in.
//
// K is factorised once and every K_g measured on that factor: the
// eigenvalues of (K, -K_g) nearest zero, an eigen solve of a few pairs (an
// estimate, not a buckling analysis), the window widened where members in
// tension fill it with negative ones (they buckle only under the load
// reversed); a later measure on the same factor starts from the window the
// one before ended with (and gives none at once after one found its widest
// window all negative), and from the mode of a nearby state where one is
// given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kernels/eigen_solver.hpp"
#include "kernels/sparse.hpp"

namespace zelk::nonlinear {

// The eigenvalues asked for at first (the one nearest zero is the critical
// factor where members in compression govern), and at most where none of
// them is positive; the window grows fourfold.
inline constexpr std::size_t kCriticalWindow = 1;
inline constexpr std::size_t kCriticalWidestWindow = 64;
// Relative tolerance and iteration limit of the eigen solves.
inline constexpr double kCriticalTolerance = 1e-4;
inline constexpr std::uint32_t kCriticalIterations = 200;

struct CriticalMode {
    double factor = 0.0;        // beta
    std::vector<double> shape;  // over every DOF, 0 where held
    double metric = 0.0;        // shape^T (-K_g) shape
};

class CriticalFactor {
public:
    // Factorises `k` on the DOFs `held` leaves free; `groups` as for
    // `kernels::factorise_free_stiffness`. Throws nothing: a K that cannot be
    // factorised, or is not positive definite there, leaves the object
    // unusable.
    CriticalFactor(const kernels::CscMatrix& k, std::span<const std::size_t> held,
                   const kernels::DofGroups* groups);

    // K is positive definite on the free DOFs: factors can be measured.
    bool usable() const { return k_ && k_->factorised(); }

    // The lowest positive beta for the geometric stiffness `k_g` (of K's
    // order, both triangles stored), with its mode; none when no positive one
    // lies among the eigenvalues nearest zero (no member buckles under the
    // state's forces taken larger: a structure in tension), or the solve
    // fails.
    // `start`, when given (over every DOF), is a guess of the mode that
    // the iteration starts from: the mode of a nearby state.
    // `widest`: the most eigenvalues looked at (a window of one where the
    // nearest to zero decides). `k_g` is taken over: the measure turns its
    // signs in its own storage (no copy beside it through the eigen solve).
    std::optional<CriticalMode> lowest_positive(kernels::CscMatrix k_g, std::span<const double> start = {},
                                                std::size_t widest = kCriticalWidestWindow) const;

    // x with K x = f on the free DOFs, 0 at the held ones (of K's order):
    // the first-order state of the load f. None when unusable or it fails.
    std::optional<std::vector<double>> solve(std::span<const double> f) const;

private:
    std::unique_ptr<kernels::FreeDofStiffness> k_;
    // The window the last measure ended with, where the next one starts;
    // whether a measure found its widest window all negative (the states
    // measured on one factor carry one load's forces, in tension there: none
    // of them is measured again).
    mutable std::size_t window_ = kCriticalWindow;
    mutable bool none_in_widest_ = false;
};

}  // namespace zelk::nonlinear
