/*
 * Turns a later start's arguments and folder into JSON and back, and derives the name that marks
 * an instance. The encoder writes just the two keys the decoder insists on, so a key added on one
 * side must be added on the other too.
 */
#include "desktop/second_start.hpp"

#include <cstdint>

#include "support/json.hpp"

namespace zanvo::desktop {

std::string encode_second_start(const std::vector<std::string>& argv, const std::string& cwd) {
    return json_dump(Json{{"argv", argv}, {"cwd", cwd}});
}

Result<SecondStart> decode_second_start(std::string_view bytes) {
    // Arguments of a command line: far below this.
    if (bytes.size() > 1024 * 1024) return fail("second start: message too long");
    auto parsed = parse_json_strict(bytes, 4);
    if (!parsed) return fail("second start: not JSON");
    if (!has_exact_keys(*parsed, {"argv", "cwd"})) return fail("second start: keys other than argv and cwd");
    const Json& argv = (*parsed)["argv"];
    const Json& cwd = (*parsed)["cwd"];
    if (!argv.is_array() || !cwd.is_string()) return fail("second start: argv is no list or cwd no text");
    SecondStart start;
    for (const auto& a : argv) {
        if (!a.is_string()) return fail("second start: an argument that is no text");
        start.argv.push_back(a.get<std::string>());
    }
    start.cwd = cwd.get<std::string>();
    return start;
}

std::string instance_name(std::string_view identifier, uid_t uid,
                          const std::optional<std::filesystem::path>& data_dir) {
    // FNV-1a keeps the name short enough for a socket address whatever the folder's length.
    std::uint64_t h = 0xcbf29ce484222325ull;
    // The normalising is textual: "/a/./b" and "/a/b" give one name, a symlink to that folder
    // another. No folder hashes no bytes, so h keeps its start value.
    const std::string folder = data_dir ? data_dir->lexically_normal().string() : std::string();
    for (unsigned char c : folder) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    char hex[17];
    static const char* digits = "0123456789abcdef";
    // Fills from the right, the lowest four bits in the last place, so leading zeros stay: 0x2f
    // becomes "000000000000002f".
    for (int i = 15; i >= 0; --i, h >>= 4) hex[i] = digits[h & 0xF];
    hex[16] = '\0';
    return std::string(identifier) + "-" + std::to_string(uid) + "-" + hex;
}

}  // namespace zanvo::desktop
