/*
 * Builds the two small call windows and answers the page commands that open them, feed them and
 * act on the call. The main flow starts in mini_update_command, which stores the record in the
 * shared Call and then refreshes the open windows, or destroys them when the call has ended. Those
 * windows fetch the record through the "read" action of mini_action_command. Opening either window
 * needs a stored call, tested both before and after the build, because an update can end the call
 * in between. The two opening commands do their window work inside on_loop.
 */
#include "call_controls/mini_window.hpp"

#include "call_controls/call.hpp"
#include "call_controls/on_loop.hpp"
#include "desktop/guard.hpp"
#include "desktop/shell.hpp"
#include "support/text.hpp"

namespace zanvo::call_controls {

namespace {

Error refuse(std::string_view message) { return fail(std::string(message)); }

host::WindowRecord small_window(std::string_view label, std::string title, double width,
                                double height) {
    host::WindowRecord r;
    r.label = label;
    r.page = kMiniPage;
    r.title = std::move(title);
    r.width = width;
    r.height = height;
    r.resizable = false;
    r.always_on_top = true;
    r.skip_taskbar = true;
    r.navigation_filter = mini_navigation_filter;
    r.new_window_handler = deny_new_window;
    return r;
}

}  // namespace

bool is_mini_window_url(const Url& url) { return desktop::is_local_page_url(url, "/mini.html"); }

bool mini_navigation_filter(const std::string& url) {
    // Text that does not parse as a URL gives false, just like a URL of another page.
    auto parsed = parse_url(url);
    return parsed && is_mini_window_url(*parsed);
}

void deny_new_window(const host::NewWindowRequest&) {}

host::WindowRecord mini_window_record() {
    return small_window(kMiniLabel, "Zanvo · Звонок", 328, 142);
}

// The overlay starts hidden and unable to take focus. game_overlay_command shows it only once a
// second look at the call has succeeded.
host::WindowRecord overlay_window_record() {
    host::WindowRecord r = small_window(kOverlayLabel, "Zanvo · В эфире", 262, 66);
    r.x = 24;
    r.y = 48;
    r.decorations = false;
    r.visible = false;
    r.focus = false;
    r.focusable = false;
    // Part of the record rather than a later step: the overlay is never on screen catching clicks.
    r.click_through = true;
    r.startup_scripts = {std::string(kOverlayScript)};
    return r;
}

Result<Json> mini_open_command(desktop::App& app, const desktop::CommandCall&) {
    // One loop job: nothing else touches the windows between the call test and the build.
    return on_loop(
        app.host().loop,
        [&app]() -> Result<Json> {
            Call* call = app.state<Call>();
            if (!call) return refuse(kCallUnavailable);
            auto now = call->get();
            if (!now) return refuse(now.error());
            if (!*now) return refuse(kNoCall);

            // An existing mini window is reused, so repeated commands do not stack up windows. A
            // failed restore is ignored; only a failed focus turns into an error.
            if (host::Window* mini = app.window(kMiniLabel)) {
                (void)mini->restore();
                if (!mini->focus()) return refuse(kUnavailable);
                return Json(nullptr);
            }
            auto built = app.host().windows.create(mini_window_record());
            if (!built) return refuse(kCannotOpenMini);

            // The call may have ended while the window was built.
            auto after = call->get();
            if (!after) return refuse(after.error());
            // A call that ended during the build takes the new window with it, yet the command
            // still answers null as a success.
            if (!*after) (*built)->destroy();
            return Json(nullptr);
        },
        std::string(kCannotOpenMini));
}

Result<Json> mini_update_command(desktop::App& app, const desktop::CommandCall& command) {
    std::optional<CallState> value;
    // A null value leaves the optional empty, which is how the page reports that the call has
    // ended. Anything else must pass the full record check before the stored call is touched.
    if (const Json& given = command.args.json("value"); !given.is_null()) {
        auto read = call_state_from_json(given);
        if (!read) return refuse(read.error());
        value = std::move(*read);
        // Clipping follows validation, so overlong text is shortened rather than refused: a name
        // of 120 characters is kept as 80.
        value->name = clip_text(value->name, kCallNameMax);
        value->speaking = clip_text(value->speaking, kSpeakingMax);
    }
    Call* call = app.state<Call>();
    if (!call) return refuse(kCallUnavailable);
    // This is taken before the move because a moved-from optional still reports that it has a
    // value.
    const bool running = value.has_value();
    // The store comes before the window loop so that a page answering the refresh with "read" gets
    // the new record. If the store fails, the windows are left as they were.
    if (auto stored = call->set(std::move(value)); !stored) return refuse(stored.error());

    for (std::string_view label : {kOverlayLabel, kMiniLabel}) {
        host::Window* w = app.window(label);
        if (!w) continue;
        if (running)
            (void)w->web_view().eval(std::string(kRefreshScript));
        else
            w->destroy();
    }
    return Json(nullptr);
}

Result<Json> mini_action_command(desktop::App& app, const desktop::CommandCall& command) {
    const std::string action = command.args.text("action");
    const std::string& label = command.caller.window_label;
    // The mini window may send the four actions below, while the overlay may only read.
    if (!(label == kMiniLabel || (label == kOverlayLabel && action == "read")))
        return refuse(kMiniWindowOnly);
    // The label tells which window is calling but not which page it has loaded, so the caller's
    // URL must also be the mini page.
    if (!command.caller.url) return refuse(kMiniWindowOnly);
    auto url = parse_url(*command.caller.url);
    if (!url || !is_mini_window_url(*url)) return refuse(kMiniWindowOnly);

    Call* call = app.state<Call>();
    if (!call) return refuse(kCallUnavailable);
    auto copy = call->get();
    if (!copy) return refuse(copy.error());
    // With no call stored the answer is null before the action word is examined, so even an
    // unknown action gets null here instead of "Invalid action".
    if (!*copy) return Json(nullptr);

    if (action == "restore") {
        desktop::show_main_window(app);
    } else if (action == "mute" || action == "hangup") {
        dispatch_control(app, action);
    } else if (action != "read") {
        return refuse(kInvalidAction);
    }
    // This is the copy taken before the action ran. After "mute" it still carries the old muted
    // flag; the new one arrives when the page next calls mini_update_command.
    return Json(call_state_to_json(**copy));
}

Result<Json> game_overlay_command(desktop::App& app, const desktop::CommandCall& command) {
    const bool enabled = command.args.boolean("enabled");
    return on_loop(
        app.host().loop,
        [&app, enabled]() -> Result<Json> {
            // Both directions can be repeated: enabling with an overlay already present, or
            // disabling with none, changes nothing and answers null.
            if (host::Window* overlay = app.window(kOverlayLabel)) {
                // The host's destroy cannot fail, so "Cannot close overlay" never arises here.
                if (!enabled) overlay->destroy();
                return Json(nullptr);
            }
            if (!enabled) return Json(nullptr);

            Call* call = app.state<Call>();
            if (!call) return refuse(kCallUnavailable);
            auto now = call->get();
            if (!now) return refuse(now.error());
            if (!*now) return refuse(kNoCall);
            auto built = app.host().windows.create(overlay_window_record());
            if (!built) return refuse(kOverlayUnavailable);
            host::Window* overlay = *built;

            auto after = call->get();
            if (!after) return refuse(after.error());  // the hidden overlay stays
            // The overlay was built hidden, so a call that ended meanwhile never brings it on
            // screen. A call that is gone and a failed show share the same clean-up and error.
            if (*after && overlay->show()) return Json(nullptr);
            overlay->destroy();
            return refuse(kCannotActivateOverlay);
        },
        std::string(kOverlayUnavailable));
}

}  // namespace zanvo::call_controls
