// Generic demand and capacity checks: the variables are bound in order,
// the demand and capacity expressions evaluated over them, and the
// utilisation |demand| / |capacity| graded; every step goes into the
// calculation trace.
//
// Values are bound in SI (the utilisation never depends on the document's
// units when the expressions are written for SI) and shown again in the
// document's units.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks/check_context.hpp"
#include "checks/expression.hpp"
#include "checks/member_quantities.hpp"
#include "document/check_results.hpp"
#include "document/checks.hpp"

namespace zelk::checks {

// Below this |capacity| (2^-52, in SI) a capacity counts as none: the
// utilisation is infinite.
inline constexpr double kNegligibleCapacity = 2.220446049250313e-16;

// Where the Quantity variables of one evaluation take their values: a
// member, a whole member set, or a plate element under one combination.
class QuantityResolver {
public:
    virtual ~QuantityResolver() = default;
    // None when the source has no value for the entity.
    virtual std::optional<QuantityValue> resolve(const document::QuantitySource& source) const = 0;
    // The message of an unresolved variable, with its name.
    virtual std::string unresolved_message(std::string_view name) const = 0;
};

// A generic spec with its expressions parsed, once per definition and run;
// shared read-only by the parallel evaluations.
class GenericCheck {
public:
    GenericCheck(const document::GenericSpec& spec, const std::array<double, 3>& thresholds);

    // Whether a variable asks for a deflection relative to the chord: then a
    // member-set entity is evaluated as one chain, not member by member.
    bool set_level() const { return set_level_; }

    // One evaluation. Sets everything but `entity` and
    // `governing_combination_id`. A variable that cannot be resolved is bound
    // to 0 and named in the message, and the utilisation is not a number
    // (Red), as is one whose demand or capacity is not finite, the message
    // naming the expression and why; sums and comparisons of unlike units
    // are told in the message.
    document::EntityUnityResult evaluate(const QuantityResolver& resolver, const DisplayUnits& units) const;

private:
    const document::GenericSpec& spec_;
    std::array<double, 3> thresholds_;
    std::vector<std::optional<Expression>> bound_expressions_;  // per variable, for Expression sources
    std::vector<std::string> descriptions_;                     // per variable
    Expression demand_;
    Expression capacity_;
    bool set_level_ = false;
};

}  // namespace zelk::checks
