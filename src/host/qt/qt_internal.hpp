/*
 * Shows local web pages in native windows and connects them to the host's command handler.
 * QtWindows is the registry: it makes each QtWindow, gives them one shared web profile and puts
 * their removal off to the QtEventLoop. A QtWindow owns a HostWidget, whose child view holds the
 * QtPage; widget and page report close requests and navigations back to the window, which decides
 * them by its WindowRecord and close handler. Commands from a page pass through the window to
 * handle_invoke() and on to the invoke handler, while SchemeHandler serves the page's files.
 */
#pragma once
// The Qt backend's pieces. Nothing here is seen outside this library.
#include <QApplication>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlSchemeHandler>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "host/backend.hpp"

class QWebEngineView;
class QCloseEvent;

namespace zanvo::host::qt {

// Gives a null image for input that is not valid(), so callers test isNull() before using the
// result.
QImage to_qimage(const RgbaImage& image);
// The local origin itself: no other host, no port, no credentials.
bool is_local_origin(const QUrl& url);
// Downloads of the local page go to the user's download folder (qt_downloads.cpp).
void accept_page_downloads(QWebEngineProfile& profile);
// The local page may make its window full screen and return it.
void allow_full_screen(QWebEnginePage& page, QWidget& window);

class QtEventLoop final : public EventLoop {
public:
    bool post(std::function<void()> fn) override;
    bool post_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
    bool quit(int code) override;
    bool on_loop_thread() const override;

    int exec();
    void close();  // before the application object goes away

private:
    std::mutex m_;
    bool alive_ = true;
    bool running_ = false;
    std::optional<int> pending_exit_;
};

// The assets are borrowed and have to outlive the handler. With a null pointer every request is
// denied.
class SchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    SchemeHandler(const AssetSource* assets, QObject* parent) : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    const AssetSource* assets_;
};

class QtWindow;

// Holds a plain reference to its window. That works because the page is a descendant of widget_,
// which the window's destructor deletes.
class QtPage final : public QWebEnginePage {
public:
    QtPage(QWebEngineProfile* profile, QtWindow& owner, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    QtWindow& owner_;
};

class HostWidget final : public QWidget {
public:
    HostWidget(QtWindow& owner, Qt::WindowFlags flags) : QWidget(nullptr, flags), owner_(owner) {}

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QtWindow& owner_;
};

class QtWindows;

// Owns neither view nor page and reaches both through the window, so its Status calls fail until
// QtWindow::build() has made them.
class QtWebView final : public WebView {
public:
    explicit QtWebView(QtWindow& owner) : owner_(owner) {}
    std::optional<std::string> current_url() const override;
    Status load(const std::string& page) override;
    Status eval(const std::string& script) override;
    Status show() override;
    Status hide() override;
    void set_memory_hint(bool low) override;

private:
    QtWindow& owner_;
};

class QtWindow final : public Window {
public:
    QtWindow(QtWindows& windows, const WindowRecord& record);
    ~QtWindow() override;
    Status build(QWebEngineProfile* profile, EventLoop& loop);

    const std::string& label() const override { return record_.label; }
    WebView& web_view() override { return web_view_; }
    Status show() override;
    Status hide() override;
    Status restore() override;
    Status focus() override;
    bool is_visible() const override;
    bool is_minimized() const override;
    Status set_icon(const RgbaImage& image) override;
    Status set_title(const std::string& title) override;
    void set_close_handler(CloseHandler handler) override { close_handler_ = std::move(handler); }
    void destroy() override;

    // Called by the widget and the page.
    void on_close_request(QCloseEvent* event);
    bool on_navigation(const QUrl& url, bool main_frame);
    void on_new_window(const QUrl& url, const QRect& geometry, bool user_initiated);
    void on_url_changed(const QUrl& url);
    void on_renderer_gone();

    std::optional<std::string> current_url() const { return web_view_.current_url(); }
    QWebEngineView* view() const { return view_; }
    QtPage* page() const { return page_; }
    static QUrl local_url(const std::string& page);

private:
    bool admits(const QUrl& url) const;
    void reload_own_page(std::chrono::milliseconds delay);

    QtWindows& windows_;
    // A copy of its own, read long after build(): by the navigation filter, by reloads and by
    // show().
    WindowRecord record_;
    QtWebView web_view_;
    std::unique_ptr<HostWidget> widget_;
    QWebEngineView* view_ = nullptr;  // owned by widget_
    QtPage* page_ = nullptr;          // owned by view_
    CloseHandler close_handler_;
    // Goes from false to true and never back. From then on the close handler is not asked, no
    // reload starts and a further destroy() does nothing.
    bool destroying_ = false;
};

class QtWindows final : public Windows {
public:
    QtWindows(QtEventLoop& loop, const BackendOptions& options) : loop_(loop), options_(options) {}
    ~QtWindows() override;
    // The registry keeps ownership; the returned pointer is good until that window is removed.
    Result<Window*> create(const WindowRecord& record) override;
    Window* find(std::string_view label) override;
    void set_invoke_handler(InvokeHandler handler) override { invoke_ = std::move(handler); }

    void handle_invoke(const QtWindow& window, const QString& command, const QString& args,
                       std::shared_ptr<Reply> reply);
    // The window is gone after the current event; the last one ends the loop.
    void remove_later(const std::string& label);
    // Deletes the windows at once, without asking close handlers or ending the loop, unlike
    // remove_later().
    void destroy_all();

private:
    QWebEngineProfile* profile();

    QtEventLoop& loop_;
    BackendOptions options_;
    // std::less<> lets find() look up a string_view without building a string first.
    std::map<std::string, std::unique_ptr<QtWindow>, std::less<>> windows_;
    InvokeHandler invoke_;
    // Made on first use and deleted by hand in the destructor, where the order matters.
    QWebEngineProfile* profile_ = nullptr;
    SchemeHandler* scheme_ = nullptr;
};

class QtTrayFactory final : public TrayFactory {
public:
    Result<std::unique_ptr<Tray>> create(TraySpec spec) override;
};

}  // namespace zanvo::host::qt
