#pragma once
// The three push records: the consent kept on disk, the registration the page hands over, and
// the message that starts a receiver process. Reading is strict; writing is compact JSON with
// the keys in a fixed order.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"

namespace zanvo::push {

// The user's push settings ("consent.json").
struct Consent {
    std::string installation;            // UUID text
    std::optional<std::string> account;  // UUID text; absent until the page binds an account
    bool enabled = false;
    std::string generation;  // UUID text: the receiver allowed to run
    friend bool operator==(const Consent&, const Consent&) = default;
};

// The push registration from the page; never written to disk.
struct Binding {
    std::string account_id;       // "accountId"
    std::string installation_id;  // "installationId"
    std::string api_origin;       // "apiOrigin"
    std::string receiver_token;   // "receiverToken"
    friend bool operator==(const Binding&, const Binding&) = default;
};

// The one message a receiver process reads on its standard input.
struct Start {
    Binding binding;
    std::string dir;         // the push folder as the main process resolved it
    std::string generation;  // the generation just stored in the consent
    friend bool operator==(const Start&, const Start&) = default;
};

// Consent: exactly the four keys (account may be missing or null), no duplicates, UUID texts.
// Anything else is absent. Only white space may follow the object.
std::optional<Consent> consent_from_text(std::string_view text);
// Compact JSON, keys in the order installation, account, enabled, generation; account null
// when absent. Fails ("Push state") when a field is not valid UTF-8.
Result<std::string> consent_to_text(const Consent& consent);

// Binding: exactly the four keys, each a string. Values are judged by binding_is_valid.
std::optional<Binding> binding_from_json(const Json& value);
OrderedJson binding_to_json(const Binding& binding);

// Start: the three keys required (others are skipped), "binding" a valid Binding object, "dir"
// an absolute path without NUL, "generation" a string; only white space may follow.
std::optional<Start> start_from_text(std::string_view text);
Result<std::string> start_to_text(const Start& start);

// A fresh consent: new installation, then new generation, no account, not enabled.
Consent consent_default();

// The two chat-server origins a binding may name, in normalised form (lower-case scheme and
// host, no default port, no trailing slash).
const std::array<std::string, 2>& chat_origins();

// Consent enabled, same account and installation (byte for byte), apiOrigin exactly one of
// chat_origins(), and a 43-character token of [A-Za-z0-9_-].
bool binding_is_valid(const Consent& consent, const Binding& binding);

bool is_receiver_token(std::string_view token);

// Whole seconds since 1970; 0 for any time before it.
std::uint64_t unix_time_seconds();
std::uint64_t unix_seconds_at(std::chrono::system_clock::time_point t);

}  // namespace zanvo::push
