/*
 * Drives the page's `notify_chat` command through the real dispatch on fakes, and
 * `show_chat_notification` directly where the order of its callbacks matters. A call passes its
 * argument checks, then the check of the calling window and page, then the cleaning of the text,
 * before a toast reaches the fake service. The service's answer settles the page's reply, and a
 * later click goes back through the event loop to the main window. `ChatHarness` wires this up and
 * keeps a pointer to the fake, so tests can hold answers, refuse them or click.
 */
#include <gtest/gtest.h>

#include "desktop/commands.hpp"
#include "fakes/host/fake_host.hpp"
#include "fakes/host/fake_notifications.hpp"
#include "push/chat_command.hpp"
#include "push/notify_chat.hpp"
#include "push/system_notifications.hpp"

using namespace zanvo;
using namespace zanvo::push;

namespace {

// `notify_chat` as the page calls it: through the dispatch, on host fakes, with a recording
// notification service.
struct ChatHarness {
    ChatHarness() {
        auto state = std::make_shared<NotificationService>();
        auto fake = std::make_unique<fakes::FakeNotifications>();
        // The state takes ownership below; this plain pointer stays usable only while that backend
        // is in place.
        service = fake.get();
        state->backend = std::move(fake);
        desktop::ManagedStates states;
        states.manage<NotificationService>(state);
        host.app(std::move(states));
        host.windows.add("main", "quelt://localhost/index.html");
    }

    // Hands back the reply without needing an answer, so a test can look at it while the service
    // is still holding the call.
    std::shared_ptr<fakes::FakeReply> invoke(const std::string& args_json,
                                             host::Caller caller = fakes::FakeHost::main_caller()) {
        auto reply = std::make_shared<fakes::FakeReply>();
        host::Invoke call{"notify_chat", args_json, std::move(caller), reply};
        EXPECT_TRUE(desktop::invoke_handler(host.app(), call));
        return reply;
    }
    // The answer, or the rejection text.
    Result<Json> call(const Json& args, host::Caller caller = fakes::FakeHost::main_caller()) {
        auto reply = invoke(args.dump(), std::move(caller));
        // Guards against a reply that was never settled as well as one settled twice.
        EXPECT_EQ(reply->answers, 1);
        if (reply->resolved) return *reply->resolved;
        return fail(reply->rejected.value_or("<no answer>"));
    }

    fakes::FakeHost host;
    fakes::FakeNotifications* service = nullptr;
};

Json args(std::string title, std::string body, std::uint32_t ticket = 7) {
    return {{"title", std::move(title)}, {"body", std::move(body)}, {"ticket", ticket}};
}

}  // namespace

TEST(NotifyChat, ShowsClippedTextForTheConfiguredApp) {
    ChatHarness h;
    const std::string body(300, 'b');
    auto r = h.call(args("Hi\tthere <b>&amp;</b>", "line\none\x7f" + body));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->is_null());
    ASSERT_EQ(h.service->shown.size(), 1u);
    const auto& t = h.service->shown[0].toast;
    EXPECT_EQ(t.app_id, h.host.context.config.identifier);
    // The tab is removed and not replaced by a space, so the words on either side join.
    EXPECT_EQ(t.title, "Hithere <b>&amp;</b>");  // markup characters are the page's text
    // The limit is 240 characters after cleaning: `lineone` takes 7, which leaves 233 of the 300.
    // The removed line end and 0x7f do not count.
    EXPECT_EQ(t.body, "lineone" + std::string(233, 'b'));
    // The limit counts characters, not bytes.
    EXPECT_EQ(h.call(args(std::string(200, ' ') + "Я", "ё")).error(), "Missing title");
    // The title limit is 96: 95 spaces and one letter fit, and the second letter is cut. Clipping
    // comes before the check for an empty title, which is why 200 spaces followed by a letter
    // counted as missing.
    ASSERT_TRUE(h.call(args(std::string(95, ' ') + "ЯЯ", "ё")).ok());
    EXPECT_EQ(h.service->shown.back().toast.title, std::string(95, ' ') + "Я");
}

TEST(NotifyChat, TitlesThatAreOnlyWhiteSpaceAreMissing) {
    ChatHarness h;
    // The last entry is a no-break space and an ideographic space in UTF-8, so white space is
    // judged by Unicode and not just ASCII. The escape character in the one before is dropped as a
    // control character.
    for (std::string title : {"", "   ", "\t\n", "\r\n \x1b", "\xc2\xa0\xe3\x80\x80"})
        EXPECT_EQ(h.call(args(title, "body")).error(), "Missing title") << title;
    EXPECT_TRUE(h.service->shown.empty());
    // Leading and trailing spaces around a real title stay in what is shown.
    ASSERT_TRUE(h.call(args("  x  ", "")).ok());
    EXPECT_EQ(h.service->shown[0].toast.title, "  x  ");
    EXPECT_EQ(h.service->shown[0].toast.body, "");
}

TEST(NotifyChat, ArgumentsAreCheckedBeforeTheGuard) {
    ChatHarness h;
    // This caller would be refused by the window check as well, so getting the argument error
    // instead shows which check runs first.
    const host::Caller foreign{"main", "https://evil.example/"};
    // Each row breaks one key. 4294967296 is one more than a 32-bit unsigned number can hold; -1,
    // 7.5 and "7" must not be converted silently.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"body":"b","ticket":1})", "title"},
        {R"({"title":1,"body":"b","ticket":1})", "title"},
        {R"({"title":"t","ticket":1})", "body"},
        {R"({"title":"t","body":"b"})", "ticket"},
        {R"({"title":"t","body":"b","ticket":-1})", "ticket"},
        {R"({"title":"t","body":"b","ticket":4294967296})", "ticket"},
        {R"({"title":"t","body":"b","ticket":7.5})", "ticket"},
        {R"({"title":"t","body":"b","ticket":"7"})", "ticket"},
    };
    for (const auto& [a, key] : cases) {
        auto reply = h.invoke(a, foreign);
        ASSERT_TRUE(reply->rejected) << a;
        EXPECT_TRUE(reply->rejected->starts_with("invalid args `" + key + "` for command `notify_chat`"))
            << a << " -> " << *reply->rejected;
    }
    EXPECT_TRUE(h.service->shown.empty());
}

TEST(NotifyChat, OtherWindowsAndPagesShowNothing) {
    ChatHarness h;
    // Each caller fails for a different reason: the wrong window, the wrong page, and no known
    // page at all.
    for (const host::Caller& caller : {host::Caller{"mini", "quelt://localhost/index.html"},
                                       host::Caller{"main", "https://evil.example/index.html"},
                                       host::Caller{"main", std::nullopt}})
        EXPECT_EQ(h.call(args("t", "b"), caller).error(), "Not a local chat window") << caller.window_label;
    EXPECT_TRUE(h.service->shown.empty());
}

TEST(NotifyChat, AnswerComesWhenTheServiceAnswers) {
    ChatHarness h;
    h.service->hold = true;
    auto first = h.invoke(args("one", "b").dump());
    auto second = h.invoke(args("two", "b").dump());
    // The loop is free again before the service has answered either.
    EXPECT_EQ(first->answers, 0);
    EXPECT_EQ(second->answers, 0);
    ASSERT_EQ(h.service->held(), 2u);
    // Answers go out in the order the calls were made, so this one settles `first` and the next
    // `second`.
    h.service->answer(true);
    h.service->answer(false);  // refused, or no answer in time
    EXPECT_EQ(first->resolved, Json(nullptr));
    EXPECT_EQ(second->rejected, "Notification unavailable");
    // One answer each, even though both were settled long after their calls had returned.
    EXPECT_EQ(first->answers + second->answers, 2);
}

TEST(NotifyChat, RefusedOrMissingServiceIsUnavailable) {
    ChatHarness h;
    h.service->failing = true;
    EXPECT_EQ(h.call(args("t", "b")).error(), "Notification unavailable");

    // Builds without the D-Bus backend load nothing and must still answer.
    ChatHarness none;
    none.host.app().state<NotificationService>()->backend = open_system_notifications("/nonexistent/libzanvo_host_dbus.so");
    EXPECT_EQ(none.call(args("t", "b")).error(), "Notification unavailable");
    // Having no backend at all must also lead to an answer and not to a null pointer being used.
    none.host.app().state<NotificationService>()->backend.reset();
    EXPECT_EQ(none.call(args("t", "b")).error(), "Notification unavailable");
}

TEST(NotifyChat, ClickIsPostedToTheLoopAndShowsTheMainWindow) {
    ChatHarness h;
    h.host.windows.get("main")->visible = false;
    ASSERT_TRUE(h.call(args("t", "b", 12)).ok());
    // Runs the click callback right here on the test thread, standing in for the notification
    // thread; it may only post work to the loop.
    h.service->click(0);
    EXPECT_FALSE(h.host.windows.get("main")->visible);  // nothing touched off the loop
    EXPECT_GE(h.host.loop.run_pending(), 1);
    EXPECT_TRUE(h.host.windows.get("main")->visible);
}

TEST(NotifyChat, ClickShowsTheWindowThenDeliversTheTicket) {
    fakes::FakeNotifications service;
    std::vector<std::string> calls;
    NotifyChatDeps d;
    d.notifications = &service;
    d.show_main_window = [&] { calls.push_back("show"); };
    d.dispatch_control = [&](const std::string& w) { calls.push_back(w); };
    std::vector<Result<Json>> answers;
    auto keep = [&](Result<Json> a) { answers.push_back(std::move(a)); };
    show_chat_notification("t", "b", 7, d, keep);
    // The largest 32-bit ticket must come back as 4294967295 and not as a negative number.
    show_chat_notification("t", "b", 4294967295u, d, keep);
    ASSERT_EQ(answers.size(), 2u);
    service.click(0);
    service.click(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"show", "notification/7", "show", "notification/4294967295"}));
    EXPECT_EQ(notification_control_word(0), "notification/0");

    // A failing show is ignored; the ticket still goes out.
    calls.clear();
    // The exception must stay inside the click handler: getting out, it would skip the ticket and
    // reach the thread that reports clicks.
    d.show_main_window = [] { throw std::runtime_error("no window"); };
    show_chat_notification("t", "b", 3, d, keep);
    service.click(2);
    EXPECT_EQ(calls, std::vector<std::string>{"notification/3"});
}
