#include "desktop/app.hpp"

#include <cstdio>
#include <cstdlib>

#include "desktop/second_start.hpp"

namespace zanvo::desktop {

void App::add_tray(std::unique_ptr<host::Tray> tray) {
    if (!tray) return;
    const std::string id = tray->id();
    trays_[id] = std::move(tray);
}

host::Tray* App::tray(std::string_view id) {
    auto it = trays_.find(id);
    return it == trays_.end() ? nullptr : it->second.get();
}

void App::exit(int code) {
    if (!host_.loop.quit(code)) std::_Exit(code);
}

Outcome launch(Builder builder, const AppContext& context, HostServices host, const LaunchOptions& options,
               const std::function<int()>& run_loop, const std::function<void(App&)>& after_loop) {
    App app(context, host, std::move(builder.states));

    if (builder.on_second_instance) {
        auto on_message = [&app, callback = builder.on_second_instance](std::string bytes) {
            // A message that is not a well-formed second start is dropped without effect.
            auto start = decode_second_start(bytes);
            if (!start) return;
            callback(app, start->argv, start->cwd);
        };
        auto claim = host.single_instance.claim(options.instance_name,
                                                encode_second_start(options.argv, options.cwd), on_message);
        if (!claim) return {Outcome::Kind::StartFailed, 0, claim.error()};
        if (*claim == host::SingleInstance::Claim::Forwarded) return {Outcome::Kind::Forwarded, 0, {}};
    }

    for (auto& service : builder.services)
        if (auto started = service.start(app); !started)
            return {Outcome::Kind::StartFailed, 0, service.name + ": " + started.error()};

    host.windows.set_invoke_handler([&app, handler = builder.commands](host::Invoke call) {
        if (handler && handler(app, call)) return;
        call.reply->reject("Command " + call.command + " not found");
    });

    if (builder.setup_step)
        if (auto set_up = builder.setup_step(app); !set_up) {
            app.drop_trays();
            return {Outcome::Kind::SetupFailed, 0, set_up.error()};
        }

    const int code = run_loop();
    // Tasks reach the App, its states and the host services: none may outlive them. A task that
    // ignores the stop request (a read of a pipe that never ends) ends the process instead.
    if (!host.runtime.stop(options.task_grace)) {
        if (options.end_process) {
            options.end_process(code);
        } else {
            std::fflush(nullptr);
            std::_Exit(code);
        }
        // Only a test's end_process returns: still never let the states go under a task.
        while (!host.runtime.stop(std::chrono::milliseconds(100))) {
        }
    }
    if (after_loop) after_loop(app);
    app.drop_trays();
    return {Outcome::Kind::Exited, code, {}};
}

}  // namespace zanvo::desktop
