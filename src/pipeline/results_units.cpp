#include "pipeline/results_units.hpp"

#include "pipeline/units.hpp"

namespace zelk::pipeline {

using namespace zelk::document;

namespace {

// The multipliers of one conversion, computed once per bundle.
struct BackScales {
    double inv_length = 1.0;
    double inv_force = 1.0;
    double inv_moment = 1.0;
    double inv_bimoment = 1.0;
    double length = 1.0;
};

void scale_node_forces(NodeForces& f, const BackScales& s) {
    f.fx *= s.inv_force;
    f.fy *= s.inv_force;
    f.fz *= s.inv_force;
    f.mx *= s.inv_moment;
    f.my *= s.inv_moment;
    f.mz *= s.inv_moment;
    f.bw *= s.inv_bimoment;
}

void scale_node_forces(std::optional<NodeForces>& f, const BackScales& s) {
    if (f) scale_node_forces(*f, s);
}

// Rotations and the warping displacement have no unit.
void scale_translations(NodeDisplacement& d, double inv_length) {
    d.dx *= inv_length;
    d.dy *= inv_length;
    d.dz *= inv_length;
}

void scale_vector(Vector3& v, double inv_length) {
    v.x *= inv_length;
    v.y *= inv_length;
    v.z *= inv_length;
}

void scale_location(NodeLocation& p, double inv_length) {
    p.X *= inv_length;
    p.Y *= inv_length;
    p.Z *= inv_length;
}

void scale_member_result(MemberResult& m, const BackScales& s) {
    scale_node_forces(m.start_node_forces, s);
    scale_node_forces(m.end_node_forces, s);
    scale_node_forces(m.maximums, s);
    scale_node_forces(m.minimums, s);
    scale_node_forces(m.local_start_forces, s);
    scale_node_forces(m.local_end_forces, s);
    scale_node_forces(m.local_maximums, s);
    scale_node_forces(m.local_minimums, s);
    if (m.local_displacement_start_node) scale_translations(*m.local_displacement_start_node, s.inv_length);
    if (m.local_displacement_end_node) scale_translations(*m.local_displacement_end_node, s.inv_length);
    for (SectionForce& station : m.section_forces) scale_node_forces(station.forces, s);
    for (SectionForce& station : m.internal_force_series) scale_node_forces(station.forces, s);
    for (MemberDisplacementSample& sample : m.member_displacements) scale_vector(sample.displacement, s.inv_length);
    if (m.member_displacement_peak) scale_vector(m.member_displacement_peak->displacement, s.inv_length);
}

void scale_plate_result(PlateResult& p, const BackScales& s) {
    // Resultants are per unit width: a membrane or shear force per width is
    // F/L, a moment per width F·L/L = F.
    const double per_width_force = s.length * s.inv_force;
    PlateResultants& r = p.resultants;
    r.nx *= per_width_force;
    r.ny *= per_width_force;
    r.nxy *= per_width_force;
    r.qx *= per_width_force;
    r.qy *= per_width_force;
    r.mx *= s.inv_force;
    r.my *= s.inv_force;
    r.mxy *= s.inv_force;
    scale_location(p.centroid, s.inv_length);
    scale_translations(p.centroid_displacement_global, s.inv_length);
    scale_translations(p.centroid_displacement_local, s.inv_length);
    for (auto& [node_id, forces] : p.nodal_forces_global) scale_node_forces(forces, s);
}

void scale_results(Results& results, const BackScales& s) {
    scale_result_maps_by_units(results, s.inv_length, s.inv_force, s.inv_moment, s.inv_bimoment, s.length);
}

template <class MethodResults>
void scale_seismic_method(std::optional<MethodResults>& method, const BackScales& s) {
    if (!method) return;
    scale_results(method->combined, s);
    for (SeismicDirectionResult& direction : method->per_direction) {
        direction.base_shear *= s.inv_force;
        for (SeismicModeContribution& mode : direction.modes) mode.base_shear *= s.inv_force;
        scale_results(direction.combined, s);
    }
}

double support_stiffness_multiplier(SupportDof dof, const BackScales& s) {
    switch (dof) {
        case SupportDof::X:
        case SupportDof::Y:
        case SupportDof::Z:
            return s.length * s.inv_force;
        case SupportDof::RX:
        case SupportDof::RY:
        case SupportDof::RZ:
            return s.inv_moment;
        case SupportDof::WARPING:
            return s.inv_bimoment;
    }
    return 1.0;
}

double hinge_stiffness_multiplier(HingeDof dof, const BackScales& s) {
    switch (dof) {
        case HingeDof::vx:
        case HingeDof::vy:
        case HingeDof::vz:
            return s.length * s.inv_force;
        case HingeDof::mx:
        case HingeDof::my:
        case HingeDof::mz:
            return s.inv_moment;
    }
    return 1.0;
}

void scale_effective_length(std::optional<EffectiveLengthValue>& value, const BackScales& s) {
    if (!value) return;
    value->effective_length *= s.inv_length;
    value->axial_force *= s.inv_force;
}

BackScales back_scales(double length_factor, double force_factor) {
    const double l = length_factor;
    const double f = force_factor;
    BackScales s;
    s.inv_length = 1.0 / l;
    s.inv_force = 1.0 / f;
    s.inv_moment = 1.0 / (f * l);
    s.inv_bimoment = 1.0 / (f * (l * l));
    s.length = l;
    return s;
}

// A factor that counts as 1 left the working copy unconverted, so it must
// not convert the results either.
double exact_one_if_one(double factor) { return factor_is_one(factor) ? 1.0 : factor; }

}  // namespace

void scale_result_maps_by_units(Results& results, double inv_length, double inv_force, double inv_moment,
                                double inv_bimoment, double length) {
    const BackScales s{inv_length, inv_force, inv_moment, inv_bimoment, length};
    for (auto& [node_id, d] : results.displacement_nodes) scale_translations(d, s.inv_length);
    for (auto& [node_id, reaction] : results.reaction_nodes) {
        scale_node_forces(reaction.nodal_forces, s);
        scale_location(reaction.location, s.inv_length);
    }
    for (auto& [member_id, member] : results.member_results) scale_member_result(member, s);
    for (auto& [plate_id, plate] : results.plate_results) scale_plate_result(plate, s);
    results.extra_dof_snapshot = ExtraDofSnapshot{};
}

void scale_buckling_results_units(BucklingResults& buckling, double length_factor, double force_factor) {
    const BackScales s = back_scales(length_factor, force_factor);
    if (buckling.member_effective_lengths) {
        for (MemberEffectiveLengths& m : *buckling.member_effective_lengths) {
            scale_effective_length(m.about_y, s);
            scale_effective_length(m.about_z, s);
        }
    }
    if (buckling.linearized_support_stiffness) {
        for (LinearizedSupportStiffness& k : *buckling.linearized_support_stiffness) {
            k.stiffness *= support_stiffness_multiplier(k.dof, s);
        }
    }
    if (buckling.linearized_hinge_stiffness) {
        for (LinearizedHingeStiffness& k : *buckling.linearized_hinge_stiffness) {
            k.stiffness *= hinge_stiffness_multiplier(k.dof, s);
        }
    }
}

ResultsBundle scale_model_units(ResultsBundle bundle, double length_factor, double force_factor) {
    const double l = exact_one_if_one(length_factor);
    const double f = exact_one_if_one(force_factor);
    // With both factors at 1 every multiplier is exactly 1 and the walk
    // changes no value; it still empties the extra-DOF snapshots.
    const BackScales s = back_scales(l, f);
    for (auto& [name, results] : bundle.loadcases) scale_results(results, s);
    for (auto& [name, results] : bundle.loadcombinations) scale_results(results, s);
    if (bundle.seismic) {
        scale_seismic_method(bundle.seismic->modal_response_spectrum, s);
        scale_seismic_method(bundle.seismic->lateral_force, s);
    }
    if (bundle.buckling) scale_buckling_results_units(*bundle.buckling, l, f);
    if (bundle.buckling_runs) {
        for (BucklingRun& run : *bundle.buckling_runs) {
            if (run.results) scale_buckling_results_units(*run.results, l, f);
        }
    }
    return bundle;
}

}  // namespace zelk::pipeline
