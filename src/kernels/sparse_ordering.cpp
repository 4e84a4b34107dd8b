// The fill-reducing ordering of the Cholesky analysis.
//
// A frame's stiffness couples the seven DOFs of a node with each other and
// with those of every node it is joined to. The ordering therefore works on
// the graph of the groups the caller names (one vertex per node, a connector
// DOF with its node): a graph some fifty times smaller than that of the DOFs,
// and an ordering that keeps a node's DOFs together, so that the supernodes
// of the factor follow the nodes. On the benchmark buildings the orderings of
// the node graph need half the flops of AMD on the DOF graph, and nested
// dissection a third.
//
// DOFs without any off-diagonal entry (held or unused DOFs that nothing
// stiffens, such as the warping of a model without warping) take no part in
// the ordering: they come first, each a 1 x 1 block that costs nothing.
//
// Small graphs are ordered by AMD. Large ones are ordered by nested
// dissection too (METIS bisection, constrained minimum degree on the small
// parts: CHOLMOD's NESDIS), and the one of the two orderings whose factor
// needs fewer flops is taken: on the larger benchmark building nested
// dissection needs 191 GFLOP against 318 for AMD (684 for AMD on the DOFs),
// on the slender default one AMD is a little ahead.
//
// Measured on the benchmark buildings and not taken (bench/sparse_bench.py
// --building prints nnz(L) and the flops of the engine's orderings; the
// variants below were tried in the ordering itself): METIS's own nested
// dissection of the node graph (METIS_NodeND) with more separators tried per
// bisection, more refinement, other balance factors, compression or
// component ordering on or off, or node weights equal to the DOFs per node;
// NESDIS with smaller or larger parts left to minimum degree, other
// separator tests, minimum degree without the separators' constraints, or
// other bisection options. What decides the fill is which separators
// METIS's random draws find: over nine seeds NESDIS needs 170 to 234 GFLOP
// on the larger building (191 with the library's seed) and 7.8 to 9.6 on
// the default one (AMD 8.7); no option moves that by more than the seed
// does. Dissecting a few times and keeping the fewest flops does cut them,
// but METIS's random stream is the process's, so the dissections take
// turns: two more cost 0.25 s of ordering on the larger building, more than
// even the best saving seen there (21 GFLOP, under 0.2 s on eight cores)
// gives back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include <oneapi/tbb/task_group.h>

#include "kernels/sparse_backend.hpp"

namespace zelk::kernels::detail {

namespace {

// Graphs with more vertices than this are ordered by nested dissection as
// well when the ordering is automatic.
constexpr Long kNestedDissectionVertices = 2000;

// METIS draws its bisections from one random stream of the process, seeded
// at each call: two dissections at once (the analyses of solves that run
// side by side) draw from each other's stream, and the separators, the
// ordering and the last bits of every result would then depend on how the
// threads met. One dissection at a time keeps each the one a lone call makes.
std::mutex& dissection_turn() {
    static std::mutex turn;
    return turn;
}

// The flops of the Cholesky factor of the graph's own matrix under `order`
// (infinite when they cannot be counted).
double graph_factor_flops(cholmod_sparse& graph, std::vector<Long>& order, Common& c) {
    const std::size_t m = order.size();
    std::vector<Long> parent(m), post(m), column_count(m), first(m), level(m);
    if (!cholmod_l_analyze_ordering(&graph, CHOLMOD_GIVEN, order.data(), nullptr, 0, parent.data(), post.data(),
                                    column_count.data(), first.data(), level.data(), c.get()))
        return std::numeric_limits<double>::infinity();
    return c->fl;
}

}  // namespace

bool fill_reducing_permutation(const CscMatrix& k, FillOrdering ordering, const DofGroups* groups,
                               std::vector<Long>& perm, Common& c) {
    const std::size_t n = k.ncols;
    perm.clear();
    perm.reserve(n);

    // Only the upper triangle counts, as for the factorisation.
    std::vector<char> coupled(n, 0);
    for (std::size_t col = 0; col < n; ++col)
        for (std::size_t p = k.col_ptr[col]; p < k.col_ptr[col + 1]; ++p)
            if (k.row_idx[p] < col) coupled[k.row_idx[p]] = coupled[col] = 1;

    // Vertices in the order their first DOF comes.
    if (groups != nullptr && groups->size() != n) groups = nullptr;
    std::vector<Long> vertex(n, -1);
    std::vector<Long> vertex_of_group;
    Long m = 0;
    for (std::size_t d = 0; d < n; ++d) {
        if (!coupled[d]) {
            perm.push_back(static_cast<Long>(d));
            continue;
        }
        if (groups == nullptr) {
            vertex[d] = m++;
            continue;
        }
        const std::uint32_t g = (*groups)[d];
        if (g >= vertex_of_group.size()) vertex_of_group.resize(static_cast<std::size_t>(g) + 1, -1);
        if (vertex_of_group[g] < 0) vertex_of_group[g] = m++;
        vertex[d] = vertex_of_group[g];
    }
    if (m == 0) return true;

    // The DOFs of each vertex, ascending.
    std::vector<Long> dof_start(static_cast<std::size_t>(m) + 1, 0);
    for (std::size_t d = 0; d < n; ++d)
        if (vertex[d] >= 0) ++dof_start[static_cast<std::size_t>(vertex[d]) + 1];
    for (Long v = 0; v < m; ++v) dof_start[static_cast<std::size_t>(v) + 1] += dof_start[static_cast<std::size_t>(v)];
    std::vector<Long> dofs(static_cast<std::size_t>(dof_start.back()));
    {
        std::vector<Long> next(dof_start.begin(), dof_start.end() - 1);
        for (std::size_t d = 0; d < n; ++d)
            if (vertex[d] >= 0) dofs[static_cast<std::size_t>(next[static_cast<std::size_t>(vertex[d])]++)] = static_cast<Long>(d);
    }

    // The upper triangle of the vertex graph: edge (u, w), u < w, in column
    // w; each column sorted, without repeats.
    std::vector<Long> gp(static_cast<std::size_t>(m) + 1, 0);
    const auto for_each_edge = [&](auto&& body) {
        for (std::size_t col = 0; col < n; ++col) {
            if (vertex[col] < 0) continue;
            for (std::size_t p = k.col_ptr[col]; p < k.col_ptr[col + 1]; ++p) {
                const std::size_t r = k.row_idx[p];
                if (r >= col) continue;
                const Long a = vertex[r];
                const Long b = vertex[col];
                if (a != b) body(std::min(a, b), std::max(a, b));
            }
        }
    };
    for_each_edge([&](Long, Long w) { ++gp[static_cast<std::size_t>(w) + 1]; });
    for (Long v = 0; v < m; ++v) gp[static_cast<std::size_t>(v) + 1] += gp[static_cast<std::size_t>(v)];
    std::vector<Long> gi(static_cast<std::size_t>(gp.back()));
    {
        std::vector<Long> next(gp.begin(), gp.end() - 1);
        for_each_edge([&](Long u, Long w) { gi[static_cast<std::size_t>(next[static_cast<std::size_t>(w)]++)] = u; });
    }
    Long out = 0;
    for (Long v = 0; v < m; ++v) {
        const auto first = gi.begin() + gp[static_cast<std::size_t>(v)];
        const auto last = gi.begin() + gp[static_cast<std::size_t>(v) + 1];
        std::sort(first, last);
        const auto end = std::unique(first, last);
        gp[static_cast<std::size_t>(v)] = out;
        out = static_cast<Long>(std::copy(first, end, gi.begin() + out) - gi.begin());
    }
    gp[static_cast<std::size_t>(m)] = out;
    gi.resize(static_cast<std::size_t>(out));
    cholmod_sparse graph = upper_triangle_view(static_cast<std::size_t>(m), gp.data(), gi.data(), gi.size(), nullptr);

    std::vector<Long> order(static_cast<std::size_t>(m));
    bool dissect = ordering == FillOrdering::NestedDissection ||
                   (ordering == FillOrdering::Automatic && m > kNestedDissectionVertices);
    // Where both are made, minimum degree and the dissection run side by
    // side, each with a CHOLMOD common of its own. A factor without any fill
    // under minimum degree (a chain, a tree) leaves nothing for dissection
    // to save: minimum degree is then kept whatever the dissection gives.
    std::vector<Long> by_degree;
    double by_degree_flops = std::numeric_limits<double>::infinity();
    bool no_fill = false;
    bool ordered = false;
    double dissection_flops = std::numeric_limits<double>::infinity();
    const auto dissection = [&] {
        Common own;
        std::vector<Long> component_parent(static_cast<std::size_t>(m));
        std::vector<Long> component(static_cast<std::size_t>(m));
        {
            // Held only for the library call, which starts no pool work.
            const std::lock_guard turn(dissection_turn());
            ordered = cholmod_l_nested_dissection(&graph, nullptr, 0, order.data(), component_parent.data(),
                                                  component.data(), own.get()) >= 0;
        }
        if (ordered && ordering == FillOrdering::Automatic) dissection_flops = graph_factor_flops(graph, order, own);
    };
    if (dissect && ordering == FillOrdering::Automatic) {
        tbb::task_group side;
        side.run(dissection);
        by_degree.resize(static_cast<std::size_t>(m));
        if (cholmod_l_amd(&graph, nullptr, 0, by_degree.data(), c.get())) {
            by_degree_flops = graph_factor_flops(graph, by_degree, c);
            const double entries = static_cast<double>(gi.size()) + static_cast<double>(m);
            no_fill = by_degree_flops < std::numeric_limits<double>::infinity() && c->lnz <= entries;
        } else {
            by_degree.clear();
        }
        side.wait();
    } else if (dissect) {
        dissection();
    }
    if (no_fill) {
        order.swap(by_degree);
    } else if (dissect && ordered && !by_degree.empty()) {
        // Which of the two needs fewer flops depends on the shape of the
        // structure (a slender tower favours minimum degree); both are cheap
        // on the graph of the groups, so both are made and counted there.
        if (by_degree_flops < dissection_flops) order.swap(by_degree);
    } else if (!ordered && !by_degree.empty()) {
        order.swap(by_degree);
        ordered = true;
    }
    ordered = ordered || no_fill;
    // AMD, also where the dissection could not be made.
    if (!ordered && !cholmod_l_amd(&graph, nullptr, 0, order.data(), c.get())) return false;

    for (const Long v : order)
        for (Long p = dof_start[static_cast<std::size_t>(v)]; p < dof_start[static_cast<std::size_t>(v) + 1]; ++p)
            perm.push_back(dofs[static_cast<std::size_t>(p)]);
    return true;
}

}  // namespace zelk::kernels::detail

namespace zelk::kernels {

std::vector<std::int64_t> fill_reducing_order(const CscMatrix& k, FillOrdering ordering, const DofGroups* groups) {
    std::vector<detail::Long> perm;
    detail::Common c;
    if (!detail::fill_reducing_permutation(k, ordering, groups, perm, c)) throw std::bad_alloc();
    if constexpr (std::is_same_v<detail::Long, std::int64_t>)
        return perm;
    else
        return std::vector<std::int64_t>(perm.begin(), perm.end());
}

}  // namespace zelk::kernels
