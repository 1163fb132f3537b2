/*
 * Carries out the page's push requests and owns the receiver process behind them. The command
 * finds the settings folder, takes the lock and calls desktop_push_locked, which first turns the
 * method into a plan and then carries it out in the order stop, delete, save, start. A request
 * refused during planning has not stopped the receiver or saved anything. The receiver is this
 * same executable started with the push switch and given its start data over standard input.
 * Pausing takes the same lock when the state exists.
 */
#include "push/push_commands.hpp"

#include <system_error>
#include <thread>

#include "host/window.hpp"
#include "lib/roles.hpp"
#include "push/storage.hpp"
#include "push_stream/push_event.hpp"
#include "support/uuid.hpp"

namespace zanvo::push {

namespace fs = std::filesystem;

namespace {

// A clicked event is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kOpenMaxBytes = 16384;

// Answers both an unknown method and a permission request made while no account is bound.
constexpr std::string_view kUnsupported = "Unsupported push request";
constexpr std::string_view kInvalidRegistration = "Invalid push registration";
constexpr std::string_view kAccountRequired = "Account required";
constexpr std::string_view kReceiverUnavailable = "Receiver unavailable";
constexpr std::string_view kMissingApp = "Missing app";

enum class Method { GetState, RendererReady, RequestPermission, BindAccount, Disable, SetBinding };

// Matches the whole name and its case, so "GetPushState" finds nothing. A new method needs an
// entry in the enum, here and in the switch of desktop_push_locked.
std::optional<Method> method_named(std::string_view name) {
    if (name == "getPushState") return Method::GetState;
    if (name == "pushRendererReady") return Method::RendererReady;
    if (name == "requestPushPermission") return Method::RequestPermission;
    if (name == "bindPushAccount") return Method::BindAccount;
    if (name == "disablePush") return Method::Disable;
    if (name == "setPushBinding") return Method::SetBinding;
    return std::nullopt;
}

// A missing or malformed account is not an error in itself: only bindPushAccount refuses it, and
// elsewhere it can only rule out the hand-over of a clicked event.
std::optional<std::string> requested_account(const Json& data) {
    if (!data.is_object()) return std::nullopt;
    auto account = json_string(data, "accountId");
    if (!account || !is_uuid_text(*account)) return std::nullopt;
    return account;
}

// What a method does once its precondition holds.
struct Plan {
    bool stop = false;
    bool delete_open = false;
    bool save = false;
    // Filled by setPushBinding alone; the folder and the generation join it when the receiver is
    // started.
    std::optional<Binding> start;
};

// The error-code form does not throw on a file system error, and a file that is already gone is no
// failure.
void remove_quietly(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

// The clicked event waiting in "open.json", taken out whatever it holds; only a valid event for
// this account and installation reaches the page.
void hand_over_clicked_event(const fs::path& dir, const std::string& account, const std::string& installation,
                             std::uint64_t now, const std::function<void(const std::string&)>& eval) {
    const fs::path file = dir / std::string(kOpenFile);
    std::error_code ec;
    // Does not follow a symbolic link, so a link counts as something other than a regular file and
    // is itself removed, not its target.
    const auto status = fs::symlink_status(file, ec);
    if (ec || !fs::exists(status)) return;
    // Only a regular file is opened (a FIFO would block the loop); anything else there, or a
    // file too large to be an event, is removed so that it never lingers.
    if (!fs::is_regular_file(status)) return remove_quietly(file);
    auto text = read_file_capped(file, kOpenMaxBytes);
    // Removed before the text is judged, so an event is handed over at most once and a bad one is
    // not read again at the next request.
    remove_quietly(file);
    if (!text) return;
    auto event = parse_json_strict(*text);
    if (!event || !validate_push_event(*event, account, installation, now)) return;
    if (eval) eval(push_open_script(*event));
}

// The receiver counts as started only when the process exists and its whole start message was
// written; the caller stores the child only then.
Result<std::unique_ptr<host::Child>> start_receiver(host::Processes& processes, const Start& start) {
    auto exe = processes.current_exe();
    if (!exe) return fail(std::string(kMissingApp));
    host::ProcessSpec spec;
    spec.program = exe->string();
    spec.args = {std::string(kPushSwitch)};
    spec.in = host::Stdio::Pipe;
    spec.out = host::Stdio::Null;
    spec.err = host::Stdio::Null;
    // It outlives the application; ending the application's terminal session must not end it.
    spec.new_session = true;
    auto child = processes.spawn(spec);
    if (!child) return fail(std::string(kReceiverUnavailable));
    if (!send_start_to_receiver(**child, start)) {
        // Without its start message the receiver cannot do its work, so it is ended here.
        // stop_receiver takes a slot, hence the local one.
        std::unique_ptr<host::Child> failed = std::move(*child);
        stop_receiver(failed);
        return fail(std::string(kReceiverUnavailable));
    }
    return std::move(*child);
}

}  // namespace

void manage_push(desktop::Builder& builder) { builder.manage<Push>(std::make_shared<Push>()); }

bool receiver_running(const std::unique_ptr<host::Child>& child) { return child && child->is_running(); }

void stop_receiver(std::unique_ptr<host::Child>& slot, std::chrono::milliseconds grace) {
    // Emptying the slot first makes a second call do nothing.
    std::unique_ptr<host::Child> child = std::move(slot);
    if (!child) return;
    // A notification's click reaches only the process that showed it, so the receiver gets the
    // chance to withdraw what it showed; the grace bounds the wait on the loop thread.
    if (child->terminate()) {
        // Polls every 10 ms, so the default grace of 2000 ms allows about 200 checks. The steady
        // clock keeps the limit right when the system time is changed.
        const auto until = std::chrono::steady_clock::now() + grace;
        while (child->is_running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Kills only a child that outlasted the grace or could not be asked to end. The wait then
    // collects its exit status, so no zombie process remains.
    if (child->is_running()) (void)child->kill();
    (void)child->wait();
}

bool send_start_to_receiver(host::Child& child, const Start& start) {
    auto text = start_to_text(start);
    // If start cannot be turned into text, nothing is written and the result is false. Standard
    // input is closed even then, so the child does not wait for more.
    const bool written = text && child.write_stdin(*text).ok();
    child.close_stdin();
    return written;
}

std::string push_open_script(const Json& event) {
    return host::custom_event_script("zanvo:push-open", event);
}

Json push_state_json(const Consent& consent, bool running) {
    // Two pairs of fields share one source: with consent enabled but no live receiver, enabled and
    // permissionGranted are true while bound and receiverRunning are false. accountId is left out,
    // not null, when no account is bound.
    Json state = {{"installationId", consent.installation},
                  {"enabled", consent.enabled},
                  {"permissionGranted", consent.enabled},
                  {"bound", running},
                  {"receiverRunning", running},
                  {"supported", true}};
    if (consent.account) state["accountId"] = *consent.account;
    return state;
}

Result<Json> desktop_push_locked(Push& push, const PushCall& call) {
    if (!call.dir) return fail(call.dir.error());
    const fs::path& dir = *call.dir;
    // A consent that cannot be loaded is replaced by the default in memory; it reaches the disk
    // only if the method saves.
    Consent consent = load_consent(dir).value_or(consent_default());
    const auto account = requested_account(call.data);

    const auto method = method_named(call.method);
    if (!method) return fail(std::string(kUnsupported));

    Plan plan;
    switch (*method) {
        case Method::GetState:
        case Method::RendererReady:
            break;
        case Method::RequestPermission:
            if (!consent.account) return fail(std::string(kUnsupported));
            consent.enabled = true;
            plan.save = true;
            break;
        case Method::BindAccount:
            if (!account) return fail(std::string(kAccountRequired));
            // Binding the stored account again changes nothing, so its consent and receiver stay.
            // With account A stored, a request for B stops A's receiver, drops the waiting click
            // and starts from a default consent, so A's permission does not pass to B.
            if (consent.account != account) {
                consent = consent_default();
                consent.account = account;
                plan.stop = plan.delete_open = plan.save = true;
            }
            break;
        case Method::Disable:
            // Replaces the whole record, not just the enabled flag.
            consent = consent_default();
            plan.stop = plan.delete_open = plan.save = true;
            break;
        case Method::SetBinding: {
            auto binding = binding_from_json(call.data);
            // Judged against the loaded consent before anything changes, so a refused binding
            // leaves the current receiver running.
            if (!binding || !binding_is_valid(consent, *binding)) return fail(std::string(kInvalidRegistration));
            // Each accepted binding gets a fresh generation, which is both saved and sent to the
            // new receiver, so the two agree.
            consent.generation = uuid_v4();
            plan.stop = plan.save = true;
            plan.start = std::move(*binding);
            break;
        }
    }

    // Stopping comes before the delete, because a click on one of the receiver's notifications can
    // write the same file again. If the save then fails, the receiver stays stopped and the page
    // gets the error.
    if (plan.stop) stop_receiver(push.child);
    if (plan.delete_open) remove_quietly(dir / std::string(kOpenFile));
    if (plan.save)
        if (auto saved = save_consent(consent, dir); !saved) return fail(saved.error());
    // After the save, so that the new receiver finds its generation stored.
    if (plan.start) {
        auto child = start_receiver(call.processes, Start{*plan.start, dir.string(), consent.generation});
        if (!child) return fail(child.error());
        // The slot is empty here, because a plan with a start also has a stop. When the start
        // fails it stays empty, though the new generation is already saved.
        push.child = std::move(*child);
    }

    // Asked anew for each reply, so a receiver that ended by itself is reported as not running.
    const bool running = receiver_running(push.child);
    Json reply = push_state_json(consent, running);

    // Only these two methods can hand over a waiting click. The request must also name the bound
    // account, with consent enabled and a live receiver; otherwise the file stays for a later
    // request.
    const bool hands_over = *method == Method::SetBinding || *method == Method::RendererReady;
    if (hands_over && account && running && consent.enabled && consent.account == account)
        hand_over_clicked_event(dir, *account, consent.installation, push.system.now(), call.eval_in_caller);
    return reply;
}

Result<Json> desktop_push_command(desktop::App& app, const desktop::CommandCall& call) {
    Push* push = app.state<Push>();
    // The folder is looked up even without the state, so a folder error is reported ahead of the
    // missing receiver.
    auto dir = push_settings_dir(app.context().config.identifier, push ? push->system.env : system_env);
    if (!dir) return fail(dir.error());
    if (!push) return fail(std::string(kReceiverUnavailable));
    std::lock_guard lock(push->mutex);
    const std::string method = call.args.text("method");
    const std::string label = call.caller.window_label;
    // PushCall only views the method text, so the local string must outlive it. The window is
    // looked up by label when the script is run, so a window that has closed is skipped.
    PushCall work{method, call.args.json("data"), std::move(dir), app.host().processes,
                  [&app, label](const std::string& script) {
                      // Fire and forget: a page that cannot take it simply misses it.
                      if (host::Window* window = app.window(label)) (void)window->web_view().eval(script);
                  }};
    return desktop_push_locked(*push, work);
}

void pause_push(Push* push, const Result<fs::path>& dir) {
    // Declared outside the block so that, once taken, it covers the load and save below as well as
    // the stop.
    std::unique_lock<std::mutex> lock;
    if (push) {
        lock = std::unique_lock(push->mutex);
        stop_receiver(push->child);
    }
    if (!dir) return;
    // Only a consent already on disk is changed; pausing creates none.
    auto consent = load_consent(*dir);
    if (!consent) return;
    consent->generation = uuid_v4();
    (void)save_consent(*consent, *dir);
}

void pause_push(desktop::App& app) {
    // Without the state this application never started a receiver nor wrote a consent.
    Push* push = app.state<Push>();
    if (!push) return;
    pause_push(push, push_settings_dir(app.context().config.identifier, push->system.env));
}

}  // namespace zanvo::push
