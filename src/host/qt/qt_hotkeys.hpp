#pragma once
// Global shortcuts of the Qt backend: the X11 grabs of x11_hotkeys.hpp on their own connection
// and their own thread, so a busy event loop never keeps the keyboard from the focused program.
// Handlers run on the loop thread. Outside an X11 session every registration fails.
#include <QObject>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "host/hotkeys.hpp"

namespace zanvo::host::qt {

class QtHotkeys final : public Hotkeys {
  public:
    QtHotkeys();
    ~QtHotkeys() override;
    Status register_shortcut(const std::string& shortcut, ShortcutHandler handler) override;
    Status unregister(const std::string& shortcut) override;
    Status unregister_all() override;

  private:
    class Worker;
    struct Entry {
        std::weak_ptr<void> alive;  // expires when the worker drops the registration
        ShortcutHandler handler;
    };

    // The worker, started on first use; nullptr (and why_ set) where there is none.
    Worker* worker();
    void deliver(std::uint64_t id, ShortcutState state);
    void prune();

    std::unique_ptr<QObject> context_;  // owns queued calls: none runs after destruction
    std::unique_ptr<Worker> worker_;
    std::map<std::uint64_t, Entry> handlers_;
    std::uint64_t next_id_ = 1;
    std::string why_;
    bool tried_ = false;
};

}  // namespace zanvo::host::qt
