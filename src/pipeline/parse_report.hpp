// The message a user gets when the input text cannot be read as a document:
// the reader's error, its position, the offending lines with a caret under
// the position, and hints for the most common mistakes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "json/reader.hpp"

namespace zelk::pipeline {

// Report for a failed read of the root document from `text`. Cannot fail.
std::string report_json_parse_error(const json::ParseError& error, std::string_view text);

// The same report from the reader's full error text (message plus position
// suffix) and a 1-based line and byte column (0 and 0 without a position).
// Any line and column are accepted, even ones that lie outside `text`.
std::string report_json_parse_error(std::string_view full_error_text, std::size_t line, std::size_t column,
                                    std::string_view text);

}  // namespace zelk::pipeline
