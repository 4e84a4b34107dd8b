// The unity-check stage of a calculation and the report renderer: the
// entry points of this layer.
#pragma once

#include "checks/analysis_basis.hpp"
#include "document/zelk.hpp"
#include "model/kept_blocks.hpp"

namespace zelk::checks {

// Evaluates every unity-check definition of the returned `document` (in its
// own units, results already back in them) in document order, replaces
// `unity_check_results` with one result per definition, and renders the
// reports as the analysis options ask. `basis` is the model as the analysis
// solved it. A document without definitions or without results is left as
// it is. Never fails: problems of a check are reported inside its result.
void run_unity_checks(document::ZELK& document, const AnalysisBasis& basis);

// The member blocks the checks of `analysis` read (the forces at the ends
// and the stations in member axes, the local end displacements); none
// without definitions.
model::KeptBlocks unity_check_reads(const document::Analysis& analysis);

// Fills every `rendered_report` of a check that has a report template (when
// `render_templates`) and rebuilds `report_html` of the results (when
// `build_html` and there are unity-check results). Does nothing to a
// document without results.
void render_unity_reports(document::ZELK& document, bool render_templates, bool build_html);

}  // namespace zelk::checks
