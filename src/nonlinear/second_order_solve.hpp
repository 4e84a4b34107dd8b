// The geometrically nonlinear equilibrium of one load case or combination.
//
// Start: the caller's start displacement, or the first-order predictor
// (re-solved once with the support springs at its forces when supports carry
// stiffness curves). Then the load is applied in substeps lambda = k / N, and
// each substep is solved by Newton iterations on the tangent
// K_t = K_e + springs + K_g(u) (step_control.hpp, tangent_factorisation.hpp),
// each step length chosen by a line search (line_search.hpp) on the true
// internal forces (internal_forces.hpp). A substep that fails refines the
// substeps and starts the load path again. After the full load the
// corotational correction may replace the P-Delta field
// (corotational_correction.hpp); then the result set is built, stored under
// the case's name and returned with its diagnostics (diagnostics.hpp).
//
// Two paths: the full path holds the supports by a penalty and judges every
// iterate by the weighted residual of its internal forces; where rigid
// members are eliminated as rigid links the solve works on the reduced
// system T^T K T (sparse, like everything else) with the supports imposed on
// it, and judges the linear model of the reduced tangent first.
//
// Tension- and compression-only members switch inside the substeps, and
// hinge connectors that follow curves are linearised by secants refreshed
// after every accepted update (hinge_connectors.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "document/analysis.hpp"
#include "elements/corotational.hpp"
#include "kernels/sparse.hpp"
#include "linear/active_set.hpp"
#include "linear/solve_trace.hpp"
#include "model/prepared_model.hpp"
#include "model/result_kind.hpp"
#include "model/solve_state.hpp"
#include "recovery/result_sets.hpp"

namespace zelk::nonlinear {

class MemberTerms;

// The first-order displacement of each load case, where every predictor is
// one linear solve of the same stiffness (`first_order_starts_apply`): the
// start of a load case, and, summed with a combination's factors, of a
// combination.
struct FirstOrderStarts {
    std::vector<std::uint32_t> load_case_ids;  // filled by `add`
    std::vector<std::vector<double>> displacements;
    // The place of each id in `load_case_ids`.
    std::unordered_map<std::uint32_t, std::size_t> place;

    // Adds a load case id; false, adding nothing, where it is there already.
    bool add(std::uint32_t load_case_id);

    // The load case's displacement, null when it has none.
    const std::vector<double>* of(std::uint32_t load_case_id) const;
    // The sum of the combination's load cases' with its factors; none when
    // one of them has none.
    std::optional<std::vector<double>> combination(const document::LoadIndex& loads,
                                                   std::uint32_t combination_id) const;
};

// The corotational answers of the sets of a division round, carried onto the
// model divided after it: the correction of the same set on the divided
// model tries that answer first as its start (corotational_correction.hpp).
// A node both models have takes the answer as it was. A node the division
// put inside a member (`Between`) takes the shape the answer gives the
// member between the two nodes either side of it that both models have
// (along the member as drawn): on the chord between their moved places in
// proportion to its place, across it by the cubic of their turns against
// that chord, turned as the cubic's slope and twisted in proportion (a
// rigid turn is carried exactly, however far); plus what the set's Newton
// state on the divided model holds there beyond the same shape of its own
// (taken with small turns): the bending of the loads between the ends.
class EarlierAnswers {
public:
    // A node inside a member: its place in the divided model's node
    // numbering, the places of the nodes either side of it that both models
    // have, its share of the way from the first to the second, and the
    // chord from the first to the second.
    struct Between {
        std::size_t place = 0;
        std::size_t from = 0;
        std::size_t to = 0;
        double share = 0.0;
        std::array<double, 3> chord{};
    };

    // `before`: the place of each node of the divided model in the model
    // before (kNone for the nodes the division made, each one `between`).
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    EarlierAnswers(std::vector<std::size_t> before, std::vector<Between> between);

    // The answer of `reference`, seven values a node over the node
    // numbering of the model before.
    void add(const document::LoadReference& reference, std::vector<double> answer);

    // The start of the set `reference` from its Newton state `u` on the
    // divided model (the DOFs past the nodes' keep its values); empty where
    // the set has no answer here.
    std::vector<double> start(const document::LoadReference& reference, std::span<const double> u) const;

    // Whether `start` has an answer of `reference` for a state of `dofs`
    // values.
    bool has(const document::LoadReference& reference, std::size_t dofs) const;

private:
    std::vector<std::size_t> before_;
    std::vector<Between> between_;
    std::vector<std::pair<document::LoadReference, std::vector<double>>> answers_;
};

// What every solve of a second-order stage shares, made once for the stage
// (`second_order_stage`): the symbolic analysis of the stiffness pattern
// (the first-order predictor's systems), the members' terms with the
// tangent pattern (member_terms.hpp), the analysis of that pattern, and the
// first-order starts. Any of them may be null: a solve then makes its own.
// K_es, the elastic stiffness with constant support springs, as values on
// the pattern of the members' terms, shared by the sets of a stage where it
// depends on nothing a set changes but the members that switch (no curved
// hinges, no support curves, no rigid links eliminated): the first set that
// sums it for an active set leaves it here, and the sets with the same
// active set and springs take it instead of summing the members' stiffness
// again (on the 5 x 5 x 8 building of the peers benchmark, a sixth of a
// P-Delta set's instructions, a twentieth of a corotational one's). One
// entry is kept, the first.
class SharedElastic {
public:
    using Values = std::shared_ptr<const std::vector<double>>;
    Values find(const linear::ActiveSetSignature& active, const std::vector<kernels::DiagonalPair>& springs) const;
    void offer(const linear::ActiveSetSignature& active, const std::vector<kernels::DiagonalPair>& springs,
               Values values);

private:
    struct Entry {
        linear::ActiveSetSignature active;
        std::vector<kernels::DiagonalPair> springs;
        Values values;
    };
    mutable std::mutex mutex_;
    std::optional<Entry> entry_;
};

struct SecondOrderStage {
    kernels::SymbolicCholeskyPtr stiffness;
    std::shared_ptr<const MemberTerms> terms;
    kernels::SymbolicCholeskyPtr tangent;
    std::shared_ptr<const FirstOrderStarts> starts;
    // The corotational answers of the round before a division (null: none).
    std::shared_ptr<const EarlierAnswers> earlier_answers;
    // Null: each set sums its own.
    std::shared_ptr<SharedElastic> elastic = nullptr;
    // The sets measure how near their critical loads they lie
    // (`SolvedSet::critical_load`): only where a division of the model will
    // read it.
    bool critical_loads = false;
};

// The stage's shares for the prepared model, with `stiffness` the analysis
// of its stiffness pattern (may be null). The tangent pattern is analysed
// only where the tangent is solved on it (no rigid links eliminated); the
// load cases' first-order displacements are solved, on one factorisation,
// only where they are the predictors and `with_starts` asks for them.
// `starts`, where given, are those of this prepared model, solved before.
SecondOrderStage second_order_stage(const model::PreparedModel& prepared, kernels::SymbolicCholeskyPtr stiffness,
                                    bool with_starts = false, std::shared_ptr<const FirstOrderStarts> starts = nullptr);

// The load cases' first-order displacements on one factorisation of K
// (`stiffness` the analysis of its pattern, may be null); null where they are
// not the predictors (`first_order_starts_apply`), a load case id repeats, or
// the solve fails (each solve then runs its predictor, which words it).
std::shared_ptr<const FirstOrderStarts> first_order_starts(const model::PreparedModel& prepared,
                                                           const kernels::SymbolicCholeskyPtr& stiffness);

struct SecondOrderRequest {
    std::vector<double> load;  // at load factor 1, over the whole DOF layout
    std::string name;          // the result set is stored under it
    document::LoadReference reference = document::LoadReference::load_case(0);
    std::uint64_t max_iterations = 20;  // Newton directions per pass of a substep
    std::optional<std::vector<double>> start_displacement;
    std::optional<elements::ActiveSet> start_active_set;
};

// Solves on `state` (its lifted supports and self-weight share as given; its
// active set, support values and displacement are the solve's), stores the
// result set in `sets` and returns it; leaves the final configuration and
// displacement in `state`. `stage` holds what the solves of its stage share.
// Throws zelk::Error with the message that ended the solve; nothing is
// stored then.
recovery::SolvedSet& solve_second_order_common(const model::PreparedModel& prepared, model::SolveState& state,
                                               recovery::ResultSets& sets, SecondOrderRequest request,
                                               const SecondOrderStage& stage, const linear::SolveTrace& trace = {});

}  // namespace zelk::nonlinear
