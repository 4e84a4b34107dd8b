#include "pipeline/parse_report.hpp"

#include <algorithm>
#include <vector>

#include "core/numfmt.hpp"

namespace zelk::pipeline {

namespace {

// The text's lines as slices: split at each line feed, a carriage return
// right before the line feed dropped; a final line feed starts no further
// line, and an empty text has none.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t feed = text.find('\n', start);
        if (feed == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::string_view line = text.substr(start, feed - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = feed + 1;
    }
    return lines;
}

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// A UTF-8 character is at most four bytes long, so a cut needs to move at
// most three bytes; the bound also keeps malformed text from dragging the
// window along a run of stray continuation bytes.
constexpr std::size_t kMaxCharacterTail = 3;

void context_line(std::string& out, std::size_t number, std::string_view line) {
    out += "    ";
    append_u64(out, number);
    out += " | ";
    out += line;
    out += '\n';
}

}  // namespace

std::string report_json_parse_error(const json::ParseError& error, std::string_view text) {
    std::size_t line = 0;
    std::size_t column = 0;
    error.locate(text, line, column);
    return report_json_parse_error(error.full_text(text), line, column, text);
}

std::string report_json_parse_error(std::string_view full_error_text, std::size_t line, std::size_t column,
                                    std::string_view text) {
    const std::vector<std::string_view> lines = split_lines(text);
    const std::size_t n = lines.size();

    // Byte offset of the offending character within its line. The reader
    // never reports a column past the text, but nothing here relies on it:
    // the caret is kept within the text's length so that an absurd column
    // cannot blow up the report.
    const std::size_t caret = std::min(column > 0 ? column - 1 : 0, text.size());

    std::string out;
    out.reserve(1024);
    out += "JSON deserialization error: ";
    out += full_error_text;
    out += '\n';
    out += "  Location: line ";
    append_u64(out, line);
    out += ", column ";
    append_u64(out, column);
    out += '\n';

    if (line >= 1 && line <= n) {
        out += "\n  Context:\n";
        if (line > 2) context_line(out, line - 2, lines[line - 3]);
        if (line > 1) context_line(out, line - 1, lines[line - 2]);
        out += "  > ";
        append_u64(out, line);
        out += " | ";
        out += lines[line - 1];
        out += '\n';
        // Fixed prefix: the caret stands under the character when the line
        // number has one digit, one column to the left per further digit.
        out += "      | ";
        out.append(caret, ' ');
        out += "^\n";
        if (line < n) context_line(out, line + 1, lines[line]);
        if (line + 1 < n) context_line(out, line + 2, lines[line + 1]);
    }

    // Compact documents are one long line: show up to 50 bytes on either
    // side of the position.
    if (n == 1) {
        std::size_t end = std::min(text.size(), caret + 50);
        std::size_t start = std::min(column >= 51 ? column - 51 : 0, end);
        // The window is counted in bytes but must not split a character:
        // both edges move outwards to the nearest character boundary, so
        // the characters at the edges are shown whole.
        for (std::size_t k = 0; k < kMaxCharacterTail && start > 0 && is_continuation_byte(text[start]); ++k)
            --start;
        for (std::size_t k = 0; k < kMaxCharacterTail && end < text.size() && is_continuation_byte(text[end]); ++k)
            ++end;
        out += "\n  JSON snippet:\n    ...";
        out += text.substr(start, end - start);
        out += '\n';
        out.append(7 + (caret - start), ' ');
        out += "^\n";
    }

    out += '\n';

    if (full_error_text.find("expected struct") != std::string_view::npos &&
        full_error_text.find("Member") != std::string_view::npos) {
        out +=
            "Hint: Expected a Member object (with fields like id, start_node_id, end_node_id, etc.)\n"
            "      but found a primitive value instead.\n"
            "      Check if you're using an integer/number where a full Member object is expected.\n";
    } else if (full_error_text.find("expected") != std::string_view::npos) {
        out +=
            "Hint: Type mismatch detected.\n"
            "      - Verify the field type matches the expected schema\n"
            "      - Check if you're using a primitive where an object is expected (or vice versa)\n";
    }

    out +=
        "\nGeneral troubleshooting:\n"
        "  - Ensure all required fields are present\n"
        "  - Verify field types match the schema (objects vs. primitives)\n"
        "  - Check for missing or extra commas/brackets\n"
        "  - Validate array elements are of consistent type\n";
    return out;
}

}  // namespace zelk::pipeline
