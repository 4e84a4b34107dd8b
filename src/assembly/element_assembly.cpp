#include "assembly/element_assembly.hpp"

#include <cmath>
#include <variant>

namespace zelk::assembly {

using elements::DofIndex;
using elements::ElementDofMap;

void element_matrix_assemble(const ElementDofMap& map, SparseAssembler& assembler, const elements::Matrix14& k) {
    const auto push = [&](DofIndex r, DofIndex c, double v) {
        if (v != 0.0 || std::isnan(v)) assembler.push(r, c, v);
    };
    if (const auto* d = std::get_if<ElementDofMap::Direct>(&map.form)) {
        const auto& s = d->indices;
        for (int r = 0; r < 7; ++r) {
            for (int c = 0; c < 7; ++c) {
                push(s[r], s[c], k(r, c));
                push(s[r], s[c + 7], k(r, c + 7));
                push(s[r + 7], s[c], k(r + 7, c));
                push(s[r + 7], s[c + 7], k(r + 7, c + 7));
            }
        }
        return;
    }
    const auto& t = map.transformed();
    const Eigen::MatrixXd kt = t.transform.transpose() * k;
    const Eigen::MatrixXd m = kt * t.transform;
    const auto n = static_cast<Eigen::Index>(t.dofs.size());
    for (Eigen::Index a = 0; a < n; ++a)
        for (Eigen::Index b = 0; b < n; ++b) push(t.dofs[a], t.dofs[b], m(a, b));
}

std::vector<Triplet> connector_spring_triplets(const elements::DofLayout& layout) {
    std::vector<Triplet> out;
    for (const elements::ConnectorSpring& s : layout.connector_springs) {
        const double k = s.stiffness;
        const std::size_t c = s.connector_dof;
        for (const elements::DofTerm& a : s.terms)
            for (const elements::DofTerm& b : s.terms) out.push_back({a.dof, b.dof, k * a.coefficient * b.coefficient});
        out.push_back({c, c, k});
        for (const elements::DofTerm& a : s.terms) out.push_back({a.dof, c, -k * a.coefficient});
        for (const elements::DofTerm& a : s.terms) out.push_back({c, a.dof, -k * a.coefficient});
    }
    return out;
}

}  // namespace zelk::assembly
