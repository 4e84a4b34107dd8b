// Converting results from metres and newtons back to the document's units.
//
// The multipliers are written out by hand for each kind of quantity. The
// table test uses centimetres and kilonewtons, where 1/L, 1/F, 1/(F·L),
// 1/(F·L²) and L/F are all different and none is 1, so a field scaled by the
// wrong power, or not at all, shows up; afterwards every converted field is
// put back and the whole bundle must equal the input, so a field converted
// that should not be is caught as well.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "document/results.hpp"
#include "pipeline/results_units.hpp"

using namespace zelk::document;
using zelk::pipeline::scale_model_units;

namespace {

// Hands out distinct values, so that two fields swapped also show up.
struct Filler {
    // The value is raised before it is returned, so a fresh filler yields 2.25, 3.5, 4.75 and so
    // on. No result is 0, which matters because a zero stays zero under any multiplier and would
    // hide a wrong one.
    double next_value = 1.0;
    double operator()() { return next_value += 1.25; }

    // Takes seven consecutive values in the order of the list. On a fresh filler fx is 2.25, fy
    // 3.5 and bw 9.75.
    NodeForces forces() {
        NodeForces f;
        for (double* x : {&f.fx, &f.fy, &f.fz, &f.mx, &f.my, &f.mz, &f.bw}) *x = (*this)();
        return f;
    }
    // Rotations and warp are filled as well, although add_translations makes no row for them.
    // Their nonzero values let the final bundle comparison notice if they were scaled.
    NodeDisplacement displacement() {
        NodeDisplacement d;
        for (double* x : {&d.dx, &d.dy, &d.dz, &d.rx, &d.ry, &d.rz, &d.warp}) *x = (*this)();
        return d;
    }
    // Braced initialisation evaluates its elements from left to right, so x, y and z get rising
    // values in a fixed order. Function call arguments in parentheses would not guarantee that
    // order.
    Vector3 vec() { return Vector3{(*this)(), (*this)(), (*this)()}; }
    NodeLocation location() { return NodeLocation{(*this)(), (*this)(), (*this)()}; }

    // Every block that add_result_set dereferences must be set here, since the accessors do not
    // test for an absent value. The two force lists need two entries each because the rows read
    // indices 0 and 1. The first number of each section or displacement sample is a literal
    // without a row, so it has to come through the conversion unchanged.
    MemberResult member() {
        MemberResult m;
        m.start_node_forces = forces();
        m.end_node_forces = forces();
        m.maximums = forces();
        m.minimums = forces();
        m.local_start_forces = forces();
        m.local_end_forces = forces();
        m.local_maximums = forces();
        m.local_minimums = forces();
        m.local_displacement_start_node = displacement();
        m.local_displacement_end_node = displacement();
        m.section_forces = {SectionForce{0.25, forces()}, SectionForce{0.75, forces()}};
        m.internal_force_series = {SectionForce{0.0, forces()}, SectionForce{1.0, forces()}};
        m.member_displacements = {MemberDisplacementSample{0.5, vec()}};
        m.member_displacement_peak = MemberDisplacementSample{0.4, vec()};
        return m;
    }

    // The rows look up the nodal forces under key 5, so that key has to match the one in
    // add_result_set.
    PlateResult plate() {
        PlateResult p;
        p.plate_id = 31;
        p.centroid = location();
        p.centroid_displacement_global = displacement();
        p.centroid_displacement_local = displacement();
        PlateResultants& r = p.resultants;
        for (double* x : {&r.nx, &r.ny, &r.nxy, &r.mx, &r.my, &r.mxy, &r.qx, &r.qy}) *x = (*this)();
        p.nodal_forces_global[5] = forces();
        return p;
    }

    // The map keys 1, 7 and 31 are shared with add_result_set, which finds the entries with at().
    // Changing a key in one place only makes the lookup throw. Successive calls continue the same
    // count, so two result sets built by one filler hold different numbers.
    Results results(const std::string& name) {
        Results r;
        r.name = name;
        r.result_type = LoadReference::load_case(3);
        r.displacement_nodes[1] = displacement();
        r.reaction_nodes[1] = ReactionNodeResult{forces(), location(), 9};
        r.member_results[7] = member();
        r.plate_results[31] = plate();
        r.summary = ResultsSummary{1, 1, 1, 1};
        r.errors_and_warnings.warnings.push_back(SolverMessage{"some_code", "text"});
        // These diagnostics take filler values but have no row, so the final comparison requires
        // them to stay exactly as they were.
        r.solver_diagnostics.residual_norm = (*this)();
        r.solver_diagnostics.solve_time_ms = (*this)();
        r.solver_diagnostics.converged = true;
        return r;
    }

    // Just the base shear, the base shear of the single mode and the combined result set have rows
    // in add_seismic_direction. The mass, the ratio and the other mode numbers are there to prove
    // that they are left alone.
    SeismicDirectionResult direction() {
        SeismicDirectionResult d;
        d.base_shear = (*this)();
        d.total_seismic_mass = (*this)();
        d.participating_mass_ratio = (*this)();
        d.modes.push_back(SeismicModeContribution{1, (*this)(), (*this)(), (*this)(), (*this)(), (*this)(), (*this)()});
        d.combined = results("dir");
        return d;
    }

    BucklingResults buckling() {
        BucklingResults b;
        b.reference = LoadReference::load_case(1);
        BucklingMode mode;
        mode.mode = 1;
        // The load factor and the displacements of the buckling mode have no rows in add_buckling.
        // Unlike the nodal displacements of a result set, they are expected to keep their numbers.
        mode.critical_load_factor = (*this)();
        mode.displacements[1] = displacement();
        b.modes.push_back(mode);
        b.warnings.push_back(SolverMessage{"w", "w"});
        b.member_effective_lengths = {
            MemberEffectiveLengths{7, EffectiveLengthValue{(*this)(), 1, (*this)(), (*this)()},
                                   EffectiveLengthValue{(*this)(), 1, (*this)(), (*this)()}}};
        // The list has to exist before the loop can push through the arrow operator, because
        // dereferencing an empty optional is undefined.
        b.linearized_support_stiffness = std::vector<LinearizedSupportStiffness>{};
        // The rows find these entries by position, not by degree of freedom. This order must
        // therefore match the multipliers in the support vector of add_buckling.
        for (SupportDof dof : {SupportDof::X, SupportDof::Y, SupportDof::Z, SupportDof::RX, SupportDof::RY,
                               SupportDof::RZ, SupportDof::WARPING}) {
            b.linearized_support_stiffness->push_back(LinearizedSupportStiffness{1, dof, (*this)()});
        }
        b.linearized_hinge_stiffness = std::vector<LinearizedHingeStiffness>{};
        // As with the supports, the position decides the multiplier, so the order has to agree
        // with the hinge vector in add_buckling.
        for (HingeDof dof : {HingeDof::vx, HingeDof::vy, HingeDof::vz, HingeDof::mx, HingeDof::my, HingeDof::mz}) {
            b.linearized_hinge_stiffness->push_back(LinearizedHingeStiffness{7, HingeEnd::end, dof, (*this)()});
        }
        return b;
    }

    ResultsBundle bundle() {
        ResultsBundle b;
        b.engine_version = "v";
        b.loadcases["LC1"] = results("LC1");
        b.loadcombinations["CO1"] = results("CO1");
        b.solve_failures.push_back(SolveFailure{2, "CO2", "failed"});
        b.load_case_failures.push_back(LoadCaseSolveFailure{4, "LC4", "failed"});
        b.report_html = "<p>";
        // No modal value has a row, so eigenvalue, frequencies, masses, participation factors and
        // mode shape must all come back bit for bit the same.
        ModeShape mode;
        mode.mode = 1;
        mode.eigenvalue = (*this)();
        mode.angular_frequency = (*this)();
        mode.natural_frequency = (*this)();
        mode.period = (*this)();
        mode.modal_mass = (*this)();
        mode.participation_factors = {(*this)(), (*this)(), (*this)(), (*this)(), (*this)(), (*this)()};
        mode.effective_mass = {(*this)(), (*this)(), (*this)(), (*this)(), (*this)(), (*this)()};
        mode.displacements[1] = displacement();
        b.modal = ModalResults{{mode}, {}};
        b.buckling = buckling();
        // The first run carries results and is checked row by row. The second has none, just a
        // text, so the conversion also has to cope with a run whose results are absent.
        b.buckling_runs = std::vector<BucklingRun>{BucklingRun{LoadReference::load_case(1), buckling(), {}},
                                                   BucklingRun{LoadReference::load_case(2), {}, "no load"}};
        SeismicResults seismic;
        seismic.modal_response_spectrum = MrsaResults{{direction()}, results("mrsa")};
        seismic.lateral_force = LateralForceResults{{direction(), direction()}, results("lf")};
        b.seismic = seismic;
        b.selections = std::vector<ResultSelection>{ResultSelection{}};
        // Selection values get numbers without a row, so they too are expected to pass through
        // unconverted.
        b.selections->front().values = {(*this)(), (*this)()};
        return b;
    }
};

// The multipliers for centimetres and kilonewtons.
constexpr double kL = 0.01;
constexpr double kF = 1000.0;
constexpr double kPerLength = 100.0;      // 1/L
constexpr double kPerForce = 0.001;       // 1/F
// One kN·cm is 1000 N times 0.01 m, which is 10 N·m, so a moment in N·m is multiplied by 0.1.
constexpr double kPerMoment = 0.1;        // 1/(F·L)
// One kN·cm² is 1000 times 0.0001, which is 0.1 N·m², so the multiplier is 10.
constexpr double kPerBimoment = 10.0;     // 1/(F·L²)
// One kN/cm is 100000 N/m, hence 1e-5. The length stands in the denominator of the unit, so it
// multiplies here instead of dividing.
constexpr double kPerStiffness = 1e-5;    // L/F, also plate forces per width

using Field = std::function<double&(ResultsBundle&)>;
// One expected conversion. The accessor starts from whichever bundle it is given, so the same row
// reads the source value from one bundle and reads and overwrites the result in another. The text
// only labels a failure.
struct Row {
    std::string what;
    Field field;
    double multiplier;
};

// The rows of one NodeForces record.
void add_node_forces(std::vector<Row>& rows, const std::string& what, std::function<NodeForces&(ResultsBundle&)> f) {
    // The accessor f is captured by value because the rows outlive this call. The explicit double&
    // return type is needed: without it the lambda would return a plain double, which cannot be
    // converted to Field, and the test could not write the value back.
    rows.push_back({what + ".fx", [f](ResultsBundle& b) -> double& { return f(b).fx; }, kPerForce});
    rows.push_back({what + ".fy", [f](ResultsBundle& b) -> double& { return f(b).fy; }, kPerForce});
    rows.push_back({what + ".fz", [f](ResultsBundle& b) -> double& { return f(b).fz; }, kPerForce});
    rows.push_back({what + ".mx", [f](ResultsBundle& b) -> double& { return f(b).mx; }, kPerMoment});
    rows.push_back({what + ".my", [f](ResultsBundle& b) -> double& { return f(b).my; }, kPerMoment});
    rows.push_back({what + ".mz", [f](ResultsBundle& b) -> double& { return f(b).mz; }, kPerMoment});
    rows.push_back({what + ".bw", [f](ResultsBundle& b) -> double& { return f(b).bw; }, kPerBimoment});
}

// Makes rows for the three translations only. Rotations and warp are deliberately absent from the
// table, so the comparison of the restored bundle demands that they are unchanged.
void add_translations(std::vector<Row>& rows, const std::string& what,
                      std::function<NodeDisplacement&(ResultsBundle&)> d) {
    rows.push_back({what + ".dx", [d](ResultsBundle& b) -> double& { return d(b).dx; }, kPerLength});
    rows.push_back({what + ".dy", [d](ResultsBundle& b) -> double& { return d(b).dy; }, kPerLength});
    rows.push_back({what + ".dz", [d](ResultsBundle& b) -> double& { return d(b).dz; }, kPerLength});
}

void add_xyz(std::vector<Row>& rows, const std::string& what, std::function<Vector3&(ResultsBundle&)> v) {
    rows.push_back({what + ".x", [v](ResultsBundle& b) -> double& { return v(b).x; }, kPerLength});
    rows.push_back({what + ".y", [v](ResultsBundle& b) -> double& { return v(b).y; }, kPerLength});
    rows.push_back({what + ".z", [v](ResultsBundle& b) -> double& { return v(b).z; }, kPerLength});
}

// Every converted field of one result set.
void add_result_set(std::vector<Row>& rows, const std::string& what, std::function<Results&(ResultsBundle&)> r) {
    add_translations(rows, what + " displacement", [r](ResultsBundle& b) -> NodeDisplacement& {
        return r(b).displacement_nodes.at(1);
    });
    add_node_forces(rows, what + " reaction", [r](ResultsBundle& b) -> NodeForces& {
        return r(b).reaction_nodes.at(1).nodal_forces;
    });
    // The location of a reaction is a position, so it is divided by the length unit just like a
    // displacement: 2.25 m becomes 225 cm.
    rows.push_back({what + " reaction X", [r](ResultsBundle& b) -> double& { return r(b).reaction_nodes.at(1).location.X; },
                    kPerLength});
    rows.push_back({what + " reaction Y", [r](ResultsBundle& b) -> double& { return r(b).reaction_nodes.at(1).location.Y; },
                    kPerLength});
    rows.push_back({what + " reaction Z", [r](ResultsBundle& b) -> double& { return r(b).reaction_nodes.at(1).location.Z; },
                    kPerLength});

    auto member = [r](ResultsBundle& b) -> MemberResult& { return r(b).member_results.at(7); };
    using Block = std::optional<NodeForces> MemberResult::*;
    // Pointers to members let one loop build the rows for all eight optional force blocks. A new
    // block of that type needs an entry here and a value in Filler::member, otherwise its
    // conversion would not be checked by a row.
    const std::vector<std::pair<std::string, Block>> blocks{
        {"start_node_forces", &MemberResult::start_node_forces},
        {"end_node_forces", &MemberResult::end_node_forces},
        {"maximums", &MemberResult::maximums},
        {"minimums", &MemberResult::minimums},
        {"local_start_forces", &MemberResult::local_start_forces},
        {"local_end_forces", &MemberResult::local_end_forces},
        {"local_maximums", &MemberResult::local_maximums},
        {"local_minimums", &MemberResult::local_minimums}};
    for (const auto& [name, block] : blocks) {
        // The init capture copies the member pointer under its own name, because C++17 does not
        // allow a structured binding to be captured directly. Copying is also required because the
        // loop variable is gone when the accessor runs.
        add_node_forces(rows, what + " " + name, [member, block = block](ResultsBundle& b) -> NodeForces& {
            return *(member(b).*block);
        });
    }
    for (std::size_t i = 0; i < 2; ++i) {
        add_node_forces(rows, what + " section_forces", [member, i](ResultsBundle& b) -> NodeForces& {
            return member(b).section_forces.at(i).forces;
        });
        add_node_forces(rows, what + " internal_force_series", [member, i](ResultsBundle& b) -> NodeForces& {
            return member(b).internal_force_series.at(i).forces;
        });
    }
    add_translations(rows, what + " local_displacement_start_node", [member](ResultsBundle& b) -> NodeDisplacement& {
        return *member(b).local_displacement_start_node;
    });
    add_translations(rows, what + " local_displacement_end_node", [member](ResultsBundle& b) -> NodeDisplacement& {
        return *member(b).local_displacement_end_node;
    });
    add_xyz(rows, what + " member_displacements", [member](ResultsBundle& b) -> Vector3& {
        return member(b).member_displacements.at(0).displacement;
    });
    add_xyz(rows, what + " member_displacement_peak", [member](ResultsBundle& b) -> Vector3& {
        return member(b).member_displacement_peak->displacement;
    });

    auto plate = [r](ResultsBundle& b) -> PlateResult& { return r(b).plate_results.at(31); };
    // Membrane and shear forces are per width, so 1000 N/m becomes 0.01 kN/cm through L/F. Moments
    // per width are N·m/m, where the length cancels, so 1000 becomes 1 through 1/F alone. Using
    // the moment multiplier of the nodal forces for mx, my and mxy would be wrong.
    const std::vector<std::pair<double PlateResultants::*, double>> resultants{
        {&PlateResultants::nx, kPerStiffness}, {&PlateResultants::ny, kPerStiffness},
        {&PlateResultants::nxy, kPerStiffness}, {&PlateResultants::qx, kPerStiffness},
        {&PlateResultants::qy, kPerStiffness}, {&PlateResultants::mx, kPerForce},
        {&PlateResultants::my, kPerForce},     {&PlateResultants::mxy, kPerForce}};
    for (const auto& [component, multiplier] : resultants) {
        rows.push_back({what + " plate resultant",
                        [plate, component = component](ResultsBundle& b) -> double& { return plate(b).resultants.*component; },
                        multiplier});
    }
    rows.push_back({what + " centroid X", [plate](ResultsBundle& b) -> double& { return plate(b).centroid.X; }, kPerLength});
    rows.push_back({what + " centroid Y", [plate](ResultsBundle& b) -> double& { return plate(b).centroid.Y; }, kPerLength});
    rows.push_back({what + " centroid Z", [plate](ResultsBundle& b) -> double& { return plate(b).centroid.Z; }, kPerLength});
    add_translations(rows, what + " centroid_displacement_global", [plate](ResultsBundle& b) -> NodeDisplacement& {
        return plate(b).centroid_displacement_global;
    });
    add_translations(rows, what + " centroid_displacement_local", [plate](ResultsBundle& b) -> NodeDisplacement& {
        return plate(b).centroid_displacement_local;
    });
    add_node_forces(rows, what + " nodal_forces_global", [plate](ResultsBundle& b) -> NodeForces& {
        return plate(b).nodal_forces_global.at(5);
    });
}

// Only the length and the axial force of each axis have rows. The remaining numbers of an
// effective length record must stay the same, and the final comparison checks them.
void add_buckling(std::vector<Row>& rows, const std::string& what, std::function<BucklingResults&(ResultsBundle&)> k) {
    auto lengths = [k](ResultsBundle& b) -> MemberEffectiveLengths& { return k(b).member_effective_lengths->at(0); };
    rows.push_back({what + " about_y length", [lengths](ResultsBundle& b) -> double& { return lengths(b).about_y->effective_length; },
                    kPerLength});
    rows.push_back({what + " about_y axial", [lengths](ResultsBundle& b) -> double& { return lengths(b).about_y->axial_force; },
                    kPerForce});
    rows.push_back({what + " about_z length", [lengths](ResultsBundle& b) -> double& { return lengths(b).about_z->effective_length; },
                    kPerLength});
    rows.push_back({what + " about_z axial", [lengths](ResultsBundle& b) -> double& { return lengths(b).about_z->axial_force; },
                    kPerForce});
    // X, Y, Z, RX, RY, RZ, WARPING in the order the filler made them.
    const std::vector<double> support{kPerStiffness, kPerStiffness, kPerStiffness, kPerMoment,
                                      kPerMoment,    kPerMoment,    kPerBimoment};
    // Entry i of the list is paired with support[i]. For example, index 0 is a translational
    // spring, where 1e5 N/m becomes 1, while index 3 is a rotational one, where 1000 becomes 100.
    for (std::size_t i = 0; i < support.size(); ++i) {
        rows.push_back({what + " support stiffness " + std::to_string(i),
                        [k, i](ResultsBundle& b) -> double& { return k(b).linearized_support_stiffness->at(i).stiffness; },
                        support[i]});
    }
    // vx, vy, vz, mx, my, mz.
    const std::vector<double> hinge{kPerStiffness, kPerStiffness, kPerStiffness, kPerMoment, kPerMoment, kPerMoment};
    // The hinge list has six entries, with no warping term. The first three use the translational
    // multiplier and the last three the rotational one.
    for (std::size_t i = 0; i < hinge.size(); ++i) {
        rows.push_back({what + " hinge stiffness " + std::to_string(i),
                        [k, i](ResultsBundle& b) -> double& { return k(b).linearized_hinge_stiffness->at(i).stiffness; },
                        hinge[i]});
    }
}

// Each direction holds a complete result set of its own, so the rows for one direction include all
// those of add_result_set for the nested combined results.
void add_seismic_direction(std::vector<Row>& rows, const std::string& what,
                           std::function<SeismicDirectionResult&(ResultsBundle&)> d) {
    rows.push_back({what + " base_shear", [d](ResultsBundle& b) -> double& { return d(b).base_shear; }, kPerForce});
    rows.push_back({what + " mode base_shear", [d](ResultsBundle& b) -> double& { return d(b).modes.at(0).base_shear; },
                    kPerForce});
    add_result_set(rows, what + " combined", [d](ResultsBundle& b) -> Results& { return d(b).combined; });
}

// Row order does not matter, but a field may appear only once. The test restores a field after
// checking it, so a second row for the same field would read the unscaled value and fail.
std::vector<Row> converted_fields() {
    std::vector<Row> rows;
    add_result_set(rows, "LC1", [](ResultsBundle& b) -> Results& { return b.loadcases.at("LC1"); });
    add_result_set(rows, "CO1", [](ResultsBundle& b) -> Results& { return b.loadcombinations.at("CO1"); });
    add_result_set(rows, "mrsa", [](ResultsBundle& b) -> Results& { return b.seismic->modal_response_spectrum->combined; });
    add_seismic_direction(rows, "mrsa dir", [](ResultsBundle& b) -> SeismicDirectionResult& {
        return b.seismic->modal_response_spectrum->per_direction.at(0);
    });
    add_result_set(rows, "lf", [](ResultsBundle& b) -> Results& { return b.seismic->lateral_force->combined; });
    for (std::size_t i = 0; i < 2; ++i) {
        add_seismic_direction(rows, "lf dir " + std::to_string(i), [i](ResultsBundle& b) -> SeismicDirectionResult& {
            return b.seismic->lateral_force->per_direction.at(i);
        });
    }
    add_buckling(rows, "buckling", [](ResultsBundle& b) -> BucklingResults& { return *b.buckling; });
    // Only run 0 is dereferenced, because run 1 has no results. That second run is covered by the
    // comparison of the whole list.
    add_buckling(rows, "run", [](ResultsBundle& b) -> BucklingResults& { return *b.buckling_runs->at(0).results; });
    return rows;
}

// Compares member by member, so a failure tells which part of the bundle differs. A member added
// to ResultsBundle needs a line here, or a change to it would go unnoticed.
void expect_same_bundle(const ResultsBundle& got, const ResultsBundle& want) {
    EXPECT_EQ(got.engine_version, want.engine_version);
    EXPECT_EQ(got.attribution, want.attribution);
    EXPECT_TRUE(got.loadcases == want.loadcases);
    EXPECT_TRUE(got.loadcombinations == want.loadcombinations);
    EXPECT_EQ(got.solve_failures, want.solve_failures);
    EXPECT_EQ(got.load_case_failures, want.load_case_failures);
    EXPECT_TRUE(got.unity_check_results == want.unity_check_results);
    EXPECT_EQ(got.report_html, want.report_html);
    EXPECT_TRUE(got.modal == want.modal);
    EXPECT_TRUE(got.buckling == want.buckling);
    EXPECT_TRUE(got.buckling_runs == want.buckling_runs);
    EXPECT_TRUE(got.seismic == want.seismic);
    EXPECT_TRUE(got.selections == want.selections);
}

// ---------------------------------------------------------------------------

TEST(ResultsUnitsTest, EveryConvertedFieldGetsItsMultiplierAndNothingElseChanges) {
    Filler fill;
    const ResultsBundle input = fill.bundle();
    ResultsBundle output = scale_model_units(input, kL, kF);
    // A second, mutable copy is needed because the accessors take a non-const bundle, while the
    // input stays const.
    ResultsBundle original = input;

    const std::vector<Row> rows = converted_fields();
    for (const Row& row : rows) {
        const double in = row.field(original);
        double& out = row.field(output);
        // The tolerance is relative, since the expected values differ by many orders of magnitude.
        // For an input of 2.25 and the multiplier 1e-5 it allows a deviation of 2.25e-17, enough
        // for rounding but not for a wrong power.
        EXPECT_NEAR(out, in * row.multiplier, 1e-12 * std::abs(in * row.multiplier)) << row.what;
        out = in;  // put back, so that the comparison below sees only the rest
    }
    // The restored fields were assigned from the original, not scaled back, so they carry no
    // rounding error and exact equality can be required.
    expect_same_bundle(output, original);
}

// Checks a few values that can be verified by hand. With L = 0.001 and F = 1000 the product F·L is
// 1, so moments and rotational stiffnesses keep their number: 5000 N·m is 5000 kN·mm. This is why
// such units alone could not show a missing moment conversion.
TEST(ResultsUnitsTest, MillimetresAndKilonewtons) {
    ResultsBundle bundle;
    Results& lc = bundle.loadcases["LC1"];
    lc.displacement_nodes[1] = NodeDisplacement{0.002, 0.0, -0.004, 0.01, -0.02, 0.03, 0.5};
    lc.reaction_nodes[1].nodal_forces = NodeForces{2000.0, 0.0, 0.0, 5000.0, 0.0, 0.0, 0.0};
    lc.plate_results[1].resultants.nx = 1000.0;
    lc.plate_results[1].resultants.mx = 1000.0;
    BucklingResults buckling;
    buckling.linearized_support_stiffness = std::vector<LinearizedSupportStiffness>{
        {1, SupportDof::X, 1e6}, {1, SupportDof::RX, 1e6}};
    bundle.buckling = buckling;

    const ResultsBundle out = scale_model_units(bundle, 0.001, 1000.0);
    const Results& got = out.loadcases.at("LC1");
    const NodeDisplacement& d = got.displacement_nodes.at(1);
    // Scaled values are compared with EXPECT_DOUBLE_EQ, which tolerates a few units in the last
    // place, because 0.002 and 0.001 have no exact binary form. The rotations and warp below use
    // exact equality since no arithmetic may touch them.
    EXPECT_DOUBLE_EQ(d.dx, 2.0);
    EXPECT_DOUBLE_EQ(d.dz, -4.0);
    // Rotations and warping are unchanged.
    EXPECT_EQ(d.rx, 0.01);
    EXPECT_EQ(d.ry, -0.02);
    EXPECT_EQ(d.rz, 0.03);
    EXPECT_EQ(d.warp, 0.5);
    EXPECT_DOUBLE_EQ(got.reaction_nodes.at(1).nodal_forces.fx, 2.0);
    EXPECT_DOUBLE_EQ(got.reaction_nodes.at(1).nodal_forces.mx, 5000.0);
    EXPECT_DOUBLE_EQ(got.plate_results.at(1).resultants.nx, 0.001);  // N/m to kN/mm
    EXPECT_DOUBLE_EQ(got.plate_results.at(1).resultants.mx, 1.0);    // N·m/m to kN·mm/mm
    // A translational spring of 1e6 N/m times 0.001 / 1000 gives 1 kN/mm. The rotational spring
    // after it has the same input number but the multiplier 1, so the two results show that the
    // degree of freedom selects the factor.
    EXPECT_DOUBLE_EQ(out.buckling->linearized_support_stiffness->at(0).stiffness, 1.0);
    EXPECT_DOUBLE_EQ(out.buckling->linearized_support_stiffness->at(1).stiffness, 1e6);
}

TEST(ResultsUnitsTest, SiFactorsChangeNoValue) {
    Filler fill;
    const ResultsBundle input = fill.bundle();
    // A factor within 1e-12 of 1 left the model unconverted on the way in.
    expect_same_bundle(scale_model_units(input, 1.0 + 1e-13, 1.0), input);
    // The same for the force factor, this time slightly below 1, so the tolerance must work on
    // both sides.
    expect_same_bundle(scale_model_units(input, 1.0, 1.0 - 1e-13), input);
}

// The effective lengths and both stiffness lists are left unset. The conversion must neither
// dereference them nor replace them with empty lists, as an optional holding an empty vector is
// not equal to an unset one.
TEST(ResultsUnitsTest, BucklingWithoutOptionalListsStaysAsItIs) {
    BucklingResults b;
    b.modes.push_back(BucklingMode{1, 3.5, {}, {}, {}});
    ResultsBundle bundle;
    bundle.buckling = b;
    const ResultsBundle out = scale_model_units(bundle, 0.001, 1000.0);
    // An assertion that stops the test is needed here, because the next line dereferences the
    // optional.
    ASSERT_TRUE(out.buckling.has_value());
    EXPECT_EQ(*out.buckling, b);
}

}  // namespace
