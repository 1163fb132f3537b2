/*
 * Builds the windows that show the local page, keeps each on pages its filter admits, and tracks
 * them by label. QtWindows::create() makes a QtWindow and registers it once build() has set up
 * widget, view, page, startup scripts and command bridge. Afterwards the page's signals drive it:
 * navigations are checked, refused documents and dead renderers lead back to the window's own
 * page, and bridge calls go to handle_invoke(). Closing and destroy() both hide the window first
 * and leave its deletion to a task posted to the loop; removing the last window there quits the
 * loop.
 */
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "host/qt/qt_bridge.hpp"
#include "host/qt/qt_internal.hpp"
#include "host/qt/qt_x11.hpp"

namespace zanvo::host::qt {

QImage to_qimage(const RgbaImage& image) {
    if (!image.valid()) return {};
    // This image only points at the caller's pixels, so the result has to be a deep copy. Rows are
    // tightly packed at four bytes a pixel: a width of 32 gives a stride of 128.
    QImage wrapped(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                   static_cast<qsizetype>(image.width) * 4, QImage::Format_RGBA8888);
    return wrapped.copy();
}

bool is_local_origin(const QUrl& url) {
    // QUrl reports -1 when the address names no port, so an explicit port is refused whatever its
    // number.
    return url.scheme() == QLatin1String(kLocalScheme) && url.host() == QLatin1String(kLocalHost) &&
           url.port() == -1 && url.userInfo().isEmpty();
}

// --- page -------------------------------------------------------------------------------------

QtPage::QtPage(QWebEngineProfile* profile, QtWindow& owner, QObject* parent)
    : QWebEnginePage(profile, parent), owner_(owner) {}

bool QtPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool is_main_frame) {
    return owner_.on_navigation(url, is_main_frame);
}

QWebEnginePage* QtPage::createWindow(WebWindowType) {
    // The host opens no window of its own for a page; newWindowRequested has told the handler.
    return nullptr;
}

void HostWidget::closeEvent(QCloseEvent* event) { owner_.on_close_request(event); }

// --- web view ---------------------------------------------------------------------------------

std::optional<std::string> QtWebView::current_url() const {
    if (!owner_.page()) return std::nullopt;
    // The URL is empty before the first document; callers then get no value instead of an empty
    // string.
    const QUrl url = owner_.page()->url();
    if (url.isEmpty() || !url.isValid()) return std::nullopt;
    return url.toString(QUrl::FullyEncoded).toStdString();
}

Status QtWebView::load(const std::string& page) {
    if (!owner_.page()) return fail("web view unavailable");
    // Success means the load was started. Whether the page arrives is not reported here.
    owner_.page()->load(QtWindow::local_url(page));
    return {};
}

Status QtWebView::eval(const std::string& script) {
    if (!owner_.page()) return fail("web view unavailable");
    // Runs asynchronously and its result is dropped, so a script that throws still yields success
    // here.
    owner_.page()->runJavaScript(QString::fromStdString(script));
    return {};
}

Status QtWebView::show() {
    if (!owner_.view()) return fail("web view unavailable");
    owner_.view()->show();
    return {};
}

Status QtWebView::hide() {
    if (!owner_.view()) return fail("web view unavailable");
    owner_.view()->hide();
    return {};
}

void QtWebView::set_memory_hint(bool) {
    // Qt 6.4 offers only the page lifecycle states, and freezing or discarding would stop the
    // chat page (its sockets and calls); there is no milder memory level to set.
}

// --- window -----------------------------------------------------------------------------------

QtWindow::QtWindow(QtWindows& windows, const WindowRecord& record)
    : windows_(windows), record_(record), web_view_(*this) {}

QtWindow::~QtWindow() {
    // Deleting the widget can still bring events back into this object. With the handler cleared
    // and the flag set first, none of them asks for a decision or starts a reload.
    close_handler_ = nullptr;
    destroying_ = true;
    widget_.reset();
}

Status QtWindow::build(QWebEngineProfile* profile, EventLoop& loop) {
    if (!profile) return fail("web engine unavailable");
    Qt::WindowFlags flags = Qt::Window;
    if (!record_.decorations) flags |= Qt::FramelessWindowHint;
    if (record_.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    // Qt::Tool contains the Window bit itself, so this stays a top-level window, and the frameless
    // and on-top flags set above are kept.
    if (record_.skip_taskbar) flags = (flags & ~Qt::Window) | Qt::Tool;
    if (record_.click_through) flags |= Qt::WindowTransparentForInput;
    if (!record_.focusable) flags |= Qt::WindowDoesNotAcceptFocus;

    widget_ = std::make_unique<HostWidget>(*this, flags);
    widget_->setWindowTitle(QString::fromStdString(record_.title));
    // Without this attribute the first show() could take the keyboard focus although the record
    // asks for none.
    if (!record_.focus || !record_.focusable) widget_->setAttribute(Qt::WA_ShowWithoutActivating);
    if (record_.transparent) widget_->setAttribute(Qt::WA_TranslucentBackground);

    view_ = new QWebEngineView(widget_.get());
    // The page is a child of the view and the view a child of the widget, so resetting widget_
    // takes down the whole tree.
    page_ = new QtPage(profile, *this, view_);
    if (record_.transparent) page_->setBackgroundColor(Qt::transparent);
    view_->setPage(page_);
    allow_full_screen(*page_, *widget_);
    auto* layout = new QVBoxLayout(widget_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view_);

    int n = 0;
    // Scripts stay with the page and run anew for each main-frame document before its own content.
    // Names count up: with two startup scripts the bridge script becomes zanvo-startup-2.
    const auto add_script = [&](const QString& source) {
        QWebEngineScript script;
        script.setName(QStringLiteral("zanvo-startup-%1").arg(n++));
        script.setSourceCode(source);
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        script.setRunsOnSubFrames(false);
        page_->scripts().insert(script);
    };
    for (const auto& s : record_.startup_scripts) add_script(QString::fromStdString(s));
    add_script(bridge_script());

    // The channel belongs to the page and the bridge to the channel, so neither outlives the
    // window the callback refers to. The channel uses the same script world as the startup
    // scripts, or they could not reach it.
    auto* channel = new QWebChannel(page_);
    auto* bridge = new Bridge(
        loop,
        [this](const QString& command, const QString& args, std::shared_ptr<Reply> reply) {
            windows_.handle_invoke(*this, command, args, std::move(reply));
        },
        channel);
    channel->registerObject(QStringLiteral("zanvoBridge"), bridge);
    page_->setWebChannel(channel, QWebEngineScript::MainWorld);

    // Whatever the engine commits without asking the filter (about:blank, an error page) and a
    // renderer that died both bring the window's own page back.
    QObject::connect(page_, &QWebEnginePage::urlChanged, page_, [this](const QUrl& url) { on_url_changed(url); });
    QObject::connect(page_, &QWebEnginePage::renderProcessTerminated, page_,
                     [this](QWebEnginePage::RenderProcessTerminationStatus, int) { on_renderer_gone(); });

    QObject::connect(page_, &QWebEnginePage::newWindowRequested, page_, [this](QWebEngineNewWindowRequest& request) {
        on_new_window(request.requestedUrl(), request.requestedGeometry(), request.isUserInitiated());
    });
    // Capture devices for the application's own origin only; nothing else is granted.
    QObject::connect(page_, &QWebEnginePage::featurePermissionRequested, page_,
                     [page = page_](const QUrl& origin, QWebEnginePage::Feature feature) {
                         const bool capture = feature == QWebEnginePage::MediaAudioCapture ||
                                              feature == QWebEnginePage::MediaVideoCapture ||
                                              feature == QWebEnginePage::MediaAudioVideoCapture ||
                                              feature == QWebEnginePage::DesktopVideoCapture ||
                                              feature == QWebEnginePage::DesktopAudioVideoCapture;
                         // Each request gets an explicit answer. A microphone request from the
                         // local origin is granted, while geolocation from that origin, or a
                         // microphone request from another one, is denied.
                         page->setFeaturePermission(origin, feature,
                                                    capture && is_local_origin(origin)
                                                        ? QWebEnginePage::PermissionGrantedByUser
                                                        : QWebEnginePage::PermissionDeniedByUser);
                     });

    widget_->resize(static_cast<int>(record_.width), static_cast<int>(record_.height));
    // One limit may be given alone: a min_width of 400 without a height gives a minimum of 400 by
    // 0. For the maximum, QWIDGETSIZE_MAX stands for no limit.
    if (record_.min_width || record_.min_height)
        widget_->setMinimumSize(static_cast<int>(record_.min_width.value_or(0)),
                                static_cast<int>(record_.min_height.value_or(0)));
    if (record_.max_width || record_.max_height)
        widget_->setMaximumSize(static_cast<int>(record_.max_width.value_or(QWIDGETSIZE_MAX)),
                                static_cast<int>(record_.max_height.value_or(QWIDGETSIZE_MAX)));
    // Has to follow the limits, which may already have changed the size: a width of 300 with a
    // minimum of 400 is fixed at 400.
    if (!record_.resizable) widget_->setFixedSize(widget_->size());
    // A single coordinate is enough to override centering; the absent one becomes 0, so x = 100
    // alone places the window at (100, 0).
    if (record_.x || record_.y) {
        widget_->move(static_cast<int>(record_.x.value_or(0)), static_cast<int>(record_.y.value_or(0)));
    } else if (record_.center) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            // On an available area of 1920 by 1040 at the origin, an 800 by 600 window lands at
            // (560, 220). Taskbars and panels are left out of that area.
            QRect frame(QPoint(0, 0), widget_->size());
            frame.moveCenter(screen->availableGeometry().center());
            widget_->move(frame.topLeft());
        }
    }
    // An unusable icon is ignored here; the window is still built.
    if (record_.icon) (void)set_icon(*record_.icon);

    page_->load(local_url(record_.page));
    // A tool window is left out of most taskbars only by custom; this says it outright.
    if (record_.skip_taskbar) keep_off_taskbar(*widget_);
    if (record_.visible) {
        widget_->show();
        if (record_.focus && record_.focusable) {
            widget_->raise();
            widget_->activateWindow();
        }
    }
    return {};
}

QUrl QtWindow::local_url(const std::string& page) {
    // The slash is added here, so page is given without a leading one: "index.html" becomes the
    // path /index.html.
    return QUrl(QStringLiteral("%1://%2/").arg(QLatin1String(kLocalScheme),
                                                QLatin1String(kLocalHost)) +
                QString::fromStdString(page));
}

Status QtWindow::show() {
    if (!widget_) return fail("window unavailable");
    // A window manager drops the state of a window it unmaps.
    if (record_.skip_taskbar && !widget_->isVisible()) keep_off_taskbar(*widget_);
    widget_->show();
    return {};
}

Status QtWindow::hide() {
    if (!widget_) return fail("window unavailable");
    widget_->hide();
    return {};
}

Status QtWindow::restore() {
    if (!widget_) return fail("window unavailable");
    // Clears just the minimized bit, so a window that was maximized before comes back maximized.
    widget_->setWindowState(widget_->windowState() & ~Qt::WindowMinimized);
    widget_->show();
    return {};
}

Status QtWindow::focus() {
    if (!widget_) return fail("window unavailable");
    widget_->raise();
    widget_->activateWindow();
    return {};
}

bool QtWindow::is_visible() const { return widget_ && widget_->isVisible(); }
bool QtWindow::is_minimized() const { return widget_ && widget_->isMinimized(); }

Status QtWindow::set_icon(const RgbaImage& image) {
    if (!widget_) return fail("window unavailable");
    const QImage img = to_qimage(image);
    if (img.isNull()) return fail("invalid icon image");
    widget_->setWindowIcon(QIcon(QPixmap::fromImage(img)));
    return {};
}

Status QtWindow::set_title(const std::string& title) {
    if (!widget_) return fail("window unavailable");
    widget_->setWindowTitle(QString::fromStdString(title));
    return {};
}

// The object outlives this call, since the user only sees it vanish and the loop deletes it later.
// Until then its label stays taken.
void QtWindow::destroy() {
    if (destroying_) return;
    destroying_ = true;
    if (widget_) widget_->hide();
    windows_.remove_later(record_.label);
}

void QtWindow::on_close_request(QCloseEvent* event) {
    // Without a handler the close goes ahead. Once destruction has begun the handler is no longer
    // consulted and cannot cancel.
    if (!destroying_ && close_handler_ && close_handler_() == CloseDecision::Cancel) {
        event->ignore();
        return;
    }
    event->accept();
    if (!destroying_) destroy();
}

bool QtWindow::on_navigation(const QUrl& url, bool main_frame) {
    if (main_frame) {
        // A window without a filter lets its main frame go anywhere; the check in handle_invoke()
        // still keeps foreign documents from giving commands.
        if (!record_.navigation_filter) return true;
        return record_.navigation_filter(url.toString(QUrl::FullyEncoded).toStdString());
    }
    // Frames: the page's own origin or an empty document only. A foreign frame would share the
    // page's command bridge.
    return is_local_origin(url) || url.scheme() == QLatin1String("about");
}

bool QtWindow::admits(const QUrl& url) const {
    if (!record_.navigation_filter) return true;
    return record_.navigation_filter(url.toString(QUrl::FullyEncoded).toStdString());
}

void QtWindow::reload_own_page(std::chrono::milliseconds delay) {
    const QUrl own = local_url(record_.page);
    // A filter that refuses the window's own page would make this a loop.
    if (destroying_ || !page_ || !admits(own)) return;
    // Even a zero delay puts the load off until the signal being handled has returned. With the
    // page as context the timer dies with it, and the flag is tested again because destroy() may
    // come in between.
    QTimer::singleShot(delay, page_, [this, own] {
        if (!destroying_) page_->load(own);
    });
}

void QtWindow::on_url_changed(const QUrl& url) {
    // Empty: the engine's own initial document, before the first load.
    if (url.isEmpty() || admits(url)) return;
    reload_own_page(std::chrono::milliseconds(0));
}

void QtWindow::on_renderer_gone() {
    // A short pause keeps a renderer that dies at once from spinning the loop.
    reload_own_page(std::chrono::milliseconds(500));
}

void QtWindow::on_new_window(const QUrl& url, const QRect& geometry, bool user_initiated) {
    if (!record_.new_window_handler) return;
    NewWindowRequest request;
    request.url = url.toString(QUrl::FullyEncoded).toStdString();
    request.user_initiated = user_initiated;
    // An invalid rectangle, one without width or height, leaves the position and size fields of
    // the request unset.
    if (geometry.isValid()) {
        request.x = geometry.x();
        request.y = geometry.y();
        request.width = geometry.width();
        request.height = geometry.height();
    }
    record_.new_window_handler(request);
}

// --- registry ---------------------------------------------------------------------------------

QtWindows::~QtWindows() {
    // Pages must be gone before their profile is deleted, and the profile before the scheme
    // handler installed in it.
    destroy_all();
    delete profile_;
    delete scheme_;
}

// Makes the profile on the first call and returns the same one afterwards, so the windows share
// cookies and storage. The scheme handler is installed before any page can load a local address.
QWebEngineProfile* QtWindows::profile() {
    if (profile_) return profile_;
    scheme_ = new SchemeHandler(options_.assets, nullptr);
    if (options_.data_dir) {
        const QString base = QString::fromStdString(*options_.data_dir) + QStringLiteral("/EBWebView");
        profile_ = new QWebEngineProfile(QString::fromStdString(options_.app_id), nullptr);
        profile_->setPersistentStoragePath(base);
        profile_->setCachePath(base + QStringLiteral("/Cache"));
    } else {
        // No data folder: nothing is kept beyond this run.
        profile_ = new QWebEngineProfile(static_cast<QObject*>(nullptr));
    }
    profile_->installUrlSchemeHandler(kLocalScheme, scheme_);
    accept_page_downloads(*profile_);
    return profile_;
}

Result<Window*> QtWindows::create(const WindowRecord& record) {
    if (record.label.empty()) return fail("a window needs a label");
    // This also refuses the label of a window that was destroyed but not yet erased by the loop.
    if (windows_.count(record.label)) return fail("a window labelled " + record.label + " already exists");
    auto window = std::make_unique<QtWindow>(*this, record);
    // A window whose build fails is deleted on return and never enters the registry.
    if (auto built = window->build(profile(), loop_); !built) return fail(built.error());
    Window* out = window.get();
    // The map stores the pointer, not the window, so the address handed out stays the same as
    // other windows come and go.
    windows_.emplace(record.label, std::move(window));
    return out;
}

Window* QtWindows::find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

void QtWindows::handle_invoke(const QtWindow& window, const QString& command, const QString& args,
                              std::shared_ptr<Reply> reply) {
    // Filled in before the checks because the refusals below answer through call.reply, which by
    // then owns the reply.
    Invoke call;
    call.command = command.toStdString();
    call.args_json = args.toStdString();
    call.caller.window_label = window.label();
    call.caller.url = window.current_url();
    call.reply = std::move(reply);
    // Only a document of the local origin may use the bridge: an error page or a foreign
    // document that reached the main frame gets nothing, whatever the guard would say.
    if (!window.page() || !is_local_origin(window.page()->url()))
        return call.reply->reject("caller is not a local page");
    if (!invoke_) return call.reply->reject("no command handler");
    invoke_(std::move(call));
}

void QtWindows::remove_later(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // The request may come from inside the window's own closeEvent, where deleting the widget
    // would pull it from under the running call.
    loop_.post([this, label, gone = it->second.get()] {
        auto again = windows_.find(label);
        // The label is looked up again because the registry may have changed by the time this
        // runs: the window may be gone, or another may bear its label. The old pointer is only
        // compared, never followed.
        if (again == windows_.end() || again->second.get() != gone) return;
        windows_.erase(again);
        if (windows_.empty()) loop_.quit(0);
    });
}

void QtWindows::destroy_all() { windows_.clear(); }

}  // namespace zanvo::host::qt
