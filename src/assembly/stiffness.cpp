#include "assembly/stiffness.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <unordered_set>

#include "assembly/element_assembly.hpp"
#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "core/parallel.hpp"
#include "elements/cable.hpp"
#include "elements/curves.hpp"
#include "elements/dof_layout.hpp"
#include "elements/member_stiffness.hpp"
#include "elements/releases.hpp"
#include "plates/plate_family.hpp"

namespace zelk::assembly {
namespace {

using document::MemberType;
using elements::Matrix14;

// Room for one full 14 x 14 element matrix per member.
constexpr std::size_t kTripletsPerMember = 196;
// The DOFs of a plate node that carry stiffness (all but warping).
constexpr std::size_t kStiffPlateNodeDofs = 6;

// A tiny stiffness on the rotations and warping of a cable keeps its nodes
// regular; the geometric term leaves it out, so K + K_g keeps it once.
constexpr double kCableRegularisation = 1e-10;

// What a disengaged tension-only or compression-only member keeps.
constexpr double kDisengagedFactor = 1e-10;

[[noreturn]] void member_failure(std::uint32_t id, std::string_view tail) {
    std::string text = "Member ";
    append_u64(text, id);
    text += tail;
    throw Error(text);
}

[[noreturn]] void member_kind_failure(const document::Member& m, std::string_view what) {
    std::string text = "Member ";
    append_u64(text, m.id);
    text += " (";
    text += document::member_type_name(m.member_type);
    text += ") failed to build ";
    text += what;
    text += " stiffness.";
    throw Error(text);
}

Matrix14 truss_kind_stiffness(const document::Member& member, const AssemblyContext& context) {
    // Without a section id the element code would stop with an internal
    // failure; the member gets the same message as one whose section is gone.
    std::optional<Matrix14> k;
    if (member.section)
        k = elements::truss_element_stiffness(member, context.nodes, context.materials, context.sections);
    if (!k) member_kind_failure(member, "truss");
    if (const std::optional<Matrix14> ground = elements::truss_hinge_ground_springs(member, context)) *k += *ground;
    return *k;
}

// K without its stored exact zeros, the entries that `add_to_diagonal` drops
// when it rebuilds K. Adding the springs in place onto this copy gives the
// very matrix of `add_to_diagonal` (the same pattern, each diagonal summed in
// the same order) without sorting all triplets again, which would cost as
// much as building K; only a spring on a DOF without a stored non-zero
// diagonal needs the rebuild.
CscMatrix without_stored_zeros(const CscMatrix& k) {
    CscMatrix out;
    out.nrows = k.nrows;
    out.ncols = k.ncols;
    out.col_ptr.reserve(k.col_ptr.size());
    out.row_idx.reserve(k.nnz());
    out.values.reserve(k.nnz());
    out.col_ptr.push_back(0);
    for (std::size_t j = 0; j < k.ncols; ++j) {
        for (std::size_t p = k.col_ptr[j]; p < k.col_ptr[j + 1]; ++p) {
            if (k.values[p] == 0.0) continue;
            out.row_idx.push_back(k.row_idx[p]);
            out.values.push_back(k.values[p]);
        }
        out.col_ptr.push_back(out.row_idx.size());
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Elastic stiffness

std::optional<ElementStiffness> member_element_stiffness(const PreparedModel& prepared, const SolveState& state,
                                                         const document::Member& member) {
    const AssemblyContext& context = prepared.context();
    const MemberHingeEndForces& hinge_end_forces = state.trial.hinge_end_forces;
    Matrix14 k;
    switch (member.member_type) {
        case MemberType::Normal: {
            if (!member.section) member_failure(member.id, " (Normal) is missing a section id.");
            const std::optional<Matrix14> local =
                elements::member_local_stiffness(member, context.nodes, context.materials, context.sections);
            if (!local) member_failure(member.id, " failed to build local stiffness.");
            if (!hinge_end_forces.empty()) {
                k = elements::member_stiffness_curve_releases(member, context.nodes, *local, context.member_hinges,
                                                              nullptr, hinge_end_forces,
                                                              state.trial.hinge_curve_states);
            } else {
                k = elements::member_stiffness_elastic_releases(member, context.nodes, *local, context.member_hinges);
            }
            break;
        }
        case MemberType::Truss:
            k = truss_kind_stiffness(member, context);
            break;
        case MemberType::Tension:
        case MemberType::Compression:
            // A member that has lifted out of action keeps a trace of its
            // stiffness so that its nodes stay regular.
            k = truss_kind_stiffness(member, context);
            if (!elements::member_engaged(state.active_set, member.id)) k *= kDisengagedFactor;
            break;
        case MemberType::Rigid:
            // Under LinearMpc the rigid-link transformation eliminates it.
            if (prepared.options().rigid_strategy != document::RigidStrategy::RigidMember) return std::nullopt;
            k = elements::rigid_member_local_stiffness(prepared.model(), member, context);
            break;
        case MemberType::Cable: {
            const std::optional<elements::Mat3> taut =
                elements::taut_cable_axial_tangent(member, context.nodes, context.materials, context.sections);
            if (!taut) member_kind_failure(member, "cable");
            k = elements::cable_element_matrix(*taut, kCableRegularisation);
            break;
        }
    }
    return ElementStiffness{elements::member_end_dofs(*context.dof_layout, member), k};
}

CscMatrix assemble_elastic_stiffness(const PreparedModel& prepared, const SolveState& state) {
    check_consecutive_node_ids(prepared.model());
    const std::vector<document::Member>& members = prepared.model().members;

    SparseAssembler assembler(prepared.dof_count(), kTripletsPerMember * members.size());
    parallel::for_each_in_order<ElementStiffness>(
        members.size(), [&](std::size_t i) { return member_element_stiffness(prepared, state, members[i]); },
        [&](std::size_t, const std::optional<ElementStiffness>& e) {
            if (e) element_matrix_assemble(e->dofs, assembler, e->matrix);
        });

    for (const Triplet& t : connector_spring_triplets(prepared.dof_layout()))
        if (t.value != 0.0) assembler.push(t.row, t.col, t.value);

    add_plate_element_stiffness(prepared, assembler);
    return build_csc(assembler);
}

void add_plate_element_stiffness(const PreparedModel& prepared, SparseAssembler& assembler) {
    const std::vector<plates::PreparedPlate>& family = prepared.plates();
    std::size_t triplets = 0;
    for (const plates::PreparedPlate& plate : family) {
        const std::size_t carried = kStiffPlateNodeDofs * plate.corners.size();
        triplets += carried * carried;
    }
    assembler.triplets.reserve(assembler.triplets.size() + triplets);
    parallel::for_each_in_order<plates::PlateMatrix>(
        family.size(), [&](std::size_t i) { return plates::plate_elastic_stiffness(family[i]); },
        [&](std::size_t i, const std::optional<plates::PlateMatrix>& k) {
            if (!k) return;
            const plates::PreparedPlate& plate = family[i];
            const std::size_t count = plate.corners.size();
            for (std::size_t b = 0; b < count; ++b)
                for (int j = 0; j < plates::kPlateNodeDofs; ++j) {
                    const std::uint64_t col = plates::plate_dof(plate, b, j);
                    const int c = plates::kPlateNodeDofs * static_cast<int>(b) + j;
                    for (std::size_t a = 0; a < count; ++a)
                        for (int l = 0; l < plates::kPlateNodeDofs; ++l) {
                            // Exact zeros (the warping rows and columns among
                            // them) leave the pattern; NaN is kept.
                            const double v = (*k)(plates::kPlateNodeDofs * static_cast<int>(a) + l, c);
                            if (v != 0.0 || std::isnan(v)) assembler.push(plates::plate_dof(plate, a, l), col, v);
                        }
                }
        });
}

// ---------------------------------------------------------------------------
// Support springs and the global stiffness

std::vector<DiagonalPair> support_springs(const PreparedModel& prepared, const SolveState& state) {
    const std::vector<document::NodalSupport>& supports = prepared.model().nodal_supports;
    const SupportedNodeDisplacements& supported_node_displacements = state.supported_node_displacements;
    std::vector<DiagonalPair> springs;
    if (supports.empty()) return springs;
    elements::SupportMap by_id;
    by_id.reserve(supports.size());
    for (const document::NodalSupport& s : supports) by_id.insert_or_assign(s.id, &s);

    struct Slot {
        std::optional<document::SupportCondition> document::NodalSupport::*condition;
        const char* axis;
        const char* kind;
    };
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

        std::optional<std::array<double, 6>> values;
        if (const auto it = supported_node_displacements.find(node.id); it != supported_node_displacements.end())
            values = it->second;

        const std::uint64_t base = 7 * (static_cast<std::uint64_t>(node.id) - 1);
        for (int k = 0; k < 7; ++k) {
            const std::optional<document::SupportCondition>& condition = support->*(slots[k].condition);
            if (!condition) continue;
            const std::uint64_t d = base + static_cast<std::uint64_t>(k);
            const bool not_lifted = !state.lifted_support_dofs.contains(d);
            const std::optional<double> s = elements::support_condition_stiffness(
                *condition, support->id, slots[k].axis, slots[k].kind, values, not_lifted);
            if (s) springs.emplace_back(static_cast<std::size_t>(d), *s);
        }
    }
    return springs;
}

CscMatrix assemble_global_stiffness(const PreparedModel& prepared, const SolveState& state, bool with_geometric) {
    CscMatrix k = assemble_elastic_stiffness(prepared, state);
    if (with_geometric) {
        // The geometric part takes the members' releases as they are, without
        // linearising hinge curves at the end forces.
        SolveState unlinearised = state;
        unlinearised.trial.hinge_end_forces.clear();
        k = add_sparse_matrices(k, assemble_geometric_stiffness(prepared, unlinearised, false));
    }
    const std::vector<DiagonalPair> springs = support_springs(prepared, state);
    if (springs.empty()) return k;
    CscMatrix sum = without_stored_zeros(k);
    if (add_to_diagonal_in_place(sum, springs)) return sum;
    return add_to_diagonal(k, springs);
}

}  // namespace zelk::assembly
