// The analysis driver: one input document in, the solved document out.
#pragma once

#include <string_view>

#include "document/zelk.hpp"

namespace zelk::pipeline {

// Parses `text` and runs every stage of a calculation on it. Throws
// zelk::Error with the message of the first stage that fails; a text that is
// not a document fails with the parse report.
document::ZELK run_analysis(std::string_view text);

}  // namespace zelk::pipeline
