// The lengths of the unity-check texts that every checked entity repeats.
#pragma once

#include <cstddef>

namespace zelk::document {

// The longest expression (a demand, a capacity, a variable's expression) and
// the longest report template of a unity check, in bytes: far above any real
// check, and a bound for the texts that every entity's calculation trace and
// report repeat. Validation refuses longer ones.
inline constexpr std::size_t kMaxExpressionBytes = 10000;
inline constexpr std::size_t kMaxReportTemplateBytes = 100000;

}  // namespace zelk::document
