#include "assembly/rigid_transform.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "assembly/messages.hpp"
#include "assembly/rigid_graph.hpp"
#include "assembly/support_dofs.hpp"
#include "core/error.hpp"
#include "elements/dof_layout.hpp"
#include "elements/geometric_stiffness.hpp"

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
    std::vector<std::size_t>& row_of = t.row_idx.edit();
    row_of.resize(t.col_ptr[n_cols]);
    t.values.resize(t.col_ptr[n_cols]);
    std::vector<std::size_t> next(t.col_ptr.begin(), t.col_ptr.end() - 1);
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (const auto& [c, v] : rows[i]) {
            const std::size_t q = next[c]++;
            row_of[q] = i;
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
        if (i >= n_full) throw InternalError(messages::kRigidUnstiffenedDofOutside);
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
    tr.links = graph;
    return tr;
}

std::vector<double> rigid_edge_tensions(const PreparedModel& prepared, const RigidGraph& graph,
                                        std::span<const double> out_of_balance,
                                        std::span<const std::uint64_t> supported) {
    const elements::DofLayout& layout = prepared.dof_layout();
    const std::vector<RigidEdge>& edges = graph.edges;
    std::vector<double> tensions(edges.size(), 0.0);
    if (edges.empty()) return tensions;

    // Per node: its own force and its held translations; then, from the
    // leaves inwards, the sums over the node and everything beyond it.
    struct Beyond {
        elements::Vec3 force = elements::Vec3::Zero();
        elements::Vec3 held_force = elements::Vec3::Zero();  // the share at supported entries
        std::array<int, 3> held{};                           // supported translations, per axis
    };
    std::unordered_map<std::uint32_t, Beyond> beyond;
    const auto at = [&](std::uint32_t node_id) -> Beyond& {
        auto [it, inserted] = beyond.try_emplace(node_id);
        if (inserted) {
            const std::size_t b = static_cast<std::size_t>(layout.node_base(node_id));
            if (b + 3 > out_of_balance.size()) throw InternalError(messages::kRigidNodeOutside);
            for (std::size_t k = 0; k < 3; ++k) {
                const double f = out_of_balance[b + k];
                it->second.force[static_cast<Eigen::Index>(k)] = f;
                if (std::binary_search(supported.begin(), supported.end(), static_cast<std::uint64_t>(b + k))) {
                    it->second.held[k] = 1;
                    it->second.held_force[static_cast<Eigen::Index>(k)] = f;
                }
            }
        }
        return it->second;
    };
    // The group master of every node, parents first.
    std::unordered_map<std::uint32_t, std::uint32_t> group;
    for (const std::uint32_t m : graph.masters) group[m] = m;
    for (const RigidEdge& e : edges) group[e.slave] = group.at(e.master);
    for (auto e = edges.rbegin(); e != edges.rend(); ++e) {
        const Beyond child = at(e->slave);
        Beyond& parent = at(e->master);
        parent.force += child.force;
        parent.held_force += child.held_force;
        for (std::size_t k = 0; k < 3; ++k) parent.held[k] += child.held[k];
    }

    // A side holds nothing along the unit direction d when none of its held
    // axes has a share of d.
    const auto free_along = [](const std::array<int, 3>& held, const elements::Vec3& d) {
        for (std::size_t k = 0; k < 3; ++k)
            if (held[k] > 0 && std::fabs(d[static_cast<Eigen::Index>(k)]) > 1e-9) return false;
        return true;
    };
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const RigidEdge& e = edges[i];
        const elements::Vec3 arm(e.rx, e.ry, e.rz);
        const double length = arm.norm();
        if (!(length > 0.0)) continue;
        const elements::Vec3 d = arm / length;
        const Beyond& sub = beyond.at(e.slave);
        const Beyond& all = beyond.at(group.at(e.slave));
        std::array<int, 3> rest{};
        for (std::size_t k = 0; k < 3; ++k) rest[k] = all.held[k] - sub.held[k];
        elements::Vec3 g;
        if (free_along(sub.held, d)) {
            g = sub.force;
        } else if (free_along(rest, d)) {
            g = -(all.force - sub.force);
        } else {
            g = sub.force - sub.held_force;
        }
        tensions[i] = -g.dot(d);
    }
    return tensions;
}

namespace {

// The links that carry a tension, each with its string stiffness per unit
// tension on the translations of its parent and child.
template <class Visit>
void for_each_tense_link(const PreparedModel& prepared, const RigidMpcTransform& transform,
                         std::span<const double> tensions, bool all_axes, Visit&& visit) {
    const elements::DofLayout& layout = prepared.dof_layout();
    const std::vector<RigidEdge>& edges = transform.links.edges;
    if (tensions.size() != edges.size()) throw InternalError(messages::kRigidTensionPerLink);
    const document::AnalysisOptions& options = prepared.options();
    const double threshold = elements::geometric_force_threshold(options);
    const std::array<bool, 3> suppressed = all_axes ? std::array<bool, 3>{} : elements::pdelta_suppressed_axes(options);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const RigidEdge& e = edges[i];
        if (std::fabs(tensions[i]) < threshold) continue;  // NaN passes
        const std::array<std::size_t, 2> bases{static_cast<std::size_t>(layout.node_base(e.master)),
                                               static_cast<std::size_t>(layout.node_base(e.slave))};
        visit(i, bases, elements::rigid_arm_chord_stiffness(elements::Vec3(e.rx, e.ry, e.rz), 1.0, suppressed));
    }
}

std::size_t chord_dof(const std::array<std::size_t, 2>& bases, int k) {
    return bases[static_cast<std::size_t>(k / 3)] + static_cast<std::size_t>(k % 3);
}

}  // namespace

kernels::CscMatrix rigid_link_geometric_stiffness(const PreparedModel& prepared, const RigidMpcTransform& transform,
                                                  std::span<const double> tensions, bool all_axes) {
    kernels::SparseAssembler assembler(prepared.dof_layout().total_dof_count(), 36 * transform.links.edges.size());
    for_each_tense_link(prepared, transform, tensions, all_axes,
                        [&](std::size_t i, const std::array<std::size_t, 2>& bases, const auto& unit) {
                            for (int c = 0; c < 6; ++c)
                                for (int r = 0; r < 6; ++r)
                                    if (unit(r, c) != 0.0)
                                        assembler.push(chord_dof(bases, r), chord_dof(bases, c),
                                                       tensions[i] * unit(r, c));
                        });
    return kernels::build_csc(assembler);
}

void add_rigid_link_tension_change(const PreparedModel& prepared, const RigidMpcTransform& transform,
                                   std::span<const double> tensions, std::span<const double> u,
                                   std::span<const double> tension_change, bool all_axes, std::span<double> out) {
    for_each_tense_link(prepared, transform, tensions, all_axes,
                        [&](std::size_t i, const std::array<std::size_t, 2>& bases, const auto& unit) {
                            Eigen::Matrix<double, 6, 1> ends;
                            for (int k = 0; k < 6; ++k) ends(k) = u[chord_dof(bases, k)];
                            const Eigen::Matrix<double, 6, 1> force = (tension_change[i] * unit) * ends;
                            for (int k = 0; k < 6; ++k) out[chord_dof(bases, k)] += force(k);
                        });
}

kernels::DenseMatrix expand_reduced_vector(const RigidMpcTransform& transform, const kernels::DenseMatrix& reduced) {
    if (transform.t.ncols >= transform.t.nrows) return reduced;
    return kernels::sparse_mul_dense(transform.t, reduced);
}

bool has_extra_dofs(const PreparedModel& prepared) { return !prepared.dof_layout().connector_dofs.empty(); }

}  // namespace zelk::assembly
