/*
 * Turns the matrices and vectors that element families compute into entries of the global system.
 * The family loops let worker threads compute one element or load at a time, while the calling
 * thread takes the results in index order and adds them, so sums do not depend on thread timing.
 * Matrices pass through one entry walker that fixes the order of entries, and vectors through one
 * scatter function. Connector springs bypass the families and come straight from the DOF layout as
 * triplets.
 */
#include "assembly/element_assembly.hpp"

#include <cmath>
#include <variant>

#include "assembly/element_family.hpp"
#include "core/error.hpp"
#include "core/parallel.hpp"

namespace zelk::assembly {

using elements::DofIndex;
using elements::ElementDofMap;

namespace {

// Exact zeros add nothing; NaN is kept so that a broken element shows.
bool adds(double v) { return v != 0.0 || std::isnan(v); }

// The entries of a member matrix on its map, in the order an assembly sums
// them: a direct map block by block, row r and column c of each of its four
// 7 x 7 blocks together; a transformed one T^T k T over its DOF list.
template <class Push>
void member_entries(const ElementDofMap& map, const elements::Matrix14& k, Push&& push) {
    // Slots 0 to 6 are the start node's DOFs and 7 to 13 the end node's. For r = 0 and c = 1 the
    // four pushes go to slots (0, 1), (0, 8), (7, 1) and (7, 8). Changing this order can change
    // the last digits of the assembled sums, because floating-point addition depends on order.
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
    // The transform has 14 rows and one column per entry of `dofs`, so the product shrinks or
    // grows the 14 x 14 matrix to the size of that list.
    const Eigen::MatrixXd kt = t.transform.transpose() * k;
    const Eigen::MatrixXd m = kt * t.transform;
    const auto n = static_cast<Eigen::Index>(t.dofs.size());
    for (Eigen::Index a = 0; a < n; ++a)
        for (Eigen::Index b = 0; b < n; ++b) push(t.dofs[a], t.dofs[b], m(a, b));
}

// The entries of any element matrix in that order: a general one column c
// outer and row r inner.
template <class Push>
void element_entries(const ElementMatrix& element, Push&& push) {
    if (const auto* m = std::get_if<ElementMatrix::Member>(&element.form)) {
        member_entries(m->dofs, m->matrix, push);
        return;
    }
    const ElementMatrix::General& g = std::get<ElementMatrix::General>(element.form);
    const auto n = static_cast<Eigen::Index>(g.dofs.size());
    for (Eigen::Index c = 0; c < n; ++c)
        for (Eigen::Index r = 0; r < n; ++r) push(g.dofs[r], g.dofs[c], g.matrix(r, c));
}

}  // namespace

void element_matrix_assemble(const ElementDofMap& map, kernels::SparseAssembler& assembler, const elements::Matrix14& k) {
    member_entries(map, k, [&](DofIndex r, DofIndex c, double v) {
        if (adds(v)) assembler.push(r, c, v);
    });
}

void element_matrix_assemble(const ElementMatrix& element, kernels::SparseAssembler& assembler) {
    element_entries(element, [&](DofIndex r, DofIndex c, double v) {
        if (adds(v)) assembler.push(r, c, v);
    });
}

void for_each_family_entry(const ElementFamily& family, ElementMatrixCall call, const PreparedModel& prepared,
                           const SolveState& state, const ElementMatrixOptions& options, const EntrySink& add) {
    // The first callback runs on worker threads and must only read what it shares; the second may
    // write to `add` without a lock. An element that returned no matrix is skipped.
    parallel::for_each_in_order<ElementMatrix>(
        family.element_count(prepared), [&](std::size_t i) { return (family.*call)(prepared, state, i, options); },
        [&](std::size_t, const std::optional<ElementMatrix>& e) {
            if (e) element_entries(*e, [&](DofIndex r, DofIndex c, double v) {
                if (adds(v)) add(r, c, v);
            });
        });
}

void add_family_matrices(const ElementFamily& family, ElementMatrixCall call, const PreparedModel& prepared,
                         const SolveState& state, const ElementMatrixOptions& options, kernels::SparseAssembler& assembler) {
    // `reserve` takes a total capacity, not an extra amount, so the triplets already held from
    // earlier families are counted in.
    assembler.triplets.reserve(assembler.triplets.size() + family.matrix_entries(prepared, call));
    for_each_family_entry(family, call, prepared, state, options,
                          [&](DofIndex r, DofIndex c, double v) { assembler.push(r, c, v); });
}

void element_vector_scatter(const ElementVector& element, std::span<double> f) {
    if (const auto* m = std::get_if<ElementVector::Member>(&element.form)) {
        elements::element_dof_scatter(m->dofs, m->values, f);
        return;
    }
    const ElementVector::General& g = std::get<ElementVector::General>(element.form);
    // The bound is tested entry by entry, so when a DOF is out of range the entries before it have
    // already been added and `f` must be discarded. A DOF listed twice receives both values.
    for (std::size_t i = 0; i < g.dofs.size(); ++i) {
        if (g.dofs[i] >= f.size()) throw InternalError("element DOF outside the global vector");
        f[g.dofs[i]] += g.values(static_cast<Eigen::Index>(i));
    }
}

void add_family_loads(const ElementFamily& family, const PreparedModel& prepared, const SolveState& state,
                      const document::LoadCase& load_case, const ElementMatrixOptions& options, std::span<double> f) {
    // Here the index counts loads of the load case, not elements, so one element can contribute
    // several vectors.
    parallel::for_each_in_order<ElementVector>(
        family.load_count(prepared, load_case),
        [&](std::size_t i) { return family.fixed_end_load(prepared, state, load_case, i, options); },
        [&](std::size_t, const std::optional<ElementVector>& v) {
            if (v) element_vector_scatter(*v, f);
        });
}

void add_family_end_forces(const ElementFamily& family, const PreparedModel& prepared, const SolveState& state,
                           const EndForceOptions& options, std::span<double> f) {
    // The forces are added with the sign the family gives them; a caller that needs the opposite
    // direction must negate the result.
    parallel::for_each_in_order<ElementVector>(
        family.element_count(prepared), [&](std::size_t i) { return family.end_forces(prepared, state, i, options); },
        [&](std::size_t, const std::optional<ElementVector>& v) {
            if (v) element_vector_scatter(*v, f);
        });
}

// The same reference drives both halves, so member and plate loads describe one set. For the
// plates the flag tells whether the id is that of a combination or of a load case.
SetLoads set_loads(const PreparedModel& prepared, const document::LoadReference& reference) {
    return SetLoads{index_member_loads(prepared.loads(), reference),
                    plates::result_set_load_cases(prepared.loads(), prepared.plate_pressures(),
                                                  reference.kind() == model::ResultKind::LoadCombination,
                                                  reference.id())};
}

// Each spring resists the difference between its connector DOF and the weighted sum of its terms.
// With stiffness 100 and coefficients 0.6 and 0.8, the term block is 36, 48, 48, 64, the connector
// diagonal is 100 and the couplings are -60 and -80 on both sides. A spring with n terms gives (n
// + 1) squared triplets, here 9.
std::vector<kernels::Triplet> connector_spring_triplets(const elements::DofLayout& layout) {
    std::vector<kernels::Triplet> out;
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
