/*
 * Makes random UUID text and checks the form of UUID text. The generator prints sixteen kernel
 * random bytes after fixing the version and variant bits; the checker looks at neither of those.
 */
#include "support/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace zanvo {

std::string uuid_v4() {
    std::uint8_t b[16];
    std::size_t got = 0;
    while (got < sizeof b) {
        // May deliver fewer bytes than asked, so each round requests just the rest.
        ssize_t r = getrandom(b + got, sizeof b - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no entropy source at all: nothing sensible can go on
        }
        got += static_cast<std::size_t>(r);
    }
    // With both bytes at 0xFF, byte 6 becomes 0x4F and byte 8 becomes 0xBF.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // These byte indexes put the hyphens at text positions 8, 13, 18 and 23, where
        // is_uuid_text expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0F];
    }
    return out;
}

bool is_uuid_text(std::string_view t) {
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const char c = t[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

}  // namespace zanvo
