#include "linear/case_recovery.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "assembly/sparse.hpp"
#include "assembly/stiffness.hpp"
#include "core/error.hpp"
#include "elements/curves.hpp"
#include "linear/case_reactions.hpp"

namespace zelk::linear {

namespace {

// Every present support condition is asked for its stiffness once, so that a
// spring without a positive stiffness ends recovery with its message as on
// the frame path; the stiffness itself stays out of the reactions.
void check_support_conditions(const model::PreparedModel& prepared, const model::SolveState& state) {
    std::unordered_map<std::uint32_t, const document::NodalSupport*> supports;
    for (const auto& s : prepared.model().nodal_supports) supports[s.id] = &s;
    if (supports.empty()) return;
    struct Axis {
        std::optional<document::SupportCondition> document::NodalSupport::*condition;
        std::string_view axis;
        std::string_view quantity;
        int k;
    };
    static const Axis axes[] = {
        {&document::NodalSupport::X, "X", "displacement", 0},
        {&document::NodalSupport::Y, "Y", "displacement", 1},
        {&document::NodalSupport::Z, "Z", "displacement", 2},
        {&document::NodalSupport::RX, "X", "rotation", 3},
        {&document::NodalSupport::RY, "Y", "rotation", 4},
        {&document::NodalSupport::RZ, "Z", "rotation", 5},
        {&document::NodalSupport::warping_condition, "Warp", "warping", 6},
    };
    std::unordered_set<std::uint32_t> seen;
    for (const document::Node& node : prepared.model().nodes) {
        if (!seen.insert(node.id).second || !node.nodal_support) continue;
        const auto it = supports.find(*node.nodal_support);
        if (it == supports.end()) continue;
        for (const Axis& a : axes) {
            const auto& condition = it->second->*a.condition;
            if (!condition) continue;
            const std::uint64_t d = 7 * (static_cast<std::uint64_t>(node.id) - 1) + static_cast<std::uint64_t>(a.k);
            (void)elements::support_condition_stiffness(*condition, it->second->id, a.axis, a.quantity, std::nullopt,
                                                        !state.lifted_support_dofs.contains(d));
        }
    }
}

// The out-of-balance force of the elastic system without the springs,
// K_e u - f: the support reactions, springs included as -k u.
assembly::DofVector elastic_out_of_balance(const model::PreparedModel& prepared, const model::SolveState& state,
                                           std::span<const double> f) {
    const std::span<const double> u = state.trial.displacement;
    const assembly::CscMatrix k = assembly::assemble_elastic_stiffness(prepared, state);
    check_support_conditions(prepared, state);
    if (u.size() != k.ncols || f.size() != k.nrows)
        throw InternalError("recover_case_results: vectors do not fit the stiffness");
    assembly::DenseMatrix uu(u.size(), 1);
    std::copy(u.begin(), u.end(), uu.data.begin());
    const assembly::DenseMatrix ku = assembly::sparse_mul_dense(k, uu);
    assembly::DofVector r(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) r[i] = ku.data[i] - f[i];
    return r;
}

}  // namespace

CaseRecovery recover_case_results(const model::PreparedModel& prepared, const model::SolveState& state,
                                  recovery::ResultKind kind, std::uint32_t id, std::span<const double> f) {
    CaseRecovery out;
    if (prepared.model().plate_elements.empty()) {
        // The reactions are summed from the member results, which are
        // recovered once for both.
        CaseResults r = assemble_case_results(prepared, state, kind, id, false, false, true);
        out.reactions = std::move(r.reactions);
        out.member_results = std::move(r.member_results);
        return out;
    }
    out.member_results = recovery::recover_member_results(prepared, state, kind, id, false, false);
    out.reactions = elastic_out_of_balance(prepared, state, f);
    return out;
}

CaseRecovery recover_increment_results(const model::PreparedModel& prepared, const model::SolveState& state,
                                       std::span<const double> applied) {
    CaseRecovery out;
    if (prepared.model().plate_elements.empty()) {
        CaseResults r = assemble_increment_results(prepared, state, applied);
        out.reactions = std::move(r.reactions);
        out.member_results = std::move(r.member_results);
        return out;
    }
    out.member_results = recovery::recover_increment_member_results(prepared, state);
    assembly::DofVector f(prepared.dof_count(), 0.0);
    std::copy_n(applied.begin(), std::min(applied.size(), f.size()), f.begin());
    out.reactions = elastic_out_of_balance(prepared, state, f);
    return out;
}

}  // namespace zelk::linear
