/*
 * Pins down the records that push settings and the receiver's start are built from. Consent and
 * Start go to and from strict JSON text, a Binding is read from a JSON value, and binding_is_valid
 * then compares it with a Consent. Reading checks shape, while that comparison decides whether the
 * binding may be used. The last tests cover the conversion of clock time to seconds and the app id
 * of toasts.
 */
#include <gtest/gtest.h>

#include "context/app_context.hpp"
#include "context/deploy_settings.hpp"
#include "push/push_toast.hpp"
#include "push/records.hpp"
#include "support/uuid.hpp"

using namespace zanvo;
using namespace zanvo::push;

namespace {
const std::string kInst = "6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f";
const std::string kGen = "0b9f8e7d-6c5b-4a39-8281-706f5e4d3c2b";
const std::string kAcct = "1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d";
// 43 characters is the one length that passes; ValidityRules tries 42 and 44 as well.
const std::string kToken(43, 'A');
}  // namespace

TEST(ConsentRecord, ReadingRules) {
    struct Case {
        std::string text;
        bool present;
    };
    // One key and value per fragment, without commas, so a row can drop, repeat or reorder keys.
    const std::string i = "\"installation\":\"" + kInst + "\"";
    const std::string g = "\"generation\":\"" + kGen + "\"";
    const std::string a = "\"account\":\"" + kAcct + "\"";
    // The rows without a note are, in order: an installation of 35 characters, one of 37, one with
    // an underscore in place of a hyphen, an account that is no UUID, an account that is a number,
    // an array, and empty text. Only account may be missing or null; the other three keys are
    // required.
    const std::vector<Case> cases = {
        {"{" + i + "," + a + ",\"enabled\":true," + g + "}", true},
        {"{" + i + ",\"enabled\":false," + g + "}", true},                     // account missing
        {"{" + i + ",\"account\":null,\"enabled\":false," + g + "}", true},    // account null
        {" {" + i + ",\"enabled\":false," + g + "}\n\t ", true},               // white space around
        {"{" + i + ",\"enabled\":false," + g + ",\"x\":1}", false},            // one more key
        {"{" + i + "," + i + ",\"enabled\":false," + g + "}", false},          // key twice
        {"{" + i + ",\"enabled\":false}", false},                              // no generation
        {"{" + g + ",\"enabled\":false}", false},                              // no installation
        {"{" + i + "," + g + "}", false},                                      // no enabled
        {"{" + i + ",\"enabled\":\"true\"," + g + "}", false},                 // enabled as text
        {"{" + i + ",\"enabled\":false," + g + "}x", false},                   // trailing data
        {"{" + i + ",\"enabled\":false," + g + "}{}", false},                  // second value
        {"{\"installation\":\"" + kInst.substr(1) + "\",\"enabled\":false," + g + "}", false},
        {"{\"installation\":\"" + kInst + "0\",\"enabled\":false," + g + "}", false},
        {"{\"installation\":\"6f1c2d3e_4a5b-4c6d-8e7f-0a1b2c3d4e5f\",\"enabled\":false," + g + "}",
         false},
        {"{" + i + ",\"account\":\"nope\",\"enabled\":false," + g + "}", false},
        {"{" + i + ",\"account\":7,\"enabled\":false," + g + "}", false},
        {"[]", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(consent_from_text(c.text).has_value(), c.present) << c.text;
}

TEST(ConsentRecord, UpperCaseHexIsKeptAndComparedExactly) {
    const std::string upper = "1A2B3C4D-5E6F-4A8B-9C0D-1E2F3A4B5C6D";
    auto c = consent_from_text("{\"installation\":\"" + kInst + "\",\"account\":\"" + upper +
                               "\",\"enabled\":true,\"generation\":\"" + kGen + "\"}");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->account, upper);
    // The account comes first in a Binding, whereas a Consent begins with the installation. Both
    // are strings, so a swap would compile and only fail in the comparison.
    Binding b{kAcct, kInst, std::string(chat_origins()[0]), kToken};  // same account, lower case
    EXPECT_FALSE(binding_is_valid(*c, b));
    b.account_id = upper;
    EXPECT_TRUE(binding_is_valid(*c, b));
}

// The key order is fixed and an absent account is written as null rather than left out, so the
// text can be compared byte for byte.
TEST(ConsentRecord, WrittenCompactInTableOrder) {
    Consent c{kInst, std::nullopt, false, kGen};
    EXPECT_EQ(*consent_to_text(c), "{\"installation\":\"" + kInst +
                                       "\",\"account\":null,\"enabled\":false,\"generation\":\"" +
                                       kGen + "\"}");
    c.account = kAcct;
    c.enabled = true;
    EXPECT_EQ(consent_from_text(*consent_to_text(c)), c);
    // A lone 0xFF byte is not valid UTF-8 and cannot be written as JSON. The result is an error
    // value, so the caller has to check before using the text.
    c.account = "\xff";
    auto bad = consent_to_text(c);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Push state");
}

TEST(ConsentRecord, DefaultIsFreshAndUnbound) {
    // Two calls are compared so that an id fixed at build or program start would be noticed.
    const Consent a = consent_default(), b = consent_default();
    for (const auto* id : {&a.installation, &a.generation}) {
        EXPECT_TRUE(is_uuid_text(*id));
        // Index 14 is the version digit, after 8 digits, a hyphen, 4 digits and another hyphen;
        // '4' marks a random UUID.
        EXPECT_EQ((*id)[14], '4');
        // Lower case matters because ids are compared exactly, as the upper-case test above shows.
        for (char ch : *id) EXPECT_FALSE(ch >= 'A' && ch <= 'F');
    }
    EXPECT_NE(a.installation, a.generation);
    EXPECT_NE(a.installation, b.installation);
    EXPECT_FALSE(a.account);
    EXPECT_FALSE(a.enabled);
}

TEST(BindingRecord, ExactKeysOfText) {
    // The origin "x" and the token "t" are accepted: reading asks for exactly these four keys with
    // text values and leaves the rules on origin and token to binding_is_valid.
    Json ok = {{"accountId", kAcct}, {"installationId", kInst}, {"apiOrigin", "x"}, {"receiverToken", "t"}};
    EXPECT_EQ(binding_from_json(ok), (Binding{kAcct, kInst, "x", "t"}));
    Json extra = ok;
    extra["extra"] = 1;
    Json missing = ok;
    missing.erase("apiOrigin");
    Json typed = ok;
    typed["receiverToken"] = 43;
    for (const Json& bad : {extra, missing, typed, Json::array(), Json("x")})
        EXPECT_FALSE(binding_from_json(bad)) << bad.dump();
}

TEST(BindingRecord, ValidityRules) {
    const Consent consent{kInst, kAcct, true, kGen};
    const std::string global(chat_origins()[0]), ru(chat_origins()[1]);
    const Binding good{kAcct, kInst, global, kToken};
    struct Case {
        const char* what;
        Consent consent;
        Binding binding;
        bool valid;
    };
    // Returns a changed copy of good, so a row differs from a valid binding in one respect and a
    // refusal can be traced to it.
    auto with = [&](auto change) {
        Binding b = good;
        change(b);
        return b;
    };
    std::string upper_origin = global;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    for (auto& ch : upper_origin) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The alphabet row has 6 + 37 = 43 characters. The rows for '=', '+' and '/' replace the last
    // character and so keep that length, which leaves the character itself as the reason for
    // refusal. Likewise kGen is a well-formed UUID, so the installation row fails on the mismatch
    // alone. Origins are matched as whole strings: a slash, path, port or change of case is enough
    // to refuse one.
    const std::vector<Case> cases = {
        {"all match", consent, good, true},
        {"ru origin", consent, with([&](Binding& b) { b.api_origin = ru; }), true},
        {"token alphabet", consent, with([](Binding& b) { b.receiver_token = "aZ09-_" + std::string(37, 'x'); }), true},
        {"disabled", Consent{kInst, kAcct, false, kGen}, good, false},
        {"no account", Consent{kInst, std::nullopt, true, kGen}, good, false},
        {"other account", consent, with([](Binding& b) { b.account_id = "2" + b.account_id.substr(1); }), false},
        {"other installation", consent, with([](Binding& b) { b.installation_id = kGen; }), false},
        {"origin with slash", consent, with([&](Binding& b) { b.api_origin = global + "/"; }), false},
        {"origin with path", consent, with([&](Binding& b) { b.api_origin = global + "/api"; }), false},
        {"origin with port", consent, with([&](Binding& b) { b.api_origin = global + ":1"; }), false},
        {"origin upper case", consent, with([&](Binding& b) { b.api_origin = upper_origin; }), false},
        {"empty origin", consent, with([](Binding& b) { b.api_origin = ""; }), false},
        {"token 42", consent, with([](Binding& b) { b.receiver_token.pop_back(); }), false},
        {"token 44", consent, with([](Binding& b) { b.receiver_token += "A"; }), false},
        {"token =", consent, with([](Binding& b) { b.receiver_token.back() = '='; }), false},
        {"token +", consent, with([](Binding& b) { b.receiver_token.back() = '+'; }), false},
        {"token /", consent, with([](Binding& b) { b.receiver_token.back() = '/'; }), false},
    };
    for (const auto& c : cases) EXPECT_EQ(binding_is_valid(c.consent, c.binding), c.valid) << c.what;
}

TEST(BindingRecord, OriginsAreTheDeploymentsInNormalForm) {
    // The test deployment serves plain HTTP on loopback; release origins must be HTTPS.
    EXPECT_EQ(chat_origins()[0], deploy::kChatOriginGlobal);
    EXPECT_EQ(chat_origins()[1], deploy::kChatOriginRu);
    // Because of that exact match, an entry ending in a slash would refuse bindings that name the
    // bare origin.
    for (const auto& o : chat_origins()) {
        EXPECT_FALSE(o.empty());
        EXPECT_NE(o.back(), '/');
    }
}

TEST(StartRecord, ReadingAndWriting) {
    const Start s{Binding{kAcct, kInst, "https://o", kToken}, "/data/push-v1", kGen};
    const std::string text = *start_to_text(s);
    EXPECT_EQ(text, "{\"binding\":{\"accountId\":\"" + kAcct + "\",\"installationId\":\"" + kInst +
                        "\",\"apiOrigin\":\"https://o\",\"receiverToken\":\"" + kToken +
                        "\"},\"dir\":\"/data/push-v1\",\"generation\":\"" + kGen + "\"}");
    EXPECT_EQ(start_from_text(text), s);
    EXPECT_EQ(start_from_text(text + "\n"), s);
    // Other keys of the Start are skipped; the Binding inside admits none.
    auto extra = text;
    // Position 1 is just after the opening brace, so the new key becomes the first one of the
    // outer object.
    extra.insert(1, "\"later\":[1,2],");
    EXPECT_EQ(start_from_text(extra), s);
    auto binding_extra = text;
    // The first "accountId" lies inside the binding, so this key lands there and not in the Start.
    binding_extra.insert(binding_extra.find("\"accountId\""), "\"x\":1,");
    EXPECT_FALSE(start_from_text(binding_extra));
    EXPECT_FALSE(start_from_text(text + "{}"));
    EXPECT_FALSE(start_from_text(text.substr(0, text.size() - 1)));
    auto relative = text;
    // Removes only the leading slash, giving "data/push-v1": the folder must be an absolute path.
    relative.replace(relative.find("/data"), 1, "");
    EXPECT_FALSE(start_from_text(relative));
    auto no_gen = *start_to_text(s);
    // The comma goes too, so the text stays valid JSON and the missing key is what makes it fail.
    no_gen.replace(no_gen.find(",\"generation\""), std::string(",\"generation\":\"" + kGen + "\"").size(), "");
    EXPECT_FALSE(start_from_text(no_gen));
}

TEST(PushTime, BeforeNineteenSeventyIsZero) {
    using namespace std::chrono;
    const system_clock::time_point epoch{};
    // Times before the epoch clamp to 0. The count is unsigned, so converting -5 directly would
    // wrap to a huge number and make events look long expired.
    EXPECT_EQ(unix_seconds_at(epoch - seconds(5)), 0u);
    EXPECT_EQ(unix_seconds_at(epoch - milliseconds(1)), 0u);
    // Part seconds are cut off, not rounded: 1999 ms gives 1.
    EXPECT_EQ(unix_seconds_at(epoch + milliseconds(1999)), 1u);
    EXPECT_GT(unix_time_seconds(), 1'600'000'000u);
}

TEST(PushToast, AppIdEqualsTheConfiguredIdentifier) {
    // Fails when the toast's app id or the shell's identifier is changed without the other.
    EXPECT_EQ(kPushAppId, default_shell_config().identifier);
}
