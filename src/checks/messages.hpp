// The messages of checks/: the faults of the expression language, which a
// check's result tells, and the invariants of the unity checks' reading of
// the returned document. The mechanism: core/error.hpp.
#pragma once

#include "core/messages.hpp"

namespace zelk::checks::messages {

using zelk::messages::kBlockReadAfterFilter;

// Expressions: their faults are kept in an outcome (checks/expression.hpp),
// never thrown. A character, a number's text or a name, where one is told.
inline constexpr MessageFormat kExprUnterminatedBraces{"expression_unterminated_braces",
                                                       "unterminated '{{' in expression"};
inline constexpr MessageFormat kExprBadNumber{"expression_bad_number", "bad number '{}'"};
inline constexpr MessageFormat kExprUnexpectedCharacter{"expression_unexpected_character",
                                                        "unexpected character '{}' in expression"};
inline constexpr MessageFormat kExprMalformed{"expression_malformed", "malformed expression"};
inline constexpr MessageFormat kExprMismatchedParentheses{"expression_mismatched_parentheses",
                                                          "mismatched parentheses"};
inline constexpr MessageFormat kExprNestedTooDeeply{"expression_nested_too_deeply", "expression nested too deeply"};
// The levels of nesting read when the stack ran short.
inline constexpr MessageFormat kExprFillsTheStack{
    "expression_fills_the_stack", "expression nested too deeply: {} levels fill the stack of the thread that reads it"};
inline constexpr MessageFormat kExprUnknownVariable{"expression_unknown_variable", "unknown variable `{}`"};
inline constexpr MessageFormat kExprUnknownFunction{"expression_unknown_function", "unknown function `{}`"};
inline constexpr MessageFormat kExprMissingArguments{"expression_missing_arguments", "`{}` missing arguments"};
inline constexpr MessageFormat kExprTooManyArguments{"expression_too_many_arguments", "`{}` too many arguments"};

inline constexpr MessageFormat kPlateSelectorForMembers{"plate_selector_for_members",
                                                        "member_entities: the selector names plate elements"};

}  // namespace zelk::checks::messages
