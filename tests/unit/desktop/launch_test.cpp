/*
 * Runs launch against a fake host and checks which steps are reached and how the outcome is
 * reported, then checks the message and the name that tie a second start to the first. The last
 * argument of launch takes the place of the event loop: its return value becomes the exit code,
 * and tests act inside it while the App is alive. Services run before the setup and the setup
 * before the loop, and a failure keeps the later steps from running. The last test uses a real
 * thread pool to check that tasks end before the managed states are destroyed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "desktop/second_start.hpp"
#include "desktop/shell.hpp"
#include "fakes/host/fake_host.hpp"
#include "host/runtime.hpp"

namespace zanvo::desktop {
namespace {

using fakes::FakeHost;

LaunchOptions options() {
    LaunchOptions o;
    o.argv = {"/opt/zanvo/zanvo-chat", "--notification"};
    o.cwd = "/home/u";
    // launch hands this name and the encoded argv to the single-instance claim, where the fake
    // keeps them for comparison.
    o.instance_name = "guard-name";
    return o;
}

TEST(Launch, PrimaryStartsServicesInOrderThenSetupThenLoop) {
    FakeHost host;
    std::vector<std::string> steps;
    Builder b;
    configure_builder(b);
    b.service("one", [&](App&) { steps.push_back("one"); return Status{}; });
    b.service("two", [&](App&) { steps.push_back("two"); return Status{}; });
    b.setup([&](App&) { steps.push_back("setup"); return Status{}; });
    auto out = launch(std::move(b), host.context, host.services(), options(), [&] {
        steps.push_back("loop");
        return 5;
    });
    EXPECT_EQ(out.kind, Outcome::Kind::Exited);
    EXPECT_EQ(out.code, 5);
    EXPECT_EQ(steps, (std::vector<std::string>{"one", "two", "setup", "loop"}));
    EXPECT_EQ(host.single_instance.name, "guard-name");
    // The message accompanies the claim even when this start turns out to be the first one, since
    // the outcome is known only afterwards.
    EXPECT_EQ(decode_second_start(host.single_instance.message)->argv, options().argv);
    EXPECT_TRUE(host.windows.handler);
}

TEST(Launch, ASecondStartForwardsAndBuildsNothing) {
    FakeHost host;
    host.single_instance.outcome = host::SingleInstance::Claim::Forwarded;
    // Set by both the service and the loop, so one flag shows that neither ran. The untouched
    // windows and trays show the same for setup_app.
    bool ran = false;
    Builder b;
    configure_builder(b);
    b.service("svc", [&](App&) { ran = true; return Status{}; });
    b.setup(setup_app);
    auto out = launch(std::move(b), host.context, host.services(), options(), [&] {
        ran = true;
        return 0;
    });
    EXPECT_EQ(out.kind, Outcome::Kind::Forwarded);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(host.windows.created.empty());
    EXPECT_EQ(host.trays.attempts, 0);
}

TEST(Launch, Failures) {
    {
        FakeHost host;
        host.single_instance.fail_claim = true;
        Builder b;
        configure_builder(b);
        auto out = launch(std::move(b), host.context, host.services(), options(), [] { return 0; });
        EXPECT_EQ(out.kind, Outcome::Kind::StartFailed);
        EXPECT_EQ(out.error, "guard failed");
    }
    {
        FakeHost host;
        Builder b;
        // The outcome's error is the service's name, a colon and its message: "updater" and "no
        // key" give "updater: no key".
        b.service("updater", [](App&) { return Status(fail("no key")); });
        bool loop = false;
        // The comma expression sets the flag and still returns 0 as the exit code.
        auto out = launch(std::move(b), host.context, host.services(), options(), [&] { return loop = true, 0; });
        EXPECT_EQ(out.kind, Outcome::Kind::StartFailed);
        EXPECT_EQ(out.error, "updater: no key");
        EXPECT_FALSE(loop);
    }
    {
        // The configuration without a window: the setup fails before any window or tray exists.
        ShellConfig config = default_shell_config();
        // The window list is emptied before the host is built from this configuration. The outcome
        // is then SetupFailed, with the message of setup_app unprefixed.
        config.windows.clear();
        FakeHost host(fakes::test_context(config));
        Builder b;
        configure_builder(b);
        b.setup(setup_app);
        bool loop = false;
        auto out = launch(std::move(b), host.context, host.services(), options(), [&] { return loop = true, 0; });
        EXPECT_EQ(out.kind, Outcome::Kind::SetupFailed);
        EXPECT_EQ(out.error, "Missing main window");
        EXPECT_FALSE(loop);
        EXPECT_TRUE(host.windows.created.empty());
        EXPECT_FALSE(host.trays.alive);
    }
}

TEST(Launch, ForwardedMessagesReachTheSecondInstanceHandlerOnlyWhenWellFormed) {
    FakeHost host;
    Builder b;
    configure_builder(b);
    b.setup(setup_app);
    // The messages are delivered from inside the loop callback, because by then setup_app has
    // created the main window they act on.
    auto out = launch(std::move(b), host.context, host.services(), options(), [&] {
        auto& main = *host.windows.get("main");
        // Both keys are required, once and with the right types, with nothing extra in or after
        // the object. The last entry is well-formed JSON of over 2 MiB, so its size is what gets
        // it refused. Most entries carry --notification, so accepting one would show the window
        // and run a script.
        const std::string malformed[] = {
            "",
            "not json",
            "[]",
            R"({"argv":["zanvo-chat","--notification"]})",
            R"({"cwd":"/"})",
            R"({"argv":["zanvo-chat","--notification"],"cwd":"/","extra":1})",
            R"({"argv":"--notification","cwd":"/"})",
            R"({"argv":["zanvo-chat",1],"cwd":"/"})",
            R"({"argv":[["--notification"]],"cwd":"/"})",
            R"({"argv":["--notification"],"cwd":null})",
            R"({"argv":["--notification"],"argv":["--notification"],"cwd":"/"})",
            R"({"argv":["--notification"],"cwd":"/"} trailing)",
            std::string("{\"argv\":[\"--notification\"],\"cwd\":\"") + std::string(2 * 1024 * 1024, 'a') + "\"}",
        };
        main.visible = false;
        for (const auto& m : malformed) host.single_instance.deliver(m);
        EXPECT_FALSE(main.visible);
        EXPECT_TRUE(main.web.scripts.empty());

        // The counterpart to the refusals: a properly encoded message does reach the handler, so
        // the silence above is not due to a missing connection.
        host.single_instance.deliver(encode_second_start({"zanvo-chat", "--notification"}, "/"));
        EXPECT_TRUE(main.visible);
        EXPECT_EQ(main.web.scripts.size(), 1u);
        return 0;
    });
    EXPECT_EQ(out.kind, Outcome::Kind::Exited);
}

TEST(SecondStartMessage, RoundTripsAnyArguments) {
    const std::vector<std::string> argv = {"/opt/z/zanvo-chat", "", "a b", "\"q\"", "\n", "Привет", "\\"};
    auto m = decode_second_start(encode_second_start(argv, "/tmp/ü x"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->argv, argv);
    EXPECT_EQ(m->cwd, "/tmp/ü x");
    // argv contains a bare newline, so this holds only if the encoding escapes it.
    EXPECT_EQ(encode_second_start(argv, "/").find('\n'), std::string::npos);  // one line
}

TEST(SecondStartMessage, InstanceNamePerUserAndDataFolder) {
    const std::string id = "com.zanvo.chat.preview.quelt";
    const auto a = instance_name(id, 1000, std::filesystem::path("/home/a/.local/share/x"));
    // The folder is compared in normalised form: "share/./x" and "share/x" give the same name.
    // Another user, another folder or no folder gives a different one.
    EXPECT_EQ(a, instance_name(id, 1000, std::filesystem::path("/home/a/.local/share/./x")));
    EXPECT_NE(a, instance_name(id, 1001, std::filesystem::path("/home/a/.local/share/x")));
    EXPECT_NE(a, instance_name(id, 1000, std::filesystem::path("/home/b/.local/share/x")));
    EXPECT_NE(a, instance_name(id, 1000, std::nullopt));
    EXPECT_EQ(a.rfind(id + "-1000-", 0), 0u);
    // Fits a socket address whatever the folder.
    EXPECT_LT(instance_name(id, 4294967295u, std::filesystem::path("/" + std::string(4000, 'x'))).size(), 100u);
}

// A managed state that notes whether it went while a task was still running.
struct Probe {
    std::atomic<int> running{0};
    std::atomic<bool> gone{false};
    std::atomic<bool> gone_under_a_task{false};
};
struct Watched {
    // Shared with the test, so the flags can still be read after this object is gone.
    std::shared_ptr<Probe> probe;
    ~Watched() {
        if (probe->running > 0) probe->gone_under_a_task = true;
        probe->gone = true;
    }
};

// A quit while a task runs (a download): the task is asked to stop and joined before the App
// and its states go; one that will not stop ends the process while they are all still there.
TEST(Launch, QuitStopsAndJoinsTheTasksBeforeTheStatesGo) {
    for (const bool stubborn : {false, true}) {
        SCOPED_TRACE(stubborn ? "a task that ignores the stop" : "a task that stops when asked");
        FakeHost host;
        host::ThreadPoolRuntime runtime(2);
        // Put together by hand so that the real thread pool takes the runtime's place among the
        // fakes.
        HostServices services{host.loop,      host.windows, host.trays, host.single_instance,
                              host.processes, host.opener,  runtime,    &host.hotkeys};
        auto probe = std::make_shared<Probe>();
        std::atomic<bool> released{false};
        Builder b;
        auto watched = std::make_shared<Watched>();
        watched->probe = probe;
        // Moved, so the test keeps no reference of its own; otherwise the state would outlive
        // launch and `gone` would stay false.
        b.manage(std::move(watched));
        // The task uses only what outlives the App here, so a fault shows as a flag, not a crash.
        b.service("task", [&, probe](App&) {
            runtime.spawn_blocking([&runtime, &released, probe, stubborn] {
                ++probe->running;
                // The stubborn task waits for `released` and ignores the stop request; the other
                // one polls the request every 2 ms.
                while (!(stubborn ? released.load() : runtime.stop_requested()))
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                // Still finishing a little after the stop request.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                --probe->running;
            });
            return Status{};
        });
        LaunchOptions o = options();
        // The stubborn task is sure to outlast 100 ms. The other needs little more than 50 ms
        // after the request, so 10 seconds leaves room for a slow machine.
        o.task_grace = std::chrono::milliseconds(stubborn ? 100 : 10000);
        std::vector<int> ended;
        bool alive_at_end = false;
        // Unlike a real end of the process this returns, so launch carries on. Setting `released`
        // lets the stubborn task finish, and the states still have to wait for it.
        o.end_process = [&](int code) {
            ended.push_back(code);
            alive_at_end = !probe->gone;
            released = true;  // the process would be gone now
        };
        auto out = launch(std::move(b), host.context, services, o, [&] {
            while (probe->running == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 7;
        });
        EXPECT_EQ(out.code, 7);
        EXPECT_TRUE(probe->gone);
        EXPECT_FALSE(probe->gone_under_a_task);
        EXPECT_EQ(ended, stubborn ? std::vector<int>{7} : std::vector<int>{});
        EXPECT_EQ(alive_at_end, stubborn) << "ended while the states were still there";
        // Repeated in case end_process was not called; otherwise the stubborn task would keep the
        // shutdown below waiting.
        released = true;
        EXPECT_TRUE(runtime.shutdown(std::chrono::seconds(10)));
    }
}

}  // namespace
}  // namespace zanvo::desktop
