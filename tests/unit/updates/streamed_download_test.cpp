// The package download through the real HTTP client over loopback: streamed to its staged file
// and checked as written, so resident memory stays flat for a package of a gigabyte; and a
// download that stalls ends once the application quits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "context/deploy_settings.hpp"
#include "fakes/http/scripted_server.hpp"
#include "support/http_client.hpp"
#include "unit/updates/signing.hpp"
#include "updates/preview.hpp"

using namespace zanvo;
using namespace zanvo::updates;
using namespace zanvo::updates::testing;
namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The test for Clang's __has_feature is nested because a compiler without it could not parse the
// call in the same condition as the defined check.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

const std::string kPath = "/zanvo-chat/windows/preview/zanvo-chat-0.19.0.exe";

// Serves `repeats` copies of `block` as one package to every connection.
class PatternServer {
  public:
    // Binds to port 0, so the system picks a free port, and getsockname reads it back for url().
    // The socket already listens before the thread starts, so a client may connect as soon as the
    // constructor returns.
    PatternServer(std::string block, std::uint64_t repeats)
        : block_(std::move(block)), repeats_(repeats) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The shutdown wakes the blocked accept4, whose error ends serve(); only then can the join
    // return. A connection still being served is not cut off by this.
    ~PatternServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + kPath; }

  private:
    // Handles one connection after another on the single thread.
    void serve() {
        for (;;) {
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::string in;
            char buf[4096];
            // Reads up to the blank line that ends the request header. The request itself is
            // ignored, since every path gets the same package.
            while (in.find("\r\n\r\n") == std::string::npos) {
                const auto r = ::read(c, buf, sizeof buf);
                if (r <= 0) break;
                in.append(buf, static_cast<std::size_t>(r));
            }
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                std::to_string(block_.size() * repeats_) + "\r\nConnection: close\r\n\r\n";
            // MSG_NOSIGNAL turns a client that hung up into a failed send instead of a SIGPIPE
            // that would kill the test process.
            bool ok = ::send(c, head.data(), head.size(), MSG_NOSIGNAL) >= 0;
            for (std::uint64_t i = 0; ok && i < repeats_; ++i)
                for (std::size_t at = 0; ok && at < block_.size();) {
                    // A send may take only part of the block, so the position advances by what was
                    // accepted. An error clears ok and ends both loops.
                    const auto w = ::send(c, block_.data() + at, block_.size() - at, MSG_NOSIGNAL);
                    ok = w > 0;
                    if (ok) at += static_cast<std::size_t>(w);
                }
            ::close(c);
        }
    }
    std::string block_;
    std::uint64_t repeats_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// The second number in statm is the count of resident pages, hence the multiplication by the page
// size.
std::uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Holds what the updater points to: the curl client, the launcher and the quit flag. It must
// outlive each updater it builds. The process id in the directory name keeps parallel runs apart.
struct Rig {
    TestKey key = TestKey::make();
    std::unique_ptr<http::Client> http = http::make_curl_client("zanvo-test");
    fs::path root = fs::temp_directory_path() / ("zanvo-streamed-" + std::to_string(::getpid()));
    std::atomic<bool> quitting{false};

    struct NoLauncher final : PackageLauncher {
        Status start(const fs::path&, const std::vector<std::string>&) override {
            return fail("unused");
        }
        void end_application(int) override {}
    } launcher;

    Rig() { fs::remove_all(root); }
    ~Rig() { fs::remove_all(root); }

    // The feed address only has to pass the settings check; the tests supply their Release
    // themselves and do not ask this feed. Plain http is accepted because loopback_http is set.
    std::unique_ptr<UpdateService> updater() {
        UpdaterSettings settings;
        settings.endpoints = {"http://127.0.0.1:1/zanvo-chat/windows/preview/latest.json"};
        settings.pubkey = key.setting();
        UpdaterDeps d;
        d.http = http.get();
        d.launcher = &launcher;
        d.current_version = *parse_semver("0.18.2");
        d.loopback_http = true;
        d.staging_root = root;
        // Reads the flag at each call, so a quit is noticed while a download is already running.
        d.cancelled = [this] { return quitting.load(); };
        auto built = build_updater(settings, d);
        EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error());
        return built ? std::move(*built) : nullptr;
    }
    // A root that does not exist counts as empty too.
    bool staging_empty() const { return !fs::exists(root) || fs::is_empty(root); }
};

}  // namespace

TEST(StreamedDownload, ResidentMemoryStaysFlatForAGigabytePackage) {
    if (!deploy::kLoopbackHttp) GTEST_SKIP() << "plain loopback http needs the test deployment";
    if (kAddressSanitizer) GTEST_SKIP() << "the sanitizer's quarantine keeps freed memory resident";
    std::string block(64 * 1024, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 31 + 7) & 0xff);
    // 16384 blocks of 65536 bytes.
    constexpr std::uint64_t kRepeats = 16 * 1024;  // 1 GiB
    constexpr std::uint64_t kSize = 64 * 1024 * kRepeats;

    Rig rig;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    // Hashes block by block, because building the whole package in memory would spoil the
    // measurement. For the same reason the test calls signature_file with the finished hash, not
    // sign_file, which wants the complete message.
    for (std::uint64_t i = 0; i < kRepeats; ++i)
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                                  block.size());
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, hash, sizeof hash);
    const std::string sig =
        signature_file(rig.key, std::string_view(reinterpret_cast<const char*>(hash), sizeof hash));

    PatternServer server(block, kRepeats);
    auto updater = rig.updater();
    ASSERT_TRUE(updater);
    const Release release{"0.19.0", server.url(), base64_encode(sig), std::nullopt};

    // Taken after the server and the updater exist, so their own memory is not counted as a rise.
    const std::uint64_t before = resident_bytes();
    std::uint64_t peak = before, received = 0, next_sample = 0;
    auto staged =
        updater->download(release, [&](std::uint64_t n, std::optional<std::uint64_t> total) {
            EXPECT_EQ(total, kSize);
            received += n;
            // Samples on the first chunk and then about every 16 MiB, roughly 64 times in all,
            // which keeps reading statm from slowing the transfer.
            if (received >= next_sample) {
                peak = std::max(peak, resident_bytes());
                next_sample = received + 16 * 1024 * 1024;
            }
        });
    // One more sample covers the work done after the last chunk.
    peak = std::max(peak, resident_bytes());
    ASSERT_TRUE(staged.ok()) << staged.error();
    EXPECT_EQ(received, kSize);
    EXPECT_EQ(fs::file_size(staged->file()), kSize);
    // peak starts at before and only grows, so the unsigned subtraction cannot wrap.
    const double rise_mb = static_cast<double>(peak - before) / (1024.0 * 1024.0);
    RecordProperty("resident_rise_mb", std::to_string(rise_mb));
    std::printf("resident memory: %.1f MB before, %.1f MB at most during a %llu MB download\n",
                static_cast<double>(before) / 1048576.0, static_cast<double>(peak) / 1048576.0,
                static_cast<unsigned long long>(kSize >> 20));
    // Holding the package in memory would add about 1024 MB, far above this limit, while buffers
    // and allocator noise fit below it.
    EXPECT_LT(peak - before, 20u * 1024 * 1024);

    // Installing checks the file once more, piece by piece.
    StagedPackage package = std::move(*staged);
    // Opening for both reading and writing does not truncate, so only the first byte changes, from
    // 7 to X, and the size stays right. Only reading the content again can show the difference.
    std::ofstream(package.file(), std::ios::binary | std::ios::in | std::ios::out).put('X');
    EXPECT_FALSE(updater->install(release, package).ok()) << "a file changed after the download";
}

TEST(StreamedDownload, AQuitEndsAStalledDownloadAndLeavesNothingBehind) {
    if (!deploy::kLoopbackHttp) GTEST_SKIP() << "plain loopback http needs the test deployment";
    Rig rig;
    const std::string package(4096, 'p');
    // Half the package, then a long stall before the rest.
    fakes::ScriptedServer server([&](const fakes::Seen&) -> std::vector<fakes::Write> {
        // The header promises 4096 bytes but the first write carries 2048, so the client has to
        // keep waiting for the rest.
        return {{"HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n" + package.substr(0, 2048)},
                {package.substr(2048), std::chrono::milliseconds(4000)}};
    });
    const Release release{"0.19.0", server.url(kPath), base64_encode(sign_file(rig.key, package)),
                          std::nullopt};

    Download state;
    PreviewHooks hooks;
    // The server's own address is the allowed origin here, so the package URL passes the source
    // rule.
    hooks.package_origin = server.url("");
    hooks.build_updater = [&]() -> Result<std::unique_ptr<UpdateService>> {
        // Answers the check with the prepared release, so no feed is needed, and passes download
        // and install on to the real updater, whose cancelling is under test.
        struct Offering final : UpdateService {
            std::unique_ptr<UpdateService> real;
            Release release;
            Result<std::optional<Release>> check() override {
                return std::optional<Release>(release);
            }
            Result<StagedPackage> download(const Release& r, const ChunkProgress& p) override {
                return real->download(r, p);
            }
            Status install(const Release& r, StagedPackage& p) override {
                return real->install(r, p);
            }
        };
        auto o = std::make_unique<Offering>();
        o->real = rig.updater();
        o->release = release;
        return std::unique_ptr<UpdateService>(std::move(o));
    };
    // The first piece has arrived: the application quits now.
    hooks.dispatch_control = [&](const std::string&) { rig.quitting = true; };
    // The first progress word sets the quit flag inside this call, and the real download sees it
    // through its cancelled hook during the stall.
    auto answer = check_preview(state, hooks);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), std::string(kDownloadFailed));
    EXPECT_TRUE(rig.staging_empty()) << "the partial package is removed";
    // Getting the lock shows that the failed check let go of the state, and the empty pending slot
    // that no half package is offered for installing.
    auto lock = state.try_lock();
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lock->pending());
}
