// The unity-check stage of a calculation and the report renderer: the
// entry points of this layer.
#pragma once

#include <cstddef>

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

// The most text the rendered reports of one call hold together:
// kMaxRenderedReportBytes, or a sixteenth of the memory the process may use
// where that is less (core/memory.hpp). Each report is bounded by its
// template and its placeholders (report_text.hpp), but a template of 100 kB
// on thousands of entities would make a result of gigabytes from a document
// of one or two megabytes (and the page shows the reports again).
inline constexpr std::size_t kMaxRenderedReportBytes = std::size_t{64} << 20;
std::size_t rendered_report_budget();

// Fills every `rendered_report` of a check that has a report template (when
// `render_templates`), in the order of the checks and their entities, the
// governing one after them, while the reports stay within `report_budget`
// bytes together; an entity past it gets no report and a note in its
// `message` that says so. Rebuilds `report_html` of the results (when
// `build_html` and there are unity-check results). Does nothing to a
// document without results.
void render_unity_reports(document::ZELK& document, bool render_templates, bool build_html,
                          std::size_t report_budget = rendered_report_budget());

}  // namespace zelk::checks
