// Copies of the root record for the working copy and for parallel jobs.
#pragma once

#include "document/zelk.hpp"

namespace zelk::pipeline {

// A complete, independent copy of `source`: the document parts, the results
// bundle when there is one, and the run-time state with its current
// contents. The two expensive derived structures are shared, not copied:
// the copy holds one more handle to the source's DOF layout (taken under the
// source's read lock) in a lock of its own, and to any other immutable
// shared state. Rebuilding the layout in one record never changes another's.
// Safe to call from several threads on one source that nobody writes.
document::ZELK clone_model(const document::ZELK& source);

// The template of one parallel fan-out: `clone_model(source)` whose results
// bundle keeps, of every load-case result set, only what a combination solve
// reads back (name, result type, node displacements, summary and the extra
// DOF values); reactions, member and plate results, messages and solver
// diagnostics are cleared, combination sets, failures and unity-check
// results removed, and the report and the modal, buckling and seismic blocks
// dropped. Other fields of the bundle stay.
document::ZELK model_copy_for_solving(const document::ZELK& source);

}  // namespace zelk::pipeline
