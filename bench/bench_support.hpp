// What the benchmark drivers share: a wall-clock timer and the preparation
// of a document as the analysis driver does it before its first solve.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

#include "assembly/dof_groups.hpp"
#include "assembly/load_vectors.hpp"
#include "assembly/stiffness.hpp"
#include "assembly/support_dofs.hpp"
#include "core/error.hpp"
#include "document/zelk.hpp"
#include "json/reader.hpp"
#include "kernels/sparse.hpp"
#include "model/prepared_model.hpp"
#include "model/solve_state.hpp"
#include "pipeline/model_copy.hpp"
#include "pipeline/units.hpp"
#include "plates/plate_mesh.hpp"
#include "preparation/member_splitting.hpp"
#include "preparation/surface_loads.hpp"
#include "preparation/validation.hpp"

namespace zelk::bench {

// Seconds the body takes on the steady clock.
template <class Body>
double timed(Body&& body) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The whole file as text.
inline std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The document named by the first argument, read whole, and the repeat count
// given as the second (at least 1). Nothing, with the reason on stderr, when
// no document is named or it cannot be opened.
struct DocumentArguments {
    std::string text;
    int repeats = 1;
};

inline std::optional<DocumentArguments> document_arguments(int argc, char** argv, const char* usage) {
    if (argc < 2) {
        std::cerr << usage << "\n";
        return std::nullopt;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot open " << argv[1] << "\n";
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    return DocumentArguments{text.str(), argc > 2 ? std::max(1, std::atoi(argv[2])) : 1};
}

// Runs the body, turning the engine's errors into a message and exit code 1.
template <class Body>
int exit_code_of(Body&& body) {
    try {
        body();
        return 0;
    } catch (const Error& e) {
        std::cerr << "error: " << e.message() << "\n";
    } catch (const json::ParseError& e) {
        std::cerr << "parse error: " << e.what() << "\n";
    }
    return 1;
}

// The process's peak resident memory so far (KiB). Linux's VmHWM starts
// afresh with the program; ru_maxrss keeps the peak of the process that
// started it (a benchmark script holding a whole model), so it is the
// fallback only.
inline long peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Parses, validates and prepares a document in SI units, as the analysis
// driver does before its first solve.
inline std::unique_ptr<const model::PreparedModel> prepare_document(const std::string& text) {
    document::ZELK parsed = document::read_document_json(text);
    preparation::validate_model(parsed);
    document::ZELK working = pipeline::clone_model(parsed);
    working.results.reset();
    pipeline::scale_working_copy_to_si(working, pipeline::unit_factors_from_settings(working.settings.unit_settings));
    pipeline::drop_disabled_section_properties(working);
    plates::mesh_plate_surfaces(working.model);
    preparation::distribute_surface_loads(working);
    (void)preparation::split_members_at_point_loads(working);
    preparation::distribute_surface_loads(working);
    return std::make_unique<const model::PreparedModel>(std::move(working));
}

// The penalised stiffness K of a document's batched linear solve, the block
// B of every load case and combination, and the DOF groups of the ordering,
// all built by the engine's own code.
struct EngineSystem {
    kernels::CscMatrix k;  // penalised
    kernels::DenseMatrix b;
    std::shared_ptr<const kernels::DofGroups> groups;
};

inline EngineSystem engine_system(const std::string& text) {
    const auto prepared_model = prepare_document(text);
    const model::PreparedModel& prepared = *prepared_model;

    const model::SolveState state;
    const kernels::CscMatrix k = assembly::assemble_global_stiffness(prepared, state, false);
    const std::size_t n = k.nrows;
    std::vector<assembly::DofVector> columns;
    for (const auto& lc : prepared.analysis().load_cases)
        columns.push_back(assembly::load_case_vector_with_pretension(prepared, state, lc.id));
    for (const auto& c : prepared.analysis().load_combinations)
        columns.push_back(assembly::assemble_combination_vector(prepared, state, c.id));
    EngineSystem s;
    s.b = kernels::DenseMatrix(n, columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c)
        std::copy(columns[c].begin(), columns[c].end(), s.b.data.begin() + static_cast<std::ptrdiff_t>(c * n));
    s.k = kernels::apply_penalty_constraints_zero_rhs(k, s.b, assembly::fixed_support_dofs(prepared, state));
    s.groups = assembly::node_dof_groups(prepared.dof_layout());
    return s;
}

}  // namespace zelk::bench
