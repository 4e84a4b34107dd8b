// Element families: every kind of finite element of a model (the members;
// the plate elements) reaches the global matrices through the same few calls,
// and one parallel loop assembles any family.
//
// A family is a stateless object over the prepared model: element i is the
// i-th record of its list (members, plate elements) and every call reads
// `(const PreparedModel&, const SolveState&)` and nothing else, so one family
// object serves every job and every thread at once.
//
// The calls a family answers, element by element:
//   elastic_stiffness     the tangent stiffness at the trial state of the
//                         solve state, on the undeformed geometry (hinge
//                         curves linearised at the trial end forces, the
//                         active set, ...)
//   geometric_stiffness   the geometric stiffness at the trial displacement
//   fixed_end_load        one load of a load case on the family as nodal
//                         forces on its element's DOFs (the loads counted
//                         by `load_count`, in the order their forces add up:
//                         a member's line loads in list order, a plate
//                         element's area loads element by element)
//   mass                  the mass in global axes, kg (kg m² on rotations):
//                         a member's consistent or lumped mass
//                         (elements/member_mass), a plate element's mass
//                         lumped at the translations of its nodes
//   end_forces            the forces the element's nodes exert on it at a
//                         displacement, in global axes: the forces of a
//                         solved set (released ends recovered, the set's
//                         loads taken off; what the member and plate results
//                         show and the reactions sum), or the resisting force
//                         of a Newton step (K u at the state, no loads)
// Each returns none for an element that adds nothing. Beside them, what a
// loop over the elements needs to know of each: its id and its nodes.
//
// A new matrix takes `ElementMatrixOptions` and returns an `ElementMatrix`,
// so `add_family_matrices` assembles it unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <Eigen/Core>

#include "assembly/context.hpp"
#include "assembly/member_load_forces.hpp"
#include "document/loads.hpp"
#include "elements/dof_layout.hpp"
#include "elements/element_dofs.hpp"
#include "elements/member_frame.hpp"
#include "kernels/sparse.hpp"
#include "model/result_kind.hpp"
#include "model/set_formulation.hpp"
#include "plates/plate_results.hpp"

namespace zelk::assembly {

// Member id -> a matrix in member local axes added to the member's elastic
// stiffness where its line loads are condensed at released ends (the
// second-order solution passes each member's geometric stiffness).
using MemberExtraStiffness = std::unordered_map<std::uint32_t, elements::Matrix14>;

// One element's matrix in global axes and the global DOFs it acts on.
struct ElementMatrix {
    // A member: its 14 DOFs through the member's map (direct, or combined
    // from connector DOFs).
    struct Member {
        elements::ElementDofMap dofs;
        elements::Matrix14 matrix;
    };
    // Any other element: its global DOFs in element order (seven per node,
    // nodes in the element's order; repeats add up) and its square matrix
    // over them. Assembled column by column.
    struct General {
        std::vector<elements::DofIndex> dofs;
        Eigen::MatrixXd matrix;
    };

    std::variant<Member, General> form;
};

// One element load, or an element's end forces, as nodal forces in the two
// forms of `ElementMatrix`; the values are seven per node, in the order of
// the element's nodes (`ElementFamily::nodes`).
struct ElementVector {
    struct Member {
        elements::ElementDofMap dofs;
        elements::Vector14 values;
    };
    struct General {
        std::vector<elements::DofIndex> dofs;
        Eigen::VectorXd values;
    };

    std::variant<Member, General> form;
};

// The choices a matrix call may read; each call documents the ones it does.
struct ElementMatrixOptions {
    // Geometric stiffness: the consistent form whatever the P-Delta
    // formulation, and no suppressed axes.
    bool force_consistent = false;
    // Mass: the members' formulation (plates lump theirs whatever it is).
    document::MassFormulation mass_formulation = document::MassFormulation::Consistent;
    // Fixed-end loads: added to the members' stiffness where their line
    // loads are condensed at released ends; none for the elastic stiffness.
    const MemberExtraStiffness* extra_stiffness = nullptr;
};

// Which forces `ElementFamily::end_forces` gives.
enum class EndForceForm {
    // The forces of a solved set: released ends recovered from the element's
    // own equilibrium, the set's loads taken off (a disengaged one-way
    // member's loads alone, as a simply supported span's); a member that has
    // no record (Rigid) gives none.
    Recovered,
    // The resisting force of a Newton step: the element's stiffness as the
    // solve assembles it at the state (released ends condensed, hinge curves
    // at the trial end forces, a disengaged member at its trace of
    // stiffness) times u, no loads; a member that takes no part in the
    // corotational form gives none there.
    Resisting,
};

// The loads of one solved set, as the families take them off their end
// forces: built once per set.
struct SetLoads {
    MemberLoadIndex members;
    std::vector<plates::FactoredLoadCase> plates;
};

// The load case `reference` names (factor 1), or every load case of the
// combination it names with its factor.
SetLoads set_loads(const PreparedModel& prepared, const document::LoadReference& reference);

// The choices of an end-force call.
struct EndForceOptions {
    EndForceForm form = EndForceForm::Recovered;
    // The displacement over the DOF layout; empty: the state's trial one.
    std::span<const double> displacement;
    // Recovered: the set's loads (none: an increment about a solved state,
    // which carries no load) and whether one-way pretension and cable sag
    // count (not for an increment).
    const SetLoads* loads = nullptr;
    bool with_pretension = true;
    // Recovered: the solve the state comes from. Resisting: the form of the
    // stiffness, the elastic one to first order, with each member's
    // geometric stiffness at its state in the P-Delta form, or the
    // corotational form.
    model::SetFormulation formulation = model::SetFormulation::FirstOrder;
};

// The displacement an end-force call reads: the options', or the state's
// trial displacement when the options give none.
inline std::span<const double> end_force_displacement(const EndForceOptions& options, const SolveState& state) {
    return options.displacement.empty() ? std::span<const double>(state.trial.displacement) : options.displacement;
}

// The nodes of one element, in element order (a member's start and end).
struct ElementNodes {
    static constexpr std::size_t kMaxNodes = 4;
    std::array<std::uint32_t, kMaxNodes> ids{};
    std::size_t count = 0;

    std::span<const std::uint32_t> list() const { return {ids.data(), count}; }
};

class ElementFamily;

// Which matrix `add_family_matrices` asks every element for.
using ElementMatrixCall = std::optional<ElementMatrix> (ElementFamily::*)(const PreparedModel&, const SolveState&,
                                                                         std::size_t,
                                                                         const ElementMatrixOptions&) const;

class ElementFamily {
public:
    virtual ~ElementFamily() = default;

    // "Member", "Plate": for messages and traces.
    virtual std::string_view name() const = 0;
    // The number of elements of the prepared model in this family.
    virtual std::size_t element_count(const PreparedModel& prepared) const = 0;
    // The record id of element i, and its nodes.
    virtual std::uint32_t element_id(const PreparedModel& prepared, std::size_t element) const = 0;
    virtual ElementNodes nodes(const PreparedModel& prepared, std::size_t element) const = 0;
    // About how many non-zero entries `call` over every element gives: room
    // reserved before the loop (a hint only).
    virtual std::size_t matrix_entries(const PreparedModel& prepared, ElementMatrixCall call) const = 0;

    // The element calls (see above). They may throw zelk::Error with the
    // element's own message; they never change the model or the state.
    virtual std::optional<ElementMatrix> elastic_stiffness(const PreparedModel& prepared, const SolveState& state,
                                                           std::size_t element,
                                                           const ElementMatrixOptions& options) const = 0;
    virtual std::optional<ElementMatrix> geometric_stiffness(const PreparedModel& prepared, const SolveState& state,
                                                             std::size_t element,
                                                             const ElementMatrixOptions& options) const = 0;
    virtual std::optional<ElementMatrix> mass(const PreparedModel& prepared, const SolveState& state,
                                              std::size_t element, const ElementMatrixOptions& options) const = 0;
    virtual std::optional<ElementVector> end_forces(const PreparedModel& prepared, const SolveState& state,
                                                    std::size_t element, const EndForceOptions& options) const = 0;

    // The number of loads of `load_case` on this family, and load `load` of
    // them (none for one that gives no force).
    virtual std::size_t load_count(const PreparedModel& prepared, const document::LoadCase& load_case) const = 0;
    virtual std::optional<ElementVector> fixed_end_load(const PreparedModel& prepared, const SolveState& state,
                                                        const document::LoadCase& load_case, std::size_t load,
                                                        const ElementMatrixOptions& options) const = 0;
};

// Appends the triplets of one element matrix: for a member map, as
// `element_matrix_assemble`; for a general one, column c outer and row r
// inner over `dofs`. Exact zeros are left out; NaN is kept.
void element_matrix_assemble(const ElementMatrix& element, kernels::SparseAssembler& assembler);

// The one assembly loop of every family: `call` on each element, computed in
// parallel (`parallel::for_each_in_order`) and scattered into `assembler` on
// the calling thread in element order, with room for `matrix_entries` more
// triplets reserved first, so the triplets (and the matrix built from them) are the same for
// any number of threads. The failure reported is that of the first failing
// element in list order.
void add_family_matrices(const ElementFamily& family, ElementMatrixCall call, const PreparedModel& prepared,
                         const SolveState& state, const ElementMatrixOptions& options, kernels::SparseAssembler& assembler);

// Takes one entry (row, column, value) of an assembly.
using EntrySink = std::function<void(elements::DofIndex, elements::DofIndex, double)>;

// The same loop handing each entry `add_family_matrices` would push to
// `add`, in that order, on the calling thread: sums formed from them in that
// order are the matrix's own, without a triplet list.
void for_each_family_entry(const ElementFamily& family, ElementMatrixCall call, const PreparedModel& prepared,
                           const SolveState& state, const ElementMatrixOptions& options, const EntrySink& add);

// Adds one element load into `f`: a member's through its map
// (`element_dof_scatter`), a general one entry by entry. A DOF outside `f`
// is an InternalError.
void element_vector_scatter(const ElementVector& element, std::span<double> f);

// The one load loop of every family: the loads of `load_case` computed in
// parallel and added into `f` on the calling thread in load order, so the
// sums are the same for any number of threads. The failure reported is that
// of the first failing load.
void add_family_loads(const ElementFamily& family, const PreparedModel& prepared, const SolveState& state,
                      const document::LoadCase& load_case, const ElementMatrixOptions& options, std::span<double> f);

// The one end-force loop of every family: each element's end forces
// computed in parallel and added into `f` on the calling thread in element
// order, so the sums are the same for any number of threads. The failure
// reported is that of the first failing element.
void add_family_end_forces(const ElementFamily& family, const PreparedModel& prepared, const SolveState& state,
                           const EndForceOptions& options, std::span<double> f);

// The two families of a model, in the order the global matrices take them.
const ElementFamily& member_family();
const ElementFamily& plate_family();

}  // namespace zelk::assembly
