/*
 * Clips, checks and trims UTF-8 text byte by byte. One decoder reports the length of the character
 * at a position, or 0 if it is malformed; clipping and validation both advance by that answer, so
 * they agree on what counts as broken. Trimming compares byte patterns instead of decoding.
 */
#include "support/text.hpp"

#include <cstdint>

namespace zanvo {

namespace {

// Decodes one scalar value at text[i]; returns its byte length, or 0 for an invalid sequence.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& out) {
    auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
    const std::size_t left = text.size() - i;
    const std::uint8_t c = b(0);
    if (c < 0x80) {
        out = c;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes, so none of
    // them may lead.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // Tested before the loop, which would otherwise read past the end of text.
    if (left < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    out = cp;
    return len;
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// Byte length of the white space character at the front of s, or 0.
std::size_t white_space_at(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.empty()) return 0;
    const unsigned char c = b(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // NEL, NBSP
    if (s.size() < 3) return 0;
    if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
    if (c == 0xE2 && b(1) == 0x80) {
        const unsigned char d = b(2);
        if (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
    }
    if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
    return 0;
}

}  // namespace

std::string clip_text(std::string_view text, std::size_t n) {
    std::string out;
    // Only a first guess at the size: a bad byte grows into the three bytes of U+FFFD.
    out.reserve(text.size() < n * 4 ? text.size() : n * 4);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size() && kept < n;) {
        char32_t cp = 0;
        std::size_t len = decode_utf8(text, i, cp);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++kept;
            // Skips a single byte, so a good character right after a broken lead byte is still
            // found.
            ++i;
            continue;
        }
        if (!is_control(cp)) {
            out.append(text.substr(i, len));
            ++kept;
        }
        // A dropped control character moves the position on but does not count towards n.
        i += len;
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        std::size_t len = decode_utf8(text, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string_view trim_leading_white_space(std::string_view text) {
    // Ends on empty text too, for which white_space_at returns 0.
    for (std::size_t n; (n = white_space_at(text)) != 0;) text.remove_prefix(n);
    return text;
}

}  // namespace zanvo
