/*
 * Drives the desktop_push commands through the app's dispatch on fake processes and a fake page,
 * then compares the answers with what landed on disk and what happened to the child process. The
 * usual path is bindPushAccount, requestPushPermission, then setPushBinding, which stops the old
 * receiver, saves a new generation, starts a new receiver and writes its start data to standard
 * input. State lives in consent.json, open.json (the clicked event) and push->child, so tests
 * often change one of these directly and watch the next call. Some tests skip the dispatch and
 * call the locked body, the stop, the pause or the tray handler.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "desktop/commands.hpp"
#include "desktop/shell.hpp"
#include "fakes/host/fake_host.hpp"
#include "push/push_commands.hpp"
#include "push/storage.hpp"
#include "support/files.hpp"
#include "support/uuid.hpp"

namespace zanvo::push {
namespace {

namespace fs = std::filesystem;

const std::string kAccount = "1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d";
const std::string kOtherAccount = "2b3c4d5e-6f7a-4b9c-8d1e-2f3a4b5c6d7e";
// Exactly 43 characters long. The refusal cases below derive their 42- and 44-character tokens
// from it, so a change of length here breaks them.
const std::string kToken = "pushTokenForTests_0123456789abcdefghijklmno";
constexpr std::uint64_t kNow = 1'700'000'000;

// A registration that passes when the installation and account match the stored, enabled consent.
// Tests for refusals start from it and spoil one field at a time.
Json binding_json(const std::string& installation, const std::string& account = kAccount) {
    return {{"accountId", account},
            {"installationId", installation},
            {"apiOrigin", chat_origins()[0]},
            {"receiverToken", kToken}};
}

// A clicked event that fits the given installation. The expiry is 600 s after the fixture's clock,
// which is fine for messages but too far ahead for an incoming_call, so call tests pass their own
// value.
Json event_for(const std::string& installation, const std::string& kind = "direct_message",
               std::uint64_t expires = kNow + 600, const std::string& account = kAccount) {
    Json e = {{"kind", kind},
              {"event_id", "0e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b"},
              {"account_id", account},
              {"installation_id", installation},
              {"expires_at", std::to_string(expires)}};
    // The key depends on the kind: "channel_message" gets channel_id, while "direct_message" and
    // "incoming_call" get conversation_id.
    e[kind == "channel_message" ? "channel_id" : "conversation_id"] = "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f";
    return e;
}

// The application on host fakes with a `Push` whose local data folder is a fresh temp folder.
class PushCommands : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test name keep test processes that run at the same time out of
        // each other's folders.
        root = fs::temp_directory_path() / ("zanvo-pcmd-" + std::to_string(::getpid()) + "-" + info->name());
        // A folder left by an earlier process with the same id would otherwise supply a stored
        // consent to a test that expects none.
        fs::remove_all(root);
        fs::create_directories(root);
        // Only root is created here. dir stays absent until a command or put() makes it, which
        // lets tests prove that a call wrote nothing.
        dir = root / "com.zanvo.chat.preview.quelt" / "push-v1";
        // Reads local_data at call time, so a test can take the folder away halfway. Other
        // variable names get no value, which keeps the real environment out of the result.
        push->system.env = [this](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "LOCALAPPDATA" && local_data) return root.string();
            return std::nullopt;
        };
        // Expiry checks see this fixed time, so limits such as 45 s against 46 s can be tested to
        // the second.
        push->system.now = [this] { return now; };
        desktop::ManagedStates states;
        // The app gets the same Push object that the fixture holds, so tests can look at
        // push->child or take push->mutex while the commands use it.
        states.manage<Push>(push);
        host.app(std::move(states));
        host.windows.add("main", "quelt://localhost/index.html");
    }
    void TearDown() override { fs::remove_all(root); }

    desktop::App& app() { return host.app(); }
    fakes::FakeWebView& page() { return host.windows.get("main")->web; }

    // One page call through the dispatch: the answer, or the rejection text.
    Result<Json> call(const std::string& method, const Json& data = Json::object()) {
        return call_raw(json_dump(Json{{"method", method}, {"data", data}}));
    }
    // Takes the argument text as it is, so tests can also send calls that lack a key or have the
    // wrong type. A command must answer exactly once; with no answer at all the text "<no answer>"
    // comes back and the comparison fails instead of crashing.
    Result<Json> call_raw(const std::string& args) {
        auto reply = std::make_shared<fakes::FakeReply>();
        host::Invoke invoke{"desktop_push", args, fakes::FakeHost::main_caller(), reply};
        EXPECT_TRUE(desktop::invoke_handler(app(), invoke));
        EXPECT_EQ(reply->answers, 1);
        if (reply->resolved) return *reply->resolved;
        return fail(reply->rejected.value_or("<no answer>"));
    }

    // Reads the file again on each use, so checks see what was saved and not what the process
    // remembers.
    std::optional<Consent> stored() const { return load_consent(dir); }
    // The raw text, for checks that a refused call left the file the same byte for byte.
    std::string stored_text() const {
        auto t = read_file_capped(dir / "consent.json", 1 << 16);
        return t ? *t : "<missing>";
    }
    // symlink_status neither opens nor follows the entry, so a FIFO or a dangling link counts as
    // present and the check cannot block.
    bool has(const std::string& name) const { return fs::exists(fs::symlink_status(dir / name)); }
    void put(const std::string& name, const std::string& bytes) {
        fs::create_directories(dir);
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the next call reads them.
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    // Children are numbered in the order they were started. at() throws when no such child exists,
    // so a missing start fails the test.
    std::shared_ptr<fakes::FakeChildState> child(std::size_t i) { return host.processes.children.at(i); }
    bool running(std::size_t i) { return !child(i)->exit.has_value(); }

    // Bound to kAccount and enabled, with a receiver of this process running.
    Consent bound_and_running() {
        // The order matters: the permission needs a stored account, and the binding needs an
        // enabled consent with the same account and installation. EXPECT is used because ASSERT
        // cannot return from a function with a result.
        EXPECT_TRUE(call("bindPushAccount", {{"accountId", kAccount}}).ok());
        EXPECT_TRUE(call("requestPushPermission").ok());
        auto c = stored();
        EXPECT_TRUE(c.has_value());
        auto r = call("setPushBinding", binding_json(c->installation));
        EXPECT_TRUE(r.ok()) << r.error();
        // Read again because setPushBinding replaced the generation; c still holds the one from
        // before it.
        return *stored();
    }

    fs::path root, dir;
    bool local_data = true;
    std::uint64_t now = kNow;
    std::shared_ptr<Push> push = std::make_shared<Push>();
    fakes::FakeHost host;
};

TEST_F(PushCommands, WithoutStoredConsentAnswersAFreshDefaultAndWritesNothing) {
    auto a = call("getPushState");
    auto b = call("pushRendererReady", {{"accountId", kAccount}});
    ASSERT_TRUE(a.ok() && b.ok());
    // The six keys are installationId, enabled, permissionGranted, bound, receiverRunning and
    // supported. accountId is left out, not set to null, when no account is stored.
    EXPECT_EQ(a->size(), 6u);
    EXPECT_TRUE(is_uuid_text((*a)["installationId"].get<std::string>()));
    // With nothing stored, the default is made anew for each call, so two calls give two
    // installation ids.
    EXPECT_NE((*a)["installationId"], (*b)["installationId"]);
    for (const char* key : {"enabled", "permissionGranted", "bound", "receiverRunning"}) EXPECT_EQ((*a)[key], false);
    EXPECT_EQ((*a)["supported"], true);
    EXPECT_FALSE(a->contains("accountId"));

    // Both commands need a stored consent. Even the installation id just handed out is refused,
    // because it was never saved.
    EXPECT_EQ(call("requestPushPermission").error(), "Unsupported push request");
    EXPECT_EQ(call("setPushBinding", binding_json((*a)["installationId"].get<std::string>())).error(), "Invalid push registration");
    // Checks the parent of dir, so creating an empty folder would fail the test too.
    EXPECT_FALSE(fs::exists(root / "com.zanvo.chat.preview.quelt"));
    EXPECT_TRUE(host.processes.specs.empty());
}

TEST_F(PushCommands, BindPermitAndBindingStartTheReceiverWithItsStart) {
    auto bound = call("bindPushAccount", {{"accountId", kAccount}});
    ASSERT_TRUE(bound.ok()) << bound.error();
    EXPECT_EQ((*bound)["accountId"], kAccount);
    EXPECT_EQ((*bound)["enabled"], false);
    const Consent first = *stored();
    EXPECT_EQ(first.account, kAccount);
    EXPECT_EQ((*bound)["installationId"], first.installation);

    auto permitted = call("requestPushPermission", Json::object());
    ASSERT_TRUE(permitted.ok());
    // The permission alone enables the consent but starts nothing: the receiver needs the token,
    // which comes with the binding.
    EXPECT_EQ((*permitted)["enabled"], true);
    EXPECT_EQ((*permitted)["permissionGranted"], true);
    EXPECT_EQ((*permitted)["receiverRunning"], false);
    EXPECT_EQ(stored()->generation, first.generation) << "a permission keeps the generation";

    auto started = call("setPushBinding", binding_json(first.installation));
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_EQ(*started, (Json{{"installationId", first.installation},
                              {"enabled", true},
                              {"permissionGranted", true},
                              {"bound", true},
                              {"receiverRunning", true},
                              {"supported", true},
                              {"accountId", kAccount}}));
    const Consent now_stored = *stored();
    // Each accepted binding gets a new generation, and the new receiver is told that same value,
    // as the text on its standard input shows below.
    EXPECT_NE(now_stored.generation, first.generation);
    ASSERT_EQ(host.processes.specs.size(), 1u);
    const auto& spec = host.processes.specs[0];
    // The receiver is the app's own executable, started with an argument that selects the receiver
    // role.
    EXPECT_EQ(spec.program, "/opt/zanvo/zanvo-chat");
    EXPECT_EQ(spec.args, std::vector<std::string>{"--zanvo-push"});
    // The binding with its token travels through this pipe, so it does not show up in the argument
    // list.
    EXPECT_EQ(spec.in, host::Stdio::Pipe);
    EXPECT_EQ(spec.out, host::Stdio::Null);
    EXPECT_EQ(spec.err, host::Stdio::Null);
    EXPECT_TRUE(spec.new_session);
    // The receiver can read to the end of its input only once this side is closed.
    EXPECT_TRUE(child(0)->stdin_closed);
    const std::string origin = chat_origins()[0];
    // Compared as text, so the order of the keys and the absence of spaces are fixed as well:
    // binding, then dir, then generation.
    EXPECT_EQ(child(0)->stdin_bytes,
              R"({"binding":{"accountId":")" + kAccount + R"(","installationId":")" + first.installation +
                  R"(","apiOrigin":")" + origin + R"(","receiverToken":")" + kToken + R"("},"dir":")" +
                  dir.string() + R"(","generation":")" + now_stored.generation + R"("})");

    // A second binding replaces the receiver: the old one ends before the new one starts.
    ASSERT_TRUE(call("setPushBinding", binding_json(first.installation)).ok());
    EXPECT_FALSE(running(0));
    EXPECT_TRUE(child(0)->destroyed);
    EXPECT_TRUE(running(1));
    EXPECT_NE(stored()->generation, now_stored.generation);
}

TEST_F(PushCommands, InvalidRegistrationsChangeNothing) {
    const Consent before = bound_and_running();
    const std::string text = stored_text();
    const auto good = binding_json(before.installation);
    // Copies the good registration, so each case differs in one point and a refusal can come only
    // from that point.
    auto with = [&](const char* key, Json value) {
        Json b = good;
        b[key] = std::move(value);
        return b;
    };
    auto without = [&](const char* key) {
        Json b = good;
        b.erase(key);
        return b;
    };
    std::string upper = kAccount;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The account and the origin must match exactly, including letter case and a trailing slash.
    // The last token is again 43 characters long, so its '=' is the reason for the refusal, not
    // its length.
    const std::vector<std::pair<std::string, Json>> cases = {
        {"one more key", with("extra", 1)},
        {"a missing key", without("receiverToken")},
        {"a number for a text", with("apiOrigin", 5)},
        {"null data", nullptr},
        {"an array", Json::array({good})},
        {"another account", with("accountId", kOtherAccount)},
        {"the account in other case", with("accountId", upper)},
        {"another installation", with("installationId", kOtherAccount)},
        {"an origin with a slash", with("apiOrigin", chat_origins()[0] + "/")},
        {"an origin outside the deployment", with("apiOrigin", "https://elsewhere.example")},
        {"a 42-character token", with("receiverToken", kToken.substr(1))},
        {"a 44-character token", with("receiverToken", kToken + "a")},
        {"a token with '='", with("receiverToken", kToken.substr(1) + "=")},
    };
    for (const auto& [what, data] : cases) {
        auto r = call("setPushBinding", data);
        ASSERT_FALSE(r.ok()) << what;
        EXPECT_EQ(r.error(), "Invalid push registration") << what;
    }
    // The same text means the same generation: the checks come before the stop and the save, so a
    // bad registration cannot end a working receiver.
    EXPECT_EQ(stored_text(), text);
    EXPECT_EQ(host.processes.specs.size(), 1u);
    EXPECT_TRUE(running(0)) << "a refused registration leaves the running receiver alone";

    // A disabled consent refuses even a registration that matches it in every field.
    Consent disabled = before;
    disabled.enabled = false;
    // Saved behind the back of the running process. The refusal that follows shows that the
    // command reads the consent from disk and does not rely on an earlier copy.
    ASSERT_TRUE(save_consent(disabled, dir).ok());
    EXPECT_EQ(call("setPushBinding", good).error(), "Invalid push registration");
    EXPECT_TRUE(running(0));
    EXPECT_EQ(*stored(), disabled);
}

TEST_F(PushCommands, BindPushAccount) {
    const Consent before = bound_and_running();
    put("open.json", json_dump(event_for(before.installation)));

    // The account already stored: nothing changes.
    auto same = call("bindPushAccount", {{"accountId", kAccount}, {"other", 1}});
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(*stored(), before);
    EXPECT_EQ((*same)["receiverRunning"], true);
    EXPECT_TRUE(running(0));
    EXPECT_TRUE(has("open.json"));

    // No account, null data, a number, a short text, then 35 and 37 characters instead of the 36
    // of a UUID text.
    for (const Json& data : {Json::object(), Json(nullptr), Json{{"accountId", 7}}, Json{{"accountId", "x"}},
                             Json{{"accountId", kAccount.substr(1)}}, Json{{"accountId", kAccount + "0"}}}) {
        EXPECT_EQ(call("bindPushAccount", data).error(), "Account required") << data.dump();
    }
    EXPECT_EQ(*stored(), before);

    // Another account: a new default consent for it, the receiver and the clicked event gone.
    auto other = call("bindPushAccount", {{"accountId", kOtherAccount}});
    ASSERT_TRUE(other.ok());
    EXPECT_EQ((*other)["accountId"], kOtherAccount);
    EXPECT_EQ((*other)["enabled"], false);
    EXPECT_EQ((*other)["receiverRunning"], false);
    // The installation id changes with the account, so a registration made for the old account no
    // longer matches.
    EXPECT_NE((*other)["installationId"], before.installation);
    EXPECT_FALSE(running(0));
    EXPECT_FALSE(has("open.json"));
    const Consent after = *stored();
    EXPECT_EQ(after.account, kOtherAccount);
    EXPECT_FALSE(after.enabled);
    EXPECT_NE(after.generation, before.generation);
}

TEST_F(PushCommands, DisablePushResetsEverything) {
    const Consent before = bound_and_running();
    put("open.json", json_dump(event_for(before.installation)));
    auto r = call("disablePush");
    ASSERT_TRUE(r.ok());
    EXPECT_NE((*r)["installationId"], before.installation);
    EXPECT_EQ((*r)["enabled"], false);
    EXPECT_EQ((*r)["receiverRunning"], false);
    EXPECT_FALSE(r->contains("accountId"));
    EXPECT_FALSE(running(0));
    EXPECT_FALSE(has("open.json"));
    // disablePush saves a new default without an account and does not delete the file, so there is
    // a consent to read here.
    const Consent after = *stored();
    EXPECT_FALSE(after.account.has_value());
    EXPECT_EQ(after.installation, (*r)["installationId"]);
    EXPECT_NE(after.generation, before.generation);
}

TEST_F(PushCommands, MethodsAreNamedExactly) {
    bound_and_running();
    const std::string text = stored_text();
    // Other letter case, a trailing space, the empty text and an unknown name are refused alike;
    // names are not trimmed or folded.
    for (const char* m : {"GetPushState", "getpushstate", "getPushState ", "", "disablepush", "stop"})
        EXPECT_EQ(call(m).error(), "Unsupported push request") << m;
    EXPECT_EQ(stored_text(), text);
    EXPECT_TRUE(running(0));
    // Missing or mistyped arguments never reach the body.
    EXPECT_NE(call_raw(R"({"method":"disablePush"})").error().find("missing required key data"), std::string::npos);
    EXPECT_NE(call_raw(R"({"method":1,"data":{}})").error().find("invalid args `method`"), std::string::npos);
    EXPECT_TRUE(running(0));
}

TEST_F(PushCommands, AReceiverThatEndedByItselfReportsNotRunning) {
    const Consent c = bound_and_running();
    child(0)->exit = host::ExitStatus{0, std::nullopt};
    auto r = call("getPushState");
    EXPECT_EQ((*r)["receiverRunning"], false);
    // The stored consent is still enabled with its account, yet bound is false: it follows the
    // live receiver, not the file.
    EXPECT_EQ((*r)["bound"], false);
    // Stopping an ended child sends nothing to a pid that may be someone else's by now.
    ASSERT_TRUE(call("setPushBinding", binding_json(c.installation)).ok());
    EXPECT_TRUE(child(0)->signals.empty());
    EXPECT_TRUE(running(1));
}

TEST_F(PushCommands, FailuresAfterTheChecksKeepWhatWasDoneBefore) {
    Consent c = bound_and_running();

    // The new generation is saved, but nothing runs.
    host.processes.fail_spawn = true;
    EXPECT_EQ(call("setPushBinding", binding_json(c.installation)).error(), "Receiver unavailable");
    EXPECT_FALSE(running(0));
    EXPECT_NE(stored()->generation, c.generation);
    EXPECT_EQ((*call("getPushState"))["receiverRunning"], false);
    host.processes.fail_spawn = false;

    // A save that fails: the receiver is stopped already, the stored consent stays.
    ASSERT_TRUE(call("setPushBinding", binding_json(c.installation)).ok());
    c = *stored();
    // A folder with content at the name consent.new makes the save fail while consent.json itself
    // stays readable.
    fs::create_directories(dir / "consent.new" / "x");
    EXPECT_EQ(call("setPushBinding", binding_json(c.installation)).error(), "Cannot save push settings");
    EXPECT_FALSE(running(1));
    // The three are the first start, the failed one, which is recorded too, and the start after
    // it. The failed one made no child, which is why the receiver above is number 1 and not 2.
    EXPECT_EQ(host.processes.specs.size(), 3u) << "nothing started after a failed save";
    EXPECT_EQ(*stored(), c);
    EXPECT_EQ(call("disablePush").error(), "Cannot save push settings");
    EXPECT_EQ(*stored(), c);
}

// Processes whose own path is unknown, or whose children cannot take their standard input.
class BrokenProcesses final : public host::Processes {
public:
    // Starting succeeds, but the input is closed already, so the failure shows up only when the
    // start data is written to a live child.
    Result<std::unique_ptr<host::Child>> spawn(const host::ProcessSpec&) override {
        auto s = std::make_shared<fakes::FakeChildState>();
        s->stdin_closed = true;
        children.push_back(s);
        return std::unique_ptr<host::Child>(std::make_unique<fakes::FakeChild>(s, 77));
    }
    Result<std::filesystem::path> current_exe() override {
        if (no_exe) return fail("cannot find this executable");
        return std::filesystem::path("/opt/zanvo/zanvo-chat");
    }
    bool no_exe = false;
    std::vector<std::shared_ptr<fakes::FakeChildState>> children;
};

TEST_F(PushCommands, StartFailuresEndTheNewChildAndSaveTheGeneration) {
    const Consent c = bound_and_running();
    BrokenProcesses processes;
    const Json data = binding_json(c.installation);
    // Calls the body directly because it takes these processes instead of the host's. The lock
    // covers just this call and is released before the checks look at push.
    auto run = [&] {
        std::lock_guard lock(push->mutex);
        return desktop_push_locked(*push, PushCall{"setPushBinding", data, dir, processes, nullptr});
    };
    processes.no_exe = true;
    EXPECT_EQ(run().error(), "Missing app");
    // The receiver from the host's processes is stopped before the executable's path is looked up,
    // so it is gone even though nothing could be started.
    EXPECT_FALSE(running(0));
    EXPECT_TRUE(processes.children.empty());
    const std::string generation = stored()->generation;
    EXPECT_NE(generation, c.generation);

    processes.no_exe = false;
    EXPECT_EQ(run().error(), "Receiver unavailable");
    ASSERT_EQ(processes.children.size(), 1u);
    // A child that did not get its start data must not linger: it is told to end with signal 15
    // and is then released.
    EXPECT_EQ(processes.children[0]->signals, std::vector<int>{15});
    EXPECT_TRUE(processes.children[0]->destroyed);
    EXPECT_EQ(push->child, nullptr);
    EXPECT_NE(stored()->generation, generation);
}

TEST_F(PushCommands, WithoutFolderOrState) {
    const Consent c = bound_and_running();
    local_data = false;
    EXPECT_EQ(call("getPushState").error(), "No local settings");
    // The command fails before it touches the receiver. pause_push differs here: it needs no
    // folder to stop the child.
    EXPECT_TRUE(running(0));
    // The pause still ends this process's receiver; the consent it cannot find stays.
    pause_push(app());
    EXPECT_FALSE(running(0));
    EXPECT_EQ(*stored(), c);

    // This host manages no Push, so the fixture's environment does not apply and the answer
    // depends on the machine. The text is checked only where local_data_dir() finds a folder.
    fakes::FakeHost bare;
    auto reply = std::make_shared<fakes::FakeReply>();
    host::Invoke invoke{"desktop_push", R"({"method":"getPushState","data":{}})", fakes::FakeHost::main_caller(),
                        reply};
    desktop::invoke_handler(bare.app(), invoke);
    if (local_data_dir()) {
        EXPECT_EQ(reply->rejected, "Receiver unavailable");
    }
}

// --- the clicked event ---------------------------------------------------------------------

TEST_F(PushCommands, HandsAValidClickedEventToThePageOnce) {
    const Consent c = bound_and_running();
    const Json event = event_for(c.installation, "channel_message");
    put("open.json", json_dump(event));
    auto r = call("pushRendererReady", {{"accountId", kAccount}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)["receiverRunning"], true);
    ASSERT_EQ(page().scripts.size(), 1u);
    // The event is put into the script as a JSON value, so the page gets an object in detail and
    // has nothing to parse.
    EXPECT_EQ(page().scripts[0],
              R"(window.dispatchEvent(new CustomEvent("zanvo:push-open", {detail: )" +
                  json_dump(event) + "}))");
    EXPECT_FALSE(has("open.json"));
    // The file is the only record of the click. Once it is removed, a second ready call has
    // nothing to hand over.
    ASSERT_TRUE(call("pushRendererReady", {{"accountId", kAccount}}).ok());
    EXPECT_EQ(page().scripts.size(), 1u);

    // A page that cannot take the script changes nothing of the answer.
    put("open.json", json_dump(event));
    page().fail_eval = true;
    auto again = call("setPushBinding", binding_json(c.installation));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ((*again)["receiverRunning"], true);
    // The event is used up even though the script failed, so it is not tried again on the next
    // call.
    EXPECT_FALSE(has("open.json"));
}

TEST_F(PushCommands, ClickedEventsThatDoNotFitAreRemovedUnseen) {
    const Consent c = bound_and_running();
    Json extra = event_for(c.installation);
    extra["sender"] = "x";
    // An event that expires exactly now counts as expired. The spaces in the last case are valid
    // JSON, so its size alone is the reason. Each bad file is removed, so it cannot come up again
    // on later calls.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"expired", json_dump(event_for(c.installation, "direct_message", kNow))},
        {"a call 46 s ahead", json_dump(event_for(c.installation, "incoming_call", kNow + 46))},
        {"another account", json_dump(event_for(c.installation, "direct_message", kNow + 60, kOtherAccount))},
        {"another installation", json_dump(event_for(kOtherAccount))},
        {"a ninth key", json_dump(extra)},
        {"torn", json_dump(event_for(c.installation)).substr(0, 40)},
        {"two values", json_dump(event_for(c.installation)) + "{}"},
        {"too large", std::string(20000, ' ') + json_dump(event_for(c.installation))},
    };
    for (const auto& [what, bytes] : cases) {
        put("open.json", bytes);
        ASSERT_TRUE(call("pushRendererReady", {{"accountId", kAccount}}).ok()) << what;
        EXPECT_FALSE(has("open.json")) << what;
    }
    // Not a regular file: removed without being opened (a FIFO would block the loop).
    ASSERT_EQ(::mkfifo((dir / "open.json").c_str(), 0600), 0);
    ASSERT_TRUE(call("pushRendererReady", {{"accountId", kAccount}}).ok());
    EXPECT_FALSE(has("open.json"));
    // Covers all the cases above at once: not one of them reached the page.
    EXPECT_TRUE(page().scripts.empty());

    // The limits of a call are exact: 45 s ahead still opens.
    put("open.json", json_dump(event_for(c.installation, "incoming_call", kNow + 45)));
    ASSERT_TRUE(call("pushRendererReady", {{"accountId", kAccount}}).ok());
    EXPECT_EQ(page().scripts.size(), 1u);
}

TEST_F(PushCommands, ClickedEventWaitsWhileTheHandOverMayNotHappen) {
    const Consent c = bound_and_running();
    const std::string event = json_dump(event_for(c.installation));
    put("open.json", event);
    struct Case {
        std::string what, method;
        Json data;
    };
    // Handing over needs a request that names the stored account, in a method that hands over.
    // Otherwise the file stays, byte for byte, for a later call that fits.
    const std::vector<Case> cases = {
        {"another account asks", "pushRendererReady", {{"accountId", kOtherAccount}}},
        {"no account in the request", "pushRendererReady", Json::object()},
        {"an account that is no UUID", "pushRendererReady", {{"accountId", "me"}}},
        {"a method that does not hand over", "getPushState", {{"accountId", kAccount}}},
        {"a method that does not hand over", "requestPushPermission", {{"accountId", kAccount}}},
        {"a method that does not hand over", "bindPushAccount", {{"accountId", kAccount}}},
    };
    for (const auto& k : cases) {
        ASSERT_TRUE(call(k.method, k.data).ok()) << k.what;
        EXPECT_EQ(read_file_capped(dir / "open.json", 1 << 16).value(), event) << k.what;
    }
    // A disabled consent or an ended receiver keep it too.
    Consent disabled = c;
    disabled.enabled = false;
    ASSERT_TRUE(save_consent(disabled, dir).ok());
    ASSERT_TRUE(call("pushRendererReady", {{"accountId", kAccount}}).ok());
    EXPECT_TRUE(has("open.json"));
    // Puts the enabled consent back, so that in the next step only the ended receiver can hold the
    // event back.
    ASSERT_TRUE(save_consent(c, dir).ok());
    child(0)->exit = host::ExitStatus{0, std::nullopt};
    ASSERT_TRUE(call("pushRendererReady", {{"accountId", kAccount}}).ok());
    EXPECT_TRUE(has("open.json"));
    EXPECT_TRUE(page().scripts.empty());
}

TEST_F(PushCommands, AnInstanceStartedByAClickHandsOverOnceItsBindingRuns) {
    // An earlier run left an enabled consent and a clicked event; this run holds no receiver.
    const Consent earlier = bound_and_running();
    // Drops the child without stop_receiver or a save, so the stored consent keeps its account,
    // its enabled flag and its generation.
    push->child.reset();
    const Json event = event_for(earlier.installation);
    put("open.json", json_dump(event));

    auto ready = call("pushRendererReady", {{"accountId", kAccount}});
    EXPECT_EQ((*ready)["receiverRunning"], false);
    EXPECT_TRUE(has("open.json"));
    EXPECT_TRUE(page().scripts.empty());

    auto bound = call("setPushBinding", binding_json(earlier.installation));
    ASSERT_TRUE(bound.ok());
    EXPECT_NE(stored()->generation, earlier.generation) << "the older receiver ends on the new generation";
    // setPushBinding hands over in the same call once its receiver runs, so the page need not
    // report ready a second time.
    EXPECT_EQ(page().scripts, std::vector<std::string>{push_open_script(event)});
    EXPECT_FALSE(has("open.json"));
}

// A stopped receiver is asked to end first, so it can withdraw its notifications; one that does
// not end within the grace is killed.
TEST_F(PushCommands, StopAsksFirstAndKillsAfterTheGrace) {
    bound_and_running();
    child(0)->end_on_signal = false;
    // The short grace keeps the test quick. The fake ignores signal 15 (terminate), so signal 9
    // (kill) must follow after 20 ms. The pointer is passed by reference and is null afterwards.
    stop_receiver(push->child, std::chrono::milliseconds(20));
    EXPECT_EQ(child(0)->signals, (std::vector<int>{15, 9}));
    EXPECT_TRUE(child(0)->destroyed);
    EXPECT_EQ(push->child, nullptr);
}

// --- pause ---------------------------------------------------------------------------------

TEST_F(PushCommands, PauseStopsTheReceiverAndRotatesOnlyTheGeneration) {
    const Consent before = bound_and_running();
    pause_push(app());
    EXPECT_EQ(child(0)->signals, std::vector<int>{15});
    EXPECT_EQ(push->child, nullptr);
    Consent after = *stored();
    EXPECT_NE(after.generation, before.generation);
    // Sets the one field that may differ back to its old value, so the comparison covers
    // everything else. Account, installation and enabled survive a pause, so a new binding can
    // start the receiver without asking again.
    after.generation = before.generation;
    EXPECT_EQ(after, before);
    EXPECT_EQ((*call("getPushState"))["receiverRunning"], false);

    // Nothing stored: nothing written.
    fs::remove_all(dir);
    pause_push(app());
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(PushCommands, TrayQuitLeavesTheReceiverAndPauseStopsItBeforeExiting) {
    const Consent before = bound_and_running();
    desktop::on_tray_menu_event(app(), "quit");
    EXPECT_EQ(host.loop.quit_code, 0);
    EXPECT_TRUE(running(0));
    // The kept generation matters as much as the running child: a new one would tell the receiver
    // to end.
    EXPECT_EQ(stored()->generation, before.generation);

    // Cleared so that the 0 checked below comes from the pause and not from the quit before it.
    host.loop.quit_code.reset();
    desktop::on_tray_menu_event(app(), "pause");
    EXPECT_EQ(host.loop.quit_code, 0);
    EXPECT_FALSE(running(0));
    EXPECT_NE(stored()->generation, before.generation);
}

}  // namespace
}  // namespace zanvo::push
