#include "host/qt/qt_hotkeys.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QGuiApplication>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "host/qt/x11_hotkeys.hpp"

namespace zanvo::host::qt {

namespace {

// How often a held key is looked at until it is up: well below what a hand can release and press
// again, and cheap (one small request) only while a key is held.
constexpr int kHeldKeyPollMs = 15;
constexpr int kNoWakeLookMs = 50;

}  // namespace

// Owns the X connection on a thread of its own; the loop thread hands it work and waits.
class QtHotkeys::Worker {
  public:
    explicit Worker(std::unique_ptr<x11::X11Hotkeys> keys)
        : keys_(std::move(keys)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        thread_ = std::thread([this] { loop(); });
    }
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        signal();
        thread_.join();
        keys_.reset();  // ungrabs and disconnects
        if (wake_ >= 0) ::close(wake_);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs job on the worker with the connection and returns its result.
    Status run(std::function<Status(x11::X11Hotkeys&)> job) {
        std::packaged_task<Status()> task([this, job = std::move(job)] { return job(*keys_); });
        auto done = task.get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(task));
        }
        signal();
        return done.get();
    }

  private:
    void signal() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    }

    void loop() {
        for (;;) {
            std::deque<std::packaged_task<Status()>> jobs;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                jobs.swap(jobs_);
            }
            for (auto& job : jobs) job();
            // Also the events Xlib read ahead during the jobs' requests.
            keys_->dispatch();
            pollfd fds[2] = {{keys_->fd(), POLLIN, 0}, {wake_, POLLIN, 0}};
            // Without a wake-up descriptor the jobs and the stop are seen at the next look.
            const int idle = wake_ >= 0 ? -1 : kNoWakeLookMs;
            ::poll(fds, 2, keys_->holding() ? kHeldKeyPollMs : idle);
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto n = ::read(wake_, &count, sizeof count);
            }
            keys_->poll();
        }
    }

    std::unique_ptr<x11::X11Hotkeys> keys_;
    int wake_;
    std::mutex mutex_;
    std::deque<std::packaged_task<Status()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

QtHotkeys::QtHotkeys() : context_(std::make_unique<QObject>()) {}

QtHotkeys::~QtHotkeys() {
    worker_.reset();
    context_.reset();
}

QtHotkeys::Worker* QtHotkeys::worker() {
    if (tried_) return worker_.get();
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
    worker_ = std::make_unique<Worker>(std::move(*opened));
    return worker_.get();
}

void QtHotkeys::deliver(std::uint64_t id, ShortcutState state) {
    auto it = handlers_.find(id);
    // Gone: unregistered after the key event and before this call.
    if (it == handlers_.end() || it->second.alive.expired()) return;
    auto handler = it->second.handler;  // a copy: the handler may change the registrations
    if (handler) handler(state);
}

void QtHotkeys::prune() {
    std::erase_if(handlers_, [](const auto& entry) { return entry.second.alive.expired(); });
}

Status QtHotkeys::register_shortcut(const std::string& shortcut, ShortcutHandler handler) {
    auto* w = worker();
    if (!w) return fail(why_);
    const std::uint64_t id = next_id_++;
    auto alive = std::make_shared<char>();
    handlers_[id] = {alive, std::move(handler)};
    QObject* context = context_.get();
    auto done = w->run([&, alive = std::move(alive)](x11::X11Hotkeys& keys) mutable {
        // The wrapper alone keeps alive: a refused grab lets it expire before this returns.
        return keys.grab(
            shortcut, [this, context, id, alive = std::move(alive)](ShortcutState state) {
                QMetaObject::invokeMethod(
                    context, [this, id, state] { deliver(id, state); }, Qt::QueuedConnection);
            });
    });
    prune();
    return done;
}

Status QtHotkeys::unregister(const std::string& shortcut) {
    auto* w = worker();
    if (!w) return fail(why_);
    auto done = w->run([&](x11::X11Hotkeys& keys) { return keys.ungrab(shortcut); });
    prune();
    return done;
}

Status QtHotkeys::unregister_all() {
    // Nothing was ever registered where there is no connection.
    if (!worker_) return {};
    auto done = worker_->run([](x11::X11Hotkeys& keys) {
        keys.ungrab_all();
        return Status{};
    });
    prune();
    return done;
}

}  // namespace zanvo::host::qt
