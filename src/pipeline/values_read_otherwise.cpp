// Values the document may hold that the engine reads as something else than
// they say, told in `results.input_warnings` rather than refused: each names
// the record and what was done with the value.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "document/diagnostic_codes.hpp"
#include "document/unit_factors.hpp"
#include "dynamics/seismic_analysis.hpp"
#include "elements/member_loads.hpp"
#include "elements/member_mass.hpp"
#include "kernels/eigen_solver.hpp"
#include "nonlinear/step_control.hpp"
#include "pipeline/imperfections.hpp"
#include "pipeline/input_warnings.hpp"
#include "pipeline/solve_stages.hpp"
#include "plates/plate_loads.hpp"
#include "preparation/surface_loads.hpp"

namespace zelk::pipeline {

namespace {

using logging::format;

// Writes the vector as the messages show it, in brackets with a comma and a space between
// components; the separator goes before each component but the first, so none trails.
std::string vector_text(const std::array<double, 3>& v) {
    std::string text = "[";
    for (std::size_t k = 0; k < v.size(); ++k) {
        if (k > 0) text += ", ";
        append_coordinate_f64(text, v[k]);
    }
    return text + "]";
}

// Callers compare this with the square of their shortest length, which spares the root. Where the
// comparison is written so that only a greater value passes, a vector with a NaN component counts
// as having no length.
double squared_length(const std::array<double, 3>& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

// Leaves `count` at its default. Callers set it only where one warning stands for several
// occurrences, so a warning about a single value carries no count of its own.
document::InputWarning warning(std::string code, std::string path, std::string key, std::string message) {
    document::InputWarning w;
    w.code = std::move(code);
    w.path = std::move(path);
    w.key = std::move(key);
    w.message = std::move(message);
    return w;
}

// An eigen block's modes and tolerance.
void eigen_block(std::vector<document::InputWarning>& out, std::string_view block, std::uint32_t num_modes,
                 const std::optional<double>& tolerance) {
    // The block's key completes the path: "modal" gives "analysis.modal", used both as the
    // warning's path and within its messages.
    const std::string path = format("analysis.{}", block);
    // Modes and tolerance are judged independently, so one block can give two warnings.
    if (num_modes == 0)
        out.push_back(
            warning(document::codes::num_modes_zero, path, "num_modes",
                    format("{}.num_modes is 0: counted as 1 mode.", path)));
    // An absent tolerance is no cause for a warning. The negated comparison puts NaN in this
    // branch together with 0 and negative values; a positive value finer than the floor goes to
    // the next branch, and one at the floor or above passes.
    if (tolerance && !(*tolerance > 0.0))
        out.push_back(warning(document::codes::tolerance_not_positive, path, "tolerance",
                              format("{}.tolerance is {}, not above 0: taken as {}, the finest tolerance the eigen "
                                     "solver works to.",
                                     path, plain_f64_text(*tolerance), plain_f64_text(kernels::kEigenToleranceFloor))));
    else if (tolerance && *tolerance < kernels::kEigenToleranceFloor)
        out.push_back(warning(document::codes::tolerance_below_floor, path, "tolerance",
                              format("{}.tolerance is {}, below {}: taken as {}, the finest tolerance the eigen "
                                     "solver works to.",
                                     path, json_f64_text(*tolerance), json_f64_text(kernels::kEigenToleranceFloor),
                                     json_f64_text(kernels::kEigenToleranceFloor))));
}

// `second_order`: the load cases and combinations are solved to second
// order, the solves that take the options' tolerance no finer than 1e-6.
void option_warnings(std::vector<document::InputWarning>& out, const document::AnalysisOptions& options,
                     bool second_order) {
    const std::string path = "analysis.options";
    const std::string tolerance = plain_f64_text(options.tolerance);
    // The branches exclude each other, so the tolerance gives one warning at most. A value of 1e-9
    // is told only when `second_order` holds, because only those solves raise it to the minimum; 2
    // is told in either case, and exactly 1 passes. NaN falls in the first branch through the
    // negated comparison.
    if (!(options.tolerance > 0.0))
        out.push_back(warning(
            document::codes::tolerance_not_positive, path, "tolerance",
            format("analysis.options.tolerance is {}, not above 0: a second-order solve takes it as {}, and the "
                   "iteration of tension- and compression-only members ends once a solve changes the displacements "
                   "by less than {} of their size.",
                   tolerance, plain_f64_text(nonlinear::kMinimumTolerance),
                   plain_f64_text(nonlinear::kMinimumTolerance))));
    else if (second_order && options.tolerance < nonlinear::kMinimumTolerance)
        out.push_back(warning(
            document::codes::tolerance_below_floor, path, "tolerance",
            format("analysis.options.tolerance is {}, below {}: the second-order solves take it as {}, the finest "
                   "relative residual they work to.",
                   json_f64_text(options.tolerance), json_f64_text(nonlinear::kMinimumTolerance),
                   json_f64_text(nonlinear::kMinimumTolerance))));
    else if (options.tolerance > 1.0)
        out.push_back(warning(
            document::codes::tolerance_above_one, path, "tolerance",
            format("analysis.options.tolerance is {}, above 1: it is taken as given, and a second-order solve may "
                   "then accept a state whose residual is as large as the load itself (tolerances of 1e-6 to 1e-3 "
                   "are usual).",
                   tolerance)));

    // Counts all entries that name no axis, while `axis` keeps the warning about the first of
    // them, so a long list of wrong entries gives one warning.
    std::uint32_t ignored = 0;
    std::optional<document::InputWarning> axis;
    for (const std::string& entry : options.pdelta_suppress_axes) {
        // An entry must be exactly one letter, in either case: "Y" and "y" name an axis, "XY" does
        // not.
        const bool names_axis =
            entry.size() == 1 && std::string_view("XYZxyz").find(entry[0]) != std::string_view::npos;
        // The count rises only for an entry that names no axis, since the right side is not
        // evaluated otherwise. The first such entry finds 0 and goes on to build the warning;
        // later ones are only counted. With "X", "Q" and "W", the warning quotes "Q" and `ignored`
        // ends at 2.
        if (names_axis || ignored++ > 0) continue;
        axis = warning(document::codes::pdelta_suppress_axis_ignored, path, "pdelta_suppress_axes",
                       format("analysis.options.pdelta_suppress_axes holds \"{}\", which names no axis (X, Y or Z): "
                              "it is ignored.",
                              entry));
    }
    if (axis) {
        // The entry quoted in the message is part of `ignored`, so the added sentence speaks of
        // one fewer, while `count` holds them all.
        if (ignored > 1) {
            axis->count = ignored;
            axis->message += format(" So are {} more entries.", ignored - 1);
        }
        out.push_back(std::move(*axis));
    }

    // Told only with self-weight switched on, as the message is about the direction self-weight
    // acts in. Both sides are squares, and the negated comparison also catches a NaN component.
    if (options.enable_self_weight &&
        !(squared_length(options.gravity_direction) > elements::kShortestGravity * elements::kShortestGravity))
        out.push_back(warning(document::codes::gravity_direction_zero, path, "gravity_direction",
                              format("analysis.options.gravity_direction is {}, of no length: self-weight acts along "
                                     "{}, the default.",
                                     vector_text(options.gravity_direction),
                                     vector_text({0.0, -1.0, 0.0}))));
}

// One warning for the loads of one list, over all load cases, that `said`
// has words for: naming the first (the code, its key and what `said` gives,
// after "<Kind> <id> of load case <id> "), with the count of them all.
template <class Load, class List, class Said>
void once_per_list(std::vector<document::InputWarning>& out, const document::Analysis& analysis, List list,
                   std::string_view list_key, std::string_view kind, std::string_view code, std::string_view key,
                   Said said) {
    // Runs across all load cases and is not reset between them: the warning names the first load
    // found, and the count covers the list in every case.
    std::uint32_t count = 0;
    std::optional<document::InputWarning> first;
    for (std::size_t i = 0; i < analysis.load_cases.size(); ++i) {
        const document::LoadCase& lc = analysis.load_cases[i];
        // `list` is a pointer to a member of LoadCase, which lets one template serve every kind of
        // load. `Load` cannot be deduced from the arguments that use it, so callers name it
        // explicitly.
        const std::vector<Load>& loads = lc.*list;
        for (std::size_t j = 0; j < loads.size(); ++j) {
            const Load& load = loads[j];
            // `said` decides whether a load is told at all: no text means the load is fine. It is
            // asked for every load, even after the first hit, because the total depends on its
            // answer.
            const std::optional<std::string> words = said(load);
            // A load without words must not raise the count, so the order of the two tests
            // matters. Only the load that finds the count at 0 gets past this line.
            if (!words || count++ > 0) continue;
            std::string capitalised(kind);
            // Holds only for a kind that begins with a small letter a to z, as the kinds passed
            // here do: "nodal load" becomes "Nodal load". The kind itself stays small for the
            // plural sentence below.
            capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
            // The path uses positions counted from 0, such as
            // "analysis.load_cases[0].nodal_loads[2]", while the message names the ids of the load
            // and its case, which need not match those positions.
            first = warning(std::string(code), format("analysis.load_cases[{}].{}[{}]", i, list_key, j),
                            std::string(key), format("{} {} of load case {} {}", capitalised, load.id, lc.id, *words));
        }
    }
    if (!first) return;
    // Three loads give a count of 3 and the sentence " So do 2 more nodal loads.", as the first is
    // already named. The plural is made by adding an s, so a kind must form its plural that way.
    if (count > 1) {
        first->count = count;
        first->message += format(" So do {} more {}s.", count - 1, kind);
    }
    out.push_back(std::move(*first));
}

// Loads whose direction is of no length (`shortest` or less) apply none.
template <class Load, class List>
void zero_directions(std::vector<document::InputWarning>& out, const document::Analysis& analysis, List list,
                     std::string_view list_key, std::string_view kind, double shortest = 0.0) {
    // `shortest` is captured by value and is 0 unless the caller gives a length, so by default a
    // direction of any measurable length passes.
    once_per_list<Load>(out, analysis, list, list_key, kind, document::codes::load_direction_zero, "direction",
                        [shortest](const Load& load) -> std::optional<std::string> {
                            // A direction exactly as long as `shortest` is still told, because
                            // only a longer one passes. With the default of 0, the zero vector
                            // compares 0 with 0 and is told.
                            if (squared_length(load.direction) > shortest * shortest) return std::nullopt;
                            return format("has the direction {}, of no length: it applies no load.",
                                          vector_text(load.direction));
                        });
}

// A point load or moment beyond an end of its member acts at that end's
// node.
template <class Load, class List>
void positions_outside(std::vector<document::InputWarning>& out, const document::Analysis& analysis, List list,
                       std::string_view list_key, std::string_view kind) {
    // Shares the counting of `once_per_list` with the direction check but runs as a pass of its
    // own, so a load wrong in both respects appears in two warnings.
    once_per_list<Load>(out, analysis, list, list_key, kind, document::codes::load_position_outside_member, "position",
                        [](const Load& load) -> std::optional<std::string> {
                            // Both ends belong to the member: 0 and 1 pass. A position of -0.2 is
                            // told as acting at the start node, and 1.3 as acting at the end node.
                            if (load.position >= 0.0 && load.position <= 1.0) return std::nullopt;
                            return format("has the position {}, outside 0 to 1 (a fraction of the member's length): "
                                          "it acts at the member's {} node.",
                                          plain_f64_text(load.position), load.position < 0.0 ? "start" : "end");
                        });
}

// Each call gives one warning at most, so the whole function adds no more than nine, in the order
// of the calls: directions first, then positions.
void load_warnings(std::vector<document::InputWarning>& out, const document::Analysis& analysis) {
    using LC = document::LoadCase;
    zero_directions<document::NodalLoad>(out, analysis, &LC::nodal_loads, "nodal_loads", "nodal load");
    zero_directions<document::NodalMoment>(out, analysis, &LC::nodal_moments, "nodal_moments", "nodal moment");
    zero_directions<document::DistributedLoad>(out, analysis, &LC::distributed_loads, "distributed_loads",
                                               "distributed load");
    zero_directions<document::MemberPointLoad>(out, analysis, &LC::member_point_loads, "member_point_loads",
                                               "member point load");
    zero_directions<document::MemberPointMoment>(out, analysis, &LC::member_point_moments, "member_point_moments",
                                                 "member point moment");
    zero_directions<document::SurfaceLoad>(out, analysis, &LC::surface_loads, "surface_loads", "surface load");
    // A pressure acts along its direction made a unit vector: a direction
    // too short for that points nowhere.
    zero_directions<document::PlatePressure>(out, analysis, &LC::plate_pressures, "plate_pressures",
                                             "plate pressure", plates::kMinPressureDirection);
    // Positions are asked only of the two kinds of load that act at a single point of a member;
    // for distributed loads only the direction is looked at here.
    positions_outside<document::MemberPointLoad>(out, analysis, &LC::member_point_loads, "member_point_loads",
                                                 "member point load");
    positions_outside<document::MemberPointMoment>(out, analysis, &LC::member_point_moments,
                                                   "member_point_moments", "member point moment");
}

}  // namespace

// Not part of `values_read_otherwise_warnings`: a caller that wants this check asks for it
// separately. The result is empty or holds a single warning, whose count covers the crossing
// polygons of all load cases.
std::vector<document::InputWarning> crossing_polygon_warnings(const document::Analysis& analysis) {
    std::vector<document::InputWarning> out;
    once_per_list<document::SurfaceLoad>(
        out, analysis, &document::LoadCase::surface_loads, "surface_loads", "surface load",
        document::codes::surface_load_edges_cross, "polygon",
        [](const document::SurfaceLoad& load) -> std::optional<std::string> {
            const std::optional<preparation::PolygonEdgeCrossing> c = preparation::crossing_polygon_edges(load);
            if (!c) return std::nullopt;
            // The crossing holds corner positions counted from 0; adding 1 gives the numbering the
            // message promises, so position 0 is told as corner 1.
            return format("has a polygon whose edges cross each other: the edge from corner {} to corner {} crosses "
                          "the edge from corner {} to corner {} (corners counted from 1). Its load is taken as the "
                          "pressure times the polygon's signed area, which counts a part that the outline winds "
                          "round twice two times.",
                          c->first_from + 1, c->first_to + 1, c->second_from + 1, c->second_to + 1);
        });
    return out;
}

namespace {

// A sway imperfection's magnitude is its lean, the sway per unit of height
// (EN 1993-1-1 5.3.2: 1/200 before its reductions). One above 1/10 leans a
// frame by some 6 degrees: likely given as its reciprocal (200 for 1/200).
// A translation imperfection's magnitude is the shift of a member set's
// farthest node, growing from 0 at its reference node: one above 1/10 of
// that distance leans the set as steeply, likely a ratio's reciprocal or a
// length in another unit.
void imperfection_warnings(std::vector<document::InputWarning>& out, const document::Model& model,
                           const document::Analysis& analysis, const document::UnitSettings& units) {
    // The limit for both kinds of imperfection. It is compared strictly, so a lean of exactly 1/10
    // is not told.
    constexpr double kSteepestLean = 0.1;
    const std::string_view unit = document::unit_factors_from_settings(units).length_unit;
    // For each member set, the distance from its reference node to its farthest node, in the same
    // length unit as the magnitudes. Dividing a shift by it gives a lean that does not depend on
    // the unit.
    const std::unordered_map<std::uint32_t, double> reaches = translation_reaches(model, analysis);
    for (std::size_t i = 0; i < analysis.imperfection_cases.size(); ++i) {
        const document::ImperfectionCase& c = analysis.imperfection_cases[i];
        for (std::size_t j = 0; j < c.translation_imperfections.size(); ++j) {
            const document::TranslationImperfection& t = c.translation_imperfections[j];
            // An axis of negligible length gives the shift no direction, so its magnitude is not
            // judged. The negated comparison skips an axis with a NaN component as well.
            if (!(std::hypot(t.axis[0], t.axis[1], t.axis[2]) >= kNegligibleImperfection)) continue;
            // The set it leans most steeply, and how many it leans past 1/10.
            std::optional<std::pair<std::uint32_t, double>> steepest;
            std::size_t steep = 0;
            for (const std::uint32_t set_id : t.memberset_ids) {
                const auto reach = reaches.find(set_id);
                // A set for which no reach was found has no distance to measure the lean by and is
                // passed over.
                if (reach == reaches.end()) continue;
                // The sign only tells which way the set leans, so it is dropped for the
                // comparison. A magnitude of 0.5 over a reach of 4 is a lean of 0.125 and is told;
                // over a reach of 10 it is 0.05 and passes.
                const double lean = std::fabs(t.magnitude) / reach->second;
                if (!(lean > kSteepestLean)) continue;
                ++steep;
                // The strict comparison keeps the set listed first when two lean equally.
                if (!steepest || lean > steepest->second) steepest = {set_id, lean};
            }
            if (!steepest) continue;
            // The id was taken from this map in the loop above, so `at` finds it and does not
            // throw.
            const double reach = reaches.at(steepest->first);
            const std::string path = format("analysis.imperfection_cases[{}].translation_imperfections[{}]", i, j);
            // One warning for each translation imperfection, however many sets it leans too far:
            // the steepest is described, and the others, `steep - 1` of them, are only counted in
            // the text.
            out.push_back(warning(
                document::codes::translation_imperfection_steep, path, "magnitude",
                format("{}.magnitude is {} {}, the shift of the farthest node of member set {}, which lies {} {} "
                       "from the set's reference node: a lean of {}, steeper than 1/10 (EN 1993-1-1 5.3.2 leans by "
                       "1/200 before its reductions){}: taken as given. The magnitude is a length; if a ratio of "
                       "that distance was meant, the shift is the distance times the ratio.",
                       path, plain_f64_text(t.magnitude), unit, steepest->first, plain_f64_text(reach), unit,
                       plain_f64_text(steepest->second),
                       steep > 1 ? format("; it leans {} other member set(s) past 1/10 as well", steep - 1)
                                 : std::string())));
        }
        // A sway magnitude is already shift per height, so it is compared with the limit directly,
        // with no reach to divide by.
        for (std::size_t j = 0; j < c.sway_imperfections.size(); ++j) {
            const double lean = c.sway_imperfections[j].magnitude;
            if (!(std::fabs(lean) > kSteepestLean)) continue;
            const std::string path = format("analysis.imperfection_cases[{}].sway_imperfections[{}]", i, j);
            // The reciprocal is offered only from a magnitude of 1 upwards: 200 suggests 0.005,
            // which is 1/200, while 0.5 is told as steep without a suggestion, its reciprocal 2
            // being steeper still.
            out.push_back(warning(
                document::codes::sway_imperfection_steep, path, "magnitude",
                format("{}.magnitude is {}, a sway of {} per unit of height, steeper than 1/10 (EN 1993-1-1 "
                       "5.3.2 leans a frame by 1/200 before its reductions): taken as given{}",
                       path, plain_f64_text(lean), plain_f64_text(lean),
                       std::fabs(lean) >= 1.0 ? format("; if its reciprocal was given, {} was meant.",
                                                       plain_f64_text(1.0 / lean))
                                              : std::string("."))));
        }
    }
}

// A nodal mass on a node the model lacks has no DOFs to act on: the mass
// matrix and the seismic masses pass it by.
void nodal_mass_warnings(std::vector<document::InputWarning>& out, const document::Model& model) {
    // Collected first so that each mass is checked by one lookup instead of a search through the
    // nodes.
    std::unordered_set<std::uint32_t> nodes;
    for (const document::Node& n : model.nodes) nodes.insert(n.id);
    std::uint32_t count = 0;
    std::optional<document::InputWarning> first;
    for (std::size_t k = 0; k < model.nodal_masses.size(); ++k) {
        const document::NodalMass& m = model.nodal_masses[k];
        // Masses on known nodes leave the count alone; the first one on a missing node builds the
        // warning, and later ones only raise the count.
        if (nodes.contains(m.node) || count++ > 0) continue;
        first = warning(document::codes::nodal_mass_node_missing, format("model.nodal_masses[{}]", k), "node",
                        format("The nodal mass model.nodal_masses[{}] is on node {}, which the model does not have: "
                               "it is ignored.",
                               k, m.node));
    }
    if (!first) return;
    // With three masses on missing nodes the count is 3 and the sentence speaks of 2 more, since
    // the first is named already.
    if (count > 1) {
        first->count = count;
        first->message += format(" So are {} more nodal masses.", count - 1);
    }
    out.push_back(std::move(*first));
}

// Gives a warning for each surface concerned rather than one for all. The tests run from left to
// right, so the mesh and its size are known to be there before they are read; a surface without
// either is skipped.
void mesh_warnings(std::vector<document::InputWarning>& out, const document::Model& model) {
    for (std::size_t i = 0; i < model.plate_surfaces.size(); ++i) {
        const document::PlateSurface& s = model.plate_surfaces[i];
        // A structured mesh takes its divisions and no size.
        if (!s.mesh || !s.mesh->target_size || *s.mesh->target_size > 0.0 ||
            s.mesh->method == document::MeshMethod::Structured)
            continue;
        out.push_back(warning(document::codes::mesh_target_size_not_positive,
                              format("model.plate_surfaces[{}].mesh", i), "target_size",
                              format("Plate surface {} has mesh.target_size {}, not above 0: it is meshed without "
                                     "refinement.",
                                     s.id, plain_f64_text(*s.mesh->target_size))));
    }
}

// A spectrum's numbers that the design spectrum reads otherwise than they
// were likely meant: signs, a behaviour factor below 1, corner periods or
// points out of order, a tabulated spectrum of fewer than two points.
void spectrum_warnings(std::vector<document::InputWarning>& out, const document::ResponseSpectrum& spectrum,
                       std::string_view name) {
    // Tells one number below 0 and offers the same number with its sign turned: -0.25 suggests
    // 0.25. Zero passes. The value itself is not changed, here or anywhere else in these checks.
    const auto negative = [&](const std::string& path, std::string_view key, double value) {
        if (value >= 0.0) return;
        out.push_back(warning(document::codes::seismic_spectrum_value_negative, path, std::string(key),
                              format("{}.{} is {}, below 0: taken as given in the design spectrum; {} was likely "
                                     "meant.",
                                     path, key, plain_f64_text(value), plain_f64_text(-value))));
    };
    // Every q below 1 is told, but only a negative one gets a suggestion: 0.5 is said to count as
    // 1, while -3 also brings the remark that 3 was likely meant.
    const auto behaviour_factor = [&](const std::string& path, double q) {
        if (q >= 1.0) return;
        out.push_back(warning(document::codes::seismic_behaviour_factor_below_one, path, "q",
                              format("{}.q is {}, below 1: counted as 1, as is every behaviour factor up to 1{}", path,
                                     plain_f64_text(q),
                                     q < 0.0 ? format("; {} was likely meant.", plain_f64_text(-q)) : ".")));
    };
    // An ag in g reads as an ag of very low seismicity in m/s².
    const auto ground_acceleration = [&](const std::string& path, double ag) {
        // 0.04 g, g = 9.81 m/s²: very low seismicity, EN 1998-1 3.2.1(5).
        constexpr double kVeryLowSeismicity = 0.3924;
        const double g = elements::kStandardGravity;
        // Zero and negative values are left out; `negative` tells the latter. An ag of 0.2 is told
        // with its value if it was given in g, about 1.96 m/s², while one of 0.3924 or more
        // passes.
        if (!(ag > 0.0 && ag < kVeryLowSeismicity)) return;
        out.push_back(warning(document::codes::seismic_ground_acceleration_low, path, "ag",
                              format("{}.ag is {}, below {} m/s² (0.04 g, very low seismicity in EN 1998-1 "
                                     "3.2.1(5)): taken in m/s², as every ag is; if it was given in g, it is {} m/s² "
                                     "(times g = {} m/s²), and the accelerations and base shears are {} times too "
                                     "small.",
                                     path, plain_f64_text(ag), plain_f64_text(kVeryLowSeismicity),
                                     plain_f64_text(ag * g), plain_f64_text(g), plain_f64_text(g))));
    };
    // `name` is the key of the spectrum's field, and the variant's name is added below, giving
    // paths such as "analysis.seismic.spectrum_x.CustomPoints".
    const std::string base = format("analysis.seismic.{}", name);
    // A spectrum holds one of its forms at a time, so one branch at most runs, and each checks
    // only the numbers its form has.
    if (const auto* e = std::get_if<document::ResponseSpectrum::EurocodeParametric>(&spectrum.value)) {
        const std::string path = base + ".EurocodeParametric";
        negative(path, "ag", e->ag);
        ground_acceleration(path, e->ag);
        behaviour_factor(path, e->q);
        negative(path, "beta", e->beta);
    } else if (const auto* p = std::get_if<document::ResponseSpectrum::DirectParameters>(&spectrum.value)) {
        const std::string path = base + ".DirectParameters";
        negative(path, "ag", p->ag);
        ground_acceleration(path, p->ag);
        negative(path, "s", p->s);
        behaviour_factor(path, p->q);
        negative(path, "beta", p->beta);
        // Of the three corner periods only tb is checked for its sign: when it is not negative and
        // the order below holds, tc and td cannot be negative either.
        negative(path, "tb", p->tb);
        // Equal neighbours count as in order. Periods of 0.15, 0.5 and 2 pass, while 0.5, 0.15 and
        // 2 are told. As the whole chain is negated, a NaN among the three is told as well.
        if (!(p->tb <= p->tc && p->tc <= p->td))
            out.push_back(warning(
                document::codes::seismic_spectrum_periods_out_of_order, path, "tc",
                format("{} has tb {}, tc {} and td {}, not tb <= tc <= td: taken as given, each branch of the "
                       "spectrum reaching up to its own corner period, tested in the order tb, tc, td; the corner "
                       "periods were likely meant in ascending order.",
                       path, plain_f64_text(p->tb), plain_f64_text(p->tc), plain_f64_text(p->td))));
    } else if (const auto* c = std::get_if<document::ResponseSpectrum::CustomPoints>(&spectrum.value)) {
        const std::string path = base + ".CustomPoints";
        const document::CurvePoints& points = c->points;
        // The first point is read only in the branch where one exists. A list this short also
        // passes through the order check below without effect, since that needs a pair.
        if (points.size() < 2)
            out.push_back(warning(document::codes::seismic_spectrum_too_few_points, path, "points",
                                  points.empty()
                                      ? format("{}.points is empty: the spectral acceleration is 0 at every "
                                               "period; at least two points were likely meant.",
                                               path)
                                      : format("{}.points holds one point: its spectral acceleration {} holds at "
                                               "every period; at least two points were likely meant.",
                                               path, plain_f64_text(points[0][1]))));
        // Compares each point with the one before it, hence the start at 1. Element 0 of a point
        // is its period and element 1 its acceleration; two points may share a period.
        for (std::size_t i = 1; i < points.size(); ++i) {
            if (points[i][0] >= points[i - 1][0]) continue;
            out.push_back(warning(
                document::codes::seismic_spectrum_periods_out_of_order, path, "points",
                format("{}.points[{}] has the period {} s after {} s, not in ascending order: taken as given, a "
                       "period takes the first segment that brackets it (past the first and last point's periods, "
                       "their accelerations); the points were likely meant in ascending period.",
                       path, i, plain_f64_text(points[i][0]), plain_f64_text(points[i - 1][0]))));
            // Only the first step backwards is told: for periods 0, 0.5, 0.3 and 0.2 that is
            // points[2], and the later one adds no warning.
            break;
        }
        // Unlike the order check, this goes through all points, so the warning can say how many
        // accelerations are negative while quoting the first.
        std::uint32_t count = 0;
        std::optional<document::InputWarning> first;
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (points[i][1] >= 0.0 || count++ > 0) continue;
            first = warning(document::codes::seismic_spectrum_value_negative, path, "points",
                            format("{}.points[{}] has the spectral acceleration {}, below 0: taken as given; {} was "
                                   "likely meant.",
                                   path, i, plain_f64_text(points[i][1]), plain_f64_text(-points[i][1])));
        }
        if (first) {
            // Four negative points give a count of 4 and a sentence about 3 more.
            if (count > 1) {
                first->count = count;
                first->message += format(" So do {} more points.", count - 1);
            }
            out.push_back(std::move(*first));
        }
    }
}

// The seismic settings' numbers and lists that are read otherwise than they
// were likely meant.
void seismic_warnings(std::vector<document::InputWarning>& out, const document::SeismicAnalysisSettings& s,
                      const document::AnalysisOptions& options) {
    const std::string path = "analysis.seismic";
    // Serves both ways in the second message: a damping of 5 is told as 500 %, and, should 5 %
    // have been meant, as 0.05.
    constexpr double kPercent = 100.0;
    // Values from 0 to just below 1 pass without a word. The two branches have the same code, path
    // and key, and differ only in their message.
    if (s.damping < 0.0)
        out.push_back(warning(document::codes::seismic_damping_out_of_range, path, "damping",
                              format("analysis.seismic.damping is {}, below 0: the CQC correlation of the modes "
                                     "takes its square, so it acts as {}, which was likely meant.",
                                     plain_f64_text(s.damping), plain_f64_text(-s.damping))));
    else if (s.damping >= 1.0)
        out.push_back(warning(document::codes::seismic_damping_out_of_range, path, "damping",
                              format("analysis.seismic.damping is {}, a damping ratio of {} %, not below 1 (critical "
                                     "damping): taken as given by the CQC correlation of the modes, which then "
                                     "correlates modes of distant frequencies strongly; if {} % was meant, it is "
                                     "given as {}.",
                                     plain_f64_text(s.damping), plain_f64_text(s.damping * kPercent),
                                     plain_f64_text(s.damping), plain_f64_text(s.damping / kPercent))));
    // The spectrum for x is always there and always checked; those for y and z are optional, and
    // an absent one is not remarked on.
    spectrum_warnings(out, s.spectrum_x, "spectrum_x");
    if (s.spectrum_y) spectrum_warnings(out, *s.spectrum_y, "spectrum_y");
    if (s.spectrum_z) spectrum_warnings(out, *s.spectrum_z, "spectrum_z");
    // Indexed by the numeric value of SeismicDirection, as is `named`, so the enumerators must run
    // from 0 to 2 in the order X, Y, Z. A new direction would need both arrays extended, or the
    // count below would write past the end.
    constexpr std::array<std::string_view, 3> kLetters{"X", "Y", "Z"};
    std::array<std::uint32_t, 3> named{};
    for (const document::SeismicDirection d : s.directions) ++named[static_cast<std::size_t>(d)];
    // Each repeated direction gets its own warning: X, X, Y, Y, Y gives one for X with a count of
    // 2 and one for Y with a count of 3.
    for (std::size_t k = 0; k < named.size(); ++k)
        if (named[k] > 1) {
            document::InputWarning w =
                warning(document::codes::seismic_direction_repeated, path, "directions",
                        format("analysis.seismic.directions names {} {} times: it is analysed, and enters the "
                               "directional combination, as many times; once was likely meant.",
                               kLetters[k], named[k]));
            // Here the count is how often the direction is named in total, which is the same
            // number the message gives.
            w.count = named[k];
            out.push_back(std::move(w));
        }
    // This check and the next are made in the dynamics code, which returns a finished warning or
    // none; here they only take their place in the order of the seismic warnings.
    if (std::optional<document::InputWarning> w = dynamics::default_directions_warning(s, options))
        out.push_back(std::move(*w));
    if (std::optional<document::InputWarning> w = dynamics::direction_along_gravity_warning(s, options))
        out.push_back(std::move(*w));
    // Each source with a negative psi is told by itself, under its own position in the list, with
    // no shared count. A psi of -0.3 suggests 0.3, and 0 passes.
    for (std::size_t i = 0; i < s.mass_sources.size(); ++i) {
        const document::SeismicMassSource& source = s.mass_sources[i];
        if (source.psi >= 0.0) continue;
        out.push_back(warning(document::codes::seismic_mass_source_psi_negative, format("analysis.seismic.mass_sources[{}]", i),
                              "psi",
                              format("The seismic mass source of load case {} has psi {}, below 0: taken as given, "
                                     "its loads take mass away from the structure; {} was likely meant.",
                                     source.load_case_id, plain_f64_text(source.psi),
                                     plain_f64_text(-source.psi))));
    }
}

}  // namespace

// Gathers the checks of this file that need no meshed model; each one only appends, so the order
// of the calls is the order of the warnings. The model and the analysis must be in the units that
// `units` describes, because the imperfection messages print their lengths with that unit's name.
std::vector<document::InputWarning> values_read_otherwise_warnings(const document::Model& model,
                                                                   const document::Analysis& analysis,
                                                                   const document::UnitSettings& units) {
    std::vector<document::InputWarning> out;
    // Whether the analysis is of second order is worked out from the model and the analysis
    // together, and decides if a tolerance below the minimum is worth telling.
    option_warnings(out, analysis.options, second_order_analysis(model, analysis));
    if (analysis.modal) eigen_block(out, "modal", analysis.modal->num_modes, analysis.modal->tolerance);
    if (analysis.buckling) eigen_block(out, "buckling", analysis.buckling->num_modes, analysis.buckling->tolerance);
    // The seismic block has modes and a tolerance like the modal and buckling blocks, so it goes
    // through the same check before its own.
    if (analysis.seismic) {
        eigen_block(out, "seismic", analysis.seismic->num_modes, analysis.seismic->tolerance);
        seismic_warnings(out, *analysis.seismic, analysis.options);
    }
    load_warnings(out, analysis);
    imperfection_warnings(out, model, analysis, units);
    mesh_warnings(out, model);
    nodal_mass_warnings(out, model);
    return out;
}

// Must be given the document after meshing: a pressure may target an element that only the mesher
// creates, and before that step it would be told as missing.
std::vector<document::InputWarning> missing_plate_element_warnings(const document::ZELK& meshed) {
    std::vector<document::InputWarning> out;
    std::unordered_set<std::uint32_t> elements;
    for (const document::PlateElement& e : meshed.model.plate_elements) elements.insert(e.id);
    once_per_list<document::PlatePressure>(
        out, meshed.analysis, &document::LoadCase::plate_pressures, "plate_pressures", "plate pressure",
        document::codes::plate_pressure_element_missing, "target",
        [&](const document::PlatePressure& p) -> std::optional<std::string> {
            // Pressures with another kind of target give a null pointer here and are passed over;
            // only a target that names a single plate element is looked up.
            const auto* e = std::get_if<document::PlatePressureTarget::Element>(&p.target.value);
            if (e == nullptr || elements.contains(e->plate_element_id)) return std::nullopt;
            return format("targets plate element {}, which the model does not have (neither written nor meshed): "
                          "it acts on nothing.",
                          e->plate_element_id);
        });
    return out;
}

}  // namespace zelk::pipeline
