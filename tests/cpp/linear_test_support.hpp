// What the tests of the first-order solve share: solving one load case of a
// model and comparing numbers with a relative tolerance.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "assembly/load_vectors.hpp"
#include "document/zelk.hpp"
#include "linear/linear_solve.hpp"

namespace zelk::test_support {

// |a - b| <= rel x max(|b|, floor): relative, with an absolute floor for
// values that should be zero.
inline void expect_close(double a, double b, double rel, double floor, const std::string& what) {
    EXPECT_LE(std::fabs(a - b), rel * std::max(std::fabs(b), floor)) << what << ": " << a << " vs " << b;
}

// Solves the load case with `id` on its own (stored in the model) and returns
// the stored result set.
inline document::Results solve_case(document::ZELK& model, std::uint32_t id) {
    for (const auto& c : model.analysis.load_cases)
        if (c.id == id)
            return linear::solve_linear_active_set(model, assembly::load_case_vector_with_pretension(model, id),
                                                   c.name, recovery::ResultKind::LoadCase, id);
    throw std::runtime_error("no load case");
}

}  // namespace zelk::test_support
