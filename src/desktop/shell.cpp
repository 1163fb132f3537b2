/*
 * Puts the desktop shell together: one part attaches the services to the builder, another creates
 * the main window and the tray, and the remaining functions answer their events. With a tray,
 * closing the window only hides it, so the process lives on until a menu item calls exit. Tray
 * clicks, the "show" item and a second start all bring the window back through show_main_window.
 */
#include "desktop/shell.hpp"

#include "desktop/commands.hpp"
#include "desktop/extensions.hpp"
#include "desktop/guard.hpp"
#include "desktop/links.hpp"
#include "support/url.hpp"

namespace zanvo::desktop {

namespace {

host::WindowRecord main_window_record(App& app, const WindowSettings& ws) {
    host::WindowRecord r;
    r.label = ws.label;
    r.page = ws.page;
    r.title = ws.title;
    r.width = ws.width;
    r.height = ws.height;
    r.min_width = ws.min_width;
    r.min_height = ws.min_height;
    r.center = ws.center;
    r.resizable = ws.resizable;
    r.decorations = ws.decorations;
    r.always_on_top = ws.always_on_top;
    r.skip_taskbar = ws.skip_taskbar;
    r.focusable = ws.focusable;
    r.focus = ws.focus;
    r.transparent = ws.transparent;
    r.visible = ws.visible;
    r.icon = default_icon(app.context());
    r.startup_scripts = main_startup_scripts(app.context().config);
    r.navigation_filter = main_navigation_filter;
    // The handler keeps a reference to app, so app must outlive the window.
    r.new_window_handler = [&app](const host::NewWindowRequest& request) { main_new_window_handler(app, request); };
    return r;
}

}  // namespace

std::optional<host::RgbaImage> default_icon(const AppContext& context) {
    if (!context.default_window_icon) return std::nullopt;
    const Icon& icon = *context.default_window_icon;
    return host::RgbaImage{icon.width, icon.height, icon.rgba};
}

std::vector<host::MenuItem> tray_menu_items() {
    return {
        {"show", "Открыть Zanvo", true},
        {"quit", "Выйти", true},
        {"pause", "Выйти и остановить уведомления", true},
    };
}

std::vector<std::string> main_startup_scripts(const ShellConfig& config) {
    return {std::string(kShellScript), "window.zanvoWindowsPreview = '" + config.version_text + "'"};
}

Builder& configure_builder(Builder& builder) {
    builder.single_instance(on_second_instance);
    manage_download(builder);
    add_updater_service(builder);
    add_notification_service(builder);
    manage_push(builder);
    manage_call(builder);
    add_global_shortcut_service(builder);
    builder.invoke_handler(invoke_handler);
    return builder;
}

Status setup_app(App& app) {
    const auto& windows = app.context().config.windows;
    // The first configured window is the main one and is required; this function creates no window
    // for later entries.
    if (windows.empty()) return fail(std::string(kMissingMainWindow));
    auto main = app.host().windows.create(main_window_record(app, windows.front()));
    if (!main) return fail(main.error());

    host::TraySpec tray;
    tray.id = kTrayId;
    tray.tooltip = kTrayTooltip;
    tray.icon = default_icon(app.context());
    tray.menu = tray_menu_items();
    // Left clicks are kept for on_tray_icon_event, which shows the window.
    tray.menu_on_left_click = false;
    tray.on_menu = [&app](const std::string& id) { on_tray_menu_event(app, id); };
    tray.on_event = [&app](const host::TrayEvent& event) { on_tray_icon_event(app, event); };
    auto built = app.host().trays.create(std::move(tray));
    host::Window* window = *main;
    if (!built) {
        // Without a tray the window closes normally: never hidden with no way back. Its close
        // ends the application, so the mini window and the overlay close with it and never
        // keep the process alive on their own.
        window->set_close_handler([&app] {
            app.exit(0);
            return host::CloseDecision::Allow;
        });
        // A missing tray is no failure: the start goes on with the window alone.
        return {};
    }
    app.add_tray(std::move(*built));

    window->set_close_handler([window] { return on_main_window_event(*window); });
    return {};
}

// A URL that does not parse is refused, like one that is not an app page.
bool main_navigation_filter(const std::string& url) {
    auto parsed = parse_url(url);
    return parsed && is_app_page_url(*parsed);
}

void main_new_window_handler(App& app, const host::NewWindowRequest& request) {
    open_allowed_link(app, request.url);
}

host::CloseDecision on_main_window_event(host::Window& window) {
    // The web view is hidden only after the window is: if hiding the window fails, the close goes
    // through with the page untouched.
    if (!window.hide()) return host::CloseDecision::Allow;
    (void)window.web_view().hide();
    return host::CloseDecision::Cancel;
}

// Undoes on_main_window_event: the web view was hidden separately, so showing the window alone
// would leave the page hidden. Focus comes last, once the window is shown and restored.
void show_main_window(App& app) {
    host::Window* main = app.window(kMainWindowLabel);
    if (!main) return;
    (void)main->web_view().show();
    (void)main->show();
    if (main->is_minimized()) (void)main->restore();
    (void)main->focus();
}

void on_tray_icon_event(App& app, const host::TrayEvent& event) {
    // Acting on the release alone, not on the press as well, shows the window once per click.
    if (event.kind == host::TrayEvent::Kind::Click && event.button == host::MouseButton::Left &&
        event.state == host::ButtonState::Up)
        show_main_window(app);
}

void on_tray_menu_event(App& app, std::string_view item_id) {
    if (item_id == "show") {
        show_main_window(app);
    } else if (item_id == "quit") {
        // A running push receiver is left running.
        app.exit(0);
    } else if (item_id == "pause") {
        // This call, made before exit, is the one difference from "quit".
        pause_push(app);
        app.exit(0);
    }
}

void on_second_instance(App& app, const std::vector<std::string>& argv, const std::string&) {
    show_main_window(app);
    for (const auto& arg : argv) {
        // One refresh is enough, so the search stops at the first "--notification"; without that
        // argument the window is just shown.
        if (arg != "--notification") continue;
        if (host::Window* main = app.window(kMainWindowLabel)) (void)main->web_view().eval(std::string(kPushRefreshScript));
        break;
    }
}

}  // namespace zanvo::desktop
