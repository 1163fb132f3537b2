#include "host/qt/qt_hotkeys.hpp"

#include <QGuiApplication>
#include <cstdlib>

namespace zanvo::host::qt {

namespace {

// How often a held key is looked at until it is up: well below what a hand can release and press
// again, and cheap (one small request) only while a key is held.
constexpr int kHeldKeyPollMs = 15;

}  // namespace

QtHotkeys::QtHotkeys() : context_(std::make_unique<QObject>()) {}

QtHotkeys::~QtHotkeys() {
    readable_.reset();
    poll_.reset();
    context_.reset();
    keys_.reset();  // ungrabs and disconnects
}

x11::X11Hotkeys* QtHotkeys::keys() {
    if (tried_) return keys_.get();
    tried_ = true;
    // A Wayland session keeps keys from X clients unless an X window has the focus: a grab there
    // would work only some of the time, so it counts as none.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (QGuiApplication::platformName() != QLatin1String("xcb") || (wayland && *wayland)) {
        why_ = "global shortcuts need an X11 session";
        return nullptr;
    }
    auto opened = x11::X11Hotkeys::open();
    if (!opened) {
        why_ = opened.error();
        return nullptr;
    }
    keys_ = std::move(*opened);
    readable_ = std::make_unique<QSocketNotifier>(keys_->fd(), QSocketNotifier::Read);
    QObject::connect(readable_.get(), &QSocketNotifier::activated, context_.get(),
                     [this] { pump(); });
    poll_ = std::make_unique<QTimer>();
    poll_->setInterval(kHeldKeyPollMs);
    QObject::connect(poll_.get(), &QTimer::timeout, context_.get(), [this] {
        keys_->poll();
        pump();
    });
    return keys_.get();
}

void QtHotkeys::pump() {
    if (!keys_) return;
    keys_->dispatch();
    if (keys_->holding()) {
        if (!poll_->isActive()) poll_->start();
    } else {
        poll_->stop();
    }
}

void QtHotkeys::dispatch_later() {
    // Requests read ahead events into Xlib's queue, where the socket notifier cannot see them.
    QMetaObject::invokeMethod(
        context_.get(), [this] { pump(); }, Qt::QueuedConnection);
}

Status QtHotkeys::register_shortcut(const std::string& shortcut, ShortcutHandler handler) {
    auto* k = keys();
    if (!k) return fail(why_);
    auto done = k->grab(shortcut, std::move(handler));
    dispatch_later();
    return done;
}

Status QtHotkeys::unregister(const std::string& shortcut) {
    auto* k = keys();
    if (!k) return fail(why_);
    auto done = k->ungrab(shortcut);
    dispatch_later();
    return done;
}

Status QtHotkeys::unregister_all() {
    // Nothing was ever registered where there is no connection.
    if (!keys_) return {};
    keys_->ungrab_all();
    dispatch_later();
    return {};
}

}  // namespace zanvo::host::qt
