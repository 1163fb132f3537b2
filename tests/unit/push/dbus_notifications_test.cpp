// The notification backend against the fake service; runs inside its own dbus-run-session.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>
#include <mutex>

#include "fakes/notifyd/fake_notifyd_client.hpp"
#include "push/notify_chat.hpp"
#include "push/push_toast.hpp"
#include "push/system_notifications.hpp"
#include "push_fixture.hpp"

using namespace zanvo;
using namespace zanvo::push;
using namespace zanvo::fakes;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kApp = "com.zanvo.chat.preview.quelt";

// Things the notification thread reports, waited for by the test thread.
class Events {
public:
    // The lock is released before the notify, so a woken waiter does not run straight into it.
    void add(std::string e) {
        {
            std::lock_guard lock(mu_);
            seen_.push_back(std::move(e));
        }
        cv_.notify_all();
    }
    // Searches everything seen so far, so an event that came before the call counts as well. It
    // cannot tell a second event of the same text from the first; tests that care compare `all()`.
    bool wait_for(const std::string& e, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit,
                            [&] { return std::find(seen_.begin(), seen_.end(), e) != seen_.end(); });
    }
    // Returns a copy taken under the lock, because the notification thread may add to the list
    // while the test compares it.
    std::vector<std::string> all() {
        std::lock_guard lock(mu_);
        return seen_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> seen_;
};

// The page's notification, waiting for its answer.
Result<Json> show_chat(const NotifyChatDeps& deps, std::string_view title, std::string_view body,
                       std::uint32_t ticket) {
    std::promise<Result<Json>> answer;
    auto f = answer.get_future();
    // The callback refers to the local promise. That holds because `f.get()` keeps this frame
    // alive until an answer is set; an answer that never came would hang the test.
    show_chat_notification(title, body, ticket, deps, [&](Result<Json> a) { answer.set_value(std::move(a)); });
    return f.get();
}

// Gives each test a log file for the fake service and an event list that callbacks fill. `service`
// is null until `start_service` runs, so tests can also try a bus without one. Tests keep the
// backend in a local variable, so it is gone before `events`, which its callbacks use.
class DbusNotificationsTest : public PushFolder {
protected:
    void SetUp() override {
        PushFolder::SetUp();
        fs::create_directories(root);
        log = root / "notify.log";
    }
    // Takes `log` as it is at the time of the call; a test that starts a second service changes
    // the path first to keep the records apart.
    void start_service(std::vector<std::string> options = {}) {
        service = std::make_unique<FakeNotifyd>(ZANVO_FAKE_NOTIFYD, log, std::move(options));
    }
    std::unique_ptr<host::Notifications> backend() {
        return open_system_notifications(fs::path(ZANVO_DBUS_BACKEND));
    }
    // The name is captured by value, since the callbacks run later, on the notification thread.
    host::ToastCallbacks report(const std::string& name) {
        return {[this, name] { events.add(name + " activated"); },
                [this, name] { events.add(name + " closed"); }};
    }

    fs::path log;
    std::unique_ptr<FakeNotifyd> service;
    Events events;
};

}  // namespace

TEST_F(DbusNotificationsTest, TextArrivesUnchangedAsPlainText) {
    start_service();
    auto n = backend();
    const std::string title = "Привет <b>&amp;</b> \"q\"";
    const std::string body = "a < b && c > 'd' <i>x</i>";
    ASSERT_TRUE(n->show({kApp, title, body}, {}).ok());
    auto recs = service->records();
    ASSERT_EQ(recs.size(), 1u);
    const auto& r = recs[0];
    EXPECT_EQ(r["summary"], title);
    EXPECT_EQ(r["body"], body);
    EXPECT_EQ(r["app_name"], kApp);
    // Compared as a whole, so an additional hint would fail the test too.
    EXPECT_EQ(r["hints"], nlohmann::json({{"desktop-entry", kApp}}));
    // Actions are pairs of key and label. `default` is the one a click on the notification itself
    // invokes, and its label is left empty.
    EXPECT_EQ(r["actions"], nlohmann::json({"default", ""}));
    // Zero asks for a new notification instead of replacing an existing one.
    EXPECT_EQ(r["replaces_id"], 0);
    EXPECT_EQ(r["app_icon"], "");
    // Minus one leaves the display time to the service.
    EXPECT_EQ(r["expire_timeout"], -1);
}

TEST_F(DbusNotificationsTest, BodyIsEscapedWhereTheServiceReadsMarkup) {
    start_service({"--caps", "actions,body,body-markup"});
    auto n = backend();
    ASSERT_TRUE(n->show({kApp, "<t>", "a<b>&\"'"}, {}).ok());
    EXPECT_EQ(service->records()[0]["summary"], "<t>");  // the summary is never markup
    // Each character is escaped exactly once: a second pass would turn `&lt;` into `&amp;lt;`.
    EXPECT_EQ(service->records()[0]["body"], "a&lt;b&gt;&amp;&quot;&apos;");
}

TEST_F(DbusNotificationsTest, ClicksAndClosesReachTheirNotification) {
    start_service();
    auto n = backend();
    ASSERT_TRUE(n->show({kApp, "one", ""}, report("one")).ok());
    // The id has to be read before the next show, which replaces the last one.
    const auto one = service->last_id();
    ASSERT_TRUE(n->show({kApp, "two", ""}, report("two")).ok());
    const auto two = service->last_id();

    service->invoke(two, "other-action");  // only the default action counts
    service->spoof_invoke(one);            // a signal from another peer is not the service's
    service->invoke(two);
    // An activation does not end the tracking: `two` still gets its close report further down.
    ASSERT_TRUE(events.wait_for("two activated"));
    service->close(one);
    ASSERT_TRUE(events.wait_for("one closed"));
    service->invoke(one);  // forgotten once closed
    service->close(two);
    // Also serves as a barrier. Signals from one sender arrive in order, so a wrongly delivered
    // click on `one` would be in the list by now.
    ASSERT_TRUE(events.wait_for("two closed"));
    EXPECT_EQ(events.all(), (std::vector<std::string>{"two activated", "one closed", "two closed"}));
}

TEST_F(DbusNotificationsTest, ClickThatOvertakesTheReplyIsKept) {
    // The click signal names an id the backend has not been told yet, so it has to be kept until
    // the reply links that id to these callbacks.
    start_service({"--click-before-reply"});
    auto n = backend();
    ASSERT_TRUE(n->show({kApp, "t", ""}, report("early")).ok());
    EXPECT_TRUE(events.wait_for("early activated"));
}

TEST_F(DbusNotificationsTest, PageNotificationClickDeliversItsTicket) {
    start_service();
    auto n = backend();
    NotifyChatDeps deps;
    deps.notifications = n.get();
    deps.app_id = kApp;
    // Both callbacks write to the same list, which makes their order visible: the window first,
    // then the ticket.
    deps.show_main_window = [this] { events.add("show"); };
    deps.dispatch_control = [this](const std::string& w) { events.add(w); };
    ASSERT_TRUE(show_chat(deps, "Аня <3", "hi & bye", 7).ok());
    EXPECT_EQ(service->records()[0]["summary"], "Аня <3");
    EXPECT_EQ(service->records()[0]["body"], "hi & bye");
    service->invoke(service->last_id());
    // The ticket comes last, so once it is seen the list is complete.
    ASSERT_TRUE(events.wait_for("notification/7"));
    EXPECT_EQ(events.all(), (std::vector<std::string>{"show", "notification/7"}));
}

TEST_F(DbusNotificationsTest, ShowingNeverWaitsForTheService) {
    start_service({"--hold-replies"});
    auto n = backend();
    std::promise<Status> outcome;
    auto answer = outcome.get_future();
    n->show_async({kApp, "t", ""}, {}, [&](Status s) { outcome.set_value(std::move(s)); });
    // Handed over, not answered: the caller's thread goes on at once.
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout);
    // A service that never answers counts as a refusal once the call times out.
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    // A future gives its value up once, so it is moved into a local for the checks below.
    const Status outcome_now = answer.get();
    ASSERT_FALSE(outcome_now.ok());
    EXPECT_NE(outcome_now.error().find("timed out"), std::string::npos) << outcome_now.error();
    // The request did arrive; only the reply was missing. A time-out therefore does not prove that
    // nothing was shown.
    ASSERT_EQ(service->records().size(), 1u);
}

TEST_F(DbusNotificationsTest, CapabilitiesAreAskedOncePerServiceOwner) {
    start_service({"--caps", "actions,body,body-markup"});
    auto n = backend();
    // Three shows against one query: the capabilities are remembered between calls.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(n->show({kApp, "t", "<b>"}, {}).ok());
    EXPECT_EQ(service->capability_queries(), 1);
    // Another service takes the name: it is asked again, and its answer counts.
    service->stop();
    service.reset();
    log = root / "notify-2.log";
    start_service({"--caps", "actions,body"});
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Repeats the show until the new service records one, since the backend may need a moment to
    // notice the change of owner. Results are ignored here and the records decide.
    while (service->records().empty() && std::chrono::steady_clock::now() < until) {
        (void)n->show({kApp, "t", "<b>"}, {});  // the first may still go to the old connection
        if (service->records().empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(service->records().empty());
    // Counts queries to the new service. Capabilities kept from the old one would leave this at 0
    // and escape the body to `&lt;b&gt;`.
    EXPECT_EQ(service->capability_queries(), 1);
    EXPECT_EQ(service->records().back()["body"], "<b>");
}

TEST_F(DbusNotificationsTest, WithdrawClosesWhatWasNotClicked) {
    start_service();
    auto n = backend();
    std::vector<std::uint32_t> ids;
    // The three end up in different states: the first is left alone, the second clicked and the
    // third closed, so only the first may be withdrawn.
    for (const char* name : {"one", "two", "three"}) {
        ASSERT_TRUE(n->show({kApp, name, ""}, report(name)).ok());
        ids.push_back(service->last_id());
    }
    service->invoke(ids[1]);
    ASSERT_TRUE(events.wait_for("two activated"));
    service->close(ids[2]);  // dismissed by the user: nothing left to withdraw
    ASSERT_TRUE(events.wait_for("three closed"));
    n->withdraw_shown(2s);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (service->closed().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    // The loop stops at the first close, so this leaves time for a wrong second one to show up.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(service->closed(), std::vector<std::uint32_t>{ids[0]});
}

// Beyond the clicks it keeps track of, the oldest notification is withdrawn: its click could no
// longer be delivered.
TEST_F(DbusNotificationsTest, OldestBeyondTheTrackedOnesIsWithdrawn) {
    start_service();
    auto n = backend();
    // One more than the 512 the backend keeps track of, so exactly one falls out. This number has
    // to follow that limit if it changes.
    for (int i = 0; i < 513; ++i) ASSERT_TRUE(n->show({kApp, "t", ""}, {}).ok()) << i;
    // Taken from the record, so the test does not depend on how the service numbers its
    // notifications.
    const auto first = service->records().front()["id"].get<std::uint32_t>();
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (service->closed().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(service->closed(), std::vector<std::uint32_t>{first});
}

TEST_F(DbusNotificationsTest, PushToastClickWritesOpenJsonAndStartsTheApp) {
    start_service();
    store(enabled_consent());
    // The stand-in for the application records its arguments.
    const fs::path app = root / "zanvo-chat";
    const fs::path args_out = root / "started.txt";
    // Writes to a `.part` file and renames it, so the polling below cannot find a half-written
    // file once the final name exists.
    std::ofstream(app) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << args_out.string() << ".part'\n"
                       << "mv '" << args_out.string() << ".part' '" << args_out.string() << "'\n";
    fs::permissions(app, fs::perms::owner_all);

    auto n = backend();
    // Starts from the real dependencies and replaces just the clock and the application path, so
    // writing the file and starting the program are exercised for real.
    PushToastDeps deps = system_push_toast_deps(n.get());
    deps.now = [] { return kNow; };
    deps.app_path = [app] { return std::optional<fs::path>(app); };
    const Json event = push_event("direct_message", "cccccccc-3333-4333-8333-333333333333");
    ASSERT_TRUE(show_push_toast(dir, event, deps));
    EXPECT_EQ(service->records()[0]["summary"], "Zanvo Chat");
    EXPECT_EQ(service->records()[0]["body"], "Новое личное сообщение");
    service->invoke(service->last_id());

    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(args_out) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(args_out));
    std::ifstream in(args_out);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    // The script prints one argument per line, so any extra one would show. The event itself
    // travels in `open.json` and not on the command line.
    EXPECT_EQ(all, "--notification\n");
    EXPECT_EQ(*parse_json_strict(read("open.json")), event);
    // The exact list also catches a temporary file left beside `open.json`.
    EXPECT_EQ(files(), (std::vector<std::string>{"consent.json", "open.json"}));
}

TEST_F(DbusNotificationsTest, MissingOrFailingServiceIsUnavailable) {
    NotifyChatDeps deps;
    deps.app_id = kApp;
    {
        // The library loads and the bus is there, but no service has been started, so the failure
        // comes from the call itself.
        auto n = backend();  // nobody owns the name
        deps.notifications = n.get();
        EXPECT_EQ(show_chat(deps, "t", "b", 1).error(), "Notification unavailable");
        EXPECT_FALSE(show_push_toast(dir, push_event("incoming_call", "x"), system_push_toast_deps(n.get())));
    }
    start_service({"--fail"});
    auto n = backend();
    deps.notifications = n.get();
    EXPECT_EQ(show_chat(deps, "t", "b", 1).error(), "Notification unavailable");
    service->set_failing(false);  // the same backend recovers once the service accepts again
    EXPECT_TRUE(show_chat(deps, "t", "b", 1).ok());
}

TEST_F(DbusNotificationsTest, NoBackendLibraryOrNoBusIsUnavailable) {
    // Opening a missing library still returns an object that can be called; the failure appears as
    // the result of `show`.
    EXPECT_FALSE(open_system_notifications(root / "missing.so")->show({kApp, "t", ""}, {}).ok());
    // Relies on the session the tests run in to set this variable; a null pointer here could not
    // be made into a string.
    const std::string saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
    auto n = backend();
    // Kept in a variable so the real address is back in place before the result is checked.
    const bool shown = n->show({kApp, "t", ""}, {}).ok();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    EXPECT_FALSE(shown);
}
