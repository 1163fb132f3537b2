// The updater against the fake chat server's update feed over loopback: real HTTP, packages
// signed by the feed with the test deployment's key, and the stand-in installer really run.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "context/deploy_settings.hpp"
#include "host/process.hpp"
#include "support/files.hpp"
#include "updates/preview.hpp"

using namespace zanvo;
using namespace zanvo::updates;
namespace fs = std::filesystem;

namespace {

// The fake chat server as a child, on a free loopback port.
class FeedServer {
  public:
    FeedServer() {
        // The shell prints its own process id and then execs node, which keeps that id, so pid_
        // names the server itself and a signal reaches it directly.
        const std::string cmd = "echo $$; exec node '" ZANVO_SOURCE_DIR
                                "/tests/fakes/chat-server/server.mjs' --port 0 --ru-port 0";
        pipe_ = ::popen(cmd.c_str(), "r");
        char line[512];
        if (pipe_ && std::fgets(line, sizeof line, pipe_)) pid_ = std::atoi(line);
        // The second line is JSON that holds the origin. Parsing without exceptions turns bad text
        // into a non-object, which leaves origin empty, and SetUp reads that as a failed start.
        if (pipe_ && std::fgets(line, sizeof line, pipe_)) {
            auto j = Json::parse(line, nullptr, false);
            if (j.is_object()) origin = j.value("global", "");
        }
        // The port follows the last colon, so an origin that ends in ":4000" gives 4000.
        if (!origin.empty()) port = std::stoi(origin.substr(origin.rfind(':') + 1));
    }
    ~FeedServer() {
        // pclose waits for the child to exit, so the signal has to go first or this would hang on
        // a running server.
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        if (pipe_) ::pclose(pipe_);
    }
    // POST with a JSON body; answers the status code.
    int post(const std::string& path, const std::string& body) const {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return 0;
        }
        const std::string req =
            "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
            "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        if (::write(fd, req.data(), req.size()) < 0) return 0;
        // Zero-filled and read one byte short, so atoi below finds a terminator.
        char buf[64] = {};
        const auto n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        // "HTTP/1.1 " is 9 characters long, so the three status digits start at offset 9. An
        // answer of 12 bytes or fewer counts as 0, as a failed connection does.
        return n > 12 ? std::atoi(buf + 9) : 0;
    }

    std::string origin;
    int port = 0;

  private:
    FILE* pipe_ = nullptr;
    int pid_ = -1;
};

// Lets one comparison cover success and failure: a result becomes its JSON text, such as "0.19.0"
// with its quotes or null, and an error its message.
std::string outcome(const Result<Json>& r) { return r.ok() ? r->dump() : r.error(); }

}  // namespace

// Runs check and install against a live feed. SetUp starts the server and builds the client and
// launcher that hooks() lends to the updater; a test then picks the feed's variant with post()
// before it checks.
class UpdateFeed : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v node >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "node not installed";
        server = std::make_unique<FeedServer>();
        ASSERT_FALSE(server->origin.empty()) << "the fake chat server did not start";
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir = fs::temp_directory_path() / ("zanvo-feed-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        http = http::make_curl_client("zanvo-test");
        launcher = make_package_launcher(
            [this](const fs::path& program, const std::vector<std::string>& args) -> Status {
                host::ProcessSpec spec;
                spec.program = program.string();
                spec.args = args;
                spec.env["ZANVO_FAKE_INSTALLER_LOG"] = (dir / "installer.log").string();
                auto child = processes.spawn(spec);
                if (!child) return fail(child.error());
                installer = std::move(*child);
                return {};
            },
            [this](int code) { ended.push_back(code); });
    }
    void TearDown() override {
        server.reset();
        // dir is still empty when SetUp skipped the test or the server did not start.
        if (!dir.empty()) fs::remove_all(dir);
    }

    PreviewHooks hooks() {
        PreviewHooks h;
        h.build_updater = [this] {
            UpdaterSettings s;
            s.endpoints = {server->origin + "/zanvo-chat/windows/preview/latest.json"};
            s.pubkey = std::string(deploy::kUpdatePubkey);  // the test deployment's key
            // The client and the launcher are lent as raw pointers, so the fixture must outlive
            // the updater.
            UpdaterDeps d;
            d.http = http.get();
            d.launcher = launcher.get();
            // Older than the 0.19.0 that the feed offers, so the good variant counts as an update.
            d.current_version = *parse_semver("0.18.2");
            d.loopback_http = true;
            d.staging_root = dir / "stage";
            return build_updater(s, d);
        };
        h.dispatch_control = [this](const std::string& w) { words.push_back(w); };
        h.has_active_call = [] { return false; };
        h.pause_push = [] {};
        h.package_origin = server->origin;
        return h;
    }

    std::unique_ptr<FeedServer> server;
    fs::path dir;
    // Declared before the launcher, whose spawn callback uses it, and so destroyed after it.
    host::SystemProcesses processes;
    std::unique_ptr<http::Client> http;
    std::unique_ptr<PackageLauncher> launcher;
    std::unique_ptr<host::Child> installer;
    std::vector<int> ended;
    std::vector<std::string> words;
};

TEST_F(UpdateFeed, InstallsTheStandInInstallerPassively) {
    ASSERT_EQ(server->post("/__fake/updates",
                           R"({"variant":"good","package":"installer","chunkBytes":16})"),
              200);
    Download state;
    EXPECT_EQ(outcome(check_preview(state, hooks())), "\"0.19.0\"");
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words.front().rfind("download/", 0), 0u);
    EXPECT_EQ(words.back(), "download/100");

    EXPECT_EQ(outcome(install_preview(state, hooks())), "null");
    ASSERT_TRUE(installer);
    // The log can be relied on only once the installer has exited.
    auto st = installer->wait();
    ASSERT_TRUE(st.ok() && st->success());
    EXPECT_EQ(*read_file_capped(dir / "installer.log", 100), "/passive\n");
    EXPECT_EQ(ended, std::vector<int>{0});
}

TEST_F(UpdateFeed, BrokenVariantsAreRefused) {
    const std::string failed(kDownloadFailed), unknown(kUnknownSource);
    // The expected texts split three ways: a failed download, a refused source, and null where
    // there is nothing to install.
    const std::pair<const char*, std::string> cases[] = {
        {"tampered", failed},    {"other-key", failed},  {"bad-comment", failed},
        {"wrong-keyid", failed}, {"bad-base64", failed}, {"outside", unknown},
        {"msi", unknown},        {"old", "null"},        {"none", "null"},
    };
    for (const auto& [variant, expected] : cases) {
        ASSERT_EQ(server->post("/__fake/updates", std::string(R"({"variant":")") + variant + "\"}"),
                  200);
        // Fresh for each variant, so a package kept from one round cannot satisfy the next.
        Download state;
        EXPECT_EQ(outcome(check_preview(state, hooks())), expected) << variant;
        EXPECT_EQ(outcome(install_preview(state, hooks())), std::string(kNotDownloaded)) << variant;
    }
    EXPECT_FALSE(installer);
    // The folder need not exist if nothing was ever staged, so both absent and empty pass.
    EXPECT_TRUE(!fs::exists(dir / "stage") || fs::is_empty(dir / "stage"))
        << "a refused package leaves nothing on the disk";
}

TEST_F(UpdateFeed, UnknownLengthReportsZeroOnce) {
    ASSERT_EQ(
        server->post(
            "/__fake/updates",
            R"({"variant":"good","package":"bytes","chunkBytes":4096,"declareLength":false})"),
        200);
    Download state;
    EXPECT_EQ(outcome(check_preview(state, hooks())), "\"0.19.0\"");
    // Without a length there is no percentage to work out, so a single zero is the whole progress
    // report.
    EXPECT_EQ(words, std::vector<std::string>{"download/0"});
}
