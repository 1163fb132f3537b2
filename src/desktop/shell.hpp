#pragma once
// The shell's assembly, its main window and the handlers of the tray, the main window and a
// second start.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app.hpp"
#include "host/tray.hpp"
#include "host/window.hpp"

namespace zanvo::desktop {

inline constexpr std::string_view kTrayId = "zanvo";
inline constexpr std::string_view kTrayTooltip = "Zanvo Chat";
inline constexpr std::string_view kShellScript = "window.zanvoShell = 'desktop'";
inline constexpr std::string_view kPushRefreshScript = "window.dispatchEvent(new Event('zanvo:push-refresh'))";
inline constexpr std::string_view kMissingMainWindow = "Missing main window";

// The application's default window icon (also the tray's); nothing when it has none.
std::optional<host::RgbaImage> default_icon(const AppContext& context);
// The tray menu, in its order: "show", "quit", "pause".
std::vector<host::MenuItem> tray_menu_items();
// The two start-up scripts of the main window, in order.
std::vector<std::string> main_startup_scripts(const ShellConfig& config);

// Attaches, in order: the single-instance guard, `Download`, the updater, notifications,
// `Push`, `Call`, global shortcuts and the command dispatch.
Builder& configure_builder(Builder& builder);
// Creates the main window, the tray menu and icon, and (only with a tray) close-to-tray.
Status setup_app(App& app);

bool main_navigation_filter(const std::string& url);
// Opens no window whatever the URL; only an allowed link goes to the opener.
void main_new_window_handler(App& app, const host::NewWindowRequest& request);
// The main window's close request: hide to the tray and cancel, unless hiding fails.
host::CloseDecision on_main_window_event(host::Window& window);

void show_main_window(App& app);
void on_tray_icon_event(App& app, const host::TrayEvent& event);
void on_tray_menu_event(App& app, std::string_view item_id);
void on_second_instance(App& app, const std::vector<std::string>& argv, const std::string& cwd);

}  // namespace zanvo::desktop
