// The analysis driver: one input document in, the solved document out.
#pragma once

#include <cstdint>
#include <string_view>

#include "document/zelk.hpp"

namespace zelk::pipeline {

// How the returned result sets hold their node displacements and reactions.
enum class ReturnedNodeBlocks : std::uint8_t {
    Records,  // the two maps of each set, for a caller that reads them
    // The flat arrays of the solves where no reader before the writer needs
    // records (document::NodeArrays): for a caller that only writes the
    // document.
    ForWriting,
};

// Parses `text` and runs every stage of a calculation on it. Throws
// zelk::Error with the message of the first stage that fails; a text that is
// not a document fails with the parse report. Both forms write the same
// text.
document::ZELK run_analysis(std::string_view text, ReturnedNodeBlocks form = ReturnedNodeBlocks::Records);

}  // namespace zelk::pipeline
