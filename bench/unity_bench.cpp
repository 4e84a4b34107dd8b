// Times the unity-check stage of one calculation on a document file that
// defines unity checks, and prints the figures as one JSON line (read by
// bench/unity_checks_bench.py).
//
//   zelk_unity_bench DOCUMENT [REPEAT]
//
// The document is solved once by `run_analysis` (which runs the checks and
// the report inside it: "run_analysis"). Then, on the solved document, the
// stage is run again REPEAT times on its own: the analysis basis taken from
// a prepared working copy as the driver takes it ("basis"), the checks with
// both reports ("unity_checks"), the report renderer alone with both
// switches on ("render_reports"), and the whole of `render_reports_from_json`
// on the solved text ("render_reports_from_json"). Best of the repeats.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <iostream>
#include <sstream>
#include <string>

#include "bench_support.hpp"
#include "checks/analysis_basis.hpp"
#include "checks/unity_checks.hpp"
#include "core/parallel.hpp"
#include "document/zelk.hpp"
#include "json/sink.hpp"
#include "pipeline/analysis.hpp"
#include "pipeline/entry.hpp"
#include "pipeline/model_copy.hpp"
#include "pipeline/units.hpp"
#include "preparation/surface_loads.hpp"

namespace {

using namespace zelk;
using bench::timed;

double best_of(int repeat, const auto& body) {
    double best = 1e300;
    for (int k = 0; k < repeat; ++k) best = std::min(best, timed(body));
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DOCUMENT [REPEAT]\n", argv[0]);
        return 2;
    }
    const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();

    document::ZELK solved;
    const double analysis = timed([&] { solved = pipeline::run_analysis(text); });
    if (!solved.results) {
        std::fprintf(stderr, "the document solved nothing\n");
        return 1;
    }

    checks::AnalysisBasis basis;
    std::optional<document::ResultsBundle> results = std::move(solved.results);
    solved.results.reset();
    const double basis_time = best_of(repeat, [&] {
        document::ZELK working = pipeline::clone_model(solved);
        pipeline::scale_working_copy_to_si(working, pipeline::unit_factors_from_settings(working.settings.unit_settings));
        pipeline::drop_disabled_section_properties(working);
        preparation::distribute_surface_loads(working);
        basis = checks::AnalysisBasis::capture(working);
    });
    solved.results = std::move(results);
    solved.analysis.options.render_unity_reports = true;
    solved.analysis.options.include_report_html = true;
    const double checks_time = best_of(repeat, [&] { checks::run_unity_checks(solved, basis); });
    const double render_time = best_of(repeat, [&] { checks::render_unity_reports(solved, true, true); });

    json::Sink sink(text.size() * 2);
    document::write_document_json(solved, sink);
    const std::string solved_text = std::move(sink.buf);
    const double render_json_time = best_of(repeat, [&] { (void)pipeline::render_reports_from_json(solved_text); });

    std::size_t entities = 0;
    for (const document::UnityCheckResult& r : solved.results->unity_check_results) entities += r.per_entity.size();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "{\"threads\":%d,\"members\":%zu,\"combinations\":%zu,\"checks\":%zu,\"entity_results\":%zu,"
        "\"report_mb\":%.3f,\"solved_mb\":%.3f,\"stages\":{\"run_analysis\":%.4f,\"basis\":%.4f,"
        "\"unity_checks\":%.4f,\"render_reports\":%.4f,\"render_reports_from_json\":%.4f},\"maxrss_kb\":%ld}\n",
        parallel::shared_pool().max_concurrency(), solved.model.members.size(),
        solved.analysis.load_combinations.size(), solved.analysis.unity_checks.size(), entities,
        solved.results->report_html ? solved.results->report_html->size() / 1e6 : 0.0, solved_text.size() / 1e6,
        analysis, basis_time, checks_time, render_time, render_json_time, usage.ru_maxrss);
    return 0;
}
