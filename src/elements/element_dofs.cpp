/*
 * Maps a member's 14 element DOFs to the global numbering and carries values both ways across that
 * map. member_end_dofs builds it from the layout; element_dof_gather reads displacements through
 * it, and element_dof_scatter adds forces back through its transpose, so the two must treat both
 * map forms alike. Connector springs need no map, as their terms already name global DOFs.
 */
#include "elements/element_dofs.hpp"

#include <algorithm>
#include <cmath>

#include "core/error.hpp"
#include "elements/messages.hpp"

namespace zelk::elements {
namespace {

// The default argument is evaluated at the call, so the error carries the caller's place. An index
// equal to size already fails.
inline void check_index(DofIndex i, std::size_t size, std::source_location place = std::source_location::current()) {
    if (i >= size) index_out_of_bounds(place);
}

}  // namespace

ElementDofMap member_end_dofs(const DofLayout& layout, const document::Member& member) {
    std::array<DofIndex, 14> idx;
    const DofIndex start_base = layout.node_base(member.start_node_id);
    const DofIndex end_base = layout.node_base(member.end_node_id);
    for (int k = 0; k < kDofsPerNode; ++k) {
        idx[k] = start_base + static_cast<DofIndex>(k);
        idx[k + kDofsPerNode] = end_base + static_cast<DofIndex>(k);
    }
    const MemberEnd start_end{member.id, 0};
    const MemberEnd end_end{member.id, 1};
    // An override replaces all seven indices of its end. Each end is looked up by itself, so one
    // can be hinged while the other keeps its node's DOFs.
    if (const auto it = layout.end_dof_overrides.find(start_end); it != layout.end_dof_overrides.end())
        std::copy(it->second.begin(), it->second.end(), idx.begin());
    if (const auto it = layout.end_dof_overrides.find(end_end); it != layout.end_dof_overrides.end())
        std::copy(it->second.begin(), it->second.end(), idx.begin() + kDofsPerNode);

    const auto start_rows = layout.end_dof_rows.find(start_end);
    const auto end_rows = layout.end_dof_rows.find(end_end);
    const bool has_start_rows = start_rows != layout.end_dof_rows.end();
    const bool has_end_rows = end_rows != layout.end_dof_rows.end();
    if (!has_start_rows && !has_end_rows) return {ElementDofMap::Direct{idx}};

    // Rows win over indices at an end that has them. The other end goes in as one-term rows with
    // coefficient 1, which keeps an override copied into idx.
    std::array<DofRow, 14> rows;
    for (int l = 0; l < 14; ++l) {
        const bool start = l < kDofsPerNode;
        if (start && has_start_rows)
            rows[l] = start_rows->second[l];
        else if (!start && has_end_rows)
            rows[l] = end_rows->second[l - kDofsPerNode];
        else
            rows[l] = {{idx[l], 1.0}};
    }
    ElementDofMap::Transformed t;
    for (const DofRow& row : rows)
        for (const DofTerm& term : row) t.dofs.push_back(term.dof);
    // Gives each global DOF one column, in the order the binary search below relies on.
    std::sort(t.dofs.begin(), t.dofs.end());
    t.dofs.erase(std::unique(t.dofs.begin(), t.dofs.end()), t.dofs.end());
    t.transform = Eigen::Matrix<double, 14, Eigen::Dynamic>::Zero(14, static_cast<Eigen::Index>(t.dofs.size()));
    for (int l = 0; l < 14; ++l) {
        for (const DofTerm& term : rows[l]) {
            const auto pos = std::lower_bound(t.dofs.begin(), t.dofs.end(), term.dof);
            if (pos == t.dofs.end() || *pos != term.dof) throw InternalError(messages::kRowDofNotListed);
            // Adds rather than assigns, since a row may name a DOF twice: coefficients 0.25 and
            // 0.75 on one DOF make 1.0.
            t.transform(l, pos - t.dofs.begin()) += term.coefficient;
        }
    }
    return {std::move(t)};
}

Vector14 element_dof_gather(const ElementDofMap& map, std::span<const double> u) {
    Vector14 v;
    if (const auto* d = std::get_if<ElementDofMap::Direct>(&map.form)) {
        for (int l = 0; l < 14; ++l) {
            check_index(d->indices[l], u.size());
            v[l] = u[d->indices[l]];
        }
        return v;
    }
    const auto& t = map.transformed();
    for (const DofIndex dof : t.dofs) check_index(dof, u.size());
    for (int l = 0; l < 14; ++l) {
        double sum = 0.0;
        for (std::size_t j = 0; j < t.dofs.size(); ++j) sum += t.transform(l, static_cast<Eigen::Index>(j)) * u[t.dofs[j]];
        v[l] = sum;
    }
    return v;
}

void element_dof_scatter(const ElementDofMap& map, const Vector14& f, std::span<double> g) {
    if (const auto* d = std::get_if<ElementDofMap::Direct>(&map.form)) {
        // All indices are checked before the first addition, so a bad one leaves g unchanged.
        for (int l = 0; l < 14; ++l) check_index(d->indices[l], g.size());
        for (int l = 0; l < 14; ++l) g[d->indices[l]] += f[l];
        return;
    }
    const auto& t = map.transformed();
    for (const DofIndex dof : t.dofs) check_index(dof, g.size());
    for (std::size_t j = 0; j < t.dofs.size(); ++j) {
        double sum = 0.0;
        for (int l = 0; l < 14; ++l) sum += t.transform(l, static_cast<Eigen::Index>(j)) * f[l];
        g[t.dofs[j]] += sum;
    }
}

void add_connector_spring_forces(std::span<const ConnectorSpring> springs, std::span<const double> u,
                                 std::span<double> f) {
    for (const ConnectorSpring& s : springs) {
        check_index(s.connector_dof, std::min(u.size(), f.size()));
        double p = 0.0;
        for (const DofTerm& t : s.terms) {
            check_index(t.dof, std::min(u.size(), f.size()));
            p += t.coefficient * u[t.dof];
        }
        // With one term of coefficient 0.6 at u = 5, the connector at u = 1 and stiffness 100, p =
        // 3 and d = 200: the node's DOF gets 120 and the connector -200.
        const double d = (p - u[s.connector_dof]) * s.stiffness;
        for (const DofTerm& t : s.terms) f[t.dof] += t.coefficient * d;
        f[s.connector_dof] -= d;
    }
}

}  // namespace zelk::elements
