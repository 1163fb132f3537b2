/*
 * Connects the update commands to the running application. Both look up the download state and the
 * updater service, answer with a fixed message if either is absent, and otherwise pass the state
 * and a new set of hooks to the preview logic. The hooks capture the service and the application
 * by address, so neither may go away while a hook can still be called.
 */
#include "updates/commands.hpp"

#include <filesystem>

#include "context/deploy_settings.hpp"

namespace zanvo::updates {

namespace {

Error text(std::string_view t) { return fail(std::string(t)); }

}  // namespace

UpdaterService::UpdaterService(AppHooks hooks)
    : hooks_(std::move(hooks)),
      http_(http::make_curl_client("Zanvo Chat/" + ShellConfig{}.version_text)) {}

PreviewHooks UpdaterService::preview_hooks(desktop::App& app) {
    // Both commands come through here, so call_once makes sure that just one launcher is built,
    // even when they overlap. It keeps a reference to the app of that first call.
    std::call_once(launcher_once_, [&] {
        launcher_ = make_package_launcher(
            [&app](const std::filesystem::path& program,
                   const std::vector<std::string>& args) -> Status {
                host::ProcessSpec spec;
                spec.program = program.string();
                spec.args = args;
                // The installer outlives us: it is started, never waited for.
                auto child = app.host().processes.spawn(spec);
                // Only a failure to start is reported; how the installer ends is not looked at.
                if (!child) return fail(child.error());
                return {};
            },
            [&app](int code) { app.exit(code); });
    });

    PreviewHooks h;
    // Runs when the hook is called, not here, so the updater settings are read at that moment. The
    // updater borrows the client and the launcher, which the service owns.
    h.build_updater = [this, &app]() {
        UpdaterDeps d;
        d.http = http_.get();
        d.launcher = launcher_.get();
        d.current_version = app.context().package.version;
        d.loopback_http = deploy::kLoopbackHttp;
        // A download in flight ends once the application quits, so its task can be joined.
        d.cancelled = [&app] { return app.host().runtime.stop_requested(); };
        return build_updater(app.context().config.updater, d);
    };
    // Left unset when there is nothing to forward to: a wrapper around an empty std::function
    // would throw when called.
    if (hooks_.dispatch_control)
        h.dispatch_control = [this, &app](const std::string& w) {
            hooks_.dispatch_control(app, w);
        };
    // Without the call controls nobody can tell whether a call runs: refuse rather than guess.
    h.has_active_call = [this, &app] {
        return hooks_.has_active_call ? hooks_.has_active_call(app) : true;
    };
    if (hooks_.pause_push) h.pause_push = [this, &app] { hooks_.pause_push(app); };
    return h;
}

void manage_download(desktop::Builder& builder) { builder.manage(std::make_shared<Download>()); }

void add_updater_service(desktop::Builder& builder, AppHooks hooks) {
    builder.manage(std::make_shared<UpdaterService>(std::move(hooks)));
    // Nothing is left to do at start, since the service object was already built and handed over
    // above.
    builder.service("updater", [](desktop::App&) -> Status { return {}; });
}

Result<Json> check_preview_command(desktop::App& app, const desktop::CommandCall&) {
    auto* state = app.state<Download>();
    auto* service = app.state<UpdaterService>();
    if (!state) return text(kCheckBusy);
    if (!service) return text(kBadConfig);
    return check_preview(*state, service->preview_hooks(app));
}

Result<Json> install_preview_command(desktop::App& app, const desktop::CommandCall&) {
    auto* state = app.state<Download>();
    auto* service = app.state<UpdaterService>();
    if (!state || !service) return text(kNotDownloaded);
    return install_preview(*state, service->preview_hooks(app));
}

}  // namespace zanvo::updates
