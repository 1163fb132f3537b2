#pragma once
// Global shortcuts of the Qt backend: the X11 grabs of x11_hotkeys.hpp on their own connection,
// driven by the toolkit's event loop. Outside an X11 session every registration fails.
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <string>

#include "host/hotkeys.hpp"
#include "host/qt/x11_hotkeys.hpp"

namespace zanvo::host::qt {

class QtHotkeys final : public Hotkeys {
  public:
    QtHotkeys();
    ~QtHotkeys() override;
    Status register_shortcut(const std::string& shortcut, ShortcutHandler handler) override;
    Status unregister(const std::string& shortcut) override;
    Status unregister_all() override;

  private:
    // The connection, opened on first use; nullptr (and why_ set) where there is none.
    x11::X11Hotkeys* keys();
    void pump();
    void dispatch_later();

    std::unique_ptr<x11::X11Hotkeys> keys_;
    std::unique_ptr<QSocketNotifier> readable_;
    std::unique_ptr<QTimer> poll_;
    std::unique_ptr<QObject> context_;  // owns queued calls: none runs after destruction
    std::string why_;
    bool tried_ = false;
};

}  // namespace zanvo::host::qt
