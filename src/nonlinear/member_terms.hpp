// What of the members' P-Delta forces and tangent stays the same through a
// second-order solve, made once for every solve of a stage, and the pattern
// of the tangent with the place of every member entry in it.
//
// The P-Delta internal force of a member is f = K u_e + N G(N) u_e with N
// its axial force at u_e. For most members K is the elastic stiffness in
// global axes, N = a . u_e + (pretension) and G(N) = N G1 with G1 the
// geometric stiffness at a unit axial force in global axes (turned, through
// the end offsets, the suppressed axes left out): a member without hinges
// (Normal), an axial-only member (Truss; Tension and Compression, which the
// active set engages), a Rigid member kept as a stiff beam (its N the force
// of that beam along its chord, G1 a string's). Such a member is `linear` here: its K, G1 and a are formed once,
// K and G1 kept only on the entries of its block in the tangent pattern
// (what is not zero in either, and the diagonal: a few dozen of the 196 for
// a member along a global axis), and each iteration costs two products over
// those entries per member. Every other
// member (hinges, whose condensation makes G a function of N and whose
// curves make K one of the state, cables, members on connector DOFs) goes
// through the element calls as before.
//
// The tangent pattern holds every entry that a member's matrices, a
// connector spring or a diagonal term can touch, whatever its value: the
// tangent of every iteration fills the values of one pattern in place (the
// support springs, the penalty and the damping on its full diagonal), and
// the symbolic analysis of that pattern serves every solve of the stage. A
// member held here has the entries its K and G1 have (and the diagonal)
// where the tangent is the P-Delta one alone; where the corotational
// correction fills it too, which turns the member's matrices with its
// nodes, the 12 x 12 block of its displacements and rotations, and the
// warping rows only where K or G1 couples them. Every other member has its
// whole block. Where warping is not modelled the tangent's graph and factor
// are then those of six DOFs a node, not seven.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "elements/corotational_response.hpp"
#include "elements/element_dofs.hpp"
#include "elements/member_frame.hpp"
#include "kernels/sparse.hpp"
#include "model/prepared_model.hpp"

namespace zelk::nonlinear {

// A member whose K, G1 and axial row are formed once. Its K and G1 are held
// as the values of its block's held entries in the tangent pattern
// (`TangentPattern::block`, column by column), in `MemberTerms` with its
// axial row: the block leaves out only entries that both matrices have at
// zero, so the two matrices are whole in them. Members whose blocks hold
// the same entries with the same values and whose axial rows are the same,
// bit for bit (one section, length and direction), share one copy.
struct LinearMember {
    std::size_t member = 0;             // index in the model's member list
    elements::ElementDofMap::Direct dofs;
    double pretension = 0.0;            // N = axial . u_e + pretension
    bool one_way = false;               // Tension or Compression: as the active set engages it
    std::size_t terms = 0;              // its K, G1 and axial row in `MemberTerms`
};

// Whether a member's matrix couples its warping DOFs (DOFs 6 and 13 of its
// 14) with others: an entry of their rows or columns off the diagonal that
// is not zero.
bool couples_warping(const elements::Matrix14& k);

// The sparse tangent's pattern and the places of the member entries in it.
class TangentPattern {
public:
    // A place in the pattern.
    using Slot = std::uint32_t;
    // The entries of a member's 14 x 14 block the pattern holds: (r, c) at
    // bit 14 c + r.
    using BlockMask = std::bitset<196>;
    // The held entries of a member's block, column by column: entry e is
    // (r, c) with at[e] = 14 c + r, at the place slots[e]. Empty for a
    // member on a transformed map or one whose map cannot be formed.
    struct Block {
        std::span<const std::uint8_t> at;
        std::span<const Slot> slots;
        bool empty() const { return at.empty(); }
    };

    TangentPattern() = default;
    // `blocks[i]` (empty: every block whole) is the block of member i on a
    // direct DOF map (its diagonal held); a transformed map has its whole
    // T^T m T. std::bad_alloc where the pattern has more entries than a slot
    // can name.
    TangentPattern(const model::PreparedModel& prepared, const std::vector<BlockMask>& blocks);

    // A matrix of the pattern, values zero (a copy: the pattern itself keeps
    // no values).
    kernels::CscMatrix matrix() const;
    // The number of entries of the pattern.
    std::size_t size() const { return pattern_.nnz(); }
    // The held entries of member i's block and their places.
    Block block(std::size_t member) const;
    // The place of diagonal entry i.
    std::size_t diagonal(std::size_t i) const { return diagonal_[i]; }
    // The place of (r, c); InternalError when the pattern has none.
    std::size_t place(std::size_t r, std::size_t c) const;

    // `values` (the pattern's size) += a, entry by entry; InternalError when
    // an entry of `a` has no place.
    void add(const kernels::CscMatrix& a, std::span<double> values) const;
    // values += the element matrix m on the member's DOFs (a direct map: its
    // 14 indices; a transformed one: T^T m T on its DOF list).
    void add(const elements::ElementDofMap& dofs, const elements::Matrix14& m, std::span<double> values) const;
    // The same for member i through its block where it has one
    // (InternalError for a value that is not zero on an entry the block
    // leaves out).
    void add_member(std::size_t member, const elements::ElementDofMap& dofs, const elements::Matrix14& m,
                    std::span<double> values) const;

private:
    kernels::CscMatrix pattern_;  // column starts and rows; no values
    // Member i's held entries are [first_[i], first_[i + 1]) of `at_` and
    // `slots_`; an empty range for a member without a block.
    std::vector<std::size_t> first_;
    std::vector<std::uint8_t> at_;
    std::vector<Slot> slots_;
    std::vector<std::size_t> diagonal_;
};

class MemberTerms {
public:
    // The terms of the prepared model's members and the tangent pattern.
    // Throws nothing of its own: a member whose terms cannot be formed (no
    // section, a missing record) is left to the element calls, which word
    // what is wrong.
    static std::shared_ptr<const MemberTerms> build(const model::PreparedModel& prepared);

    const std::vector<LinearMember>& linear() const { return linear_; }
    // Index into `linear()` of member i, or kGeneral.
    static constexpr std::size_t kGeneral = static_cast<std::size_t>(-1);
    std::size_t linear_index(std::size_t member) const { return index_[member]; }
    const TangentPattern& pattern() const { return pattern_; }

    // The K and G1 of linear member l on its block's held entries: entry e
    // of `block` has k[e] and g[e].
    struct Matrices {
        TangentPattern::Block block;
        const double* k = nullptr;
        const double* g = nullptr;
    };
    Matrices matrices(std::size_t l) const {
        const LinearMember& m = linear_[l];
        const std::size_t first = first_[m.terms];
        return {pattern_.block(m.member), k_.data() + first, g_.data() + first};
    }
    // The number of sets of linear members that share their terms.
    std::size_t shared_sets() const { return first_.size(); }
    // The axial row a of linear member l: N = a . u_e + pretension.
    elements::Vector14 axial(std::size_t l) const {
        return elements::Vector14(a_.data() + 14 * linear_[l].terms);
    }
    // Where the corotational correction applies: what of every member's
    // corotational response stays the same through the solves (null
    // elsewhere).
    const elements::CorotationalMembers* corotational() const {
        return corotational_.has_value() ? &*corotational_ : nullptr;
    }

private:
    std::vector<LinearMember> linear_;
    std::vector<std::size_t> index_;
    // Per set of members that share their terms: the first of its K and G1
    // values, and its axial row at 14 x the set.
    std::vector<std::size_t> first_;
    std::vector<double> k_;
    std::vector<double> g_;
    std::vector<double> a_;
    TangentPattern pattern_;
    std::optional<elements::CorotationalMembers> corotational_;
};

// The geometric stiffness in global axes of a unit change of a Normal
// member's axial force along it (dN = N_end - N_start = 1, its mean 0; its
// offsets' arms at their ends' share), as the P-Delta forces form it: none
// for any other member, and under the Simplified formulation (the string
// form takes the mean alone).
std::optional<elements::Matrix14> change_geometric_stiffness(const model::PreparedModel& prepared,
                                                             const document::Member& member);

// M u_e for the matrix M of a linear member held as `values` on `block`
// (`MemberTerms::matrices`).
elements::Vector14 block_times(const TangentPattern::Block& block, const double* values,
                               const elements::Vector14& u_e);
// K u_e and G u_e of two matrices on one block in one pass, each summed as
// `block_times` sums it.
std::pair<elements::Vector14, elements::Vector14> block_times_both(const TangentPattern::Block& block, const double* k,
                                                                   const double* g, const elements::Vector14& u_e);

}  // namespace zelk::nonlinear
