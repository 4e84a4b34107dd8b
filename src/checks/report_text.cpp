/*
 * Turns the numbers and formulas of a calculation trace into readable text and fills report
 * templates from it. Calculation rows are built with their texts capped in length, expressions are
 * rewritten with display values in place of identifiers, and sums are written without their
 * negligible terms. The template renderer then reads such rows back by label, either copying a
 * row's substituted text or evaluating an expression over the row values. Numbers in expressions
 * and evaluated results share one number format, and whatever is filled into a template is
 * HTML-escaped first.
 */
#include "checks/report_text.hpp"

#include <cmath>
#include <cstddef>
#include <utility>

#include "checks/expression.hpp"
#include "core/numfmt.hpp"
#include "core/text.hpp"
#include "document/check_limits.hpp"

namespace zelk::checks {
namespace {

constexpr double kFixedFrom = 0.001;
constexpr double kFixedBelow = 1e6;
constexpr int kSignificantDigits = 4;
constexpr int kScientificDecimals = 3;
// The longest formula or substituted text of one trace row: the whole
// expression stands once in its check's definition, and every entity's trace
// repeats the row.
constexpr std::size_t kMaxTraceTextBytes = 500;
// The most text that the placeholders of one rendered report put in; those
// after it are left as written, so that a report stays within a small
// multiple of its template whatever the placeholders stand for.
constexpr std::size_t kMaxPlaceholderTextBytes = document::kMaxReportTemplateBytes;

// An identifier without an entry in values keeps its own name, so a missing display text stays
// visible in the row.
std::string token_text(const ExprToken& t, const DisplayTexts& values) {
    switch (t.kind) {
        case ExprToken::Kind::Number:
            return format_report_number(t.number);
        case ExprToken::Kind::Ident: {
            const auto it = values.find(t.text);
            return it == values.end() ? t.text : it->second;
        }
        case ExprToken::Kind::Func:
            return t.text;
        case ExprToken::Kind::Op:
            return std::string(1, t.op);
        case ExprToken::Kind::LParen:
            return "(";
        case ExprToken::Kind::RParen:
            return ")";
        case ExprToken::Kind::Comma:
            return ",";
    }
    return {};
}

}  // namespace

document::CalcStep calc_step(std::string label, std::string formula, std::string substituted, double value,
                             std::string unit) {
    document::CalcStep s;
    s.label = std::move(label);
    // The size test is evaluated before either branch, so moving from formula here is sound; only
    // an overlong text takes the cutting path.
    s.formula = formula.size() > kMaxTraceTextBytes ? cut_text(formula, kMaxTraceTextBytes) : std::move(formula);
    s.substituted =
        substituted.size() > kMaxTraceTextBytes ? cut_text(substituted, kMaxTraceTextBytes) : std::move(substituted);
    s.value = value;
    s.unit = std::move(unit);
    return s;
}

// Both zeros return early because log10 of zero has no finite result. NaN and infinities fail the
// range test and go to the scientific formatter.
std::string format_report_number(double x) {
    if (x == 0.0) return "0";
    const double magnitude = std::fabs(x);
    if (magnitude >= kFixedFrom && magnitude < kFixedBelow) {
        // Four significant digits: decimals below them, or the integer
        // rounded to them (82837.5 gives 82840).
        const int decimals = kSignificantDigits - 1 - static_cast<int>(std::floor(std::log10(magnitude)));
        std::string s;
        if (decimals >= 0) {
            s = fixed_f64_text(x, decimals);
        } else {
            // With negative decimals the rounding happens left of the point: 82837.5 has decimals
            // -1 and unit 10, so 8283.75 rounds to 8284 and gives 82840.
            const double unit = std::pow(10.0, -decimals);
            s = fixed_f64_text(std::round(x / unit) * unit, 0);
        }
        // Zeros are stripped only after a decimal point; without this test 82840 would shrink to
        // 8284. The point also stops the loop, so 2.500 becomes 2.5 and 3.000 becomes 3.
        if (s.find('.') != std::string::npos) {
            while (s.back() == '0') s.pop_back();
            if (s.back() == '.') s.pop_back();
        }
        return s;
    }
    return sci_f64_text(x, kScientificDecimals);
}

std::string sum_text(const std::vector<SumTerm>& terms) {
    double total = 0.0;
    for (const SumTerm& t : terms) total += t.value;
    const bool finite = std::isfinite(total);
    std::string out;
    for (const SumTerm& t : terms) {
        // The threshold is relative to the whole sum, dropped terms included. Terms that cancel to
        // a total of zero all stay, and a total that is not finite disables the filter, so the
        // terms behind it remain visible.
        if (finite && !(std::fabs(t.value) >= kNegligibleTerm * std::fabs(total))) continue;
        if (!out.empty()) out += " + ";
        out += t.text;
    }
    return out.empty() ? std::string("0") : out;
}

// Works in one pass over the input, so the ampersands of the entities it writes are not escaped
// again.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (c == '\'') {
            out += "&#39;";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string substitute_expression_values(std::string_view expression, const DisplayTexts& values) {
    const ExprTokens tokens = expr_tokenize(expression);
    // Text that does not tokenize is returned unchanged instead of being partly substituted.
    if (!tokens.error.empty()) return std::string(expression);
    std::string out;
    const ExprToken* previous = nullptr;
    for (const ExprToken& t : tokens.tokens) {
        // Spacing is rebuilt from the token kinds, not taken from the input: with a = 2 and b = 3,
        // "max(a,b+1)" becomes "max(2, 3 + 1)".
        const bool space = previous != nullptr && t.kind != ExprToken::Kind::RParen &&
                           t.kind != ExprToken::Kind::Comma && t.kind != ExprToken::Kind::LParen &&
                           previous->kind != ExprToken::Kind::Func && previous->kind != ExprToken::Kind::LParen;
        if (space) out.push_back(' ');
        out += token_text(t, values);
        previous = &t;
    }
    return std::string(trim_white_space(out));
}

std::string render_report_template(std::string_view report_template, const std::vector<document::CalcStep>& trace) {
    // Later steps with a label replace earlier ones in both look-ups.
    std::unordered_map<std::string, const document::CalcStep*> by_label;
    VariableValues values;
    for (const document::CalcStep& step : trace) {
        by_label[step.label] = &step;
        values.set(step.label, step.value);
    }

    std::string out;
    out.reserve(report_template.size());
    std::size_t placeholder_text = 0;
    // A filling while the budget lasts, else the placeholder as written.
    const auto fill = [&](std::string filling, std::string_view placeholder) {
        // The size is added even when the filling is refused, so once the budget is exceeded every
        // later filling is refused too, however short. Sizes are counted after escaping.
        placeholder_text += filling.size();
        if (placeholder_text <= kMaxPlaceholderTextBytes) out += filling;
        else out.append(placeholder);
    };
    std::size_t i = 0;
    while (i < report_template.size()) {
        const std::size_t open = report_template.find("{{", i);
        if (open == std::string_view::npos) break;
        out.append(report_template.substr(i, open - i));
        const std::size_t close = report_template.find("}}", open + 2);
        if (close == std::string_view::npos) {
            // An opening without a closing pair ends the scan; the tail from the braces onward is
            // then copied as written.
            i = open;
            break;
        }
        const std::string_view placeholder = report_template.substr(open, close + 2 - open);
        const std::string_view inner = trim_white_space(report_template.substr(open + 2, close - open - 2));
        if (!inner.empty() && inner.front() == '=') {
            // A leading "=" evaluates the rest over the step values, whereas a bare label yields
            // that step's substituted text, not its value. Failed expressions and unknown labels
            // keep their placeholder and use no budget.
            const ExprOutcome v = expr_evaluate(inner.substr(1), values);
            if (v.ok()) {
                fill(html_escape(format_report_number(v.value)), placeholder);
            } else {
                out.append(placeholder);
            }
        } else {
            const auto it = by_label.find(std::string(inner));
            if (it != by_label.end()) {
                fill(html_escape(it->second->substituted), placeholder);
            } else {
                out.append(placeholder);
            }
        }
        // Scanning resumes behind the placeholder in the template, so braces inside a filling are
        // never expanded.
        i = close + 2;
    }
    out.append(report_template.substr(i));
    return out;
}

}  // namespace zelk::checks
