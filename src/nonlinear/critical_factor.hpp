// The critical load factor of a state's axial forces: the lowest positive
// beta with K + beta K_g singular on the DOFs the supports leave free, K the
// elastic stiffness with the support springs (positive definite there) and
// K_g the geometric stiffness of the state. beta > 1: the state is stable,
// and its axial forces taken beta times would buckle it; beta <= 1: the
// state lies at or past its critical load. The mode is the shape it buckles
// in.
//
// Two ways to it, each an eigen solve of a few pairs (an estimate, not a
// buckling analysis):
//  - `CriticalFactor`: K factorised once and every K_g measured on that
//    factor: the eigenvalues of (K, -K_g) nearest zero, the window widened
//    where members in tension fill it with negative ones. For a state whose
//    tangent is not positive definite (the first-order state of a load past
//    the limit).
//  - `state_critical_factor`: the lowest omega of K_t x = omega K x with the
//    tangent K_t = K + K_g of a state, beta = 1 / (1 - omega): no sign to
//    sort out, and a tangent that is not positive definite says at once that
//    the state lies past its critical load. For the equilibria of a solve.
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

// The eigenvalues asked for at first, and at most where none of them is
// positive.
inline constexpr std::size_t kCriticalWindow = 4;
inline constexpr std::size_t kCriticalWidestWindow = 64;
// Relative tolerance and iteration limit of the eigen solves.
inline constexpr double kCriticalTolerance = 1e-6;
inline constexpr std::uint32_t kCriticalIterations = 200;

struct CriticalMode {
    double factor = 0.0;        // beta
    std::vector<double> shape;  // over every DOF, 0 where held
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
    std::optional<CriticalMode> lowest_positive(const kernels::CscMatrix& k_g) const;

    // x with K x = f on the free DOFs, 0 at the held ones (of K's order):
    // the first-order state of the load f. None when unusable or it fails.
    std::optional<std::vector<double>> solve(std::span<const double> f) const;

private:
    std::unique_ptr<kernels::FreeDofStiffness> k_;
};

// The critical factor of a state from its tangent `k_t` and the elastic
// stiffness `k` (both of one order, both triangles stored), on the DOFs
// `held` leaves free.
struct StateCriticalFactor {
    // The tangent is positive definite on the free DOFs.
    bool stable = false;
    // beta and its mode; none where no compression softens the tangent
    // (omega >= 1) or the solve failed. Of a stable state only.
    std::optional<CriticalMode> mode;
};
StateCriticalFactor state_critical_factor(const kernels::CscMatrix& k_t, const kernels::CscMatrix& k,
                                          std::span<const std::size_t> held, const kernels::DofGroups* groups);

}  // namespace zelk::nonlinear
