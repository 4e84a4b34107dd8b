#include "nonlinear/member_terms.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <unordered_map>

#include "assembly/element_assembly.hpp"
#include "core/error.hpp"
#include "core/parallel.hpp"
#include "elements/corotational.hpp"
#include "elements/geometric_stiffness.hpp"
#include "elements/member_stiffness.hpp"
#include "elements/releases.hpp"
#include "nonlinear/corotational_correction.hpp"
#include "nonlinear/messages.hpp"

namespace zelk::nonlinear {

namespace {

using document::MemberType;
using elements::Matrix14;
using elements::Vector14;

constexpr std::size_t kBlock = 14;

// The row and column of each entry of a block, column-major (entry 14 c + r
// is (r, c)): looked up where a product runs over a block's held entries.
struct BlockPlaces {
    std::array<std::uint8_t, kBlock * kBlock> row{};
    std::array<std::uint8_t, kBlock * kBlock> column{};
};
constexpr BlockPlaces kBlockPlaces = [] {
    BlockPlaces places;
    for (std::size_t local = 0; local < kBlock * kBlock; ++local) {
        places.row[local] = static_cast<std::uint8_t>(local % kBlock);
        places.column[local] = static_cast<std::uint8_t>(local / kBlock);
    }
    return places;
}();

// The local geometric stiffness at a unit axial force, as the P-Delta
// internal forces form it for the member's kind.
Matrix14 unit_geometric_stiffness(const model::PreparedModel& prepared, const document::Member& member) {
    const elements::AssemblyContext& context = prepared.context();
    return elements::member_pdelta_geometric_stiffness(prepared.options(), member, context.nodes, 1.0,
                                                       elements::member_twist(member, context));
}

}  // namespace

std::optional<Matrix14> change_geometric_stiffness(const model::PreparedModel& prepared,
                                                   const document::Member& member) {
    const document::MemberKind& kind = document::member_kind(member);
    if (!kind.beam_column || kind.pinned_bar ||
        prepared.options().pdelta_formulation == document::PDeltaFormulation::Simplified)
        return std::nullopt;
    const elements::AssemblyContext& context = prepared.context();
    return elements::member_geometric_in_global_axes(
        prepared.options(), member, context, elements::member_geometric_stiffness(member, context.nodes, 0.0, {}, 1.0),
        0.0, nullptr, nullptr, false, 1.0);
}

namespace {

// A linear member with its K, G1 and axial row whole, as they are formed,
// and the geometric stiffness of a change of its force along it (where it
// bends), whose entries its block holds too.
struct DenseTerms {
    LinearMember member;
    Matrix14 k;
    Matrix14 g;
    Vector14 axial;
    Matrix14 change = Matrix14::Zero();
};

// The terms of member i, none when it goes through the element calls.
std::optional<DenseTerms> linear_member(const model::PreparedModel& prepared, std::size_t i) {
    const document::Member& member = prepared.model().members[i];
    const elements::AssemblyContext& context = prepared.context();
    DenseTerms dense;
    LinearMember& out = dense.member;
    Matrix14& k = dense.k;
    Matrix14& g = dense.g;
    out.member = i;
    try {
        const elements::ElementDofMap map = elements::member_end_dofs(prepared.dof_layout(), member);
        if (!map.is_direct()) return std::nullopt;
        out.dofs = map.direct();
        // The element stiffness of each kind: the kinds compute different things.
        switch (member.member_type) {
            case MemberType::Normal: {
                if (member.start_hinge || member.end_hinge || !member.section) return std::nullopt;
                const std::optional<Matrix14> local =
                    elements::member_local_stiffness(member, context.nodes, context.materials, context.sections);
                if (!local) return std::nullopt;
                k = elements::member_stiffness_elastic_releases(member, context.nodes, *local,
                                                                context.member_hinges);
                break;
            }
            case MemberType::Truss:
            case MemberType::Tension:
            case MemberType::Compression: {
                if (!member.section) return std::nullopt;
                const std::optional<Matrix14> truss =
                    elements::truss_element_stiffness(member, context.nodes, context.materials, context.sections);
                if (!truss) return std::nullopt;
                k = *truss;
                if (const std::optional<Matrix14> ground = elements::truss_hinge_ground_springs(member, context))
                    k += *ground;
                out.one_way = document::member_kind(member).one_way;
                if (out.one_way && member.pretension) out.pretension = *member.pretension;
                break;
            }
            case MemberType::Rigid:
                if (prepared.options().rigid_strategy != document::RigidStrategy::RigidMember) return std::nullopt;
                // A stand-in turns its axial force with its chord as a string does.
                k = elements::rigid_member_local_stiffness(prepared.model(), member, context);
                g = elements::member_geometric_in_global_axes(
                    prepared.options(), member, context,
                    elements::member_string_geometric_stiffness(member, context.nodes, 1.0), 1.0, nullptr, nullptr,
                    false);
                dense.axial = elements::rigid_stand_in_axial_row(member, context.nodes, k);
                return dense;
            case MemberType::Cable:
                return std::nullopt;
        }
        if (!elements::find_section_and_material(member, context.sections, context.materials).complete())
            return std::nullopt;
        g = elements::member_geometric_in_global_axes(prepared.options(), member, context,
                                                          unit_geometric_stiffness(prepared, member), 1.0, nullptr,
                                                          nullptr, false);
        if (const std::optional<Matrix14> change = change_geometric_stiffness(prepared, member))
            dense.change = *change;
        // N is linear in u_e: its row, one unit displacement at a time.
        dense.axial = elements::member_axial_force_row(member, context.nodes, context.materials, context.sections);
    } catch (const Error&) {
        return std::nullopt;
    }
    return dense;
}

bool is_warping(std::size_t local) { return local % 7 == 6; }

// The block of a linear member: where the corotational correction fills
// the tangent, every entry but those of warping DOFs its matrices leave
// uncoupled (the correction turns the member's matrices with its nodes,
// which fills the 12 x 12 block); else the entries K or G has, and the
// diagonal.
TangentPattern::BlockMask linear_block(const DenseTerms& m, bool turning) {
    TangentPattern::BlockMask mask;
    const bool warping_out = !couples_warping(m.k) && !couples_warping(m.g);
    for (std::size_t c = 0; c < kBlock; ++c)
        for (std::size_t r = 0; r < kBlock; ++r) {
            const auto i = static_cast<Eigen::Index>(r);
            const auto j = static_cast<Eigen::Index>(c);
            const bool held = turning ? !(warping_out && r != c && (is_warping(r) || is_warping(c)))
                                      : r == c || m.k(i, j) != 0.0 || m.g(i, j) != 0.0 || m.change(i, j) != 0.0;
            mask[kBlock * c + r] = held;
        }
    return mask;
}

// The K and G1 values of the linear members' blocks and their axial rows,
// one copy for every set of members whose blocks hold the same entries with
// the same values and whose rows are the same, bit for bit (the members of
// one section, length and direction).
class SharedTerms {
public:
    SharedTerms(std::vector<std::size_t>& first, std::vector<double>& k, std::vector<double>& g,
                std::vector<double>& a)
        : first_(first), k_(k), g_(g), a_(a) {}

    // The set of a member whose block holds `mask`.
    std::size_t add(const TangentPattern::BlockMask& mask, std::span<const double> k, std::span<const double> g,
                    const Vector14& axial) {
        const std::span<const double> a(axial.data(), 14);
        const std::uint64_t key = hash(mask, {k, g, a});
        const auto [from, to] = seen_.equal_range(key);
        for (auto it = from; it != to; ++it) {
            const std::size_t set = it->second.set;
            const std::size_t at = first_[set];
            if (it->second.mask == mask && same_bits(k, std::span<const double>(k_).subspan(at, k.size())) &&
                same_bits(g, std::span<const double>(g_).subspan(at, g.size())) &&
                same_bits(a, std::span<const double>(a_).subspan(14 * set, 14)))
                return set;
        }
        const std::size_t set = first_.size();
        first_.push_back(k_.size());
        k_.insert(k_.end(), k.begin(), k.end());
        g_.insert(g_.end(), g.begin(), g.end());
        a_.insert(a_.end(), a.begin(), a.end());
        seen_.emplace(key, Held{mask, set});
        return set;
    }

private:
    struct Held {
        TangentPattern::BlockMask mask;
        std::size_t set = 0;
    };

    static bool same_bits(std::span<const double> a, std::span<const double> b) {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
    }

    // FNV-1a over the values' bits a value at a time, from the mask's hash
    // (a byte at a time stood out in the time of the terms; the sets are told
    // apart by their bits, the hash only finds the candidates).
    static std::uint64_t hash(const TangentPattern::BlockMask& mask,
                              std::initializer_list<std::span<const double>> parts) {
        std::uint64_t h = 14695981039346656037ull ^ std::hash<TangentPattern::BlockMask>{}(mask);
        for (const std::span<const double> values : parts)
            for (const double v : values) h = (h ^ std::bit_cast<std::uint64_t>(v)) * 1099511628211ull;
        return h;
    }

    std::vector<std::size_t>& first_;
    std::vector<double>& k_;
    std::vector<double>& g_;
    std::vector<double>& a_;
    std::unordered_multimap<std::uint64_t, Held> seen_;
};

}  // namespace

bool couples_warping(const Matrix14& k) {
    for (const int w : {6, 13})
        for (int j = 0; j < 14; ++j)
            if (j != w && (k(w, j) != 0.0 || k(j, w) != 0.0)) return true;
    return false;
}

TangentPattern::TangentPattern(const model::PreparedModel& prepared, const std::vector<BlockMask>& blocks) {
    const std::size_t n = prepared.dof_count();
    const std::vector<document::Member>& members = prepared.model().members;
    std::vector<std::optional<elements::ElementDofMap>> maps(members.size());
    const auto held = [&](std::size_t i, std::size_t r, std::size_t c) {
        return blocks.empty() || blocks[i][kBlock * c + r];
    };
    for (std::size_t i = 0; i < members.size(); ++i) {
        try {
            maps[i] = elements::member_end_dofs(prepared.dof_layout(), members[i]);
        } catch (const Error&) {
            // its element calls refuse it
        }
    }
    const std::vector<kernels::Triplet> springs = assembly::connector_spring_triplets(prepared.dof_layout());
    // Every entry (r, c) of the members' blocks, the connector springs and
    // the diagonal, handed to `visit` column by column of each source.
    const auto each_entry = [&](const auto& visit) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (!maps[i]) continue;
            if (maps[i]->is_direct()) {
                const auto& d = maps[i]->direct().indices;
                for (std::size_t c = 0; c < kBlock; ++c)
                    for (std::size_t r = 0; r < kBlock; ++r)
                        if (held(i, r, c)) visit(d[r], d[c]);
                continue;
            }
            const auto& dofs = maps[i]->transformed().dofs;
            for (const std::size_t c : dofs)
                for (const std::size_t r : dofs) visit(r, c);
        }
        for (const kernels::Triplet& t : springs) visit(t.row, t.col);
        for (std::size_t i = 0; i < n; ++i) visit(i, i);
    };
    // The rows of each column as the sources give them (repeated), then each
    // column's distinct rows, ascending: the pattern, without the values
    // and the sort of a matrix's assembly.
    std::vector<std::size_t> start(n + 1, 0);
    each_entry([&](std::size_t r, std::size_t c) {
        if (r >= n || c >= n) throw InternalError(messages::kEntryOutsidePattern);
        ++start[c + 1];
    });
    for (std::size_t j = 0; j < n; ++j) start[j + 1] += start[j];
    std::vector<std::size_t> rows(start[n]);
    {
        std::vector<std::size_t> next(start.begin(), start.end() - 1);
        each_entry([&](std::size_t r, std::size_t c) { rows[next[c]++] = r; });
    }
    pattern_.nrows = pattern_.ncols = n;
    pattern_.col_ptr.assign(n + 1, 0);
    // seen[r] == j + 1: row r is in column j already.
    std::vector<std::size_t> seen(n, 0);
    std::size_t out = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t first = out;
        for (std::size_t p = start[j]; p < start[j + 1]; ++p) {
            if (seen[rows[p]] == j + 1) continue;
            seen[rows[p]] = j + 1;
            rows[out++] = rows[p];  // out <= p: no row not yet read is written over
        }
        std::sort(rows.begin() + static_cast<std::ptrdiff_t>(first), rows.begin() + static_cast<std::ptrdiff_t>(out));
        pattern_.col_ptr[j + 1] = out;
    }
    rows.resize(out);
    rows.shrink_to_fit();
    pattern_.row_idx = std::move(rows);
    if (pattern_.nnz() > std::numeric_limits<Slot>::max()) throw std::bad_alloc();

    diagonal_.resize(n);
    for (std::size_t i = 0; i < n; ++i) diagonal_[i] = place(i, i);
    first_.assign(members.size() + 1, 0);
    std::size_t entries = 0;
    for (std::size_t i = 0; i < members.size(); ++i)
        if (maps[i] && maps[i]->is_direct()) entries += blocks.empty() ? kBlock * kBlock : blocks[i].count();
    at_.reserve(entries);
    slots_.reserve(entries);
    for (std::size_t i = 0; i < members.size(); ++i) {
        first_[i] = slots_.size();
        if (!maps[i] || !maps[i]->is_direct()) continue;
        const auto& d = maps[i]->direct().indices;
        for (std::size_t c = 0; c < kBlock; ++c) {
            // A node's DOFs follow each other in the column, as in the
            // block: the entry after the last one found is looked at first.
            std::optional<std::size_t> last;
            const std::size_t end = pattern_.col_ptr[d[c] + 1];
            for (std::size_t r = 0; r < kBlock; ++r) {
                if (!held(i, r, c)) continue;
                const bool next = last && *last + 1 < end && pattern_.row_idx[*last + 1] == d[r];
                last = next ? *last + 1 : place(d[r], d[c]);
                at_.push_back(static_cast<std::uint8_t>(kBlock * c + r));
                slots_.push_back(static_cast<Slot>(*last));
            }
        }
    }
    first_[members.size()] = slots_.size();
}

kernels::CscMatrix TangentPattern::matrix() const {
    kernels::CscMatrix m = pattern_;
    m.values.assign(m.nnz(), 0.0);
    return m;
}

TangentPattern::Block TangentPattern::block(std::size_t member) const {
    const std::size_t first = first_[member];
    const std::size_t count = first_[member + 1] - first;
    return {std::span<const std::uint8_t>(at_).subspan(first, count), std::span<const Slot>(slots_).subspan(first, count)};
}

std::size_t TangentPattern::place(std::size_t r, std::size_t c) const {
    if (c >= pattern_.ncols) throw InternalError(messages::kColumnOutsidePattern);
    const auto first = pattern_.row_idx.begin() + static_cast<std::ptrdiff_t>(pattern_.col_ptr[c]);
    const auto last = pattern_.row_idx.begin() + static_cast<std::ptrdiff_t>(pattern_.col_ptr[c + 1]);
    const auto it = std::lower_bound(first, last, r);
    if (it == last || *it != r) throw InternalError(messages::kEntryOutsidePattern);
    return static_cast<std::size_t>(it - pattern_.row_idx.begin());
}

void TangentPattern::add(const kernels::CscMatrix& a, std::span<double> values) const {
    if (a.ncols != pattern_.ncols || a.nrows != pattern_.nrows) throw InternalError(messages::kPatternOfAnotherSize);
    for (std::size_t j = 0; j < a.ncols; ++j) {
        std::size_t q = pattern_.col_ptr[j];
        const std::size_t end = pattern_.col_ptr[j + 1];
        for (std::size_t p = a.col_ptr[j]; p < a.col_ptr[j + 1]; ++p) {
            while (q < end && pattern_.row_idx[q] < a.row_idx[p]) ++q;
            if (q == end || pattern_.row_idx[q] != a.row_idx[p]) throw InternalError(messages::kEntryOutsidePattern);
            values[q] += a.values[p];
        }
    }
}

void TangentPattern::add(const elements::ElementDofMap& dofs, const Matrix14& m, std::span<double> values) const {
    if (dofs.is_direct()) {
        const auto& d = dofs.direct().indices;
        for (std::size_t c = 0; c < kBlock; ++c)
            for (std::size_t r = 0; r < kBlock; ++r)
                values[place(d[r], d[c])] += m(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c));
        return;
    }
    const auto& t = dofs.transformed();
    const Eigen::MatrixXd kt = t.transform.transpose() * m;
    const Eigen::MatrixXd full = kt * t.transform;
    for (std::size_t c = 0; c < t.dofs.size(); ++c)
        for (std::size_t r = 0; r < t.dofs.size(); ++r)
            values[place(t.dofs[r], t.dofs[c])] += full(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c));
}

void TangentPattern::add_member(std::size_t member, const elements::ElementDofMap& dofs, const Matrix14& m,
                                std::span<double> values) const {
    const Block b = block(member);
    if (b.empty() || !dofs.is_direct()) {
        add(dofs, m, values);
        return;
    }
    // Column-major: entry 14 c + r of the block is m(r, c).
    const double* entry = m.data();
    // The entries the block leaves out, from `local` up to `to`.
    const auto left_out = [&](std::size_t local, std::size_t to) {
        for (; local < to; ++local) {
            if (entry[local] == 0.0) continue;
            if (std::isfinite(entry[local])) throw InternalError(messages::kEntryOutsidePattern);
            // A matrix of a state too large to compute (NaN or an infinity
            // wherever its arithmetic overflowed), not an entry the pattern
            // lacks: the tangent is not finite, as where it falls on an
            // entry of the block, and its solve fails as there.
            values[b.slots.front()] += entry[local];
        }
    };
    std::size_t local = 0;
    for (std::size_t e = 0; e < b.at.size(); ++e) {
        const std::size_t at = b.at[e];
        left_out(local, at);
        values[b.slots[e]] += entry[at];
        local = at + 1;
    }
    left_out(local, kBlock * kBlock);
}

Vector14 block_times(const TangentPattern::Block& block, const double* values, const Vector14& u_e) {
    Vector14 out = Vector14::Zero();
    double* o = out.data();
    const double* u = u_e.data();
    for (std::size_t e = 0; e < block.at.size(); ++e) {
        const std::size_t local = block.at[e];
        o[kBlockPlaces.row[local]] += values[e] * u[kBlockPlaces.column[local]];
    }
    return out;
}

std::pair<Vector14, Vector14> block_times_both(const TangentPattern::Block& block, const double* k, const double* g,
                                               const Vector14& u_e) {
    std::pair<Vector14, Vector14> out{Vector14::Zero(), Vector14::Zero()};
    double* ok = out.first.data();
    double* og = out.second.data();
    const double* u = u_e.data();
    for (std::size_t e = 0; e < block.at.size(); ++e) {
        const std::size_t local = block.at[e];
        const std::uint8_t row = kBlockPlaces.row[local];
        const double ue = u[kBlockPlaces.column[local]];
        ok[row] += k[e] * ue;
        og[row] += g[e] * ue;
    }
    return out;
}

std::shared_ptr<const MemberTerms> MemberTerms::build(const model::PreparedModel& prepared) {
    auto terms = std::make_shared<MemberTerms>();
    const std::size_t count = prepared.model().members.size();
    const bool turning = corotational_correction_applies(prepared);
    if (turning) terms->corotational_.emplace(prepared.model(), prepared.context());
    std::vector<LinearMember> linear;
    // Every member's whole block, but the linear members' own.
    std::vector<TangentPattern::BlockMask> blocks(count, TangentPattern::BlockMask().set());
    SharedTerms shared(terms->first_, terms->k_, terms->g_, terms->a_);
    std::vector<double> k;
    std::vector<double> g;
    parallel::for_each_in_order<DenseTerms>(
        count, [&](std::size_t i) { return linear_member(prepared, i); },
        [&](std::size_t i, std::optional<DenseTerms>&& m) {
            if (!m) return;
            blocks[i] = linear_block(*m, turning);
            // K and G1 on the held entries, in the block's order.
            k.clear();
            g.clear();
            for (std::size_t local = 0; local < kBlock * kBlock; ++local) {
                if (!blocks[i][local]) continue;
                k.push_back(m->k.data()[local]);
                g.push_back(m->g.data()[local]);
            }
            m->member.terms = shared.add(blocks[i], k, g, m->axial);
            linear.push_back(m->member);
        });
    terms->first_.shrink_to_fit();
    terms->k_.shrink_to_fit();
    terms->g_.shrink_to_fit();
    terms->a_.shrink_to_fit();
    terms->pattern_ = TangentPattern(prepared, blocks);
    // A linear member has a direct map, so a block of the pattern.
    std::erase_if(linear, [&](const LinearMember& m) { return terms->pattern_.block(m.member).empty(); });
    linear.shrink_to_fit();
    terms->index_.assign(count, kGeneral);
    for (std::size_t l = 0; l < linear.size(); ++l) terms->index_[linear[l].member] = l;
    terms->linear_ = std::move(linear);
    return terms;
}

}  // namespace zelk::nonlinear
