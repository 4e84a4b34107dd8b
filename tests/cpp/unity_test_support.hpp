// Running the unity checks in tests: a model solved by the whole driver, or
// a solved document (results typed in by hand) through the unity-check stage
// alone, with the analysis basis taken as the driver takes it.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "checks/analysis_basis.hpp"
#include "checks/unity_checks.hpp"
#include "document/zelk.hpp"
#include "json/sink.hpp"
#include "pipeline/analysis.hpp"
#include "pipeline/model_copy.hpp"
#include "pipeline/units.hpp"
#include "preparation/surface_loads.hpp"

namespace zelk::test_support {

inline document::ZELK solve(const document::ZELK& model) {
    json::Sink sink(4096);
    document::write_document_json(model, sink);
    return pipeline::run_analysis(sink.buf);
}

// The model as the driver prepares it for the checks (SI, surface loads
// distributed, members not yet split).
inline checks::AnalysisBasis basis_of(const document::ZELK& doc) {
    document::ZELK working = pipeline::clone_model(doc);
    working.results.reset();
    pipeline::scale_working_copy_to_si(working, pipeline::unit_factors_from_settings(working.settings.unit_settings));
    pipeline::drop_disabled_section_properties(working);
    preparation::distribute_surface_loads(working);
    return checks::AnalysisBasis::capture(working);
}

// `solved` with `checks` in place of its definitions, run through the
// unity-check stage alone.
inline document::ZELK run_checks(const document::ZELK& solved, std::vector<document::UnityCheckDefinition> checks) {
    document::ZELK doc = solved;
    doc.analysis.unity_checks = std::move(checks);
    checks::run_unity_checks(doc, basis_of(doc));
    return doc;
}

// The first trace step with `label`.
inline const document::CalcStep& trace_row(const document::EntityUnityResult& r, const std::string& label) {
    for (const document::CalcStep& s : r.trace)
        if (s.label == label) return s;
    throw std::runtime_error("no trace row " + label);
}

}  // namespace zelk::test_support
