#include "preparation/member_refinement.hpp"

#include <algorithm>
#include <cmath>

#include "elements/corotational.hpp"
#include "elements/element_dofs.hpp"
#include "elements/member_frame.hpp"
#include "elements/member_mass.hpp"
#include "elements/member_stiffness.hpp"

namespace zelk::preparation {

namespace {

// Where a corotational state keeps the member's elongation.
constexpr int kElongation = 7;

std::uint32_t pieces_for_wave_number(double wave_number_times_length, double limit) {
    const double pieces = std::ceil(wave_number_times_length / limit);
    // A NaN divides nothing: the solve says what went wrong.
    if (!(pieces > 1.0)) return 1;
    return pieces >= kMostPieces ? kMostPieces : static_cast<std::uint32_t>(pieces);
}

}  // namespace

std::optional<BendingProperties> bending_properties(const model::PreparedModel& prepared,
                                                    const document::Member& member) {
    if (member.member_type != document::MemberType::Normal) return std::nullopt;
    const elements::AssemblyContext& context = prepared.context();
    const elements::SectionAndMaterial found =
        elements::find_section_and_material(member, context.sections, context.materials);
    if (found.section == nullptr || found.material == nullptr) return std::nullopt;
    if (!context.nodes.contains(member.start_node_id) || !context.nodes.contains(member.end_node_id))
        return std::nullopt;
    const document::Section& section = *found.section;
    const document::Material& material = *found.material;
    BendingProperties p;
    p.length = (elements::member_end_position(member, context.nodes) -
                elements::member_start_position(member, context.nodes))
                   .norm();
    const elements::PrincipalAxes axes = elements::section_principal_axes(section);
    p.ei = material.e_mod * std::min(axes.i_1, axes.i_2);
    if (!(p.length > 0.0) || !(p.ei > 0.0)) return std::nullopt;
    p.ei_w = section.i_w ? material.e_mod * *section.i_w : 0.0;
    p.gj = material.g_mod * section.j;
    p.polar_radius2 = section.area > 0.0 ? (section.i_y + section.i_z) / section.area : 0.0;
    p.mass = elements::member_mass_density(member, context.materials, context.sections,
                                           elements::gravity_acceleration(prepared.options()))
                 .per_length;
    return p;
}

std::uint32_t pieces_for_axial_force(const BendingProperties& member, double force, double limit) {
    const double n = std::fabs(force);
    double k = std::sqrt(n / member.ei);
    // Twist: E I_w phi'''' - (G J - N r0^2) phi'' = 0 in compression.
    if (member.ei_w > 0.0 && force < 0.0) {
        const double excess = n * member.polar_radius2 - member.gj;
        if (excess > 0.0) k = std::max(k, std::sqrt(excess / member.ei_w));
    }
    return pieces_for_wave_number(k * member.length, limit);
}

std::uint32_t pieces_for_frequency(const BendingProperties& member, double omega, double limit) {
    if (!(member.mass > 0.0)) return 1;
    const double b = std::sqrt(std::sqrt(omega * omega * member.mass / member.ei));
    return pieces_for_wave_number(b * member.length, limit);
}

std::vector<double> bending_axial_forces(const model::PreparedModel& prepared, std::span<const double> u,
                                         bool corotational) {
    const auto& members = prepared.model().members;
    const elements::AssemblyContext& context = prepared.context();
    std::vector<double> forces(members.size(), 0.0);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const document::Member& m = members[i];
        if (m.member_type != document::MemberType::Normal) continue;
        const elements::SectionAndMaterial found =
            elements::find_section_and_material(m, context.sections, context.materials);
        if (found.section == nullptr || found.material == nullptr) continue;
        if (!context.nodes.contains(m.start_node_id) || !context.nodes.contains(m.end_node_id)) continue;
        const elements::Vector14 u_e =
            elements::element_dof_gather(elements::member_end_dofs(prepared.dof_layout(), m), u);
        if (corotational) {
            const double elongation = elements::corotational_deformation(m, context.nodes, u_e)
                                          .deformational_displacements(kElongation);
            const double length = (elements::member_end_position(m, context.nodes) -
                                   elements::member_start_position(m, context.nodes))
                                      .norm();
            forces[i] = found.material->e_mod * found.section->area * elongation / length;
        } else {
            forces[i] =
                elements::member_axial_force(m, context.nodes, u_e, context.materials, context.sections, false);
        }
    }
    return forces;
}

MemberDivision division_for_axial_forces(const model::PreparedModel& prepared, std::span<const double> force,
                                         double factor, double limit) {
    MemberDivision division;
    const auto& members = prepared.model().members;
    for (std::size_t i = 0; i < members.size() && i < force.size(); ++i) {
        if (!(std::fabs(force[i]) > 0.0)) continue;
        const std::optional<BendingProperties> p = bending_properties(prepared, members[i]);
        if (!p) continue;
        const std::uint32_t pieces = pieces_for_axial_force(*p, factor * force[i], limit);
        if (pieces > 1) division[members[i].id] = pieces;
    }
    return division;
}

MemberDivision division_for_frequency(const model::PreparedModel& prepared, double omega, double limit) {
    MemberDivision division;
    if (!(omega > 0.0)) return division;
    for (const document::Member& m : prepared.model().members) {
        const std::optional<BendingProperties> p = bending_properties(prepared, m);
        if (!p) continue;
        const std::uint32_t pieces = pieces_for_frequency(*p, omega, limit);
        if (pieces > 1) division[m.id] = pieces;
    }
    return division;
}

void merge_division(MemberDivision& division, const MemberDivision& more) {
    for (const auto& [id, pieces] : more) {
        std::uint32_t& kept = division[id];
        kept = std::max(kept, pieces);
    }
}

}  // namespace zelk::preparation
