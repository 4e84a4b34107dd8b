// What the tests of the first-order solve share: a model being solved (the
// prepared model and the result sets its solves store), solving one load
// case of it, and comparing numbers with a relative tolerance.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "assembly/load_vectors.hpp"
#include "document/zelk.hpp"
#include "linear/linear_solve.hpp"
#include "linear/store_results.hpp"
#include "model/prepared_model.hpp"
#include "recovery/result_sets.hpp"

namespace zelk::test_support {

// |a - b| <= rel x max(|b|, floor): relative, with an absolute floor for
// values that should be zero.
inline void expect_close(double a, double b, double rel, double floor, const std::string& what) {
    EXPECT_LE(std::fabs(a - b), rel * std::max(std::fabs(b), floor)) << what << ": " << a << " vs " << b;
}

// The prepared model of a document and the result sets its solves store, as
// the solve stages of a calculation hold them.
struct Solving {
    explicit Solving(const document::ZELK& document) : prepared(document) {}

    model::PreparedModel prepared;
    recovery::ResultSets sets;

    // The document record of a set, as the calculation writes it at its end.
    document::Results record(const recovery::SolvedSet& set) const {
        return linear::result_set_record(prepared, set);
    }
    // The record of the set of `kind` stored under `name`; throws when there
    // is none.
    document::Results record(model::ResultKind kind, std::string_view name) const {
        const recovery::SolvedSet* set = sets.find(kind, name);
        if (set == nullptr) throw std::runtime_error("no result set " + std::string(name));
        return record(*set);
    }
};

// Solves the load case with `id` on its own from `state` and returns the set
// stored in `solving.sets`.
inline recovery::SolvedSet& solve_case_set(Solving& solving, std::uint32_t id, model::SolveState& state) {
    for (const auto& c : solving.prepared.analysis().load_cases)
        if (c.id == id)
            return linear::solve_linear_active_set(
                solving.prepared, state, solving.sets,
                assembly::load_case_vector_with_pretension(solving.prepared, state, id), c.name,
                document::LoadReference::load_case(id));
    throw std::runtime_error("no load case");
}

// The same, as the record the calculation writes of it.
inline document::Results solve_case(Solving& solving, std::uint32_t id, model::SolveState& state) {
    return solving.record(solve_case_set(solving, id, state));
}

inline document::Results solve_case(Solving& solving, std::uint32_t id) {
    model::SolveState state;
    return solve_case(solving, id, state);
}

}  // namespace zelk::test_support
