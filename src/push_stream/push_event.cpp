/*
 * Checks an event's shape, addressee and expiry, without changing it or keeping state.
 * validate_push_event picks a lifetime from the kind, then compares the account and installation,
 * the identifiers and finally the time; the first failed check ends it. Values are read only after
 * their type has been tested, so malformed events give false.
 */
#include "push_stream/push_event.hpp"

#include "support/uuid.hpp"

namespace zanvo::push {

namespace {

bool is_uuid_member(const Json& event, const char* key) {
    auto it = event.find(key);
    // get_ref throws on a value of another type, so is_string has to come first.
    return it != event.end() && it->is_string() && is_uuid_text(it->get_ref<const std::string&>());
}

bool string_member_equals(const Json& event, const char* key, std::string_view expected) {
    auto it = event.find(key);
    return it != event.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

}  // namespace

std::optional<std::uint64_t> parse_expiry_text(std::string_view t) {
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. After
        // 1844674407370955161 a digit 5 gives the largest 64-bit value and passes; a 6 makes the
        // bound 1844674407370955160 and is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

bool has_valid_message_id(const Json& event) { return is_uuid_member(event, "message_id"); }

bool validate_push_event(const Json& event, std::string_view account, std::string_view installation,
                         std::uint64_t now) {
    if (!event.is_object()) return false;
    if (!has_only_keys(event, {"kind", "event_id", "account_id", "installation_id", "expires_at",
                               "conversation_id", "channel_id", "message_id"}))
        return false;
    auto kind = event.find("kind");
    if (kind == event.end() || !kind->is_string()) return false;
    const auto& k = kind->get_ref<const std::string&>();
    const bool channel = k == "channel_message";
    std::uint64_t lifetime;
    if (channel || k == "direct_message")
        lifetime = kMessageLifetimeSeconds;
    else if (k == "incoming_call")
        lifetime = kCallLifetimeSeconds;
    else
        return false;
    if (!string_member_equals(event, "account_id", account)) return false;
    if (!string_member_equals(event, "installation_id", installation)) return false;
    if (!is_uuid_member(event, "event_id")) return false;
    // A key holding null still counts as present.
    if (channel) {
        if (!is_uuid_member(event, "channel_id") || event.contains("conversation_id")) return false;
    } else {
        if (!is_uuid_member(event, "conversation_id") || event.contains("channel_id")) return false;
    }
    // Optional, but once present it must be a UUID; null is refused.
    if (event.contains("message_id") && !has_valid_message_id(event)) return false;
    auto expires = event.find("expires_at");
    if (expires == event.end() || !expires->is_string()) return false;
    auto at = parse_expiry_text(expires->get_ref<const std::string&>());
    if (!at) return false;
    // The first test keeps the subtraction from wrapping. For a call with now at 1000, expiry 1001
    // to 1045 passes, while 1000 and 1046 fail.
    return now < *at && *at - now <= lifetime;
}

}  // namespace zanvo::push
