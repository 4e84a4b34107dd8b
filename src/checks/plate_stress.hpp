// Plate-stress checks: a generic check over plate elements, whose variables
// draw on the element itself (its material, the stresses of its stored
// resultants, constants and expressions).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "checks/generic_check.hpp"
#include "document/plates.hpp"
#include "document/result_set.hpp"

namespace zelk::checks {

// The stress `measure` of resultants stored in the document's units (forces
// per length, moments per length), for a plate `thickness` metres thick, in
// pascals: on the face where the bending term adds and the one where it
// subtracts, the one of larger magnitude (the first on a tie; the second
// when either is NaN), with its sign. 0 for a thickness that is not
// positive.
double plate_stress(document::PlateStressMeasure measure, const document::PlateResultants& resultants,
                    double thickness, const DisplayUnits& units);

// The variables of one plate element under one combination. `element` has
// its thickness in metres (as the analysis basis keeps it).
class PlateQuantities : public QuantityResolver {
public:
    PlateQuantities(const document::PlateElement& element, const document::PlateResult& result,
                    const UnityCheckContext& context)
        : element_(element), result_(result), context_(context) {}

    std::optional<QuantityValue> resolve(const document::QuantitySource& source) const override;
    std::string unresolved_message(std::string_view name) const override;

private:
    const document::PlateElement& element_;
    const document::PlateResult& result_;
    const UnityCheckContext& context_;
};

}  // namespace zelk::checks
