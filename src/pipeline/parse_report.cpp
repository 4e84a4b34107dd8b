#include "pipeline/parse_report.hpp"

#include <algorithm>
#include <vector>

#include "core/numfmt.hpp"
#include "core/text.hpp"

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

// A UTF-8 character is at most four bytes long, so a cut needs to move at
// most three bytes; the bound also keeps malformed text from dragging the
// window along a run of stray continuation bytes.
constexpr std::size_t kMaxCharacterTail = 3;

// Bytes shown on either side of the error column, in the snippet and in a
// context line too long to be shown whole.
constexpr std::size_t kWindowSide = 50;
// A context line longer than this is cut to the window around the column.
constexpr std::size_t kLongLine = 2 * kWindowSide;
// Marks the side where a cut line goes on.
constexpr std::string_view kCut = "...";

// The bytes of `line` shown around the 1-based error column: up to 50 bytes
// on either side of the error, both edges moved outwards to the nearest
// character boundary so that the characters at the edges are shown whole.
struct Window {
    std::size_t start = 0;
    std::size_t end = 0;
};

Window window_around(std::string_view line, std::size_t column, std::size_t caret) {
    Window w;
    w.end = std::min(line.size(), caret + kWindowSide);
    w.start = std::min(column > kWindowSide ? column - kWindowSide - 1 : 0, w.end);
    // A window that starts at the line's end (a context line shorter than
    // the error column) has no character at its start to widen.
    for (std::size_t k = 0;
         k < kMaxCharacterTail && w.start > 0 && w.start < line.size() && is_utf8_continuation(line[w.start]); ++k)
        --w.start;
    for (std::size_t k = 0; k < kMaxCharacterTail && w.end < line.size() && is_utf8_continuation(line[w.end]); ++k)
        ++w.end;
    return w;
}

// A context line as shown: whole when it is short; else the window around
// the error column, with a mark on each side where the line goes on, so that
// the report stays small however long the document's lines are.
// `first_shown` receives the offset of the line's first byte shown (0 when
// the line is shown from its start), for the caret under it.
std::string_view shown_line(std::string_view line, std::size_t column, std::size_t caret, std::string& buffer,
                            std::size_t& first_shown) {
    first_shown = 0;
    if (line.size() <= kLongLine) return line;
    const Window w = window_around(line, column, caret);
    buffer.clear();
    if (w.start > 0) buffer += kCut;
    buffer += line.substr(w.start, w.end - w.start);
    if (w.end < line.size()) buffer += kCut;
    first_shown = w.start;
    return buffer;
}

void context_line(std::string& out, std::string_view prefix, std::size_t number, std::string_view line) {
    out += prefix;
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
        std::string buffer;
        std::size_t first_shown = 0;
        const auto show = [&](std::string_view prefix, std::size_t number) {
            context_line(out, prefix, number, shown_line(lines[number - 1], column, caret, buffer, first_shown));
        };
        if (line > 2) show("    ", line - 2);
        if (line > 1) show("    ", line - 1);
        show("  > ", line);
        // Fixed prefix: the caret stands under the character when the line
        // number has one digit, one column to the left per further digit.
        // On a cut line it stands under the same character of the window.
        out += "      | ";
        if (first_shown > 0) {
            out.append(kCut.size() + std::min(caret, lines[line - 1].size()) - first_shown, ' ');
        } else {
            out.append(caret, ' ');
        }
        out += "^\n";
        if (line < n) show("    ", line + 1);
        if (line + 1 < n) show("    ", line + 2);
    }

    // Compact documents are one long line: show the window around the
    // position.
    if (n == 1) {
        const Window w = window_around(text, column, caret);
        out += "\n  JSON snippet:\n    ...";
        out += text.substr(w.start, w.end - w.start);
        out += '\n';
        out.append(7 + (caret - w.start), ' ');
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
