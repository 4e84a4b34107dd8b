#include "checks/generic_check.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <limits>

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

// The bound variables in SI (probe 0) and with every length (1), force (2)
// and mass (3) doubled (`ldexp` by the value's power of each). Doubling is exact in binary floating point, so the
// quotient of an expression's value over a probe and over SI is exactly 2
// to the power of its dimension wherever the expression is a product of
// powers, and anything else (a sum of unlike terms, a sine) shows as a
// power that is no integer: no dimension.
class DimensionProbe {
public:
    static constexpr double kWholePower = 1e-9;
    std::array<VariableValues, 4> values;

    Shown bind_quantity(std::string_view name, const QuantityValue& q, const DisplayUnits& units) {
        const Dimension d = dimension_of(q.kind);
        values[0].set(name, q.value);
        values[1].set(name, std::ldexp(q.value, d.length));
        values[2].set(name, std::ldexp(q.value, d.force));
        values[3].set(name, std::ldexp(q.value, d.mass));
        return {q.value / dimension_factor(units, q.kind), dimension_unit_text(units, q.kind)};
    }

    // A variable bound to an expression over the ones before it: shown in
    // the document's unit of its dimension, or in SI without a unit when it
    // has none that can be told.
    Shown bind_expression(std::string_view name, const Expression& e, double value, const DisplayUnits& units) {
        const std::array<double, 4> v = over_probes(e, value);
        for (std::size_t k = 0; k < values.size(); ++k) values[k].set(name, v[k]);
        const std::optional<Dimension> d = dimension_from(v);
        if (!d) return {value, {}};
        const UnitOf unit = unit_of(*d, units);
        return {value / unit.factor, unit.text};
    }

    std::optional<Dimension> dimension(const Expression& e, double value) const {
        return dimension_from(over_probes(e, value));
    }

private:
    std::array<double, 4> over_probes(const Expression& e, double value) const {
        std::array<double, 4> v{value, 0.0, 0.0, 0.0};
        for (std::size_t k = 1; k < values.size(); ++k) {
            const ExprOutcome o = e.evaluate(values[k]);
            v[k] = o.ok() ? o.value : std::numeric_limits<double>::quiet_NaN();
        }
        return v;
    }

    static std::optional<Dimension> dimension_from(const std::array<double, 4>& v) {
        if (!std::isfinite(v[0]) || v[0] == 0.0) return std::nullopt;
        std::array<int, 3> powers{};
        for (std::size_t k = 1; k < v.size(); ++k) {
            if (!std::isfinite(v[k]) || v[k] == 0.0) return std::nullopt;
            const double power = std::log2(v[k] / v[0]);
            if (!(std::fabs(power - std::round(power)) <= kWholePower)) return std::nullopt;
            powers[k - 1] = static_cast<int>(std::round(power));
        }
        return Dimension{powers[0], powers[1], powers[2]};
    }
};

// Whether `expression` reads any of `names`.
bool reads_any(std::string_view expression, const std::vector<std::string>& names) {
    if (names.empty()) return false;
    for (const ExprToken& t : expr_tokenize(expression).tokens)
        if (t.kind == ExprToken::Kind::Ident && std::find(names.begin(), names.end(), t.text) != names.end())
            return true;
    return false;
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
    // The variables in SI, and again with every length, force and mass
    // doubled in turn: an expression's value over each probe tells its
    // dimension, so that its value is shown in the document's unit of that
    // dimension.
    DimensionProbe probe;
    DisplayTexts texts;
    bool unresolved = false;
    // Variables without a value, and those computed from them.
    std::vector<std::string> without_value;
    // The variables as shown, for the unit conversion between the numbers
    // a row shows and its value.
    VariableValues as_shown;

    for (std::size_t i = 0; i < spec_.variables.size(); ++i) {
        const document::VarBinding& binding = spec_.variables[i];
        std::optional<QuantityValue> q;
        std::optional<Shown> derived;
        if (bound_expressions_[i]) {
            // Over the variables bound before this one.
            const ExprOutcome v = bound_expressions_[i]->evaluate(probe.values[0]);
            if (v.ok()) {
                q = QuantityValue{v.value, DimensionKind::none, std::nullopt};
                derived = probe.bind_expression(binding.name, *bound_expressions_[i], v.value, units);
            }
        } else {
            q = resolver.resolve(std::get<document::QuantitySource>(binding.source.value));
        }
        if (!q) {
            // Bound to 0 so that the rest evaluates, but shown as what it
            // is: no value.
            unresolved = true;
            result.message = resolver.unresolved_message(binding.name);
            probe.bind_quantity(binding.name, QuantityValue{}, units);
            without_value.push_back(binding.name);
            texts[binding.name] = binding.name + " (not resolved)";
            result.trace.push_back(calc_step(binding.name, descriptions_[i], "not resolved", kNaN));
            continue;
        }
        if (q->location) result.location_x_frac = q->location;

        Shown shown = derived ? *derived : probe.bind_quantity(binding.name, *q, units);
        if (derived && reads_any(std::get<std::string>(binding.source.value), without_value)) {
            without_value.push_back(binding.name);
            texts[binding.name] = binding.name + " (not determined)";
            result.trace.push_back(calc_step(binding.name, descriptions_[i], "not determined: it reads a variable "
                                                                             "that has no value", kNaN));
            continue;
        }
        std::string text = format_report_number(shown.value);
        if (!shown.unit.empty()) text += " " + shown.unit;
        texts[binding.name] = text;
        as_shown.set(binding.name, shown.value);
        result.trace.push_back(calc_step(binding.name, descriptions_[i], std::move(text), shown.value,
                                         std::move(shown.unit)));
    }

    // An expression that does not evaluate counts as NaN; its message is
    // kept unless a variable's is already there.
    const auto value_of = [&](const Expression& e, const char* what) {
        const ExprOutcome v = e.evaluate(probe.values[0]);
        if (v.ok()) return v.value;
        if (!result.message) result.message = logging::format("could not evaluate the {}: {}", what, v.error);
        return kNaN;
    };
    const double demand = value_of(demand_, "demand");
    const double capacity = value_of(capacity_, "capacity");

    const double ratio = std::fabs(capacity) > kNegligibleCapacity ? std::fabs(demand) / std::fabs(capacity)
                                                                    : std::numeric_limits<double>::infinity();
    // Nothing known about the demand or the capacity, or a variable left at
    // 0: no verdict rather than a number that may pass.
    const bool determined = !unresolved && !std::isnan(demand) && !std::isnan(capacity);
    const double utilization = determined ? ratio : kNaN;

    // Demand and capacity in one unit, so that the row's quotient is the
    // utilisation: the document's unit of their common dimension, else SI.
    const std::optional<Dimension> demand_dim = probe.dimension(demand_, demand);
    const std::optional<Dimension> capacity_dim = probe.dimension(capacity_, capacity);
    std::optional<Dimension> common;
    if (demand_dim && capacity_dim && *demand_dim == *capacity_dim) common = demand_dim;
    if (!demand_dim && capacity_dim && demand == 0.0) common = capacity_dim;
    if (demand_dim && !capacity_dim && capacity == 0.0) common = demand_dim;
    const DisplayUnits& si = si_units();
    const UnitOf demand_unit = common ? unit_of(*common, units) : demand_dim ? unit_of(*demand_dim, si) : UnitOf{};
    const UnitOf capacity_unit =
        common ? unit_of(*common, units) : capacity_dim ? unit_of(*capacity_dim, si) : UnitOf{};
    const double demand_shown = demand / demand_unit.factor;
    const double capacity_shown = capacity / capacity_unit.factor;
    const auto with_unit = [](double v, const std::string& unit) {
        std::string text = format_report_number(v);
        if (!unit.empty()) text += " " + unit;
        return text;
    };

    // A value that could not be evaluated says so in its row, beside the
    // formula with what is known of it.
    const auto value_row = [&](const char* label, const Expression& e, const std::string& expression, double value,
                               double shown, const std::optional<Dimension>& dimension, const std::string& unit) {
        std::string text = substitute_expression_values(expression, texts);
        if (std::isnan(value) || reads_any(expression, without_value))
            return calc_step(label, expression, text + " (not determined)", kNaN);
        // The numbers shown, put into the expression, give the value in
        // other units where the document's units do not multiply out (m²
        // times MPa is 1000 kN): the factor is shown.
        const ExprOutcome over_shown = e.evaluate(as_shown);
        if (dimension && over_shown.ok() && std::isfinite(over_shown.value) && over_shown.value != 0.0 &&
            std::isfinite(shown) && shown != 0.0) {
            const double conversion = shown / over_shown.value;
            if (!(std::fabs(conversion - 1.0) <= kSameUnits))
                text += logging::format("  (\u00d7 {}: unit conversion to {})", format_report_number(conversion),
                                        unit.empty() ? std::string("SI") : unit);
        }
        return calc_step(label, expression, std::move(text), shown, unit);
    };
    result.trace.push_back(
        value_row("Demand", demand_, spec_.demand, demand, demand_shown, demand_dim, demand_unit.text));
    result.trace.push_back(
        value_row("Capacity", capacity_, spec_.capacity, capacity, capacity_shown, capacity_dim, capacity_unit.text));
    document::CalcStep row =
        determined ? calc_step("Utilization", "|Demand| / |Capacity|",
                               with_unit(std::fabs(demand_shown), demand_unit.text) + " / " +
                                   with_unit(std::fabs(capacity_shown), capacity_unit.text),
                               ratio)
                   : calc_step("Utilization", "|Demand| / |Capacity|",
                               "not determined: " + result.message.value_or("a value could not be evaluated"), kNaN);
    if (determined) {
        row.demand = demand_shown;
        row.capacity = capacity_shown;
    }
    result.trace.push_back(std::move(row));

    result.utilization = utilization;
    result.status = grade_utilization(utilization, thresholds_);
    // No verdict carries no demand or capacity that could be read as one.
    result.demand = determined ? demand_shown : kNaN;
    if (determined) result.capacity = capacity_shown;
    return result;
}

}  // namespace zelk::checks
