/*
 * Decides which role this process plays, then brings the desktop application up in a fixed order
 * and turns its outcome into an exit code. The order is single-instance claim, application context
 * and backend side by side, host services, launch. A second start leaves at the claim, and a step
 * that fails before the launch prints its reason and returns the start-failure code. Objects are
 * declared in the order they depend on each other, because they are destroyed in reverse.
 */
#include "lib/run.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app.hpp"
#include "desktop/local_assets.hpp"
#include "desktop/second_start.hpp"
#include "desktop/shell.hpp"
#include "host/backend.hpp"
#include "host/local_instance.hpp"
#include "host/opener.hpp"
#include "host/process.hpp"
#include "host/runtime.hpp"
#include "lib/roles.hpp"
#include "support/curl_runtime.hpp"
#include "support/files.hpp"

namespace zanvo {

namespace {

constexpr int kStartFailure = 101;
// Set explicitly because the default stack of a new thread comes from the system's settings and
// may be smaller.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Shared by address with the building thread, which writes it; the starter reads it only after the
// join, so it needs no lock. An empty context is the sign of failure. If the preload throws after
// the context was stored, error is filled but the start still counts as good.
struct ContextJob {
    const std::function<ShellConfig()>* config;
    std::optional<AppContext> context;
    std::string error;
};

// An exception that left a thread's start function would end the whole process, so both handlers
// turn it into text for the waiting thread.
void* build_context(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context = build_app_context(AssetTable::embedded(), (*job->config)());
        // The first instance needs libcurl soon (URLs, the updater); load it beside the toolkit.
        (void)preload_curl();
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown error";
    }
    return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack. Meanwhile this thread runs
// meanwhile() (loading the toolkit), then waits for the context.
template <class Fn>
std::optional<AppContext> context_on_own_thread(const RunOptions& options, Fn&& meanwhile) {
    // The building thread holds a pointer to this local, so the join must come before the function
    // returns.
    ContextJob job{&options.config, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
        pthread_create(&thread, &attr, build_context, &job) != 0) {
        std::cerr << "unable to create thread with 8MiB stack\n";
        return std::nullopt;
    }
    // The attributes are read only while the thread is created, so they can go while it still
    // runs.
    pthread_attr_destroy(&attr);
    meanwhile();
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::cerr << "the generated application context failed during creation: " << job.error << "\n";
        return std::nullopt;
    }
    // A member is not moved implicitly on return; without std::move the context would be copied.
    return std::move(job.context);
}

// No base folder is not an error: the instance name is then made without a folder and the
// backend's data_dir stays unset.
std::optional<std::filesystem::path> app_data_dir(const ShellConfig& config) {
    if (auto base = local_data_dir()) return *base / config.identifier;
    return std::nullopt;
}

int run_desktop(int argc, char** argv, const RunOptions& options) {
    // A child or peer that went away must surface as a write error, not end the process.
    ::signal(SIGPIPE, SIG_IGN);

    desktop::LaunchOptions launch;
    launch.argv.assign(argv, argv + argc);
    // If the working directory cannot be read, the error code takes the failure instead of an
    // exception, and cwd stays empty.
    std::error_code ec;
    launch.cwd = std::filesystem::current_path(ec).string();
    const ShellConfig config = options.config();
    const std::optional<std::filesystem::path> data_dir = app_data_dir(config);
    launch.instance_name = desktop::instance_name(config.identifier, ::getuid(), data_dir);

    // A later start hands its arguments over and ends here, before any toolkit is loaded.
    host::LocalSingleInstance guard;
    // Encoded before the claim, because hold must already have the message in case another
    // instance owns the name.
    const std::string message = desktop::encode_second_start(launch.argv, launch.cwd);
    auto held = guard.hold(launch.instance_name, message);
    if (!held) {
        std::cerr << "Zanvo failed to start: " << held.error() << "\n";
        return kStartFailure;
    }
    if (*held == host::SingleInstance::Claim::Forwarded) return 0;

    desktop::Builder builder;
    desktop::configure_builder(builder);
    builder.setup(desktop::setup_app);

    // The outer optional tells "never tried" from "tried and failed": the lambda does not run when
    // the thread cannot be created.
    std::optional<Result<host::BackendFactory>> factory;
    auto context = context_on_own_thread(options, [&] { factory = host::open_backend(); });
    if (!context) return kStartFailure;
    if (!factory || !*factory) {
        std::cerr << "Zanvo failed to start: " << (factory ? factory->error() : "no backend") << "\n";
        return kStartFailure;
    }

    // Declared before the backend, which receives its address, so that it is destroyed after the
    // backend.
    desktop::LocalAssets assets(*context->assets);
    host::BackendOptions backend_options;
    // A process can be started with no arguments at all, and then argv[0] is not a usable name.
    backend_options.program = argc > 0 ? argv[0] : "zanvo-chat";
    backend_options.app_id = context->config.identifier;
    if (data_dir) backend_options.data_dir = data_dir->string();
    backend_options.assets = &assets;
    auto backend = host::create_backend(**factory, backend_options);
    if (!backend) {
        std::cerr << "Zanvo failed to start: " << backend.error() << "\n";
        return kStartFailure;
    }

    host::SystemProcesses processes;
    host::ProcessOpener opener(processes);
    host::ThreadPoolRuntime runtime;
    auto& be = **backend;
    // The guard is older than the backend and is destroyed after it, so it has to be stopped
    // explicitly while the loop still exists.
    guard.attach(be.loop());
    desktop::HostServices services{be.loop(), be.windows(), be.trays(), guard,
                                   processes, opener, runtime, &be.hotkeys()};

    // Stays true when the exit callback never runs, so such a start takes the ordinary return
    // path.
    bool tasks_ended = true;
    auto outcome = desktop::launch(
        std::move(builder), *context, services, launch, [&] { return be.run(); },
        [&](desktop::App&) {
            // Stopped before the wait, so later starts are no longer taken in while tasks get up
            // to 500 ms to finish.
            guard.stop();
            tasks_ended = runtime.shutdown(std::chrono::milliseconds(500));
        });
    // Nothing may be posted to the loop once it has ended.
    guard.stop();

    switch (outcome.kind) {
        case desktop::Outcome::Kind::Forwarded:
            return 0;
        case desktop::Outcome::Kind::SetupFailed:
            std::cerr << "Failed to setup app: " << outcome.error << "\n";
            return kStartFailure;
        case desktop::Outcome::Kind::StartFailed:
            std::cerr << "Zanvo failed to start: " << outcome.error << "\n";
            return kStartFailure;
        case desktop::Outcome::Kind::Exited:
            break;
    }
    if (!tasks_ended) {
        // A task still runs and may reach the application: end here rather than tear it down
        // under that task.
        std::fflush(nullptr);
        // Skips destructors and exit handlers and need not flush the C streams, hence the flush
        // just before. A task that needs 800 ms outlasts the 500 ms wait and leads here.
        std::_Exit(outcome.code);
    }
    return outcome.code;
}

}  // namespace

int run(int argc, char** argv, const RunOptions& options) {
    const std::vector<std::string_view> args(argv, argv + argc);
    // The role is checked before the hand-over, so a receiver process never starts the transfer
    // program.
    if (choose_role(args) == Role::PushReceiver) return run_push_receiver();
    if (hand_over_to_transition_helper()) return 0;
    return run_desktop(argc, argv, options);
}

}  // namespace zanvo
