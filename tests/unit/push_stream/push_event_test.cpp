/*
 * Checks the rules by which a received push event is accepted or refused. validate_push_event
 * compares the event with the expected account, installation and current time; the parser for
 * expiry text and the message id check are also tested alone. event() builds a well-formed event
 * against the fixed clock kNow, with() changes a copy of it, and valid() supplies the remaining
 * arguments. A refused row thus points to the rule that its change breaks.
 */
#include <gtest/gtest.h>

#include "push_stream/push_event.hpp"

using namespace zanvo;
using namespace zanvo::push;

namespace {

const std::string kAccount = "1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d";
const std::string kInstallation = "6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f";
const std::string kUuid = "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f";
constexpr std::uint64_t kNow = 1'700'000'000;

// ahead is the number of seconds from kNow to expiry; the default of 10 is within the limit for
// all three kinds.
Json event(const std::string& kind, std::uint64_t ahead = 10) {
    // The upper-case event_id passes because only its form is checked, while account_id has to
    // match the expected text exactly. The expiry is decimal text, not a number.
    Json e = {{"kind", kind},
              {"event_id", "5E0C9A4E-8F1B-4C2D-9E3F-A4B5C6D7E8F9"},
              {"account_id", kAccount},
              {"installation_id", kInstallation},
              {"expires_at", std::to_string(kNow + ahead)}};
    // A channel message names its target in channel_id, the other kinds in conversation_id.
    // Carrying the wrong one is as much a reason for refusal as lacking the right one.
    e[kind == "channel_message" ? "channel_id" : "conversation_id"] = kUuid;
    return e;
}

// e is taken by value and change gets a reference to that copy, so the caller's event stays as it
// was.
template <class F>
Json with(Json e, F change) {
    change(e);
    return e;
}

bool valid(const Json& e) { return validate_push_event(e, kAccount, kInstallation, kNow); }

}  // namespace

TEST(PushEventValidation, Rules) {
    struct Case {
        const char* what;
        Json event;
        bool valid;
    };
    // A key outside the known set, such as sender, is refused. message_id may be absent, but null
    // does not count as absent: it fails just like text that is no UUID. The same holds for
    // channel_id on a direct message, where even null is refused because the key is present.
    const std::vector<Case> cases = {
        {"direct message", event("direct_message"), true},
        {"channel message", event("channel_message"), true},
        {"incoming call", event("incoming_call"), true},
        {"with message id", with(event("direct_message"), [](Json& e) { e["message_id"] = kUuid; }), true},
        {"not an object", Json::array({event("direct_message")}), false},
        {"ninth key", with(event("direct_message"), [](Json& e) { e["sender"] = "x"; }), false},
        {"unknown kind", with(event("direct_message"), [](Json& e) { e["kind"] = "Direct_message"; }), false},
        {"kind not text", with(event("direct_message"), [](Json& e) { e["kind"] = 1; }), false},
        {"no kind", with(event("direct_message"), [](Json& e) { e.erase("kind"); }), false},
        {"account in other case",
         with(event("direct_message"), [](Json& e) { e["account_id"] = "1A2B3C4D-5E6F-4A8B-9C0D-1E2F3A4B5C6D"; }),
         false},
        {"other installation", with(event("direct_message"), [](Json& e) { e["installation_id"] = kUuid; }), false},
        {"event id not UUID", with(event("direct_message"), [](Json& e) { e["event_id"] = "e1"; }), false},
        {"no event id", with(event("direct_message"), [](Json& e) { e.erase("event_id"); }), false},
        {"channel with conversation",
         with(event("channel_message"), [](Json& e) { e["conversation_id"] = kUuid; }), false},
        {"channel without channel id", with(event("channel_message"), [](Json& e) { e.erase("channel_id"); }),
         false},
        {"direct message with channel null",
         with(event("direct_message"), [](Json& e) { e["channel_id"] = nullptr; }), false},
        {"call with bad conversation",
         with(event("incoming_call"), [](Json& e) { e["conversation_id"] = kUuid + "0"; }), false},
        {"message id null", with(event("direct_message"), [](Json& e) { e["message_id"] = nullptr; }), false},
        {"message id not UUID", with(event("direct_message"), [](Json& e) { e["message_id"] = "m"; }), false},
        {"expiry as number", with(event("direct_message"), [](Json& e) { e["expires_at"] = kNow + 10; }), false},
        {"expiry with plus",
         with(event("direct_message"), [](Json& e) { e["expires_at"] = "+" + std::to_string(kNow + 10); }), true},
        {"expiry with two plus",
         with(event("direct_message"), [](Json& e) { e["expires_at"] = "++" + std::to_string(kNow + 10); }), false},
        {"expiry missing", with(event("direct_message"), [](Json& e) { e.erase("expires_at"); }), false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid(c.event), c.valid) << c.what;
}

TEST(PushEventValidation, ExpiryBoundaries) {
    struct Case {
        const char* kind;
        std::uint64_t ahead;
        bool valid;
    };
    // A call may expire at most 45 seconds ahead and a direct message at most 86,400, one day. The
    // lower end is strict: 0 ahead means expiry equals the clock and is already too late, while 1
    // passes.
    for (const auto& c : std::vector<Case>{{"incoming_call", 45, true},
                                          {"incoming_call", 46, false},
                                          {"incoming_call", 1, true},
                                          {"incoming_call", 0, false},
                                          {"direct_message", 86400, true},
                                          {"direct_message", 86401, false},
                                          {"channel_message", 86400, true},
                                          {"channel_message", 0, false}})
        EXPECT_EQ(valid(event(c.kind, c.ahead)), c.valid) << c.kind << " +" << c.ahead;
    // Here the clock moves instead of the expiry: kNow + 10 seen at kNow + 11 is one second past.
    EXPECT_FALSE(validate_push_event(event("direct_message", 10), kAccount, kInstallation, kNow + 11));
    EXPECT_FALSE(validate_push_event(event("direct_message", 10), "", kInstallation, kNow));
}

TEST(PushEventValidation, ExpiryText) {
    // The largest 64-bit value is accepted. One more, in the list below, must fail; wrapped around
    // it would be 0.
    EXPECT_EQ(parse_expiry_text("18446744073709551615"), UINT64_MAX);
    // A single plus and leading zeros are allowed.
    EXPECT_EQ(parse_expiry_text("+007"), 7u);
    // Anything besides that plus and decimal digits is refused, surrounding blanks included, so
    // the text is read as a whole and not just up to the first odd character.
    for (const char* bad : {"", "+", "++1", "-1", "1.5", "1e3", " 1", "1 ", "18446744073709551616", "0x1"})
        EXPECT_FALSE(parse_expiry_text(bad)) << bad;
}

TEST(PushEventValidation, MessageId) {
    EXPECT_TRUE(has_valid_message_id(Json{{"message_id", kUuid}}));
    EXPECT_FALSE(has_valid_message_id(Json{{"message_id", nullptr}}));
    // Stricter than validate_push_event, which accepts an event with no message_id: a true result
    // here means that the id is present and well formed.
    EXPECT_FALSE(has_valid_message_id(Json::object()));
}
