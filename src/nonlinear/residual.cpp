/*
 * Measures how far the internal forces are from the applied load and words the messages for a
 * solve that stopped short of its criteria. Differences are taken dof by dof with the constrained
 * entries cleared, and ratios against the load use a reference of at least 1, so a tiny or zero
 * load does not blow them up. Where rigid links are eliminated, residual and load are first
 * reduced by the transform, and the link tensions contribute a stiffness and forces of their own.
 * The message functions only read figures handed to them.
 */
#include "nonlinear/residual.hpp"

#include <algorithm>
#include <cmath>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "document/diagnostic_codes.hpp"
#include "nonlinear/messages.hpp"

namespace zelk::nonlinear {

namespace {

// Above this relative residual (1 %) the message speaks of missing equilibrium, even where
// rounding could account for the size.
constexpr double kFloorWordingLimit = 0.01;
// A residual within this many times the rounding of the internal forces
// (machine epsilon times the sum of the magnitudes that cancel in them) is
// their rounding floor.
constexpr double kRoundingFloorMultiple = 100.0;
constexpr double kPercent = 100.0;

void check_same_length(std::size_t a, std::size_t b, const char* what) {
    if (a != b) throw InternalError(messages::kVectorLengths, what, a, b);
}

// The NaN test is needed because std::max(norm, 1.0) returns its first argument when the
// comparison is false, so NaN would pass through. A norm of 0.2 gives 1, a norm of 50 gives 50.
double reference_of(double norm) { return std::isnan(norm) ? 1.0 : std::max(norm, 1.0); }

}  // namespace

// Dividing moments by a length and warping terms by its square makes them comparable with forces,
// so one norm can cover all dofs. A median length of 4 gives 1 for translations, 0.25 for
// rotations and 0.0625 for warping.
DofVector dof_weights(const elements::DofLayout& layout, double median_length) {
    DofVector w(static_cast<std::size_t>(layout.total_dof_count()), 1.0);
    // The negated form also catches NaN. Without this exit a zero length would produce infinite
    // weights; with it all weights stay 1.
    if (!(median_length > 0.0)) return w;
    const double rotation = 1.0 / median_length;
    const double warping = rotation / median_length;
    const auto node_dofs = static_cast<std::size_t>(layout.node_dof_count);
    for (std::size_t i = 0; i < node_dofs; ++i) {
        // Relies on the node dofs coming first, in equal blocks of kDofsPerNode.
        const std::size_t k = i % elements::kDofsPerNode;
        if (k >= 3 && k <= 5) w[i] = rotation;
        if (k == 6) w[i] = warping;
    }
    // Dofs beyond the node block keep the weight 1 unless a connector lists them in axis group 3
    // or higher. An entry past the end of the vector is skipped.
    for (const elements::ConnectorDof& c : layout.connector_dofs)
        if (c.axis_group >= 3 && c.dof < w.size()) w[static_cast<std::size_t>(c.dof)] = rotation;
    return w;
}

double weighted_norm(std::span<const double> weights, std::span<const double> x) {
    check_same_length(weights.size(), x.size(), "weighted_norm");
    double sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double v = weights[i] * x[i];
        sum += v * v;
    }
    return std::sqrt(sum);
}

double euclidean_norm(std::span<const double> x) {
    double sum = 0.0;
    for (const double v : x) sum += v * v;
    return std::sqrt(sum);
}

double weighted_relative_residual(std::span<const double> r, std::span<const double> f,
                                  std::span<const double> weights) {
    return weighted_norm(weights, r) / reference_of(weighted_norm(weights, f));
}

DofVector constrained_difference(std::span<const double> f_int, std::span<const double> f,
                                 std::span<const std::size_t> constrained) {
    check_same_length(f_int.size(), f.size(), "constrained_difference");
    DofVector r(f_int.size());
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = f_int[i] - f[i];
    // At a constrained dof the difference is balanced by the support reaction, so it must not
    // count as out of balance. A dof listed twice is simply cleared twice.
    for (const std::size_t d : constrained) {
        if (d >= r.size()) index_out_of_bounds();
        r[d] = 0.0;
    }
    return r;
}

// The returned r is in full dofs on both paths; with a transform only `relative` is measured in
// the reduced system. The constraints list is used on that path alone.
ConstrainedResidual constrained_residual(std::span<const double> f_int, std::span<const double> f,
                                         std::span<const std::size_t> constrained,
                                         const assembly::RigidMpcTransform* transform,
                                         std::span<const assembly::ReducedConstraint> constraints) {
    ConstrainedResidual out;
    out.r = constrained_difference(f_int, f, constrained);
    if (transform == nullptr) {
        // No dof weights enter here, so forces and moments count with their plain values.
        out.relative = euclidean_norm(out.r) / std::max(euclidean_norm(f), 1.0);
        return out;
    }
    // Column 0 holds the residual and column 1 the load, so one product with the transposed
    // transform reduces both. The second copy starts at f.size() because the storage runs column
    // by column.
    kernels::DenseMatrix block(f.size(), 2);
    std::copy(out.r.begin(), out.r.end(), block.data.begin());
    std::copy(f.begin(), f.end(), block.data.begin() + static_cast<std::ptrdiff_t>(f.size()));
    kernels::DenseMatrix reduced = kernels::sparse_transpose_mul_dense(transform->t, block);
    const std::span<double> all(reduced.data);
    // Only the residual half is cleared of reactions, and this has to happen before its norm is
    // taken, or the reactions would count as missing equilibrium. The load half stays as it is for
    // the reference.
    assembly::remove_support_reactions(constraints, all.subspan(0, reduced.nrows));
    out.relative = euclidean_norm(all.subspan(0, reduced.nrows)) /
                   std::max(euclidean_norm(all.subspan(reduced.nrows, reduced.nrows)), 1.0);
    return out;
}

// The tensions come from the full difference f_int - f, and the geometric stiffness is then built
// from those tensions. Unlike constrained_difference, nothing is zeroed at the supports here;
// `supported` is handed on to the tension calculation instead.
RigidLinkTerms rigid_link_terms(const model::PreparedModel& prepared, const assembly::RigidMpcTransform& transform,
                                std::span<const double> f_int, std::span<const double> f,
                                std::span<const std::uint64_t> supported) {
    check_same_length(f_int.size(), f.size(), "rigid_link_terms");
    DofVector out_of_balance(f_int.begin(), f_int.end());
    for (std::size_t i = 0; i < f.size(); ++i) out_of_balance[i] -= f[i];
    RigidLinkTerms out;
    out.tensions = assembly::rigid_edge_tensions(prepared, transform.links, out_of_balance, supported);
    out.stiffness = assembly::rigid_link_geometric_stiffness(prepared, transform, out.tensions, false);
    return out;
}

// Changes f_int in place by the link stiffness times u. Calling it twice on the same vector adds
// link forces twice, the second time from tensions based on the already changed forces.
RigidLinkTerms add_rigid_link_forces(const model::PreparedModel& prepared,
                                     const assembly::RigidMpcTransform& transform, std::span<const double> u,
                                     std::span<const double> f, std::span<const std::uint64_t> supported,
                                     DofVector& f_int) {
    RigidLinkTerms out = rigid_link_terms(prepared, transform, f_int, f, supported);
    // The product is complete before f_int is touched, and the tensions above were taken from the
    // unchanged forces.
    const DofVector turned = sparse_times(out.stiffness, u);
    for (std::size_t i = 0; i < f_int.size(); ++i) f_int[i] += turned[i];
    return out;
}

DofVector sparse_times(const kernels::CscMatrix& a, std::span<const double> x) {
    check_same_length(a.ncols, x.size(), "sparse_times");
    DofVector y(a.nrows, 0.0);
    for (std::size_t j = 0; j < a.ncols; ++j) {
        const double xj = x[j];
        // Besides saving work, the skip keeps an infinite or NaN entry in this column from
        // reaching y when x[j] is zero.
        if (xj == 0.0) continue;
        for (std::size_t p = a.col_ptr[j]; p < a.col_ptr[j + 1]; ++p) y[a.row_idx[p]] += a.values[p] * xj;
    }
    return y;
}

// Gives the norm of a x - b over `reference`, which is used as it comes, without a floor of 1, so
// the caller must not pass zero.
double linear_residual_norm(const kernels::CscMatrix& a, std::span<const double> b, double reference,
                            std::span<const double> x) {
    DofVector v = sparse_times(a, x);
    // The length of b is compared with the rows of a; sparse_times has already compared x with its
    // columns.
    check_same_length(v.size(), b.size(), "linear_residual_norm");
    for (std::size_t i = 0; i < v.size(); ++i) v[i] -= b[i];
    return euclidean_norm(v) / reference;
}

const char* hinge_dof_name(std::size_t dof) {
    static constexpr const char* kNames[6] = {"vx", "vy", "vz", "mx", "my", "mz"};
    return dof < 6 ? kNames[dof] : "?";
}

// Takes a share and leaves the percent sign to the caller: 0.256 becomes 25.6.
std::string secant_change_percent(double change) { return fixed_f64_text(kPercent * change, 1); }

// An empty label means that no connector is known, and hinge_secant_message then drops the
// separating space as well.
std::string hinge_location_label(const std::optional<elements::HingeCurveKey>& location, double value) {
    if (!location) return {};
    // An infinite change is a connector that moved onto or off its yielding
    // line (or from one line to the other) in the last update: no percentage
    // measures that, and "inf %" tells an engineer nothing.
    if (!std::isfinite(value)) {
        return logging::format(
            "The connector on member {} ({}, {}) is what did not settle: in the last update it changed between "
            "the yielding line of its diagram and its secant, so the stiffness the operator was built with does "
            "not hold at the reported forces. A moment that stays at a Yielding end of the diagram, passing it and "
            "coming back, is the usual cause; check that diagram.",
            location->member_id, location->end == 0 ? "start" : "end", hinge_dof_name(location->dof));
    }
    return logging::format(
        "The connector on member {} ({}, {}) is what did not settle: the stiffness the operator was built with is "
        "still {} % away from the one its curve asks for at the reported forces. A steep segment followed by a "
        "near-flat plateau is the usual cause; check that diagram.",
        location->member_id, location->end == 0 ? "start" : "end", hinge_dof_name(location->dof),
        secant_change_percent(value));
}

// Both bounds must hold. With a rounding of 1e-6 the second is 1e-4, so 5e-5 counts as the floor
// and 2e-4 does not; with a rounding of 1e-3 it would be 0.1, and the limit of 0.01 decides. A NaN
// residual fails both.
bool at_rounding_floor(double x, double rounding) {
    return x <= kFloorWordingLimit && x <= kRoundingFloorMultiple * rounding;
}

std::string stopped_place(std::uint64_t step_index, double lambda) {
    // Index 0 leaves the load step out of the text and gives λ alone.
    if (step_index == 0) return logging::format("λ = {}", fixed_f64_text(lambda, 4));
    return logging::format("load step {}, λ = {}", step_index, fixed_f64_text(lambda, 4));
}

document::SolverMessage residual_floor_message(double x, double lambda, std::uint64_t step_index, double tol,
                                               double rounding) {
    const std::string residual = sci_f64_text(x, 2);
    const std::string tolerance = sci_f64_text(tol, 1);
    const std::string place = stopped_place(step_index, lambda);
    // Both outcomes carry the same code, so only the text tells a rounding floor from a state that
    // is still out of balance.
    if (at_rounding_floor(x, rounding)) {
        return {document::codes::second_order_residual_floor,
                logging::format(
                    "The second-order solve stopped at a relative residual of {} against a tolerance of {} ({}): "
                    "the displacement had stopped changing and no search direction lowered the residual "
                    "further. This is the rounding floor of the internal-force evaluation — stiff "
                    "elements such as rigid stand-ins or very short members that move almost rigidly — relative "
                    "to a small load, not a failure to find equilibrium. The results are the best this model can "
                    "be solved to; `converged` is false so that a consumer can see it. Scaling the model to its "
                    "true units, or loosening `tolerance`, changes the verdict but not the numbers.",
                    residual, tolerance, place)};
    }
    return {document::codes::second_order_residual_floor,
            logging::format(
                "The second-order solve stopped with a relative residual of {} against a tolerance of {} ({}): "
                "the displacement had stopped changing while equilibrium was still out by that much. The state "
                "is reported as it stands and `converged` is false. A connector that has reached the end of its "
                "diagram, a member that has lost its stiffness or a model near a limit point are the usual "
                "reasons; check the other warnings on this result.",
                residual, tolerance, place)};
}

document::SolverMessage hinge_secant_message(double x, const std::optional<elements::HingeCurveKey>& location) {
    const std::string label = hinge_location_label(location, x);
    // Has to come before the percentage wording, since an infinite or NaN change cannot be given
    // as a percentage. hinge_location_label makes the same split, so the two sentences agree.
    if (!std::isfinite(x)) {
        return {document::codes::hinge_secant_not_settled,
                logging::format(
                    "The step met its displacement criterion while a hinge connector had just changed between the "
                    "yielding line of its diagram and its secant. The connector linearization has not settled, so "
                    "treat the moment it carries as approximate.{}",
                    label.empty() ? std::string() : " " + label)};
    }
    return {document::codes::hinge_secant_not_settled,
            logging::format(
                "The step met its displacement criterion while a hinge secant was still {} % from the stiffness "
                "its curve asks for at the reported forces. The connector linearization has not settled, so treat "
                "the moment it carries as approximate — a strongly multilinear characteristic (a steep segment "
                "then a near-flat plateau) is the usual cause.{}",
                secant_change_percent(x), label.empty() ? std::string() : " " + label)};
}

}  // namespace zelk::nonlinear
