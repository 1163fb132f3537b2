#pragma once
#include <string>
#include <string_view>

namespace zanvo {

// A fresh version 4 UUID in lower-case hyphenated form, from the system's random source.
std::string uuid_v4();

// True for any UUID in the 36-character hyphenated form: hex digits of either case, any version.
bool is_uuid_text(std::string_view text);

}  // namespace zanvo
