// The texts of unity checks made from numbers and expressions: the one
// number format of traces, formulas and reports, the HTML escape, the
// formula with its values put in, and the report template filled from a
// calculation trace.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "document/check_results.hpp"

namespace zelk::checks {

// Four significant digits. Zero as "0"; 0.001 <= |x| < 1e6 in fixed point
// with the trailing zeros (and point) dropped ("0.4189", "12.35", "82840");
// anything else in scientific form with three decimals ("1.235e6",
// "-4.500e-5"); "NaN", "inf", "-inf".
std::string format_report_number(double x);

// One row of a calculation trace, without demand and capacity. A formula or
// substituted text of more than 500 bytes is cut there (followed by "…").
document::CalcStep calc_step(std::string label, std::string formula, std::string substituted, double value,
                             std::string unit = {});

// One term of a sum as a trace shows it: its value and its text.
struct SumTerm {
    double value = 0.0;
    std::string text;
};

// "a + b + c": the terms whose magnitude is below `kNegligibleTerm` of the
// sum's are left out (nothing, or rounding noise of nothing), "0" when none
// is left. With a sum that is not finite every term is shown.
inline constexpr double kNegligibleTerm = 1e-12;
std::string sum_text(const std::vector<SumTerm>& terms);

// "&" "<" ">" and both quotes as entities; everything else unchanged. The
// one escape of every document text that a report shows, as text or inside
// an attribute's quotes (a template may put a placeholder there).
std::string html_escape(std::string_view text);

// Variable name -> the text that stands for its value ("100 kN").
using DisplayTexts = std::unordered_map<std::string, std::string>;

// `expression` rewritten token by token: variables by their texts, numbers
// in the report format, functions lower-cased, one space between tokens
// except around parentheses and before commas. A text that does not
// tokenize comes back unchanged.
std::string substitute_expression_values(std::string_view expression, const DisplayTexts& values);

// `report_template` with its placeholders filled from `trace`: {{label}}
// gives the `substituted` text of the last step with that label, {{= expr}}
// the value of the expression over the steps' values. A placeholder that
// cannot be filled, and everything from an unterminated "{{" on, is copied
// unchanged; so are the placeholders after the fillings have put in as many
// bytes as the longest template has (`kMaxReportTemplateBytes`). The template is the user's own markup and stays markup; every
// text put into it is HTML-escaped.
std::string render_report_template(std::string_view report_template, const std::vector<document::CalcStep>& trace);

}  // namespace zelk::checks
