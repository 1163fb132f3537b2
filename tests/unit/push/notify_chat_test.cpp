#include <gtest/gtest.h>

#include "fakes/host/fake_notifications.hpp"
#include "push/notify_chat.hpp"
#include "push/system_notifications.hpp"

using namespace zanvo;
using namespace zanvo::push;

namespace {

struct ChatHarness {
    fakes::FakeNotifications service;
    std::vector<std::string> calls;  // what the click did, in order
    bool local = true;

    NotifyChatDeps deps() {
        NotifyChatDeps d;
        d.notifications = &service;
        d.app_id = "com.zanvo.chat.preview.quelt";
        d.require_local_main_window = [this]() -> Status {
            if (local) return {};
            return fail("Not a local chat window");
        };
        d.show_main_window = [this] { calls.push_back("show"); };
        d.dispatch_control = [this](const std::string& w) { calls.push_back(w); };
        return d;
    }
};

Json args(std::string title, std::string body, std::uint32_t ticket = 7) {
    return {{"title", std::move(title)}, {"body", std::move(body)}, {"ticket", ticket}};
}

}  // namespace

TEST(NotifyChat, ShowsClippedTextForTheConfiguredApp) {
    ChatHarness h;
    const std::string body(300, 'b');
    auto r = notify_chat(args("Hi\tthere <b>&amp;</b>", "line\none\x7f" + body), h.deps());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->is_null());
    ASSERT_EQ(h.service.shown.size(), 1u);
    const auto& t = h.service.shown[0].toast;
    EXPECT_EQ(t.app_id, "com.zanvo.chat.preview.quelt");
    EXPECT_EQ(t.title, "Hithere <b>&amp;</b>");  // markup characters are the page's text
    EXPECT_EQ(t.body, "lineone" + std::string(233, 'b'));
    // The limit counts characters, not bytes.
    EXPECT_EQ(notify_chat(args(std::string(200, ' ') + "Я", "ё"), h.deps()).error(), "Missing title");
    ASSERT_TRUE(notify_chat(args(std::string(95, ' ') + "ЯЯ", "ё"), h.deps()).ok());
    EXPECT_EQ(h.service.shown.back().toast.title, std::string(95, ' ') + "Я");
}

TEST(NotifyChat, TitlesThatAreOnlyWhiteSpaceAreMissing) {
    ChatHarness h;
    for (std::string title : {"", "   ", "\t\n", "\r\n \x1b", "\xc2\xa0\xe3\x80\x80"}) {
        auto r = notify_chat(args(title, "body"), h.deps());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Missing title");
    }
    EXPECT_TRUE(h.service.shown.empty());
    // Leading and trailing spaces around a real title stay in what is shown.
    ASSERT_TRUE(notify_chat(args("  x  ", ""), h.deps()).ok());
    EXPECT_EQ(h.service.shown[0].toast.title, "  x  ");
    EXPECT_EQ(h.service.shown[0].toast.body, "");
}

TEST(NotifyChat, FailuresShowNothing) {
    ChatHarness h;
    h.local = false;
    auto guard = notify_chat(args("t", "b"), h.deps());
    ASSERT_FALSE(guard.ok());
    EXPECT_EQ(guard.error(), "Not a local chat window");
    NotifyChatDeps unguarded = h.deps();
    unguarded.require_local_main_window = nullptr;
    EXPECT_EQ(notify_chat(args("t", "b"), unguarded).error(), "Not a local chat window");

    h.local = true;
    h.service.failing = true;
    EXPECT_EQ(notify_chat(args("t", "b"), h.deps()).error(), "Notification unavailable");
    NotifyChatDeps none = h.deps();
    none.notifications = nullptr;
    EXPECT_EQ(notify_chat(args("t", "b"), none).error(), "Notification unavailable");
    EXPECT_TRUE(h.service.shown.empty());
}

TEST(NotifyChat, ArgumentsAreCheckedBeforeTheGuard) {
    ChatHarness h;
    h.local = false;
    NotifyChatDeps d = h.deps();
    d.invalid_argument = [](std::string_view key) { return "bad " + std::string(key); };
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json{{"body", "b"}, {"ticket", 1}}, "bad title"},
        {Json{{"title", 1}, {"body", "b"}, {"ticket", 1}}, "bad title"},
        {Json{{"title", "t"}, {"ticket", 1}}, "bad body"},
        {Json{{"title", "t"}, {"body", "b"}}, "bad ticket"},
        {Json{{"title", "t"}, {"body", "b"}, {"ticket", -1}}, "bad ticket"},
        {Json{{"title", "t"}, {"body", "b"}, {"ticket", 4294967296LL}}, "bad ticket"},
        {Json{{"title", "t"}, {"body", "b"}, {"ticket", 7.5}}, "bad ticket"},
        {Json{{"title", "t"}, {"body", "b"}, {"ticket", "7"}}, "bad ticket"},
    };
    for (const auto& [a, message] : cases) EXPECT_EQ(notify_chat(a, d).error(), message) << a.dump();
    EXPECT_TRUE(h.service.shown.empty());
}

TEST(NotifyChat, ClickShowsTheWindowThenDeliversTheTicket) {
    ChatHarness h;
    ASSERT_TRUE(notify_chat(args("t", "b", 7), h.deps()).ok());
    ASSERT_TRUE(notify_chat(args("t", "b", 4294967295u), h.deps()).ok());
    h.service.click(0);
    h.service.click(1);
    EXPECT_EQ(h.calls, (std::vector<std::string>{"show", "notification/7", "show",
                                                 "notification/4294967295"}));
    EXPECT_EQ(notification_control_word(0), "notification/0");
}

TEST(NotifyChat, ClickWorkIsPostedToTheLoopWhenAsked) {
    ChatHarness h;
    std::vector<std::function<void()>> posted;
    NotifyChatDeps d = h.deps();
    d.post_to_loop = [&](std::function<void()> f) { posted.push_back(std::move(f)); };
    d.show_main_window = [&] { throw std::runtime_error("no window"); };  // ignored
    ASSERT_TRUE(notify_chat(args("t", "b", 12), d).ok());
    h.service.click(0);
    EXPECT_TRUE(h.calls.empty());
    ASSERT_EQ(posted.size(), 1u);
    posted[0]();
    EXPECT_EQ(h.calls, std::vector<std::string>{"notification/12"});
}

TEST(NotifyChat, WithoutTheBackendLibraryItIsUnavailable) {
    // Builds without the D-Bus backend load nothing and must still answer.
    auto none = open_system_notifications("/nonexistent/libzanvo_host_dbus.so");
    ChatHarness h;
    NotifyChatDeps d = h.deps();
    d.notifications = none.get();
    EXPECT_EQ(notify_chat(args("t", "b"), d).error(), "Notification unavailable");
}
