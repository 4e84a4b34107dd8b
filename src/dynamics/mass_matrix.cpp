#include "dynamics/mass_matrix.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include "assembly/context.hpp"
#include "assembly/element_assembly.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/parallel.hpp"
#include "elements/dof_layout.hpp"
#include "elements/element_dofs.hpp"
#include "elements/member_mass.hpp"
#include "plates/plate_family.hpp"

namespace zelk::dynamics {

namespace {

using elements::Vec3;

constexpr std::size_t kTripletsPerMember = 196;

struct MemberMass {
    elements::ElementDofMap dofs;
    elements::Matrix14 matrix;
};

void refuse_negative_member_mass(const document::Member& member, const elements::AssemblyContext& context,
                                 double gravity) {
    if (member.member_type == document::MemberType::Rigid || member.member_type == document::MemberType::Cable) return;
    const elements::MemberMassDensity d =
        elements::member_mass_density(member, context.materials, context.sections, gravity);
    if (d.per_length < 0.0)
        throw Error(logging::format("Member {} has a negative mass per length ({} kg/m from its weight of {} N/m): "
                                    "a mass must not be negative.",
                                    member.id, d.per_length, member.weight));
}

void refuse_negative_nodal_mass(const document::NodalMass& m) {
    const auto refuse = [&](const char* what, double value) {
        throw Error(logging::format("Nodal mass at node {} has a negative {} ({}): a mass must not be negative.",
                                    m.node, what, value));
    };
    if (m.mass < 0.0) refuse("mass", m.mass);
    if (m.inertia_x && *m.inertia_x < 0.0) refuse("inertia_x", *m.inertia_x);
    if (m.inertia_y && *m.inertia_y < 0.0) refuse("inertia_y", *m.inertia_y);
    if (m.inertia_z && *m.inertia_z < 0.0) refuse("inertia_z", *m.inertia_z);
}

// The share of one plate element's mass at each of its nodes; none for an
// element that cannot be evaluated (unknown material or node, no density or
// thickness, neither 3 nor 4 nodes).
std::optional<double> plate_node_mass(const document::PlateElement& plate, const elements::AssemblyContext& context) {
    const document::Material* material = elements::find_record(context.materials, plate.material);
    if (material == nullptr) return std::nullopt;
    plates::PlateCorners corners;
    for (const std::uint32_t id : plate.node_ids) {
        const document::Node* node = elements::find_record(context.nodes, id);
        if (node == nullptr) return std::nullopt;
        corners.emplace_back(node->X, node->Y, node->Z);
    }
    return plates::plate_node_mass(material->density, plate.thickness, corners);
}

}  // namespace

assembly::CscMatrix assemble_mass_matrix(const document::Model& model, const document::AnalysisOptions& options,
                                         const elements::AssemblyContext& context,
                                         document::MassFormulation formulation) {
    assembly::check_consecutive_node_ids(model);
    const double gravity = elements::gravity_acceleration(options);
    const elements::DofLayout& layout = *context.dof_layout;
    const std::vector<document::Member>& members = model.members;
    for (const document::Member& m : members) refuse_negative_member_mass(m, context, gravity);
    for (const document::NodalMass& m : model.nodal_masses) refuse_negative_nodal_mass(m);

    const std::vector<std::optional<MemberMass>> member_masses =
        parallel::parallel_map(members.size(), [&](std::size_t i) -> std::optional<MemberMass> {
            std::optional<elements::Matrix14> m =
                elements::member_global_mass(members[i], context, gravity, formulation);
            if (!m) return std::nullopt;
            return MemberMass{elements::member_end_dofs(layout, members[i]), *m};
        });

    assembly::SparseAssembler assembler(layout.total_dof_count(), kTripletsPerMember * members.size());
    for (const auto& m : member_masses)
        if (m) assembly::element_matrix_assemble(m->dofs, assembler, m->matrix);

    std::uint32_t highest = 0;
    for (const document::Node& n : model.nodes) highest = std::max(highest, n.id);
    const auto in_layout = [&](std::uint32_t id) { return id >= 1 && id <= highest; };
    const auto base = [](std::uint32_t id) { return static_cast<std::size_t>(elements::kDofsPerNode) * (id - 1); };
    for (const document::NodalMass& m : model.nodal_masses) {
        if (!in_layout(m.node)) continue;
        const std::size_t d = base(m.node);
        if (m.mass != 0.0)
            for (std::size_t k = 0; k < 3; ++k) assembler.push(d + k, d + k, m.mass);
        const std::optional<double> inertia[3] = {m.inertia_x, m.inertia_y, m.inertia_z};
        for (std::size_t k = 0; k < 3; ++k)
            if (inertia[k] && *inertia[k] != 0.0) assembler.push(d + 3 + k, d + 3 + k, *inertia[k]);
    }
    for (const document::PlateElement& plate : model.plate_elements) {
        const std::optional<double> m = plate_node_mass(plate, context);
        if (!m) continue;
        for (const std::uint32_t id : plate.node_ids) {
            if (!in_layout(id)) continue;
            for (std::size_t k = 0; k < 3; ++k) assembler.push(base(id) + k, base(id) + k, *m);
        }
    }
    return assembly::build_csc(assembler);
}

}  // namespace zelk::dynamics
