// Runs one calculation with the second-order solve's performance lines
// switched on and prints, as one JSON line: the wall time of `run_analysis`,
// the part up to the last load-case solve and the rest, the peak resident
// size, and per solve (in the order the solves finished) its time, its
// factorisations and stale solves, and the time of each kind of work.
//
//   zelk_second_order_bench <document.json> <number of load cases>
//
// Debug logging makes each solve write its start-residual line too, which
// costs one pass over the members per solve; the timings of the Python
// benchmark (second_order_bench.py) run without it.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "core/log.hpp"
#include "pipeline/analysis.hpp"

namespace {

using namespace zelk;
using Clock = std::chrono::steady_clock;

// Keeps the performance lines with the time they arrived.
class PerfLogger : public logging::Logger {
public:
    bool enabled(logging::Level level, std::string_view target) const override {
        return level <= logging::Level::Debug && target == "zelk_calculations::models::zelk::zelk";
    }
    void log(const logging::Record& record) override {
        if (record.message.rfind("PERF ", 0) != 0) return;
        std::lock_guard lock(mutex_);
        lines_.emplace_back(Clock::now(), std::string(record.message));
    }
    std::vector<std::pair<Clock::time_point, std::string>> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, std::string>> lines_;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: zelk_second_order_bench <document.json> <number of load cases>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    std::stringstream text;
    text << in.rdbuf();
    const std::size_t load_cases = std::stoul(argv[2]);

    auto logger = std::make_shared<PerfLogger>();
    const Clock::time_point start = Clock::now();
    {
        const logging::ScopedLogger guard(logger, logging::LevelFilter::Debug);
        pipeline::run_analysis(text.str());
    }
    const Clock::time_point end = Clock::now();

    const std::regex perf(
        R"(total=(\d+)ms \| Ke_asm=(\d+)ms\((\d+)hit/(\d+)miss\) Kg_asm=(\d+)ms sp_add=(\d+)ms fint=(\d+)ms\((\d+)calls\) cholesky=(\d+)ms\((\d+)fact\+(\d+)bsub\) penalty=(\d+)ms linesearch=(\d+)ms krylov=(\d+)ms\((\d+)solves\) critical=(\d+)ms\((\d+)estimates\))");
    const auto lines = logger->lines();
    std::ostringstream solves;
    Clock::time_point load_cases_done = start;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        if (!std::regex_search(lines[i].second, m, perf)) continue;
        if (i + 1 == load_cases) load_cases_done = lines[i].first;
        if (i != 0) solves << ",";
        solves << "{\"total_ms\":" << m[1] << ",\"Ke_ms\":" << m[2] << ",\"Kg_ms\":" << m[5] << ",\"fint_ms\":" << m[7]
               << ",\"fint_calls\":" << m[8] << ",\"cholesky_ms\":" << m[9] << ",\"factorisations\":" << m[10]
               << ",\"stale_solves\":" << m[11] << ",\"linesearch_ms\":" << m[13] << ",\"krylov_ms\":" << m[14]
               << ",\"critical_ms\":" << m[16] << ",\"critical_estimates\":" << m[17] << "}";
    }
    std::printf("{\"run_analysis_s\":%.3f,\"load_cases_s\":%.3f,\"combinations_s\":%.3f,\"maxrss_kb\":%ld,"
                "\"solves\":[%s]}\n",
                seconds(end - start), seconds(load_cases_done - start), seconds(end - load_cases_done),
                bench::peak_resident_kib(), solves.str().c_str());
    return 0;
}
