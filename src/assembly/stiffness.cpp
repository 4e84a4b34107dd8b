/*
 * Builds the elastic and global stiffness matrices as sparse column matrices. One streaming
 * function visits the elastic contributions in a fixed order and hands them to a callback, and the
 * elastic assembly is that stream collected into triplets and compressed. The global matrix starts
 * from this result, optionally gains the geometric part, and last receives the support springs,
 * which are worked out separately as pairs of DOF and stiffness. The solve state is only read, so
 * the pieces that share it see the same trial values.
 */
#include "assembly/stiffness.hpp"

#include <cmath>
#include <unordered_set>

#include "assembly/element_assembly.hpp"
#include "assembly/element_family.hpp"
#include "elements/curves.hpp"
#include "elements/dof_layout.hpp"

namespace zelk::assembly {
namespace {

// K without its stored exact zeros, the entries that `add_to_diagonal` drops
// when it rebuilds K. Adding the springs in place onto this copy gives the
// very matrix of `add_to_diagonal` (the same pattern, each diagonal summed in
// the same order) without sorting all triplets again, which would cost as
// much as building K; only a spring on a DOF without a stored non-zero
// diagonal needs the rebuild.
kernels::CscMatrix without_stored_zeros(const kernels::CscMatrix& k) {
    kernels::CscMatrix out;
    out.nrows = k.nrows;
    out.ncols = k.ncols;
    out.col_ptr.reserve(k.col_ptr.size());
    std::vector<std::size_t>& rows = out.row_idx.edit();
    rows.reserve(k.nnz());
    out.values.reserve(k.nnz());
    // The leading 0 and one push per column give ncols + 1 offsets, so column j always spans
    // col_ptr[j] to col_ptr[j + 1].
    out.col_ptr.push_back(0);
    for (std::size_t j = 0; j < k.ncols; ++j) {
        for (std::size_t p = k.col_ptr[j]; p < k.col_ptr[j + 1]; ++p) {
            // Only exact zeros go, of either sign; tiny values and NaN stay. A first column
            // holding 4, 0, 2 keeps two entries, so its end offset becomes 2 instead of 3.
            if (k.values[p] == 0.0) continue;
            rows.push_back(k.row_idx[p]);
            out.values.push_back(k.values[p]);
        }
        // Pushed even when the column kept nothing; an empty column then has equal start and end
        // offsets.
        out.col_ptr.push_back(rows.size());
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Elastic stiffness

void for_each_elastic_entry(const PreparedModel& prepared, const SolveState& state, const EntrySink& add) {
    check_node_references(prepared.model());
    for_each_family_entry(member_family(), &ElementFamily::elastic_stiffness, prepared, state, {}, add);
    // Springs of zero stiffness are skipped here, so they leave no stored entry in the pattern.
    for (const kernels::Triplet& t : connector_spring_triplets(prepared.dof_layout()))
        if (t.value != 0.0) add(t.row, t.col, t.value);
    for_each_family_entry(plate_family(), &ElementFamily::elastic_stiffness, prepared, state, {}, add);
}

kernels::CscMatrix assemble_elastic_stiffness(const PreparedModel& prepared, const SolveState& state) {
    kernels::SparseAssembler assembler(prepared.dof_count());
    // The reservation covers the two families but not the connector springs; it sets capacity
    // only, so those can still be appended.
    assembler.triplets.reserve(member_family().matrix_entries(prepared, &ElementFamily::elastic_stiffness) +
                               plate_family().matrix_entries(prepared, &ElementFamily::elastic_stiffness));
    for_each_elastic_entry(prepared, state,
                           [&](elements::DofIndex r, elements::DofIndex c, double v) { assembler.push(r, c, v); });
    return kernels::build_csc(assembler);
}

// ---------------------------------------------------------------------------
// Support springs and the global stiffness

std::vector<kernels::DiagonalPair> support_springs(const PreparedModel& prepared, const SolveState& state) {
    const std::vector<document::NodalSupport>& supports = prepared.model().nodal_supports;
    const SupportedNodeDisplacements& supported_node_displacements = state.supported_node_displacements;
    std::vector<kernels::DiagonalPair> springs;
    if (supports.empty()) return springs;
    elements::SupportMap by_id;
    by_id.reserve(supports.size());
    // When support records share an id the last one wins, unlike nodes below, where the first
    // wins. The map holds pointers into the model's list, which must stay unchanged while they are
    // used.
    for (const document::NodalSupport& s : supports) by_id.insert_or_assign(s.id, &s);

    struct Slot {
        std::optional<document::SupportCondition> document::NodalSupport::*condition;
        const char* axis;
        const char* kind;
    };
    // The order is significant: a slot's index is also its DOF offset within the node. With a node
    // base of 14, RY at index 4 lands on DOF 18.
    static constexpr Slot slots[7] = {
        {&document::NodalSupport::X, "X", "displacement"},   {&document::NodalSupport::Y, "Y", "displacement"},
        {&document::NodalSupport::Z, "Z", "displacement"},   {&document::NodalSupport::RX, "X", "rotation"},
        {&document::NodalSupport::RY, "Y", "rotation"},      {&document::NodalSupport::RZ, "Z", "rotation"},
        {&document::NodalSupport::warping_condition, "Warp", "warping"},
    };

    std::unordered_set<std::uint32_t> seen;
    for (const document::Node& node : prepared.model().nodes) {
        if (!seen.insert(node.id).second) continue;  // only the first node of an id counts
        if (!node.nodal_support) continue;
        const document::NodalSupport* support = elements::find_record(by_id, *node.nodal_support);
        if (support == nullptr) continue;

        // Stays empty when the state has no displacements for this node, which differs from
        // passing six zeros.
        std::optional<std::array<double, 6>> values;
        if (const auto it = supported_node_displacements.find(node.id); it != supported_node_displacements.end())
            values = it->second;

        const std::uint64_t base = prepared.dof_layout().node_base(node.id);
        for (int k = 0; k < 7; ++k) {
            const std::optional<document::SupportCondition>& condition = support->*(slots[k].condition);
            if (!condition) continue;
            const std::uint64_t d = base + static_cast<std::uint64_t>(k);
            // Lifting is recorded per global DOF, so one direction of a support can lift while its
            // others keep acting.
            const bool not_lifted = !state.lifted_support_dofs.contains(d);
            const std::optional<double> s = elements::support_condition_stiffness(
                *condition, support->id, slots[k].axis, slots[k].kind, values, not_lifted);
            // A condition that yields no stiffness adds no pair, so a support without springs
            // leaves the list untouched.
            if (s) springs.emplace_back(static_cast<std::size_t>(d), *s);
        }
    }
    return springs;
}

kernels::CscMatrix assemble_global_stiffness(const PreparedModel& prepared, const SolveState& state, bool with_geometric) {
    kernels::CscMatrix k = assemble_elastic_stiffness(prepared, state);
    if (with_geometric) {
        // The geometric part takes the members' releases as they are, without
        // linearising hinge curves at the end forces.
        SolveState unlinearised = state;
        // Cleared on a copy, because the caller's state is const and the support springs below are
        // still evaluated from it.
        unlinearised.trial.hinge_end_forces.clear();
        k = kernels::add_sparse_matrices(k, assemble_geometric_stiffness(prepared, unlinearised, false));
    }
    const std::vector<kernels::DiagonalPair> springs = support_springs(prepared, state);
    // Without springs the matrix is returned as assembled, including any zeros it stores.
    if (springs.empty()) return k;
    kernels::CscMatrix sum = without_stored_zeros(k);
    // On false the copy is dropped and the rebuild starts from k, which has not received any
    // spring, so none is counted twice.
    if (kernels::add_to_diagonal_in_place(sum, springs)) return sum;
    return kernels::add_to_diagonal(k, springs);
}

}  // namespace zelk::assembly
