#include "checks/generic_check.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "checks/expression_analysis.hpp"
#include "checks/report_text.hpp"
#include "checks/status.hpp"
#include "checks/variable_description.hpp"
#include "core/log.hpp"

namespace zelk::checks {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A factor within this of 1 is no unit conversion (unit factors are powers
// of ten, their products exact to a few units in the last place).
constexpr double kSameUnits = 1e-9;

bool is_member_deflection(const document::VarBinding& binding) {
    const auto* q = std::get_if<document::QuantitySource>(&binding.source.value);
    return q != nullptr && std::holds_alternative<document::QuantitySource::MemberDeflection>(q->value);
}

// The SI units, for values whose dimension is not known or not shared.
const DisplayUnits& si_units() {
    static const DisplayUnits units = display_units(document::UnitSettings{});
    return units;
}

// A value as shown: in the document's unit of its dimension.
struct Shown {
    double value = 0.0;
    std::string unit;
};

// A value of a known unit in the document's unit of its dimension; any
// other as it is, without a unit.
Shown shown_in(const ValueUnit& unit, double value, const DisplayUnits& units) {
    if (!unit.is_known()) return {value, {}};
    const UnitOf u = unit_of(unit.dimension, units);
    return {value / u.factor, u.text};
}

// The unit of a quantity: a Constant is a plain number.
ValueUnit quantity_unit(DimensionKind kind) {
    return kind == DimensionKind::none ? ValueUnit::plain_number() : ValueUnit::of(dimension_of(kind));
}

// The demand or the capacity: its value, node values and unit.
struct Side {
    Side(const char* w, const Expression& e) : what(w), expression(e) {}
    const char* what;  // "demand", "capacity"
    const Expression& expression;
    double value = 0.0;
    std::vector<double> nodes;
    ExpressionUnits units;
    std::optional<Dimension> dimension() const {
        return units.unit.is_known() ? std::optional<Dimension>(units.unit.dimension) : std::nullopt;
    }
    std::string_view text() const { return trim_white_space(expression.text()); }
};

// Notes of one evaluation in one message.
std::string joined(const std::vector<std::string>& notes) {
    std::string out;
    for (const std::string& note : notes) out += (out.empty() ? "" : "; ") + note;
    return out;
}

// Whether `expression` reads any of `names`.
bool reads_any(std::string_view expression, const std::vector<std::string>& names) {
    if (names.empty()) return false;
    for (const ExprToken& t : expr_tokenize(expression).tokens)
        if (t.kind == ExprToken::Kind::Ident && std::find(names.begin(), names.end(), t.text) != names.end())
            return true;
    return false;
}

// The variables of one evaluation, bound in order: their values in SI and
// as shown, the unit of each, followed through the expressions that use
// them (a value is shown in the document's unit of its dimension, and a sum
// of unlike quantities is told), and what is known of those without one.
struct Bindings {
    VariableValues values;
    VariableUnits units;
    DisplayTexts texts;
    bool unresolved = false;
    // Variables without a value, and those computed from them.
    std::vector<std::string> without_value;
    // Why a variable bound to an expression is not finite.
    std::unordered_map<std::string, std::string> not_finite;
    // Sums and comparisons of quantities of different units.
    std::vector<std::string> unit_notes;
    // The variables as shown, for the unit conversion between the numbers a
    // row shows and its value.
    VariableValues as_shown;
};

// Binds every variable of `spec` and writes its row of the trace. A
// variable that cannot be resolved is bound to 0, so that the rest
// evaluates, but shown as what it is: no value.
Bindings bind_variables(const document::GenericSpec& spec, const std::vector<std::optional<Expression>>& bound,
                        const std::vector<std::string>& descriptions, const QuantityResolver& resolver,
                        const DisplayUnits& units, document::EntityUnityResult& result) {
    Bindings b;
    std::vector<double> nodes;
    for (std::size_t i = 0; i < spec.variables.size(); ++i) {
        const document::VarBinding& binding = spec.variables[i];
        std::optional<QuantityValue> q;
        std::optional<Shown> derived;
        if (bound[i]) {
            // Over the variables bound before this one.
            const Expression& e = *bound[i];
            if (e.evaluate_nodes(b.values, nodes).ok()) {
                q = QuantityValue{nodes.back(), DimensionKind::none, std::nullopt};
                ExpressionUnits u = expression_units(e, nodes, b.units, units);
                for (const std::string& clash : u.notes)
                    b.unit_notes.push_back(
                        logging::format("the variable {} {}", quoted_expression(binding.name), clash));
                b.units.set(binding.name, u.unit);
                derived = shown_in(u.unit, q->value, units);
                if (!std::isfinite(q->value)) b.not_finite[binding.name] = why_not_finite(e, nodes, b.not_finite, false);
            }
        } else {
            q = resolver.resolve(std::get<document::QuantitySource>(binding.source.value));
        }
        if (!q) {
            b.unresolved = true;
            result.message = resolver.unresolved_message(binding.name);
            b.values.set(binding.name, 0.0);
            b.units.set(binding.name, ValueUnit{});
            b.without_value.push_back(binding.name);
            b.texts[binding.name] = binding.name + " (not resolved)";
            result.trace.push_back(calc_step(binding.name, descriptions[i], "not resolved", kNaN));
            continue;
        }
        if (q->location) result.location_x_frac = q->location;
        b.values.set(binding.name, q->value);
        if (!derived) b.units.set(binding.name, quantity_unit(q->kind));

        Shown shown =
            derived ? *derived
                    : Shown{q->value / dimension_factor(units, q->kind), dimension_unit_text(units, q->kind)};
        if (derived && reads_any(std::get<std::string>(binding.source.value), b.without_value)) {
            b.without_value.push_back(binding.name);
            b.texts[binding.name] = binding.name + " (not determined)";
            result.trace.push_back(calc_step(binding.name, descriptions[i], "not determined: it reads a variable "
                                                                            "that has no value", kNaN));
            continue;
        }
        std::string text = format_report_number(shown.value);
        if (!shown.unit.empty()) text += " " + shown.unit;
        b.texts[binding.name] = text;
        b.as_shown.set(binding.name, shown.value);
        result.trace.push_back(calc_step(binding.name, descriptions[i], std::move(text), shown.value,
                                         std::move(shown.unit)));
    }
    return b;
}

// Evaluates the demand or the capacity over the bound variables. One that
// does not evaluate counts as NaN; its message is kept unless a variable's
// is already there.
void evaluate_side(Side& side, Bindings& b, const DisplayUnits& units, std::optional<std::string>& message) {
    const ExprOutcome outcome = side.expression.evaluate_nodes(b.values, side.nodes);
    if (!outcome.ok()) {
        if (!message) message = logging::format("could not evaluate the {}: {}", side.what, outcome.error);
        side.value = kNaN;
        return;
    }
    side.value = side.nodes.back();
    side.units = expression_units(side.expression, side.nodes, b.units, units);
    for (const std::string& clash : side.units.notes)
        b.unit_notes.push_back(logging::format("the {} {} {}", side.what, quoted_expression(side.text()), clash));
}

// Which of demand and capacity is not finite, and why; none when both are.
std::optional<std::string> not_finite_reasons(const Side& demand, const Side& capacity, const Bindings& b) {
    std::vector<std::string> reasons;
    for (const Side* side : {&demand, &capacity}) {
        if (std::isfinite(side->value)) continue;
        reasons.push_back(logging::format("the {} {} is {}: {}", side->what, quoted_expression(side->text()),
                                          std::isinf(side->value) ? "infinite" : "not a number",
                                          why_not_finite(side->expression, side->nodes, b.not_finite)));
    }
    if (reasons.empty()) return std::nullopt;
    return joined(reasons);
}

// What one evaluation found: a verdict or none, and why none.
struct Grading {
    bool determined = false;
    double ratio = 0.0;
    // The message of a value that cannot be graded, for the utilisation's
    // row; notes on units follow it in the result's message.
    std::optional<std::string> cause;
};

// Demand and capacity in one unit, so that the row's quotient is the
// utilisation: the document's unit of their common dimension, else SI.
struct RowUnits {
    UnitOf demand;
    UnitOf capacity;
};

RowUnits row_units(const Side& demand, const Side& capacity, const DisplayUnits& units) {
    const std::optional<Dimension> demand_dim = demand.dimension();
    const std::optional<Dimension> capacity_dim = capacity.dimension();
    std::optional<Dimension> common;
    if (demand_dim && capacity_dim && *demand_dim == *capacity_dim) common = demand_dim;
    if (!demand_dim && capacity_dim && demand.value == 0.0) common = capacity_dim;
    if (demand_dim && !capacity_dim && capacity.value == 0.0) common = demand_dim;
    const DisplayUnits& si = si_units();
    return {common ? unit_of(*common, units) : demand_dim ? unit_of(*demand_dim, si) : UnitOf{},
            common ? unit_of(*common, units) : capacity_dim ? unit_of(*capacity_dim, si) : UnitOf{}};
}

std::string with_unit(double v, const std::string& unit) {
    std::string text = format_report_number(v);
    if (!unit.empty()) text += " " + unit;
    return text;
}

// The row of the demand or the capacity: the formula with what is known of
// it, or that it could not be evaluated.
document::CalcStep value_row(const char* label, const Side& side, const std::string& expression, double shown,
                             const std::string& unit, const Bindings& b) {
    std::string text = substitute_expression_values(expression, b.texts);
    if (std::isnan(side.value) || reads_any(expression, b.without_value))
        return calc_step(label, expression, text + " (not determined)", kNaN);
    // The numbers shown, put into the expression, give the value in other
    // units where the document's units do not multiply out (m² times MPa is
    // 1000 kN): the factor is shown.
    const ExprOutcome over_shown = side.expression.evaluate(b.as_shown);
    if (side.dimension() && over_shown.ok() && std::isfinite(over_shown.value) && over_shown.value != 0.0 &&
        std::isfinite(shown) && shown != 0.0) {
        const double conversion = shown / over_shown.value;
        if (!(std::fabs(conversion - 1.0) <= kSameUnits))
            text += logging::format("  (\u00d7 {}: unit conversion to {})", format_report_number(conversion),
                                    unit.empty() ? std::string("SI") : unit);
    }
    return calc_step(label, expression, std::move(text), shown, unit);
}

}  // namespace

GenericCheck::GenericCheck(const document::GenericSpec& spec, const std::array<double, 3>& thresholds)
    : spec_(spec), thresholds_(thresholds), demand_(spec.demand), capacity_(spec.capacity) {
    bound_expressions_.reserve(spec.variables.size());
    descriptions_.reserve(spec.variables.size());
    for (const document::VarBinding& binding : spec.variables) {
        if (const auto* text = std::get_if<std::string>(&binding.source.value)) {
            bound_expressions_.emplace_back(Expression(*text));
        } else {
            bound_expressions_.emplace_back(std::nullopt);
        }
        descriptions_.push_back(describe_check_variable(binding.source));
        set_level_ = set_level_ || is_member_deflection(binding);
    }
}

document::EntityUnityResult GenericCheck::evaluate(const QuantityResolver& resolver, const DisplayUnits& units) const {
    document::EntityUnityResult result;
    Bindings b = bind_variables(spec_, bound_expressions_, descriptions_, resolver, units, result);

    Side demand_side("demand", demand_);
    Side capacity_side("capacity", capacity_);
    evaluate_side(demand_side, b, units, result.message);
    evaluate_side(capacity_side, b, units, result.message);
    const double demand = demand_side.value;
    const double capacity = capacity_side.value;

    // A value that is not finite: which expression, and why, unless a
    // variable without a value or an expression that does not evaluate
    // already says so.
    if (!result.message) result.message = not_finite_reasons(demand_side, capacity_side, b);

    Grading grading;
    grading.ratio = std::fabs(capacity) > kNegligibleCapacity ? std::fabs(demand) / std::fabs(capacity)
                                                               : std::numeric_limits<double>::infinity();
    // Nothing known about the demand or the capacity, a variable left at
    // 0, or a value without bound: no verdict rather than a number that may
    // pass (an infinite capacity would pass anything).
    grading.determined = !b.unresolved && std::isfinite(demand) && std::isfinite(capacity);
    const double utilization = grading.determined ? grading.ratio : kNaN;
    grading.cause = result.message;
    if (grading.determined && !(std::fabs(capacity) > kNegligibleCapacity)) {
        result.message = logging::format("the capacity {} {}: the utilisation is infinite",
                                         quoted_expression(capacity_side.text()),
                                         capacity == 0.0 ? std::string("is zero")
                                                         : "vanishes (" + format_report_number(capacity) + " in SI)");
    }
    if (const auto d = demand_side.dimension(), c = capacity_side.dimension(); d && c && !(*d == *c)) {
        b.unit_notes.push_back(logging::format("the demand {} and the capacity {} have different units",
                                               text_with_unit(demand_side.text(), *d, units),
                                               text_with_unit(capacity_side.text(), *c, units)));
    }
    if (!b.unit_notes.empty()) {
        if (result.message) b.unit_notes.insert(b.unit_notes.begin(), *result.message);
        result.message = joined(b.unit_notes);
    }

    const RowUnits shown_in_units = row_units(demand_side, capacity_side, units);
    const double demand_shown = demand / shown_in_units.demand.factor;
    const double capacity_shown = capacity / shown_in_units.capacity.factor;
    result.trace.push_back(
        value_row("Demand", demand_side, spec_.demand, demand_shown, shown_in_units.demand.text, b));
    result.trace.push_back(
        value_row("Capacity", capacity_side, spec_.capacity, capacity_shown, shown_in_units.capacity.text, b));
    document::CalcStep row =
        grading.determined
            ? calc_step("Utilization", "|Demand| / |Capacity|",
                        with_unit(std::fabs(demand_shown), shown_in_units.demand.text) + " / " +
                            with_unit(std::fabs(capacity_shown), shown_in_units.capacity.text),
                        grading.ratio)
            : calc_step("Utilization", "|Demand| / |Capacity|",
                        "not determined: " + grading.cause.value_or("a value could not be evaluated"), kNaN);
    if (grading.determined) {
        row.demand = demand_shown;
        row.capacity = capacity_shown;
    }
    result.trace.push_back(std::move(row));

    result.utilization = utilization;
    result.status = grade_utilization(utilization, thresholds_);
    // No verdict carries no demand or capacity that could be read as one.
    result.demand = grading.determined ? demand_shown : kNaN;
    if (grading.determined) result.capacity = capacity_shown;
    return result;
}

}  // namespace zelk::checks
