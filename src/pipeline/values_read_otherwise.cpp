// Values the document may hold that the engine reads as something else than
// they say, told in `results.input_warnings` rather than refused: each names
// the record and what was done with the value.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"
#include "core/numfmt.hpp"
#include "document/diagnostic_codes.hpp"
#include "elements/member_loads.hpp"
#include "kernels/eigen_solver.hpp"
#include "nonlinear/step_control.hpp"
#include "pipeline/input_warnings.hpp"
#include "plates/plate_loads.hpp"

namespace zelk::pipeline {

namespace {

using logging::format;

std::string vector_text(const std::array<double, 3>& v) {
    std::string text = "[";
    for (std::size_t k = 0; k < v.size(); ++k) {
        if (k > 0) text += ", ";
        append_coordinate_f64(text, v[k]);
    }
    return text + "]";
}

double squared_length(const std::array<double, 3>& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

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
    const std::string path = format("analysis.{}", block);
    if (num_modes == 0)
        out.push_back(
            warning(document::codes::num_modes_zero, path, "num_modes",
                    format("{}.num_modes is 0: counted as 1 mode.", path)));
    if (tolerance && !(*tolerance > 0.0))
        out.push_back(warning(document::codes::tolerance_not_positive, path, "tolerance",
                              format("{}.tolerance is {}, not above 0: taken as {}, the finest tolerance the eigen "
                                     "solver works to.",
                                     path, plain_f64_text(*tolerance), plain_f64_text(kernels::kEigenToleranceFloor))));
}

void option_warnings(std::vector<document::InputWarning>& out, const document::AnalysisOptions& options) {
    const std::string path = "analysis.options";
    const std::string tolerance = plain_f64_text(options.tolerance);
    if (!(options.tolerance > 0.0))
        out.push_back(warning(
            document::codes::tolerance_not_positive, path, "tolerance",
            format("analysis.options.tolerance is {}, not above 0: a second-order solve takes it as {}, and the "
                   "iteration of tension- and compression-only members ends once a solve changes the displacements "
                   "by less than {} of their size.",
                   tolerance, plain_f64_text(nonlinear::kMinimumTolerance),
                   plain_f64_text(nonlinear::kMinimumTolerance))));
    else if (options.tolerance > 1.0)
        out.push_back(warning(
            document::codes::tolerance_above_one, path, "tolerance",
            format("analysis.options.tolerance is {}, above 1: it is taken as given, and a second-order solve may "
                   "then accept a state whose residual is as large as the load itself (tolerances of 1e-6 to 1e-3 "
                   "are usual).",
                   tolerance)));

    std::uint32_t ignored = 0;
    std::optional<document::InputWarning> axis;
    for (const std::string& entry : options.pdelta_suppress_axes) {
        const bool names_axis =
            entry.size() == 1 && std::string_view("XYZxyz").find(entry[0]) != std::string_view::npos;
        if (names_axis || ignored++ > 0) continue;
        axis = warning(document::codes::pdelta_suppress_axis_ignored, path, "pdelta_suppress_axes",
                       format("analysis.options.pdelta_suppress_axes holds \"{}\", which names no axis (X, Y or Z): "
                              "it is ignored.",
                              entry));
    }
    if (axis) {
        if (ignored > 1) {
            axis->count = ignored;
            axis->message += format(" So are {} more entries.", ignored - 1);
        }
        out.push_back(std::move(*axis));
    }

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
    std::uint32_t count = 0;
    std::optional<document::InputWarning> first;
    for (std::size_t i = 0; i < analysis.load_cases.size(); ++i) {
        const document::LoadCase& lc = analysis.load_cases[i];
        const std::vector<Load>& loads = lc.*list;
        for (std::size_t j = 0; j < loads.size(); ++j) {
            const Load& load = loads[j];
            const std::optional<std::string> words = said(load);
            if (!words || count++ > 0) continue;
            std::string capitalised(kind);
            capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
            first = warning(std::string(code), format("analysis.load_cases[{}].{}[{}]", i, list_key, j),
                            std::string(key), format("{} {} of load case {} {}", capitalised, load.id, lc.id, *words));
        }
    }
    if (!first) return;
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
    once_per_list<Load>(out, analysis, list, list_key, kind, document::codes::load_direction_zero, "direction",
                        [shortest](const Load& load) -> std::optional<std::string> {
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
    once_per_list<Load>(out, analysis, list, list_key, kind, document::codes::load_position_outside_member, "position",
                        [](const Load& load) -> std::optional<std::string> {
                            if (load.position >= 0.0 && load.position <= 1.0) return std::nullopt;
                            return format("has the position {}, outside 0 to 1 (a fraction of the member's length): "
                                          "it acts at the member's {} node.",
                                          plain_f64_text(load.position), load.position < 0.0 ? "start" : "end");
                        });
}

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
    positions_outside<document::MemberPointLoad>(out, analysis, &LC::member_point_loads, "member_point_loads",
                                                 "member point load");
    positions_outside<document::MemberPointMoment>(out, analysis, &LC::member_point_moments,
                                                   "member_point_moments", "member point moment");
}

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

}  // namespace

std::vector<document::InputWarning> values_read_otherwise_warnings(const document::Model& model,
                                                                   const document::Analysis& analysis) {
    std::vector<document::InputWarning> out;
    option_warnings(out, analysis.options);
    if (analysis.modal) eigen_block(out, "modal", analysis.modal->num_modes, analysis.modal->tolerance);
    if (analysis.buckling) eigen_block(out, "buckling", analysis.buckling->num_modes, analysis.buckling->tolerance);
    if (analysis.seismic) eigen_block(out, "seismic", analysis.seismic->num_modes, analysis.seismic->tolerance);
    load_warnings(out, analysis);
    mesh_warnings(out, model);
    return out;
}

}  // namespace zelk::pipeline
