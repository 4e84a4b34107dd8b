// The copy of the parsed document that a calculation works on.
#pragma once

#include "document/zelk.hpp"

namespace zelk::pipeline {

// A complete, independent copy of `source`: the document parts and the
// results bundle when there is one. Safe to call from several threads on one
// source that nobody writes.
document::ZELK clone_model(const document::ZELK& source);

}  // namespace zelk::pipeline
