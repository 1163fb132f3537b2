#pragma once
// The current call as the page reports it, and the control words the shell sends the main page.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"

namespace zanvo::desktop {
class App;
}

namespace zanvo::call_controls {

struct CallState {
    std::string name;
    bool muted = false;
    std::string speaking;
    std::uint32_t count = 0;
    friend bool operator==(const CallState&, const CallState&) = default;
};

// {"name", "muted", "speaking", "count"} in that order.
OrderedJson call_state_to_json(const CallState& state);
// An object with the four keys (others ignored) or an array of exactly the four values.
// The error names the offending key.
Result<CallState> call_state_from_json(const Json& value);

// The managed current-call holder. The lock is held only to copy, test or replace the value.
// A holder that failed while holding it is broken for good: reads and writes then fail with
// "Call unavailable".
class Call {
public:
    Result<std::optional<CallState>> get() const;
    Status set(std::optional<CallState> value);
    bool broken() const;
    // For tests: what a failure while holding the lock leaves behind.
    void mark_broken();

private:
    mutable std::mutex mutex_;
    std::optional<CallState> value_;
    bool broken_ = false;
};

inline constexpr std::string_view kCallUnavailable = "Call unavailable";

// The reading rules of call_state_from_json as a check of a page argument.
Status check_call_state(const Json& value);

// True while a call is stored, and when the holder is broken.
bool has_active_call(const Call& call);

// Delivers a control word to the main page as "zv:control". Any thread; never blocks, never
// fails: with no main window the word is dropped.
void dispatch_control(desktop::App& app, std::string_view word);

}  // namespace zanvo::call_controls
