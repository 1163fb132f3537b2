#pragma once
// Every host fake in one place, wired into desktop::HostServices, with an App built on them:
//
//   fakes::FakeHost host;                 // default context: the compiled-in configuration
//   desktop::App& app = host.app();
//   host.windows.invoke("set_idle", R"({"idle":true})", host.main_caller());
#include <memory>
#include <optional>

#include "context/app_context.hpp"
#include "desktop/app.hpp"
#include "fakes/host/fake_event_loop.hpp"
#include "fakes/host/fake_hotkeys.hpp"
#include "fakes/host/fake_processes.hpp"
#include "fakes/host/fake_runtime.hpp"
#include "fakes/host/fake_single_instance.hpp"
#include "fakes/host/fake_tray.hpp"
#include "fakes/host/fake_windows.hpp"

namespace zanvo::fakes {

// A small context without the embedded assets: 2 x 2 icon unless told otherwise.
inline AppContext test_context(ShellConfig config = default_shell_config()) {
    AppContext ctx;
    ctx.config = std::move(config);
    ctx.default_window_icon = Icon{2, 2, std::vector<std::uint8_t>(16, 200)};
    return ctx;
}

struct FakeHost {
    explicit FakeHost(AppContext ctx = test_context()) : context(std::move(ctx)) {}

    desktop::HostServices services() {
        return {loop, windows, trays, single_instance, processes, opener, runtime, &hotkeys};
    }
    // The App on these fakes, made on first use with the given managed states.
    desktop::App& app(desktop::ManagedStates states = {}) {
        if (!app_) app_ = std::make_unique<desktop::App>(context, services(), std::move(states));
        return *app_;
    }

    // The caller as the bridge reports the main window on the application page.
    static host::Caller main_caller(std::string url = "quelt://localhost/index.html") {
        return {"main", std::move(url)};
    }

    AppContext context;
    FakeEventLoop loop;
    FakeWindows windows;
    FakeTrayFactory trays;
    FakeSingleInstance single_instance;
    FakeProcesses processes;
    FakeOpener opener;
    FakeRuntime runtime;
    FakeHotkeys hotkeys;

private:
    std::unique_ptr<desktop::App> app_;
};

}  // namespace zanvo::fakes
