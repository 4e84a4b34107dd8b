// Times the stages of a seismic analysis of a document that holds a
// `seismic` block (bench/seismic_bench.py): the preparation, the stiffness,
// the seismic mass, the eigen solve, the mode data, the response-spectrum
// method and the lateral-force method, and the whole analysis as the driver
// runs it.
//
//   zelk_seismic_bench <document.json>
//
// Prints one JSON line of seconds per stage, with the DOF count, the number
// of modes and the base shears of the first direction.
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "assembly/support_dofs.hpp"
#include "core/error.hpp"
#include "core/numfmt.hpp"
#include "document/zelk.hpp"
#include "dynamics/modal_analysis.hpp"
#include "dynamics/reference_state.hpp"
#include "dynamics/seismic_analysis.hpp"
#include "model/prepared_model.hpp"
#include "pipeline/model_copy.hpp"
#include "pipeline/units.hpp"
#include "preparation/member_splitting.hpp"
#include "preparation/surface_loads.hpp"
#include "preparation/validation.hpp"

namespace {

using namespace zelk;
using bench::timed;

// Runs the stages in dependency order, each timed call filling a variable declared outside its
// lambda so that later stages can use the result. Returns 2 when the argument or the seismic block
// is missing and 0 on success; exceptions pass through to `main`.
int run(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: zelk_seismic_bench <document.json>\n";
        return 2;
    }
    const std::string text = bench::read_text_file(argv[1]);
    // Must outlive the rest of the function, since `settings` refers into this model and every
    // later stage reads it.
    std::unique_ptr<const model::PreparedModel> prepared;
    const double t_prepare = timed([&] { prepared = bench::prepare_document(text); });
    // Checked before the dereference below, which needs a value to be present.
    if (!prepared->analysis().seismic) {
        std::cerr << "the document has no seismic block\n";
        return 2;
    }
    const document::SeismicAnalysisSettings& settings = *prepared->analysis().seismic;

    // The stages of the seismic driver, one by one.
    dynamics::PreloadStiffness preload;
    // An unset geometric-stiffness flag counts as false here.
    const double t_stiffness = timed([&] {
        preload = dynamics::modal_preload_stiffness(*prepared, settings.stiffness_reference,
                                                    settings.include_geometric_stiffness.value_or(false),
                                                    "Seismic analysis");
    });
    dynamics::ModalProblem problem;
    dynamics::SeismicMassMatrix mass;
    // Needs `preload.state`, so the stiffness stage has to run first.
    const double t_mass = timed([&] { mass = dynamics::seismic_mass_matrix(*prepared, preload.state, settings); });
    // Only the matrix is moved out; `mass.points` stays behind and is read further down. From here
    // on the matrix is reached through `problem.mass`.
    problem.mass = std::move(mass.mass);
    problem.held_dofs = assembly::fixed_support_dofs(*prepared, preload.state);
    problem.dof_groups = assembly::node_dof_groups(prepared->dof_layout());
    problem.geometric_preload = preload.geometric_preload;
    // Moves the stiffness alone, so `preload.state` remains usable for the seismic run. This
    // hand-over falls outside the timed stages.
    problem.stiffness = std::move(preload.stiffness);
    kernels::EigenSolution solution;
    const dynamics::EigenSettings eigen =
        dynamics::eigen_settings(settings.num_modes, settings.tolerance, settings.max_iterations);
    const double t_eigen =
        timed([&] { solution = dynamics::solve_eigen_problem(problem, eigen, "Seismic analysis"); });
    dynamics::SeismicModes modes;
    const double t_modes = timed([&] { modes = dynamics::seismic_mode_data(solution, problem.mass); });
    const dynamics::SeismicMass seismic_mass(problem.mass, problem.held_dofs, mass.points);
    // Gathers what both methods below share, so neither of their times includes the eigen solve or
    // the mode data.
    dynamics::SeismicRun seismic_run{*prepared,         settings,      settings.directions, problem.mass,
                                     problem.held_dofs, preload.state, modes.modes,         seismic_mass};
    // The pointer is set only when no stiffness reference is configured. It points into `problem`,
    // which must therefore stay in place and unmoved until both methods have run.
    if (!settings.stiffness_reference) seismic_run.elastic_stiffness = &problem.stiffness;
    document::MrsaResults mrsa;
    const double t_mrsa = timed([&] { mrsa = dynamics::run_response_spectrum_analysis(seismic_run); });
    document::LateralForceResults lateral;
    const double t_lateral = timed([&] { lateral = dynamics::run_lateral_force_analysis(seismic_run, nullptr); });
    // Starts again from the prepared model and discards the result, so this time excludes the
    // preparation and is measured apart from the stage times above.
    const double t_whole = timed([&] { (void)dynamics::run_seismic_analysis(*prepared, settings); });

    // Generic because it serves the results of both methods; an empty direction list gives 0.0
    // instead of reading a missing first element.
    const auto shear = [](const auto& per_direction) {
        return per_direction.empty() ? 0.0 : per_direction.front().base_shear;
    };
    // Printed only after every stage has finished, so a stage that throws leaves no partial JSON
    // line on standard output.
    std::cout << "{\"dofs\":" << prepared->dof_count() << ",\"modes\":" << modes.modes.size()
              << ",\"prepare\":" << json_f64_text(t_prepare) << ",\"stiffness\":" << json_f64_text(t_stiffness)
              << ",\"mass\":" << json_f64_text(t_mass) << ",\"eigen_solve\":" << json_f64_text(t_eigen)
              << ",\"mode_data\":" << json_f64_text(t_modes) << ",\"response_spectrum\":" << json_f64_text(t_mrsa)
              << ",\"lateral_force\":" << json_f64_text(t_lateral) << ",\"whole\":" << json_f64_text(t_whole)
              << ",\"mrsa_base_shear\":" << json_f64_text(shear(mrsa.per_direction))
              << ",\"lateral_base_shear\":" << json_f64_text(shear(lateral.per_direction)) << "}" << std::endl;
    return 0;
}

}  // namespace

// Turns exceptions into exit code 1, distinct from the 2 that `run` returns for unusable input. An
// `Error` prints its bare message, while other standard exceptions are marked "internal:".
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Error& e) {
        std::cerr << e.message() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "internal: " << e.what() << "\n";
    }
    // Reached only after one of the handlers above has run.
    return 1;
}
