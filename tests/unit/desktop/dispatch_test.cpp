/*
 * Tests how a page's call travels through dispatch: the command is looked up by exact name, its
 * arguments are read, the guard judges the caller, and then the body gives the one answer. Sync
 * commands do all of this before dispatch returns; the others do it later on the runtime. Some
 * tests run the real command table inside a launched application, others pass a small table of
 * their own straight to dispatch. The last one uses real threads to show that waiting commands do
 * not hold up the rest.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "desktop/commands.hpp"
#include "desktop/shell.hpp"
#include "call_controls/call.hpp"
#include "fakes/host/fake_host.hpp"
#include "host/runtime.hpp"
#include "updates/commands.hpp"

namespace zanvo::desktop {
namespace {

using fakes::FakeHost;

// Valid page arguments of every command, so that only the caller decides.
const std::map<std::string, std::string> kValidArgs = {
    {"set_idle", R"({"idle":true})"},
    {"indicator", R"({"status":"normal"})"},
    {"mini_open", "{}"},
    {"voice_keys", R"({"connected":true})"},
    {"notify_chat", R"({"title":"t","body":"b","ticket":7})"},
    {"mini_update", R"({"value":null})"},
    {"mini_action", R"({"action":"read"})"},
    {"desktop_push", R"({"method":"getPushState","data":null})"},
    {"take_upgrade", "{}"},
    {"game_overlay", R"({"enabled":false})"},
    {"check_preview", "{}"},
    {"finish_upgrade", "{}"},
    {"install_preview", "{}"},
};

// Runs body inside a launched application, where the dispatch answers the bridge's calls.
template <class F>
void with_running_app(FakeHost& host, F body) {
    // The body runs as the application's main callback, and its return of 0 ends the launch as
    // Exited. Calls made after that no longer go through the bridge set up here.
    Builder builder;
    configure_builder(builder);
    auto outcome = launch(std::move(builder), host.context, host.services(), {}, [&] {
        body();
        return 0;
    });
    ASSERT_EQ(outcome.kind, Outcome::Kind::Exited) << outcome.error;
}

// Runs the call to its answer, wherever it was placed.
std::shared_ptr<fakes::FakeReply> call(FakeHost& host, const std::string& name, const std::string& args,
                                       host::Caller caller = FakeHost::main_caller()) {
    auto reply = host.windows.invoke(name, args, std::move(caller));
    // Both queues are drained in turn, since work in one may add to the other. The sum matters:
    // with || a pass that ran tasks would skip the blocking queue. The loop ends when a whole pass
    // ran nothing.
    while (host.runtime.run_tasks() + host.runtime.run_blocking() > 0) {
    }
    return reply;
}

// Also checks that the call was answered exactly once. A call that resolved yields "<resolved>",
// which matches no expected message and reads clearly in the failure output.
std::string rejection(const std::shared_ptr<fakes::FakeReply>& r) {
    EXPECT_EQ(r->answers, 1);
    return r->rejected.value_or("<resolved>");
}

TEST(Dispatch, TableHoldsTheThirteenCommandsWithTheirPlacement) {
    // With seven names here and three in the blocking set, the remaining three of the thirteen
    // (voice_keys, mini_open and game_overlay) must be neither, which leaves them asynchronous on
    // the workers.
    const std::set<std::string> sync = {"set_idle", "indicator", "notify_chat", "mini_update",
                                        "mini_action", "desktop_push", "finish_upgrade"};
    // The asynchronous commands that wait (a download, a pipe) wait on the blocking pool.
    const std::set<std::string> blocking = {"take_upgrade", "check_preview", "install_preview"};
    std::set<std::string> names;
    for (const auto& spec : command_table()) {
        names.insert(std::string(spec.name));
        EXPECT_EQ(spec.placement == Placement::Sync, sync.count(std::string(spec.name)) == 1) << spec.name;
        EXPECT_EQ(spec.placement == Placement::Blocking, blocking.count(std::string(spec.name)) == 1) << spec.name;
        // mini_action is the one command without the common guard, because it is called from the
        // small windows and applies a rule of its own.
        EXPECT_EQ(spec.guard == Guard::None, spec.name == "mini_action") << spec.name;
        // Must stop the test when it fails, as front() on an empty list is undefined.
        ASSERT_FALSE(spec.params.empty());
        EXPECT_EQ(spec.params.front().kind, ParamKind::Window) << spec.name;
    }
    // Comparing the two sets also keeps kValidArgs complete: a command added to the table without
    // an entry there fails here, and so cannot slip past the foreign caller test.
    std::set<std::string> expected;
    for (const auto& [name, args] : kValidArgs) expected.insert(name);
    EXPECT_EQ(names, expected);
}

TEST(Dispatch, UnknownNamesAreNotFound) {
    FakeHost host;
    with_running_app(host, [&] {
        // Names are matched whole and by case: a different case, an extra space, a shortened or a
        // lengthened name are all unknown. The message repeats the name as the page sent it.
        for (const std::string name : {"Set_idle", "SET_IDLE", "set_idle ", " set_idle", "set_idl", "indicators",
                                       "mini", "", "nope"}) {
            auto r = call(host, name, R"({"idle":true})");
            EXPECT_EQ(rejection(r), "Command " + name + " not found") << "[" << name << "]";
        }
    });
    // An entry without its body answers the same, after its checks.
    const std::vector<CommandSpec> bodiless = {
        {"later", Placement::Sync, {window(), boolean("idle")}, Guard::LocalMainWindow, nullptr}};
    auto& app = host.app();
    auto run = [&](const char* args, host::Caller caller) {
        host::Invoke inv{"later", args, std::move(caller), std::make_shared<fakes::FakeReply>()};
        // dispatch returns true for a refused call too, since the call was still handled. The
        // entry is Sync, so the answer is already in the reply on the next line.
        EXPECT_TRUE(dispatch(app, inv, bodiless));
        return std::static_pointer_cast<fakes::FakeReply>(inv.reply)->rejected.value_or("<resolved>");
    };
    EXPECT_EQ(run(R"({"idle":true})", FakeHost::main_caller()), "Command later not found");
    EXPECT_EQ(run("{}", FakeHost::main_caller()),
              "invalid args `idle` for command `later`: command later missing required key idle");
    EXPECT_EQ(run(R"({"idle":true})", {"mini", "quelt://localhost/mini.html"}), "Not a local chat window");
}

TEST(Dispatch, ArgumentsAreReadBeforeTheGuard) {
    FakeHost host;
    with_running_app(host, [&] {
        // This caller would be turned away by the guard, so an argument error in the reply proves
        // that the arguments were read first.
        const host::Caller mini{"mini", "quelt://localhost/mini.html"};
        EXPECT_EQ(rejection(call(host, "set_idle", "{}", mini)),
                  "invalid args `idle` for command `set_idle`: command set_idle missing required key idle");
        EXPECT_EQ(rejection(call(host, "set_idle", R"({"idle":"true"})", mini)),
                  "invalid args `idle` for command `set_idle`: invalid type: string \"true\", expected a boolean");
        // Async commands read theirs in the task, still before the guard.
        EXPECT_EQ(rejection(call(host, "game_overlay", "{}", mini)),
                  "invalid args `enabled` for command `game_overlay`: command game_overlay missing required key "
                  "enabled");
        // With good arguments the guard speaks.
        EXPECT_EQ(rejection(call(host, "set_idle", R"({"idle":false})", mini)), "Not a local chat window");
    });
}

TEST(Dispatch, ForeignCallersAreRefusedByEveryCommandButMiniAction) {
    FakeHost host;
    // Each caller differs from the accepted one in its label, its page, its origin or by having no
    // URL at all. The arguments are valid throughout, so a refusal can come from the caller alone.
    const host::Caller foreign[] = {
        {"mini", "quelt://localhost/mini.html"},
        {"overlay", "quelt://localhost/mini.html"},
        {"main", "quelt://localhost/mini.html"},
        {"main", "http://127.0.0.1:47810/"},
        {"main", "https://quelt.localhost/"},  // not served here: whatever answers it is foreign
        {"main", "https://quelt.localhost/index.html"},
        {"main", std::nullopt},
    };
    with_running_app(host, [&] {
        for (const auto& [name, args] : kValidArgs)
            for (const auto& caller : foreign) {
                auto reply = call(host, name, args, caller);
                if (name == "mini_action" && caller.window_label != "main")
                    // Its own rule admits the mini page in both small windows; no call is stored.
                    EXPECT_EQ(reply->resolved, Json(nullptr)) << caller.window_label;
                else if (name == "mini_action")
                    EXPECT_EQ(rejection(reply), "Mini window only") << caller.url.value_or("<none>");
                else
                    EXPECT_EQ(rejection(reply), "Not a local chat window") << name << " from " << caller.window_label;
            }
    });
}

// A table of one command per parameter kind, with a body that echoes what it read.
Result<Json> echo(App&, const CommandCall& c) {
    // Reaching this body means that the arguments passed. The tests with this table look at
    // whether the call resolved, not at the value.
    return Json{{"caller", c.caller.window_label}, {"name", c.name}};
}
// The type is tested first, because get<int> on the string "3" would throw instead of giving
// false.
bool is_positive(const Json& v) { return v.is_number_integer() && v.get<int>() > 0; }

// Built on the first call and kept for the whole run, so the returned reference stays valid. No
// entry has a guard, which leaves the arguments as the only ground for a refusal.
const std::vector<CommandSpec>& kinds_table() {
    static const std::vector<CommandSpec> t = {
        {"b", Placement::Sync, {window(), boolean("v")}, Guard::None, echo},
        {"t", Placement::Sync, {window(), text("v")}, Guard::None, echo},
        {"u", Placement::Sync, {window(), u32("v")}, Guard::None, echo},
        {"o", Placement::Sync, {window(), optional_text("v")}, Guard::None, echo},
        {"a", Placement::Sync, {window(), any("v")}, Guard::None, echo},
        {"r", Placement::Sync, {window(), optional_record("v", is_positive)}, Guard::None, echo},
        {"order", Placement::Sync, {window(), state("state"), text("first"), u32("second")}, Guard::None, echo},
    };
    return t;
}

TEST(Dispatch, ArgumentKinds) {
    // The cases sit at the edges of each kind. For u32, 4294967295 is the largest value that fits
    // in 32 bits and 4294967296 is one too many. Optional kinds treat a missing key and null
    // alike, and null passes even though is_positive would reject it. The any kind takes null but
    // still needs the key. A repeated key is refused, while empty text counts as no arguments.
    const struct {
        const char* command;
        const char* args;
        bool accepted;
    } cases[] = {
        {"b", R"({"v":true})", true},      {"b", R"({"v":false})", true},     {"b", R"({"v":"true"})", false},
        {"b", R"({"v":1})", false},        {"b", R"({"v":null})", false},     {"b", "{}", false},
        {"t", R"({"v":""})", true},        {"t", R"({"v":5})", false},        {"t", R"({"v":null})", false},
        {"u", R"({"v":0})", true},         {"u", R"({"v":4294967295})", true}, {"u", R"({"v":4294967296})", false},
        {"u", R"({"v":-1})", false},       {"u", R"({"v":1.5})", false},      {"u", R"({"v":"1"})", false},
        {"o", "{}", true},                 {"o", R"({"v":null})", true},      {"o", R"({"v":"k"})", true},
        {"o", R"({"v":3})", false},        {"a", R"({"v":null})", true},      {"a", R"({"v":[1,{"x":2}]})", true},
        {"a", "{}", false},                {"r", "{}", true},                 {"r", R"({"v":null})", true},
        {"r", R"({"v":3})", true},         {"r", R"({"v":-3})", false},       {"r", R"({"v":"3"})", false},
        // Arguments that are not an object carry no keys; broken JSON is refused whole.
        {"o", "[1]", true},                {"b", "[true]", false},            {"b", "42", false},
        {"b", R"({"v":true,"v":true})", false}, {"b", "{", false},            {"o", "", true},
    };
    FakeHost host;
    auto& app = host.app();
    for (const auto& c : cases) {
        host::Invoke inv{c.command, c.args, FakeHost::main_caller(), std::make_shared<fakes::FakeReply>()};
        auto reply = std::static_pointer_cast<fakes::FakeReply>(inv.reply);
        ASSERT_TRUE(dispatch(app, inv, kinds_table()));
        // Fatal on failure, because the checks below read the reply's contents. The entries are
        // Sync, so nothing has to be run first.
        ASSERT_EQ(reply->answers, 1) << c.command << " " << c.args;
        EXPECT_EQ(reply->resolved.has_value(), c.accepted) << c.command << " " << c.args << " -> "
                                                           << reply->rejected.value_or("");
        // A refusal must name the command, which shows that it came from reading the arguments.
        if (!c.accepted) {
            EXPECT_NE(reply->rejected->find("for command `" + std::string(c.command) + "`"), std::string::npos);
        }
    }
}

TEST(Dispatch, FirstBadArgumentInReadingOrderIsReported) {
    FakeHost host;
    auto& app = host.app();
    auto run = [&](const char* args) {
        host::Invoke inv{"order", args, FakeHost::main_caller(), std::make_shared<fakes::FakeReply>()};
        dispatch(app, inv, kinds_table());
        return std::static_pointer_cast<fakes::FakeReply>(inv.reply)->rejected.value_or("");
    };
    // Here `first` is missing and `second` has the wrong type. The order of the parameters in the
    // table decides which is reported, not the order of keys in the JSON.
    EXPECT_NE(run(R"({"second":"x"})").find("`first`"), std::string::npos);
    EXPECT_NE(run(R"({"first":"a","second":"x"})").find("`second`"), std::string::npos);
    // The managed state is never read from the page, whatever it holds there.
    EXPECT_EQ(run(R"({"state":1,"first":"a","second":2})"), "");
}

TEST(Dispatch, SyncRunsAtOnceAndAsyncOnTheRuntime) {
    // Static, so that the body can reach them without capturing anything. The counter is reset
    // because statics keep their value when the test is repeated in one process.
    static int body_runs;
    body_runs = 0;
    static std::thread::id body_thread;
    // The value of v picks the ending: an error of the body's own, an exception, a null result, or
    // an object holding the text. The count goes up before any of them, so it records each entry
    // into the body.
    auto body = [](App&, const CommandCall& c) -> Result<Json> {
        ++body_runs;
        body_thread = std::this_thread::get_id();
        if (c.args.text("v") == "fail") return fail("its own message");
        if (c.args.text("v") == "throw") throw std::runtime_error("boom");
        if (c.args.text("v") == "null") return Json(nullptr);
        return Json{{"got", c.args.text("v")}};
    };
    const std::vector<CommandSpec> table = {
        {"s", Placement::Sync, {window(), text("v")}, Guard::LocalMainWindow, body},
        {"a", Placement::Async, {window(), text("v")}, Guard::LocalMainWindow, body},
    };
    FakeHost host;
    auto& app = host.app();
    auto invoke = [&](const char* name, const char* args, host::Caller caller = FakeHost::main_caller()) {
        host::Invoke inv{name, args, std::move(caller), std::make_shared<fakes::FakeReply>()};
        auto reply = std::static_pointer_cast<fakes::FakeReply>(inv.reply);
        EXPECT_TRUE(dispatch(app, inv, table));
        return reply;
    };

    auto sync = invoke("s", R"({"v":"x"})");
    EXPECT_EQ(sync->resolved, (Json{{"got", "x"}}));
    // The sync call left nothing behind on the runtime; its answer came from within dispatch.
    EXPECT_EQ(host.runtime.queued(), 0u);

    auto async = invoke("a", R"({"v":"y"})");
    // The call is only queued at this point: no answer yet, and the one body run counted is that
    // of the sync call.
    EXPECT_EQ(async->answers, 0);
    EXPECT_EQ(body_runs, 1);
    // The runtime's worker runs it; here, a thread of the test's choosing.
    std::thread([&] { host.runtime.run_tasks(); }).join();
    // The join above ended the other thread, so what it wrote to the reply and to the statics can
    // be read here without a lock.
    EXPECT_EQ(async->resolved, (Json{{"got", "y"}}));
    EXPECT_NE(body_thread, std::this_thread::get_id());

    // Async calls check their arguments and caller in the task too.
    auto bad = invoke("a", "{}");
    auto foreign = invoke("a", R"({"v":"y"})", {"mini", "quelt://localhost/mini.html"});
    // Neither call is answered yet, although both are bound to be refused: the checks wait for the
    // task just as the body does.
    EXPECT_EQ(bad->answers + foreign->answers, 0);
    host.runtime.run_tasks();
    EXPECT_NE(bad->rejected.value_or("").find("missing required key v"), std::string::npos);
    EXPECT_EQ(foreign->rejected, "Not a local chat window");
    // Still two, from "x" and "y": the refused calls did not reach the body.
    EXPECT_EQ(body_runs, 2);

    // An error returned by the body reaches the page unchanged, whereas an exception is turned
    // into a message that names the command. The exception does not leave dispatch, and the call
    // still gets exactly one answer.
    EXPECT_EQ(invoke("s", R"({"v":"fail"})")->rejected, "its own message");
    EXPECT_EQ(invoke("s", R"({"v":"null"})")->resolved, Json(nullptr));
    auto thrown = invoke("s", R"({"v":"throw"})");
    EXPECT_EQ(thrown->answers, 1);
    EXPECT_EQ(thrown->rejected, "Command s failed: boom");
}

// An answer channel that the runtime's threads may answer.
struct SharedReply final : host::Reply {
    void resolve(Json) override { answer(); }
    void reject(std::string) override { answer(); }
    // Called on a runtime thread while the test thread polls answered(), so both take the lock.
    void answer() {
        std::lock_guard lock(m);
        ++answers;
    }
    bool answered() {
        std::lock_guard lock(m);
        return answers > 0;
    }
    std::mutex m;
    int answers = 0;
};

// On a machine of two cores (two workers), two calls that wait leave the workers to the others:
// here two installs are held in their call check, like a download or a pipe holds them.
TEST(Dispatch, WaitingCommandsLeaveTheWorkersToTheOthers) {
    FakeHost host;
    host::ThreadPoolRuntime runtime(2);
    // All services are the fakes except the runtime, which has real threads: with the fake one,
    // work would run only when the test asks and nothing could be held up.
    HostServices services{host.loop,      host.windows, host.trays, host.single_instance,
                          host.processes, host.opener,  runtime,    &host.hotkeys};
    std::promise<void> go;
    // A shared future, since both installs wait on the same gate and one set_value must release
    // them together.
    std::shared_future<void> gate = go.get_future().share();
    std::atomic<int> waiting{0};
    ManagedStates states;
    states.manage(std::make_shared<updates::Download>());
    states.manage(std::make_shared<call_controls::Call>());
    // The first hook counts the install and then blocks its thread until the gate opens. It
    // captures the counter and the gate by reference, so both must outlive the calls.
    states.manage(std::make_shared<updates::UpdaterService>(updates::AppHooks{
        [&](App&) {
            ++waiting;
            gate.wait();
            return true;
        },
        {},
        {}}));
    App app(host.context, services, std::move(states));

    auto send = [&](const char* name, const char* args) {
        auto reply = std::make_shared<SharedReply>();
        host::Invoke inv{name, args, FakeHost::main_caller(), reply};
        EXPECT_TRUE(dispatch(app, inv, command_table()));
        return reply;
    };
    // Pumps the loop (window work of the commands) until done() or a generous bound.
    auto until = [&](auto done) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < give_up) {
            host.loop.run_pending();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Asked once more, so the result tells whether the condition holds and not merely that the
        // time ran out.
        return done();
    };

    auto first = send("install_preview", "{}");
    auto second = send("install_preview", "{}");
    // The others are sent only once both installs are known to be waiting. Sent earlier, they
    // might finish while the workers are still free and would prove nothing.
    ASSERT_TRUE(until([&] { return waiting == 2; }));
    std::vector<std::shared_ptr<SharedReply>> others = {
        send("voice_keys", R"({"connected":false})"), send("mini_open", "{}"),
        send("game_overlay", R"({"enabled":false})")};
    // Kept for later instead of checked here, because the gate has to open whatever the result, or
    // the two installs would stay blocked.
    const bool answered = until([&] {
        for (auto& r : others)
            if (!r->answered()) return false;
        return true;
    });
    go.set_value();
    EXPECT_TRUE(answered) << "voice_keys, mini_open and game_overlay answer while both wait";
    EXPECT_TRUE(until([&] { return first->answered() && second->answered(); }));
    // The runtime was declared before the gate and the counter and so would be destroyed after
    // them. Shutting it down here lets the calls finish while those still exist.
    EXPECT_TRUE(runtime.shutdown(std::chrono::seconds(20)));
}

}  // namespace
}  // namespace zanvo::desktop
