// The expression language of generic unity checks and report templates.
//
// A text is cut into tokens by a hand-written lexer, parsed by recursive
// descent into a small tree, and the tree is evaluated in 64-bit floating
// point over a table of named values. A check parses its demand, capacity
// and derived variables once and evaluates the trees for every entity and
// combination.
//
// Grammar (highest binding last):
//   sum     := product (("+" | "-") product)*
//   product := unary (("*" | "/") unary)*
//   unary   := ("-" | "+") unary | power
//   power   := primary ("^" unary)?          right-associative
//   primary := number | name | {{braced name}} | function "(" arguments ")" | "(" sum ")"
// so -2^2 is -4, 2^3^2 is 512, 2*-3 is -6 and 2^-1 is 0.5 wherever it stands.
// Functions take exactly their number of arguments: abs, sin, cos, tan, exp,
// ln, sqrt take one; min, max, pow two. Function names are case-insensitive,
// variable names are not; pi (any case) is the constant.
//
// Every fault is a text, never an exception: the messages are fixed, since
// users see them in their check results. Each comes with its code, a row of
// checks/messages.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk::checks {

struct ExprToken {
    enum class Kind : std::uint8_t { Number, Ident, Func, Op, LParen, RParen, Comma };
    Kind kind = Kind::Number;
    double number = 0.0;  // Number
    std::string text;     // Ident (as written, braces removed and trimmed), Func (lower-cased)
    char op = 0;          // Op: one of + - * / ^
    std::size_t begin = 0;  // the token's bytes in the text
    std::size_t end = 0;
};

// One node of a parsed expression; every node comes after its inputs.
struct ExprNode {
    enum class Kind : std::uint8_t { Number, Variable, Negate, Add, Subtract, Multiply, Divide, Power, Call };
    Kind kind = Kind::Number;
    double number = 0.0;
    std::string name;                   // Variable, Call (lower-cased)
    std::vector<std::uint32_t> inputs;  // operands or arguments, in order
    std::size_t begin = 0;              // the node's bytes in the text, its parentheses included
    std::size_t end = 0;
};

// A value or the message of why there is none.
struct ExprOutcome {
    double value = 0.0;
    std::string error;      // empty on success
    std::string_view code;  // the message's code; empty on success
    bool ok() const { return error.empty(); }
};

// Names and their values; setting a name again replaces its value. A few
// names per evaluation: a flat list searched from the front is the fastest
// map for them.
class VariableValues {
public:
    void set(std::string_view name, double value);
    const double* find(std::string_view name) const;
    bool empty() const { return entries_.empty(); }

private:
    std::vector<std::pair<std::string, double>> entries_;
};

// The tokens of `text`, or the lexer's message and its code.
struct ExprTokens {
    std::vector<ExprToken> tokens;
    std::string error;
    std::string_view code;
};
ExprTokens expr_tokenize(std::string_view text);

// A parsed expression. Parsing never fails outright: a text that does not
// parse keeps its message, and every evaluation returns it (or, for an
// expression that is malformed, the first name in it that is not defined,
// which is the fault a reader meets first).
class Expression {
public:
    explicit Expression(std::string_view text);

    ExprOutcome evaluate(const VariableValues& variables) const;

    // Every node's value into `values`, in node order, the expression's
    // value last; the outcome as `evaluate` gives it. For the analyses
    // beside the value (the unit of a value, why it is not finite).
    ExprOutcome evaluate_nodes(const VariableValues& variables, std::vector<double>& values) const;

    // The nodes, the root last (none when the text does not parse); a
    // node's text as written; the whole text.
    const std::vector<ExprNode>& nodes() const { return nodes_; }
    std::string_view text_of(const ExprNode& node) const;
    const std::string& text() const { return text_; }

private:
    using Node = ExprNode;
    class Parser;

    std::string text_;
    std::vector<Node> nodes_;  // every node after its inputs; the root last
    std::string error_;
    std::string_view error_code_;
    bool malformed_ = false;          // the error is a structural one
    std::vector<std::string> names_;  // every variable name, in reading order
};

// `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// Tokenizes, parses and evaluates `text` in one go.
ExprOutcome expr_evaluate(std::string_view text, const VariableValues& variables);

}  // namespace zelk::checks
