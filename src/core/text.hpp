// Texts from the document quoted in the engine's own texts (messages,
// calculation traces): cut to a bound, never inside a UTF-8 character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk {

// What stands after a text that was cut.
inline constexpr std::string_view kCutMark = "\u2026";

// The longest start of `text` of at most `max_bytes` bytes that ends at a
// character boundary.
inline std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

// `text` as it is when it has at most `max_bytes` bytes, else its start of
// at most that many followed by the cut mark.
inline std::string cut_text(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::string out(utf8_prefix(text, max_bytes));
    out += kCutMark;
    return out;
}

}  // namespace zelk
