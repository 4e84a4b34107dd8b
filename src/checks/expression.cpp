/*
 * Computes arithmetic expressions given as text. The lexer cuts the text into tokens, a
 * recursive-descent parser turns them into a flat list of nodes, and evaluation walks that list
 * once, keeping one value per node. A node refers to its inputs by index and stands after them, so
 * the last node is the root. Parsing happens once, in the Expression constructor, after which the
 * object can be evaluated with different variables. A lexer or parser fault is stored there and
 * returned by evaluation; unknown variables, unknown functions and wrong argument counts come up
 * only when evaluating.
 */
#include "checks/expression.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>

#include "checks/messages.hpp"
#include "core/messages.hpp"
#include "core/stack.hpp"
#include "core/text.hpp"

namespace zelk::checks {
namespace {

constexpr double kPi = 3.141592653589793;

// Nesting (parentheses, prefix signs, powers, calls) beyond this is refused:
// the parser recurses once per level, and a text of a hundred thousand "("
// must not exhaust the stack.
constexpr int kMaxNesting = 256;
// Nor may a nesting within that: a level takes about a kilobyte of stack,
// and the thread that reads an expression may have little (the call thread
// has what the process's stack limit gives, some 100 KiB where a host sets
// it so). The parser stops where less than this is left: its next level and
// what it calls (the allocator) with room to spare.
constexpr std::size_t kStackReserveBytes = std::size_t{32} << 10;

// The outcome of a fault: its message and code.
template <class... Args>
ExprOutcome fault(const MessageFormat& format, const Args&... args) {
    return {0.0, message_text(format, args...), format.code};
}

// Plain range tests, unlike std::isdigit, do not depend on the locale and are defined for negative
// chars, which the bytes of multi-byte UTF-8 are where char is signed.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_start(char c) { return is_ascii_letter(c) || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns the first position at or after i that is not white space, or s.size() when nothing else
// follows, so the caller must test the bound before reading there.
std::size_t skip_white_space(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        const Utf8Char c = decode_utf8(s, i);
        if (!is_unicode_white_space(c.code)) break;
        i += c.size;
    }
    return i;
}

// The value of a decimal number text: digits with at most one point and at
// least one digit, optionally followed by e or E, a sign and digits.
// Correctly rounded; too large gives infinity, too small zero.
std::optional<double> parse_decimal(std::string_view text) {
    // The grammar is checked by hand first because std::from_chars alone would also take "inf" and
    // "nan" and would stop quietly at the first character it cannot use.
    std::size_t i = 0;
    std::size_t digits = 0;
    bool point = false;
    while (i < text.size() && (is_digit(text[i]) || text[i] == '.')) {
        if (text[i] == '.') {
            if (point) return std::nullopt;
            point = true;
        } else {
            ++digits;
        }
        ++i;
    }
    // Refuses a lone "." and a text such as ".e5".
    if (digits == 0) return std::nullopt;
    const std::size_t mantissa_end = i;
    long long exponent = 0;
    if (i < text.size()) {
        if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        // An exponent mark needs digits after it: "2e" and "2e+" are refused rather than read as
        // 2.
        if (i == text.size()) return std::nullopt;
        for (; i < text.size(); ++i) {
            if (!is_digit(text[i])) return std::nullopt;
            // Saturate: beyond this every value is infinity or zero anyway.
            if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (negative) exponent = -exponent;
    }

    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec == std::errc() && end == text.data() + text.size()) return value;
    // from_chars reports too large and too small with the same error and leaves value untouched,
    // so the digits have to tell which it was.
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    // Out of range: the decimal magnitude of the first significant digit
    // decides between overflow and underflow.
    long long integer_digits = 0;
    long long leading_fraction_zeros = 0;
    bool in_fraction = false;
    bool significant = false;
    // Stops at the first nonzero digit, so only zeros between the point and that digit are
    // counted: two for "0.001".
    for (std::size_t k = 0; k < mantissa_end && !significant; ++k) {
        if (text[k] == '.') {
            in_fraction = true;
        } else if (text[k] != '0') {
            significant = true;
        } else if (in_fraction) {
            ++leading_fraction_zeros;
        }
    }
    for (std::size_t k = 0; k < mantissa_end && text[k] != '.'; ++k) ++integer_digits;
    // Leading zeros of the integer part do not count.
    std::size_t k = 0;
    while (k < mantissa_end && text[k] == '0') --integer_digits, ++k;
    // A magnitude m means the value lies from 10^(m-1) up to 10^m. "12e400" gives 2 + 400 = 402,
    // hence infinity; "0.001e-400" has no counted integer digit and two fraction zeros, giving
    // -400 - 2 = -402, hence zero.
    const long long magnitude = integer_digits > 0 ? integer_digits + exponent : exponent - leading_fraction_zeros;
    return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

ExprToken op_token(char op, std::size_t at) {
    ExprToken t;
    t.kind = ExprToken::Kind::Op;
    t.op = op;
    t.begin = at;
    t.end = at + 1;
    return t;
}

ExprToken simple_token(ExprToken::Kind kind, std::size_t at) {
    ExprToken t;
    t.kind = kind;
    t.begin = at;
    t.end = at + 1;
    return t;
}

// Expects lower case, which the lexer gives to function names. The parser does not ask for the
// arity; evaluation does, so a new function needs an entry here and a branch in apply_function.
int function_arity(std::string_view name) {
    if (name == "min" || name == "max" || name == "pow") return 2;
    if (name == "abs" || name == "sin" || name == "cos" || name == "tan" || name == "exp" || name == "ln" ||
        name == "sqrt")
        return 1;
    return 0;  // not a function
}

// b is ignored by the functions of one argument. The name must have passed function_arity, since
// whatever matches no branch is computed as pow.
double apply_function(std::string_view name, double a, double b) {
    if (name == "abs") return std::fabs(a);
    if (name == "sin") return std::sin(a);
    if (name == "cos") return std::cos(a);
    if (name == "tan") return std::tan(a);
    if (name == "exp") return std::exp(a);
    if (name == "ln") return std::log(a);
    if (name == "sqrt") return std::sqrt(a);
    // A NaN loses to a number on either side: with a NaN the other argument is taken, and with b
    // NaN the comparison is false and a stays. Only two NaNs give NaN. max works the same way.
    if (name == "min") return (b < a || std::isnan(a)) ? b : a;
    if (name == "max") return (b > a || std::isnan(a)) ? b : a;
    return std::pow(a, b);  // pow
}

}  // namespace

// The result is a view into s and lives no longer than its storage. A text of white space alone
// gives an empty view, as the second loop never steps before begin.
std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const Utf8Char c = decode_utf8(s, begin);
        if (!is_unicode_white_space(c.code)) break;
        begin += c.size;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the first byte of the last character.
        std::size_t start = end - 1;
        while (start > begin && is_utf8_continuation(s[start])) --start;
        const Utf8Char c = decode_utf8(s, start);
        // The decoded character must end exactly at end; if the bytes stepped over do not form one
        // character, trimming stops there rather than cut into them.
        if (start + c.size != end || !is_unicode_white_space(c.code)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// ---------------------------------------------------------------------------
// Values

void VariableValues::set(std::string_view name, double value) {
    // Names are compared byte for byte, so case matters, and setting a name again replaces its
    // value instead of adding a second entry.
    for (auto& [key, v] : entries_) {
        if (key == name) {
            v = value;
            return;
        }
    }
    entries_.emplace_back(std::string(name), value);
}

// The pointer leads into entries_, so it must not outlive this object; null means that no entry
// has the name.
const double* VariableValues::find(std::string_view name) const {
    for (const auto& [key, v] : entries_)
        if (key == name) return &v;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Lexer

ExprTokens expr_tokenize(std::string_view s) {
    ExprTokens out;
    // Moves out away, so each use must return at once. The tokens read before the fault go along
    // with the error, which is why the caller has to test error before using them.
    const auto tokens_fault = [&out](const MessageFormat& format, const auto&... args) {
        ExprOutcome f = fault(format, args...);
        out.error = std::move(f.error);
        out.code = f.code;
        return std::move(out);
    };
    std::size_t i = 0;
    while (i < s.size()) {
        const Utf8Char c = decode_utf8(s, i);
        if (is_unicode_white_space(c.code)) {
            i += c.size;
            continue;
        }
        const char ch = s[i];
        // Braces take any text up to the next "}}" as a variable name, so a name may hold spaces
        // or operators. It is tested before names and functions: "{{pi}}" is a variable, not the
        // constant.
        if (s.substr(i, 2) == "{{") {
            const std::size_t close = s.find("}}", i + 2);
            if (close == std::string_view::npos) {
                return tokens_fault(messages::kExprUnterminatedBraces);
            }
            ExprToken t;
            t.kind = ExprToken::Kind::Ident;
            t.text = std::string(trim_white_space(s.substr(i + 2, close - i - 2)));
            t.begin = i;
            t.end = close + 2;
            out.tokens.push_back(std::move(t));
            i = close + 2;
            continue;
        }
        // A point starts a number only when a digit follows; otherwise it ends in the switch below
        // as an unexpected character.
        if (is_digit(ch) || (ch == '.' && i + 1 < s.size() && is_digit(s[i + 1]))) {
            std::size_t end = i;
            while (end < s.size()) {
                const char d = s[end];
                // A sign belongs to the number only right after e or E: "2e+3" is one token, "2+3"
                // stops at the plus. Reading s[end - 1] is in range because the first character is
                // a digit or a point.
                const bool sign_of_exponent = (d == '+' || d == '-') && (s[end - 1] == 'e' || s[end - 1] == 'E');
                if (!(is_digit(d) || d == '.' || d == 'e' || d == 'E' || sign_of_exponent)) break;
                ++end;
            }
            // The run is taken greedily and then judged as a whole, so "1.2.3" is quoted in full
            // in the message, and "2exp(1)" fails on "2e" instead of splitting into 2 and exp.
            const std::string_view text = s.substr(i, end - i);
            const std::optional<double> value = parse_decimal(text);
            if (!value) {
                return tokens_fault(messages::kExprBadNumber, text);
            }
            ExprToken t;
            // The kind stays at the default of ExprToken, as it does for pi below.
            t.number = *value;
            t.begin = i;
            t.end = end;
            out.tokens.push_back(std::move(t));
            i = end;
            continue;
        }
        if (is_name_start(ch)) {
            std::size_t end = i + 1;
            while (end < s.size() && is_name_char(s[end])) ++end;
            const std::string_view name = s.substr(i, end - i);
            // Looks past white space for a "(", so "sin (x)" is a call too. This test comes before
            // the one for pi: "pi(2)" becomes a function name, which evaluation refuses.
            const std::size_t next = skip_white_space(s, end);
            ExprToken t;
            if (next < s.size() && s[next] == '(') {
                t.kind = ExprToken::Kind::Func;
                for (const char n : name) t.text.push_back(lower(n));
            } else if (name.size() == 2 && lower(name[0]) == 'p' && lower(name[1]) == 'i') {
                t.number = kPi;
            } else {
                t.kind = ExprToken::Kind::Ident;
                t.text = std::string(name);
            }
            t.begin = i;
            t.end = end;
            out.tokens.push_back(std::move(t));
            // Goes on from the end of the name, not from next, so that the main loop handles the
            // white space and the "(" itself.
            i = end;
            continue;
        }
        switch (ch) {
            case '+':
            case '-':
            case '*':
            case '/':
            case '^':
                out.tokens.push_back(op_token(ch, i));
                ++i;
                continue;
            case '(':
                out.tokens.push_back(simple_token(ExprToken::Kind::LParen, i));
                ++i;
                continue;
            case ')':
                out.tokens.push_back(simple_token(ExprToken::Kind::RParen, i));
                ++i;
                continue;
            case ',':
                out.tokens.push_back(simple_token(ExprToken::Kind::Comma, i));
                ++i;
                continue;
            // Quotes the whole decoded character, not just its first byte, so that a multi-byte
            // one is not cut in the message.
            default: return tokens_fault(messages::kExprUnexpectedCharacter, s.substr(i, c.size));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Parser

class Expression::Parser {
public:
    // Only references are kept, so the expression and the tokens must outlive the parser.
    Parser(Expression& e, const std::vector<ExprToken>& tokens) : e_(e), tokens_(tokens) {}

    // False with the message set on a fault.
    bool parse() {
        std::uint32_t root = 0;  // the last node added
        // The methods call each other from loosest to tightest binding: sum, product, unary,
        // power, primary. Parentheses and call arguments start again at sum.
        if (!sum(root)) return false;
        if (at_end()) return true;
        // Something follows a complete expression: a ")" that closes
        // nothing, or an operand where an operator belongs.
        return peek().kind == ExprToken::Kind::RParen ? fail(messages::kExprMismatchedParentheses) : malformed();
    }

private:
    using Kind = ExprToken::Kind;
    using NodeKind = Expression::Node::Kind;

    bool at_end() const { return pos_ >= tokens_.size(); }
    const ExprToken& peek() const { return tokens_[pos_]; }
    bool peek_op(char op) const { return !at_end() && peek().kind == Kind::Op && peek().op == op; }

    // Returns false so that a method can report and give up in one statement. Callers pass the
    // false straight up, so the first fault is the one that stays.
    template <class... Args>
    bool fail(const MessageFormat& format, const Args&... args) {
        e_.error_ = message_text(format, args...);
        e_.error_code_ = format.code;
        return false;
    }
    // The flag lets evaluation name an unknown variable in preference to the general message.
    bool malformed() {
        e_.malformed_ = true;
        return fail(messages::kExprMalformed);
    }

    std::uint32_t add(Expression::Node node) {
        // Appending may move the nodes, so the parser passes indexes around and holds no reference
        // to a node across a call that can add one.
        e_.nodes_.push_back(std::move(node));
        return static_cast<std::uint32_t>(e_.nodes_.size() - 1);
    }
    std::uint32_t binary(NodeKind kind, std::uint32_t a, std::uint32_t b) {
        Expression::Node n;
        n.kind = kind;
        n.inputs = {a, b};
        // The node covers the text from the start of its left input to the end of its right one,
        // operator included.
        n.begin = e_.nodes_[a].begin;
        n.end = e_.nodes_[b].end;
        return add(std::move(n));
    }

    // One more level of nesting; false (with the message) beyond the limit.
    struct Level {
        Parser& p;
        // Counting in the constructor and destructor keeps depth_ right on every early return.
        // ok() must be tested before going deeper.
        explicit Level(Parser& parser) : p(parser) { ++p.depth_; }
        ~Level() { --p.depth_; }
        bool ok() const {
            // A pair of parentheses costs two levels, its own and that of the unary inside it. The
            // operand within 127 pairs sits at 2 * 127 + 1 = 255 and passes; with 128 pairs it
            // would be 257 and is refused.
            if (p.depth_ > kMaxNesting) return p.fail(messages::kExprNestedTooDeeply);
            if (stack_room() >= kStackReserveBytes) return true;
            return p.fail(messages::kExprFillsTheStack, p.depth_);
        }
    };

    // A left-associative chain: operands from `operand`, joined by the
    // operators `first` and `second`.
    bool chain(std::uint32_t& out, bool (Parser::*operand)(std::uint32_t&), char first, NodeKind first_kind,
               char second, NodeKind second_kind) {
        if (!(this->*operand)(out)) return false;
        while (peek_op(first) || peek_op(second)) {
            const NodeKind kind = peek().op == first ? first_kind : second_kind;
            ++pos_;
            std::uint32_t right = 0;
            if (!(this->*operand)(right)) return false;
            // The result so far becomes the left input, so "8 - 3 - 2" is (8 - 3) - 2 = 3. Because
            // this is a loop, a long chain uses no nesting levels.
            out = binary(kind, out, right);
        }
        return true;
    }

    bool sum(std::uint32_t& out) {
        return chain(out, &Parser::product, '+', NodeKind::Add, '-', NodeKind::Subtract);
    }

    bool product(std::uint32_t& out) {
        return chain(out, &Parser::unary, '*', NodeKind::Multiply, '/', NodeKind::Divide);
    }

    // A sign binds looser than "^", since the power is parsed beneath it: "-2^2" is -(2^2) = -4.
    bool unary(std::uint32_t& out) {
        const Level level(*this);
        if (!level.ok()) return false;
        if (peek_op('+')) {
            ++pos_;
            // A prefix plus adds no node, and the operand's text does not include it.
            return unary(out);
        }
        if (peek_op('-')) {
            const std::size_t begin = peek().begin;
            ++pos_;
            std::uint32_t operand = 0;
            if (!unary(operand)) return false;
            Expression::Node n;
            n.kind = NodeKind::Negate;
            n.inputs = {operand};
            n.begin = begin;
            n.end = e_.nodes_[operand].end;
            out = add(std::move(n));
            return true;
        }
        return power(out);
    }

    bool power(std::uint32_t& out) {
        if (!primary(out)) return false;
        if (!peek_op('^')) return true;
        ++pos_;
        std::uint32_t exponent = 0;
        // The exponent is read by unary, which allows "2^-1" and groups to the right: "2^3^2" is
        // 2^(3^2) = 512. It also puts each further power under the nesting check.
        if (!unary(exponent)) return false;
        out = binary(NodeKind::Power, out, exponent);
        return true;
    }

    bool primary(std::uint32_t& out) {
        // Reached when an operand is due but the text is over, as in "1 +" or an empty text.
        if (at_end()) return malformed();
        const ExprToken& t = peek();
        switch (t.kind) {
            case Kind::Number: {
                ++pos_;
                Expression::Node n;
                n.number = t.number;
                n.begin = t.begin;
                n.end = t.end;
                out = add(std::move(n));
                return true;
            }
            case Kind::Ident: {
                ++pos_;
                Expression::Node n;
                n.kind = NodeKind::Variable;
                n.name = t.text;
                n.begin = t.begin;
                n.end = t.end;
                out = add(std::move(n));
                return true;
            }
            case Kind::LParen: {
                const std::size_t begin = t.begin;
                ++pos_;
                const Level level(*this);
                if (!level.ok() || !sum(out)) return false;
                if (!close_parenthesis()) return false;
                // The parenthesised text is the node's.
                e_.nodes_[out].begin = begin;
                // close_parenthesis has just stepped past the ")", so it is the token before pos_.
                // Widening the node means that in "(a + b) * c" the sum's text is "(a + b)" and
                // the product starts at the "(".
                e_.nodes_[out].end = tokens_[pos_ - 1].end;
                return true;
            }
            case Kind::Func:
                return call(out);
            // An operator, a comma or a ")" where an operand belongs, as in "2 * / 3" or "()".
            default:
                return malformed();
        }
    }

    // After the contents of a "(": its ")" must follow. The end of the text
    // leaves the "(" open; a comma or an operand there is malformed.
    bool close_parenthesis() {
        if (at_end()) return fail(messages::kExprMismatchedParentheses);
        if (peek().kind != Kind::RParen) return malformed();
        ++pos_;
        return true;
    }

    bool call(std::uint32_t& out) {
        // Built locally and added only after its arguments, which keeps every input before the
        // node that uses it.
        Expression::Node n;
        n.kind = NodeKind::Call;
        n.name = peek().text;
        n.begin = peek().begin;
        ++pos_;  // the name; the lexer made it a function only when "(" follows
        ++pos_;  // the "("
        const Level level(*this);
        if (!level.ok()) return false;
        if (at_end()) return fail(messages::kExprMismatchedParentheses);
        // An empty argument list is let through here; evaluation reports the missing arguments.
        if (peek().kind != Kind::RParen) {
            for (;;) {
                std::uint32_t argument = 0;
                if (!sum(argument)) return false;
                n.inputs.push_back(argument);
                if (at_end() || peek().kind != Kind::Comma) break;
                // After a comma another argument is required: in "max(1,)" the next sum meets the
                // ")" and the text is malformed.
                ++pos_;
            }
        }
        if (!close_parenthesis()) return false;
        n.end = tokens_[pos_ - 1].end;
        out = add(std::move(n));
        return true;
    }

    Expression& e_;
    const std::vector<ExprToken>& tokens_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

// A bad text does not throw a fault but leaves it in error_ and error_code_, with nodes_ empty.
Expression::Expression(std::string_view text) : text_(text) {
    ExprTokens tokens = expr_tokenize(text);
    if (!tokens.error.empty()) {
        error_ = std::move(tokens.error);
        error_code_ = tokens.code;
        return;
    }
    for (const ExprToken& t : tokens.tokens)
        if (t.kind == ExprToken::Kind::Ident) names_.push_back(t.text);
    Parser parser(*this, tokens.tokens);
    // Drops the nodes added before the fault, so no partial expression is left.
    if (!parser.parse()) nodes_.clear();
}

// ---------------------------------------------------------------------------
// Evaluation

ExprOutcome Expression::evaluate_nodes(const VariableValues& variables, std::vector<double>& values) const {
    // After success values[i] is the result of nodes_[i], which gives the caller every
    // intermediate value. After a fault it holds only the nodes computed before it.
    values.clear();
    if (!error_.empty()) {
        if (malformed_) {
            // For a malformed text, the first name in the text without a value is reported
            // instead. With x unset, "x 2" gives the unknown variable x, not the malformed
            // expression.
            for (const std::string& name : names_)
                if (variables.find(name) == nullptr) return fault(messages::kExprUnknownVariable, name);
        }
        return {0.0, error_, error_code_};
    }
    // The parser adds every node after its inputs: one pass in node order
    // evaluates them without recursion, however long a chain of sums is.
    values.reserve(nodes_.size());
    for (const Node& n : nodes_) {
        // Valid only for indexes of earlier nodes, whose values are already there.
        const auto input = [&](std::size_t k) { return values[n.inputs[k]]; };
        switch (n.kind) {
            case Node::Kind::Number:
                values.push_back(n.number);
                continue;
            case Node::Kind::Variable: {
                const double* v = variables.find(n.name);
                if (v == nullptr) return fault(messages::kExprUnknownVariable, n.name);
                values.push_back(*v);
                continue;
            }
            case Node::Kind::Negate:
                values.push_back(-input(0));
                continue;
            case Node::Kind::Add:
                values.push_back(input(0) + input(1));
                continue;
            case Node::Kind::Subtract:
                values.push_back(input(0) - input(1));
                continue;
            case Node::Kind::Multiply:
                values.push_back(input(0) * input(1));
                continue;
            case Node::Kind::Divide:
                // Zero is not tested for: with IEEE doubles 1 / 0 gives infinity and 0 / 0 gives
                // NaN, returned as values rather than as faults.
                values.push_back(input(0) / input(1));
                continue;
            case Node::Kind::Power:
                values.push_back(std::pow(input(0), input(1)));
                continue;
            case Node::Kind::Call:
                // The other cases continue with the next node; only a call leaves the switch for
                // the checks below.
                break;
        }
        // The arguments come earlier in node order, so in "foo(x)" with neither known, the
        // variable x is reported before the function foo.
        const int arity = function_arity(n.name);
        if (arity == 0) return fault(messages::kExprUnknownFunction, n.name);
        const std::size_t given = n.inputs.size();
        if (given < static_cast<std::size_t>(arity)) return fault(messages::kExprMissingArguments, n.name);
        if (given > static_cast<std::size_t>(arity)) return fault(messages::kExprTooManyArguments, n.name);
        // The count equals the arity here, so there is at least one input, and the second is read
        // only when it exists.
        values.push_back(apply_function(n.name, input(0), given == 2 ? input(1) : 0.0));
    }
    // The last value is the root's. A successful parse adds at least one node, so there is one to
    // read.
    return {values.back(), {}, {}};
}

ExprOutcome Expression::evaluate(const VariableValues& variables) const {
    std::vector<double> values;
    return evaluate_nodes(variables, values);
}

// The offsets are bytes into the stored text, so the node must come from this expression, and the
// view is valid only while this object lives.
std::string_view Expression::text_of(const ExprNode& node) const {
    return std::string_view(text_).substr(node.begin, node.end - node.begin);
}

// Parses anew on each call; to evaluate one text with many sets of variables, keep an Expression.
ExprOutcome expr_evaluate(std::string_view text, const VariableValues& variables) {
    return Expression(text).evaluate(variables);
}

}  // namespace zelk::checks
