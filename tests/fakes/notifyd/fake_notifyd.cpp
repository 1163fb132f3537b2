// A stand-in org.freedesktop.Notifications service for tests, on the session bus of the test's
// own dbus-run-session.
//
//   fake_notifyd [--log FILE] [--fail] [--caps cap1,cap2,...] [--click-before-reply]
//                [--hold-replies] [--expire-ms N]
//
// Every Notify is recorded as one JSON line (to FILE, else standard output) before it is
// answered; so are GetCapabilities ({"capabilities": true}) and CloseNotification
// ({"closed": id}). --fail refuses every Notify; --caps sets what GetCapabilities lists (default
// "actions,body"); --click-before-reply emits ActionInvoked(id, "default") ahead of the reply;
// --hold-replies never answers a Notify (its record carries "held": true); --expire-ms closes
// each notification N ms after it was shown (NotificationClosed, reason 1), as a real service
// lets them expire.
// Once the name is owned it prints "ready" on standard output.
//
// Test control, interface com.zanvo.test.FakeNotifications on /org/freedesktop/Notifications:
//   Invoke(u id, s action)   emits ActionInvoked
//   Close(u id, u reason)    emits NotificationClosed
//   SetFailing(b fail)       refuse (or accept again) every later Notify
#include <systemd/sd-bus.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// Both interfaces are registered on this path, and every signal is emitted from it.
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// One instance lives in main and reaches the handlers as their userdata pointer. Handlers run one
// at a time from the loop in main, so nothing here is locked.
struct State {
    std::ofstream log_file;
    std::ostream* log = &std::cout;
    bool failing = false;
    bool click_before_reply = false;
    bool hold_replies = false;
    // Each entry owns one reference, taken in on_notify and kept as long as the process runs.
    std::vector<sd_bus_message*> held;  // Notify calls never answered
    long expire_ms = 0;
    // Sorted by deadline without any sorting: each entry is the monotonic time of its Notify plus
    // the same expire_ms, so the front is always due first.
    std::deque<std::pair<std::uint64_t, std::uint32_t>> expiring;  // (monotonic usec, id)
    std::vector<std::string> caps = {"actions", "body"};
    std::uint32_t next_id = 0;
};

// Reads the a{sv} argument at the message's cursor. String values are kept as they are; any other
// value is recorded by its type alone, so a byte hint becomes "<y>". Returns a negative errno on a
// malformed message.
int read_hints(sd_bus_message* m, nlohmann::json& hints) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    // Entering returns 0 at the end of the array, which ends the loop; a negative result ends it
    // too and is told apart after it.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
        const char* contents = nullptr;
        // For a variant, contents is the signature of the value inside, which decides whether it
        // can be read as a string.
        if ((r = sd_bus_message_peek_type(m, nullptr, &contents)) < 0) return r;
        if (std::strcmp(contents, "s") == 0) {
            const char* v = nullptr;
            if ((r = sd_bus_message_read(m, "v", "s", &v)) < 0) return r;
            hints[key] = v;
        } else {
            hints[key] = std::string("<") + contents + ">";
            if ((r = sd_bus_message_skip(m, "v")) < 0) return r;
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_message_exit_container(m);
}

// Monotonic, so a change of the wall clock cannot move a deadline. 2 s and 500,000 ns give
// 2,000,500.
std::uint64_t now_usec() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1'000'000 + std::uint64_t(ts.tv_nsec) / 1000;
}

// Reads the arguments strictly in signature order, since the message has a single read cursor, and
// then ends in one of three ways: refused, held, or answered with a new id. Each way writes and
// flushes its record first, so a test that has the answer can already read the record.
int on_notify(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto* s = static_cast<State*>(data);
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    std::uint32_t replaces = 0;
    int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
    if (r < 0) return r;
    nlohmann::json actions = nlohmann::json::array();
    if ((r = sd_bus_message_enter_container(m, 'a', "s")) < 0) return r;
    const char* a = nullptr;
    while ((r = sd_bus_message_read(m, "s", &a)) > 0) actions.push_back(a);
    // The loop above stops with 0 at the end of the array or with a negative error; only the first
    // may go on to leave the container.
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
    nlohmann::json hints = nlohmann::json::object();
    if ((r = read_hints(m, hints)) < 0) return r;
    std::int32_t timeout = 0;
    if ((r = sd_bus_message_read(m, "i", &timeout)) < 0) return r;

    nlohmann::json rec = {{"app_name", app},   {"replaces_id", replaces}, {"app_icon", icon},
                          {"summary", summary}, {"body", body},           {"actions", actions},
                          {"hints", hints},     {"expire_timeout", timeout}};
    // Tested before hold_replies, so refusing wins when both are set. Neither a refused nor a held
    // call uses up an id.
    if (s->failing) {
        rec["refused"] = true;
        *s->log << rec.dump() << std::endl;
        // Returns a negative errno, on which sd-bus sends the filled-in error as the reply.
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.Failed", "refused on demand");
    }
    if (s->hold_replies) {
        rec["held"] = true;
        *s->log << rec.dump() << std::endl;
        // The extra reference keeps the message alive after the handler returns, when sd-bus drops
        // its own.
        s->held.push_back(sd_bus_message_ref(m));
        return 1;  // handled: the answer is left for later, which never comes
    }
    // Incremented before use, so the first id is 1; 0 is what a client passes as replaces_id when
    // it replaces nothing.
    const std::uint32_t id = ++s->next_id;
    rec["id"] = id;
    *s->log << rec.dump() << std::endl;
    // With --expire-ms 200 the deadline is 200,000 usec from now. The timeout the client asked for
    // is only recorded. The loop in main sends the signal.
    if (s->expire_ms > 0) s->expiring.emplace_back(now_usec() + std::uint64_t(s->expire_ms) * 1000, id);
    // Messages from one connection arrive in the order sent, so the client sees a click for an id
    // it has not been told yet.
    if (s->click_before_reply)
        sd_bus_emit_signal(sd_bus_message_get_bus(m), kPath, kInterface, "ActionInvoked", "us", id,
                           "default");
    return sd_bus_reply_method_return(m, "u", id);
}

// The reply is built by hand because the number of strings varies. Each step runs only while r is
// not negative, and the reply is released on either outcome.
int on_caps(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* s = static_cast<State*>(data);
    *s->log << nlohmann::json{{"capabilities", true}}.dump() << std::endl;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r < 0) return r;
    r = sd_bus_message_open_container(reply, 'a', "s");
    for (const auto& c : s->caps)
        if (r >= 0) r = sd_bus_message_append(reply, "s", c.c_str());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

int on_info(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "ssss", "fake_notifyd", "zanvo", "1", "1.2");
}

// Sends NotificationClosed ahead of the empty reply, with reason 3, which the notification
// specification uses for a close by this call. The id is not checked against those handed out.
int on_close_notification(sd_bus_message* m, void* data, sd_bus_error*) {
    std::uint32_t id = 0;
    int r = sd_bus_message_read(m, "u", &id);
    if (r < 0) return r;
    *static_cast<State*>(data)->log << nlohmann::json{{"closed", id}}.dump() << std::endl;
    sd_bus_emit_signal(sd_bus_message_get_bus(m), kPath, kInterface, "NotificationClosed", "uu", id,
                       std::uint32_t{3});
    return sd_bus_reply_method_return(m, "");
}

// The signal goes out before the reply, so when the caller's Invoke returns, ActionInvoked has
// already been sent. Any id and action are passed on unchecked.
int on_invoke(sd_bus_message* m, void*, sd_bus_error*) {
    std::uint32_t id = 0;
    const char* action = nullptr;
    int r = sd_bus_message_read(m, "us", &id, &action);
    if (r < 0) return r;
    r = sd_bus_emit_signal(sd_bus_message_get_bus(m), kPath, kInterface, "ActionInvoked", "us", id,
                           action);
    if (r < 0) return r;
    return sd_bus_reply_method_return(m, "");
}

// Unlike on_close_notification this writes no record, so closes forced by the test do not mix with
// those the application asked for.
int on_close(sd_bus_message* m, void*, sd_bus_error*) {
    std::uint32_t id = 0, reason = 0;
    int r = sd_bus_message_read(m, "uu", &id, &reason);
    if (r < 0) return r;
    r = sd_bus_emit_signal(sd_bus_message_get_bus(m), kPath, kInterface, "NotificationClosed", "uu",
                           id, reason);
    if (r < 0) return r;
    return sd_bus_reply_method_return(m, "");
}

int on_set_failing(sd_bus_message* m, void* data, sd_bus_error*) {
    // sd-bus stores a "b" value through an int pointer, so a bool here would be overrun.
    int failing = 0;
    int r = sd_bus_message_read(m, "b", &failing);
    if (r < 0) return r;
    static_cast<State*>(data)->failing = failing != 0;
    return sd_bus_reply_method_return(m, "");
}

// The signature strings must match what the handlers read: "susssasa{sv}i" is taken in on_notify
// as "susss", "as", "a{sv}" and "i". sd-bus keeps using the table after registration, so it has to
// outlive the bus.
const sd_bus_vtable kNotifications[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", on_notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", on_caps, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", on_info, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseNotification", "u", "", on_close_notification, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ActionInvoked", "us", 0),
    SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kControl[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Invoke", "us", "", on_invoke, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Close", "uu", "", on_close, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetFailing", "b", "", on_set_failing, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

}  // namespace

// Exits with 2 for a bad argument or log file, 1 when the bus or the name cannot be had, and 0
// when the loop ends because the connection failed or closed.
int main(int argc, char** argv) {
    State s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--log" && i + 1 < argc) {
            // Appends, so records of an earlier run with the same file stay in it.
            s.log_file.open(argv[++i], std::ios::app);
            if (!s.log_file) {
                std::cerr << "fake_notifyd: cannot open log\n";
                return 2;
            }
            s.log = &s.log_file;
        } else if (a == "--fail") {
            s.failing = true;
        } else if (a == "--expire-ms" && i + 1 < argc) {
            s.expire_ms = std::strtol(argv[++i], nullptr, 10);
        } else if (a == "--hold-replies") {
            s.hold_replies = true;
        } else if (a == "--click-before-reply") {
            s.click_before_reply = true;
        } else if (a == "--caps" && i + 1 < argc) {
            s.caps.clear();
            std::string list = argv[++i];
            // Splits at commas and drops empty parts: "a,,b" gives "a" at p = 0, nothing at p = 2,
            // "b" at p = 3, and p = 5 ends the loop. An empty list leaves no capabilities at all.
            for (std::size_t p = 0; p <= list.size();) {
                std::size_t q = list.find(',', p);
                if (q == std::string::npos) q = list.size();
                if (q > p) s.caps.push_back(list.substr(p, q - p));
                p = q + 1;
            }
        } else {
            std::cerr << "fake_notifyd: unknown argument " << a << "\n";
            return 2;
        }
    }
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
        std::cerr << "fake_notifyd: no session bus: " << std::strerror(-r) << "\n";
        return 1;
    }
    // Both interfaces are in place before the name is requested, so a client that sees the name
    // can call them at once.
    r = sd_bus_add_object_vtable(bus, nullptr, kPath, kInterface, kNotifications, &s);
    if (r >= 0)
        r = sd_bus_add_object_vtable(bus, nullptr, kPath, "com.zanvo.test.FakeNotifications",
                                     kControl, &s);
    // A service of the previous test may not have left the bus yet: wait for the name.
    for (int tries = 0; r >= 0; ++tries) {
        r = sd_bus_request_name(bus, "org.freedesktop.Notifications", 0);
        // Only a name held by someone else is retried: 100 sleeps of 50 ms, about 5 s. The last
        // try leaves -EEXIST in r for the report below.
        if (r != -EEXIST || tries == 100) break;
        r = 0;
        usleep(50'000);
    }
    if (r < 0) {
        std::cerr << "fake_notifyd: cannot serve: " << std::strerror(-r) << "\n";
        return 1;
    }
    std::cout << "ready" << std::endl;
    for (;;) {
        while (!s.expiring.empty() && s.expiring.front().first <= now_usec()) {
            sd_bus_emit_signal(bus, kPath, kInterface, "NotificationClosed", "uu", s.expiring.front().second,
                               std::uint32_t{1});
            s.expiring.pop_front();
        }
        r = sd_bus_process(bus, nullptr);
        if (r < 0) break;
        // More messages may be queued already, so go round again and wait only when there was
        // nothing to do.
        if (r > 0) continue;
        // A relative time in microseconds. UINT64_MAX waits for bus traffic without limit;
        // otherwise the front deadline suffices, being the earliest.
        const std::uint64_t wait = s.expiring.empty()
                                       ? UINT64_MAX
                                       : (s.expiring.front().first > now_usec() ? s.expiring.front().first - now_usec() : 0);
        if (sd_bus_wait(bus, wait) < 0) break;
    }
    sd_bus_flush_close_unref(bus);
    return 0;
}
