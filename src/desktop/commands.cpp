/*
 * Turns a page's invoke into an answer. dispatch finds the CommandSpec by name and either calls
 * run_command in place or moves the call into a runtime task that does so. run_command has
 * read_args check the page's JSON against the declared parameters, applies the guard and then runs
 * the body, so a body takes its arguments without testing their types again. Failures on the way
 * become rejections whose text names the command or the rule that was not met.
 */
#include "desktop/commands.hpp"

#include <memory>

#include "call_controls/call.hpp"
#include "call_controls/mini_window.hpp"
#include "call_controls/voice_keys.hpp"
#include "desktop/guard.hpp"
#include "desktop/idle_indicator.hpp"
#include "push/chat_command.hpp"
#include "push/push_commands.hpp"
#include "updates/commands.hpp"
#include "upgrade/commands.hpp"

namespace zanvo::desktop {

namespace {

// Far above anything the page sends; keeps a runaway page from parking megabytes here.
constexpr std::size_t kMaxArgsBytes = 4 * 1024 * 1024;

// Arrays and objects are named by kind alone, so their contents don't swell the error text;
// scalars are quoted with their value.
std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::string: return "string " + json_dump(v);
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + json_dump(v) + "`";
        case Json::value_t::number_float: return "floating point `" + json_dump(v) + "`";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

// For example, true sent for a u32 parameter gives "invalid type: boolean `true`, expected u32".
std::string mistyped(const Json& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// Runs once the command is known, on the thread its placement names.
void run_command(App& app, const CommandSpec& spec, host::Invoke& call) {
    // Reading comes before the guard, so a caller the guard would refuse still gets the
    // invalid-argument text when its arguments are wrong.
    auto args = read_args(spec, call.args_json);
    if (!args) return call.reply->reject(args.error());
    if (spec.guard == Guard::LocalMainWindow)
        if (auto local = require_local_main_window(call.caller); !local) return call.reply->reject(local.error());
    if (!spec.body && !spec.deferred) return call.reply->reject("Command " + call.command + " not found");
    // The command name is copied, not moved, because the failure texts below still use
    // call.command.
    CommandCall command{call.command, call.caller, std::move(*args)};
    if (spec.deferred) {
        // The body shares ownership of the reply and may answer after this function has returned.
        // A body that throws must not have answered already, since the catch answers for it.
        try {
            spec.deferred(app, command, call.reply);
        } catch (const std::exception& e) {
            call.reply->reject(std::string("Command ") + call.command + " failed: " + e.what());
        }
        return;
    }
    // Only a starting value: by the time the answer is sent, either the body's result or the catch
    // has replaced it.
    Result<Json> answer = fail("command failed");
    try {
        answer = spec.body(app, command);
    } catch (const std::exception& e) {
        // A body that throws has a fault; the page still gets an answer.
        answer = fail(std::string("Command ") + call.command + " failed: " + e.what());
    }
    if (answer) call.reply->resolve(std::move(answer.value()));
    else call.reply->reject(answer.error());
}

}  // namespace

// A missing key and a stored null both give nothing, while an empty string counts as present and
// is returned as such.
std::optional<std::string> Args::optional_text(std::string_view key) const {
    auto it = values_.find(std::string(key));
    if (it == values_.end() || it->is_null()) return std::nullopt;
    return it->get<std::string>();
}

// A call of set_idle without its argument reads "invalid args `idle` for command `set_idle`:
// command set_idle missing required key idle".
std::string invalid_args_message(std::string_view command, std::string_view key, std::string_view why) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

// The result holds declared page parameters only: extra keys sent by the page are dropped, and
// reading stops at the first failure, so a body never sees a partly checked set.
Result<Args> read_args(const CommandSpec& spec, std::string_view args_json) {
    if (args_json.size() > kMaxArgsBytes)
        return fail("invalid args for command `" + std::string(spec.name) + "`: arguments too large");
    // Empty text counts as an empty object, so a command with only injected parameters can be
    // called without arguments.
    auto parsed = parse_json_strict(args_json.empty() ? std::string_view("{}") : args_json);
    if (!parsed) return fail("invalid args for command `" + std::string(spec.name) + "`: " + parsed.error());
    // Arguments that are not an object carry no keys.
    const Json page = parsed->is_object() ? std::move(*parsed) : Json::object();

    Json values = Json::object();
    for (const Param& p : spec.params) {
        const std::string key(p.key);
        // Injected parameters get no entry in values, and a page value sent under such a key is
        // ignored; asking Args for one would throw.
        if (p.kind == ParamKind::Window || p.kind == ParamKind::State) continue;
        auto it = page.find(key);
        const bool present = it != page.end();
        const bool optional = p.kind == ParamKind::OptionalText || p.kind == ParamKind::OptionalRecord;
        if (!present) {
            if (optional) {
                // Stored as null rather than left out, because Args::json uses at(), which throws
                // on an absent key.
                values[key] = nullptr;
                continue;
            }
            return fail(invalid_args_message(spec.name, p.key,
                                             "command " + std::string(spec.name) + " missing required key " + key));
        }
        const Json& v = *it;
        auto wrong = [&](std::string_view expected) {
            return fail(invalid_args_message(spec.name, p.key, mistyped(v, expected)));
        };
        switch (p.kind) {
            case ParamKind::Bool:
                if (!v.is_boolean()) return wrong("a boolean");
                break;
            case ParamKind::Text:
                if (!v.is_string()) return wrong("a string");
                break;
            case ParamKind::U32: {
                // json_u32 looks up a member by key, so the bare value is wrapped in a one-member
                // object. The range must be settled here, as the get<std::uint32_t>() in Args::u32
                // converts without checking it.
                Json probe{{"v", v}};
                if (!json_u32(probe, "v")) return wrong("u32");
                break;
            }
            case ParamKind::OptionalText:
                if (!v.is_null() && !v.is_string()) return wrong("a string or null");
                break;
            case ParamKind::OptionalRecord:
                if (v.is_null()) break;
                // read takes precedence over check and supplies its own error text, whereas check
                // only says yes or no. With neither set, any value but null is refused.
                if (p.read) {
                    if (auto read = p.read(v); !read) return fail(invalid_args_message(spec.name, p.key, read.error()));
                } else if (!(p.check && p.check(v))) {
                    return wrong("a record of its kind or null");
                }
                break;
            // Any takes the value as it is. Window and State were skipped above and are listed
            // only to complete the switch.
            case ParamKind::Any:
            case ParamKind::Window:
            case ParamKind::State:
                break;
        }
        // The page's JSON is kept unchanged even when read accepted it, since its Status carries
        // no parsed record; the body has to extract the fields itself.
        values[key] = v;
    }
    return Args(std::move(values));
}

// False leaves call untouched, which launch's handler relies on to reject it. True means
// run_command has run or been handed to the runtime; call may then be moved from, so the caller
// must not use it again.
bool dispatch(App& app, host::Invoke& call, const std::vector<CommandSpec>& table) {
    const CommandSpec* spec = nullptr;
    // The scan doesn't stop at a match, so of two entries with the same name the later one would
    // be used.
    for (const auto& s : table)
        if (s.name == call.command) spec = &s;
    if (!spec) return false;
    if (spec->placement == Placement::Sync) {
        run_command(app, *spec, call);
        return true;
    }
    // The task owns the call; nobody awaits or cancels it.
    auto moved = std::make_shared<host::Invoke>(std::move(call));
    // The task keeps a bare pointer into the table and a reference to the App, so both must
    // outlive it: command_table() is static, and launch stops the runtime before its App is
    // destroyed.
    auto task = [&app, spec, moved] { run_command(app, *spec, *moved); };
    if (spec->placement == Placement::Blocking)
        app.host().runtime.spawn_blocking(std::move(task));
    else
        app.host().runtime.spawn(std::move(task));
    return true;
}

// Built on the first call and never changed afterwards, so pointers to its entries stay valid for
// queued tasks. A deferred entry puts nullptr in the body position.
const std::vector<CommandSpec>& command_table() {
    // Bodies that other parts of the shell provide are plugged in here.
    static const std::vector<CommandSpec> table = {
        {"set_idle", Placement::Sync, {window(), boolean("idle")}, Guard::LocalMainWindow, &set_idle_command},
        {"indicator", Placement::Sync, {window(), text("status")}, Guard::LocalMainWindow, &indicator_command},
        {"mini_open", Placement::Async, {window(), state("call")}, Guard::LocalMainWindow,
         &call_controls::mini_open_command},
        {"voice_keys", Placement::Async, {window(), boolean("connected"), optional_text("key")},
         Guard::LocalMainWindow, &call_controls::voice_keys_command},
        {"notify_chat", Placement::Sync, {window(), text("title"), text("body"), u32("ticket")},
         Guard::LocalMainWindow, nullptr, &push::notify_chat_command},
        {"mini_update", Placement::Sync,
         {window(), state("call"), optional_record("value", &call_controls::check_call_state)},
         Guard::LocalMainWindow, &call_controls::mini_update_command},
        // The mini and overlay windows call this one; its own rule admits them.
        {"mini_action", Placement::Sync, {window(), state("call"), text("action")}, Guard::None,
         &call_controls::mini_action_command},
        {"desktop_push", Placement::Sync, {window(), state("state"), text("method"), any("data")},
         Guard::LocalMainWindow, &push::desktop_push_command},
        {"take_upgrade", Placement::Blocking, {window()}, Guard::LocalMainWindow, &upgrade::take_upgrade_command},
        {"game_overlay", Placement::Async, {window(), state("call"), boolean("enabled")}, Guard::LocalMainWindow,
         &call_controls::game_overlay_command},
        {"check_preview", Placement::Blocking, {window()}, Guard::LocalMainWindow, &updates::check_preview_command},
        {"finish_upgrade", Placement::Sync, {window()}, Guard::LocalMainWindow, &upgrade::finish_upgrade_command},
        {"install_preview", Placement::Blocking, {window()}, Guard::LocalMainWindow,
         &updates::install_preview_command},
    };
    return table;
}

// Has the shape of the builder's CommandHandler; a false result makes launch answer that the
// command was not found.
bool invoke_handler(App& app, host::Invoke& call) { return dispatch(app, call, command_table()); }

}  // namespace zanvo::desktop
