// The tangent of the Newton solve (newton_solve.hpp) and its factor: the
// internal forces at a state, K_es, K_t and the Newton direction.
#include "nonlinear/newton_solve.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "assembly/stiffness.hpp"
#include "core/error.hpp"
#include "elements/geometric_stiffness.hpp"
#include "kernels/krylov.hpp"
#include "linear/active_set.hpp"
#include "nonlinear/load_vector.hpp"

namespace zelk::nonlinear::detail {

CscMatrix NewtonSolve::elastic_on_tangent_pattern() const {
    CscMatrix k_es = terms_->pattern().matrix();
    std::copy(stiffness_.k_es_values->begin(), stiffness_.k_es_values->end(), k_es.values.begin());
    return k_es;
}

DofVector NewtonSolve::internal_forces(std::span<const double> u, bool with_geometric) const {
    return internal_force_vector(prepared_, state_, u, with_geometric, terms_.get());
}

const CscMatrix& NewtonSolve::tangent_at_state() {
    const ScopedTimer timer(perf_.geometric_assembly);
    stiffness_.axial = axial_terms(prepared_, state_, *terms_, u_);
    fill_tangent(prepared_, state_, *terms_, *stiffness_.axial, *stiffness_.k_es_values, tangent_storage());
    return stiffness_.k_t;
}

CscMatrix& NewtonSolve::tangent_storage() {
    if (stiffness_.k_t.values.empty()) stiffness_.k_t = terms_->pattern().matrix();
    return stiffness_.k_t;
}

DofVector NewtonSolve::newton_direction(std::span<const double> rhs, DofVector du, bool fresh) {
    if (setup_.rigid || !tangent_.factor_valid()) return du;
    if (!fresh) tangent_at_state();
    const bool coupled =
        std::any_of(stiffness_.axial->acting.begin(), stiffness_.axial->acting.end(), [](char a) { return a != 0; });
    if (fresh && !coupled) return du;
    const ScopedTimer timer(perf_.krylov);
    const double penalty = tangent_.penalty();
    // K_t is checked once for the products of the iteration.
    const kernels::CheckedSymmetric k_t(stiffness_.k_t);
    DenseMatrix product;
    std::vector<double> scratch;
    const kernels::LinearOperator jacobian = [&](std::span<const double> z) {
        kernels::symmetric_sparse_mul_dense_into(k_t, column_of(z), product, scratch);
        DofVector out = product.data;
        DofVector coupling(z.size(), 0.0);
        add_axial_coupling(*terms_, *stiffness_.axial, z, coupling);
        for (const std::size_t d : setup_.constrained) coupling[d] = 0.0;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] += coupling[i];
        for (const std::size_t d : setup_.constrained) out[d] += penalty * z[d];
        return out;
    };
    return krylov_direction(jacobian, [&](std::span<const double> v) { return tangent_.apply_factor(v); }, rhs,
                            std::move(du));
}

DofVector NewtonSolve::krylov_direction(const kernels::LinearOperator& jacobian, const kernels::LinearOperator& factor,
                                        std::span<const double> rhs, DofVector du) {
    kernels::KrylovResult r =
        kernels::preconditioned_gmres(jacobian, factor, rhs, kDirectionTolerance, kDirectionSolves);
    perf_.krylov_solves += r.dimensions;
    if (r.dimensions == 0) return du;
    return std::move(r.x);
}

DofVector NewtonSolve::tangent_times(const CscMatrix& k_g, std::span<const double> x) const {
    DofVector y = sparse_times(stiffness_.k_es, x);
    const DofVector g = sparse_times(k_g, x);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] += g[i];
    return y;
}

DofVector NewtonSolve::rigid_newton_direction(const ReducedJacobian& j, std::span<const double> rhs, DofVector du) {
    stiffness_.axial = axial_terms(prepared_, state_, *terms_, u_);
    const bool members =
        std::any_of(stiffness_.axial->acting.begin(), stiffness_.axial->acting.end(), [](char a) { return a != 0; });
    const double threshold = elements::geometric_force_threshold(options_);
    const bool links = std::any_of(j.links.tensions.begin(), j.links.tensions.end(),
                                   [&](double t) { return !(std::fabs(t) < threshold); });
    if (!members && !links) return du;
    const ScopedTimer timer(perf_.krylov);
    const kernels::LinearOperator jacobian = [&](std::span<const double> z) {
        DofVector out = sparse_times(j.k_r, z);
        const DofVector w = expand(z);
        DofVector coupling(w.size(), 0.0);
        if (members) add_axial_coupling(*terms_, *stiffness_.axial, w, coupling);
        if (links) {
            const std::vector<double> change = assembly::rigid_edge_tensions(
                prepared_, setup_.transform->links, tangent_times(j.k_g, w), setup_.link_supports);
            assembly::add_rigid_link_tension_change(prepared_, *setup_.transform, j.links.tensions, u_, change, false,
                                                    coupling);
        }
        DofVector reduced = reduce_vector(coupling);
        for (const assembly::ReducedConstraint& c : j.constraints)
            if (c.method != assembly::ConstraintMethod::Penalty) reduced[c.column] = 0.0;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] += reduced[i];
        return out;
    };
    return krylov_direction(
        jacobian, [&](std::span<const double> v) { return tangent_.apply_reduced_factor(v); }, rhs,
        std::move(du));
}

std::optional<DofVector> NewtonSolve::trial_internal_forces(std::span<const double> u) const {
    try {
        return internal_forces(u, true);
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<DofVector> NewtonSolve::trial_forces_with_links(std::span<const double> u,
                                                              std::span<const double> load) const {
    std::optional<DofVector> f = trial_internal_forces(u);
    if (f) add_rigid_link_forces(prepared_, *setup_.transform, u, load, setup_.link_supports, *f);
    return f;
}

CscMatrix NewtonSolve::geometric_stiffness() {
    const ScopedTimer timer(perf_.geometric_assembly);
    return assembly::assemble_geometric_stiffness(prepared_, state_, false);
}

void NewtonSolve::form_elastic_with_springs() {
    const std::vector<DiagonalPair> springs =
        stiffness_.constant_springs ? *stiffness_.constant_springs : assembly::support_springs(prepared_, state_);
    if (!setup_.rigid) {
        // K_es only as values on the tangent's pattern: K_e, then the springs
        // on the diagonal in their order. Springs that stay need no K_e
        // beside it: its values become K_es's, once per K_e cached.
        const TangentPattern& pattern = terms_->pattern();
        std::shared_ptr<std::vector<double>> values;
        if (stiffness_.constant_springs) {
            // Formed already from this K_e, or taken from the sets before.
            if (stiffness_.k_e_values.empty()) return;
            values = std::make_shared<std::vector<double>>(std::move(stiffness_.k_e_values));
            stiffness_.k_e_values.clear();
        } else {
            values = std::make_shared<std::vector<double>>(stiffness_.k_e_values);
        }
        for (const auto& [dof, k] : springs) (*values)[pattern.diagonal(dof)] += k;
        stiffness_.k_es_values = std::move(values);
        if (shares_elastic()) shared_elastic_->offer(stiffness_.elastic_cache->first, springs, stiffness_.k_es_values);
        return;
    }
    stiffness_.k_es = stiffness_.elastic_cache->second;
    if (!springs.empty() && !kernels::add_to_diagonal_in_place(stiffness_.k_es, springs))
        stiffness_.k_es = kernels::add_to_diagonal(stiffness_.elastic_cache->second, springs);
    stiffness_.reduced_elastic = reduce_matrix(stiffness_.k_es);
}

void NewtonSolve::update_load_vector() {
    if (std::optional<DofVector> f = second_order_load_vector(prepared_, state_, req_.reference, u_))
        loads_.load = std::move(*f);
}

void NewtonSolve::form_elastic() {
    const ScopedTimer timer(perf_.elastic_assembly);
    ActiveSetSignature signature = active_set_signature(active_);
    // Curved hinges change K_e with their secants: the cache holds
    // only while their state stays.
    if (stiffness_.elastic_cache && stiffness_.elastic_cache->first == signature &&
        !(setup_.hinges && connectors_.state_changed)) {
        ++perf_.elastic_cache_hits;
    } else {
        ++perf_.elastic_cache_misses;
        cache_elastic(std::move(signature));
        connectors_.state_changed = false;
        tangent_.invalidate_factor();  // another elastic stiffness: no factor of it yet
    }
    form_elastic_with_springs();
}

void NewtonSolve::cache_elastic(ActiveSetSignature signature) {
    if (!setup_.rigid) {
        if (shares_elastic()) {
            if (SharedElastic::Values shared = shared_elastic_->find(signature, *stiffness_.constant_springs)) {
                stiffness_.k_e_values.clear();
                stiffness_.k_es_values = std::move(shared);
                stiffness_.elastic_cache.emplace(std::move(signature), CscMatrix());
                return;
            }
        }
        // Summed on the tangent's pattern entry by entry in the order the
        // assembled matrix sums them: the same values, without the matrix
        // and its triplets (on the 5 x 5 x 26 building of the peers
        // benchmark 16 MB, the peak of every solve).
        const TangentPattern& pattern = terms_->pattern();
        std::vector<double>& values = stiffness_.k_e_values;
        values.assign(pattern.size(), 0.0);
        assembly::for_each_elastic_entry(prepared_, state_,
                                         [&](elements::DofIndex r, elements::DofIndex c, double v) {
                                             values[pattern.place(r, c)] += v;
                                         });
        stiffness_.elastic_cache.emplace(std::move(signature), CscMatrix());
        return;
    }
    stiffness_.elastic_cache.emplace(std::move(signature), assembly::assemble_elastic_stiffness(prepared_, state_));
}

bool NewtonSolve::shares_elastic() const {
    return shared_elastic_ && !setup_.rigid && !setup_.hinges && stiffness_.constant_springs &&
           state_.trial.hinge_end_forces.empty();
}

void NewtonSolve::refresh_springs_if_due() {
    if (setup_.hinges && !state_.trial.hinge_end_forces.empty() && connectors_.state_changed) {
        // The hinge secants of the last accepted update.
        connectors_.state_changed = false;
        {
            const ScopedTimer timer(perf_.elastic_assembly);
            cache_elastic(active_set_signature(active_));
            form_elastic_with_springs();
        }
        convergence_.allowed = true;
        tangent_.invalidate_factor();
        // The forces of the accepted point were found with the secants
        // before this refresh: measured with them, a point would pass
        // for converged while its connectors disagree with its forces
        // (a step behind along the load path). Below the tolerance a
        // connector walking on its secant may lag by what is left of its
        // walk: the lag is reported (`hinge_secant_not_settled`) instead
        // of refining, and the state with the secants it was solved with.
        if (connectors_.moved) {
            f_int_cache_.reset();
            connectors_.lagging_secants.reset();
        }
        return;
    }
    // The connectors' stiffness is the one their forces ask for.
    if (setup_.hinges && !state_.trial.hinge_end_forces.empty()) convergence_.allowed = true;
    if (!setup_.support_curves || !stiffness_.springs_refreshed_in_pass || supported_.empty()) return;
    form_elastic_with_springs();
    convergence_.allowed = true;
    tangent_.invalidate_factor();
    // The internal forces of the accepted point hold the springs it was
    // found with; measured with those, a point would pass for converged
    // while its springs disagree with its forces.
    f_int_cache_.reset();
}

}  // namespace zelk::nonlinear::detail
