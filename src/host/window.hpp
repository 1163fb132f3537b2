#pragma once
// Windows by label, each with one web view on a page of the local application origin. Every call
// here belongs on the loop thread (see event_loop.hpp); from elsewhere, post.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/image.hpp"
#include "host/invoke.hpp"
#include "support/result.hpp"

namespace zanvo::host {

// The local application origin that serves every window's pages: "quelt://localhost".
inline constexpr const char* kLocalScheme = "quelt";
inline constexpr const char* kLocalHost = "localhost";

struct NewWindowRequest {
    std::string url;
    bool user_initiated = false;
    // Geometry the page asked for, when it gave one.
    std::optional<int> x, y, width, height;
};

// True: the main frame follows the navigation to url.
using NavigationFilter = std::function<bool(const std::string& url)>;
// The host never opens a window for a page's request; the handler only learns of it.
using NewWindowHandler = std::function<void(const NewWindowRequest&)>;

enum class CloseDecision { Allow, Cancel };
// Runs on a close request (window manager, user). Cancel keeps the window.
using CloseHandler = std::function<CloseDecision()>;

struct WindowRecord {
    std::string label;
    std::string page;  // path below the local origin without the leading slash: "index.html"
    std::string title;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<double> x, y;  // position; centred when center is set and no position given
    bool center = false;
    bool resizable = true;
    bool decorations = true;     // false: frameless
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool click_through = false;  // pointer input passes to the windows below
    bool focusable = true;       // false: never takes the keyboard focus
    bool focus = true;           // take the focus when shown at creation
    bool transparent = false;    // see-through background where the page paints none
    bool visible = true;
    std::optional<RgbaImage> icon;
    // Run in the top-level document only, each time a document is created there, before the
    // page's own scripts, in this order.
    std::vector<std::string> startup_scripts;
    NavigationFilter navigation_filter;  // empty: every main-frame navigation is followed
    NewWindowHandler new_window_handler;
};

// A script that dispatches a DOM CustomEvent named name with detail on the page's window. Both
// are JSON-encoded, so no page text is ever spliced into script source.
inline std::string custom_event_script(std::string_view name, const nlohmann::json& detail) {
    const auto enc = [](const nlohmann::json& j) {
        return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    return "window.dispatchEvent(new CustomEvent(" + enc(std::string(name)) + ", {detail: " +
           enc(detail) + "}))";
}

class WebView {
public:
    virtual ~WebView() = default;
    virtual std::optional<std::string> current_url() const = 0;
    // Loads a page of the local origin (path without the leading slash, as in WindowRecord).
    virtual Status load(const std::string& page) = 0;
    // Fire and forget: the result and any error inside the page are not reported.
    virtual Status eval(const std::string& script) = 0;
    // Fire and forget: window.dispatchEvent(new CustomEvent(name, {detail})) in the page.
    Status dispatch_event(std::string_view name, const nlohmann::json& detail) {
        return eval(custom_event_script(name, detail));
    }
    virtual Status show() = 0;
    virtual Status hide() = 0;
    // A hint that the page is not being looked at and may keep less memory. Best effort.
    virtual void set_memory_hint(bool low) = 0;
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual WebView& web_view() = 0;
    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status restore() = 0;  // un-minimise
    virtual Status focus() = 0;    // raise and take the keyboard focus
    virtual bool is_visible() const = 0;
    virtual bool is_minimized() const = 0;
    virtual Status set_icon(const RgbaImage& image) = 0;
    virtual Status set_title(const std::string& title) = 0;
    virtual void set_close_handler(CloseHandler handler) = 0;
    // Closes and destroys the window without asking the close handler. The object is gone after
    // the current event.
    virtual void destroy() = 0;
};

// Called on the loop thread for every invoke of every page. The handler answers through
// Invoke::reply, at once or later from any thread.
using InvokeHandler = std::function<void(Invoke)>;

class Windows {
public:
    virtual ~Windows() = default;
    // Builds the window and its web view from the record and loads its page. A label already in
    // use fails.
    virtual Result<Window*> create(const WindowRecord& record) = 0;
    // The window with that label, or nullptr. The pointer stays valid until the window is
    // destroyed.
    virtual Window* find(std::string_view label) = 0;
    virtual void set_invoke_handler(InvokeHandler handler) = 0;
};

}  // namespace zanvo::host
