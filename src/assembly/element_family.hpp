// Element families: every kind of finite element of a model (the members;
// the plate elements) reaches the global matrices through the same few calls,
// and one parallel loop assembles any family.
//
// A family is a stateless object over the prepared model: element i is the
// i-th record of its list (members, plate elements) and every call reads
// `(const PreparedModel&, const SolveState&)` and nothing else, so one family
// object serves every job and every thread at once.
//
// The calls a family answers today, element by element:
//   elastic_stiffness     the tangent stiffness at the trial state of the
//                         solve state, on the undeformed geometry (hinge
//                         curves linearised at the trial end forces, the
//                         active set, ...)
//   geometric_stiffness   the geometric stiffness at the trial displacement
//   mass                  the mass in global axes, kg (kg m² on rotations):
//                         a member's consistent or lumped mass
//                         (elements/member_mass), a plate element's mass
//                         lumped at the translations of its nodes
// Each returns none for an element that adds nothing.
//
// Slots that the solves to come fill, one virtual call each, added here and
// implemented per family (the member code they wrap already exists):
//   end forces            internal forces from the trial displacement, the
//                         resisting force of a Newton step (today
//                         recovery/member_results and elements/corotational)
//   fixed-end loads       the element loads of a load case as equivalent
//                         nodal forces (today assembly/load_vectors through
//                         elements/member_loads)
// A new matrix takes `ElementMatrixOptions` and returns an `ElementMatrix`,
// so `add_family_matrices` assembles it unchanged.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <Eigen/Core>

#include "assembly/context.hpp"
#include "assembly/sparse.hpp"
#include "elements/dof_layout.hpp"
#include "elements/element_dofs.hpp"
#include "elements/member_frame.hpp"

namespace zelk::assembly {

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

// The choices a matrix call may read; each call documents the ones it does.
struct ElementMatrixOptions {
    // Geometric stiffness: the consistent form whatever the P-Delta
    // formulation, and no suppressed axes.
    bool force_consistent = false;
    // Mass: the members' formulation (plates lump theirs whatever it is).
    document::MassFormulation mass_formulation = document::MassFormulation::Consistent;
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
};

// Appends the triplets of one element matrix: for a member map, as
// `element_matrix_assemble`; for a general one, column c outer and row r
// inner over `dofs`. Exact zeros are left out; NaN is kept.
void element_matrix_assemble(const ElementMatrix& element, SparseAssembler& assembler);

// The one assembly loop of every family: `call` on each element, computed in
// parallel (`parallel::for_each_in_order`) and scattered into `assembler` on
// the calling thread in element order, with room for `matrix_entries` more
// triplets reserved first, so the triplets (and the matrix built from them) are the same for
// any number of threads. The failure reported is that of the first failing
// element in list order.
void add_family_matrices(const ElementFamily& family, ElementMatrixCall call, const PreparedModel& prepared,
                         const SolveState& state, const ElementMatrixOptions& options, SparseAssembler& assembler);

// The two families of a model, in the order the global matrices take them.
const ElementFamily& member_family();
const ElementFamily& plate_family();

}  // namespace zelk::assembly
