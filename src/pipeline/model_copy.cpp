/*
 * Copies the parsed document by value, through its type's copy constructor.
 */
#include "pipeline/model_copy.hpp"

namespace zelk::pipeline {

document::ZELK clone_model(const document::ZELK& source) { return source; }

}  // namespace zelk::pipeline
