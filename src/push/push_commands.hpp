#pragma once
// The page's push command `desktop_push`, the managed state `Push` around the receiver process
// this main process started, and `pause_push`.
//
// `Push` is locked for the whole of a command and for the whole of `pause_push` (stop, load,
// change, save), so no two writers of "consent.new" in this process ever overlap.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/app.hpp"
#include "desktop/commands.hpp"
#include "host/process.hpp"
#include "push/records.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace zanvo::push {

// What the push commands read from the system; tests replace both.
struct PushSystem {
    EnvLookup env = system_env;                               // the local data folder
    std::function<std::uint64_t()> now = unix_time_seconds;  // whole Unix seconds
};

// The receiver child this main process started, if any. Its standard input is already
// written and closed; its output goes nowhere. A receiver of an earlier run is never held.
struct Push {
    std::mutex mutex;
    std::unique_ptr<host::Child> child;  // guarded by mutex
    PushSystem system;                   // fixed before the loop runs
};

// Registers an empty `Push` with the system's environment and clock.
void manage_push(desktop::Builder& builder);

// A child is held and the system says it has not exited; a failing query counts as ended.
bool receiver_running(const std::unique_ptr<host::Child>& child);

// How long a stopped receiver may take to withdraw its notifications before it is killed.
inline constexpr std::chrono::milliseconds kReceiverStopGrace{2000};

// Takes the child out of the slot and ends it: asks it to end (it withdraws its notifications
// first), kills it when it has not ended within grace, waits for it and releases it. Failures
// are ignored.
void stop_receiver(std::unique_ptr<host::Child>& slot,
                   std::chrono::milliseconds grace = kReceiverStopGrace);

// Writes start as compact JSON to the child's standard input and closes it in every case.
// True when the whole message was written.
bool send_start_to_receiver(host::Child& child, const Start& start);

// The script that hands a clicked event to the page as "zanvo:push-open".
std::string push_open_script(const Json& event);

// The reply of every successful `desktop_push`.
Json push_state_json(const Consent& consent, bool running);

// Everything one `desktop_push` call works with besides `Push`.
struct PushCall {
    std::string_view method;
    const Json& data;
    Result<std::filesystem::path> dir;   // the push folder, or "No local settings"
    host::Processes& processes;
    std::function<void(const std::string& script)> eval_in_caller;  // the calling page
};

// The command body with the lock already held: applies the method, starts the receiver for
// "setPushBinding", answers the state and then hands a clicked event over when it may.
Result<Json> desktop_push_locked(Push& push, const PushCall& call);

// Sync body of `desktop_push`; arguments and guard were checked by the dispatch.
Result<Json> desktop_push_command(desktop::App& app, const desktop::CommandCall& call);

// The tray's pause and the step before an update install: stops this process's receiver and
// gives a stored consent a new generation, which ends any older receiver within a second.
// Never fails.
void pause_push(desktop::App& app);
void pause_push(Push* push, const Result<std::filesystem::path>& dir);

}  // namespace zanvo::push
