// System notifications over the session bus (org.freedesktop.Notifications), on sd-bus.
//
// One thread owns the bus connection and never waits on the service: requests are handed over
// through a queue, and Notify, GetCapabilities and CloseNotification are asynchronous calls whose
// answers (or time-outs) are dispatched on that thread, like the service's ActionInvoked and
// NotificationClosed signals. sd-bus rather than QtDBus keeps the windowless receiver free of
// the Qt runtime.
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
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
// Five seconds, in microseconds. Past it sd-bus answers the call with an error, so on_caps and
// on_notify_reply still run and their requests get an answer.
constexpr std::uint64_t kCallTimeoutUsec = 5'000'000;
// Callbacks of notifications the service never reports closed must not pile up for ever; the
// oldest beyond this is withdrawn, since its click could no longer be delivered.
constexpr std::size_t kMaxTracked = 512;

// For services that read the body as markup: "a<b" becomes "a&lt;b" and is shown as typed. Going
// character by character over the input, it does not escape the "&" of an entity just written.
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

std::string error_text(const sd_bus_error* e) {
    if (e && e->message) return e->message;
    if (e && e->name) return e->name;
    return "no answer";
}

// CLOCK_MONOTONIC is the clock of sd_bus_get_timeout, whose result is an absolute time; another
// clock would make the difference in wait_for_work meaningless.
std::uint64_t now_usec() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1'000'000 + std::uint64_t(ts.tv_nsec) / 1000;
}

// Frees the message on each way out of notify, also when creating it failed, since
// sd_bus_message_unref accepts null. It must not be copied: two copies would release one reference
// twice.
struct MessageRef {
    sd_bus_message* m = nullptr;
    ~MessageRef() { sd_bus_message_unref(m); }
};

// Callers put requests in queue_ under mu_ and wake the thread, which does the bus work. A request
// goes from submit, by way of waiting_for_caps_ while the service's capabilities are unknown, to
// notify, waits in in_flight_ for its answer and then leaves its callbacks in a Shown entry, which
// the click and close signals look up. At each stage it has one owner, and the stage that ends it
// calls done. The callbacks run on that thread too, so a slow one holds up the bus.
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
        // The thread must end before wake_ is closed, as it polls that descriptor. On stop, run
        // leaves its loop without taking the queue, so requests still there are failed below, when
        // no lock is needed any more.
        if (thread_.joinable()) thread_.join();
        if (wake_ >= 0) ::close(wake_);
        for (auto& r : queue_) r->done(fail("notifications closed"));
    }

    // Calls done once: on the caller's thread when the request is turned down here, otherwise
    // later, as a rule on the notification thread.
    void show_async(const Toast& toast, ToastCallbacks callbacks, ShowDone done) override {
        if (!thread_.joinable()) return done(fail("notification thread unavailable"));
        if (std::this_thread::get_id() == thread_.get_id())
            return done(fail("show called from a notification callback"));
        auto req = std::make_unique<Request>();
        req->toast = toast;
        req->callbacks = std::move(callbacks);
        req->done = std::move(done);
        {
            std::lock_guard lock(mu_);
            if (!stop_) {
                queue_.push_back(std::move(req));
                req = nullptr;
            }
        }
        // A request still held here was not queued. Its done runs outside the lock, so it may call
        // back into this object without a deadlock.
        if (req) return req->done(fail("notifications closed"));
        wake();
    }

    void withdraw_shown(std::chrono::milliseconds limit) override {
        // On the notification thread the wait below would block the very thread that has to do the
        // withdrawing.
        if (!thread_.joinable() || std::this_thread::get_id() == thread_.get_id()) return;
        const auto until = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(mu_);
        withdraw_ = true;
        // Cleared first, so the result of an earlier withdrawal does not end this wait.
        withdrawn_ = false;
        // Until then the thread may go on waiting for open answers; a limit of 200 ms puts it
        // 200,000 µs from now.
        withdraw_deadline_usec_ = now_usec() + std::uint64_t(limit.count()) * 1000;
        lock.unlock();
        wake();
        lock.lock();
        withdrawn_cv_.wait_until(lock, until, [this] { return withdrawn_ || stop_; });
    }

private:
    struct Request {
        Toast toast;
        ToastCallbacks callbacks;
        ShowDone done;
    };
    // A Notify sent and not yet answered.
    struct InFlight {
        DbusNotifications* self = nullptr;
        std::unique_ptr<Request> req;
        sd_bus_slot* slot = nullptr;
    };
    struct Shown {
        std::string sender;  // the service's unique name: only it may report on its ids
        std::uint32_t id;
        ToastCallbacks callbacks;
        // A clicked entry is left open by begin_withdrawal and by the limit on tracked entries.
        bool clicked = false;
    };

    // Adds one to the eventfd's counter. It stays readable until read, so a wake that comes before
    // the thread reaches poll is not lost, and several wakes merge into one round.
    void wake() {
        if (wake_ < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    }

    void run() {
        for (;;) {
            std::deque<std::unique_ptr<Request>> work;
            bool withdraw = false;
            {
                std::lock_guard lock(mu_);
                if (stop_) break;
                // Swapped out so that submit, which can call done, runs without mu_.
                work.swap(queue_);
                withdraw = withdraw_;
            }
            // Comes before the new requests: those taken in the same round are then answered with
            // withdrawing_ set and closed at once.
            if (withdraw) begin_withdrawal();
            for (auto& r : work) submit(std::move(r));
            pump();
            check_withdrawal();
            wait_for_work();
        }
        close_bus();
    }

    // Dispatches whatever the bus has; a broken connection is dropped and opened again later.
    void pump() {
        if (!bus_) return;
        int r;
        // One call does a limited step and returns 0 when nothing is left. Stopping earlier could
        // leave messages already read into sd-bus's own buffer, which poll does not see.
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
                const std::uint64_t now = now_usec();
                // Rounded up to whole milliseconds: 1,500 µs left gives 2 ms. Rounding down would
                // wake too early and go round again with nothing due.
                timeout = until <= now ? 0 : static_cast<int>((until - now + 999) / 1000);
            }
        }
        if (withdrawing_) {
            const std::uint64_t now = now_usec();
            const int left = withdraw_deadline_usec_ <= now
                                 ? 0
                                 : static_cast<int>((withdraw_deadline_usec_ - now + 999) / 1000);
            if (timeout < 0 || left < timeout) timeout = left;
        }
        if (::poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout) > 0 && (fds[0].revents & POLLIN)) {
            std::uint64_t n;
            // One read sets the counter back to zero; otherwise poll would return at once in each
            // later round.
            [[maybe_unused]] auto got = ::read(wake_, &n, sizeof n);
        }
    }

    void close_bus() {
        // Answers that can no longer come are failures now; their slots go with the bus.
        auto in_flight = std::move(in_flight_);
        in_flight_.clear();
        for (auto& f : in_flight) {
            // Dropping the slot cancels the call, so on_notify_reply cannot run later with this
            // entry as its data after the entry is gone.
            sd_bus_slot_unref(f.slot);
            f.req->done(fail("notification service connection lost"));
        }
        sd_bus_slot_unref(caps_slot_);
        caps_slot_ = nullptr;
        caps_.reset();
        auto waiting = std::move(waiting_for_caps_);
        waiting_for_caps_.clear();
        for (auto& r : waiting) r->done(fail("notification service connection lost"));
        if (bus_) sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
        shown_.clear();  // their signals can no longer reach this connection
        early_.clear();
    }

    bool open_bus(std::string& why) {
        if (bus_) return true;
        sd_bus* bus = nullptr;
        int r = sd_bus_open_user(&bus);
        if (r < 0) {
            why = std::string("no session bus: ") + std::strerror(-r);
            return false;
        }
        sd_bus_set_method_call_timeout(bus, kCallTimeoutUsec);
        // The signal matches are in place before the first Notify, so no early click is lost.
        // They name no sender: each signal is checked against the unique name that answered
        // the Notify call instead.
        r = sd_bus_match_signal(bus, nullptr, nullptr, kPath, kInterface, "ActionInvoked",
                                &DbusNotifications::on_action, this);
        if (r >= 0)
            r = sd_bus_match_signal(bus, nullptr, nullptr, kPath, kInterface,
                                    "NotificationClosed", &DbusNotifications::on_closed, this);
        // A new owner of the service name may read markup differently: ask it again.
        if (r >= 0)
            r = sd_bus_match_signal(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "NameOwnerChanged",
                                    &DbusNotifications::on_owner_changed, this);
        if (r < 0) {
            why = std::string("cannot watch notification signals: ") + std::strerror(-r);
            sd_bus_flush_close_unref(bus);
            return false;
        }
        // Set only with all three matches in place, so a half-prepared connection is not used and
        // the next submit tries afresh.
        bus_ = bus;
        return true;
    }

    // --- showing

    void submit(std::unique_ptr<Request> req) {
        std::string why;
        if (!open_bus(why)) return req->done(fail(why));
        if (caps_) return notify(std::move(req));
        // The capabilities decide how the body is written, so the request waits for them. One
        // question serves all: of three requests arriving together, the first sends
        // GetCapabilities and the others find caps_slot_ set.
        waiting_for_caps_.push_back(std::move(req));
        if (caps_slot_) return;
        int r = sd_bus_call_method_async(bus_, &caps_slot_, kService, kPath, kInterface,
                                         "GetCapabilities", &DbusNotifications::on_caps, this, "");
        if (r < 0) {
            caps_slot_ = nullptr;
            fail_waiting(std::string("cannot ask the notification service: ") + std::strerror(-r));
        }
    }

    void fail_waiting(const std::string& why) {
        auto waiting = std::move(waiting_for_caps_);
        waiting_for_caps_.clear();
        for (auto& r : waiting) r->done(fail(why));
    }

    static int on_caps(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* me = static_cast<DbusNotifications*>(self);
        // The question is settled, whatever the answer: with caps_slot_ null, a later submit can
        // ask again after an error.
        sd_bus_slot_unref(me->caps_slot_);
        me->caps_slot_ = nullptr;
        if (sd_bus_message_is_method_error(m, nullptr)) {
            // No service (or none in time): the notifications waiting for it cannot be shown.
            me->fail_waiting("notification service unavailable: " + error_text(sd_bus_message_get_error(m)));
            return 0;
        }
        Capabilities caps;
        const char* sender = sd_bus_message_get_sender(m);
        caps.owner = sender ? sender : "";
        if (sd_bus_message_enter_container(m, 'a', "s") >= 0) {
            const char* cap = nullptr;
            while (sd_bus_message_read(m, "s", &cap) > 0)
                if (std::strcmp(cap, "body-markup") == 0) caps.markup = true;
        }
        me->caps_ = caps;
        auto waiting = std::move(me->waiting_for_caps_);
        me->waiting_for_caps_.clear();
        for (auto& r : waiting) me->notify(std::move(r));
        return 0;
    }

    static int on_owner_changed(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* me = static_cast<DbusNotifications*>(self);
        const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
        // The signal comes for other names on the bus too. Only the capabilities are dropped;
        // entries in shown_ stay, tied to the unique name of the old owner.
        if (std::strcmp(name, kService) == 0) me->caps_.reset();
        return 0;
    }

    // Needs caps_ to be set, as submit and on_caps ensure. A failed step skips the following ones
    // through r, and the check after the last one reports it.
    void notify(std::unique_ptr<Request> req) {
        // Only the body can carry markup, so the title goes out as it is. A service without markup
        // would show the entities literally.
        const std::string body = caps_->markup ? escape_markup(req->toast.body) : req->toast.body;
        const char* app = req->toast.app_id.c_str();
        MessageRef call;
        int r = sd_bus_message_new_method_call(bus_, &call.m, kService, kPath, kInterface, "Notify");
        if (r >= 0)
            r = sd_bus_message_append(call.m, "susss", app, std::uint32_t{0}, "",
                                      req->toast.title.c_str(), body.c_str());
        // A key and its label. "default" is the action of clicking the notification itself, the
        // one on_action listens for.
        if (r >= 0) r = sd_bus_message_append(call.m, "as", 2, "default", "");
        if (r >= 0) r = sd_bus_message_append(call.m, "a{sv}", 1, "desktop-entry", "s", app);
        if (r >= 0) r = sd_bus_message_append(call.m, "i", std::int32_t{-1});
        if (r < 0) return req->done(fail(std::string("cannot form the notification: ") + std::strerror(-r)));
        // Stored before the call is sent, because the call gets the entry's address as its data.
        // If sending fails, the request is taken out before pop_back destroys the entry.
        in_flight_.push_back(InFlight{this, std::move(req), nullptr});
        InFlight& f = in_flight_.back();
        r = sd_bus_call_async(bus_, &f.slot, call.m, &DbusNotifications::on_notify_reply, &f,
                              kCallTimeoutUsec);
        if (r < 0) {
            auto failed = std::move(f.req);
            in_flight_.pop_back();
            failed->done(fail(std::string("cannot send the notification: ") + std::strerror(-r)));
        }
    }

    static int on_notify_reply(sd_bus_message* m, void* data, sd_bus_error*) {
        auto* f = static_cast<InFlight*>(data);
        DbusNotifications* me = f->self;
        // The request leaves the entry before the entry is erased; after the loop below f must not
        // be used.
        std::unique_ptr<Request> req = std::move(f->req);
        sd_bus_slot_unref(f->slot);
        for (auto it = me->in_flight_.begin(); it != me->in_flight_.end(); ++it)
            if (&*it == f) {
                me->in_flight_.erase(it);
                break;
            }
        std::uint32_t id = 0;
        if (sd_bus_message_is_method_error(m, nullptr)) {
            req->done(fail("notification refused: " + error_text(sd_bus_message_get_error(m))));
            return 0;
        }
        if (sd_bus_message_read(m, "u", &id) < 0) {
            req->done(fail("notification refused"));
            return 0;
        }
        const char* sender = sd_bus_message_get_sender(m);
        std::string owner = sender ? sender : "";
        // Answered by another owner than the one asked for its capabilities: ask again next time.
        if (me->caps_ && me->caps_->owner != owner) me->caps_.reset();
        if (me->withdrawing_) {
            // Shown while this process is ending: gone at once, like the others.
            me->close_notification(owner, id);
        } else {
            // With 512 entries held, the next one pushes out the first, whose callbacks are
            // dropped without being called.
            if (me->shown_.size() >= kMaxTracked) {
                const Shown& oldest = me->shown_.front();
                if (!oldest.clicked) me->close_notification(oldest.sender, oldest.id);
                me->shown_.pop_front();
            }
            me->shown_.push_back(Shown{owner, id, std::move(req->callbacks)});
        }
        // Comes after the entry is stored and before the early signals, so a caller hears that its
        // notification is shown before it hears of a click on it.
        req->done({});
        me->replay_early(owner, id);
        return 0;
    }

    // A signal about an id not known yet may have overtaken the answer that names it.
    void keep_early(sd_bus_message* m, std::uint32_t id, bool closed) {
        const char* sender = sd_bus_message_get_sender(m);
        // With no Notify unanswered, an unknown id cannot turn out to be one of this object's, so
        // the signal is dropped.
        if (in_flight_.empty() || !sender) return;
        if (early_.size() >= kMaxEarly) early_.pop_front();
        early_.push_back(Early{sender, id, closed});
    }

    void replay_early(const std::string& owner, std::uint32_t id) {
        // Takes the matching signals out first, then plays them in the order they came: a click
        // followed by a close runs on_activated and then on_closed.
        std::vector<Early> mine;
        for (auto it = early_.begin(); it != early_.end();) {
            if (it->sender == owner && it->id == id) {
                mine.push_back(*it);
                it = early_.erase(it);
            } else {
                ++it;
            }
        }
        // No call is left that the remaining signals could belong to.
        if (in_flight_.empty()) early_.clear();
        for (const auto& e : mine) {
            auto it = std::find_if(shown_.begin(), shown_.end(),
                                   [&](const Shown& s) { return s.id == id && s.sender == owner; });
            if (it == shown_.end()) return;
            if (e.closed) {
                auto closed = std::move(it->callbacks.on_closed);
                shown_.erase(it);
                if (closed) closed();
            } else {
                it->clicked = true;
                if (auto activated = it->callbacks.on_activated) activated();
            }
        }
    }

    // --- withdrawing

    void close_notification(const std::string& owner, std::uint32_t id) {
        if (!bus_ || owner.empty()) return;
        // Addressed to the owner that showed it; nothing waits for the answer.
        sd_bus_call_method_async(bus_, nullptr, owner.c_str(), kPath, kInterface, "CloseNotification",
                                 nullptr, nullptr, "u", id);
    }

    void begin_withdrawal() {
        if (withdrawing_) return;
        // Nothing sets it back: notifications answered from now on are closed instead of tracked.
        withdrawing_ = true;
        for (const auto& s : shown_)
            if (!s.clicked) close_notification(s.sender, s.id);
        // From here on late signals find no entry, so these callbacks are not called.
        shown_.clear();
    }

    // Done once nothing is being shown any more (or the time is up) and the closes are written.
    void check_withdrawal() {
        if (!withdrawing_) return;
        if ((!in_flight_.empty() || !waiting_for_caps_.empty()) && now_usec() < withdraw_deadline_usec_) return;
        // Close calls may still sit in sd-bus's send queue. Flushing them before the waiter is
        // released lets them go out even if the process ends right afterwards.
        if (bus_) sd_bus_flush(bus_);
        {
            std::lock_guard lock(mu_);
            withdrawn_ = true;
            withdraw_ = false;
        }
        withdrawn_cv_.notify_all();
    }

    // --- signals

    std::deque<Shown>::iterator find(sd_bus_message* m, std::uint32_t id) {
        // Sender and id must both match: each service numbers its notifications on its own, so a
        // restarted one can use an old id again.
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
        if (it == me->shown_.end()) me->keep_early(m, id, false);
        if (it != me->shown_.end()) {
            it->clicked = true;
            if (it->callbacks.on_activated) {
                auto activated = it->callbacks.on_activated;  // the callback may outlive the entry
                activated();
            }
        }
        return 0;
    }

    static int on_closed(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* me = static_cast<DbusNotifications*>(self);
        std::uint32_t id = 0, reason = 0;
        if (sd_bus_message_read(m, "uu", &id, &reason) < 0) return 0;
        auto it = me->find(m, id);
        if (it == me->shown_.end()) {
            me->keep_early(m, id, true);
            return 0;
        }
        // Taken out first, as erase destroys the entry; the callback then runs with the list
        // already up to date.
        auto closed = std::move(it->callbacks.on_closed);
        me->shown_.erase(it);
        if (closed) closed();
        return 0;
    }

    struct Early {
        std::string sender;
        std::uint32_t id;
        bool closed;  // NotificationClosed, else the default action
    };
    static constexpr std::size_t kMaxEarly = 32;

    struct Capabilities {
        std::string owner;  // the unique name that answered
        bool markup = false;
    };

    // Guards queue_, stop_, withdraw_ and withdrawn_, which calling threads share with the
    // notification thread.
    std::mutex mu_;
    std::condition_variable withdrawn_cv_;
    std::deque<std::unique_ptr<Request>> queue_;
    bool stop_ = false;
    bool withdraw_ = false;   // asked for, under mu_
    bool withdrawn_ = false;  // done, under mu_
    int wake_ = -1;
    std::thread thread_;
    // Owned by the notification thread.
    sd_bus* bus_ = nullptr;
    std::optional<Capabilities> caps_;  // of the current owner; asked once per owner
    sd_bus_slot* caps_slot_ = nullptr;
    std::vector<std::unique_ptr<Request>> waiting_for_caps_;
    std::list<InFlight> in_flight_;  // stable addresses: each is its call's userdata
    std::deque<Shown> shown_;
    std::deque<Early> early_;
    bool withdrawing_ = false;
    std::uint64_t withdraw_deadline_usec_ = 0;  // written under mu_ before withdraw_ is seen
};

}  // namespace
}  // namespace zanvo::host

// Hands the object to the caller, who must delete it; C linkage lets the symbol be looked up under
// this plain name.
extern "C" __attribute__((visibility("default"))) zanvo::host::Notifications*
zanvo_open_notifications_v2() {
    return std::make_unique<zanvo::host::DbusNotifications>().release();
}
