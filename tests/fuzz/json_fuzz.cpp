// The strict JSON reader against nlohmann's ordinary reader: on any text they agree, except
// that the strict one refuses duplicate keys and nesting past its limit. What it accepts
// survives writing and reading again, and the typed accessors agree with the value's type.
#include <cstdint>
#include <limits>

#include "fuzz_check.hpp"
#include "support/json.hpp"

using namespace zanvo;

namespace {

// Counts what the ordinary reader would otherwise lose: every key given, and the deepest nesting.
struct Shape : nlohmann::json_sax<Json> {
    // Keys are counted as they are read, so a repeated one counts again. For {"a":[1],"a":2} the
    // walk ends with keys 2, max_depth 2 and depth back at 0.
    std::size_t keys = 0, depth = 0, max_depth = 0;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t&) override { return ++keys, true; }
    bool end_object() override { return --depth, true; }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return --depth, true; }
    // Returning false ends the walk and makes sax_parse report failure, which is how ordinary_ok
    // becomes false.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
    // The depth is raised before it is compared, so the outermost container already counts as 1:
    // [[]] gives 2 and a bare number gives 0.
    bool open() {
        max_depth = std::max(max_depth, ++depth);
        return true;
    }
};

// Counts the keys left in the built value at every level. A repeated key keeps one member there,
// so {"a":1,"a":2} gives 1 here against 2 in Shape, and any difference means a duplicate
// somewhere.
std::size_t members(const Json& v) {
    std::size_t n = v.is_object() ? v.size() : 0;
    if (v.is_structured())
        for (const auto& child : v) n += members(child);
    return n;
}

void check_accessors(const Json& obj) {
    for (const auto& [key, v] : obj.items()) {
        FUZZ_CHECK(json_string(obj, key).has_value() == v.is_string());
        FUZZ_CHECK(json_bool(obj, key).has_value() == v.is_boolean());
        const auto i = json_int(obj, key);
        // The library calls unsigned values integers too, so the upper bound must be tested apart:
        // 9223372036854775808 is an integer but does not fit std::int64_t.
        const bool fits_int =
            v.is_number_integer() &&
            (!v.is_number_unsigned() ||
             v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()));
        FUZZ_CHECK(i.has_value() == fits_int);
        const auto u = json_u32(obj, key);
        // The 32-bit accessor is judged by the signed one: 4294967295 is given, while 4294967296
        // and -1 are not.
        FUZZ_CHECK(u.has_value() == (i && *i >= 0 && *i <= std::int64_t(UINT32_MAX)));
        if (u) FUZZ_CHECK(std::int64_t(*u) == *i);
    }
    FUZZ_CHECK(json_string(obj, "\x01no such key") == std::nullopt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Deep nesting is the point of some inputs; the ordinary reader's value is walked recursively.
    if (size < 1 || size > 8192) return 0;
    // The first byte only sets the nesting limit, from 1 to 8; a byte of 10 gives 3.
    const std::size_t limit = 1 + data[0] % 8;
    const auto text = fuzz::as_text(data + 1, size - 1);

    Shape shape;
    const bool ordinary_ok = Json::sax_parse(text.begin(), text.end(), &shape);
    // Parsing runs without exceptions. The null stand-by is never compared with a strict value,
    // because strict success is expected only when ordinary_ok holds.
    const Json ordinary = ordinary_ok ? Json::parse(text.begin(), text.end(), nullptr, false) : Json();
    FUZZ_CHECK(!ordinary_ok || !ordinary.is_discarded());
    const bool duplicates = ordinary_ok && members(ordinary) != shape.keys;

    for (const std::size_t max_depth : {limit, std::size_t{64}}) {
        const auto strict = parse_json_strict(text, max_depth);
        // The comparison works both ways, so refusing too much fails as surely as accepting too
        // much. With limit 3, [[[[]]]] must be refused in the first round and accepted in the
        // second, at 64.
        const bool expected = ordinary_ok && !duplicates && shape.max_depth <= max_depth;
        FUZZ_CHECK(strict.ok() == expected);
        if (!strict) {
            FUZZ_CHECK(!strict.error().empty());
            continue;
        }
        FUZZ_CHECK(*strict == ordinary);

        const std::string written = json_dump(*strict);
        FUZZ_CHECK(json_dump_strict(*strict) == written);
        // The same limit is used again, so writing may not add nesting.
        const auto again = parse_json_strict(written, max_depth);
        FUZZ_CHECK(again.ok() && *again == *strict);
        FUZZ_CHECK(json_dump(*again) == written);

        if (strict->is_object()) {
            check_accessors(*strict);
            std::vector<std::string> keys;
            for (const auto& [k, v] : strict->items()) keys.push_back(k);
            if (keys.size() == 1) FUZZ_CHECK(has_exact_keys(*strict, {keys[0]}));
            // With no key permitted, only the empty object can pass.
            FUZZ_CHECK(has_only_keys(*strict, {}) == strict->empty());
        }
    }
    return 0;
}
