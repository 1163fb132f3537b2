#pragma once
// The one check a push event passes before it is shown, written to "open.json" after a click,
// or handed to the page.
#include <cstdint>
#include <optional>
#include <string_view>

#include "support/json.hpp"

namespace zanvo::push {

inline constexpr std::uint64_t kMessageLifetimeSeconds = 86400;
inline constexpr std::uint64_t kCallLifetimeSeconds = 45;

// True when event is an object with only the eight push-event keys, a known "kind", the
// expected account and installation (byte for byte), UUID identifiers in the places its kind
// requires, and an "expires_at" digit text strictly after now and at most the kind's lifetime
// ahead of it.
bool validate_push_event(const Json& event, std::string_view account, std::string_view installation,
                         std::uint64_t now);

// True when the event's "message_id" is a UUID text (absence is judged by the caller).
bool has_valid_message_id(const Json& event);

// "expires_at" text: digits after at most one leading '+', not empty, fitting 64 bits.
std::optional<std::uint64_t> parse_expiry_text(std::string_view text);

}  // namespace zanvo::push
