#include "checks/generic_check.hpp"

#include <cmath>
#include <limits>

#include "checks/report_text.hpp"
#include "checks/status.hpp"
#include "checks/variable_description.hpp"
#include "core/log.hpp"

namespace zelk::checks {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool is_member_deflection(const document::VarBinding& binding) {
    const auto* q = std::get_if<document::QuantitySource>(&binding.source.value);
    return q != nullptr && std::holds_alternative<document::QuantitySource::MemberDeflection>(q->value);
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
    VariableValues base;
    VariableValues shown;
    DisplayTexts texts;
    bool unresolved = false;

    for (std::size_t i = 0; i < spec_.variables.size(); ++i) {
        const document::VarBinding& binding = spec_.variables[i];
        std::optional<QuantityValue> q;
        if (bound_expressions_[i]) {
            // Over the variables bound before this one.
            const ExprOutcome v = bound_expressions_[i]->evaluate(base);
            if (v.ok()) q = QuantityValue{v.value, DimensionKind::none, std::nullopt};
        } else {
            q = resolver.resolve(std::get<document::QuantitySource>(binding.source.value));
        }
        if (!q) {
            unresolved = true;
            result.message = resolver.unresolved_message(binding.name);
            q = QuantityValue{};
        }
        if (q->location) result.location_x_frac = q->location;

        const double display = q->value / dimension_factor(units, q->kind);
        std::string unit = dimension_unit_text(units, q->kind);
        std::string text = format_report_number(display);
        if (!unit.empty()) text += " " + unit;
        base.set(binding.name, q->value);
        shown.set(binding.name, display);
        texts[binding.name] = text;
        result.trace.push_back(calc_step(binding.name, descriptions_[i], std::move(text), display, std::move(unit)));
    }

    // An expression that does not evaluate counts as NaN; its message is
    // kept unless a variable's is already there.
    const auto value_of = [&](const Expression& e, const VariableValues& values, const char* what) {
        const ExprOutcome v = e.evaluate(values);
        if (v.ok()) return v.value;
        if (!result.message) result.message = logging::format("could not evaluate the {}: {}", what, v.error);
        return kNaN;
    };
    const double demand = value_of(demand_, base, "demand");
    const double capacity = value_of(capacity_, base, "capacity");
    const double demand_shown = value_of(demand_, shown, "demand");
    const double capacity_shown = value_of(capacity_, shown, "capacity");

    const double ratio = std::fabs(capacity) > kNegligibleCapacity ? std::fabs(demand) / std::fabs(capacity)
                                                                    : std::numeric_limits<double>::infinity();
    // Nothing known about the demand or the capacity, or a variable left at
    // 0: no verdict rather than a number that may pass. The trace keeps the
    // ratio of the values it shows.
    const bool determined = !unresolved && !std::isnan(demand) && !std::isnan(capacity);
    const double utilization = determined ? ratio : kNaN;

    result.trace.push_back(
        calc_step("Demand", spec_.demand, substitute_expression_values(spec_.demand, texts), demand_shown));
    result.trace.push_back(
        calc_step("Capacity", spec_.capacity, substitute_expression_values(spec_.capacity, texts), capacity_shown));
    document::CalcStep row = calc_step("Utilization", "Demand / Capacity",
                                    format_report_number(demand_shown) + " / " + format_report_number(capacity_shown),
                                    ratio);
    row.demand = demand_shown;
    row.capacity = capacity_shown;
    result.trace.push_back(std::move(row));

    result.utilization = utilization;
    result.status = grade_utilization(utilization, thresholds_);
    result.demand = demand_shown;
    result.capacity = capacity_shown;
    return result;
}

}  // namespace zelk::checks
