/*
 * Drives the commands behind the two small call windows, the mini window and the game overlay,
 * against the host fakes. A stored call lets mini_open and game_overlay build a window,
 * mini_update replaces the record and then refreshes or closes both windows, and mini_action
 * answers the record and passes control words to the main page. The tests share state with the
 * commands through the call holder in CallHost and the fake window list. The on_create hook runs
 * while a window is being built, which lets a test change the call between the check before
 * creation and the one after it.
 */
#include "call_controls/mini_window.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "call_host.hpp"

namespace zanvo::call_controls {
namespace {

using testing::CallHost;
using testing::kRoom;

const std::string kRefresh = "window.dispatchEvent(new Event('zv:refresh'))";
// The same record as kRoom, but as answer() prints it: a dumped Json value has its keys sorted, so
// count comes first.
const std::string kRoomAnswer = R"({"count":3,"muted":false,"name":"Room","speaking":""})";

TEST(MiniWindows, TheirRecords) {
    const auto mini = mini_window_record();
    const auto overlay = overlay_window_record();
    EXPECT_EQ(mini.label, "mini");
    EXPECT_EQ(overlay.label, "overlay");
    // What both records must agree on: they load the same page and may not navigate away from it,
    // not even to the main page.
    for (const auto* r : {&mini, &overlay}) {
        EXPECT_EQ(r->page, "mini.html");
        EXPECT_TRUE(r->always_on_top);
        EXPECT_TRUE(r->skip_taskbar);
        EXPECT_FALSE(r->resizable);
        EXPECT_FALSE(r->transparent);
        EXPECT_FALSE(r->center);
        EXPECT_FALSE(r->icon);
        // Stops the test when a handler is unset, since the next lines call the filter.
        ASSERT_TRUE(r->navigation_filter && r->new_window_handler);
        EXPECT_TRUE(r->navigation_filter("quelt://localhost/mini.html"));
        EXPECT_FALSE(r->navigation_filter("quelt://localhost/index.html"));
    }
    EXPECT_EQ(mini.title, "Zanvo · Звонок");
    EXPECT_EQ(std::pair(mini.width, mini.height), std::pair(328.0, 142.0));
    // No position is set for the mini window, while the overlay has a fixed one.
    EXPECT_FALSE(mini.x || mini.y);
    EXPECT_TRUE(mini.decorations && mini.visible && mini.focus && mini.focusable);
    EXPECT_FALSE(mini.click_through);
    EXPECT_TRUE(mini.startup_scripts.empty());

    EXPECT_EQ(overlay.title, "Zanvo · В эфире");
    EXPECT_EQ(std::pair(overlay.width, overlay.height), std::pair(262.0, 66.0));
    EXPECT_EQ(overlay.x, 24);
    EXPECT_EQ(overlay.y, 48);
    // The overlay starts hidden and cannot take the focus; game_overlay shows it only after a
    // second look at the call.
    EXPECT_FALSE(overlay.decorations || overlay.visible || overlay.focus || overlay.focusable);
    EXPECT_TRUE(overlay.click_through);
    // Both windows load mini.html, and the mini record has no startup script, so this flag is set
    // in the overlay's page alone.
    EXPECT_EQ(overlay.startup_scripts, std::vector<std::string>{"window.zvGame=true"});
}

// Scheme, host and path must match exactly, the path by case as well, and a port or user name
// rules a URL out. The query and fragment are ignored, and an empty user part, as in ":@", counts
// as none.
TEST(MiniWindows, PageTest) {
    const std::pair<const char*, bool> cases[] = {
        {"quelt://localhost/mini.html", true},
        {"quelt://localhost/mini.html?x=1#top", true},
        {"quelt://:@localhost/mini.html", true},
        {"quelt://localhost/Mini.html", false},
        {"quelt://localhost/mini.html/", false},
        {"quelt://localhost/mini.htm", false},
        {"quelt://localhost/", false},
        {"quelt://localhost/index.html", false},
        {"quelt://localhost:8080/mini.html", false},
        {"quelt://user@localhost/mini.html", false},
        {"quelt://u:p@localhost/mini.html", false},
        {"http://quelt.localhost/mini.html", false},
        {"https://quelt.localhost:444/mini.html", false},
        {"https://quelt.localhost/mini.html", false},  // not served here: a foreign origin
        {"quelt://elsewhere/mini.html", false},
        {"https://example.com/mini.html", false},
        {"file:///mini.html", false},
    };
    for (const auto& [url, ok] : cases) {
        auto parsed = parse_url(url);
        // Each URL here parses, so a false below comes from the page test itself and not from a
        // failed parse.
        ASSERT_TRUE(parsed.ok()) << url;
        EXPECT_EQ(is_mini_window_url(*parsed), ok) << url;
        EXPECT_EQ(mini_navigation_filter(url), ok) << url;
    }
    // The filter takes the raw text, so it has to refuse what does not parse.
    EXPECT_FALSE(mini_navigation_filter("not a url"));
}

TEST(MiniWindows, NewWindowsAreDeniedAndOpenNothing) {
    CallHost h;
    h.store(kRoom);
    ASSERT_EQ(h.answer("mini_open", "{}"), "null");
    // The dereference relies on the ASSERT above: a null answer means that the call was there and
    // the window was built.
    auto& mini = *h.host.windows.get("mini");
    for (const char* url :
         {"https://example.com/", "https://messenger.zanvo.example/zanvo_support"}) {
        host::NewWindowRequest request;
        request.url = url;
        // Even a request that comes from a user's click is denied.
        request.user_initiated = true;
        mini.record.new_window_handler(request);
    }
    EXPECT_TRUE(h.host.opener.opened.empty());
    // The list holds windows built by a command; the main window was added by the fixture and so
    // is missing from it.
    EXPECT_EQ(h.host.windows.created, std::vector<std::string>{"mini"});
}

// Without a call nothing is built. With one, the first mini_open builds the window and later ones
// bring the same window back: restore first, then focus, so a minimized window becomes visible
// again.
TEST(MiniOpen, OpensOnceAndFocusesAfterwards) {
    CallHost h;
    EXPECT_EQ(h.answer("mini_open", "{}"), "error: No call");
    EXPECT_TRUE(h.host.windows.created.empty());

    h.store(kRoom);
    EXPECT_EQ(h.answer("mini_open", "{}"), "null");
    auto* mini = h.host.windows.get("mini");
    ASSERT_NE(mini, nullptr);
    EXPECT_EQ(mini->record.title, "Zanvo · Звонок");

    mini->minimized = true;
    EXPECT_EQ(h.answer("mini_open", "{}"), "null");
    EXPECT_EQ(h.host.windows.created.size(), 1u);
    EXPECT_EQ(mini->calls, (std::vector<std::string>{"restore", "focus"}));
    EXPECT_FALSE(mini->minimized);

    // Restoring may fail; focusing may not.
    mini->fail_restore = true;
    EXPECT_EQ(h.answer("mini_open", "{}"), "null");
    // A failed focus is reported, but the window stays open for another try.
    mini->fail_focus = true;
    EXPECT_EQ(h.answer("mini_open", "{}"), "error: Unavailable");
    EXPECT_FALSE(mini->destroyed);
}

TEST(MiniOpen, Failures) {
    CallHost h;
    h.store(kRoom);
    h.host.windows.fail_create = true;
    EXPECT_EQ(h.answer("mini_open", "{}"), "error: Cannot open mini call");
    h.host.windows.fail_create = false;

    // The call ends while the window is built: the window goes again.
    h.host.windows.on_create = [&](fakes::FakeWindow&) {
        // The call was there when the command started and is gone when it looks again after
        // building. The answer is still null and not an error, because closing the window is the
        // right end for a finished call.
        ASSERT_TRUE(h.call->set(std::nullopt).ok());
    };
    EXPECT_EQ(h.answer("mini_open", "{}"), "null");
    EXPECT_EQ(h.host.windows.get("mini"), nullptr);

    // The lock breaks meanwhile: the window stays.
    h.store(kRoom);
    // With a broken lock the second look cannot tell whether the call has ended, so the command
    // reports the error and leaves the window alone.
    h.host.windows.on_create = [&](fakes::FakeWindow&) { h.call->mark_broken(); };
    EXPECT_EQ(h.answer("mini_open", "{}"), "error: Call unavailable");
    EXPECT_NE(h.host.windows.get("mini"), nullptr);

    h.host.windows.on_create = nullptr;
    // Removes the window left over from the step before, so the next mini_open would have to build
    // one. The holder is already broken, and nothing may be built.
    h.host.windows.get("mini")->destroyed = true;
    EXPECT_EQ(h.answer("mini_open", "{}"), "error: Call unavailable");
    EXPECT_EQ(h.host.windows.get("mini"), nullptr);

    // The lock is still broken, yet the answer is about the caller: who is asking gets checked
    // before the call is read.
    EXPECT_EQ(h.answer("mini_open", "{}", CallHost::mini_caller()),
              "error: Not a local chat window");
}

// The command's task runs on a worker thread here, but the window must be built on the loop
// thread. The task therefore posts the work and waits for it, while the test thread plays the
// loop.
TEST(MiniOpen, WaitsForTheLoopFromItsTask) {
    CallHost h;
    h.store(kRoom);
    // Put together by hand because invoke() would run the task on the test thread, which has to
    // stay free to run the loop.
    host::Invoke inv{"mini_open", "{}", fakes::FakeHost::main_caller(),
                     std::make_shared<fakes::FakeReply>()};
    auto reply = std::static_pointer_cast<fakes::FakeReply>(inv.reply);
    ASSERT_TRUE(desktop::dispatch(h.app, inv, desktop::command_table()));
    std::atomic<bool> done = false;
    std::thread worker([&] {
        h.host.runtime.run_tasks();
        done = true;
    });
    // Nothing is built off the loop thread.
    while (!done) {
        h.host.loop.run_pending();
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(reply->resolved, Json(nullptr));
    EXPECT_NE(h.host.windows.get("mini"), nullptr);

    // A loop that has ended takes no work.
    h.host.windows.get("mini")->destroyed = true;
    h.host.loop.gone = true;
    host::Invoke late{"mini_open", "{}", fakes::FakeHost::main_caller(),
                      std::make_shared<fakes::FakeReply>()};
    auto late_reply = std::static_pointer_cast<fakes::FakeReply>(late.reply);
    desktop::dispatch(h.app, late, desktop::command_table());
    std::thread([&] { h.host.runtime.run_tasks(); }).join();
    // The refused post gives the same answer as a failed creation, and the task ends instead of
    // waiting forever.
    EXPECT_EQ(late_reply->rejected, "Cannot open mini call");
}

TEST(MiniUpdate, StoresCleanedRecordsAndRefreshesOrClosesTheWindows) {
    CallHost h;
    // No window: only stored.
    EXPECT_EQ(h.answer("mini_update",
                       R"({"value":{"name":"Room","muted":true,"speaking":"Ann","count":2}})"),
              "null");
    EXPECT_EQ(**h.call->get(), (CallState{"Room", true, "Ann", 2}));

    // Names are cut to 80 and speakers to 100, so the 120 and 130 letters here lose 40 and 30.
    const std::string long_name(120, 'n');
    const std::string long_speaking(130, 's');
    Json value = {{"name", long_name}, {"muted", false}, {"speaking", long_speaking}, {"count", 5}};
    EXPECT_EQ(h.answer("mini_update", Json{{"value", value}}.dump()), "null");
    EXPECT_EQ(**h.call->get(), (CallState{std::string(80, 'n'), false, std::string(100, 's'), 5}));

    // Control characters are dropped, including DEL and U+0085, which is the two bytes c2 85 in
    // UTF-8. Nothing else is in this name, so it ends up empty, and an empty name is still stored.
    value["name"] = "\x01\x02\n\t\x7f\xc2\x85";
    // Only the escape character goes; the "[31m" after it is plain text and stays. The line end is
    // dropped, and the Cyrillic letters are kept.
    value["speaking"] = "A\x1b[31mnn, Бо\r\n";
    EXPECT_EQ(h.answer("mini_update", Json{{"value", value}}.dump()), "null");
    EXPECT_EQ(h.call->get()->value().name, "");
    EXPECT_EQ(h.call->get()->value().speaking, "A[31mnn, Бо");

    // Both windows open: each gets the refresh.
    auto& mini = h.host.windows.add("mini", "quelt://localhost/mini.html");
    auto& overlay = h.host.windows.add("overlay", "quelt://localhost/mini.html");
    // kRoom is JSON text already, so it is spliced in as an object and not quoted as a string.
    EXPECT_EQ(h.answer("mini_update", std::string(R"({"value":)") + kRoom + "}"), "null");
    EXPECT_EQ(mini.web.scripts, std::vector<std::string>{kRefresh});
    EXPECT_EQ(overlay.web.scripts, std::vector<std::string>{kRefresh});
    EXPECT_FALSE(mini.destroyed || overlay.destroyed);

    // A refresh that fails changes nothing of the answer.
    mini.web.fail_eval = overlay.web.fail_eval = true;
    EXPECT_EQ(h.answer("mini_update", std::string(R"({"value":)") + kRoom + "}"), "null");

    // null: the call is over and both windows close.
    EXPECT_EQ(h.answer("mini_update", R"({"value":null})"), "null");
    // The read itself succeeds; it is the optional inside that is empty.
    EXPECT_FALSE(*h.call->get());
    EXPECT_TRUE(mini.destroyed && overlay.destroyed);

    // A missing value counts as null.
    h.store(kRoom);
    EXPECT_EQ(h.answer("mini_update", "{}"), "null");
    EXPECT_FALSE(*h.call->get());
}

// A value that cannot be read as a call record fails the whole command as invalid args, before
// anything is stored. The second item of each pair is a piece of the reason the message must
// contain. A name given twice is refused too, instead of the later one winning.
TEST(MiniUpdate, ValueIsReadByTheCallStateRules) {
    CallHost h;
    h.store(kRoom);
    const std::pair<const char*, const char*> refused[] = {
        {R"({"value":{"name":"R","muted":false,"speaking":""}})", "missing field \"count\""},
        {R"({"value":{"name":"R","muted":false,"speaking":"","count":2.5}})", "\"count\""},
        {R"({"value":{"name":"R","muted":false,"speaking":"","count":-1}})", "\"count\""},
        {R"({"value":["R",false,""]})", "invalid length 3"},
        {R"({"value":"Room"})", "call record"},
        {R"({"value":{"name":"R","name":"S","muted":false,"speaking":"","count":1}})", "duplicate"},
    };
    for (const auto& [args, why] : refused) {
        const auto a = h.answer("mini_update", args);
        // rfind with position 0 only matches at the start, so this is a prefix test.
        EXPECT_EQ(a.rfind("error: invalid args ", 0), 0u) << args << " -> " << a;
        EXPECT_NE(a.find(why), std::string::npos) << args << " -> " << a;
    }
    EXPECT_EQ(h.call->get()->value().name, "Room");  // untouched by every refusal

    // The array form and an object with an extra key pass here as well, just as in the record's
    // own reading rules.
    EXPECT_EQ(h.answer("mini_update", R"({"value":["Arr",true,"Bo",4]})"), "null");
    EXPECT_EQ(**h.call->get(), (CallState{"Arr", true, "Bo", 4}));
    EXPECT_EQ(h.answer("mini_update",
                       R"({"value":{"name":"X","muted":false,"speaking":"","count":1,"more":{}}})"),
              "null");
    EXPECT_EQ(h.call->get()->value().name, "X");
}

TEST(MiniUpdate, RefusedCallersAndABrokenLockChangeNothing) {
    CallHost h;
    h.store(kRoom);
    // An open window gives a wrong refresh or close somewhere to show up.
    auto& mini = h.host.windows.add("mini", "quelt://localhost/mini.html");
    EXPECT_EQ(h.answer("mini_update", R"({"value":null})", CallHost::mini_caller()),
              "error: Not a local chat window");
    // A refused null must not end the call.
    EXPECT_TRUE(*h.call->get());

    h.call->mark_broken();
    EXPECT_EQ(h.answer("mini_update", R"({"value":null})"), "error: Call unavailable");
    EXPECT_EQ(h.answer("mini_update", std::string(R"({"value":)") + kRoom + "}"),
              "error: Call unavailable");
    // The store fails first, so the window is neither refreshed nor otherwise touched, whether the
    // value was null or a record.
    EXPECT_TRUE(mini.calls.empty());
    EXPECT_TRUE(mini.web.scripts.empty());
}

// The rows pin the order of the checks. The caller comes first: the overlay's "hangup" is refused
// even without a call. Then the call: without one the mini window gets null, even for "anything".
// The action name comes last and must match exactly, so "Mute" and "read " are invalid. The caller
// needs both the right label and the mini page's URL, and the overlay may only read.
TEST(MiniAction, ActionTable) {
    const std::string room = kRoomAnswer;
    const struct {
        host::Caller caller;
        const char* action;
        // Whether a call is stored before the action runs.
        bool call;
        std::string answer;
        std::vector<std::string> words;
        // Whether the main window, hidden at first, ends up visible; only "restore" does that, and
        // it sends no word.
        bool shows_main;
    } cases[] = {
        {CallHost::mini_caller(), "read", true, room, {}, false},
        {CallHost::mini_caller(), "restore", true, room, {}, true},
        {CallHost::mini_caller(), "mute", true, room, {"mute"}, false},
        {CallHost::mini_caller(), "hangup", true, room, {"hangup"}, false},
        {CallHost::mini_caller(), "Mute", true, "error: Invalid action", {}, false},
        {CallHost::mini_caller(), "", true, "error: Invalid action", {}, false},
        {CallHost::mini_caller(), "read ", true, "error: Invalid action", {}, false},
        {CallHost::mini_caller(), "anything", false, "null", {}, false},
        {CallHost::mini_caller(), "mute", false, "null", {}, false},
        {CallHost::mini_caller(), "restore", false, "null", {}, false},
        {CallHost::mini_caller("quelt://localhost/mini.html?x#y"), "read", true, room, {}, false},
        {CallHost::mini_caller("https://quelt.localhost/mini.html"),
         "read",
         true,
         "error: Mini window only",
         {},
         false},
        {CallHost::overlay_caller(), "read", true, room, {}, false},
        {CallHost::overlay_caller(), "read", false, "null", {}, false},
        {CallHost::overlay_caller(), "mute", true, "error: Mini window only", {}, false},
        {CallHost::overlay_caller(), "hangup", false, "error: Mini window only", {}, false},
        {CallHost::overlay_caller(), "restore", true, "error: Mini window only", {}, false},
        {fakes::FakeHost::main_caller(), "read", true, "error: Mini window only", {}, false},
        {fakes::FakeHost::main_caller("quelt://localhost/mini.html"),
         "read",
         true,
         "error: Mini window only",
         {},
         false},
        {CallHost::mini_caller("quelt://localhost/index.html"),
         "read",
         true,
         "error: Mini window only",
         {},
         false},
        {CallHost::mini_caller("https://example.com/mini.html"),
         "mute",
         true,
         "error: Mini window only",
         {},
         false},
        {{"mini", std::nullopt}, "read", true, "error: Mini window only", {}, false},
        {{"overlay", std::nullopt}, "read", false, "error: Mini window only", {}, false},
        {{"other", "quelt://localhost/mini.html"},
         "read",
         true,
         "error: Mini window only",
         {},
         false},
    };
    for (const auto& c : cases) {
        // A fresh host for each row, since words() returns every control word the main page has
        // received and would carry over those of earlier rows.
        CallHost h;
        if (c.call) h.store(kRoom);
        h.main.visible = false;
        const std::string args = Json{{"action", c.action}}.dump();
        EXPECT_EQ(h.answer("mini_action", args, c.caller), c.answer)
            << c.caller.window_label << " " << args;
        // words() also runs the posted work, so whatever the action left on the loop is done
        // before visibility is checked.
        EXPECT_EQ(h.words(), c.words) << c.caller.window_label << " " << args;
        EXPECT_EQ(h.main.visible, c.shows_main) << c.caller.window_label << " " << args;
        // No action changes the stored call.
        EXPECT_EQ(h.call->get()->has_value(), c.call);
    }
}

TEST(MiniAction, AnswersTheCallBeforeTheActionAndFailsOnABrokenLock) {
    CallHost h;
    h.store(R"({"name":"Room","muted":false,"speaking":"Ann","count":2})");
    auto mute = h.invoke("mini_action", R"({"action":"mute"})", CallHost::mini_caller());
    ASSERT_TRUE(mute->resolved);
    EXPECT_EQ(mute->resolved->dump(),
              R"({"count":2,"muted":false,"name":"Room","speaking":"Ann"})");
    // "mute" only sends its word to the main page. The command does not flip the flag itself, so
    // both the answer and the stored record keep false.
    EXPECT_EQ(h.call->get()->value().muted, false);

    EXPECT_EQ(h.answer("mini_action", "{}", CallHost::mini_caller()),
              "error: invalid args `action` for command `mini_action`: command mini_action missing "
              "required key "
              "action");
    h.call->mark_broken();
    // Even the unknown action gets the lock's error, because the call is read before the name is
    // checked.
    for (const char* action : {"read", "mute", "nonsense"})
        EXPECT_EQ(h.answer("mini_action", Json{{"action", action}}.dump(), CallHost::mini_caller()),
                  "error: Call unavailable");
    EXPECT_EQ(h.words(), std::vector<std::string>{"mute"});  // the one from before the break
}

// Turning the overlay on needs a call; turning it off does not and succeeds even when no overlay
// is open.
TEST(GameOverlay, OpensHiddenThenShowsWithoutFocus) {
    CallHost h;
    EXPECT_EQ(h.answer("game_overlay", R"({"enabled":true})"), "error: No call");
    EXPECT_EQ(h.answer("game_overlay", R"({"enabled":false})"), "null");
    EXPECT_TRUE(h.host.windows.created.empty());

    h.store(kRoom);
    bool hidden_at_first = false;
    // The hook sees the window before the command shows it, which proves that it was built hidden.
    h.host.windows.on_create = [&](fakes::FakeWindow& w) { hidden_at_first = !w.visible; };
    EXPECT_EQ(h.answer("game_overlay", R"({"enabled":true})"), "null");
    auto* overlay = h.host.windows.get("overlay");
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(hidden_at_first);
    EXPECT_TRUE(overlay->visible);
    // The exact list matters: a "focus" here would take the keyboard away from whatever the user
    // is in.
    EXPECT_EQ(overlay->calls, std::vector<std::string>{"show"});
    EXPECT_TRUE(overlay->record.click_through);

    // Already open: nothing changes.
    EXPECT_EQ(h.answer("game_overlay", R"({"enabled":true})"), "null");
    EXPECT_EQ(h.host.windows.created.size(), 1u);
    EXPECT_EQ(overlay->calls.size(), 1u);

    EXPECT_EQ(h.answer("game_overlay", R"({"enabled":false})"), "null");
    EXPECT_TRUE(overlay->destroyed);
    EXPECT_EQ(h.answer("game_overlay", R"({"enabled":false})"), "null");

    // And once more, after it closed.
    EXPECT_EQ(h.answer("game_overlay", R"({"enabled":true})"), "null");
    // The closed window is not reused; a second one is built.
    EXPECT_EQ(h.host.windows.created.size(), 2u);
    EXPECT_NE(h.host.windows.get("overlay"), nullptr);

    EXPECT_EQ(h.answer("game_overlay", R"({"enabled":"yes"})"),
              "error: invalid args `enabled` for command `game_overlay`: invalid type: string "
              "\"yes\", expected a "
              "boolean");
    // The overlay's own page cannot close it through this command.
    EXPECT_EQ(h.answer("game_overlay", R"({"enabled":false})", CallHost::overlay_caller()),
              "error: Not a local chat window");
    EXPECT_NE(h.host.windows.get("overlay"), nullptr);
}

TEST(GameOverlay, Failures) {
    CallHost h;
    h.store(kRoom);
    h.host.windows.fail_create = true;
    EXPECT_EQ(h.answer("game_overlay", R"({"enabled":true})"), "error: Overlay unavailable");
    h.host.windows.fail_create = false;

    // The window is built but cannot be shown, so the command closes it again instead of leaving
    // it hidden.
    h.host.windows.on_create = [](fakes::FakeWindow& w) { w.fail_show = true; };
    EXPECT_EQ(h.answer("game_overlay", R"({"enabled":true})"), "error: Cannot activate overlay");
    EXPECT_EQ(h.host.windows.get("overlay"), nullptr);

    h.host.windows.on_create = [&](fakes::FakeWindow&) {
        // A call that ends meanwhile is an error here, while mini_open answers null in the same
        // case. Both close the window.
        ASSERT_TRUE(h.call->set(std::nullopt).ok());
    };
    EXPECT_EQ(h.answer("game_overlay", R"({"enabled":true})"), "error: Cannot activate overlay");
    EXPECT_EQ(h.host.windows.get("overlay"), nullptr);

    // The hook above ended the call, and the command needs one to get as far as building.
    h.store(kRoom);
    h.host.windows.on_create = [&](fakes::FakeWindow&) { h.call->mark_broken(); };
    EXPECT_EQ(h.answer("game_overlay", R"({"enabled":true})"), "error: Call unavailable");
    auto* hidden = h.host.windows.get("overlay");
    ASSERT_NE(hidden, nullptr);
    // As with mini_open, the window stays when the lock breaks, but it was never shown.
    EXPECT_FALSE(hidden->visible);

    // Broken from the start: nothing is built, but closing still works.
    h.host.windows.on_create = nullptr;
    // Closing gives null despite the broken lock, so turning the overlay off does not depend on
    // reading the call. It also removes the hidden window left from above.
    EXPECT_EQ(h.answer("game_overlay", R"({"enabled":false})"), "null");
    EXPECT_EQ(h.answer("game_overlay", R"({"enabled":true})"), "error: Call unavailable");
    EXPECT_EQ(h.host.windows.get("overlay"), nullptr);
}

}  // namespace
}  // namespace zanvo::call_controls
