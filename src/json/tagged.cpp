/*
 * Holds the parts of reading tagged values that do not depend on the type: message texts, finding
 * a variant's index from its tag, and passing over a value of unknown shape. The internally tagged
 * reader in the header uses the last two in its first pass, then reads the fields from the same
 * text and moves errors with `rethrow_at`.
 */
#include "json/tagged.hpp"

#include "core/numfmt.hpp"

namespace zelk::json {

std::string struct_variant_name_text(std::string_view enum_name, std::string_view variant) {
    std::string s = "struct variant ";
    s += enum_name;
    s += "::";
    s += variant;
    return s;
}

std::string tagged_enum_name_text(std::string_view enum_name) {
    std::string s = "internally tagged enum ";
    s += enum_name;
    return s;
}

std::string elements_in_sequence_text(std::size_t n) {
    std::string s;
    append_u64(s, n);
    s += n == 1 ? " element in sequence" : " elements in sequence";
    return s;
}

std::string variant_index_text(std::size_t n) {
    std::string s = "variant index 0 <= i < ";
    append_u64(s, n);
    return s;
}

// Only the message is taken from `e`; its own position is dropped.
void rethrow_at(const ParseError& e, std::size_t end) { throw ParseError(e.message(), end); }

// Each outer turn reads a scalar or opens a container, and the inner loop then closes whatever is
// complete. In `[1,[]]` the inner `[]` is opened and closed in one turn, which also completes the
// outer array.
void read_over_value(Reader& r) {
    // Open containers on an explicit stack: '[' or '{' and whether the next
    // element is the first. The nesting limit is counted by Reader::enter.
    struct Open {
        char kind;
        bool first;
    };
    std::vector<Open> stack;
    while (true) {
        const int c = r.peek_ws();
        switch (c) {
            case '[':
            case '{':
                r.enter();
                stack.push_back({static_cast<char>(c), true});
                break;
            // The first letter is eaten here, so only the rest is left to match. A number is not
            // eaten, as its first character belongs to it.
            case 'n': r.eat(); r.parse_ident("ull"); break;
            case 't': r.eat(); r.parse_ident("rue"); break;
            case 'f': r.eat(); r.parse_ident("alse"); break;
            case '"': r.eat(); r.parse_str(); break;
            default:
                if (c == '-' || (c >= '0' && c <= '9'))
                    r.parse_number();
                else if (c < 0)
                    r.fail_peek("EOF while parsing a value");
                else
                    r.fail_peek("expected value");
        }
        // Close what ends here; stop at the next value to read.
        while (true) {
            if (stack.empty()) return;
            // Taken afresh on each turn, since pushing or popping invalidates it.
            Open& top = stack.back();
            if (top.kind == '[') {
                if (r.array_has_next(top.first)) break;
                r.array_end();
            } else {
                if (r.object_has_next_key(top.first)) {
                    // Key and colon are consumed here so that the outer loop starts at a value in
                    // objects as in arrays.
                    r.object_key();
                    r.object_colon();
                    break;
                }
                r.object_end();
            }
            // Closing a container finishes an element of the one around it, so the loop goes on to
            // check that one.
            r.leave();
            stack.pop_back();
        }
    }
}

namespace detail {

// The index doubles as the index of the std::variant alternative, so `names` must keep that order.
std::size_t find_variant(Reader& r, const std::vector<std::string_view>& names, std::string_view name) {
    for (std::size_t k = 0; k < names.size(); ++k)
        if (names[k] == name) return k;
    r.fail(unknown_variant(name, names));
}

}  // namespace detail

std::size_t read_variant_tag(Reader& r, const std::vector<std::string_view>& names) {
    const int c = r.peek_ws();
    if (c == '"') {
        r.eat();
        return detail::find_variant(r, names, r.parse_str());
    }
    // A buffered value keeps integers as integers, and a variant may be
    // named there by its index.
    if (r.buffered() && (c == '-' || (c >= '0' && c <= '9'))) {
        const Number n = r.parse_number();
        if (n.kind == Number::U64) {
            // Compared before the cast, so a large number cannot be narrowed into range. With 7
            // names, 6 is accepted and 7 is an error.
            if (n.u < names.size()) return static_cast<std::size_t>(n.u);
            r.invalid_value(n, variant_index_text(names.size()));
        }
        std::string msg = "invalid type: ";
        msg += n.describe();
        msg += ", expected variant identifier";
        r.fail(std::move(msg));
    }
    // Also reached by a number in text read directly, where only names are accepted.
    r.invalid_type("variant identifier");
}

}  // namespace zelk::json
