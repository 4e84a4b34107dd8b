#include "assembly/rigid_transform.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "assembly/rigid_graph.hpp"
#include "assembly/support_dofs.hpp"
#include "core/error.hpp"
#include "elements/dof_layout.hpp"

namespace zelk::assembly {

namespace {

using elements::kDofsPerNode;

// One row of T: (reduced column, coefficient), columns ascending.
using SparseRow = std::vector<std::pair<std::size_t, double>>;

// The 7 x 7 rigid-link block of an edge: slave DOF k = sum over j of
// B[k][j] x parent DOF j, for u_slave = u_parent + theta_parent x r.
using LinkBlock = std::array<std::array<double, 7>, 7>;

LinkBlock rigid_link_block(const RigidEdge& e) {
    LinkBlock b{};
    for (int k = 0; k < 7; ++k) b[k][k] = 1.0;
    b[0][4] = e.rz;
    b[0][5] = -e.ry;
    b[1][3] = -e.rz;
    b[1][5] = e.rx;
    b[2][3] = e.ry;
    b[2][4] = -e.rx;
    return b;
}


// The rows, all with ascending columns, as an n_rows x n_cols CSC matrix.
kernels::CscMatrix rows_to_csc(const std::vector<SparseRow>& rows, std::size_t n_cols) {
    kernels::CscMatrix t;
    t.nrows = rows.size();
    t.ncols = n_cols;
    t.col_ptr.assign(n_cols + 1, 0);
    for (const SparseRow& row : rows)
        for (const auto& [c, v] : row) ++t.col_ptr[c + 1];
    for (std::size_t j = 0; j < n_cols; ++j) t.col_ptr[j + 1] += t.col_ptr[j];
    t.row_idx.resize(t.col_ptr[n_cols]);
    t.values.resize(t.col_ptr[n_cols]);
    std::vector<std::size_t> next(t.col_ptr.begin(), t.col_ptr.end() - 1);
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (const auto& [c, v] : rows[i]) {
            const std::size_t q = next[c]++;
            t.row_idx[q] = i;
            t.values[q] = v;
        }
    return t;
}

RigidMpcTransform identity_transform(std::size_t n) {
    RigidMpcTransform tr;
    std::vector<SparseRow> rows(n);
    tr.full_to_reduced.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        rows[i].emplace_back(i, 1.0);
        tr.full_to_reduced[i] = i;
    }
    tr.t = rows_to_csc(rows, n);
    return tr;
}

}  // namespace

RigidMpcTransform build_rigid_mpc_transform(const PreparedModel& prepared) {
    const elements::DofLayout& layout = prepared.dof_layout();
    const std::size_t n_full = layout.total_dof_count();
    const std::size_t node_dofs = layout.node_dof_count;
    const auto node_base = [&](std::uint32_t node_id) { return static_cast<std::size_t>(layout.node_base(node_id)); };
    if (prepared.options().rigid_strategy == document::RigidStrategy::RigidMember) return identity_transform(n_full);

    const RigidGraph graph = build_rigid_groups(prepared.model(), document::RigidStrategy::LinearMpc);

    std::vector<char> eliminated(n_full, 0);
    for (const RigidEdge& e : graph.edges) {
        const std::size_t b = node_base(e.slave);
        for (int k = 0; k < kDofsPerNode; ++k) eliminated[b + k] = 1;
    }

    std::vector<char> unstiffened(n_full, 0);
    for (const auto i : unstiffened_dofs(prepared)) {
        if (i >= n_full) throw InternalError("rigid link: unstiffened DOF outside the DOF numbering");
        unstiffened[static_cast<std::size_t>(i)] = 1;
    }

    // Which DOFs of the group nodes the solve needs: a node's own stiffened
    // DOFs, and every parent DOF that a needed slave DOF follows. Walking the
    // edges backwards carries the needs of the outermost slaves inwards to
    // the master; a parent DOF that nothing stiffens directly but that drives
    // a stiffened slave DOF thereby keeps its variable.
    std::unordered_map<std::uint32_t, std::array<bool, 7>> needed;
    const auto flags_of = [&](std::uint32_t node_id) -> std::array<bool, 7>& {
        auto [it, inserted] = needed.try_emplace(node_id);
        if (inserted) {
            const std::size_t b = node_base(node_id);
            for (int k = 0; k < kDofsPerNode; ++k) it->second[k] = unstiffened[b + k] == 0;
        }
        return it->second;
    };
    for (auto e = graph.edges.rbegin(); e != graph.edges.rend(); ++e) {
        const std::array<bool, 7> slave = flags_of(e->slave);
        std::array<bool, 7>& parent = flags_of(e->master);
        const LinkBlock block = rigid_link_block(*e);
        for (int i = 0; i < kDofsPerNode; ++i) {
            if (!slave[i]) continue;
            for (int k = 0; k < kDofsPerNode; ++k)
                if (block[i][k] != 0.0) parent[k] = true;
        }
    }
    for (std::size_t i = 0; i < n_full; ++i) {
        if (!unstiffened[i]) continue;
        bool keep = false;
        if (i < node_dofs) {
            const auto it = needed.find(layout.node_of_dof(i));
            keep = it != needed.end() && it->second[i % kDofsPerNode];
        }
        if (!keep) eliminated[i] = 1;
    }

    // Reduced columns: node DOFs in the layout's order of the nodes, then the
    // connector DOFs in layout order.
    RigidMpcTransform tr;
    tr.full_to_reduced.assign(n_full, RigidMpcTransform::kNoColumn);
    std::size_t n_reduced = 0;
    const auto number = [&](std::size_t i) {
        if (!eliminated[i] && tr.full_to_reduced[i] == RigidMpcTransform::kNoColumn) tr.full_to_reduced[i] = n_reduced++;
    };
    for (std::size_t i = 0; i < n_full; ++i) number(i);

    std::vector<SparseRow> rows(n_full);
    for (std::size_t i = 0; i < n_full; ++i)
        if (tr.full_to_reduced[i] != RigidMpcTransform::kNoColumn) rows[i].emplace_back(tr.full_to_reduced[i], 1.0);

    // Parents before children: every parent row is final when its children
    // are formed, so each slave row ends as the rigid-body image of its group
    // master's variables. An eliminated parent DOF has an empty row and holds
    // the slave DOFs that follow only it at zero.
    for (const RigidEdge& e : graph.edges) {
        const std::size_t ps = node_base(e.master);
        const std::size_t ss = node_base(e.slave);
        const LinkBlock block = rigid_link_block(e);
        for (int k = 0; k < kDofsPerNode; ++k) {
            // Sum per column in parent-DOF order j = 0..6.
            std::vector<std::pair<std::size_t, double>> acc;
            for (int j = 0; j < kDofsPerNode; ++j) {
                const double bkj = block[k][j];
                if (bkj == 0.0) continue;  // -0.0 too; NaN is kept
                for (const auto& [c, v] : rows[ps + j]) {
                    const auto it = std::find_if(acc.begin(), acc.end(), [c = c](const auto& x) { return x.first == c; });
                    if (it == acc.end())
                        acc.emplace_back(c, bkj * v);
                    else
                        it->second += bkj * v;
                }
            }
            std::sort(acc.begin(), acc.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
            SparseRow& row = rows[ss + k];
            row.clear();
            for (const auto& [c, v] : acc)
                if (v != 0.0 || v != v) row.emplace_back(c, v);
        }
    }
    tr.t = rows_to_csc(rows, n_reduced);
    return tr;
}

kernels::DenseMatrix expand_reduced_vector(const RigidMpcTransform& transform, const kernels::DenseMatrix& reduced) {
    if (transform.t.ncols >= transform.t.nrows) return reduced;
    return kernels::sparse_mul_dense(transform.t, reduced);
}

document::ExtraDofSnapshot capture_extra_dofs(const PreparedModel& prepared, std::span<const double> u) {
    const elements::DofLayout& layout = prepared.dof_layout();
    document::ExtraDofSnapshot snapshot;
    if (u.size() > layout.node_dof_count)
        snapshot.values.assign(u.begin() + static_cast<std::ptrdiff_t>(layout.node_dof_count), u.end());
    snapshot.layout_fingerprint = elements::dof_layout_hash(layout);
    return snapshot;
}

void restore_extra_dofs(const PreparedModel& prepared, const document::ExtraDofSnapshot& snapshot,
                        std::span<double> u) {
    const elements::DofLayout& layout = prepared.dof_layout();
    if (snapshot.layout_fingerprint != elements::dof_layout_hash(layout)) return;
    if (snapshot.values.empty()) return;
    if (layout.node_dof_count + snapshot.values.size() != u.size()) return;
    std::copy(snapshot.values.begin(), snapshot.values.end(),
              u.begin() + static_cast<std::ptrdiff_t>(layout.node_dof_count));
}

bool has_extra_dofs(const PreparedModel& prepared) { return !prepared.dof_layout().connector_dofs.empty(); }

}  // namespace zelk::assembly
