/*
 * Drives show_push_toast and push_toast_line against a fake notification service, so nothing is
 * displayed and no program is started. The fixture passes its own service, clock, executable path
 * and spawn function in through PushToastDeps, and tests alter those between showing a toast and
 * clicking it. A click is judged by its two effects: open.json in the push folder and the command
 * line added to started.
 */
#include <gtest/gtest.h>

#include "fakes/host/fake_notifications.hpp"
#include "push/push_toast.hpp"
#include "push_fixture.hpp"
#include "support/uuid.hpp"

using namespace zanvo;
using namespace zanvo::push;
using namespace zanvo::fakes;
namespace fs = std::filesystem;

namespace {

const std::string kEventA = "aaaaaaaa-1111-4111-8111-111111111111";
const std::string kEventB = "bbbbbbbb-2222-4222-8222-222222222222";

class PushToastTest : public PushFolder {
protected:
    // The lambdas capture this, so now and have_app are read when the code under test calls them,
    // not when deps() runs. That lets a test change them after the toast is shown and have the
    // click see the new value.
    PushToastDeps deps() {
        PushToastDeps d;
        d.notifications = &service;
        d.now = [this] { return now; };
        d.app_path = [this]() -> std::optional<fs::path> {
            if (!have_app) return std::nullopt;
            return fs::path("/opt/zanvo/zanvo-chat");
        };
        // Joins the path and arguments with single spaces for easy comparison and reports success.
        d.spawn = [this](const fs::path& p, const std::vector<std::string>& args) {
            std::string line = p.string();
            for (const auto& a : args) line += " " + a;
            started.push_back(line);
            return true;
        };
        return d;
    }

    FakeNotifications service;
    std::uint64_t now = kNow;
    bool have_app = true;
    std::vector<std::string> started;
};

}  // namespace

TEST(PushToastLine, ChosenByKind) {
    // The kind is matched exactly: "Incoming_call", the number 3 and a missing kind fall back to
    // the direct message text instead of failing.
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json{{"kind", "channel_message"}}, "Новое сообщение в канале"},
        {Json{{"kind", "incoming_call"}}, "Входящий звонок"},
        {Json{{"kind", "direct_message"}}, "Новое личное сообщение"},
        {Json{{"kind", "Incoming_call"}}, "Новое личное сообщение"},
        {Json{{"kind", 3}}, "Новое личное сообщение"},
        {Json::object(), "Новое личное сообщение"},
    };
    for (const auto& [event, line] : cases) EXPECT_EQ(push_toast_line(event), line) << event.dump();
}

TEST_F(PushToastTest, ShowsOnlyTheFixedTexts) {
    // No consent has been stored here, so showing a toast does not depend on it; the click does,
    // as StaleClicksDoNothing shows.
    ASSERT_TRUE(show_push_toast(dir, push_event("incoming_call", kEventA), deps()));
    ASSERT_EQ(service.shown.size(), 1u);
    EXPECT_EQ(service.shown[0].toast.app_id, "com.zanvo.chat.preview.quelt");
    EXPECT_EQ(service.shown[0].toast.title, "Zanvo Chat");
    EXPECT_EQ(service.shown[0].toast.body, "Входящий звонок");
    service.failing = true;
    EXPECT_FALSE(show_push_toast(dir, push_event("incoming_call", kEventA), deps()));
    PushToastDeps none = deps();
    none.notifications = nullptr;
    EXPECT_FALSE(show_push_toast(dir, push_event("incoming_call", kEventA), none));
}

TEST_F(PushToastTest, ClickWritesTheEventAndStartsTheApplication) {
    store(enabled_consent());
    const Json event = push_event("channel_message", kEventA);
    ASSERT_TRUE(show_push_toast(dir, event, deps()));
    service.click(0);
    EXPECT_EQ(*parse_json_strict(read("open.json")), event);
    EXPECT_EQ(started, std::vector<std::string>{"/opt/zanvo/zanvo-chat --notification"});
    // The exact listing also proves that the write left no temporary file.
    EXPECT_EQ(files(), (std::vector<std::string>{"consent.json", "open.json"}));
}

TEST_F(PushToastTest, SecondClickReplacesTheFirst) {
    store(enabled_consent());
    ASSERT_TRUE(show_push_toast(dir, push_event("direct_message", kEventA), deps()));
    ASSERT_TRUE(show_push_toast(dir, push_event("direct_message", kEventB), deps()));
    service.click(0);
    service.click(1);
    // open.json holds one event, so the later click wins, yet both clicks start the application.
    EXPECT_EQ(json_string(*parse_json_strict(read("open.json")), "event_id"), kEventB);
    EXPECT_EQ(started.size(), 2u);
}

TEST_F(PushToastTest, StaleClicksDoNothing) {
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"no consent", [&] { fs::remove(dir / "consent.json"); }},
        {"disabled",
         [&] {
             auto c = enabled_consent();
             c.enabled = false;
             store(c);
         }},
        {"other account",
         [&] {
             auto c = enabled_consent();
             c.account = uuid_v4();
             store(c);
         }},
        {"unbound",
         [&] {
             auto c = enabled_consent();
             c.account.reset();
             store(c);
         }},
        {"call expired", [&] { now = kNow + 30; }},
        {"no executable path", [&] { have_app = false; }},
    };
    for (const auto& c : cases) {
        // The cases share one fixture, so state is reset before each. Clearing shown makes
        // click(0) hit this case's toast.
        store(enabled_consent());
        now = kNow;
        have_app = true;
        started.clear();
        service.shown.clear();
        // The expiry is kNow + 30 and the "call expired" case sets the clock to exactly that
        // second, so equality already counts as expired.
        ASSERT_TRUE(show_push_toast(dir, push_event("incoming_call", kEventA, kNow + 30), deps()));
        c.change();
        service.click(0);
        EXPECT_EQ(read("open.json"), "<missing>") << c.what;
        EXPECT_TRUE(started.empty()) << c.what;
    }
}
