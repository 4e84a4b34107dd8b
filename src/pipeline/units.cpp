#include "pipeline/units.hpp"

#include <array>
#include <initializer_list>
#include <optional>

namespace zelk::pipeline {

using namespace zelk::document;

namespace {

// One multiplication applied to many fields. It is skipped when every factor
// it is made of counts as 1, so a document already in SI units is not walked
// value by value; skipping a factor of exactly 1 changes nothing.
struct Scale {
    double value = 1.0;
    bool skip = false;

    void operator()(double& x) const {
        if (!skip) x *= value;
    }
    void operator()(std::optional<double>& x) const {
        if (!skip && x) *x *= value;
    }
};

Scale scale_by(double value, std::initializer_list<double> made_of) {
    bool all_one = true;
    for (const double f : made_of) all_one = all_one && factor_is_one(f);
    return Scale{value, all_one};
}

// Hinge records are multiplied whatever the factors.
Scale always(double value) { return Scale{value, false}; }

// The products of one conversion, computed once.
struct Scales {
    Scale length, force, pressure, density;
    Scale force_per_length, force_length, force_length2, force_per_area;
    Scale area, inertia, warping_inertia;  // L², L⁴, L⁶

    explicit Scales(const UnitFactors& u) {
        const double l = u.length_factor;
        const double f = u.force_factor;
        const double l2 = l * l;
        const double l4 = l2 * l2;
        length = scale_by(l, {l});
        force = scale_by(f, {f});
        pressure = scale_by(u.pressure_factor, {u.pressure_factor});
        density = scale_by(u.density_factor, {u.density_factor});
        force_per_length = scale_by(f / l, {f, l});
        force_length = scale_by(f * l, {f, l});
        force_length2 = scale_by(f * l2, {f, l});
        force_per_area = scale_by(f / l2, {f, l});
        area = scale_by(l2, {l});
        inertia = scale_by(l4, {l});
        warping_inertia = scale_by(l4 * l2, {l});
    }
};

// A curve point is [the force or moment it depends on, the value]; the
// dependency's code says which: the first three codes are forces, the
// others moments.
template <class Dependency>
bool is_moment_dependency(Dependency d) {
    return static_cast<unsigned>(d) >= 3;
}

void scale_points(CurvePoints& points, const Scale& first, const Scale& second) {
    for (CurvePoint& p : points) {
        first(p[0]);
        second(p[1]);
    }
}

template <class Curve>
void scale_stiffness_curve(std::optional<Curve>& curve, const Scale& force, const Scale& moment,
                           const Scale& stiffness) {
    if (!curve) return;
    scale_points(curve->points, is_moment_dependency(curve->depends_on) ? moment : force, stiffness);
}

void scale_support_condition(std::optional<SupportCondition>& condition, const Scales& s, const Scale& stiffness) {
    if (!condition) return;
    stiffness(condition->stiffness);
    scale_stiffness_curve(condition->stiffness_curve, s.force, s.force_length, stiffness);
}

void scale_shape_paths(std::vector<ShapePath>& paths, const Scale& length) {
    if (length.skip) return;
    for (ShapePath& path : paths) {
        for (ShapeCommand& c : path.shape_commands) {
            length(c.y);
            length(c.z);
            length(c.r);
            length(c.center_y);
            length(c.center_z);
        }
    }
}

void scale_nodal_supports(std::vector<NodalSupport>& supports, const Scales& s) {
    if (s.force.skip && s.length.skip) return;
    for (NodalSupport& support : supports) {
        scale_support_condition(support.X, s, s.force_per_length);
        scale_support_condition(support.Y, s, s.force_per_length);
        scale_support_condition(support.Z, s, s.force_per_length);
        scale_support_condition(support.RX, s, s.force_length);
        scale_support_condition(support.RY, s, s.force_length);
        scale_support_condition(support.RZ, s, s.force_length);
        scale_support_condition(support.warping_condition, s, s.force_length2);
    }
}

void scale_offset(std::optional<MemberEndOffset>& offset, const Scale& length) {
    if (!offset) return;
    length(offset->X);
    length(offset->Y);
    length(offset->Z);
}

// Everything that is a plain length, apart from shape paths, sections and
// loads.
void scale_lengths(ZELK& w, const Scale& length) {
    if (length.skip) return;
    for (PlateSurface& surface : w.model.plate_surfaces) {
        length(surface.thickness);
        length(surface.offset);
        if (surface.mesh) length(surface.mesh->target_size);
    }
    for (PlateElement& element : w.model.plate_elements) {
        length(element.thickness);
        length(element.offset);
    }
    for (Node& node : w.model.nodes) {
        length(node.X);
        length(node.Y);
        length(node.Z);
    }
    for (Member& member : w.model.members) {
        scale_offset(member.start_offset, length);
        scale_offset(member.end_offset, length);
        length(member.unstretched_length);
    }
    for (ImperfectionCase& imperfection : w.analysis.imperfection_cases) {
        for (TranslationImperfection& t : imperfection.translation_imperfections) length(t.magnitude);
        // The sway magnitude is a ratio; its reference point is a place.
        for (SwayImperfection& sway : imperfection.sway_imperfections) {
            for (double& c : sway.reference_point) length(c);
        }
    }
}

void scale_sections(std::vector<Section>& sections, const Scales& s) {
    if (s.length.skip) return;
    for (Section& section : sections) {
        s.area(section.area);
        s.area(section.wagner_coeff);
        s.area(section.a_sy);
        s.area(section.a_sz);
        s.inertia(section.i_y);
        s.inertia(section.i_z);
        s.inertia(section.j);
        s.inertia(section.i_yz);
        s.warping_inertia(section.i_w);
        s.length(section.y_s);
        s.length(section.z_s);
    }
}

void scale_materials(std::vector<Material>& materials, const Scales& s) {
    for (Material& material : materials) {
        s.pressure(material.e_mod);
        s.pressure(material.g_mod);
        s.pressure(material.yield_stress);
        if (material.orthotropic_plate) {
            OrthotropicPlateMaterial& o = *material.orthotropic_plate;
            s.pressure(o.e_x);
            s.pressure(o.e_y);
            s.pressure(o.g_xy);
            s.pressure(o.g_xz);
            s.pressure(o.g_yz);
        }
        s.density(material.density);
    }
}

void scale_load_cases(std::vector<LoadCase>& load_cases, const Scales& s) {
    if (s.force.skip && s.length.skip) return;
    for (LoadCase& lc : load_cases) {
        // Nodal loads and moments are told apart by their list, not by the
        // load type they carry.
        for (NodalLoad& load : lc.nodal_loads) s.force(load.magnitude);
        for (NodalMoment& moment : lc.nodal_moments) s.force_length(moment.magnitude);
        for (DistributedLoad& load : lc.distributed_loads) {
            s.force_per_length(load.magnitude);
            s.force_per_length(load.end_magnitude);
        }
        for (SurfaceLoad& load : lc.surface_loads) {
            s.force_per_area(load.magnitude);
            for (SurfaceLoadVertex& v : load.polygon) {
                s.length(v.X);
                s.length(v.Y);
                s.length(v.Z);
            }
        }
        for (MemberPointLoad& load : lc.member_point_loads) s.force(load.magnitude);
        for (MemberPointMoment& moment : lc.member_point_moments) s.force_length(moment.magnitude);
        // The plate load assembly multiplies a pressure by element areas in
        // square metres only, so it has to arrive in N/m² like a surface load.
        for (PlatePressure& pressure : lc.plate_pressures) s.force_per_area(pressure.magnitude);
    }
}

void scale_scissor_hinges(std::vector<ScissorHinge>& hinges, const UnitFactors& u) {
    const Scale translational = always(u.force_factor / u.length_factor);
    const Scale rotational = always(u.force_factor * u.length_factor);
    for (ScissorHinge& h : hinges) {
        translational(h.translational_release_x);
        translational(h.translational_release_y);
        translational(h.translational_release_z);
        rotational(h.rotational_release_x);
        rotational(h.rotational_release_y);
        rotational(h.rotational_release_z);
    }
}

void scale_member_hinges(std::vector<MemberHinge>& hinges, const UnitFactors& u) {
    const double l = u.length_factor;
    const double f = u.force_factor;
    const Scale force = always(f);
    const Scale force_per_length = always(f / l);
    const Scale force_length = always(f * l);
    const Scale force_length2 = always(f * (l * l));
    for (MemberHinge& h : hinges) {
        force_per_length(h.translational_release_vx);
        force_per_length(h.translational_release_vy);
        force_per_length(h.translational_release_vz);
        force_length(h.rotational_release_mx);
        force_length(h.rotational_release_my);
        force_length(h.rotational_release_mz);
        force_length2(h.rotational_release_warp);
        force(h.max_tension_vx);
        force(h.max_tension_vy);
        force(h.max_tension_vz);
        force_length(h.max_moment_mx);
        force_length(h.max_moment_my);
        force_length(h.max_moment_mz);
        force_length2(h.max_bimoment_warp);
        scale_stiffness_curve(h.stiffness_curve_vx, force, force_length, force_per_length);
        scale_stiffness_curve(h.stiffness_curve_vy, force, force_length, force_per_length);
        scale_stiffness_curve(h.stiffness_curve_vz, force, force_length, force_per_length);
        scale_stiffness_curve(h.stiffness_curve_mx, force, force_length, force_length);
        scale_stiffness_curve(h.stiffness_curve_my, force, force_length, force_length);
        scale_stiffness_curve(h.stiffness_curve_mz, force, force_length, force_length);
        // [rotation, moment]: the rotation is in radians already.
        for (std::optional<MomentRotationCurve>* curve : {&h.moment_rotation_mx, &h.moment_rotation_my,
                                                          &h.moment_rotation_mz}) {
            if (*curve) {
                for (CurvePoint& p : (*curve)->points) force_length(p[1]);
            }
        }
    }
}

}  // namespace

void scale_working_copy_to_si(ZELK& w, const UnitFactors& factors) {
    const Scales s(factors);
    Model& model = w.model;

    scale_shape_paths(model.shape_paths, s.length);
    scale_nodal_supports(model.nodal_supports, s);
    scale_lengths(w, s.length);
    for (Member& member : model.members) {
        s.force(member.pretension);
        s.force_per_length(member.weight);
        member.rotation_angle *= kDegreesToRadians;
    }
    scale_sections(model.sections, s);
    scale_materials(model.materials, s);
    scale_load_cases(w.analysis.load_cases, s);
    scale_scissor_hinges(model.scissor_hinges, factors);
    scale_member_hinges(model.member_hinges, factors);
}

void drop_disabled_section_properties(ZELK& w) {
    const AnalysisOptions& options = w.analysis.options;
    for (Section& section : w.model.sections) {
        if (!options.include_shear_deformation) {
            section.a_sy.reset();
            section.a_sz.reset();
        }
        if (!options.include_warping) section.i_w.reset();
        if (!options.include_shear_center_coupling) {
            section.y_s.reset();
            section.z_s.reset();
        }
    }
}

}  // namespace zelk::pipeline
