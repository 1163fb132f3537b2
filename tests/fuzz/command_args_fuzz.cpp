// The command argument reader on every command of the table and arbitrary argument text,
// against the reading rules written out here: parameters in order, the first missing or
// mistyped one named in the refusal, and on success every accessor gives back the page's value.
#include <cstdint>

#include "call_controls/call.hpp"
#include "desktop/commands.hpp"
#include "fuzz_check.hpp"

using namespace zanvo;
using namespace zanvo::desktop;

namespace {

// The first page parameter the arguments do not satisfy; nothing when all are satisfied.
std::optional<std::string_view> first_bad_key(const CommandSpec& spec, const Json& page) {
    for (const Param& p : spec.params) {
        if (p.kind == ParamKind::Window || p.kind == ParamKind::State) continue;
        const std::string key(p.key);
        if (!page.contains(key)) {
            if (p.kind == ParamKind::OptionalText || p.kind == ParamKind::OptionalRecord) continue;
            return p.key;
        }
        const Json& v = page[key];
        bool ok = true;
        switch (p.kind) {
            case ParamKind::Bool: ok = v.is_boolean(); break;
            case ParamKind::Text: ok = v.is_string(); break;
            case ParamKind::U32:
                ok = (v.is_number_unsigned() && v.get<std::uint64_t>() <= UINT32_MAX) ||
                     (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= UINT32_MAX);
                break;
            case ParamKind::OptionalText: ok = v.is_null() || v.is_string(); break;
            case ParamKind::OptionalRecord:
                ok = v.is_null() || (p.read ? p.read(v).ok() : (p.check && p.check(v)));
                break;
            default: break;
        }
        if (!ok) return p.key;
    }
    return std::nullopt;
}

void check_values(const CommandSpec& spec, const Json& page, const Args& args) {
    for (const Param& p : spec.params) {
        const std::string key(p.key);
        switch (p.kind) {
            case ParamKind::Bool: FUZZ_CHECK(args.boolean(key) == page[key].get<bool>()); break;
            case ParamKind::Text: FUZZ_CHECK(args.text(key) == page[key].get<std::string>()); break;
            case ParamKind::U32: FUZZ_CHECK(Json(args.u32(key)) == page[key]); break;
            case ParamKind::OptionalText: {
                const auto got = args.optional_text(key);
                if (!page.contains(key) || page[key].is_null()) FUZZ_CHECK(!got);
                else FUZZ_CHECK(got == page[key].get<std::string>());
                break;
            }
            case ParamKind::Any: FUZZ_CHECK(args.json(key) == page[key]); break;
            case ParamKind::OptionalRecord: {
                const Json& got = args.json(key);
                FUZZ_CHECK(got == (page.contains(key) ? page[key] : Json(nullptr)));
                if (!got.is_null() && key == "value") {
                    // A call state the reader accepts is written and read back unchanged.
                    auto state = call_controls::call_state_from_json(got);
                    FUZZ_CHECK(state.ok());
                    const Json written = Json::parse(call_controls::call_state_to_json(*state).dump());
                    const auto back = call_controls::call_state_from_json(written);
                    FUZZ_CHECK(back.ok() && *back == *state);
                }
                break;
            }
            default: break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 65536) return 0;
    const auto& table = command_table();
    const CommandSpec& spec = table[data[0] % table.size()];
    const auto text = fuzz::as_text(data + 1, size - 1);

    const auto args = read_args(spec, text);
    const auto parsed = parse_json_strict(text.empty() ? std::string_view("{}") : text);
    if (!parsed) {
        FUZZ_CHECK(!args);
        FUZZ_CHECK(args.error().starts_with("invalid args for command `" + std::string(spec.name) + "`: "));
        return 0;
    }
    const Json page = parsed->is_object() ? *parsed : Json::object();
    const auto bad = first_bad_key(spec, page);
    FUZZ_CHECK(args.ok() == !bad);
    if (bad) {
        FUZZ_CHECK(args.error().starts_with("invalid args `" + std::string(*bad) + "` for command `" +
                                            std::string(spec.name) + "`: "));
        return 0;
    }
    check_values(spec, page, *args);
    // Reading is the same whatever else the page put beside the declared keys.
    if (parsed->is_object() && !parsed->contains("zz-extra")) {
        Json more = *parsed;
        more["zz-extra"] = Json::array({1, "x"});
        FUZZ_CHECK(read_args(spec, json_dump(more)).ok());
    }
    return 0;
}
