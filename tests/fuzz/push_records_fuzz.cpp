// The push records read from other processes and the disk. Whatever a reader accepts is written
// back and read again to the same record; the binding check agrees with its rules spelled out
// independently here.
#include <cstdint>

#include "fuzz_check.hpp"
#include "push/records.hpp"
#include "support/uuid.hpp"

using namespace zanvo;
using namespace zanvo::push;

namespace {

// Accepts hex digits of either case and checks only the length and the dashes, not the version or
// variant digits.
bool uuid_form(std::string_view t) {
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// Exactly 43 characters of the URL-safe base64 alphabet; a "=" is refused like any other foreign
// character.
bool token_form(std::string_view t) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    return t.size() == 43 && t.find_first_not_of(alphabet) == std::string_view::npos;
}

void check_binding_rules(const Binding& b) {
    const bool origin_ok = b.api_origin == chat_origins()[0] || b.api_origin == chat_origins()[1];
    // An empty origin must not count as a chat origin.
    FUZZ_CHECK(!b.api_origin.empty() || !origin_ok);
    // This consent matches the binding in every field, so the outcome rests on the origin and the
    // token alone. The generation "g" is no UUID and must not matter.
    Consent own{b.installation_id, b.account_id, true, "g"};
    FUZZ_CHECK(binding_is_valid(own, b) == (!b.api_origin.empty() && origin_ok && token_form(b.receiver_token)));
    FUZZ_CHECK(is_receiver_token(b.receiver_token) == token_form(b.receiver_token));
    // From here each copy departs from the matching consent in one field, and that alone must
    // refuse the binding, however good the rest is.
    Consent off = own;
    off.enabled = false;
    FUZZ_CHECK(!binding_is_valid(off, b));
    Consent unbound = own;
    unbound.account.reset();
    FUZZ_CHECK(!binding_is_valid(unbound, b));
    Consent other = own;
    other.account = b.account_id + "x";
    FUZZ_CHECK(!binding_is_valid(other, b));
    // Starting again from the matching consent keeps the changed account from hiding the effect of
    // the installation.
    other = own;
    other.installation += "x";
    FUZZ_CHECK(!binding_is_valid(other, b));
}

void check_consent(std::string_view text) {
    const auto c = consent_from_text(text);
    if (!c) return;
    FUZZ_CHECK(parse_json_strict(text).ok());
    FUZZ_CHECK(uuid_form(c->installation) && uuid_form(c->generation));
    FUZZ_CHECK(!c->account || uuid_form(*c->account));
    FUZZ_CHECK(is_uuid_text(c->installation) && is_uuid_text(c->generation));
    const auto written = consent_to_text(*c);
    FUZZ_CHECK(written.ok());
    FUZZ_CHECK(consent_from_text(*written) == c);
    // Compact and in its fixed key order.
    const std::string expected = "{\"installation\":\"" + c->installation + "\",\"account\":" +
                                 (c->account ? "\"" + *c->account + "\"" : std::string("null")) +
                                 ",\"enabled\":" + (c->enabled ? "true" : "false") +
                                 ",\"generation\":\"" + c->generation + "\"}";
    // The expected text is joined without escaping, which is right only because the ids were shown
    // above to be hex digits and dashes.
    FUZZ_CHECK(*written == expected);
}

void check_start(std::string_view text) {
    const auto s = start_from_text(text);
    const auto parsed = parse_json_strict(text);
    // The binding is examined even when the start record as a whole is refused, so its rules are
    // also tried on incomplete records.
    if (parsed && parsed->is_object() && parsed->contains("binding")) {
        const auto b = binding_from_json((*parsed)["binding"]);
        if (b) {
            FUZZ_CHECK(binding_from_json(Json::parse(json_dump(binding_to_json(*b)))) == b);
            // rfind with position 0 is a test for a prefix: accountId must be the first key
            // written.
            FUZZ_CHECK(binding_to_json(*b).dump().rfind("{\"accountId\":", 0) == 0);
            check_binding_rules(*b);
        } else {
            // A start record may not be accepted around a binding that does not read.
            FUZZ_CHECK(!s);
        }
    }
    if (!s) return;
    FUZZ_CHECK(parsed.ok());
    // The folder must be absolute and hold no NUL, which JSON can smuggle in as an escape and
    // which would cut the path short in a C call.
    FUZZ_CHECK(!s->dir.empty() && s->dir[0] == '/' && s->dir.find('\0') == std::string::npos);
    const auto written = start_to_text(*s);
    FUZZ_CHECK(written.ok());
    FUZZ_CHECK(start_from_text(*written) == s);
    // Keys other than the three are skipped: adding one changes nothing.
    std::string extended = *written;
    // Position 1 is just after the opening brace, and the trailing comma is valid because written
    // keys follow it.
    extended.insert(1, "\"extra\":[1,{}],");
    FUZZ_CHECK(start_from_text(extended) == s);
    FUZZ_CHECK(start_from_text(*written + " \n\t") == s);
    // White space may follow the record, but other trailing text must make it unreadable.
    FUZZ_CHECK(!start_from_text(*written + "x"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) return 0;
    const auto text = fuzz::as_text(data, size);
    check_consent(text);
    check_start(text);
    // A bare binding object, as the page hands it over.
    if (auto j = parse_json_strict(text); j) {
        if (auto b = binding_from_json(*j)) {
            // Unlike the start record, a binding takes no extra keys: an accepted object has
            // exactly four members.
            FUZZ_CHECK(j->size() == 4);
            check_binding_rules(*b);
        }
    }
    return 0;
}
