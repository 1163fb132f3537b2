/*
 * Exercises the profile transfer inside one process, with fakes for child processes, the
 * environment and the task runtime. Transition builds an install folder and its tests ask when
 * start-up hands over, what is spawned and when it is waited for; the profile reader is tested on
 * file descriptors of its own. Commands joins both: a profile is taken once, and finishing after
 * that writes the marker that stops later hand-overs. Tables that run on a fixture call TearDown
 * and SetUp for each case, so folders, processes and environment start afresh.
 */
#include "upgrade/transition.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

using namespace zanvo;
using namespace zanvo::upgrade;
namespace fs = std::filesystem;

namespace {

// A child that has already ended: wait and try_wait both give the status it was built with, but
// only wait is counted.
class FakeChild final : public host::Child {
  public:
    explicit FakeChild(host::ExitStatus s) : status_(s) {}
    pid_t pid() const override { return 4242; }
    Status write_stdin(std::string_view) override { return fail("no"); }
    void close_stdin() override {}
    Result<std::string> read_stdout(std::size_t) override { return fail("no"); }
    Result<std::string> read_stderr(std::size_t) override { return fail("no"); }
    Status terminate() override { return {}; }
    Status kill() override { return {}; }
    Result<host::ExitStatus> wait() override {
        ++*waits;
        return status_;
    }
    Result<std::optional<host::ExitStatus>> try_wait() override { return std::optional(status_); }
    // Points into the FakeProcesses that made the child, because the child may be gone when a test
    // looks at the count. It is null until spawn sets it, and wait needs it set.
    int* waits = nullptr;

  private:
    host::ExitStatus status_;
};

struct FakeProcesses final : host::Processes {
    // Left empty, it makes current_exe fail.
    std::optional<fs::path> exe;
    bool spawn_fails = false;
    // Exit code first, signal second: {3, nullopt} is an exit with 3, {nullopt, 9} an end by
    // signal 9.
    host::ExitStatus exit_status{0, std::nullopt};
    std::vector<host::ProcessSpec> spawned;
    int waits = 0;
    Result<std::unique_ptr<host::Child>> spawn(const host::ProcessSpec& spec) override {
        // Recorded before the failure check, so a start that fails still counts as an attempt.
        spawned.push_back(spec);
        if (spawn_fails) return fail("exec failed");
        auto c = std::make_unique<FakeChild>(exit_status);
        c->waits = &waits;
        return std::unique_ptr<host::Child>(std::move(c));
    }
    Result<fs::path> current_exe() override {
        if (!exe) return fail("no exe");
        return *exe;
    }
};

struct Env {
    std::map<std::string, std::string> vars;
    // The returned function refers to this Env, which must outlive it, and sees later changes to
    // vars. A variable set to empty text is found, unlike a missing one; the APPIMAGE cases depend
    // on that difference.
    EnvLookup lookup() const {
        return [this](const char* n) -> std::optional<std::string> {
            auto it = vars.find(n);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    }
};

// Makes missing parent folders too, so a test can place the marker before a data folder exists.
void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "";
}

// An install folder with the program and its resource, and a local data folder.
class Transition : public ::testing::Test {
  public:
    void SetUp() override {
        root = fs::temp_directory_path() / ("zanvo-transition-" + std::to_string(::getpid()));
        fs::remove_all(root);
        app = root / "app";
        touch(app / "zanvo-chat");
        touch(app / "chat-transition.exe");
        touch(app / "resources/zanvo-transition-v1");
        // Replaced as a whole, so recorded starts, wait counts and failure switches from an
        // earlier table case do not carry over.
        processes = FakeProcesses();
        processes.exe = app / "zanvo-chat";
        env = Env();
        env.vars["LOCALAPPDATA"] = (root / "local").string();
        // Only a path: the marker's absence is the starting state in which a hand-over is
        // possible.
        marker = root / "local/com.zanvo.chat.preview.quelt/profile-transition-v1";
    }
    void TearDown() override {
        // Emptying a folder needs write and search permission on it, so the owner's are put back
        // on root first.
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root);
    }
    bool hand_over(std::vector<std::string> argv = {"zanvo-chat"}) {
        return hand_over_to_transition_helper(argv, processes, env.lookup());
    }

    fs::path root, app, marker;
    FakeProcesses processes;
    Env env;
};

// A file descriptor reading the given bytes.
struct BytesFd {
    explicit BytesFd(const std::string& bytes) {
        path = fs::temp_directory_path() /
               ("zanvo-profile-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before it is opened for reading. A pipe could block here on the larger profiles, with
        // nobody reading yet.
        std::ofstream(path, std::ios::binary) << bytes;
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~BytesFd() {
        ::close(fd);
        fs::remove(path);
    }
    fs::path path;
    int fd;
    // The process id alone would not do: Commands::transfer builds the new object before the old
    // one is destroyed, and with equal names the old destructor would remove the new file.
    static inline int counter = 0;
};

// Folds both results into one text for comparing. They cannot be confused: a JSON text would be
// dumped with quotes, while an error such as Inactive comes without them.
std::string outcome(const Result<Json>& r) { return r.ok() ? r->dump() : r.error(); }

}  // namespace

TEST_F(Transition, MarkerPathFromTheLocalDataFolder) {
    EXPECT_EQ(transition_marker_path(env.lookup()), marker);
    Env none;
    // A relative folder is refused, since it would mean a different place for each working
    // directory.
    none.vars["LOCALAPPDATA"] = "relative/dir";
    EXPECT_EQ(transition_marker_path(none.lookup()), std::nullopt);
    // Without a place for the marker there is no hand-over, although the transfer program and its
    // resource are installed.
    EXPECT_FALSE(hand_over_to_transition_helper({"zanvo-chat"}, processes, none.lookup()));
    EXPECT_TRUE(processes.spawned.empty());
}

TEST(ProcessArguments, AsTheSystemGaveThem) {
    const auto args = process_arguments();
    ASSERT_FALSE(args.empty());
    // The name of the test executable itself, so renaming that build target means changing this
    // line.
    EXPECT_EQ(fs::path(args[0]).filename(), "upgrade_tests");
    for (const auto& a : args) EXPECT_EQ(a.find('\0'), std::string::npos);
}

// Links are treated differently for the two files: the resource may be reached through one, the
// program may not.
TEST_F(Transition, HelperCountsOnlyAsAPlainFileWithItsResource) {
    struct Case {
        const char* name;
        std::function<void()> change;
        bool present;
    } cases[] = {
        {"both files", [] {}, true},
        {"resource through a link",
         [&] {
             fs::rename(app / "resources/zanvo-transition-v1", app / "resources/real");
             fs::create_symlink(app / "resources/real", app / "resources/zanvo-transition-v1");
         },
         true},
        {"no resource", [&] { fs::remove(app / "resources/zanvo-transition-v1"); }, false},
        {"resource is a folder",
         [&] {
             fs::remove(app / "resources/zanvo-transition-v1");
             fs::create_directory(app / "resources/zanvo-transition-v1");
         },
         false},
        {"no program", [&] { fs::remove(app / "chat-transition.exe"); }, false},
        {"program is a folder",
         [&] {
             fs::remove(app / "chat-transition.exe");
             fs::create_directory(app / "chat-transition.exe");
         },
         false},
        {"program is a link",
         [&] {
             fs::rename(app / "chat-transition.exe", app / "real.exe");
             fs::create_symlink(app / "real.exe", app / "chat-transition.exe");
         },
         false},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        // Must come after SetUp, which would put back the files that the case takes away.
        c.change();
        EXPECT_EQ(transition_helper_path(app / "zanvo-chat").has_value(), c.present) << c.name;
        // The path lookup and the whole hand-over have to agree, so a missing or refused program
        // also means that start-up goes on.
        EXPECT_EQ(hand_over(), c.present) << c.name;
    }
    EXPECT_EQ(transition_helper_path(std::nullopt), std::nullopt);
    // A bare name is refused, so a helper is looked for only beside an absolute executable path.
    EXPECT_EQ(transition_helper_path(fs::path("zanvo-chat")), std::nullopt);
}

TEST_F(Transition, HandOverStartsTheProgramWithoutElectronNode) {
    EXPECT_TRUE(hand_over());
    ASSERT_EQ(processes.spawned.size(), 1u);
    const auto& spec = processes.spawned[0];
    EXPECT_EQ(spec.program, (app / "chat-transition.exe").string());
    EXPECT_EQ(spec.args, std::vector<std::string>{"--transition-v1"});
    EXPECT_EQ(spec.in, host::Stdio::Inherit);
    EXPECT_EQ(spec.out, host::Stdio::Inherit);
    EXPECT_EQ(spec.err, host::Stdio::Inherit);
    // The map holds changes to the inherited environment, not all of it. Its one entry has no
    // value, which asks for the variable to be removed.
    ASSERT_EQ(spec.env.size(), 1u);
    EXPECT_EQ(spec.env.at("ELECTRON_RUN_AS_NODE"), std::nullopt);
    EXPECT_EQ(processes.waits, 0) << "without APPIMAGE the program is not waited for";
}

TEST_F(Transition, HandOverDecisions) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::function<void(Transition&)> setup;
        // Two results are needed because an attempt can fail: "start fails" expects a recorded
        // start but no hand-over, and start-up then goes on.
        bool handed_over;
        bool spawned;
    } cases[] = {
        {"switch first", {"zanvo-chat", "--zanvo-profile-stdin"}, [](Transition&) {}, false, false},
        {"switch later",
         {"zanvo-chat", "--notification", "--zanvo-profile-stdin"},
         [](Transition&) {},
         true,
         true},
        {"switch with a suffix",
         {"zanvo-chat", "--zanvo-profile-stdin=1"},
         [](Transition&) {},
         true,
         true},
        {"marker file", {"zanvo-chat"}, [](Transition& t) { touch(t.marker); }, false, false},
        {"marker folder",
         {"zanvo-chat"},
         [](Transition& t) { fs::create_directories(t.marker); },
         false,
         false},
        {"marker dangling link",
         {"zanvo-chat"},
         [](Transition& t) {
             fs::create_directories(t.marker.parent_path());
             // Following this link leads nowhere, so a plain exists would answer false. The link
             // itself has to count as the marker.
             fs::create_symlink(t.root / "nowhere", t.marker);
         },
         false,
         false},
        {"no executable path",
         {"zanvo-chat"},
         [](Transition& t) { t.processes.exe.reset(); },
         false,
         false},
        {"start fails",
         {"zanvo-chat"},
         [](Transition& t) { t.processes.spawn_fails = true; },
         false,
         true},
        {"APPIMAGE, exit 0",
         {"zanvo-chat"},
         [](Transition& t) { t.env.vars["APPIMAGE"] = ""; },
         true,
         true},
        {"APPIMAGE, exit 3",
         {"zanvo-chat"},
         [](Transition& t) {
             t.env.vars["APPIMAGE"] = "/x.AppImage";
             t.processes.exit_status = {3, std::nullopt};
         },
         false,
         true},
        {"APPIMAGE, killed",
         {"zanvo-chat"},
         [](Transition& t) {
             t.env.vars["APPIMAGE"] = "1";
             // Ended by a signal, so there is no exit code at all, and that must not pass for
             // zero.
             t.processes.exit_status = {std::nullopt, 9};
         },
         false,
         true},
        {"APPIMAGE, start fails",
         {"zanvo-chat"},
         [](Transition& t) {
             t.env.vars["APPIMAGE"] = "1";
             t.processes.spawn_fails = true;
         },
         false,
         true},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        c.setup(*this);
        EXPECT_EQ(hand_over(c.argv), c.handed_over) << c.name;
        EXPECT_EQ(processes.spawned.size(), c.spawned ? 1u : 0u) << c.name;
        // One wait if APPIMAGE is set and the start worked: exit 3 gives 1, "start fails" gives 0
        // with or without APPIMAGE. The formula ignores switch and marker, so a new case combining
        // one of them with APPIMAGE would need it extended.
        EXPECT_EQ(processes.waits, env.vars.count("APPIMAGE") && !processes.spawn_fails ? 1 : 0)
            << c.name;
        EXPECT_FALSE(fs::exists(marker.parent_path() / "x")) << "nothing written";
    }
}

TEST(Profile, Rules) {
    const std::string pair = R"(["zanvo_chat_token","t"])";
    // Spaces after the array bring the text to an exact size without changing its value, so the
    // same profile passes at the limit and fails one byte above it. The size must be no smaller
    // than the unpadded text, or the unsigned subtraction wraps round.
    auto padded = [&](std::size_t size) {
        std::string s = "[" + pair + "]";
        s.append(size - s.size(), ' ');
        return s;
    };
    // As many closing as opening brackets, so no syntax error is involved in the refusal.
    std::string deep(129, '[');
    deep += std::string(129, ']');
    struct Case {
        const char* name;
        std::string bytes;
        // Either the compact dump of the accepted profile or the error text, as outcome gives
        // them.
        std::string expected;
    } cases[] = {
        {"exactly the limit", padded(kProfileLimit), "[" + pair + "]"},
        {"one byte more", padded(kProfileLimit + 1), "Profile too large"},
        {"far more", padded(kProfileLimit + 70000), "Profile too large"},
        {"empty array", " \n[]\t", "[]"},
        {"order and repeated keys kept", R"([["b","1"],["a","2"],["b","3"]])",
         R"([["b","1"],["a","2"],["b","3"]])"},
        {"empty input", "", "Invalid profile"},
        {"white space only", "  \n", "Invalid profile"},
        {"object", R"({"a":"b"})", "Invalid profile"},
        {"pair of three", R"([["a","b","c"]])", "Invalid profile"},
        {"pair of one", R"([["a"]])", "Invalid profile"},
        {"value not a text", R"([["a",1]])", "Invalid profile"},
        {"pair not an array", R"(["a"])", "Invalid profile"},
        {"text after it", "[] []", "Invalid profile"},
        {"byte-order mark", "\xEF\xBB\xBF[]", "Invalid profile"},
        {"invalid UTF-8", "[[\"a\",\"\xFF\"]]", "Invalid profile"},
        {"nested too deep", deep, "Invalid profile"},
    };
    for (const auto& c : cases) {
        BytesFd in(c.bytes);
        EXPECT_EQ(outcome(read_stdin_profile(in.fd)), c.expected) << c.name;
    }
    // No open file has descriptor -1, so the read itself fails, which is reported differently from
    // bad content.
    EXPECT_EQ(outcome(read_stdin_profile(-1)), "Profile unavailable");
}

// Runs blocking tasks at once on a thread of its own, or drops them.
struct TestRuntime final : host::Runtime {
    // When set, a blocking task is destroyed without having run.
    bool drop = false;
    // Counts dropped tasks too. SetUp does not reset it, so it adds up over the cases of a table.
    int blocking = 0;
    void spawn(std::function<void()> task) override { task(); }
    void spawn_blocking(std::function<void()> task) override {
        ++blocking;
        if (drop) return;
        // Joining at once means the task has ended before spawn_blocking returns, which keeps
        // these tests free of timing.
        std::thread(std::move(task)).join();
    }
};

class Commands : public Transition {
  public:
    // Turns the callback into a return value by waiting for it. Exactly one answer is required:
    // none would block here, and a second set_value on the promise would throw.
    std::string take(ProfileTransfer& t) {
        std::promise<Result<Json>> p;
        t.take_upgrade(runtime, [&](Result<Json> r) { p.set_value(std::move(r)); });
        return outcome(p.get_future().get());
    }
    // The transfer reads from the descriptor held in the member, so another call here closes the
    // one given to an earlier transfer. Make a second transfer only when the first has done its
    // reading.
    ProfileTransfer transfer(const std::string& profile,
                             std::vector<std::string> argv = {"zanvo-chat",
                                                              "--zanvo-profile-stdin"}) {
        in = std::make_unique<BytesFd>(profile);
        return ProfileTransfer(std::move(argv), processes, env.lookup(), in->fd);
    }
    TestRuntime runtime;
    std::unique_ptr<BytesFd> in;
};

TEST_F(Commands, TakeOnceThenFinishWritesTheMarker) {
    auto t = transfer(R"([["k","v"]])");
    EXPECT_TRUE(t.profile_stdin_active());
    // An active transfer is not enough to finish; a take must have come first.
    EXPECT_EQ(outcome(t.finish_upgrade()), "Inactive") << "nothing taken yet";
    EXPECT_EQ(take(t), R"([["k","v"]])");
    EXPECT_EQ(take(t), "null");
    EXPECT_EQ(runtime.blocking, 1) << "standard input is read once";
    // Taking alone leaves no marker, so a start that ends before finishing can be followed by
    // another transfer.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(outcome(t.finish_upgrade()), "null");
    EXPECT_TRUE(fs::is_regular_file(marker));
    // The marker carries no content; its existence is the whole message.
    EXPECT_EQ(fs::file_size(marker), 0u);
    // The switch is still in the arguments, so it is the new marker that turns the transfer off.
    EXPECT_FALSE(t.profile_stdin_active());
    EXPECT_EQ(outcome(t.finish_upgrade()), "Inactive") << "the marker now exists";
    EXPECT_EQ(take(t), "null");
}

TEST_F(Commands, FailedReadStillCountsAsTaken) {
    // Well-formed JSON, but an object where an array of pairs is needed.
    auto t = transfer("{}");
    EXPECT_EQ(take(t), "Invalid profile");
    EXPECT_EQ(take(t), "null");
    EXPECT_FALSE(fs::exists(marker)) << "a refused profile writes nothing";
    // Whether the import worked is the page's business.
    EXPECT_EQ(outcome(t.finish_upgrade()), "null");
}

// Each case takes away one condition of an active transfer and leaves the others in place. Taking
// then gives null, not an error, while finishing is refused.
TEST_F(Commands, WithoutAPendingTransfer) {
    struct Case {
        const char* name;
        std::function<void(Commands&)> setup;
        std::vector<std::string> argv;
    } cases[] = {
        {"no switch", [](Commands&) {}, {"zanvo-chat"}},
        {"switch not first", [](Commands&) {}, {"zanvo-chat", "--x", "--zanvo-profile-stdin"}},
        {"transfer done",
         [](Commands& c) { touch(c.marker); },
         {"zanvo-chat", "--zanvo-profile-stdin"}},
        {"no program",
         [](Commands& c) { fs::remove(c.app / "chat-transition.exe"); },
         {"zanvo-chat", "--zanvo-profile-stdin"}},
        {"program is a link",
         [](Commands& c) {
             fs::rename(c.app / "chat-transition.exe", c.app / "real.exe");
             fs::create_symlink(c.app / "real.exe", c.app / "chat-transition.exe");
         },
         {"zanvo-chat", "--zanvo-profile-stdin"}},
        {"no local data folder",
         [](Commands& c) { c.env.vars.clear(); },
         {"zanvo-chat", "--zanvo-profile-stdin"}},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        c.setup(*this);
        auto t = transfer("[]", c.argv);
        EXPECT_EQ(take(t), "null") << c.name;
        EXPECT_EQ(outcome(t.finish_upgrade()), "Inactive") << c.name;
        // Because the counter runs on through the loop, zero here means that no case so far has
        // touched standard input.
        EXPECT_EQ(runtime.blocking, 0) << c.name;
    }
}

TEST_F(Commands, ConcurrentTakesReadOnce) {
    auto t = transfer(R"([["k","v"]])");
    host::ThreadPoolRuntime pool(4);
    // Sized before the threads start and not changed afterwards, so their references into it stay
    // valid.
    std::vector<std::promise<Result<Json>>> answers(8);
    std::vector<std::thread> callers;
    for (auto& p : answers)
        callers.emplace_back(
            [&] { t.take_upgrade(pool, [&p](Result<Json> r) { p.set_value(std::move(r)); }); });
    // This only ensures that the requests were made. Answers may still be on their way from the
    // pool, and the futures below wait for them.
    for (auto& c : callers) c.join();
    int profiles = 0;
    for (auto& p : answers) {
        auto r = p.get_future().get();
        ASSERT_TRUE(r.ok());
        // Adds 1 for a profile and 0 for null, so a sum of 1 over eight answers means one caller
        // got the profile and seven got null.
        profiles += r->is_array();
    }
    EXPECT_EQ(profiles, 1);
}

TEST_F(Commands, DroppedReadAnswersProfileUnavailable) {
    auto t = transfer("[]");
    runtime.drop = true;
    // The answer has to come although the task never ran; otherwise this call would wait for ever.
    EXPECT_EQ(take(t), "Profile unavailable");
    // A lost read is not given back: the one take is used up all the same.
    EXPECT_TRUE(t.profile_taken());
}

TEST_F(Commands, FinishFailures) {
    auto t = transfer("[]");
    // Without a successful take first, finish would answer Inactive and never get as far as the
    // folder.
    ASSERT_EQ(take(t), "[]");
    // The identifier folder's place is taken by a file.
    touch(root / "local/com.zanvo.chat.preview.quelt");
    EXPECT_EQ(outcome(t.finish_upgrade()), "Profile directory unavailable");
    fs::remove(root / "local/com.zanvo.chat.preview.quelt");

    // A folder that can be made whose marker name no longer fits in a path (this also binds
    // root, which file permissions do not).
    fs::path local = root / "local";
    const std::size_t parent_extra = std::string("/com.zanvo.chat.preview.quelt").size();
    while (local.string().size() + parent_extra < 4096 - 30) local /= std::string(200, 'd');
    local /= std::string(4096 - 10 - parent_extra - local.string().size(), 'e');
    env.vars["LOCALAPPDATA"] = local.string();
    auto longer = transfer("[]");
    // A marker path too long to look up must count as no marker, or the transfer would be inactive
    // and the write never tried.
    ASSERT_TRUE(longer.profile_stdin_active());
    ASSERT_EQ(take(longer), "[]");
    // The folder's path comes to 4087 characters and fits into the 4096 that Linux allows, but the
    // marker adds 22 and makes 4109. The folder can therefore be made and only the file fails,
    // hence an error other than the one above.
    EXPECT_EQ(outcome(longer.finish_upgrade()), "Cannot finish transition");
}
