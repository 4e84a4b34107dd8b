/*
 * Two analyses run over a parsed expression and the values of its nodes: one derives the unit of
 * the result, the other words why a value is not finite. Both rely on nodes being stored after
 * their inputs. The unit walk therefore settles each node in one forward pass from units already
 * found, and the first non-finite value in node order is the cause, not a consequence. Notes
 * gathered during the walk are returned with the unit, and an unknown unit passes through later
 * arithmetic without raising further notes.
 */
#include "checks/expression_analysis.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "checks/report_text.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace zelk::checks {
namespace {

// An exponent within this of a whole number is that number.
constexpr double kWholePower = 1e-9;
constexpr const char* kShownWithoutUnit = "its value is shown in SI without a unit";

using Kind = ExprNode::Kind;

ValueUnit unknown() { return {}; }

// True for a bare number and for a known unit whose powers are all zero, such as a length over a
// length. An unknown unit is not dimensionless.
bool dimensionless(const ValueUnit& u) {
    return u.state == ValueUnit::State::plain || (u.is_known() && u.dimension == Dimension{});
}

bool within_shown_powers(double power) { return std::fabs(power) <= kMaxUnitPower; }

std::string beyond_shown_powers() { return logging::format("powers beyond \u00b1{}", kMaxUnitPower); }

bool within_shown_powers(const Dimension& d) {
    return within_shown_powers(d.length) && within_shown_powers(d.force) && within_shown_powers(d.mass);
}

// `d` to the power `p`, or why it has no unit that can be shown.
struct Raised {
    // Empty when any power fails; `whole` then tells a fractional power from one that is too
    // large.
    std::optional<Dimension> dimension;
    bool whole = true;  // every power of the result whole
};

// Multiplies each power by `p` and stops at the first that fails. Length 2 to the power 0.5 gives
// length 1; length 3 gives 1.5, so `whole` turns false and there is no dimension.
Raised raised(const Dimension& d, double p) {
    Raised out;
    Dimension r;
    for (const auto& [from, to] : {std::pair{d.length, &r.length}, {d.force, &r.force}, {d.mass, &r.mass}}) {
        const double v = from * p;
        // Tested before the whole-number check: infinity minus infinity is NaN, which would report
        // an overflowing power as a fractional one. Here `whole` stays true, so the caller writes
        // a note.
        if (std::isinf(v)) return out;
        // Written as a negated comparison so that NaN, as from a zero power times an infinite `p`,
        // also counts as not whole.
        if (!(std::fabs(v - std::round(v)) <= kWholePower)) {
            out.whole = false;
            return out;
        }
        // Bounded before it is made a whole number.
        if (!within_shown_powers(std::round(v))) return out;
        *to = static_cast<int>(std::round(v));
    }
    out.dimension = r;
    return out;
}

// Serves one run: the units are appended and the notes are moved out. It keeps references only, so
// the expression, values and tables must outlive it.
class UnitWalk {
public:
    UnitWalk(const Expression& e, const std::vector<double>& values, const VariableUnits& variables,
             const DisplayUnits& units)
        : e_(e), values_(values), variables_(variables), units_(units) {}

    // An expression that did not parse has no nodes and gives the default result without notes.
    ExpressionUnits run() {
        ExpressionUnits out;
        const std::vector<ExprNode>& nodes = e_.nodes();
        if (nodes.empty()) return out;
        units_of_.reserve(nodes.size());
        for (const ExprNode& n : nodes) units_of_.push_back(unit_of_node(n));
        out.unit = units_of_.back();
        out.notes = std::move(notes_);
        return out;
    }

private:
    // Valid only for inputs of the node being worked on or of earlier ones, since later units have
    // not been pushed yet.
    ValueUnit input(const ExprNode& n, std::size_t k) const { return units_of_[n.inputs[k]]; }

    // Both sides of a sum or a comparison in one unit; a plain number takes
    // the other side's.
    ValueUnit alike(const ExprNode& n, const char* does) {
        const ValueUnit a = input(n, 0);
        const ValueUnit b = input(n, 1);
        if (a.state == ValueUnit::State::unknown || b.state == ValueUnit::State::unknown) return unknown();
        if (a.state == ValueUnit::State::plain) return b;
        // Dimensions must match exactly here. A known unit with all powers zero is not plain, so
        // adding a ratio of two lengths to a length gets a note, while adding the number 2 does
        // not.
        if (b.state == ValueUnit::State::plain || a.dimension == b.dimension) return a;
        notes_.push_back(logging::format(
            "{} quantities of different units: {} and {}", does,
            text_with_unit(e_.text_of(e_.nodes()[n.inputs[0]]), a.dimension, units_),
            text_with_unit(e_.text_of(e_.nodes()[n.inputs[1]]), b.dimension, units_)));
        // Said once, where it happens.
        return unknown();
    }

    // A product (sign +1) or a quotient (-1). Both inputs' powers are
    // within the bound, so their sum is an int.
    ValueUnit product(const ExprNode& n, int sign) {
        const ValueUnit a = input(n, 0);
        const ValueUnit b = input(n, 1);
        if (a.state == ValueUnit::State::unknown || b.state == ValueUnit::State::unknown) return unknown();
        if (a.state == ValueUnit::State::plain && b.state == ValueUnit::State::plain) return a;
        // Division subtracts powers: length 2 over length 1 gives 2 - 1 = 1. Length over length
        // gives all zeros, which is known rather than plain.
        const Dimension d{a.dimension.length + sign * b.dimension.length, a.dimension.force + sign * b.dimension.force,
                          a.dimension.mass + sign * b.dimension.mass};
        // Giving up the unit here also keeps an excessive power out of the sums of later products.
        if (!within_shown_powers(d)) {
            notes_.push_back(logging::format("makes a unit of {} in {}: {}", beyond_shown_powers(),
                                             quoted_expression(e_.text_of(n)), kShownWithoutUnit));
            return unknown();
        }
        return ValueUnit::of(d);
    }

    // `base` (a known dimension) to `exponent`: unknown where a power is no
    // whole number (as for any value whose unit is not known), and told,
    // `does` saying what makes it ("raises 'W' in m³ to the power 1e10"),
    // where a power goes beyond those a unit is shown with.
    ValueUnit raised_unit(const Dimension& base, double exponent, const std::string& does) {
        const Raised r = raised(base, exponent);
        if (r.dimension) return ValueUnit::of(*r.dimension);
        if (r.whole)
            notes_.push_back(logging::format("{}, which makes {}: {}", does, beyond_shown_powers(), kShownWithoutUnit));
        return unknown();
    }

    std::string base_text(const ExprNode& n, const Dimension& base) const {
        return text_with_unit(e_.text_of(e_.nodes()[n.inputs[0]]), base, units_);
    }

    // The base to a power: a plain exponent, whose value is known.
    ValueUnit power(const ExprNode& n) {
        const ValueUnit base = input(n, 0);
        const ValueUnit exponent = input(n, 1);
        if (base.state == ValueUnit::State::unknown || exponent.state == ValueUnit::State::unknown) return unknown();
        if (base.state == ValueUnit::State::plain && exponent.state == ValueUnit::State::plain) return base;
        // The value of the exponent does not matter here, so this works even without node values.
        if (dimensionless(base) && dimensionless(exponent)) return ValueUnit::of({});
        // With a dimension in the base, the result's unit depends on the exponent's value. Without
        // node values it cannot be told, and the check on empty also guards the index below.
        if (exponent.state != ValueUnit::State::plain || values_.empty()) return unknown();
        const double p = values_[n.inputs[1]];
        return raised_unit(base.dimension, p,
                           logging::format("raises {} to the power {}", base_text(n, base.dimension),
                                           format_report_number(p)));
    }

    ValueUnit call(const ExprNode& n) {
        if (n.inputs.size() == 2 && (n.name == "min" || n.name == "max")) return alike(n, "compares");
        if (n.inputs.size() == 2 && n.name == "pow") return power(n);
        if (n.inputs.size() != 1) return unknown();
        const ValueUnit a = input(n, 0);
        if (n.name == "abs") return a;
        if (n.name == "sqrt") {
            // Plain and unknown pass through. For a known unit the powers are halved: an area
            // (length 2) becomes length 1, while a length alone would need 0.5 and becomes unknown
            // without a note.
            if (a.state != ValueUnit::State::known) return a;
            return raised_unit(a.dimension, 0.5, "takes the square root of " + base_text(n, a.dimension));
        }
        // sin, cos, tan, exp, ln: a number without a unit.
        if (a.state == ValueUnit::State::known) return ValueUnit::of({});
        // A plain argument stays plain and an unknown one stays unknown.
        return a;
    }

    ValueUnit unit_of_node(const ExprNode& n) {
        switch (n.kind) {
            case Kind::Number:
                return ValueUnit::plain_number();
            case Kind::Variable:
                return variables_.find(n.name);
            case Kind::Negate:
                return input(n, 0);
            case Kind::Add:
            case Kind::Subtract:
                return alike(n, "adds");
            case Kind::Multiply:
                return product(n, 1);
            case Kind::Divide:
                return product(n, -1);
            case Kind::Power:
                return power(n);
            case Kind::Call:
                return call(n);
        }
        return unknown();
    }

    const Expression& e_;
    // Indexed like the expression's nodes, or empty when there are no values.
    const std::vector<double>& values_;
    const VariableUnits& variables_;
    const DisplayUnits& units_;
    // Entry i is the unit of node i; its size during the walk is the index of the node being
    // worked on.
    std::vector<ValueUnit> units_of_;
    std::vector<std::string> notes_;
};

}  // namespace

// Replacing in place keeps one entry per name, so the search in `find` has a single possible
// match.
void VariableUnits::set(std::string_view name, const ValueUnit& unit) {
    for (auto& [key, u] : entries_) {
        if (key == name) {
            u = unit;
            return;
        }
    }
    entries_.emplace_back(std::string(name), unit);
}

// A name that was never set gets the same default unit as `unknown()`, so it silences notes on the
// sums and products that use it.
ValueUnit VariableUnits::find(std::string_view name) const {
    for (const auto& [key, u] : entries_)
        if (key == name) return u;
    return {};
}

// `node_values` may be empty; units are still derived, except for a power whose base has a
// dimension. Square roots need no values, as their exponent is fixed.
ExpressionUnits expression_units(const Expression& e, const std::vector<double>& node_values,
                                 const VariableUnits& variables, const DisplayUnits& units) {
    return UnitWalk(e, node_values, variables, units).run();
}

std::string quoted_expression(std::string_view text) {
    return "'" + cut_text(text, kMaxQuotedExpressionBytes) + "'";
}

std::string text_with_unit(std::string_view text, const Dimension& dimension, const DisplayUnits& units) {
    const UnitOf unit = unit_of(dimension, units);
    if (unit.text.empty()) return quoted_expression(text) + " without a unit";
    return logging::format("{} in {}", quoted_expression(text), unit.text);
}

// Returns an empty text when every value is finite. For 1/0 + 2 both the quotient and the sum are
// infinite, but the quotient comes first, so the answer is that '1/0' divides by zero. The values
// must belong to this expression, as their index selects the node.
std::string why_not_finite(const Expression& e, const std::vector<double>& node_values,
                           const std::unordered_map<std::string, std::string>& variable_reasons,
                           bool whole_as_it) {
    std::size_t k = 0;
    while (k < node_values.size() && std::isfinite(node_values[k])) ++k;
    if (k == node_values.size()) return {};
    const ExprNode& n = e.nodes()[k];
    const std::string_view text = e.text_of(n);
    // Every input of the first node that is not finite is finite.
    const std::string who =
        whole_as_it && text == trim_white_space(e.text()) ? std::string("it") : quoted_expression(text);
    const bool infinite = std::isinf(node_values[k]);
    // Safe to read for any input of node k, because inputs have lower indexes and so hold values
    // already seen to be finite.
    const auto in = [&](std::size_t i) { return node_values[n.inputs[i]]; };
    switch (n.kind) {
        case Kind::Variable: {
            std::string out = logging::format("{} is {}", quoted_expression(n.name), infinite ? "infinite" : "not a number");
            const auto reason = variable_reasons.find(n.name);
            if (reason != variable_reasons.end() && !reason->second.empty()) out += " (" + reason->second + ")";
            return out;
        }
        case Kind::Number:
            return who + " is a number too large";
        case Kind::Divide:
            // A zero divisor is named first; a quotient such as 1e300/1e-300 falls through to the
            // overflow text.
            if (in(1) == 0.0) return who + (in(0) == 0.0 ? " divides zero by zero" : " divides by zero");
            break;
        case Kind::Power:
            if (in(0) == 0.0 && in(1) < 0.0) return who + " raises zero to a negative power";
            // An infinite result is left out because a negative base can also overflow with a
            // whole exponent: (-10)^401 is reported as an overflow, (-8)^0.5 as this fault.
            if (in(0) < 0.0 && !infinite) return who + " raises a negative number to a power that is no whole number";
            break;
        case Kind::Call:
            if (n.name == "sqrt" && in(0) < 0.0) return who + " takes the square root of a negative number";
            if (n.name == "ln" && in(0) == 0.0) return who + " takes the logarithm of zero";
            if (n.name == "ln" && in(0) < 0.0) return who + " takes the logarithm of a negative number";
            if (n.name == "pow" && in(0) == 0.0 && in(1) < 0.0) return who + " raises zero to a negative power";
            if (n.name == "pow" && in(0) < 0.0 && !infinite)
                return who + " raises a negative number to a power that is no whole number";
            break;
        default:
            break;
    }
    // Reached when no specific cause matched, as for 1e200*1e200, whose finite inputs give
    // infinity.
    return who + (infinite ? " overflows" : " is not a number");
}

}  // namespace zelk::checks
