// The message a second start sends the running instance. Whatever the reader accepts is exactly
// an object of an "argv" list of texts and a "cwd" text, and writing it again reads back the
// same; the writer's message for any arguments made of valid UTF-8 reads back unchanged.
#include <cstdint>

#include "desktop/second_start.hpp"
#include "fuzz_check.hpp"
#include "support/json.hpp"

using namespace zanvo;
using namespace zanvo::desktop;

namespace {

bool valid_utf8(std::string_view s) { return json_dump_strict(Json(std::string(s))).has_value(); }

bool same(const SecondStart& a, const SecondStart& b) { return a.argv == b.argv && a.cwd == b.cwd; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const auto bytes = fuzz::as_text(data, size);

    if (const auto got = decode_second_start(bytes)) {
        const auto doc = parse_json_strict(bytes);
        FUZZ_CHECK(doc.ok() && doc->is_object() && doc->size() == 2);
        FUZZ_CHECK((*doc)["cwd"] == got->cwd);
        FUZZ_CHECK((*doc)["argv"] == Json(got->argv));
        const auto again = decode_second_start(encode_second_start(got->argv, got->cwd));
        FUZZ_CHECK(again && same(*again, *got));
    }

    // The input as a command line: NUL-separated arguments, the last piece the folder.
    SecondStart start;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || bytes[i] == '\0') {
            start.argv.emplace_back(bytes.substr(from, i - from));
            from = i + 1;
        }
    }
    start.cwd = start.argv.back();
    start.argv.pop_back();
    const std::string message = encode_second_start(start.argv, start.cwd);
    const auto read = decode_second_start(message);
    FUZZ_CHECK(read.ok());
    FUZZ_CHECK(read->argv.size() == start.argv.size());
    bool utf8 = valid_utf8(start.cwd);
    for (const auto& a : start.argv) utf8 = utf8 && valid_utf8(a);
    if (utf8) FUZZ_CHECK(same(*read, start));
    return 0;
}
