#include "assembly/support_constraints.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "assembly/messages.hpp"
#include "assembly/support_dofs.hpp"
#include "core/error.hpp"
#include "elements/dof_layout.hpp"

namespace zelk::assembly {

namespace {

using SparseDirection = std::vector<std::pair<std::size_t, double>>;  // (reduced column, value), ascending

constexpr double kOneHotShare = 0.0025000000000000005;  // 0.05 * 0.05 in double precision
constexpr double kPenaltyFactor = 1000.0;

// Applies a sequence of eliminations and penalties to a sparse K_r without
// rebuilding it for each one. The result is what imposing them one by one on
// the matrix would give, bit for bit: an elimination wipes row and column c
// with everything added to them before, so an entry keeps the original value
// and the penalties that came after the last elimination of its row or
// column, summed in the order they came. The diagonal is tracked as it
// changes, since every penalty scales with it.
class ReducedConstraintEditor {
public:
    ReducedConstraintEditor(kernels::CscMatrix& k, kernels::DenseMatrix* f) : k_(k), f_(f), last_elimination_(k.ncols, kNever) {
        if (k.nrows != k.ncols || k.col_ptr.size() != k.ncols + 1 || k.col_ptr.back() != k.row_idx.size() ||
            k.values.size() != k.row_idx.size())
            throw InternalError(messages::kReducedMatrixNotSquare);
        if (f_ != nullptr && f_->ncols > 0 && f_->nrows != k.ncols)
            throw InternalError(messages::kReducedLoadMismatch);
        diagonal_.assign(k.ncols, 0.0);
        for (std::size_t j = 0; j < k.ncols; ++j)
            for (std::size_t p = k.col_ptr[j]; p < k.col_ptr[j + 1]; ++p)
                if (k.row_idx[p] == j) diagonal_[j] = k.values[p];
        // Row indices are checked where the matrix is rebuilt (`finish`).
    }

    std::size_t dimension() const { return k_.ncols; }

    void eliminate(std::size_t c) {
        if (c >= dimension()) throw InternalError(messages::kReducedColumnOutside);
        last_elimination_[c] = step_++;
        // The largest diagonal entry may be the one replaced.
        if (!(std::fabs(diagonal_[c]) < largest_)) largest_valid_ = false;
        diagonal_[c] = 1.0;
        largest_ = std::max(largest_, 1.0);
        if (f_ != nullptr && f_->ncols > 0) f_->at(c, 0) = 0.0;
        changed_ = true;
    }

    double penalty(const SparseDirection& r) {
        const std::size_t n = dimension();
        if (n == 0) return kPenaltyFactor;
        double s = 0.0;
        for (const auto& [i, v] : r)
            if (i < n) s += v * v;
        const double scale = s > 0.0 ? 1.0 / std::sqrt(s) : 0.0;
        double d = largest_diagonal();
        if (!(d > 0.0)) d = 1.0;
        const double alpha = kPenaltyFactor * d;

        Block block{step_++, alpha, {}};
        for (const auto& [i, v] : r) {
            if (i >= n) continue;
            const double ni = scale * v;
            if (ni != 0.0) block.direction.emplace_back(i, ni);
        }
        for (const auto& [i, ni] : block.direction) {
            const double before = std::fabs(diagonal_[i]);
            diagonal_[i] += (ni * alpha) * ni;
            const double after = std::fabs(diagonal_[i]);
            if (after > largest_) {
                largest_ = after;
            } else if (!(after >= before) && !(before < largest_)) {
                largest_valid_ = false;  // the entry holding the largest shrank
            }
        }
        if (!block.direction.empty()) {
            blocks_.push_back(std::move(block));
            changed_ = true;
        }
        return alpha;
    }

    // Writes the changed matrix back.
    void finish() {
        if (!changed_) return;
        const std::size_t n = dimension();
        std::size_t extra = 0;
        for (const Block& b : blocks_) extra += b.direction.size() * b.direction.size();
        kernels::SparseAssembler out(n, k_.nnz() + n + extra);
        for (std::size_t j = 0; j < n; ++j) {
            if (last_elimination_[j] != kNever) continue;
            for (std::size_t p = k_.col_ptr[j]; p < k_.col_ptr[j + 1]; ++p) {
                const std::size_t i = k_.row_idx[p];
                if (i >= n) throw InternalError(messages::kReducedRowOutside);
                if (last_elimination_[i] == kNever) out.push(i, j, k_.values[p]);
            }
        }
        for (std::size_t c = 0; c < n; ++c)
            if (last_elimination_[c] != kNever) out.push(c, c, 1.0);
        for (const Block& b : blocks_)
            for (const auto& [i, ni] : b.direction) {
                if (!survives(b.step, i)) continue;
                for (const auto& [k, nk] : b.direction)
                    if (survives(b.step, k)) out.push(i, k, (ni * b.alpha) * nk);
            }
        k_ = kernels::build_csc(out);
    }

private:
    static constexpr std::size_t kNever = static_cast<std::size_t>(-1);

    struct Block {
        std::size_t step = 0;
        double alpha = 0.0;
        SparseDirection direction;  // the non-zero entries of the unit direction
    };

    // Largest |K_ii| now, NaN ignored. Kept up to date as entries grow and
    // rescanned only when the entry holding it shrank, so a long run of
    // constraints stays linear in the size of K_r.
    double largest_diagonal() {
        if (!largest_valid_) {
            largest_ = 0.0;
            for (const double x : diagonal_)
                if (std::fabs(x) > largest_) largest_ = std::fabs(x);  // NaN never wins
            largest_valid_ = true;
        }
        return largest_;
    }

    // A penalty entry in row or column i stays unless i was eliminated later.
    bool survives(std::size_t step, std::size_t i) const {
        return last_elimination_[i] == kNever || last_elimination_[i] < step;
    }

    kernels::CscMatrix& k_;
    kernels::DenseMatrix* f_;
    std::vector<std::size_t> last_elimination_;
    std::vector<double> diagonal_;
    std::vector<Block> blocks_;
    double largest_ = 0.0;
    bool largest_valid_ = false;
    std::size_t step_ = 0;
    bool changed_ = false;
};

constexpr std::string_view kDofNames[7] = {"UX", "UY", "UZ", "RX", "RY", "RZ", "UNKNOWN"};

}  // namespace

std::vector<std::uint64_t> supported_full_dofs(const PreparedModel& prepared, const SolveState& state) {
    const std::vector<std::size_t> dofs = supported_dofs(prepared, state);
    return std::vector<std::uint64_t>(dofs.begin(), dofs.end());
}

std::string_view constraint_method_name(ConstraintMethod method) {
    switch (method) {
        case ConstraintMethod::ExactRetained:
            return "ExactRetained";
        case ConstraintMethod::ExactOneHot:
            return "ExactOneHot";
        case ConstraintMethod::Penalty:
            break;
    }
    return "Penalty";
}

std::vector<ReducedConstraint> reduced_support_constraints(const PreparedModel& prepared, const SolveState& state,
                                                           const RigidMpcTransform& transform) {
    const std::vector<std::uint64_t> dofs = supported_full_dofs(prepared, state);
    const std::size_t n_full = transform.full_dof_count();

    // The rows of T that the constraints need, in one pass over T.
    std::vector<char> wanted(n_full, 0);
    for (const std::uint64_t i : dofs) {
        if (i >= n_full) throw InternalError(messages::kSupportedDofOutside);
        if (!transform.reduced_column(i)) wanted[i] = 1;
    }
    std::unordered_map<std::size_t, SparseDirection> rows;
    for (std::size_t j = 0; j < transform.t.ncols; ++j)
        for (std::size_t p = transform.t.col_ptr[j]; p < transform.t.col_ptr[j + 1]; ++p) {
            const std::size_t i = transform.t.row_idx[p];
            if (i < n_full && wanted[i]) rows[i].emplace_back(j, transform.t.values[p]);
        }

    // Reduced variables eliminated so far are held at zero: a later
    // constraint acts on the others only. Left in its direction, a penalty
    // would couple an eliminated variable to the rest again and so release
    // the support that eliminated it.
    std::vector<ReducedConstraint> out;
    std::vector<char> eliminated(transform.reduced_dof_count(), 0);
    for (const std::uint64_t i : dofs) {
        ReducedConstraint& c = out.emplace_back();
        c.dof = static_cast<std::size_t>(i);
        if (const auto column = transform.reduced_column(i)) {
            c.method = ConstraintMethod::ExactRetained;
            c.column = *column;
            eliminated[*column] = 1;
            continue;
        }
        SparseDirection r;
        if (const auto it = rows.find(i); it != rows.end())
            for (const auto& [j, v] : it->second)
                if (!eliminated[j]) r.emplace_back(j, v);
        // Pivot: the largest |r_j|, the first one on a tie.
        std::size_t pivot = 0;
        double m = 0.0;
        for (const auto& [j, v] : r)
            if (std::fabs(v) > m) {
                m = std::fabs(v);
                pivot = j;
            }
        double rest = 0.0;
        for (const auto& [j, v] : r)
            if (j != pivot) rest += v * v;
        if (m != 0.0 && rest <= m * m * kOneHotShare) {
            c.method = ConstraintMethod::ExactOneHot;
            c.column = pivot;
            eliminated[pivot] = 1;
        } else {
            c.direction = std::move(r);
        }
    }
    return out;
}

void apply_support_constraints(const PreparedModel& prepared, const SolveState& state,
                               const RigidMpcTransform& transform, kernels::CscMatrix& k_r, kernels::DenseMatrix& f_r,
                               const ConstraintTrace& trace, std::vector<ReducedConstraint>* imposed) {
    if (k_r.ncols != transform.reduced_dof_count())
        throw InternalError(messages::kReducedMatrixMismatch);
    std::vector<ReducedConstraint> constraints = reduced_support_constraints(prepared, state, transform);
    const std::size_t node_dofs = static_cast<std::size_t>(prepared.dof_layout().node_dof_count);

    ReducedConstraintEditor editor(k_r, &f_r);
    const auto emit = [&](std::size_t i, ConstraintMethod method, std::optional<double> alpha,
                          std::optional<std::uint64_t> pivot) {
        if (!trace || i >= node_dofs) return;
        const auto k = static_cast<int>(i % elements::kDofsPerNode);
        const bool translation = k < 3;
        if (translation != (method == ConstraintMethod::Penalty)) return;
        trace(ConstraintEvent{prepared.dof_layout().node_of_dof(i), kDofNames[k],
                              method == ConstraintMethod::ExactRetained, method, alpha, pivot});
    };
    for (const ReducedConstraint& c : constraints) {
        if (c.method == ConstraintMethod::Penalty) {
            const double alpha = editor.penalty(c.direction);
            emit(c.dof, c.method, alpha, std::nullopt);
        } else {
            editor.eliminate(c.column);
            emit(c.dof, c.method, std::nullopt, c.column);
        }
    }
    editor.finish();
    if (imposed != nullptr) *imposed = std::move(constraints);
}

void remove_support_reactions(std::span<const ReducedConstraint> constraints, std::span<double> r) {
    std::vector<char> eliminated(r.size(), 0);
    for (const ReducedConstraint& c : constraints)
        if (c.method != ConstraintMethod::Penalty && c.column < r.size()) eliminated[c.column] = 1;
    // The penalties' directions on the variables not eliminated, made
    // orthonormal one after another; r loses its part along each.
    std::vector<SparseDirection> basis;
    for (const ReducedConstraint& c : constraints) {
        if (c.method != ConstraintMethod::Penalty) continue;
        std::map<std::size_t, double> q;  // in column order: the same sums on every run
        for (const auto& [j, v] : c.direction)
            if (j < r.size() && !eliminated[j]) q[j] += v;
        for (const SparseDirection& b : basis) {
            double dot = 0.0;
            for (const auto& [j, v] : b)
                if (const auto it = q.find(j); it != q.end()) dot += v * it->second;
            if (dot != 0.0)
                for (const auto& [j, v] : b) q[j] -= dot * v;
        }
        double norm = 0.0;
        for (const auto& [j, v] : q) norm += v * v;
        norm = std::sqrt(norm);
        if (!(norm > 1e-12)) continue;
        SparseDirection unit;
        for (const auto& [j, v] : q) unit.emplace_back(j, v / norm);
        basis.push_back(std::move(unit));
    }
    for (std::size_t i = 0; i < r.size(); ++i)
        if (eliminated[i]) r[i] = 0.0;
    for (const SparseDirection& b : basis) {
        double dot = 0.0;
        for (const auto& [j, v] : b) dot += v * r[j];
        for (const auto& [j, v] : b) r[j] -= dot * v;
    }
}

double support_penalty(kernels::CscMatrix& k_r, std::span<const double> direction) {
    ReducedConstraintEditor editor(k_r, nullptr);
    SparseDirection r;
    for (std::size_t i = 0; i < direction.size() && i < editor.dimension(); ++i)
        if (direction[i] != 0.0 || direction[i] != direction[i]) r.emplace_back(i, direction[i]);
    const double alpha = editor.penalty(r);
    editor.finish();
    return alpha;
}

void eliminate_reduced_dof(kernels::CscMatrix& k_r, kernels::DenseMatrix& f_r, std::size_t c) {
    ReducedConstraintEditor editor(k_r, &f_r);
    editor.eliminate(c);
    editor.finish();
}

}  // namespace zelk::assembly
