// The expression language of generic checks and report templates, and the
// texts made from expressions and numbers: values of well-formed
// expressions, the code and message of every malformed one, the report number
// format, substituted formulas, rendered templates and the HTML escape.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "checks/expression.hpp"
#include "checks/messages.hpp"
#include "checks/report_text.hpp"

namespace zelk::checks {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;

VariableValues variables() {
    VariableValues v;
    v.set("a", 0.1);
    v.set("b", 4.0);
    v.set("x", 5.0);
    v.set("y", 2.0);
    v.set("L", 6.0);
    v.set("n", kNaN);
    v.set("pi", 7.0);
    v.set("span length", 6.5);
    v.set("", 3.0);
    return v;
}

// "2^2^...^2" with `n` powers: right-associative, so nested n deep.
std::string power_tower(int n) {
    std::string s = "2";
    for (int k = 0; k < n; ++k) s += "^2";
    return s;
}

TEST(Expression, Values) {
    struct Case {
        const char* text;
        double value;
    };
    const std::vector<Case> cases = {
        // precedence and associativity
        {"2 + 3 * 4", 14.0},
        {"(2 + 3) * 4", 20.0},
        {"8 / 2 / 2", 2.0},
        {"1 - 2 - 3", -4.0},
        {"2^3^2", 512.0},
        // prefix signs: binding below "^", above "*", never popping a "^"
        {"-2^2", -4.0},
        {"(-2)^2", 4.0},
        {"--2", 2.0},
        {"+2", 2.0},
        {"2*-3", -6.0},
        {"2--3", 5.0},
        {"-2*3", -6.0},
        {"2^-1", 0.5},
        {"2 * 3^-1", 2.0 / 3.0},
        {"1 + 2^-1", 1.5},
        {"max(a, b^-1)", 0.25},
        {"2^-1^2", 0.5},
        // functions, names case-insensitive
        {"SQRT(16)", 4.0},
        {"Sqrt (16)", 4.0},
        {"abs(-3)", 3.0},
        {"ln(exp(2))", 2.0},
        {"sin(0) + cos(0) + tan(0)", 1.0},
        {"pow(2, 10)", 1024.0},
        {"max(1, 2)", 2.0},
        {"min(1, 2)", 1.0},
        // comparisons inside min and max with a NaN: the number wins
        {"min(n, 1)", 1.0},
        {"max(n, 1)", 1.0},
        {"max(1, n)", 1.0},
        {"min(1, n)", 1.0},
        // constants, numbers and names
        {"PI", kPi},
        {"pI", kPi},
        {"{{pi}}", 7.0},
        {"{{ span length }}", 6.5},
        {"{{}}", 3.0},
        {"L", 6.0},
        {"5.", 5.0},
        {".5", 0.5},
        {"1E+3", 1000.0},
        {"2.5e-1", 0.25},
        {"1e400", kInf},
        {"1e-400", 0.0},
        {"0.000e99999", 0.0},
        {"1/0", kInf},
        {"\u00a02\u3000+\t3\u2003", 5.0},
    };
    const VariableValues v = variables();
    for (const Case& c : cases) {
        const ExprOutcome got = expr_evaluate(c.text, v);
        ASSERT_TRUE(got.ok()) << c.text << ": " << got.error;
        EXPECT_DOUBLE_EQ(got.value, c.value) << c.text;
    }
    const ExprOutcome nan = expr_evaluate("0/0", v);
    ASSERT_TRUE(nan.ok());
    EXPECT_TRUE(std::isnan(nan.value));
    const ExprOutcome negative_zero = expr_evaluate("-0", v);
    EXPECT_TRUE(negative_zero.ok() && negative_zero.value == 0.0 && std::signbit(negative_zero.value));
}

// Each fault by its code; its whole text where users are promised it, else
// the name it tells.
TEST(Expression, Messages) {
    namespace m = messages;
    struct Case {
        std::string text;
        std::string_view code;
        const char* message;  // whole where promised, else the name told
        bool whole = true;
    };
    const std::vector<Case> cases = {
        {"", m::kExprMalformed.code, "malformed expression"},
        {"   ", m::kExprMalformed.code, "malformed expression"},
        {"2 +", m::kExprMalformed.code, "malformed expression"},
        {"1 2", m::kExprMalformed.code, "malformed expression"},
        {"2x", m::kExprMalformed.code, "malformed expression"},        // x is known
        {"2z", m::kExprUnknownVariable.code, "unknown variable `z`"},  // the unknown name is met first
        {"a.5", m::kExprMalformed.code, "malformed expression"},
        {"(1, 2)", m::kExprMalformed.code, "malformed expression"},
        {"()", m::kExprMalformed.code, "malformed expression"},
        {"max(1,)", m::kExprMalformed.code, "malformed expression"},
        {"(1 + 2", m::kExprMismatchedParentheses.code, "mismatched parentheses"},
        {"1 + 2)", m::kExprMismatchedParentheses.code, "mismatched parentheses"},
        {"sin(", m::kExprMismatchedParentheses.code, "mismatched parentheses"},
        {"l", m::kExprUnknownVariable.code, "unknown variable `l`"},  // names are case-sensitive
        {"log(10)", m::kExprUnknownFunction.code, "unknown function `log`"},
        {"pi(1)", m::kExprUnknownFunction.code, "unknown function `pi`"},
        {"x (y)", m::kExprUnknownFunction.code, "unknown function `x`"},
        {"sin()", m::kExprMissingArguments.code, "`sin` missing arguments"},
        {"pow(2)", m::kExprMissingArguments.code, "`pow` missing arguments"},
        {"2*pow(3)", m::kExprMissingArguments.code, "`pow` missing arguments"},
        {"max(1, 2, 3)", m::kExprTooManyArguments.code, "`max`", false},
        {"max(1,2,3) + sqrt()", m::kExprTooManyArguments.code, "`max`", false},
        {"sqrt(z)", m::kExprUnknownVariable.code, "unknown variable `z`"},
        {"a.b", m::kExprUnexpectedCharacter.code, "unexpected character '.' in expression"},
        {"3 \u00d7 2", m::kExprUnexpectedCharacter.code, "unexpected character '\u00d7' in expression"},
        {"3 \u2212 2", m::kExprUnexpectedCharacter.code, "unexpected character '\u2212' in expression"},
        {"\u03b1 + 1", m::kExprUnexpectedCharacter.code, "unexpected character '\u03b1' in expression"},
        {"#", m::kExprUnexpectedCharacter.code, "unexpected character '#' in expression"},
        {"{x}", m::kExprUnexpectedCharacter.code, "unexpected character '{' in expression"},
        {"}", m::kExprUnexpectedCharacter.code, "unexpected character '}' in expression"},
        {"1e", m::kExprBadNumber.code, "bad number '1e'"},
        {"1e+", m::kExprBadNumber.code, "bad number '1e+'"},
        {"1.2.3", m::kExprBadNumber.code, "bad number '1.2.3'"},
        {"2e5e1", m::kExprBadNumber.code, "bad number '2e5e1'"},
        {"{{x}", m::kExprUnterminatedBraces.code, "unterminated '{{' in expression"},
        {"{{", m::kExprUnterminatedBraces.code, "unterminated '{{' in expression"},
        {"{{}", m::kExprUnterminatedBraces.code, "unterminated '{{' in expression"},
        // deep nesting is refused, not a crash of the stack
        {std::string(100000, '(') + "1" + std::string(100000, ')'), m::kExprNestedTooDeeply.code, "", false},
        {std::string(100000, '-') + "1", m::kExprNestedTooDeeply.code, "", false},
        {power_tower(100000), m::kExprNestedTooDeeply.code, "", false},
    };
    const VariableValues v = variables();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const ExprOutcome got = expr_evaluate(c.text, v);
        EXPECT_EQ(got.code, c.code) << got.error;
        if (c.whole) {
            EXPECT_EQ(got.error, c.message);
        } else {
            EXPECT_NE(got.error.find(c.message), std::string::npos) << got.error;
        }
    }
    // A fault of the lexer keeps its code with the tokens.
    const ExprTokens bad = expr_tokenize("1 # 2");
    EXPECT_EQ(bad.code, m::kExprUnexpectedCharacter.code);
    EXPECT_TRUE(expr_tokenize("1 + 2").code.empty());
}

// The outcome of evaluating `text` on a thread of its own with a stack of
// `stack_bytes`.
ExprOutcome evaluated_on_a_stack_of(std::size_t stack_bytes, const std::string& text) {
    struct Call {
        const std::string* text;
        ExprOutcome outcome;
    } call{&text, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    EXPECT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
    pthread_t thread;
    const auto body = [](void* data) -> void* {
        auto* c = static_cast<Call*>(data);
        c->outcome = expr_evaluate(*c->text, {});
        return nullptr;
    };
    EXPECT_EQ(pthread_create(&thread, &attributes, body, &call), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    return call.outcome;
}

// Nesting within the limit that fills a small stack (a process's stack
// limit of 128 KiB gives its call thread that much) is refused by a message,
// never a crash of the stack; a larger stack reads the same text.
TEST(Expression, NestingThatFillsTheStackIsRefused) {
    struct Case {
        std::string open;
        std::string close;
    };
    const std::vector<Case> cases = {{"abs(", ")"}, {"max(1,", ")"}, {"(", ")"}, {"-", ""}};
    constexpr int kLevels = 120;  // within the count limit
    for (const Case& c : cases) {
        std::string text;
        for (int k = 0; k < kLevels; ++k) text += c.open;
        text += "2";
        for (int k = 0; k < kLevels; ++k) text += c.close;
        SCOPED_TRACE(text.substr(0, 12));
        const ExprOutcome small = evaluated_on_a_stack_of(std::size_t{64} << 10, text);
        EXPECT_EQ(small.code, messages::kExprFillsTheStack.code) << small.error;
        // The message tells how many levels were read: fewer than written.
        int told = 0;
        for (const char ch : small.error) {
            if (ch >= '0' && ch <= '9') told = 10 * told + (ch - '0');
        }
        EXPECT_GT(told, 0) << small.error;
        EXPECT_LE(told, kLevels) << small.error;
        const ExprOutcome large = evaluated_on_a_stack_of(std::size_t{8} << 20, text);
        ASSERT_TRUE(large.ok()) << large.error;
        EXPECT_EQ(large.value, 2.0);
    }
}

TEST(Expression, LongSumsAndRepeatedEvaluationOfOneParse) {
    std::string sum = "1";
    for (int k = 1; k < 200000; ++k) sum += "+1";
    const ExprOutcome got = expr_evaluate(sum, {});
    ASSERT_TRUE(got.ok()) << got.error;
    EXPECT_EQ(got.value, 200000.0);

    // One parse, many variable tables; a later binding of a name wins.
    const Expression e("M / (W * fy)");
    VariableValues v;
    v.set("M", 45000.0);
    v.set("W", 5.57e-4);
    EXPECT_EQ(e.evaluate(v).error, "unknown variable `fy`");
    EXPECT_EQ(e.evaluate(v).code, messages::kExprUnknownVariable.code);
    v.set("fy", 235e6);
    EXPECT_DOUBLE_EQ(e.evaluate(v).value, 45000.0 / (5.57e-4 * 235e6));
    v.set("M", 0.0);
    EXPECT_EQ(e.evaluate(v).value, 0.0);
}

TEST(ReportNumber, Format) {
    struct Case {
        double value;
        const char* text;
    };
    const std::vector<Case> cases = {
        {0.0, "0"},          {-0.0, "0"},          {1.0, "1"},           {1.5, "1.5"},
        {100.0, "100"},      {0.001, "0.001"},     {2.0 / 3.0, "0.6667"}, {0.00123456, "0.001235"},
        {12.34567, "12.35"}, {-2.5, "-2.5"},       {0.85234, "0.8523"},  {999999.99999, "1000000"},
        {82837.5, "82840"},  {-123456.0, "-123500"}, {1234.5678, "1235"}, {9.99996, "10"},
        {0.0012, "0.0012"},  {45.0, "45"},
        {1234567.0, "1.235e6"}, {1000000.0, "1.000e6"}, {-0.000045, "-4.500e-5"}, {0.0009999, "9.999e-4"},
        {1e-10, "1.000e-10"}, {0.0004, "4.000e-4"}, {kNaN, "NaN"},       {kInf, "inf"},
        {-kInf, "-inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_report_number(c.value), c.text) << c.value;
}

TEST(ReportText, SubstitutedFormulas) {
    const DisplayTexts values = {{"N_Ed", "100 kN"}, {"fy", "235 MPa"}, {"a", "1"}, {"b", "2"}, {"x", "5"},
                                 {"span length", "6 m"}};
    struct Case {
        const char* formula;
        const char* substituted;
    };
    const std::vector<Case> cases = {
        {"N_Ed / (2 * fy)", "100 kN /(2 * 235 MPa)"},
        {"max(a, b)", "max(1, 2)"},
        {"-x", "- 5"},
        {"2*-3", "2 * - 3"},
        {"SQRT( x )", "sqrt(5)"},
        {"2.50 + 1e3 + pi", "2.5 + 1000 + 3.142"},
        {"{{ span length }} / 250", "6 m / 250"},
        {"unknown + 1", "unknown + 1"},
        {"3 \u00d7 2", "3 \u00d7 2"},  // does not tokenize: unchanged
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(substitute_expression_values(c.formula, values), c.substituted) << c.formula;
}

TEST(ReportText, TemplatesFromTheTrace) {
    std::vector<document::CalcStep> trace(6);
    trace[0] = {"Demand", "M", "40 kN\u00b7m", 40.0, "", {}, {}};
    trace[1] = {"Demand", "M", "50 kN\u00b7m", 50.0, "", {}, {}};  // the later step of a label wins
    trace[2] = {"Capacity", "W fy", "100 kN\u00b7m", 100.0, "", {}, {}};
    trace[3] = {"Note", "x", "<script>&", 0.0, "", {}, {}};
    trace[4] = {"Quote", "x", "1\" onmouseover=\"alert(1)", 0.0, "", {}, {}};
    trace[5] = {"Quote2", "x", "1' onmouseover='alert(1)", 0.0, "", {}, {}};
    struct Case {
        const char* report_template;
        const char* rendered;
    };
    const std::vector<Case> cases = {
        {"u = {{= Demand / Capacity}}", "u = 0.5"},
        {"{{=1/0}}", "inf"},
        {"<b>{{Demand}}</b>", "<b>50 kN\u00b7m</b>"},  // the template stays markup
        {"{{ Demand }}", "50 kN\u00b7m"},
        {"{{demand}}", "{{demand}}"},
        {"{{= log(2)}} then {{Capacity}}", "{{= log(2)}} then 100 kN\u00b7m"},
        {"a {{ b", "a {{ b"},
        {"{ x } and }}", "{ x } and }}"},
        {"{{= {{b}} + 1 }}", "{{= {{b}} + 1 }}"},
        {"{{}}", "{{}}"},
        {"{{=}}", "{{=}}"},
        {"{{Note}}", "&lt;script&gt;&amp;"},  // values put in are escaped
        // also inside an attribute: a value cannot close the quotes and add one
        {"<b title=\"{{Quote}}\">x</b>", "<b title=\"1&quot; onmouseover=&quot;alert(1)\">x</b>"},
        {"<b title='{{Quote2}}'>x</b>", "<b title='1&#39; onmouseover=&#39;alert(1)'>x</b>"},
    };
    for (const Case& c : cases) EXPECT_EQ(render_report_template(c.report_template, trace), c.rendered);
    EXPECT_EQ(render_report_template("{{Demand}}", {}), "{{Demand}}");
}

// A sum as a trace prints it: no term that is nothing, or rounding noise of
// nothing, beside the others.
TEST(ReportText, SumsLeaveOutTermsBelowRoundOff) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<SumTerm> terms;
        const char* text;
    };
    const std::vector<Case> cases = {
        {{{0.25, "0.25"}, {0.5, "1.2\u00b70.4167"}, {3e-17, "0.6\u00b75e-17"}}, "0.25 + 1.2\u00b70.4167"},
        {{{0.0, "0"}, {0.711, "0.711"}, {0.0, "0"}}, "0.711"},
        {{{1.0, "1"}, {2e-12, "2e-12"}}, "1 + 2e-12"},  // above 1e-12 of the sum it stays
        {{{0.0, "0"}, {0.0, "0"}}, "0 + 0"},            // a sum of nothing shows its terms
        {{{1e-30, "1e-30"}, {inf, "inf"}}, "1e-30 + inf"},
        {{}, "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(sum_text(c.terms), c.text);
}

TEST(ReportText, HtmlEscapeTouchesOnlyAmpersandAngleBracketsAndQuotes) {
    EXPECT_EQ(html_escape("a<b&c>d\"'\u00b7"), "a&lt;b&amp;c&gt;d&quot;&#39;\u00b7");
    EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
}

}  // namespace
}  // namespace zelk::checks
