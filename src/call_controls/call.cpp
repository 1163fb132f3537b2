/*
 * Turns the page's JSON call records into typed values, holds the current one behind a mutex, and
 * forwards control words to the main window. Both accepted JSON shapes end in from_values, so an
 * object and an array obey the same type and range rules. A stored value is handed out as a copy,
 * so a caller works on it without the lock, and it may be out of date by then. Control words skip
 * the holder entirely and travel through the event loop.
 */
#include "call_controls/call.hpp"

#include "desktop/app.hpp"

namespace zanvo::call_controls {

OrderedJson call_state_to_json(const CallState& s) {
    OrderedJson j = OrderedJson::object();
    j["name"] = s.name;
    j["muted"] = s.muted;
    j["speaking"] = s.speaking;
    j["count"] = s.count;
    return j;
}

namespace {

Result<CallState> from_values(const Json& name, const Json& muted, const Json& speaking, const Json& count) {
    CallState s;
    if (!name.is_string()) return fail("invalid type for \"name\": expected a string");
    if (!muted.is_boolean()) return fail("invalid type for \"muted\": expected a boolean");
    if (!speaking.is_string()) return fail("invalid type for \"speaking\": expected a string");
    // Strict JSON parsing keeps 2.5 and 1e3 as floats, so only integers pass here.
    if (!count.is_number_integer()) return fail("invalid type for \"count\": expected u32");
    // Two branches keep the comparison within one signedness. For example, 4294967296 is one above
    // the limit and fails in the unsigned branch, while -1 can only reach the signed one and fails
    // on i < 0.
    if (count.is_number_unsigned()) {
        auto u = count.get<std::uint64_t>();
        if (u > UINT32_MAX) return fail("invalid value for \"count\": expected u32");
        s.count = static_cast<std::uint32_t>(u);
    } else {
        auto i = count.get<std::int64_t>();
        if (i < 0 || i > static_cast<std::int64_t>(UINT32_MAX)) return fail("invalid value for \"count\": expected u32");
        s.count = static_cast<std::uint32_t>(i);
    }
    s.name = name.get<std::string>();
    s.muted = muted.get<bool>();
    s.speaking = speaking.get<std::string>();
    return s;
}

}  // namespace

Result<CallState> call_state_from_json(const Json& v) {
    if (v.is_array()) {
        if (v.size() != 4) return fail("invalid length " + std::to_string(v.size()) + ", expected 4 values");
        return from_values(v[0], v[1], v[2], v[3]);
    }
    if (!v.is_object()) return fail("invalid type: expected a call record");
    // Presence is settled first because the lookups below act on a const value and cannot add a
    // missing key. An empty object is reported as missing "name", the first in this order.
    for (const char* key : {"name", "muted", "speaking", "count"})
        if (!v.contains(key)) return fail(std::string("missing field \"") + key + "\"");
    return from_values(v["name"], v["muted"], v["speaking"], v["count"]);
}

Status check_call_state(const Json& value) {
    auto read = call_state_from_json(value);
    if (!read) return fail(read.error());
    return {};
}

// There are three outcomes to tell apart: a failure for a broken holder, a success holding an
// empty optional when no call is stored, and a success holding a call.
Result<std::optional<CallState>> Call::get() const {
    std::lock_guard lock(mutex_);
    if (broken_) return fail(std::string(kCallUnavailable));
    return value_;
}

Status Call::set(std::optional<CallState> value) {
    std::lock_guard lock(mutex_);
    if (broken_) return fail(std::string(kCallUnavailable));
    value_ = std::move(value);
    return {};
}

bool Call::broken() const {
    std::lock_guard lock(mutex_);
    return broken_;
}

void Call::mark_broken() {
    std::lock_guard lock(mutex_);
    broken_ = true;
}

bool has_active_call(const Call& call) {
    auto v = call.get();
    return !v.ok() || v->has_value();
}

// The job owns a copy of word because the caller's view may be gone when the loop runs it. The app
// is held by reference and must outlive the posted job.
void dispatch_control(desktop::App& app, std::string_view word) {
    // The window belongs to the loop thread; producers run anywhere, so the delivery is posted.
    app.host().loop.post([&app, word = std::string(word)] {
        if (auto* main = app.window("main"))
            (void)main->web_view().dispatch_event("zv:control", word);
    });
}

}  // namespace zanvo::call_controls
