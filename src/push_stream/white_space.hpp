#pragma once
// Unicode white space (the White_Space property) at the front of UTF-8 text.
#include <cstddef>
#include <string_view>

namespace zanvo::push {

// Byte length of the white space character at the front of s, or 0. s is valid UTF-8.
inline std::size_t white_space_at(std::string_view s) {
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

inline std::string_view trim_leading_white_space(std::string_view s) {
    for (std::size_t n; (n = white_space_at(s)) != 0;) s.remove_prefix(n);
    return s;
}

}  // namespace zanvo::push
