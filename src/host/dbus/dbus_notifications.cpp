// System notifications over the session bus (org.freedesktop.Notifications), on sd-bus.
//
// One thread owns the bus connection: show() hands its request over and waits for the answer;
// the service's ActionInvoked and NotificationClosed signals are dispatched on that thread.
// sd-bus rather than QtDBus keeps the windowless receiver free of the Qt runtime.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/notifications.hpp"

namespace zanvo::host {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr std::uint64_t kCallTimeoutUsec = 5'000'000;
// Callbacks of notifications the service never reports closed must not pile up for ever.
constexpr std::size_t kMaxTracked = 512;

std::string escape_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

struct BusError {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&e); }
    std::string text(int r) const {
        if (e.message) return e.message;
        if (e.name) return e.name;
        return std::strerror(r < 0 ? -r : r);
    }
};

struct MessageRef {
    sd_bus_message* m = nullptr;
    ~MessageRef() { sd_bus_message_unref(m); }
};

class DbusNotifications final : public Notifications {
public:
    DbusNotifications() {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ >= 0) thread_ = std::thread([this] { run(); });
    }

    ~DbusNotifications() override {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        wake();
        if (thread_.joinable()) thread_.join();
        if (wake_ >= 0) ::close(wake_);
        for (auto& r : queue_) r->done.set_value(fail("notifications closed"));
    }

    Status show(const Toast& toast, ToastCallbacks callbacks) override {
        if (!thread_.joinable()) return fail("notification thread unavailable");
        if (std::this_thread::get_id() == thread_.get_id())
            return fail("show() called from a notification callback");
        auto req = std::make_unique<Request>();
        req->toast = toast;
        req->callbacks = std::move(callbacks);
        auto answer = req->done.get_future();
        {
            std::lock_guard lock(mu_);
            if (stop_) return fail("notifications closed");
            queue_.push_back(std::move(req));
        }
        wake();
        return answer.get();
    }

private:
    struct Request {
        Toast toast;
        ToastCallbacks callbacks;
        std::promise<Status> done;
    };
    struct Shown {
        std::string sender;  // the service's unique name: only it may report on its ids
        std::uint32_t id;
        ToastCallbacks callbacks;
    };

    void wake() {
        if (wake_ < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    }

    void run() {
        for (;;) {
            std::deque<std::unique_ptr<Request>> work;
            {
                std::lock_guard lock(mu_);
                if (stop_) break;
                work.swap(queue_);
            }
            for (auto& r : work) r->done.set_value(present(*r));
            pump();
            wait_for_work();
        }
        close_bus();
    }

    // Dispatches whatever the bus has; a broken connection is dropped and opened again later.
    void pump() {
        if (!bus_) return;
        int r;
        while ((r = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (r < 0) close_bus();
    }

    void wait_for_work() {
        pollfd fds[2] = {{wake_, POLLIN, 0}, {-1, 0, 0}};
        int timeout = -1;
        if (bus_) {
            fds[1].fd = sd_bus_get_fd(bus_);
            const int ev = sd_bus_get_events(bus_);
            fds[1].events = static_cast<short>(ev > 0 ? ev : POLLIN);
            std::uint64_t until = 0;
            if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
                timespec ts{};
                clock_gettime(CLOCK_MONOTONIC, &ts);
                const std::uint64_t now = std::uint64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
                timeout = until <= now ? 0 : static_cast<int>((until - now + 999) / 1000);
            }
        }
        if (::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout) > 0 && (fds[0].revents & POLLIN)) {
            std::uint64_t n;
            [[maybe_unused]] auto got = ::read(wake_, &n, sizeof n);
        }
    }

    void close_bus() {
        if (bus_) sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
    }

    Status open_bus() {
        if (bus_) return {};
        sd_bus* bus = nullptr;
        int r = sd_bus_open_user(&bus);
        if (r < 0) return fail(std::string("no session bus: ") + std::strerror(-r));
        sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
        // The signal matches are in place before the first Notify, so no early click is lost.
        // They name no sender: each signal is checked against the unique name that answered
        // the Notify call instead.
        r = sd_bus_match_signal(bus, nullptr, nullptr, kPath, kInterface, "ActionInvoked",
                                &DbusNotifications::on_action, this);
        if (r >= 0)
            r = sd_bus_match_signal(bus, nullptr, nullptr, kPath, kInterface,
                                    "NotificationClosed", &DbusNotifications::on_closed, this);
        if (r < 0) {
            sd_bus_flush_close_unref(bus);
            return fail(std::string("cannot watch notification signals: ") + std::strerror(-r));
        }
        bus_ = bus;
        return {};
    }

    // Asked each time: the service may have been replaced since the last notification.
    bool service_reads_markup() {
        BusError err;
        MessageRef reply;
        if (sd_bus_call_method(bus_, kService, kPath, kInterface, "GetCapabilities", &err.e,
                               &reply.m, "") < 0)
            return false;
        if (sd_bus_message_enter_container(reply.m, 'a', "s") < 0) return false;
        const char* cap = nullptr;
        bool markup = false;
        while (sd_bus_message_read(reply.m, "s", &cap) > 0)
            if (std::strcmp(cap, "body-markup") == 0) markup = true;
        return markup;
    }

    Status present(Request& req) {
        if (auto s = open_bus(); !s) return s;
        const bool markup = service_reads_markup();
        const std::string body = markup ? escape_markup(req.toast.body) : req.toast.body;
        const char* app = req.toast.app_id.c_str();

        MessageRef call;
        int r = sd_bus_message_new_method_call(bus_, &call.m, kService, kPath, kInterface, "Notify");
        if (r >= 0)
            r = sd_bus_message_append(call.m, "susss", app, std::uint32_t{0}, "",
                                      req.toast.title.c_str(), body.c_str());
        if (r >= 0) r = sd_bus_message_append(call.m, "as", 2, "default", "");
        if (r >= 0) r = sd_bus_message_append(call.m, "a{sv}", 1, "desktop-entry", "s", app);
        if (r >= 0) r = sd_bus_message_append(call.m, "i", std::int32_t{-1});
        if (r < 0) return fail(std::string("cannot form the notification: ") + std::strerror(-r));

        // Signals that arrive while this call waits are queued and dispatched after the id
        // is known.
        BusError err;
        MessageRef reply;
        r = sd_bus_call(bus_, call.m, kCallTimeoutUsec, &err.e, &reply.m);
        if (r < 0) {
            if (r != -ETIMEDOUT && !sd_bus_error_is_set(&err.e)) close_bus();
            return fail("notification refused: " + err.text(r));
        }
        std::uint32_t id = 0;
        if (sd_bus_message_read(reply.m, "u", &id) < 0) return fail("notification refused");
        const char* sender = sd_bus_message_get_sender(reply.m);
        if (shown_.size() >= kMaxTracked) shown_.pop_front();
        shown_.push_back(Shown{sender ? sender : "", id, std::move(req.callbacks)});
        return {};
    }

    std::deque<Shown>::iterator find(sd_bus_message* m, std::uint32_t id) {
        const char* sender = sd_bus_message_get_sender(m);
        for (auto it = shown_.begin(); it != shown_.end(); ++it)
            if (it->id == id && sender && it->sender == sender) return it;
        return shown_.end();
    }

    static int on_action(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* me = static_cast<DbusNotifications*>(self);
        std::uint32_t id = 0;
        const char* action = nullptr;
        if (sd_bus_message_read(m, "us", &id, &action) < 0 || std::strcmp(action, "default") != 0)
            return 0;
        auto it = me->find(m, id);
        if (it != me->shown_.end() && it->callbacks.on_activated) {
            auto activated = it->callbacks.on_activated;  // the callback may outlive the entry
            activated();
        }
        return 0;
    }

    static int on_closed(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* me = static_cast<DbusNotifications*>(self);
        std::uint32_t id = 0, reason = 0;
        if (sd_bus_message_read(m, "uu", &id, &reason) < 0) return 0;
        auto it = me->find(m, id);
        if (it == me->shown_.end()) return 0;
        auto closed = std::move(it->callbacks.on_closed);
        me->shown_.erase(it);
        if (closed) closed();
        return 0;
    }

    std::mutex mu_;
    std::deque<std::unique_ptr<Request>> queue_;
    bool stop_ = false;
    int wake_ = -1;
    std::thread thread_;
    // Owned by the notification thread.
    sd_bus* bus_ = nullptr;
    std::deque<Shown> shown_;
};

}  // namespace
}  // namespace zanvo::host

extern "C" __attribute__((visibility("default"))) zanvo::host::Notifications*
zanvo_open_notifications_v1() {
    return std::make_unique<zanvo::host::DbusNotifications>().release();
}
