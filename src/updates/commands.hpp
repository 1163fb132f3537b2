#pragma once
// The update commands as the shell's dispatch runs them, and what they attach to the builder.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "desktop/app.hpp"
#include "desktop/commands.hpp"
#include "updates/preview.hpp"

namespace zanvo::updates {

// What the update commands need from the call controls and the push subsystem.
struct AppHooks {
    std::function<bool(desktop::App&)> has_active_call;                       // `has_active_call`
    std::function<void(desktop::App&, const std::string&)> dispatch_control;  // `dispatch_control`
    std::function<void(desktop::App&)> pause_push;                            // `pause_push`
};

// The updater service: the HTTP client and the hooks, shared by both commands.
class UpdaterService {
  public:
    explicit UpdaterService(AppHooks hooks);
    PreviewHooks preview_hooks(desktop::App& app);

  private:
    AppHooks hooks_;
    std::unique_ptr<http::Client> http_;
    std::unique_ptr<PackageLauncher> launcher_;
    std::once_flag launcher_once_;
};

// The managed state `Download`, empty.
void manage_download(desktop::Builder& builder);
// The updater service; it cannot fail to start: unusable settings surface at the first check.
void add_updater_service(desktop::Builder& builder, AppHooks hooks);

// Command bodies (Async, guarded by the dispatch).
Result<Json> check_preview_command(desktop::App& app, const desktop::CommandCall& call);
Result<Json> install_preview_command(desktop::App& app, const desktop::CommandCall& call);

}  // namespace zanvo::updates
