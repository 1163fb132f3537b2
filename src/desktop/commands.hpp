#pragma once
// The command dispatch: every invoke of every page arrives here.
//
// How a command is added or given its body
// -----------------------------------------
// Each command is one CommandSpec in command_table() (commands.cpp): its name, where it runs,
// its parameters in reading order, whether the local-page guard applies, and its body.
//
//   {"notify_chat", Placement::Sync,
//    {window(), text("title"), text("body"), u32("ticket")}, Guard::LocalMainWindow,
//    nullptr, &push::notify_chat_command},
//
// The dispatch then does, for every call:
//   1. name lookup: whole name, byte for byte; no match -> "Command <name> not found";
//   2. Sync: on the loop thread, at once. Async: the whole call moves into a runtime task and
//      steps 3-5 run there; Blocking: the same on the blocking pool, for bodies that wait (a
//      download, a pipe), so they never hold a worker that other calls need;
//   3. the page arguments are read in the order of `params`; the first one missing or of the
//      wrong type answers the invalid-argument text (invalid_args_message) and nothing runs;
//   4. Guard::LocalMainWindow: require_local_main_window, else "Not a local chat window";
//   5. the body runs and its Result is the answer (a JSON value, null for none, or the message).
//      A deferred body (`deferred` instead of `body`) gets the reply and answers it itself,
//      later and from any thread, so a loop-thread command never waits (notify_chat).
//      An entry without a body answers "Command <name> not found" after steps 3 and 4.
//
// The body sees the caller (window label and URL as the call arrived) and the arguments already
// checked: args.boolean("idle"), args.text("status"), args.u32("ticket"),
// args.optional_text("key"), args.json("data"). Managed states ("state", "call") and the caller
// window ("window") are not read from the page: bodies fetch states with app.state<T>() and the
// window with app.window(call.caller.window_label). An async body runs on a worker thread and
// reaches windows only through app.host().loop.post.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app.hpp"
#include "host/invoke.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace zanvo::desktop {

// Async and Blocking are both the Parts' "asynchronous"; Blocking names the bodies that wait.
enum class Placement { Sync, Async, Blocking };
enum class Guard { None, LocalMainWindow };

enum class ParamKind {
    Window,        // the caller window (injected)
    State,         // a managed state (injected)
    Bool,          // JSON boolean
    Text,          // JSON string
    U32,           // JSON integer 0..4294967295
    OptionalText,  // missing, null or a string
    Any,           // any JSON value, null included; the key must be present
    OptionalRecord // missing, null, or a value that `check` accepts (or `read` reads)
};

struct Param {
    std::string_view key;
    ParamKind kind;
    bool (*check)(const Json&) = nullptr;  // OptionalRecord only
    // OptionalRecord only, instead of check: its error becomes the invalid-argument text.
    Status (*read)(const Json&) = nullptr;
};

constexpr Param window() { return {"window", ParamKind::Window}; }
constexpr Param state(std::string_view key) { return {key, ParamKind::State}; }
constexpr Param boolean(std::string_view key) { return {key, ParamKind::Bool}; }
constexpr Param text(std::string_view key) { return {key, ParamKind::Text}; }
constexpr Param u32(std::string_view key) { return {key, ParamKind::U32}; }
constexpr Param optional_text(std::string_view key) { return {key, ParamKind::OptionalText}; }
constexpr Param any(std::string_view key) { return {key, ParamKind::Any}; }
constexpr Param optional_record(std::string_view key, bool (*check)(const Json&)) {
    return {key, ParamKind::OptionalRecord, check};
}
constexpr Param optional_record(std::string_view key, Status (*read)(const Json&)) {
    return {key, ParamKind::OptionalRecord, nullptr, read};
}

// The page arguments of one call, read and checked; accessors never fail for a declared key.
class Args {
public:
    Args() = default;
    explicit Args(Json values) : values_(std::move(values)) {}
    bool boolean(std::string_view key) const { return values_.at(std::string(key)).get<bool>(); }
    std::string text(std::string_view key) const { return values_.at(std::string(key)).get<std::string>(); }
    std::uint32_t u32(std::string_view key) const { return values_.at(std::string(key)).get<std::uint32_t>(); }
    std::optional<std::string> optional_text(std::string_view key) const;
    // Any and OptionalRecord values; null when an optional one was missing.
    const Json& json(std::string_view key) const { return values_.at(std::string(key)); }

private:
    Json values_ = Json::object();
};

struct CommandCall {
    std::string name;
    host::Caller caller;
    Args args;
};

using CommandBody = Result<Json> (*)(App&, const CommandCall&);
// A body whose answer comes later: it answers through reply exactly once, from any thread.
using DeferredBody = void (*)(App&, const CommandCall&, std::shared_ptr<host::Reply> reply);

struct CommandSpec {
    std::string_view name;
    Placement placement;
    std::vector<Param> params;
    Guard guard;
    CommandBody body = nullptr;  // none yet: "Command <name> not found"
    DeferredBody deferred = nullptr;  // instead of body
};

// The application's thirteen commands.
const std::vector<CommandSpec>& command_table();

// The builder's command handler: dispatch over command_table().
bool invoke_handler(App& app, host::Invoke& call);
// The same over any table.
bool dispatch(App& app, host::Invoke& call, const std::vector<CommandSpec>& table);

// Reads the page arguments of the command from args_json in parameter order; the first failure gives
// the invalid-argument text.
Result<Args> read_args(const CommandSpec& spec, std::string_view args_json);
std::string invalid_args_message(std::string_view command, std::string_view key, std::string_view why);

}  // namespace zanvo::desktop
