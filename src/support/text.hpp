#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace zanvo {

// Drops control characters (U+0000-U+001F, U+007F-U+009F) and keeps at most n characters
// (Unicode scalar values). A byte that is not part of valid UTF-8 counts as one U+FFFD.
std::string clip_text(std::string_view text, std::size_t n);

// True when text is well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// text without the Unicode white space (the White_Space property) at its front. text is valid
// UTF-8.
std::string_view trim_leading_white_space(std::string_view text);

}  // namespace zanvo
