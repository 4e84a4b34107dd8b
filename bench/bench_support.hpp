// What the benchmark drivers share: a wall-clock timer and the preparation
// of a document as the analysis driver does it before its first solve.
#pragma once

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "document/zelk.hpp"
#include "model/prepared_model.hpp"
#include "pipeline/model_copy.hpp"
#include "pipeline/units.hpp"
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

// Parses, validates and prepares a document in SI units, as the analysis
// driver does before its first solve.
inline std::unique_ptr<const model::PreparedModel> prepare_document(const std::string& text) {
    document::ZELK parsed = document::read_document_json(text);
    preparation::validate_model(parsed);
    document::ZELK working = pipeline::clone_model(parsed);
    working.results.reset();
    pipeline::scale_working_copy_to_si(working, pipeline::unit_factors_from_settings(working.settings.unit_settings));
    pipeline::drop_disabled_section_properties(working);
    preparation::distribute_surface_loads(working);
    (void)preparation::split_members_at_point_loads(working);
    preparation::distribute_surface_loads(working);
    return std::make_unique<const model::PreparedModel>(std::move(working));
}

}  // namespace zelk::bench
