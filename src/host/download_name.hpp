#pragma once
// File names for downloads a page starts. The page (or whoever gave it the name) chooses the
// suggested name, so it is cleaned until it can only ever name a plain file inside the
// download folder. Header-only: the GUI backend links none of the product's code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zanvo::host {

inline constexpr std::string_view kFallbackDownloadName = "download";
// Leaves room under the usual 255-byte name limit for " (9999)" and a partial-file suffix.
inline constexpr std::size_t kMaxDownloadNameBytes = 200;

namespace download_name_detail {

// Length of the valid UTF-8 sequence at `at` and its code point, or 0 when it is not valid.
inline std::size_t utf8_sequence(std::string_view s, std::size_t at, char32_t& cp) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = b(at);
    std::size_t len;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    if (at + len > s.size()) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((b(at + i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(at + i) & 0x3F);
    }
    const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Control characters, and the direction overrides that make "evil\u202Efdp.exe" look like a PDF.
inline bool dropped(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

inline bool trimmed(char c) { return c == ' ' || c == '.'; }

// Cuts `s` to at most `max` bytes without splitting a character (s is valid UTF-8 here).
inline std::string cut_utf8(std::string s, std::size_t max) {
    if (s.size() <= max) return s;
    std::size_t end = max;
    while (end > 0 && (static_cast<std::uint8_t>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
    return s;
}

}  // namespace download_name_detail

// A single plain file name: separators become "_", control characters, direction overrides and
// invalid UTF-8 go, leading and trailing dots and spaces go (no hidden file, no "." or ".."),
// and the result is capped in bytes with its extension kept. Nothing left: the fallback name.
inline std::string clean_download_name(std::string_view suggested) {
    using namespace download_name_detail;
    std::string out;
    out.reserve(suggested.size());
    for (std::size_t at = 0; at < suggested.size();) {
        char32_t cp = 0;
        const std::size_t len = utf8_sequence(suggested, at, cp);
        if (len == 0) {
            out += '_';
            ++at;
            continue;
        }
        if (cp == '/' || cp == '\\') out += '_';
        else if (!dropped(cp)) out.append(suggested.substr(at, len));
        at += len;
    }
    std::size_t begin = 0, end = out.size();
    while (begin < end && trimmed(out[begin])) ++begin;
    while (end > begin && trimmed(out[end - 1])) --end;
    out = out.substr(begin, end - begin);
    if (out.empty()) return std::string(kFallbackDownloadName);
    if (out.size() > kMaxDownloadNameBytes) {
        const std::size_t dot = out.rfind('.');
        const std::size_t ext_len = dot == std::string::npos ? 0 : out.size() - dot;
        if (ext_len > 0 && ext_len <= 16) {
            const std::string ext = out.substr(dot);
            out = cut_utf8(out.substr(0, dot), kMaxDownloadNameBytes - ext_len) + ext;
        } else {
            out = cut_utf8(std::move(out), kMaxDownloadNameBytes);
        }
    }
    return out;
}

// The n-th alternative of a cleaned name when it is taken: "name (n).ext", "name (n)".
inline std::string numbered_download_name(std::string_view name, unsigned n) {
    const std::size_t dot = name.rfind('.');
    const std::string suffix = " (" + std::to_string(n) + ")";
    if (dot == std::string_view::npos || dot == 0) return std::string(name) + suffix;
    return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

}  // namespace zanvo::host
