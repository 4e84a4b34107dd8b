// What a check's expression tells beside its number: the dimension of its
// value over variables of known dimensions, where it adds or compares
// quantities of different units, and why its value is not finite.
//
// The dimension is followed through the expression's tree, so it does not
// depend on the values (a moment of zero is still a moment). A plain number
// has no unit of its own: in a sum it takes the unit of what it is added
// to, in a product it is a factor without a unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "checks/check_context.hpp"
#include "checks/expression.hpp"

namespace zelk::checks {

// The powers of length, force and mass a unit is shown with: a value whose
// unit would need a larger one (W^1e10) has no unit that can be shown and
// is shown in SI without one. The bound keeps every power and the unit's
// factor (10^(3 p) at most per unit) exact and finite.
inline constexpr int kMaxUnitPower = 32;

// The unit of a value: a dimension, a plain number, or not known (a
// variable without a value, a power whose dimension is no whole power or
// beyond kMaxUnitPower).
struct ValueUnit {
    enum class State : std::uint8_t { unknown, plain, known };
    State state = State::unknown;
    Dimension dimension;

    static ValueUnit of(const Dimension& d) { return {State::known, d}; }
    static ValueUnit plain_number() { return {State::plain, {}}; }
    bool is_known() const { return state == State::known; }
};

// Names and their units, as VariableValues holds names and values.
class VariableUnits {
public:
    void set(std::string_view name, const ValueUnit& unit);
    ValueUnit find(std::string_view name) const;  // unknown when not set

private:
    std::vector<std::pair<std::string, ValueUnit>> entries_;
};

struct ExpressionUnits {
    ValueUnit unit;  // of the whole expression
    // Each sum or comparison of quantities of different units, said as
    // "adds quantities of different units: 'M' in kN·m and 'L' in m", and
    // each power beyond those a unit is shown with ("raises 'W' in m³ to
    // the power 1.000e10, which makes powers beyond ±32: ...").
    std::vector<std::string> notes;
};

// The units of `e` over `variables`. `node_values` are the expression's
// node values (Expression::evaluate_nodes), which give the exponents of
// powers; empty when the expression did not evaluate.
ExpressionUnits expression_units(const Expression& e, const std::vector<double>& node_values,
                                 const VariableUnits& variables, const DisplayUnits& units);

// An expression's text quoted in a message: 'M + L', cut when long.
inline constexpr std::size_t kMaxQuotedExpressionBytes = 120;
std::string quoted_expression(std::string_view text);

// "'M' in kN·m", "'M / W' without a unit".
std::string text_with_unit(std::string_view text, const Dimension& dimension, const DisplayUnits& units);

// Why the value of `e` is not finite, from its node values: the first node
// that makes one and what it does ("'a / b' divides by zero", "'k' is
// infinite"), "it" standing for the whole expression when `whole_as_it`;
// a variable's entry in `variable_reasons` follows its name. Empty when
// every node is finite.
std::string why_not_finite(const Expression& e, const std::vector<double>& node_values,
                           const std::unordered_map<std::string, std::string>& variable_reasons,
                           bool whole_as_it = true);

}  // namespace zelk::checks
