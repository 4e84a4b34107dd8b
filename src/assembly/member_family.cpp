// The member family: the element calls of members, kind by kind. Every
// switch over the member kinds that assembly needs lives here.
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "assembly/element_family.hpp"
#include "assembly/member_end_forces.hpp"
#include "assembly/messages.hpp"
#include "assembly/stiffness.hpp"
#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "elements/cable.hpp"
#include "elements/corotational.hpp"
#include "elements/corotational_response.hpp"
#include "elements/curves.hpp"
#include "elements/geometric_stiffness.hpp"
#include "elements/member_loads.hpp"
#include "elements/member_mass.hpp"
#include "elements/member_stiffness.hpp"
#include "elements/releases.hpp"

namespace zelk::assembly {
namespace {

using document::MemberType;
using elements::Mat3;
using elements::Matrix14;
using elements::Vec3;
using elements::Vector14;

// A tiny stiffness on the rotations and warping of a cable keeps its nodes
// regular; the geometric term leaves it out, so K + K_g keeps it once.
constexpr double kCableRegularisation = 1e-10;

// Room for one full 14 x 14 element matrix per member.
constexpr std::size_t kTripletsPerMember = 196;

[[noreturn]] void member_kind_failure(const document::Member& m, std::string_view what) {
    throw Error(messages::kMemberKindStiffness, document::drawn_member_id(m), document::member_type_name(m.member_type),
                what);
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

}  // namespace

// ---------------------------------------------------------------------------
// Elastic stiffness

std::optional<Matrix14> member_elastic_matrix(const PreparedModel& prepared, const AssemblyContext& context,
                                              const SolveState& state, const document::Member& member) {
    const MemberHingeEndForces& hinge_end_forces = state.trial.hinge_end_forces;
    Matrix14 k;
    switch (member.member_type) {
        case MemberType::Normal: {
            if (!member.section)
                throw Error(messages::kMemberWithoutSection, document::drawn_member_id(member));
            const std::optional<Matrix14> local =
                elements::member_local_stiffness(member, context.nodes, context.materials, context.sections);
            if (!local) throw Error(messages::kMemberStiffness, document::drawn_member_id(member));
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
            if (!elements::member_engaged(state.active_set, member.id))
                k *= elements::disengaged_stiffness_factor(member);
            break;
        case MemberType::Rigid:
            // A rigid link is eliminated by the rigid-link transformation.
            if (document::is_rigid_link(member, prepared.options().rigid_strategy)) return std::nullopt;
            k = elements::rigid_member_local_stiffness(prepared.model(), member, context);
            break;
        case MemberType::Cable: {
            const std::optional<elements::Mat3> taut =
                elements::taut_cable_axial_tangent(member, context.nodes, context.materials, context.sections);
            if (!taut) member_kind_failure(member, "cable");
            k = elements::cable_element_matrix(*taut, kCableRegularisation);
            // Only the first-order diagnosis of a failed second-order solve
            // switches cables: one it has let go slack keeps a trace.
            if (!elements::member_engaged(state.active_set, member.id))
                k *= elements::disengaged_stiffness_factor(member);
            break;
        }
    }
    return k;
}

namespace {

// ---------------------------------------------------------------------------
// Geometric stiffness

// The axial force needs the section and its material. The elastic assembly
// refuses a member without them with these messages; a caller that asks for
// the geometric stiffness alone gets the same ones instead of an internal
// failure of the element code.
void require_section_data(const document::Member& member, const AssemblyContext& context) {
    if (elements::find_section_and_material(member, context.sections, context.materials).complete()) return;
    const std::uint32_t id = document::drawn_member_id(member);
    if (!document::member_kind(member).beam_column)
        member_kind_failure(member, "truss");
    if (member.section) throw Error(messages::kMemberStiffness, id);
    throw Error(messages::kMemberWithoutSection, id);
}

struct GeometricInputs {
    const PreparedModel& prepared;
    const SolveState& state;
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
    const Vec3 gravity = elements::gravity_down(options);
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
    const document::MemberKind& kind = document::member_kind(member);
    const elements::MemberEndReleases releases =
        elements::member_end_releases(member, in.context, in.hinge_end_forces, in.curve_states);

    elements::ElementDofMap dofs = elements::member_end_dofs(*in.context.dof_layout, member);
    const Vector14 u_e = elements::element_dof_gather(dofs, in.u);
    // Only a beam-column carries axial end springs in series.
    double n = elements::member_axial_force(
        member, in.context.nodes, u_e, in.context.materials, in.context.sections, false,
        kind.beam_column ? releases.start[0] : elements::ReleaseState::fixed(),
        kind.beam_column ? releases.end[0] : elements::ReleaseState::fixed());
    const document::AnalysisOptions& options = in.prepared.options();
    const bool consistent = !kind.pinned_bar && (in.force_consistent ||
                                                 options.pdelta_formulation != document::PDeltaFormulation::Simplified);
    // The change along a beam-column (the mean alone is exact for the other forms).
    double dn = consistent ? member_axial_force_change(in.prepared, in.state, member) : 0.0;
    if (std::fabs(n) + 0.5 * std::fabs(dn) < in.threshold) dn = 0.0;
    if (std::fabs(n) < in.threshold) n = 0.0;
    // NaN is kept: a broken state shows in the matrix instead of vanishing.
    if (n == 0.0 && dn == 0.0) return std::nullopt;

    Matrix14 local;
    if (!in.force_consistent) {
        local = elements::member_pdelta_geometric_stiffness(options, member, in.context.nodes, n,
                                                            elements::member_twist(member, in.context), dn);
    } else if (kind.pinned_bar) {
        local = elements::member_string_geometric_stiffness(member, in.context.nodes, n);
    } else {
        local = elements::member_geometric_stiffness(member, in.context.nodes, n,
                                                     elements::member_twist(member, in.context), dn);
    }

    Matrix14 k = elements::member_geometric_in_global_axes(options, member, in.context, local, n, in.hinge_end_forces,
                                                           in.curve_states, in.force_consistent, dn);
    return MemberGeometricStiffness{std::move(dofs), k, n};
}

// A Rigid stand-in turns its axial force with its chord as a string does; an
// eliminated rigid link has no element.
std::optional<MemberGeometricStiffness> rigid_geometric_stiffness(const document::Member& member,
                                                                  const GeometricInputs& in) {
    const document::AnalysisOptions& options = in.prepared.options();
    if (document::is_rigid_link(member, options.rigid_strategy)) return std::nullopt;
    const Matrix14 stiff = elements::rigid_member_local_stiffness(in.prepared.model(), member, in.context);
    elements::ElementDofMap dofs = elements::member_end_dofs(*in.context.dof_layout, member);
    const double n = elements::rigid_stand_in_axial_row(member, in.context.nodes, stiff)
                         .dot(elements::element_dof_gather(dofs, in.u));
    // NaN is kept, as for the other members.
    if (std::fabs(n) < in.threshold || n == 0.0) return std::nullopt;
    Matrix14 k = elements::member_geometric_in_global_axes(
        options, member, in.context, elements::member_string_geometric_stiffness(member, in.context.nodes, n), n,
        in.hinge_end_forces, in.curve_states, in.force_consistent);
    return MemberGeometricStiffness{std::move(dofs), k, n};
}

std::optional<MemberGeometricStiffness> member_geometric_step(const document::Member& member,
                                                              const GeometricInputs& in) {
    switch (member.member_type) {
        case MemberType::Rigid:
            return rigid_geometric_stiffness(member, in);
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

// The inputs of every member's step: the trial values of the state.
GeometricInputs geometric_inputs(const PreparedModel& prepared, const SolveState& state, bool force_consistent) {
    const MemberHingeEndForces& forces = state.trial.hinge_end_forces;
    return GeometricInputs{prepared,
                           state,
                           prepared.context(),
                           state.trial.displacement,
                           state.active_set,
                           force_consistent,
                           forces.empty() ? nullptr : &forces,
                           &state.trial.hinge_curve_states,
                           state.self_weight_factor,
                           axial_force_threshold(prepared.options())};
}

// ---------------------------------------------------------------------------
// Fixed-end loads

// What the line loads of one load case need besides the load itself.
struct MemberLoadInputs {
    const AssemblyContext& context;
    const elements::MemberHingeEndForces& hinge_end_forces;
    const elements::HingeCurveState& curve_states;
    const MemberExtraStiffness* extra_stiffness;
};

// The condensation of a line load on a hinged Normal or Rigid member; none
// where the load acts as on a member without releases. Trusses, cables and
// one-way members carry no end moments, so there is nothing to condense.
std::optional<elements::LoadCondensation> member_load_condensation(const document::Member& member, const Vec3& start,
                                                                   const Vec3& end, double length,
                                                                   const MemberLoadInputs& in) {
    const bool hinged = member.start_hinge.has_value() || member.end_hinge.has_value();
    if (!hinged || !document::member_kind(member).bends || length < 1e-12) return std::nullopt;
    // A Rigid member need not name a section; without one there is no beam
    // stiffness to condense with, and the load goes on uncondensed.
    if (!member.section) return std::nullopt;
    std::optional<Matrix14> k =
        elements::member_local_stiffness(member, in.context.nodes, in.context.materials, in.context.sections);
    if (!k) return std::nullopt;
    if (in.extra_stiffness != nullptr) {
        if (const auto it = in.extra_stiffness->find(member.id); it != in.extra_stiffness->end()) *k += it->second;
    }
    const document::MemberHinge* start_hinge = elements::member_start_hinge(member, in.context.member_hinges);
    const document::MemberHinge* end_hinge = elements::member_end_hinge(member, in.context.member_hinges);
    elements::LoadCondensation c{
        elements::member_transformation(member.rotation_angle, start, end), *k,
        elements::classify_release_dofs(start_hinge, end_hinge,
                                        elements::member_end_actions(in.hinge_end_forces, member.id, 0),
                                        elements::member_end_actions(in.hinge_end_forces, member.id, 1),
                                        &in.curve_states, member.id),
        elements::member_release_frames(member, in.context.member_hinges)};
    return c;
}

// The end forces of one load along the member (a line load, a point force
// or a point moment) on the member's DOFs; none where the load gives none (a
// member of no length).
std::optional<ElementVector> member_load_forces(const document::Member& member, const MemberLoadRef& load,
                                                const MemberLoadInputs& in) {
    const Vec3 start = elements::member_start_position(member, in.context.nodes);
    const Vec3 end = elements::member_end_position(member, in.context.nodes);
    const double length = (end - start).norm();
    // A member of no length gets no load.
    if (!(length >= elements::kShortestLoadedMember)) return std::nullopt;
    const std::optional<elements::LoadCondensation> condensation =
        member_load_condensation(member, start, end, length, in);
    const elements::Mat3 rotation =
        elements::rotation_block(elements::member_transformation(member.rotation_angle, start, end));
    const std::optional<Vector14> end_forces = elements::member_load_ref_end_forces(
        member, load, rotation, length,
        elements::member_bending_shapes(member, in.context.materials, in.context.sections, length),
        condensation ? &*condensation : nullptr);
    if (!end_forces) return std::nullopt;
    return ElementVector{ElementVector::Member{elements::member_end_dofs(*in.context.dof_layout, member), *end_forces}};
}

// ---------------------------------------------------------------------------
// End forces

// The trial hinge end forces, none while the hinges are at their initial
// stiffness.
const MemberHingeEndForces* trial_hinge_end_forces(const SolveState& state) {
    return state.trial.hinge_end_forces.empty() ? nullptr : &state.trial.hinge_end_forces;
}

// K u at the state, as the Newton solve assembles K in the options' formulation.
std::optional<ElementVector> member_resisting_forces(const PreparedModel& prepared, const SolveState& state,
                                                     const document::Member& member, std::span<const double> u,
                                                     const EndForceOptions& options) {
    if (options.formulation == model::SetFormulation::Corotational) {
        if (!elements::takes_part_corotationally(prepared.options(), member, state.active_set)) return std::nullopt;
        std::optional<elements::CorotationalMemberResponse> r = elements::corotational_member_response(
            prepared.model(), prepared.options(), prepared.context(), member, u, trial_hinge_end_forces(state),
            &state.trial.hinge_curve_states, elements::CorotationalTangent::None,
            member_axial_force_change(prepared, state, member));
        if (!r) return std::nullopt;
        return ElementVector{ElementVector::Member{std::move(r->element_dofs), r->end_forces}};
    }
    elements::MemberInternalForces r = elements::member_internal_forces(
        prepared.model(), prepared.options(), state.self_weight_factor, prepared.context(), member, u,
        state.active_set, options.formulation == model::SetFormulation::PDelta, trial_hinge_end_forces(state),
        &state.trial.hinge_curve_states, member_axial_force_change(prepared, state, member));
    return ElementVector{ElementVector::Member{std::move(r.element_dofs), r.element_end_forces}};
}

// The end forces of the member's record, where its nodes carry them.
std::optional<ElementVector> member_recovered_forces(const PreparedModel& prepared, const SolveState& state,
                                                     const document::Member& member, std::span<const double> u,
                                                     const EndForceOptions& options) {
    if (!document::member_kind(member).has_record) return std::nullopt;
    elements::ElementDofMap dofs = elements::member_end_dofs(prepared.dof_layout(), member);
    const Vector14 u_g = elements::element_dof_gather(dofs, u);
    const MemberLoadIndex no_loads;
    const MemberEndForceInputs inputs{options.loads != nullptr ? options.loads->members : no_loads,
                                      options.formulation, options.with_pretension};
    const std::optional<MemberEndForces> forces = member_end_forces(prepared, state, member, u_g, inputs);
    if (!forces) return std::nullopt;
    return ElementVector{ElementVector::Member{std::move(dofs), forces->global}};
}

class MemberFamily final : public ElementFamily {
public:
    std::string_view name() const override { return "Member"; }
    std::size_t element_count(const PreparedModel& prepared) const override {
        return prepared.model().members.size();
    }
    std::uint32_t element_id(const PreparedModel& prepared, std::size_t element) const override {
        return prepared.model().members[element].id;
    }
    ElementNodes nodes(const PreparedModel& prepared, std::size_t element) const override {
        const document::Member& member = prepared.model().members[element];
        return ElementNodes{{member.start_node_id, member.end_node_id}, 2};
    }
    // Room for a full element matrix per member, whatever the call.
    std::size_t matrix_entries(const PreparedModel& prepared, ElementMatrixCall) const override {
        return kTripletsPerMember * prepared.model().members.size();
    }
    std::optional<ElementMatrix> elastic_stiffness(const PreparedModel& prepared, const SolveState& state,
                                                   std::size_t element, const ElementMatrixOptions&) const override {
        const document::Member& member = prepared.model().members[element];
        std::optional<Matrix14> k = member_elastic_matrix(prepared, prepared.context(), state, member);
        if (!k) return std::nullopt;
        return ElementMatrix{
            ElementMatrix::Member{elements::member_end_dofs(*prepared.context().dof_layout, member), std::move(*k)}};
    }
    std::optional<ElementMatrix> geometric_stiffness(const PreparedModel& prepared, const SolveState& state,
                                                     std::size_t element,
                                                     const ElementMatrixOptions& options) const override {
        std::optional<MemberGeometricStiffness> k = member_geometric_stiffness(
            prepared, state, prepared.model().members[element], options.force_consistent);
        if (!k) return std::nullopt;
        return ElementMatrix{ElementMatrix::Member{std::move(k->dofs), k->matrix}};
    }
    // The mass does not change with the state; the pieces of a member the
    // analysis divided carry the run's formulation as any member does.
    std::optional<ElementMatrix> mass(const PreparedModel& prepared, const SolveState&, std::size_t element,
                                      const ElementMatrixOptions& options) const override {
        const document::Member& member = prepared.model().members[element];
        std::optional<Matrix14> m = elements::member_global_mass(
            member, prepared.context(), elements::gravity_acceleration(prepared.options()), options.mass_formulation);
        if (!m) return std::nullopt;
        return ElementMatrix{ElementMatrix::Member{elements::member_end_dofs(prepared.dof_layout(), member), *m}};
    }

    std::optional<ElementVector> end_forces(const PreparedModel& prepared, const SolveState& state,
                                            std::size_t element, const EndForceOptions& options) const override {
        const document::Member& member = prepared.model().members[element];
        const std::span<const double> u = end_force_displacement(options, state);
        return options.form == EndForceForm::Resisting ? member_resisting_forces(prepared, state, member, u, options)
                                                       : member_recovered_forces(prepared, state, member, u, options);
    }

    // The case's line loads, then the line loads derived from its surface
    // loads and self-weight, then the point loads and moments that act
    // inside member elements.
    std::size_t load_count(const PreparedModel&, const document::LoadCase& load_case) const override {
        return load_case.distributed_loads.size() + load_case.derived_distributed_loads.size() +
               load_case.derived_point_loads.size() + load_case.derived_point_moments.size();
    }
    // A load on a member no longer in the model gives nothing; the member of
    // a repeated id is the last of the list.
    std::optional<ElementVector> fixed_end_load(const PreparedModel& prepared, const SolveState& state,
                                                const document::LoadCase& load_case, std::size_t load,
                                                const ElementMatrixOptions& options) const override {
        const auto [ref, member_id] = case_load(load_case, load);
        const document::Member* member = elements::find_record(prepared.context().members, member_id);
        if (member == nullptr) return std::nullopt;
        const MemberLoadInputs in{prepared.context(), state.trial.hinge_end_forces, state.trial.hinge_curve_states,
                                  options.extra_stiffness};
        return member_load_forces(*member, ref, in);
    }

private:
    // Load `load` of the case in the order of `load_count`, and its member.
    static std::pair<MemberLoadRef, std::uint32_t> case_load(const document::LoadCase& load_case, std::size_t load) {
        if (load < load_case.distributed_loads.size())
            return {&load_case.distributed_loads[load], load_case.distributed_loads[load].member};
        load -= load_case.distributed_loads.size();
        if (load < load_case.derived_distributed_loads.size())
            return {&load_case.derived_distributed_loads[load], load_case.derived_distributed_loads[load].member};
        load -= load_case.derived_distributed_loads.size();
        if (load < load_case.derived_point_loads.size())
            return {&load_case.derived_point_loads[load], load_case.derived_point_loads[load].member};
        load -= load_case.derived_point_loads.size();
        return {&load_case.derived_point_moments.at(load), load_case.derived_point_moments.at(load).member};
    }
};

}  // namespace

std::optional<MemberGeometricStiffness> member_geometric_stiffness(const PreparedModel& prepared,
                                                                   const SolveState& state,
                                                                   const document::Member& member,
                                                                   bool force_consistent) {
    return member_geometric_step(member, geometric_inputs(prepared, state, force_consistent));
}

const ElementFamily& member_family() {
    static const MemberFamily family;
    return family;
}

}  // namespace zelk::assembly
