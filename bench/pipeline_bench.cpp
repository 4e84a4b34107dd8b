// Times the stages of one calculation on a document file and prints them as
// one JSON line (seconds, best of the repeats; resident sizes in MiB).
//
//   zelk_pipeline_bench <document.json> [repeats]
//
// Each repeat runs the stages twice:
//
//  1. One by one, in the order of the analysis driver: parse, validate,
//     prepare (working copy, SI units, section properties, surface loads,
//     splitting at point loads), the load-case stage and the combination
//     stage. The load-case stage's own [BATCH] debug line splits it into
//     assembly, factorisation + solve, and recovery + storing; the [SOLVE]
//     lines of the solves one by one count their active-set loop passes
//     (one solve of K each) per stage. Documents
//     that ask for self-weight without naming its load case are refused:
//     adding that case is the driver's own step and not reachable from here.
//  2. The real driver (`run_analysis`) as a whole, with a logger that stamps
//     every record it takes; then the solved document is written as text and
//     to a file. The driver's finishing step (merging split members,
//     diagnostics, self-checks, units back, filter and requests) is not
//     reachable from outside, so its time is derived: from the stamp of the
//     combination stage's start to the end of `run_analysis`, less the
//     combination stage of the stage-by-stage run. That figure includes
//     freeing the working copy.
//
// The engine runs on the process-wide pool sized by the processors this
// process may use; `taskset` restricts it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "bench_support.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/parallel.hpp"
#include "document/zelk.hpp"
#include "json/reader.hpp"
#include "json/sink.hpp"
#include "linear/batched.hpp"
#include "model/prepared_model.hpp"
#include "pipeline/analysis.hpp"
#include "pipeline/model_copy.hpp"
#include "pipeline/solve_stages.hpp"
#include "pipeline/units.hpp"
#include "preparation/member_splitting.hpp"
#include "preparation/surface_loads.hpp"
#include "preparation/validation.hpp"
#include "recovery/result_sets.hpp"

namespace {

using namespace zelk;
using bench::timed;
using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Keeps every record with the time it arrived.
class StampingLogger : public logging::Logger {
public:
    struct Stamp {
        Clock::time_point at;
        std::string message;
    };

    bool enabled(logging::Level level, std::string_view) const override { return level <= logging::Level::Debug; }
    void log(const logging::Record& record) override {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        stamps_.push_back({now, std::string(record.message)});
    }
    std::vector<Stamp> stamps() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return stamps_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Stamp> stamps_;
};

const StampingLogger::Stamp* first_starting_with(const std::vector<StampingLogger::Stamp>& stamps,
                                                 std::string_view prefix) {
    for (const auto& s : stamps)
        if (std::string_view(s.message).substr(0, prefix.size()) == prefix) return &s;
    return nullptr;
}

// The number after "key=" in a [BATCH] line ("asm=0.123s"), or -1.
double field_seconds(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return -1.0;
    return std::strtod(line.c_str() + at + key.size() + 2, nullptr);
}

// The loop passes of the first-order one-by-one solves among `stamps` from
// position `from` on: the sum of the "iters=" of their [SOLVE] lines, one
// solve of K each.
double first_order_loop_solves(const std::vector<StampingLogger::Stamp>& stamps, std::size_t from) {
    double solves = 0.0;
    for (std::size_t i = from; i < stamps.size(); ++i) {
        const std::string& line = stamps[i].message;
        const std::size_t at = line.find(" iters=");
        if (line.rfind("[SOLVE]", 0) == 0 && at != std::string::npos)
            solves += std::strtod(line.c_str() + at + 7, nullptr);
    }
    return solves;
}

double resident_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return -1.0;
}

struct Figures {
    std::map<std::string, double> best;
    std::map<std::string, double> rss;  // resident size after a stage, first repeat

    void add(const std::string& name, double seconds) {
        auto [it, fresh] = best.emplace(name, seconds);
        if (!fresh) it->second = std::min(it->second, seconds);
    }
    void note_rss(const std::string& name) { rss.emplace(name, resident_mib()); }
};

void stage_by_stage(const std::string& text, Figures& figures) {
    auto logger = std::make_shared<StampingLogger>();
    logging::ScopedLogger scope(logger, logging::LevelFilter::Debug);

    document::ZELK parsed;
    figures.add("parse", timed([&] { parsed = document::read_document_json(text); }));
    figures.note_rss("parse");
    figures.add("validate", timed([&] { preparation::validate_model(parsed); }));

    const document::AnalysisOptions& options = parsed.analysis.options;
    if (options.enable_self_weight && !options.self_weight_load_case_id)
        throw Error("self-weight without a named load case: the driver adds that case itself, which this bench "
                    "cannot do from outside");

    std::unique_ptr<const model::PreparedModel> prepared;
    figures.add("prepare", timed([&] {
                    document::ZELK working = pipeline::clone_model(parsed);
                    working.results.reset();
                    pipeline::scale_working_copy_to_si(
                        working, pipeline::unit_factors_from_settings(working.settings.unit_settings));
                    pipeline::drop_disabled_section_properties(working);
                    preparation::distribute_surface_loads(working);
                    (void)preparation::split_members_at_point_loads(working);
                    preparation::distribute_surface_loads(working);
                    prepared = std::make_unique<const model::PreparedModel>(std::move(working));
                }));
    figures.note_rss("prepare");

    recovery::ResultSets results;
    const std::size_t before_load_cases = logger->stamps().size();
    figures.add("load_cases", timed([&] { pipeline::run_load_case_stage(*prepared, results); }));
    figures.note_rss("load_cases");
    const std::size_t before_combinations = logger->stamps().size();
    figures.add("lc_loop_solves", first_order_loop_solves(logger->stamps(), before_load_cases));
    for (const auto& s : logger->stamps()) {
        if (s.message.rfind("[BATCH]", 0) != 0) continue;
        figures.add("lc_assembly", field_seconds(s.message, "asm"));
        figures.add("lc_factor_solve", field_seconds(s.message, "solve"));
        figures.add("lc_recovery", field_seconds(s.message, "post"));
    }

    // Imperfection cases that list combinations are refused by the driver in
    // this build, so every combination is a regular one.
    std::vector<std::uint32_t> ids;
    for (const document::LoadCombination& c : prepared->analysis().load_combinations) ids.push_back(c.id);
    figures.add("combinations", timed([&] { pipeline::run_combination_stage(*prepared, results, ids); }));
    figures.note_rss("combinations");
    figures.add("combo_loop_solves", first_order_loop_solves(logger->stamps(), before_combinations));
    // The batched combinations' recovery, every member block kept.
    for (const auto& s : logger->stamps())
        if (s.message.rfind("[BATCH]", 0) == 0 && s.message.find("combos") != std::string::npos)
            figures.add("combo_recovery", field_seconds(s.message, "post"));

    figures.add("free_working_copy", timed([&] {
                    results = recovery::ResultSets{};
                    prepared.reset();
                }));
}

void whole_call(const std::string& text, Figures& figures) {
    auto logger = std::make_shared<StampingLogger>();
    document::ZELK solved;
    Clock::time_point t0, t1;
    {
        logging::ScopedLogger scope(logger, logging::LevelFilter::Debug);
        t0 = Clock::now();
        solved = pipeline::run_analysis(text, pipeline::ReturnedNodeBlocks::ForWriting);
        t1 = Clock::now();
    }
    figures.add("run_analysis", seconds_between(t0, t1));
    figures.note_rss("run_analysis");

    const std::vector<StampingLogger::Stamp> stamps = logger->stamps();
    if (const auto* s = first_starting_with(stamps, "Analysis configuration"))
        figures.add("to_prepared", seconds_between(t0, s->at));
    if (const auto* s = first_starting_with(stamps, "Batch-solving"))  // the load-case stage starts
        figures.add("to_load_cases", seconds_between(t0, s->at));
    const StampingLogger::Stamp* combos = nullptr;
    for (const auto& s : stamps)
        if (s.message.rfind("Batch-solving", 0) == 0 && s.message.find("combos") != std::string::npos) combos = &s;
    if (combos != nullptr) figures.add("combination_start_to_end", seconds_between(combos->at, t1));
    // The recovery of every batched set of the call, with the document's own
    // result filter (the stages above keep every block).
    for (const auto& s : stamps)
        if (s.message.rfind("[BATCH]", 0) == 0) figures.add("call_recovery", field_seconds(s.message, "post"));

    std::size_t out_bytes = 0;
    const double write = timed([&] {
        json::Sink sink(2 * text.size());
        document::write_document_json(solved, sink);
        out_bytes = sink.buf.size();
    });
    figures.add("write", write);
    figures.add("output_mb", static_cast<double>(out_bytes) / 1e6);
    figures.note_rss("write");

    std::FILE* f = std::tmpfile();
    if (f != nullptr) {
        figures.add("write_file", timed([&] {
                        json::Sink sink(f);
                        document::write_document_to_file(solved, sink);
                        sink.flush();
                        std::fflush(f);
                    }));
        std::fclose(f);
    }
    figures.add("calculate", seconds_between(t0, t1) + write);
    figures.add("free_solved", timed([&] { solved = document::ZELK{}; }));
}

void print_json_map(const std::map<std::string, double>& values) {
    std::printf("{");
    bool first = true;
    for (const auto& [name, v] : values) {
        std::printf("%s\"%s\":%.4f", first ? "" : ",", name.c_str(), v);
        first = false;
    }
    std::printf("}");
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = bench::document_arguments(argc, argv, "usage: zelk_pipeline_bench <document.json> [repeats]");
    if (!args) return 2;
    const std::string& text = args->text;

    Figures figures;
    if (const int code = bench::exit_code_of([&] {
            for (int k = 0; k < args->repeats; ++k) {
                stage_by_stage(text, figures);
                whole_call(text, figures);
            }
        }))
        return code;

    std::map<std::string, double>& b = figures.best;
    if (b.contains("combination_start_to_end") && b.contains("combinations"))
        b["finish"] = b["combination_start_to_end"] - b["combinations"];

    std::printf("{\"threads\":%d,\"input_mb\":%.3f,\"stages\":", zelk::parallel::shared_pool().max_concurrency(),
                static_cast<double>(text.size()) / 1e6);
    print_json_map(b);
    std::printf(",\"rss_mib_after\":");
    print_json_map(figures.rss);
    std::printf(",\"maxrss_kb\":%ld}\n", bench::peak_resident_kib());
    return 0;
}
