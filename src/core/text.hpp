// UTF-8 text: its characters read one at a time, the Unicode White_Space
// characters, and texts from the document quoted in the engine's own texts
// (messages, calculation traces) cut to a bound, never inside a character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk {

// True for a byte that continues a UTF-8 character (10xxxxxx).
inline constexpr bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The code points of UTF-8 text read a byte at a time, as it may arrive in
// pieces with a character split between two of them. Strict: overlong
// forms, surrogates and values past U+10FFFF are errors, as they are to
// Python's own decoder.
class Utf8Decoder {
public:
    // Feeds one byte; true when it completes a character, held in `code`.
    constexpr bool feed(unsigned char byte) {
        if (need_ == 0) {
            if (byte < 0x80) {
                code = byte;
                return true;
            }
            lower_ = kLowestContinuation;
            upper_ = kHighestContinuation;
            if (byte >= 0xC2 && byte <= 0xDF) {
                need_ = 1;
                code = byte & 0x1Fu;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                need_ = 2;
                code = byte & 0x0Fu;
                if (byte == 0xE0) lower_ = 0xA0;  // else overlong
                if (byte == 0xED) upper_ = 0x9F;  // else a surrogate
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                need_ = 3;
                code = byte & 0x07u;
                if (byte == 0xF0) lower_ = 0x90;  // else overlong
                if (byte == 0xF4) upper_ = 0x8F;  // else past U+10FFFF
            } else {
                bad_ = true;
            }
            return false;
        }
        if (byte < lower_ || byte > upper_) {
            bad_ = true;
            need_ = 0;
            return false;
        }
        lower_ = kLowestContinuation;
        upper_ = kHighestContinuation;
        code = (code << 6) | (byte & 0x3Fu);
        return --need_ == 0;
    }
    // True once the text has shown an error or ends inside a character.
    constexpr bool failed() const { return bad_ || need_ != 0; }
    // True when the next byte starts a character.
    constexpr bool between_characters() const { return need_ == 0; }

    std::uint32_t code = 0;

private:
    static constexpr unsigned char kLowestContinuation = 0x80;
    static constexpr unsigned char kHighestContinuation = 0xBF;

    int need_ = 0;
    unsigned char lower_ = kLowestContinuation;
    unsigned char upper_ = kHighestContinuation;
    bool bad_ = false;
};

// One character of UTF-8 text: its code point and its bytes. A byte that
// starts no well-formed character (a stray continuation byte, a sequence
// cut short, an overlong form, a surrogate, a code point past U+10FFFF) is
// not `valid` and stands for itself: its own value, one byte long.
struct Utf8Char {
    char32_t code = 0;
    std::size_t size = 1;
    bool valid = true;
};

// The character of `text` that starts at byte `at` (< text.size()).
inline constexpr Utf8Char decode_utf8(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    Utf8Decoder decoder;
    for (std::size_t k = at; k < text.size(); ++k) {
        if (decoder.feed(static_cast<unsigned char>(text[k]))) return {decoder.code, k - at + 1, true};
        if (decoder.between_characters()) break;  // an error
    }
    return {lead, 1, false};
}

// Offset of the first byte of `text` that starts no well-formed character,
// or npos where the whole text is well-formed UTF-8.
inline constexpr std::size_t first_invalid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const Utf8Char c = decode_utf8(text, at);
        if (!c.valid) return at;
        at += c.size;
    }
    return std::string_view::npos;
}

// The characters with the Unicode White_Space property.
inline constexpr bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// What stands after a text that was cut.
inline constexpr std::string_view kCutMark = "\u2026";

// The longest start of `text` of at most `max_bytes` bytes that ends at a
// character boundary.
inline std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t cut = max_bytes;
    while (cut > 0 && is_utf8_continuation(text[cut])) --cut;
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
