/*
 * Builds the global mass matrix of a model from its members, nodal masses and plates. Negative
 * masses are refused first, so an error is thrown before any element matrix is formed. The
 * contributions are then pushed into one sparse assembler, which is finally turned into a
 * compressed-column matrix. The nodal part is also available by itself as a list of diagonal
 * entries.
 */
#include "dynamics/mass_matrix.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include "assembly/context.hpp"
#include "assembly/element_assembly.hpp"
#include "assembly/element_family.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "dynamics/messages.hpp"
#include "elements/dof_layout.hpp"
#include "elements/element_dofs.hpp"
#include "elements/member_mass.hpp"

namespace zelk::dynamics {

namespace {

void refuse_negative_member_mass(const document::Member& member, const elements::AssemblyContext& context,
                                 double gravity, const document::UnitFactors& units) {
    // Kinds that carry no mass are passed over, so a negative weight on one of them raises no
    // error.
    if (!document::member_kind(member).has_mass) return;
    const elements::MemberMassDensity d =
        elements::member_mass_density(member, context.materials, context.sections, gravity);
    // The test is on the derived mass per length, but the message also gives the weight in the
    // document's units: a weight of -2000 with a force factor of 1000 and a length factor of 1
    // prints as -2.
    if (d.per_length < 0.0)
        throw Error(messages::kNegativeMemberMass, document::drawn_member_id(member), d.per_length,
                    member.weight * units.length_factor / units.force_factor, units.force_unit, units.length_unit);
}

void refuse_negative_nodal_mass(const document::NodalMass& m) {
    const auto refuse = [&](const char* what, double value) {
        throw Error(messages::kNegativeNodalMass, m.node, what, value);
    };
    // The first negative value throws, so one record reports one fault at a time. Zero is
    // accepted, and an inertia that is not set is skipped.
    if (m.mass < 0.0) refuse("mass", m.mass);
    if (m.inertia_x && *m.inertia_x < 0.0) refuse("inertia_x", *m.inertia_x);
    if (m.inertia_y && *m.inertia_y < 0.0) refuse("inertia_y", *m.inertia_y);
    if (m.inertia_z && *m.inertia_z < 0.0) refuse("inertia_z", *m.inertia_z);
}

}  // namespace

std::vector<kernels::DiagonalPair> nodal_mass_diagonal(const model::PreparedModel& prepared) {
    const elements::DofLayout& layout = prepared.dof_layout();
    std::vector<kernels::DiagonalPair> pairs;
    for (const document::NodalMass& m : prepared.model().nodal_masses) {
        // Must come before node_base, which is asked only for nodes the layout holds.
        if (!layout.nodes.contains(m.node)) continue;
        const std::size_t d = layout.node_base(m.node);
        // With a node base of 12, a mass of 50 gives the entries 12, 13 and 14, and an inertia_z
        // of 2 gives entry 17. Two records on one node give separate pairs, which a reader has to
        // add up.
        if (m.mass != 0.0)
            for (std::size_t k = 0; k < 3; ++k) pairs.push_back({d + k, m.mass});
        const std::optional<double> inertia[3] = {m.inertia_x, m.inertia_y, m.inertia_z};
        for (std::size_t k = 0; k < 3; ++k)
            if (inertia[k] && *inertia[k] != 0.0) pairs.push_back({d + 3 + k, *inertia[k]});
    }
    return pairs;
}

kernels::CscMatrix assemble_mass_matrix(const model::PreparedModel& prepared,
                                         document::MassFormulation formulation) {
    const document::Model& model = prepared.model();
    // Runs ahead of everything that looks up nodes through the elements.
    assembly::check_node_references(model);
    const elements::AssemblyContext& context = prepared.context();
    const double gravity = elements::gravity_acceleration(prepared.options());
    const elements::DofLayout& layout = prepared.dof_layout();
    for (const document::Member& m : model.members) refuse_negative_member_mass(m, context, gravity, prepared.document_units());
    // A mass on a node the model lacks acts nowhere and is ignored.
    for (const document::NodalMass& m : model.nodal_masses)
        if (layout.nodes.contains(m.node)) refuse_negative_nodal_mass(m);

    // The mass does not depend on the state: any state serves the families.
    const model::SolveState state;
    assembly::ElementMatrixOptions options;
    options.mass_formulation = formulation;
    // Sized over the whole layout, supported DOFs included; no supports are applied here.
    kernels::SparseAssembler assembler(layout.total_dof_count(), 0);
    assembly::add_family_matrices(assembly::member_family(), &assembly::ElementFamily::mass, prepared, state, options,
                                  assembler);

    // Pushed between the two families in a fixed order, because floating-point sums depend on the
    // order of their terms.
    for (const auto& [dof, value] : nodal_mass_diagonal(prepared)) assembler.push(dof, dof, value);
    assembly::add_family_matrices(assembly::plate_family(), &assembly::ElementFamily::mass, prepared, state, options,
                                  assembler);
    return kernels::build_csc(assembler);
}

}  // namespace zelk::dynamics
