// Unit factors and the conversion of the working copy to SI units.
//
// Expected values are written out by hand: the factors of each unit, and for
// each unit system the multiplier of every kind of quantity (F/L, F·L, L⁴,
// ...), so a field scaled by the wrong power or scaled twice shows up.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "document/zelk.hpp"
#include "checks/check_context.hpp"
#include "json/record.hpp"
#include "pipeline/model_copy.hpp"
#include "pipeline/units.hpp"

#include "model_builder.hpp"

using namespace zelk::document;
using zelk::pipeline::clone_model;
using zelk::pipeline::drop_disabled_section_properties;
using zelk::pipeline::factor_is_one;
using zelk::pipeline::scale_working_copy_to_si;
using zelk::pipeline::unit_factors_from_settings;
using zelk::pipeline::UnitFactors;

namespace {

// Checks the step that takes a structural document from its own units to SI, and the step that
// removes section properties its options switch off. The settings built here give four factors
// through unit_factors_from_settings, and scale_working_copy_to_si applies them in place to a
// sample document. Where a test needs the values before and after, it keeps the parsed document
// const and changes a copy from clone_model. field_checks then pairs the fields of both with the
// multiplier each one must have received, taken from the table of unit systems. The remaining
// tests state SI numbers directly, or look at which optional values are still present.
UnitSettings units(LengthUnit l, ForceUnit f, DensityUnit d, PressureUnit p) {
    // The system member keeps the value UnitSettings starts with, because the caller chooses only
    // the four units. UnitSystemPlaysNoPart sets it afterwards.
    UnitSettings u;
    u.lengthUnit = l;
    u.forceUnit = f;
    u.densityUnit = d;
    u.pressureUnit = p;
    return u;
}

// ---------------------------------------------------------------------------
// Factors

TEST(UnitFactorsTest, EachUnitHasItsFactor) {
    // UnitFactors is filled by position in the order length, force, density, pressure. The density
    // factor grows with the inverse cube of the length: 1 mm³ is 1e-9 m³, so kg/mm³ gives 1e9.
    struct Row {
        UnitSettings settings;
        UnitFactors expected;
    };
    const std::vector<Row> rows{
        {units(LengthUnit::m, ForceUnit::N, DensityUnit::kg_m3, PressureUnit::Pa), {1.0, 1.0, 1.0, 1.0}},
        {units(LengthUnit::mm, ForceUnit::kN, DensityUnit::kg_mm3, PressureUnit::MPa), {0.001, 1000.0, 1e9, 1e6}},
        {units(LengthUnit::cm, ForceUnit::N, DensityUnit::kg_m3, PressureUnit::kPa), {0.01, 1.0, 1.0, 1e3}},
        {units(LengthUnit::m, ForceUnit::kN, DensityUnit::kg_m3, PressureUnit::GPa), {1.0, 1000.0, 1.0, 1e9}},
    };
    // The comparison is exact, with no tolerance, because these factors feed products that a later
    // test compares bit for bit with those of the unity checks.
    for (const Row& row : rows) {
        const UnitFactors got = unit_factors_from_settings(row.settings);
        EXPECT_EQ(got.length_factor, row.expected.length_factor);
        EXPECT_EQ(got.force_factor, row.expected.force_factor);
        EXPECT_EQ(got.density_factor, row.expected.density_factor);
        EXPECT_EQ(got.pressure_factor, row.expected.pressure_factor);
    }
}

// Sets the system to imperial while the units stay mm and kN. The factors must still be 0.001 and
// 1000, so they follow from the single units and not from the system label.
TEST(UnitFactorsTest, UnitSystemPlaysNoPart) {
    UnitSettings imperial = units(LengthUnit::mm, ForceUnit::kN, DensityUnit::kg_m3, PressureUnit::MPa);
    imperial.system = UnitSystem::imperial;
    const UnitFactors got = unit_factors_from_settings(imperial);
    EXPECT_EQ(got.length_factor, 0.001);
    EXPECT_EQ(got.force_factor, 1000.0);
}

// Brackets the limit from both sides: a deviation of 1e-13 counts as one and a deviation of 1e-11
// does not. Doubles just above 1 are about 2.2e-16 apart, so 1e-13 is still a real difference of
// some 450 steps and not rounded away before the call.
TEST(UnitFactorsTest, FactorWithinOneTrillionthOfOneCountsAsOne) {
    EXPECT_TRUE(factor_is_one(1.0));
    EXPECT_TRUE(factor_is_one(1.0 + 1e-13));
    EXPECT_TRUE(factor_is_one(1.0 - 1e-13));
    EXPECT_FALSE(factor_is_one(1.0 + 1e-11));
    EXPECT_FALSE(factor_is_one(1.0 - 1e-11));
    EXPECT_FALSE(factor_is_one(0.001));
    EXPECT_FALSE(factor_is_one(1000.0));
}

// ---------------------------------------------------------------------------
// A small model with every converted field and a few that must stay

ZELK sample_document(const UnitSettings& u) {
    zelk::test_support::ModelBuilder b;
    // A reference into the builder, so what the b calls add and what is written through d directly
    // land in the same document. The return statement copies it, and the result outlives the
    // builder.
    ZELK& d = b.z;
    // Only the label changes with the unit system; the numbers below are the same for each. The
    // 1500 of node 1 therefore means 1.5 m in a millimetre document and 1500 m in a metre
    // document.
    d.settings.unit_settings = u;

    b.node(1, 1500.0, -250.0, 0.0, 1);
    b.node(2, 0.0, 3000.0, 0.0);

    Member& m = b.member(1, 1, 2, 1, MemberType::Cable);
    // Given in degrees. The conversion must turn it into radians whatever the unit factors are, so
    // the tests check it apart from the table of multipliers.
    m.rotation_angle = 90.0;
    m.weight = 2.0;
    // The start offset is set and the end offset is not, so one member shows both that an offset
    // is scaled and that an absent one is not created.
    m.start_offset = MemberEndOffset{100.0, 0.0, -50.0};
    m.pretension = 5.0;
    m.unstretched_length = 2000.0;
    m.chi = 0.7;

    // A length that must keep its number: field_checks expects 4000 before and after, in contrast
    // to the unstretched length of the member.
    b.member_set(1, {1}).buckling_length_y = 4000.0;

    Material& mat = b.steel(1, 355.0, 210000.0, 81000.0, 7.85e-6);
    // The empty fifth value is g_yz, which a later test expects to be still absent after the
    // conversion. Its neighbour g_xz is set, so the optional moduli are covered in both states.
    mat.orthotropic_plate = OrthotropicPlateMaterial{210000.0, 100000.0, 80000.0, 5000.0, std::nullopt, 0.3};

    // These numbers take different powers of the length. In a millimetre document the area 5000 is
    // multiplied by 1e-6 and the i_y of 1e8 by 1e-12, so a mix-up of powers is off by orders of
    // magnitude.
    Section& s = b.section(1, 5000.0, 1e8, 2e7, 3e5);
    s.name = "I";
    // Not all of the section's dimensions are converted. h, wel_y, centroid_y and
    // principal_axis_angle are set so that field_checks can show they keep their document values,
    // while i_w, y_s, z_s and wagner_coeff are scaled.
    s.h = 200.0;
    s.b = 100.0;
    s.i_w = 1e12;
    s.y_s = 12.0;
    s.z_s = -8.0;
    s.wagner_coeff = 400.0;
    s.a_sy = 2000.0;
    s.a_sz = 1500.0;
    s.i_yz = 1e6;
    s.principal_axis_angle = 30.0;
    s.wel_y = 1e5;
    s.centroid_y = 50.0;

    // Two choices meet in a support curve: the first number of a point is scaled by what the curve
    // depends on, the second by the direction it acts in. X on Fx and RY on My are the matching
    // pairs; Y on Mz and RZ on Fz are crossed on purpose of the check. In mm and kN the Y point
    // {7, 300} becomes {7, 3e8}, since a moment has multiplier 1 and a translational stiffness
    // 1e6.
    NodalSupport& sup = b.support(1);
    sup.X = SupportCondition{SupportConditionType::Spring, 10.0,
                             SupportStiffnessCurve{SupportCurveDependency::Fx, {{5.0, 200.0}}, false}};
    sup.Y = SupportCondition{SupportConditionType::Spring, std::nullopt,
                             SupportStiffnessCurve{SupportCurveDependency::Mz, {{7.0, 300.0}}, false}};
    // A support with neither stiffness nor curve, and RX is not set at all. The conversion has to
    // pass over both without reading or creating a value.
    sup.Z = SupportCondition{SupportConditionType::Fixed, std::nullopt, std::nullopt};
    sup.RY = SupportCondition{SupportConditionType::Spring, 4.0,
                              SupportStiffnessCurve{SupportCurveDependency::My, {{5.0, 200.0}}, false}};
    sup.RZ = SupportCondition{SupportConditionType::Spring, std::nullopt,
                              SupportStiffnessCurve{SupportCurveDependency::Fz, {{6.0, 40.0}}, false}};
    sup.warping_condition = SupportCondition{SupportConditionType::Spring, 3.0,
                                             SupportStiffnessCurve{SupportCurveDependency::Fx, {{2.0, 9.0}}, true}};

    d.model.nodal_masses = {NodalMass{1, 250.0, 3.0, std::nullopt, std::nullopt}};

    // The four stiffness curves cover the combinations of a force or a moment as the first number
    // with a translational or a rotational direction for the second: vy on N, vz on My, mx on Mx
    // and my on Vz.
    MemberHinge& h = b.hinge(1);
    h.hinge_type = "custom";
    h.translational_release_vx = 8.0;
    h.rotational_release_my = 6.0;
    h.rotational_release_warp = 2.0;
    h.max_tension_vx = 11.0;
    h.max_moment_mz = 13.0;
    h.max_bimoment_warp = 17.0;
    h.stiffness_curve_vy = MemberStiffnessCurve{MemberCurveDependency::N, {{4.0, 30.0}}, false};
    h.stiffness_curve_vz = MemberStiffnessCurve{MemberCurveDependency::My, {{4.0, 30.0}}, false};
    h.stiffness_curve_mx = MemberStiffnessCurve{MemberCurveDependency::Mx, {{4.0, 30.0}}, false};
    h.stiffness_curve_my = MemberStiffnessCurve{MemberCurveDependency::Vz, {{4.0, 30.0}}, false};
    // Here the first number of a point is a rotation and stays as it is; only the moment is
    // scaled. There are two points because field_checks reads the second one, which shows that the
    // scaling goes past the first.
    h.moment_rotation_mz = MomentRotationCurve{{{0.01, 50.0}, {0.02, 60.0}}};

    ScissorHinge sh;
    sh.id = 1;
    sh.translational_release_x = 20.0;
    sh.rotational_release_z = 30.0;
    d.model.scissor_hinges = {sh};

    // The coordinates, radius and centre of the arc are lengths and get scaled. theta0 and theta1
    // are angles that must keep their numbers, unlike the rotation angle of the member.
    ShapeCommand arc;
    arc.command = ShapeCommandKind::arcTo;
    arc.y = 10.0;
    arc.z = 20.0;
    arc.r = 5.0;
    arc.center_y = 15.0;
    arc.center_z = 25.0;
    arc.theta0 = 0.5;
    arc.theta1 = 1.5;
    d.model.shape_paths = {ShapePath{1, "outline", {arc}}};

    PlateSurface& surface = b.plate_surface(1, {1, 2, 3}, 1, 200.0);
    surface.offset = 10.0;
    // The mesh settings have to exist before target_size can be written through them on the next
    // line.
    surface.mesh = PlateMeshSettings{};
    surface.mesh->target_size = 500.0;

    // A negative offset, opposite in sign to that of the plate surface, so both signs pass through
    // the conversion.
    b.plate(1, {1, 2, 3}, 1, 150.0).offset = -5.0;

    // Every load of case 1 with an id of its own across the lists.
    b.nodal_load(1, 1, 3.0, {0.0, -1.0, 0.0}).id = 1;
    b.nodal_moment(1, 1, 3.0, {0.0, 0.0, 1.0}).id = 2;
    // Runs from 2.0 to 4.0 between the fractions 0.25 and 0.75 of the member. Both magnitudes are
    // forces per length and are scaled; the fractions have no unit and are not.
    b.line_load(1, 1, 2.0, 4.0, {0.0, -1.0, 0.0}, 0.25, 0.75).id = 3;
    // Both the load and its outline need converting, by different quantities: the magnitude as
    // force per area, the vertices as lengths. The second vertex carries the nonzero coordinates
    // that field_checks reads.
    b.surface_load(1, {{0.0, 0.0, 0.0}, {1000.0, 0.0, 2000.0}}, 0.001, {0.0, -1.0, 0.0}).id = 4;
    b.point_load(1, 1, 0.5, 7.0, {0.0, -1.0, 0.0}).id = 5;
    b.point_moment(1, 1, 0.5, 9.0, {0.0, 0.0, 1.0}).id = 6;
    PlatePressure& pressure = b.plate_pressure(1, 1, 0.002, {0.0, 0.0, 0.0}, true);
    pressure.id = 7;

    ImperfectionCase imp;
    imp.imperfection_case_id = 1;
    // The magnitude 0.005 is a ratio without a unit and stays, but the last triple is a reference
    // point in document lengths, so its 3000 must become 3 in a millimetre document. The
    // translation imperfection below has a magnitude that is itself a length.
    imp.sway_imperfections = {SwayImperfection{0.005, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 3000.0, 0.0}}};
    imp.translation_imperfections = {TranslationImperfection{{1}, 20.0, {0.0, 0.0, 1.0}}};
    d.analysis.imperfection_cases = {imp};

    // Must come out unchanged in all unit systems, as must the nodal mass and its inertia.
    d.analysis.options.gravity_factor = -9.81;
    return d;
}

// How much each kind of quantity grows from the document's units to SI, by
// hand for each unit system of the table below.
struct Multipliers {
    const char* units;
    UnitSettings settings;
    // Pressure stands before density here, the reverse of the order in UnitFactors. A new row of
    // the table has to follow this order, as both are plain doubles and a swap would compile.
    double L, F, P, D;
    // Written out as numbers and not computed from L and F, so the table cannot repeat a mistake
    // in the conversion. For cm and kN: F/L = 1e3 / 1e-2 = 1e5, F·L = 10, F·L² = 0.1 and F/L² =
    // 1e7.
    double F_per_L, F_L, F_L2, F_per_L2;
    double L2, L4, L6;
};

// The rows complement each other, since a multiplier of 1 cannot show a field that was skipped or
// scaled twice. With mm and kN a moment has multiplier 1, with cm and kN it has 10. With metres
// the powers of length are all 1 and only the force part shows. Rows also separate quantities that
// coincide elsewhere: F/L and pressure are both 1e6 in the first row, but 1e5 and 1e9 in the
// second.
const std::vector<Multipliers> kUnitSystems{
    {"mm kN MPa kg/mm3", units(LengthUnit::mm, ForceUnit::kN, DensityUnit::kg_mm3, PressureUnit::MPa),
     1e-3, 1e3, 1e6, 1e9, 1e6, 1.0, 1e-3, 1e9, 1e-6, 1e-12, 1e-18},
    {"cm kN GPa kg/m3", units(LengthUnit::cm, ForceUnit::kN, DensityUnit::kg_m3, PressureUnit::GPa),
     1e-2, 1e3, 1e9, 1.0, 1e5, 10.0, 0.1, 1e7, 1e-4, 1e-8, 1e-12},
    {"m kN kPa kg/m3", units(LengthUnit::m, ForceUnit::kN, DensityUnit::kg_m3, PressureUnit::kPa),
     1.0, 1e3, 1e3, 1.0, 1e3, 1e3, 1e3, 1e3, 1.0, 1.0, 1.0},
    {"mm N Pa kg/m3", units(LengthUnit::mm, ForceUnit::N, DensityUnit::kg_m3, PressureUnit::Pa),
     1e-3, 1.0, 1.0, 1.0, 1e3, 1e-3, 1e-6, 1e6, 1e-6, 1e-12, 1e-18},
};

// One number of the sample as read from both documents. The rule tested is after = before ·
// multiplier, and a field that must stay has multiplier 1.
struct FieldCheck {
    const char* field;
    double before;
    double after;
    double multiplier;
};

// Every number of the sample that the conversion must scale, and a selection
// of those it must leave alone (multiplier 1).
std::vector<FieldCheck> field_checks(const ZELK& in, const ZELK& out, const Multipliers& m) {
    // Names starting with or ending in a belong to the document before the conversion, those in b
    // to the one after. Index 0 is enough for most lists because the sample holds one entry of
    // each. The optional values below are dereferenced without a test, so sample_document must set
    // each of them; an empty one would be undefined behaviour and not a failed check.
    const Model& a = in.model;
    const Model& b = out.model;
    const LoadCase& la = in.analysis.load_cases[0];
    const LoadCase& lb = out.analysis.load_cases[0];
    const MemberHinge& ha = a.member_hinges[0];
    const MemberHinge& hb = b.member_hinges[0];
    const NodalSupport& sa = a.nodal_supports[0];
    const NodalSupport& sb = b.nodal_supports[0];
    // Reads the first point of a support's curve: k = 0 is the force or moment the curve depends
    // on, k = 1 the stiffness. Both the support condition and its curve must be present.
    const auto point = [](const std::optional<SupportCondition>& c, int k) { return c->stiffness_curve->points[0][k]; };
    const ImperfectionCase& ia = in.analysis.imperfection_cases[0];
    const ImperfectionCase& ib = out.analysis.imperfection_cases[0];
    // A field added here needs a nonzero value in sample_document, because zero times any
    // multiplier is zero and the check would pass whatever the conversion did. As an example of a
    // row, the warping stiffness 3.0 is a force times a length squared: it becomes 0.003 from mm
    // and kN, and 0.3 from cm and kN.
    return {
        {"node X", a.nodes[0].X, b.nodes[0].X, m.L},
        {"node Y", a.nodes[0].Y, b.nodes[0].Y, m.L},
        {"node 2 Y", a.nodes[1].Y, b.nodes[1].Y, m.L},
        {"start offset X", a.members[0].start_offset->X, b.members[0].start_offset->X, m.L},
        {"start offset Z", a.members[0].start_offset->Z, b.members[0].start_offset->Z, m.L},
        {"unstretched length", *a.members[0].unstretched_length, *b.members[0].unstretched_length, m.L},
        {"pretension", *a.members[0].pretension, *b.members[0].pretension, m.F},
        {"member weight", a.members[0].weight, b.members[0].weight, m.F_per_L},
        {"member chi", *a.members[0].chi, *b.members[0].chi, 1.0},
        {"buckling length of a set", *a.member_sets[0].buckling_length_y, *b.member_sets[0].buckling_length_y, 1.0},

        {"area", a.sections[0].area, b.sections[0].area, m.L2},
        {"wagner_coeff", *a.sections[0].wagner_coeff, *b.sections[0].wagner_coeff, m.L2},
        {"a_sy", *a.sections[0].a_sy, *b.sections[0].a_sy, m.L2},
        {"a_sz", *a.sections[0].a_sz, *b.sections[0].a_sz, m.L2},
        {"i_y", a.sections[0].i_y, b.sections[0].i_y, m.L4},
        {"i_z", a.sections[0].i_z, b.sections[0].i_z, m.L4},
        {"j", a.sections[0].j, b.sections[0].j, m.L4},
        {"i_yz", *a.sections[0].i_yz, *b.sections[0].i_yz, m.L4},
        {"i_w", *a.sections[0].i_w, *b.sections[0].i_w, m.L6},
        {"y_s", *a.sections[0].y_s, *b.sections[0].y_s, m.L},
        {"z_s", *a.sections[0].z_s, *b.sections[0].z_s, m.L},
        {"h", *a.sections[0].h, *b.sections[0].h, 1.0},
        {"wel_y", *a.sections[0].wel_y, *b.sections[0].wel_y, 1.0},
        {"centroid_y", *a.sections[0].centroid_y, *b.sections[0].centroid_y, 1.0},
        {"principal_axis_angle", *a.sections[0].principal_axis_angle, *b.sections[0].principal_axis_angle, 1.0},

        {"e_mod", a.materials[0].e_mod, b.materials[0].e_mod, m.P},
        {"g_mod", a.materials[0].g_mod, b.materials[0].g_mod, m.P},
        {"yield_stress", a.materials[0].yield_stress, b.materials[0].yield_stress, m.P},
        {"density", a.materials[0].density, b.materials[0].density, m.D},
        {"orthotropic e_x", a.materials[0].orthotropic_plate->e_x, b.materials[0].orthotropic_plate->e_x, m.P},
        {"orthotropic e_y", a.materials[0].orthotropic_plate->e_y, b.materials[0].orthotropic_plate->e_y, m.P},
        {"orthotropic g_xy", a.materials[0].orthotropic_plate->g_xy, b.materials[0].orthotropic_plate->g_xy, m.P},
        {"orthotropic g_xz", *a.materials[0].orthotropic_plate->g_xz, *b.materials[0].orthotropic_plate->g_xz, m.P},
        {"orthotropic nu_xy", a.materials[0].orthotropic_plate->nu_xy, b.materials[0].orthotropic_plate->nu_xy, 1.0},

        {"support X stiffness", *sa.X->stiffness, *sb.X->stiffness, m.F_per_L},
        {"support X curve, force", point(sa.X, 0), point(sb.X, 0), m.F},
        {"support X curve, stiffness", point(sa.X, 1), point(sb.X, 1), m.F_per_L},
        {"support Y curve on Mz, moment", point(sa.Y, 0), point(sb.Y, 0), m.F_L},
        {"support Y curve on Mz, stiffness", point(sa.Y, 1), point(sb.Y, 1), m.F_per_L},
        {"support RY stiffness", *sa.RY->stiffness, *sb.RY->stiffness, m.F_L},
        {"support RY curve on My, moment", point(sa.RY, 0), point(sb.RY, 0), m.F_L},
        {"support RY curve, stiffness", point(sa.RY, 1), point(sb.RY, 1), m.F_L},
        {"support RZ curve on Fz, force", point(sa.RZ, 0), point(sb.RZ, 0), m.F},
        {"support RZ curve, stiffness", point(sa.RZ, 1), point(sb.RZ, 1), m.F_L},
        {"support warping stiffness", *sa.warping_condition->stiffness, *sb.warping_condition->stiffness, m.F_L2},
        {"support warping curve, force", point(sa.warping_condition, 0), point(sb.warping_condition, 0), m.F},
        {"support warping curve, stiffness", point(sa.warping_condition, 1), point(sb.warping_condition, 1),
         m.F_L2},

        {"hinge translational_release_vx", *ha.translational_release_vx, *hb.translational_release_vx, m.F_per_L},
        {"hinge rotational_release_my", *ha.rotational_release_my, *hb.rotational_release_my, m.F_L},
        {"hinge rotational_release_warp", *ha.rotational_release_warp, *hb.rotational_release_warp, m.F_L2},
        {"hinge max_tension_vx", *ha.max_tension_vx, *hb.max_tension_vx, m.F},
        {"hinge max_moment_mz", *ha.max_moment_mz, *hb.max_moment_mz, m.F_L},
        {"hinge max_bimoment_warp", *ha.max_bimoment_warp, *hb.max_bimoment_warp, m.F_L2},
        {"hinge curve vy on N, force", ha.stiffness_curve_vy->points[0][0], hb.stiffness_curve_vy->points[0][0], m.F},
        {"hinge curve vy, stiffness", ha.stiffness_curve_vy->points[0][1], hb.stiffness_curve_vy->points[0][1],
         m.F_per_L},
        {"hinge curve vz on My, moment", ha.stiffness_curve_vz->points[0][0], hb.stiffness_curve_vz->points[0][0],
         m.F_L},
        {"hinge curve vz, stiffness", ha.stiffness_curve_vz->points[0][1], hb.stiffness_curve_vz->points[0][1],
         m.F_per_L},
        {"hinge curve mx on Mx, moment", ha.stiffness_curve_mx->points[0][0], hb.stiffness_curve_mx->points[0][0],
         m.F_L},
        {"hinge curve mx, stiffness", ha.stiffness_curve_mx->points[0][1], hb.stiffness_curve_mx->points[0][1], m.F_L},
        {"hinge curve my on Vz, force", ha.stiffness_curve_my->points[0][0], hb.stiffness_curve_my->points[0][0], m.F},
        {"hinge curve my, stiffness", ha.stiffness_curve_my->points[0][1], hb.stiffness_curve_my->points[0][1], m.F_L},
        {"moment-rotation rotation", ha.moment_rotation_mz->points[1][0], hb.moment_rotation_mz->points[1][0], 1.0},
        {"moment-rotation moment", ha.moment_rotation_mz->points[1][1], hb.moment_rotation_mz->points[1][1], m.F_L},
        {"scissor translational_release_x", *a.scissor_hinges[0].translational_release_x,
         *b.scissor_hinges[0].translational_release_x, m.F_per_L},
        {"scissor rotational_release_z", *a.scissor_hinges[0].rotational_release_z,
         *b.scissor_hinges[0].rotational_release_z, m.F_L},

        {"shape y", *a.shape_paths[0].shape_commands[0].y, *b.shape_paths[0].shape_commands[0].y, m.L},
        {"shape z", *a.shape_paths[0].shape_commands[0].z, *b.shape_paths[0].shape_commands[0].z, m.L},
        {"shape r", *a.shape_paths[0].shape_commands[0].r, *b.shape_paths[0].shape_commands[0].r, m.L},
        {"shape center_y", *a.shape_paths[0].shape_commands[0].center_y, *b.shape_paths[0].shape_commands[0].center_y,
         m.L},
        {"shape center_z", *a.shape_paths[0].shape_commands[0].center_z, *b.shape_paths[0].shape_commands[0].center_z,
         m.L},
        {"shape theta0", *a.shape_paths[0].shape_commands[0].theta0, *b.shape_paths[0].shape_commands[0].theta0, 1.0},
        {"shape theta1", *a.shape_paths[0].shape_commands[0].theta1, *b.shape_paths[0].shape_commands[0].theta1, 1.0},

        {"plate surface thickness", a.plate_surfaces[0].thickness, b.plate_surfaces[0].thickness, m.L},
        {"plate surface offset", a.plate_surfaces[0].offset, b.plate_surfaces[0].offset, m.L},
        {"plate surface target_size", *a.plate_surfaces[0].mesh->target_size, *b.plate_surfaces[0].mesh->target_size,
         m.L},
        {"plate element thickness", a.plate_elements[0].thickness, b.plate_elements[0].thickness, m.L},
        {"plate element offset", a.plate_elements[0].offset, b.plate_elements[0].offset, m.L},

        {"nodal load", la.nodal_loads[0].magnitude, lb.nodal_loads[0].magnitude, m.F},
        {"nodal load direction", la.nodal_loads[0].direction[1], lb.nodal_loads[0].direction[1], 1.0},
        {"nodal moment", la.nodal_moments[0].magnitude, lb.nodal_moments[0].magnitude, m.F_L},
        {"distributed load", la.distributed_loads[0].magnitude, lb.distributed_loads[0].magnitude, m.F_per_L},
        {"distributed end_magnitude", la.distributed_loads[0].end_magnitude, lb.distributed_loads[0].end_magnitude,
         m.F_per_L},
        {"distributed start_frac", la.distributed_loads[0].start_frac, lb.distributed_loads[0].start_frac, 1.0},
        {"surface load", la.surface_loads[0].magnitude, lb.surface_loads[0].magnitude, m.F_per_L2},
        {"surface vertex X", la.surface_loads[0].polygon[1].X, lb.surface_loads[0].polygon[1].X, m.L},
        {"surface vertex Z", la.surface_loads[0].polygon[1].Z, lb.surface_loads[0].polygon[1].Z, m.L},
        {"member point load", la.member_point_loads[0].magnitude, lb.member_point_loads[0].magnitude, m.F},
        {"member point load position", la.member_point_loads[0].position, lb.member_point_loads[0].position, 1.0},
        {"member point moment", la.member_point_moments[0].magnitude, lb.member_point_moments[0].magnitude, m.F_L},
        {"plate pressure", la.plate_pressures[0].magnitude, lb.plate_pressures[0].magnitude, m.F_per_L2},

        {"translation imperfection", ia.translation_imperfections[0].magnitude,
         ib.translation_imperfections[0].magnitude, m.L},
        {"sway reference point Y", ia.sway_imperfections[0].reference_point[1],
         ib.sway_imperfections[0].reference_point[1], m.L},
        {"sway magnitude", ia.sway_imperfections[0].magnitude, ib.sway_imperfections[0].magnitude, 1.0},

        {"nodal mass", a.nodal_masses[0].mass, b.nodal_masses[0].mass, 1.0},
        {"nodal mass inertia", *a.nodal_masses[0].inertia_x, *b.nodal_masses[0].inertia_x, 1.0},
        {"gravity_factor", in.analysis.options.gravity_factor, out.analysis.options.gravity_factor, 1.0},
    };
}

// Runs the sample through each unit system and compares field by field. The tolerance is relative,
// 1e-14 of the expected value or about 45 times the spacing of doubles at 1. It leaves room for
// rounding when a power such as L⁶ is built from several products, but none for a wrong power.
TEST(WorkingCopyToSi, EveryFieldIsScaledByItsQuantityOnce) {
    for (const Multipliers& m : kUnitSystems) {
        SCOPED_TRACE(m.units);
        const ZELK parsed = sample_document(m.settings);
        ZELK working = clone_model(parsed);
        // The conversion works in place and a second call would scale the numbers again, so it is
        // called once for each fresh copy.
        scale_working_copy_to_si(working, unit_factors_from_settings(working.settings.unit_settings));
        for (const FieldCheck& c : field_checks(parsed, working, m)) {
            const double expected = c.before * c.multiplier;
            EXPECT_NEAR(c.after, expected, 1e-14 * std::fabs(expected)) << c.field;
        }
        // Not part of field_checks because its multiplier is π/180 and not a product of unit
        // factors: 90 degrees give π/2 in each unit system.
        EXPECT_DOUBLE_EQ(working.model.members[0].rotation_angle, std::numbers::pi / 2);
    }
}

// The unity checks read the returned document in its own units and take its
// values to SI by the same products as the working copy: bit for bit the
// numbers the analysis had.
TEST(WorkingCopyToSi, UnityChecksTakeValuesToSiAsTheWorkingCopy) {
    using zelk::checks::DimensionKind;
    // Exact equality is stricter than the tolerance of the test above. Floating-point products
    // depend on the order in which they are formed, so a value such as i_w, scaled by L⁶, agrees
    // to the last bit only if both sides arrive at the same rounded result. A change to how one
    // side multiplies has to be matched on the other.
    for (const Multipliers& m : kUnitSystems) {
        SCOPED_TRACE(m.units);
        const ZELK parsed = sample_document(m.settings);
        ZELK working = clone_model(parsed);
        scale_working_copy_to_si(working, unit_factors_from_settings(working.settings.unit_settings));
        // Taken from the parsed document, whose values are still in its own units; the lambda
        // below converts them one at a time, and the working copy supplies the expected result.
        const zelk::checks::DisplayUnits u = zelk::checks::display_units(parsed.settings.unit_settings);
        const auto si = [&u](double value, DimensionKind kind) { return zelk::checks::scale_by_dimension(u, value, kind); };
        const Section& a = parsed.model.sections[0];
        const Section& b = working.model.sections[0];
        // The kinds compared run from a plain length through its second, fourth and sixth powers
        // to stress and moment, so both powers of one factor and a product of two factors are
        // covered.
        EXPECT_EQ(si(parsed.model.nodes[0].X, DimensionKind::length), working.model.nodes[0].X);
        EXPECT_EQ(si(a.area, DimensionKind::area), b.area);
        EXPECT_EQ(si(a.i_y, DimensionKind::length4), b.i_y);
        EXPECT_EQ(si(*a.i_w, DimensionKind::length6), *b.i_w);
        EXPECT_EQ(si(parsed.model.materials[0].e_mod, DimensionKind::stress), working.model.materials[0].e_mod);
        const auto& moment = parsed.analysis.load_cases[0].nodal_moments[0].magnitude;
        EXPECT_EQ(si(moment, DimensionKind::moment), working.analysis.load_cases[0].nodal_moments[0].magnitude);
    }
}

// The worked numbers of a document in mm and kN, stated in SI directly.
TEST(WorkingCopyToSi, MillimetreKilonewtonDocumentInSiNumbers) {
    // Converted directly without a clone, since the expected numbers are stated below and the
    // original is not needed for comparison.
    ZELK working = sample_document(units(LengthUnit::mm, ForceUnit::kN, DensityUnit::kg_mm3, PressureUnit::MPa));
    scale_working_copy_to_si(working, unit_factors_from_settings(working.settings.unit_settings));
    const Model& m = working.model;
    EXPECT_DOUBLE_EQ(m.nodes[0].X, 1.5);
    EXPECT_DOUBLE_EQ(*m.nodal_supports[0].X->stiffness, 1e7);  // 10 kN/mm
    EXPECT_DOUBLE_EQ(m.members[0].weight, 2e6);                // 2 kN/mm
    EXPECT_DOUBLE_EQ(working.analysis.load_cases[0].nodal_moments[0].magnitude, 3.0);  // 3 kN·mm
    // The powers worked through: 5000 mm² · 1e-6 = 0.005 m², 1e8 mm⁴ · 1e-12 = 1e-4 m⁴ and 1e12
    // mm⁶ · 1e-18 = 1e-6 m⁶.
    EXPECT_DOUBLE_EQ(m.sections[0].area, 0.005);
    EXPECT_DOUBLE_EQ(m.sections[0].i_y, 1e-4);
    EXPECT_DOUBLE_EQ(*m.sections[0].i_w, 1e-6);
    // Stiffness moduli use the pressure factor, not force over length squared: 210000 MPa · 1e6 =
    // 2.1e11 Pa. The density uses its own factor, 7.85e-6 kg/mm³ · 1e9 = 7850 kg/m³.
    EXPECT_DOUBLE_EQ(m.materials[0].e_mod, 2.1e11);
    EXPECT_DOUBLE_EQ(m.materials[0].orthotropic_plate->e_x, 2.1e11);
    EXPECT_DOUBLE_EQ(m.materials[0].density, 7850.0);
    // In kN and mm a rotational curve point keeps its numbers: F·L = 1.
    EXPECT_DOUBLE_EQ(m.nodal_supports[0].RY->stiffness_curve->points[0][0], 5.0);
    EXPECT_DOUBLE_EQ(m.nodal_supports[0].RY->stiffness_curve->points[0][1], 200.0);
    // Only the reference point moves, from 3000 mm to 3 m; the sway itself is a ratio and must
    // remain exactly 0.005.
    const auto& sway = working.analysis.imperfection_cases[0].sway_imperfections[0];
    EXPECT_EQ(sway.reference_point, (LoadVector{0.0, 3.0, 0.0}));
    EXPECT_EQ(sway.magnitude, 0.005);
    // A kN/mm² pressure is 1e9 Pa, like a surface load.
    EXPECT_DOUBLE_EQ(working.analysis.load_cases[0].plate_pressures[0].magnitude, 2e6);
    // Absent optional values stay absent.
    EXPECT_FALSE(m.members[0].end_offset.has_value());
    EXPECT_FALSE(m.materials[0].orthotropic_plate->g_yz.has_value());
    EXPECT_FALSE(m.nodal_supports[0].Z->stiffness.has_value());
    EXPECT_FALSE(m.nodal_supports[0].RX.has_value());
    // This direction has a stiffness curve but no release value, so scaling the curve must not
    // bring a release into being.
    EXPECT_FALSE(m.member_hinges[0].translational_release_vy.has_value());
}

// RY and X start from the same point {5, 200}. With a length factor of 1, force, moment and both
// kinds of stiffness all grow by 1000, so the two curves end equal. In mm and kN they would part:
// {5, 200} for RY and {5000, 2e8} for X.
TEST(WorkingCopyToSi, KilonewtonMetreCurvePointsOnForceAndMoment) {
    ZELK working = sample_document(units(LengthUnit::m, ForceUnit::kN, DensityUnit::kg_m3, PressureUnit::Pa));
    scale_working_copy_to_si(working, unit_factors_from_settings(working.settings.unit_settings));
    const NodalSupport& s = working.model.nodal_supports[0];
    EXPECT_EQ(s.RY->stiffness_curve->points[0], (CurvePoint{5000.0, 200000.0}));  // on My, rotational
    EXPECT_EQ(s.X->stiffness_curve->points[0], (CurvePoint{5000.0, 200000.0}));   // on Fx, translational
}

// An SI document: nothing moves by a single bit but the rotation angles.
TEST(WorkingCopyToSi, SiDocumentIsUnchangedButForRotationAngles) {
    const ZELK parsed = sample_document(units(LengthUnit::m, ForceUnit::N, DensityUnit::kg_m3, PressureUnit::Pa));
    ZELK working = clone_model(parsed);
    scale_working_copy_to_si(working, unit_factors_from_settings(working.settings.unit_settings));
    EXPECT_DOUBLE_EQ(working.model.members[0].rotation_angle, std::numbers::pi / 2);
    // Puts the one value that is meant to change back to degrees, so that the whole documents can
    // be compared. The sample has a single member, so a single reset is enough.
    working.model.members[0].rotation_angle = parsed.model.members[0].rotation_angle;
    // Comparing the written text covers all that the writer puts out, including fields that
    // field_checks does not list.
    EXPECT_EQ(zelk::json::write_text(working), zelk::json::write_text(parsed));
}

// Factors that count as 1 skip their fields; one just outside does not.
TEST(WorkingCopyToSi, NearOneFactorsCountAsOne) {
    const ZELK parsed = sample_document(units(LengthUnit::m, ForceUnit::N, DensityUnit::kg_m3, PressureUnit::Pa));

    ZELK near = clone_model(parsed);
    // The four factors lie on alternating sides of 1, all within the limit. Exact equality below
    // shows that the fields were skipped: 1500 · (1 + 1e-13) would differ from 1500 by 1.5e-10,
    // far more than the spacing of doubles there.
    scale_working_copy_to_si(near, UnitFactors{1.0 + 1e-13, 1.0 - 1e-13, 1.0 + 1e-13, 1.0 - 1e-13});
    EXPECT_EQ(near.model.nodes[0].X, 1500.0);
    EXPECT_EQ(near.model.sections[0].i_y, 1e8);
    EXPECT_EQ(*near.model.nodal_supports[0].X->stiffness, 10.0);
    EXPECT_EQ(near.model.materials[0].e_mod, 210000.0);
    EXPECT_EQ(near.model.materials[0].density, 7.85e-6);
    EXPECT_EQ(near.analysis.load_cases[0].distributed_loads[0].magnitude, 2.0);

    ZELK off = clone_model(parsed);
    // Only the length factor is outside the limit. The node moves by about 1.5e-8 and i_y, with
    // the fourth power, by about 4e-3, while e_mod depends on the pressure factor alone and keeps
    // its exact value.
    scale_working_copy_to_si(off, UnitFactors{1.0 + 1e-11, 1.0, 1.0, 1.0});
    EXPECT_NE(off.model.nodes[0].X, 1500.0);
    EXPECT_NE(off.model.sections[0].i_y, 1e8);
    EXPECT_EQ(off.model.materials[0].e_mod, 210000.0);
}

// Both steps that change the working copy run here, and the parsed document must still write the
// same text as before. This holds only if the clone shares no data with its source.
TEST(WorkingCopyToSi, ParsedDocumentIsLeftUntouched) {
    const ZELK parsed = sample_document(units(LengthUnit::mm, ForceUnit::kN, DensityUnit::kg_mm3, PressureUnit::MPa));
    const std::string before = zelk::json::write_text(parsed);
    ZELK working = clone_model(parsed);
    // Has to be set before drop_disabled_section_properties runs, so that this step has i_w to
    // remove; with data shared between the documents, the loss would show in the parsed one.
    working.analysis.options.include_warping = false;
    scale_working_copy_to_si(working, unit_factors_from_settings(working.settings.unit_settings));
    drop_disabled_section_properties(working);
    EXPECT_EQ(zelk::json::write_text(parsed), before);
    EXPECT_NE(zelk::json::write_text(working), before);
}

// ---------------------------------------------------------------------------
// Section properties switched off by the options

TEST(DropDisabledSectionProperties, EachOptionRemovesItsProperties) {
    // The first three flags are the options given to the model, the last three what must survive.
    // Shear deformation governs a_sy and a_sz, warping governs i_w, and shear-centre coupling
    // governs y_s and z_s.
    struct Row {
        const char* option;
        bool shear, warping, shear_centre;
        bool keeps_shear_areas, keeps_i_w, keeps_shear_centre;
    };
    // Switching off one option at a time shows that each removes its own properties and leaves
    // those of the other two. The first row shows that nothing goes without cause, the last that
    // the removals combine.
    const std::vector<Row> rows{
        {"all on", true, true, true, true, true, true},
        {"no shear deformation", false, true, true, false, true, true},
        {"no warping", true, false, true, true, false, true},
        {"no shear-centre coupling", true, true, false, true, true, false},
        {"all off", false, false, false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.option);
        // No scaling takes place in this test, so the area can be compared with the 5000 of the
        // sample.
        const ZELK parsed = sample_document(units(LengthUnit::m, ForceUnit::N, DensityUnit::kg_m3, PressureUnit::Pa));
        ZELK working = clone_model(parsed);
        working.analysis.options.include_shear_deformation = row.shear;
        working.analysis.options.include_warping = row.warping;
        working.analysis.options.include_shear_center_coupling = row.shear_centre;
        drop_disabled_section_properties(working);

        const Section& s = working.model.sections[0];
        EXPECT_EQ(s.a_sy.has_value(), row.keeps_shear_areas);
        EXPECT_EQ(s.a_sz.has_value(), row.keeps_shear_areas);
        EXPECT_EQ(s.i_w.has_value(), row.keeps_i_w);
        EXPECT_EQ(s.y_s.has_value(), row.keeps_shear_centre);
        EXPECT_EQ(s.z_s.has_value(), row.keeps_shear_centre);
        // Nothing else of the section goes.
        EXPECT_TRUE(s.wagner_coeff.has_value());
        // Tested for each row, so wagner_coeff and i_yz have to survive even when warping, shear
        // deformation and shear-centre coupling are all off.
        EXPECT_TRUE(s.i_yz.has_value());
        EXPECT_EQ(s.area, 5000.0);

        const Section& kept = parsed.model.sections[0];
        // The removal may touch the working copy only; all five optional properties must still be
        // present in the document it was cloned from.
        EXPECT_TRUE(kept.a_sy && kept.a_sz && kept.i_w && kept.y_s && kept.z_s);
    }
}

}  // namespace
