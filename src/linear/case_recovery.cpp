#include "linear/case_recovery.hpp"

#include <utility>

#include "linear/case_reactions.hpp"

namespace zelk::linear {

// The reactions are summed from the member results and the plates' nodal
// forces, which are recovered once for both.
CaseRecovery recover_case_results(const model::PreparedModel& prepared, const model::SolveState& state,
                                  const document::LoadReference& reference) {
    CaseResults r = assemble_case_results(prepared, state, reference, model::SetFormulation::FirstOrder, true);
    return CaseRecovery{std::move(r.reactions), std::move(r.member_results), std::move(r.plate_results)};
}

CaseRecovery recover_increment_results(const model::PreparedModel& prepared, const model::SolveState& state,
                                       const model::KeptBlocks& blocks, std::span<const double> applied) {
    CaseResults r = assemble_increment_results(prepared, state, blocks, applied);
    return CaseRecovery{std::move(r.reactions), std::move(r.member_results), std::move(r.plate_results)};
}

}  // namespace zelk::linear
