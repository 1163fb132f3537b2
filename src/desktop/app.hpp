#pragma once
// The desktop application as the shell's subsystems see it: the builder they attach to before
// the loop runs, and the running App they reach from commands and handlers.
//
// Threads: App and everything it hands out belong to the event-loop thread, except
// host().loop (post, quit), host().runtime and host().processes, which any thread may use.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "context/app_context.hpp"
#include "host/event_loop.hpp"
#include "host/hotkeys.hpp"
#include "host/invoke.hpp"
#include "host/opener.hpp"
#include "host/process.hpp"
#include "host/runtime.hpp"
#include "host/single_instance.hpp"
#include "host/tray.hpp"
#include "host/window.hpp"
#include "support/result.hpp"

namespace zanvo::desktop {

struct HostServices {
    host::EventLoop& loop;
    host::Windows& windows;
    host::TrayFactory& trays;
    host::SingleInstance& single_instance;
    host::Processes& processes;
    host::Opener& opener;
    host::Runtime& runtime;
    // Loop thread only; nullptr where the window system offers no global shortcuts.
    host::Hotkeys* hotkeys = nullptr;
};

// Managed states: one value per type, registered once before the loop runs and fetched by type.
// Each type guards itself (a mutex inside); the registry never changes after start.
class ManagedStates {
public:
    // False (and value dropped) when a value of this type is already managed.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
    }
    template <class T>
    T* get() const {
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    std::map<std::type_index, std::shared_ptr<void>> states_;
};

class App;

using SecondInstanceCallback =
    std::function<void(App&, const std::vector<std::string>& argv, const std::string& cwd)>;
// Answers whether the name was one of the application's commands; when false the call is
// rejected with "Command <name> not found".
using CommandHandler = std::function<bool(App&, host::Invoke&)>;
using SetupStep = std::function<Status(App&)>;

struct Service {
    std::string name;
    std::function<Status(App&)> start;  // runs once, in builder order, before the setup step
};

class Builder {
public:
    Builder& single_instance(SecondInstanceCallback callback) {
        on_second_instance = std::move(callback);
        return *this;
    }
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        states.manage<T>(std::move(value));
        return *this;
    }
    Builder& service(std::string name, std::function<Status(App&)> start) {
        services.push_back({std::move(name), std::move(start)});
        return *this;
    }
    Builder& invoke_handler(CommandHandler handler) {
        commands = std::move(handler);
        return *this;
    }
    Builder& setup(SetupStep step) {
        setup_step = std::move(step);
        return *this;
    }

    SecondInstanceCallback on_second_instance;
    ManagedStates states;
    std::vector<Service> services;
    CommandHandler commands;
    SetupStep setup_step;
};

class App {
public:
    App(const AppContext& context, HostServices host, ManagedStates states)
        : context_(context), host_(host), states_(std::move(states)) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const AppContext& context() const { return context_; }
    HostServices& host() { return host_; }
    template <class T>
    T* state() const {
        return states_.get<T>();
    }

    host::Window* window(std::string_view label) { return host_.windows.find(label); }

    // Trays built by the application, by identifier.
    void add_tray(std::unique_ptr<host::Tray> tray);
    host::Tray* tray(std::string_view id);
    void drop_trays() { trays_.clear(); }

    // Ends the application with code: asks the event loop to exit, or ends the process at once
    // when the request cannot be delivered.
    void exit(int code);

private:
    const AppContext& context_;
    HostServices host_;
    ManagedStates states_;
    std::map<std::string, std::unique_ptr<host::Tray>, std::less<>> trays_;
};

struct LaunchOptions {
    std::vector<std::string> argv;  // this process's arguments, the program first
    std::string cwd;
    std::string instance_name;
    // How long the runtime's tasks get to end once the loop has ended.
    std::chrono::milliseconds task_grace{1000};
    // Ends the process with code at once, states and all left as they are; for a task that
    // would not stop. Empty: std::_Exit after flushing the streams.
    std::function<void(int)> end_process;
};

struct Outcome {
    enum class Kind { Exited, Forwarded, SetupFailed, StartFailed };
    Kind kind = Kind::Exited;
    int code = 0;
    std::string error;
};

// Runs the application assembled in builder: the single-instance guard first (a later start
// forwards its arguments and returns Forwarded), then the services in order, the command
// dispatch, the setup step and, when all succeeded, run_loop until the application exits.
// Once the loop has ended the runtime is stopped and its tasks joined before anything they may
// reach goes; a task still running after task_grace ends the process through end_process.
// after_loop runs after that, while the App still exists.
Outcome launch(Builder builder, const AppContext& context, HostServices host, const LaunchOptions& options,
               const std::function<int()>& run_loop, const std::function<void(App&)>& after_loop = {});

}  // namespace zanvo::desktop
