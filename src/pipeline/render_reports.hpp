// Rendering the unity-check reports of a solved document again without
// reading all of it: the reader reads the few records the page shows (the
// project's general info, the combinations, the check definitions, the
// unity-check results and the attribution) and reads over everything else,
// the result arrays above all; the answer is the document's own text with
// the rebuilt results and page put in place of the stored ones.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::pipeline {

// A text (held by the caller, not copied) with some of its spans replaced.
struct SplicedText {
    struct Replacement {
        std::size_t begin = 0;
        std::size_t end = 0;  // [begin, end) of the source goes, `text` stands there
        std::string text;
    };
    std::string_view source;
    std::vector<Replacement> replacements;  // in the order of the source, apart

    // The length of the whole text.
    std::size_t size() const;
    // The whole text as one string.
    std::string joined() const;
};

// The solved document `json_data` with each `rendered_report` of a check
// with a template filled again and `results.report_html` rebuilt (when it
// has unity-check results); nothing else of the text changes. A document
// whose root, settings, analysis or results block is written in array form
// is read whole and written back. Throws zelk::Error with the parse report
// for a text that does not read, and when the document has no results.
SplicedText render_reports_spliced(std::string_view json_data);

}  // namespace zelk::pipeline
