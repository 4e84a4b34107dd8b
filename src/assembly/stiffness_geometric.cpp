// The geometric stiffness of the members at a displacement state.
#include <cmath>
#include <string>

#include "assembly/element_assembly.hpp"
#include "assembly/stiffness.hpp"
#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "core/parallel.hpp"
#include "elements/cable.hpp"
#include "elements/dof_layout.hpp"
#include "elements/geometric_stiffness.hpp"
#include "elements/member_stiffness.hpp"
#include "elements/releases.hpp"

namespace zelk::assembly {
namespace {

using document::MemberType;
using elements::Mat3;
using elements::Matrix14;
using elements::Vec3;
using elements::Vector14;

constexpr std::size_t kTripletsPerMember = 196;

// The axial force needs the section and its material. The elastic assembly
// refuses a member without them with these messages; a caller that asks for
// the geometric stiffness alone gets the same ones instead of an internal
// failure of the element code.
void require_section_data(const document::Member& member, const AssemblyContext& context) {
    const document::Section* section = member.section ? elements::find_record(context.sections, *member.section)
                                                      : nullptr;
    const bool complete = section != nullptr && elements::find_record(context.materials, section->material) != nullptr;
    if (complete) return;
    std::string text = "Member ";
    append_u64(text, member.id);
    if (member.member_type == MemberType::Normal) {
        text += member.section ? " failed to build local stiffness." : " (Normal) is missing a section id.";
    } else {
        text += " (";
        text += document::member_type_name(member.member_type);
        text += ") failed to build truss stiffness.";
    }
    throw Error(text);
}

struct GeometricInputs {
    const PreparedModel& prepared;
    const AssemblyContext& context;
    std::span<const double> u;
    const ActiveSet& active_set;
    bool force_consistent;
    const MemberHingeEndForces* hinge_end_forces;
    const HingeCurveState* curve_states;
    double self_weight_factor;
    double threshold;
};

// Catenary tangent minus the taut tangent the elastic stiffness holds, so
// that K_e + K_g carries the cable in its current state. No threshold, no
// releases, no suppressed axes.
std::optional<MemberGeometricStiffness> cable_geometric_stiffness(const document::Member& member,
                                                                  const GeometricInputs& in) {
    const document::AnalysisOptions& options = in.prepared.options();
    const Vec3 gd(options.gravity_direction[0], options.gravity_direction[1], options.gravity_direction[2]);
    const Vec3 gravity = gd.norm() > 1e-12 ? Vec3(gd / gd.norm()) : Vec3(0.0, -1.0, 0.0);
    const double weight_scale = in.self_weight_factor * std::fabs(options.gravity_factor);

    elements::ElementDofMap dofs = elements::member_end_dofs(*in.context.dof_layout, member);
    const Vector14 u_e = elements::element_dof_gather(dofs, in.u);
    const auto state =
        elements::catenary_cable_stiffness(member, in.context.nodes, in.context.materials, in.context.sections, u_e,
                                           gravity, weight_scale, options.enable_self_weight);
    if (!state) return std::nullopt;
    const std::optional<Mat3> taut =
        elements::taut_cable_axial_tangent(member, in.context.nodes, in.context.materials, in.context.sections);
    const Mat3 t_t = taut ? *taut : Mat3::Zero();
    return MemberGeometricStiffness{std::move(dofs), elements::cable_element_matrix(state->cable_tangent - t_t, 0.0),
                                    std::nullopt};
}

std::optional<MemberGeometricStiffness> axial_geometric_stiffness(const document::Member& member,
                                                                  const GeometricInputs& in) {
    require_section_data(member, in.context);
    const bool normal = member.member_type == MemberType::Normal;
    const elements::MemberEndReleases releases =
        elements::member_end_releases(member, in.context, in.hinge_end_forces, in.curve_states);

    elements::ElementDofMap dofs = elements::member_end_dofs(*in.context.dof_layout, member);
    const Vector14 u_e = elements::element_dof_gather(dofs, in.u);
    // Only a Normal member carries axial end springs in series.
    double n = elements::member_axial_force(
        member, in.context.nodes, u_e, in.context.materials, in.context.sections, false,
        normal ? releases.start[0] : elements::ReleaseState::fixed(),
        normal ? releases.end[0] : elements::ReleaseState::fixed());
    if (std::fabs(n) < in.threshold) n = 0.0;
    // NaN is kept: a broken state shows in the matrix instead of vanishing.
    if (n == 0.0) return std::nullopt;

    const document::AnalysisOptions& options = in.prepared.options();
    Matrix14 local;
    if (!normal) {
        local = elements::member_string_geometric_stiffness(member, in.context.nodes, n);
    } else if (!in.force_consistent && options.pdelta_formulation == document::PDeltaFormulation::Simplified) {
        local = elements::member_bar_geometric_stiffness(member, in.context.nodes, n);
    } else {
        double wagner = 0.0;
        if (const document::Section* s = elements::find_record(in.context.sections, *member.section);
            s != nullptr && s->wagner_coeff)
            wagner = *s->wagner_coeff;
        local = elements::member_geometric_stiffness(member, in.context.nodes, n, wagner);
    }

    Matrix14 k = elements::apply_member_releases_to_matrix(member, in.context, local, in.hinge_end_forces,
                                                           in.curve_states);
    if (!in.force_consistent) elements::apply_pdelta_suppress_axes(options, k);
    return MemberGeometricStiffness{std::move(dofs), k, n};
}

std::optional<MemberGeometricStiffness> member_geometric_step(const document::Member& member,
                                                              const GeometricInputs& in) {
    switch (member.member_type) {
        case MemberType::Rigid:
            return std::nullopt;
        case MemberType::Cable:
            return cable_geometric_stiffness(member, in);
        case MemberType::Tension:
        case MemberType::Compression:
            if (!elements::member_engaged(in.active_set, member.id)) return std::nullopt;
            return axial_geometric_stiffness(member, in);
        case MemberType::Normal:
        case MemberType::Truss:
            return axial_geometric_stiffness(member, in);
    }
    return std::nullopt;
}

}  // namespace

double axial_force_threshold(const document::AnalysisOptions& options) {
    return std::fmax(0.5 * options.axial_slack, 1e-6);
}

namespace {

// The inputs of every member's step: the trial values of the state.
GeometricInputs geometric_inputs(const PreparedModel& prepared, const SolveState& state, bool force_consistent) {
    const MemberHingeEndForces& forces = state.trial.hinge_end_forces;
    return GeometricInputs{prepared,
                           prepared.context(),
                           state.trial.displacement,
                           state.active_set,
                           force_consistent,
                           forces.empty() ? nullptr : &forces,
                           &state.trial.hinge_curve_states,
                           state.self_weight_factor,
                           axial_force_threshold(prepared.options())};
}

}  // namespace

MemberGeometricStiffnessList collect_member_geometric_stiffness(const PreparedModel& prepared,
                                                                const SolveState& state, bool force_consistent) {
    const GeometricInputs in = geometric_inputs(prepared, state, force_consistent);
    const std::vector<document::Member>& members = prepared.model().members;
    MemberGeometricStiffnessList list;
    list.reserve(members.size());
    parallel::for_each_in_order<MemberGeometricStiffness>(
        members.size(), [&](std::size_t i) { return member_geometric_step(members[i], in); },
        [&](std::size_t, std::optional<MemberGeometricStiffness>&& r) { list.push_back(std::move(r)); });
    return list;
}

CscMatrix assemble_geometric_stiffness(const PreparedModel& prepared, const SolveState& state,
                                       bool force_consistent) {
    const GeometricInputs in = geometric_inputs(prepared, state, force_consistent);
    const std::vector<document::Member>& members = prepared.model().members;
    // Scattered block by block as the results come in, rather than through
    // the whole list: the same triplets in the same order.
    SparseAssembler assembler(prepared.dof_count(), kTripletsPerMember * members.size());
    parallel::for_each_in_order<MemberGeometricStiffness>(
        members.size(), [&](std::size_t i) { return member_geometric_step(members[i], in); },
        [&](std::size_t, const std::optional<MemberGeometricStiffness>& r) {
            if (r) element_matrix_assemble(r->dofs, assembler, r->matrix);
        });
    return build_csc(assembler);
}

}  // namespace zelk::assembly
