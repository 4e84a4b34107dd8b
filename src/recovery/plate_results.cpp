/*
 * Turns the reference to one solved load case or combination into the factored loads on the
 * plates, then hands them with the displacement to the plate family's own result computation.
 */
#include "recovery/plate_results.hpp"

#include <vector>

#include "plates/plate_family.hpp"

namespace zelk::recovery {

PlateResults recover_plate_results(const model::PreparedModel& prepared, const document::LoadReference& reference,
                                   std::span<const double> u) {
    if (prepared.plates().empty()) return {};
    const std::vector<plates::FactoredLoadCase> load_cases =
        plates::result_set_load_cases(prepared.loads(), prepared.plate_pressures(),
                                      reference.kind() == model::ResultKind::LoadCombination, reference.id());
    return recover_plate_results(prepared, load_cases, u);
}

PlateResults recover_plate_results(const model::PreparedModel& prepared,
                                   std::span<const plates::FactoredLoadCase> load_cases, std::span<const double> u) {
    // Checked here too because a caller with its own load list enters directly, without passing
    // through the overload above.
    if (prepared.plates().empty()) return {};
    return plates::plate_family_results(prepared.plates(), load_cases, prepared.options(), u);
}

}  // namespace zelk::recovery
