/*
 * Runs setup_app on a fake host and checks the main window and the tray it creates, then plays the
 * user's part: closing, menu choices, clicks, links and a second start. Fake switches set before
 * setup_app, such as an unavailable tray, change what gets built; those set after it change how
 * the installed handlers fare. Results are read from what the fakes record: visibility, call
 * lists, scripts, opened links and the loop's quit code. Where there is a tray, closing hides the
 * window; without one, closing it ends the application.
 */
#include <gtest/gtest.h>

#include "desktop/links.hpp"
#include "desktop/shell.hpp"
#include "fakes/host/fake_host.hpp"

namespace zanvo::desktop {
namespace {

using fakes::FakeHost;

struct SetUpShell : ::testing::Test {
    FakeHost host;
    App& app = host.app();

    // This and tray() need a successful setup_app first, since the main window and the last tray
    // come from it.
    fakes::FakeWindow& main() {
        auto* w = host.windows.get("main");
        EXPECT_NE(w, nullptr);
        return *w;
    }
    fakes::FakeTray& tray() { return *host.trays.last; }
};

TEST_F(SetUpShell, MainWindowFromTheConfiguration) {
    ASSERT_TRUE(setup_app(app).ok());
    const auto& r = main().record;
    EXPECT_EQ(r.label, "main");
    EXPECT_EQ(r.page, "index.html");
    EXPECT_EQ(r.title, "Zanvo Chat");
    EXPECT_EQ(r.width, 1220);
    EXPECT_EQ(r.height, 800);
    EXPECT_EQ(r.min_width, 740);
    EXPECT_EQ(r.min_height, 520);
    EXPECT_TRUE(r.center);
    EXPECT_TRUE(r.visible);
    EXPECT_TRUE(r.decorations);
    EXPECT_FALSE(r.always_on_top);
    EXPECT_FALSE(r.skip_taskbar);
    // The comparison covers the order of the scripts as well as their text.
    EXPECT_EQ(r.startup_scripts,
              (std::vector<std::string>{"window.zanvoShell = 'desktop'", "window.zanvoWindowsPreview = '0.18.2'"}));
    ASSERT_TRUE(r.icon.has_value());
    EXPECT_EQ(r.icon->rgba, host.context.default_window_icon->rgba);
    ASSERT_TRUE(r.navigation_filter);
    EXPECT_TRUE(r.navigation_filter("quelt://localhost/index.html"));
    // An http page is refused even on the loopback address; being local is not enough to be
    // navigated to.
    EXPECT_FALSE(r.navigation_filter("http://127.0.0.1:47810/"));
}

TEST_F(SetUpShell, TrayWithItsMenu) {
    ASSERT_TRUE(setup_app(app).ok());
    ASSERT_TRUE(host.trays.alive);
    const auto& spec = tray().spec;
    EXPECT_EQ(spec.id, "zanvo");
    EXPECT_EQ(spec.tooltip, "Zanvo Chat");
    // The left click has to stay free of the menu, because its release is what shows the main
    // window.
    EXPECT_FALSE(spec.menu_on_left_click);
    // ASSERT and not EXPECT, since the loop below indexes three entries. Their order is checked
    // along with their texts.
    ASSERT_EQ(spec.menu.size(), 3u);
    const std::pair<const char*, const char*> items[] = {
        {"show", "Открыть Zanvo"}, {"quit", "Выйти"}, {"pause", "Выйти и остановить уведомления"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(spec.menu[i].id, items[i].first);
        EXPECT_EQ(spec.menu[i].text, items[i].second);
        EXPECT_TRUE(spec.menu[i].enabled);
    }
    ASSERT_TRUE(spec.icon.has_value());
    EXPECT_EQ(spec.icon->width, 2u);
    EXPECT_EQ(app.tray("zanvo"), static_cast<host::Tray*>(host.trays.last));
}

TEST_F(SetUpShell, TrayWithoutDefaultIconHasNoImage) {
    // The App exists already, yet the change takes effect: the icon is looked up when setup_app
    // runs.
    host.context.default_window_icon.reset();
    ASSERT_TRUE(setup_app(app).ok());
    EXPECT_FALSE(tray().spec.icon.has_value());
    EXPECT_FALSE(main().record.icon.has_value());
}

TEST_F(SetUpShell, CloseHidesToTheTrayAndThePageLivesOn) {
    ASSERT_TRUE(setup_app(app).ok());
    // request_close returns whether the window really closed. False means that the handler stopped
    // the close and hid the window instead.
    EXPECT_FALSE(main().request_close());
    EXPECT_FALSE(main().visible);
    // The web view has a visibility of its own, so hiding and showing must each reach both it and
    // the window.
    EXPECT_FALSE(main().web.visible);
    EXPECT_FALSE(main().destroyed);

    tray().choose("show");
    EXPECT_TRUE(main().visible);
    EXPECT_TRUE(main().web.visible);
    EXPECT_TRUE(main().focused);
}

TEST_F(SetUpShell, CloseWhenHidingFailsClosesTheWindow) {
    ASSERT_TRUE(setup_app(app).ok());
    auto& window = main();
    window.fail_hide = true;
    EXPECT_TRUE(window.request_close());
    // The web view is left alone when the window cannot be hidden. The close then goes through, so
    // the user is not left with a window that ignores the button.
    EXPECT_TRUE(window.web.calls.empty());
}

TEST_F(SetUpShell, WithoutTrayTheWindowClosesNormally) {
    host.trays.unavailable = true;
    ASSERT_TRUE(setup_app(app).ok());
    // The tray was tried and its failure did not fail the setup.
    EXPECT_EQ(host.trays.attempts, 1);
    auto& window = main();
    // Checked before the close, so that the 0 below can only come from closing the window.
    EXPECT_FALSE(host.loop.quit_code.has_value());
    EXPECT_TRUE(window.request_close());
    EXPECT_TRUE(window.destroyed);
    // The close ends the application, whatever other windows are still open.
    EXPECT_EQ(host.loop.quit_code, 0);
    EXPECT_EQ(app.tray("zanvo"), nullptr);
}

TEST_F(SetUpShell, MissingMainWindow) {
    host.context.config.windows.clear();
    auto r = setup_app(app);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Missing main window");
    EXPECT_TRUE(host.windows.created.empty());
    EXPECT_EQ(host.trays.attempts, 0);
}

TEST_F(SetUpShell, MainWindowThatCannotBeBuilt) {
    host.windows.fail_create = true;
    host.windows.fail_create_message = "no web engine";
    auto r = setup_app(app);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "no web engine");
    // The window is built before the tray, so its failure leaves no tray behind and its message is
    // passed on unchanged.
    EXPECT_EQ(host.trays.attempts, 0);
}

TEST_F(SetUpShell, NewWindowRequestsOpenNothingAndOnlyAllowedLinksReachTheOpener) {
    ASSERT_TRUE(setup_app(app).ok());
    const auto& handler = main().record.new_window_handler;
    ASSERT_TRUE(handler);
    const auto& links = allowed_links();
    // A link has to match as a whole: an allowed one with "x" or "?q" added is refused, and so is
    // the application's own page.
    for (const auto& url : {std::string("https://evil.example/"), links[0] + "x", links[0], links[1], links[2],
                            links[0] + "?q", std::string("quelt://localhost/index.html")}) {
        host::NewWindowRequest request;
        request.url = url;
        // Set on all the requests, so that the URL alone makes the difference.
        request.user_initiated = true;
        handler(request);
    }
    EXPECT_EQ(host.opener.opened, (std::vector<std::string>{links[0], links[1], links[2]}));
    EXPECT_EQ(host.windows.created, (std::vector<std::string>{"main"}));
}

TEST_F(SetUpShell, AllowedLinkWithoutFinalSlashOpensTheRootOnce) {
    std::string root = allowed_links()[0];
    root.pop_back();
    open_allowed_link(app, root);
    // The address goes to the opener in its listed form, with the slash that was taken off above.
    EXPECT_EQ(host.opener.opened, (std::vector<std::string>{allowed_links()[0]}));
    host.opener.fail_open = true;
    open_allowed_link(app, allowed_links()[1]);  // a failing opener is ignored
    // The fake records the failed attempt too, hence two entries.
    EXPECT_EQ(host.opener.opened.size(), 2u);
}

TEST_F(SetUpShell, OpenerIsTheProcessOpenerWithTheUrlAlone) {
    fakes::FakeProcesses processes;
    host::ProcessOpener opener(processes);
    ASSERT_TRUE(opener.open("https://zanvo.example/").ok());
    ASSERT_EQ(processes.specs.size(), 1u);
    EXPECT_EQ(processes.specs[0].program, "xdg-open");
    // The URL is passed as one argument, with nothing before or after it.
    EXPECT_EQ(processes.specs[0].args, (std::vector<std::string>{"https://zanvo.example/"}));
    EXPECT_EQ(processes.specs[0].in, host::Stdio::Null);
    EXPECT_EQ(processes.specs[0].out, host::Stdio::Null);
    // The child gets no signal: open returns and leaves it running.
    EXPECT_TRUE(processes.children[0]->signals.empty());
    processes.fail_spawn = true;
    EXPECT_FALSE(opener.open("https://zanvo.example/").ok());
}

// --- tray, window and second-instance handlers -----------------------------------------------

TEST_F(SetUpShell, TrayMenuItems) {
    ASSERT_TRUE(setup_app(app).ok());
    main().visible = false;
    // Item ids are matched exactly, so an unknown id and "Show" with a capital do nothing.
    tray().choose("nope");
    tray().choose("Show");
    EXPECT_FALSE(main().visible);
    EXPECT_FALSE(host.loop.quit_code);

    tray().choose("show");
    EXPECT_TRUE(main().visible);
    EXPECT_FALSE(host.loop.quit_code);

    tray().choose("quit");
    EXPECT_EQ(host.loop.quit_code, 0);

    // Cleared so that the next 0 is the work of "pause" and not left over from "quit".
    host.loop.quit_code.reset();
    tray().choose("pause");
    EXPECT_EQ(host.loop.quit_code, 0);
}

TEST_F(SetUpShell, OnlyALeftButtonReleaseShowsTheWindow) {
    using K = host::TrayEvent::Kind;
    using B = host::MouseButton;
    using S = host::ButtonState;
    ASSERT_TRUE(setup_app(app).ok());
    // The first three have the wrong state or button; the rest are a left button release but of
    // another kind than Click.
    const host::TrayEvent ignored[] = {
        {K::Click, B::Left, S::Down},   {K::Click, B::Right, S::Up},   {K::Click, B::Middle, S::Up},
        {K::DoubleClick, B::Left, S::Up}, {K::Enter, B::Left, S::Up}, {K::Move, B::Left, S::Up},
        {K::Leave, B::Left, S::Up},
    };
    main().visible = false;
    for (const auto& e : ignored) tray().event(e);
    EXPECT_FALSE(main().visible);
    // Visibility alone would miss a window that was focused or restored, so no call at all may
    // have been made.
    EXPECT_TRUE(main().calls.empty());
    tray().event({K::Click, B::Left, S::Up});
    EXPECT_TRUE(main().visible);
}

TEST_F(SetUpShell, ShowMainWindowRestoresOnlyWhenMinimisedAndIgnoresFailures) {
    ASSERT_TRUE(setup_app(app).ok());
    show_main_window(app);
    EXPECT_EQ(main().calls, (std::vector<std::string>{"show", "focus"}));

    main().calls.clear();
    main().web.calls.clear();
    main().minimized = true;
    // Three steps fail at once, and the later ones must run all the same: the call list still ends
    // with focus. Restore appears here, but not above, because the window is now minimised.
    main().web.fail_show = main().fail_show = main().fail_restore = true;
    show_main_window(app);
    EXPECT_EQ(main().web.calls, (std::vector<std::string>{"show"}));
    EXPECT_EQ(main().calls, (std::vector<std::string>{"show", "restore", "focus"}));
}

TEST_F(SetUpShell, ShowMainWindowWithoutMainWindowDoesNothing) {
    // Another window is open, and it must not be used in place of the missing main one.
    auto& other = host.windows.add("mini", "quelt://localhost/mini.html");
    show_main_window(app);
    on_second_instance(app, {"zanvo-chat", "--notification"}, "/");
    EXPECT_TRUE(other.calls.empty());
    EXPECT_TRUE(other.web.scripts.empty());
}

TEST_F(SetUpShell, SecondStart) {
    ASSERT_TRUE(setup_app(app).ok());
    const std::string refresh = "window.dispatchEvent(new Event('zanvo:push-refresh'))";
    // The window is shown in all the cases; the refresh depends on an argument equal to
    // --notification, wherever it stands after the program path. Giving it twice still causes one
    // refresh, while another case, "=1" or a leading space does not count.
    const struct {
        std::vector<std::string> argv;
        std::size_t refreshes;
    } cases[] = {
        {{"/usr/bin/zanvo-chat"}, 0},
        {{"/usr/bin/zanvo-chat", "--notification"}, 1},
        {{"/usr/bin/zanvo-chat", "--notification", "--notification"}, 1},
        {{"/usr/bin/zanvo-chat", "x", "--notification"}, 1},
        {{"/usr/bin/zanvo-chat", "--Notification"}, 0},
        {{"/usr/bin/zanvo-chat", "--NOTIFICATION"}, 0},
        {{"/usr/bin/zanvo-chat", "--notification=1"}, 0},
        {{"/usr/bin/zanvo-chat", " --notification"}, 0},
        {{}, 0},
    };
    for (const auto& c : cases) {
        main().web.scripts.clear();
        main().visible = false;
        on_second_instance(app, c.argv, "/tmp");
        EXPECT_TRUE(main().visible);
        // Builds a list of as many copies of the script as expected, so 0 stands for an empty
        // list.
        EXPECT_EQ(main().web.scripts, std::vector<std::string>(c.refreshes, refresh)) << ::testing::PrintToString(c.argv);
    }
    // A failing script evaluation changes nothing.
    main().web.fail_eval = true;
    on_second_instance(app, {"zanvo-chat", "--notification"}, "/");
    EXPECT_TRUE(main().visible);
}

TEST_F(SetUpShell, QuitThatCannotReachTheLoopEndsTheProcessWithItsCode) {
    host.loop.refuse_quit = true;
    // EXPECT_EXIT runs the call in a child process, so the test itself survives. The second code,
    // 7, shows that the given code is passed on and not a fixed 0.
    EXPECT_EXIT(app.exit(0), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(app.exit(7), ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace zanvo::desktop
