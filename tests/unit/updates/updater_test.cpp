/*
 * Checks which addresses an update package may come from, how the permitted origin is derived from
 * the feed address, what the HTTP client reports about heads and bodies, and how a staged package
 * lives on disk. The two address functions meet in the origin text: update_download_origin yields
 * the form that package_source_allowed takes as its second argument. The HTTP test drives a client
 * against a scripted server and records what its callbacks see. The staging test follows one
 * folder through creation, sealing, a move and removal.
 */
#include "updates/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "context/deploy_settings.hpp"
#include "fakes/http/scripted_server.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"

using namespace zanvo;
using namespace zanvo::updates;
namespace fs = std::filesystem;

TEST(PackageSource, Rule) {
    const std::string origin = "https://updates.zanvo.example";
    // An accepted path lies below this folder, trailing slash included: preview.exe beside it
    // shares only the text before that slash and is refused.
    const std::string dir = "/zanvo-chat/windows/preview/";
    struct Case {
        std::string url;
        bool ok;
    } cases[] = {
        {origin + dir + "zanvo-chat-0.19.0.exe", true},
        {origin + dir + "a.exe?x=1#frag", true},  // query and fragment are not examined
        {"https://updates.zanvo.example:443" + dir + "a.exe", true},  // the default port is no port
        {"HTTPS://Updates.Zanvo.Example" + dir + "a.exe", true},
        {origin + "/zanvo-chat/windows/stable/a.exe", false},
        {origin + "/zanvo-chat/windows/preview.exe", false},
        {origin + dir + "a.msi", false},
        {origin + dir + "a.exe/", false},
        {"http://updates.zanvo.example" + dir + "a.exe", false},
        {"https://updates.zanvo.example:8443" + dir + "a.exe", false},
        {"https://cdn.zanvo.example" + dir + "a.exe", false},
        {"https://updates.zanvo.example.evil.example" + dir + "a.exe", false},
        {"https://user@updates.zanvo.example" + dir + "a.exe", false},
        {origin + dir + "../../../other/a.exe", false},
        {origin + dir + "%2e%2e/%2E%2E/a.exe", false},
        {origin + dir + "..%2fa.exe", false},
        {origin + dir + "..%5Ca.exe", false},
        {"ftp://updates.zanvo.example" + dir + "a.exe", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(package_source_allowed(c.url, origin), c.ok) << c.url;

    // The test deployment's loopback origin keeps its port.
    EXPECT_TRUE(
        package_source_allowed("http://127.0.0.1:47810" + dir + "a.exe", "http://127.0.0.1:47810"));
    // The same host one port higher, 47811 against 47810, is already another origin, so the port
    // takes part in the comparison for loopback too.
    EXPECT_FALSE(
        package_source_allowed("http://127.0.0.1:47811" + dir + "a.exe", "http://127.0.0.1:47810"));

    // The origin as written: other spellings of the same address are other origins.
    const std::string loop = "http://127.0.0.1:47810";
    for (const std::string written :
         {"http://0x7f.1:47810", "http://127.1:47810", "http://2130706433:47810",
          "http://0177.0.0.1:47810", "http://127.0.0.1:047810", "http://127.0.0.1.:47810",
          "http://%31%32%37.0.0.1:47810", " http://127.0.0.1:47810"})
        EXPECT_FALSE(package_source_allowed(written + dir + "a.exe", loop)) << written;
    // The same rule for https: a final dot, a port with a leading zero (plain 443 is accepted
    // above) and %75, the escape for u, are each enough for a refusal.
    for (const std::string written : {"https://updates.zanvo.example.", "https://updates.zanvo.example:0443",
                                      "https://%75pdates.zanvo.example"})
        EXPECT_FALSE(package_source_allowed(written + dir + "a.exe", origin)) << written;
}

TEST(PackageSource, DownloadOriginFromTheEndpoint) {
    const std::string feed = "/zanvo-chat/windows/preview/latest.json";
    // The feed's path is cut off, leaving scheme and host. The second argument says whether plain
    // http to loopback is permitted.
    EXPECT_EQ(update_download_origin("https://updates.zanvo.example" + feed, false),
              "https://updates.zanvo.example");
    // Port 443 is https's default and is dropped, so both spellings of the endpoint give one
    // origin text.
    EXPECT_EQ(update_download_origin("https://updates.zanvo.example:443" + feed, false),
              "https://updates.zanvo.example");
    EXPECT_EQ(update_download_origin("http://127.0.0.1:47810" + feed, true),
              "http://127.0.0.1:47810");
    // An IPv6 host keeps its brackets, without which the port could not be told from the address.
    EXPECT_EQ(update_download_origin("http://[::1]:47810" + feed, true), "http://[::1]:47810");
    EXPECT_EQ(update_download_origin("http://127.0.0.1:47810" + feed, false), std::nullopt);
    // Even with the flag set, plain http stays limited to loopback hosts.
    EXPECT_EQ(update_download_origin("http://updates.zanvo.example" + feed, true), std::nullopt);
    EXPECT_EQ(update_download_origin("http://127.0.0.1.evil.example" + feed, true), std::nullopt);
    // User information makes the whole endpoint unusable instead of being stripped from the
    // origin.
    EXPECT_EQ(update_download_origin("https://u:p@updates.zanvo.example" + feed, false),
              std::nullopt);
    EXPECT_TRUE(compiled_update_download_origin()) << "the build's own endpoint is usable";

    // Loopback as the shared HTTP client counts it: an IP address, never a name.
    EXPECT_EQ(update_download_origin("http://127.255.0.9:47810" + feed, true), "http://127.255.0.9:47810");
    EXPECT_EQ(update_download_origin("http://localhost:47810" + feed, true), std::nullopt);
}

// What the updater relies on from the shared HTTP client, beyond that client's own tests: the
// announced length arrives with the head, before any of the body (the download's progress needs
// it); the feed's body-less 204 gives one head and succeeds; a body cut short of its announced
// length fails.
TEST(UpdaterHttp, LengthWithTheHeadEmptyAnswersAndShortBodies) {
    if (!deploy::kLoopbackHttp) GTEST_SKIP() << "plain loopback http needs the test deployment";
    // Each inner element is one write. /len announces 10 bytes, sends 5 with the head and 5 in a
    // second write; /short announces 10 and sends 3.
    const std::map<std::string, std::vector<fakes::Write>> routes = {
        {"/len", {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234"}, {"56789"}}},
        {"/none", {{"HTTP/1.1 204 No Content\r\n\r\n"}}},
        {"/short", {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n012"}}},
    };
    // The handler refers to routes, which is declared first and so outlives the server.
    fakes::ScriptedServer server([&](const fakes::Seen& s) -> std::vector<fakes::Write> {
        auto it = routes.find(s.path());
        if (it == routes.end()) return {{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}};
        return it->second;
    });
    auto client = http::make_curl_client("zanvo-test");
    http::Options opts;
    opts.allow_plain_http = true;

    struct Got {
        Status status;
        http::Head head;
        std::string body;
        int heads = 0;
        bool body_before_head = false;
    };
    auto get = [&](const std::string& path) {
        Got g;
        g.status = client->get(
            server.url(path), opts,
            [&](const http::Head& h) {
                g.head = h;
                ++g.heads;
                return true;
            },
            [&](std::string_view c) {
                // The order has to be noted while a chunk arrives; once the transfer is over, head
                // and body are both there and nothing tells which came first.
                if (g.heads == 0) g.body_before_head = true;
                g.body.append(c);
                return true;
            });
        return g;
    };

    auto len = get("/len");
    ASSERT_TRUE(len.status.ok()) << len.status.error();
    EXPECT_EQ(len.head.status, 200);
    EXPECT_EQ(len.head.content_length, 10u);
    EXPECT_FALSE(len.body_before_head);
    EXPECT_EQ(len.body, "0123456789");

    auto none = get("/none");
    EXPECT_TRUE(none.status.ok()) << none.status.error();
    EXPECT_EQ(none.head.status, 204);
    // An answer without a body must still reach the head callback, and just once.
    EXPECT_EQ(none.heads, 1);

    EXPECT_FALSE(get("/short").status.ok()) << "a body shorter than announced fails";

    // One entry for each get, in order, shows that the client did not repeat a request, not even
    // the one that failed.
    std::vector<std::string> paths;
    for (const auto& seen : server.seen()) paths.push_back(seen.path());
    EXPECT_EQ(paths, (std::vector<std::string>{"/len", "/none", "/short"}));
}

TEST(StagedPackage, APrivateExecutableThatGoesUnlessKept) {
    // The process id keeps test runs at the same time apart; the removal clears what an earlier
    // run with the same id left.
    const fs::path root = fs::temp_directory_path() / ("zanvo-stage-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // Declared outside the blocks because the path is looked at after the package object has
    // ended.
    fs::path kept;
    {
        auto p = StagedPackage::create(root);
        ASSERT_TRUE(p.ok()) << p.error();
        const fs::path exe = p->file();
        EXPECT_EQ(exe.filename(), "zanvo-chat-setup.exe");
        // Two levels up from the executable is root: the package's own folder lies between them.
        EXPECT_EQ(exe.parent_path().parent_path(), root);
        ASSERT_TRUE(p->append("package-").ok());
        ASSERT_TRUE(p->append("bytes").ok());
        ASSERT_TRUE(p->seal().ok());
        EXPECT_FALSE(p->append("more").ok()) << "sealed";
        EXPECT_EQ(*read_file_capped(exe, 100), "package-bytes");
        struct stat st {};
        ASSERT_EQ(::stat(exe.c_str(), &st), 0);
        // The mask drops the file type bits, leaving the permissions: all for the owner, none for
        // group and others.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat(exe.parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        auto other = StagedPackage::create(root);
        ASSERT_TRUE(other.ok());
        EXPECT_NE(other->file(), exe) << "each package has a folder of its own";
        // Saved before the move, after which other->file() names the folder taken over from p.
        const fs::path gone = other->file().parent_path();
        *other = std::move(*p);  // the replaced one goes
        EXPECT_FALSE(fs::exists(gone));
        EXPECT_EQ(other->file(), exe);
        kept = exe;
    }
    // Looks for the folder, not just the executable, so an empty folder left behind would fail
    // too.
    EXPECT_FALSE(fs::exists(kept.parent_path())) << "dropped with the object";

    {
        auto p = StagedPackage::create(root);
        ASSERT_TRUE(p.ok() && p->seal().ok());
        kept = p->file();
        p->keep();  // the installer runs from it
    }
    EXPECT_TRUE(fs::exists(kept));
    // After keep, no object removes the folder any more, so the test has to.
    fs::remove_all(root);
}
