// The HTTP client against a scripted loopback server: what goes on the wire, heads and
// streamed bodies, time-outs, redirects, plain http and certificate checks.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "context/deploy_settings.hpp"
#include "fakes/http/scripted_server.hpp"
#include "support/http_client.hpp"

using namespace zanvo;
using namespace zanvo::http;
using namespace zanvo::fakes;
using namespace std::chrono_literals;

namespace {

// Answers every request with the same writes, whatever was asked.
ScriptedServer::Script always(std::vector<Write> writes) {
    return [writes](const Seen&) { return writes; };
}

// The extra spaces around the type are there to be trimmed, and its mixed case to be kept. A
// chunked body has no Content-Length, so the head reports no length.
const std::string kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type:  Text/Event-Stream; charset=utf-8 \r\n"
    "Transfer-Encoding: chunked\r\n\r\n";
// The size is in hexadecimal and counts the data only: "one " becomes "4\r\none \r\n". Text of
// size zero would produce the chunk that ends the body, which the tests write out by hand.
std::string chunk(const std::string& s) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", s.size());
    return size + s + "\r\n";
}

// The loopback servers here speak plain http, which only a test deployment allows.
#define NEEDS_LOOPBACK_HTTP() \
    if (!deploy::kLoopbackHttp) GTEST_SKIP() << "plain loopback http needs the test deployment"

// Options for the plain-http servers of these tests; only the read time-out varies between them.
Options loopback(std::chrono::milliseconds read = 2000ms) {
    Options o;
    o.connect_timeout = 2000ms;
    o.read_timeout = read;
    o.allow_plain_http = true;
    return o;
}

struct Outcome {
    Status status;
    std::vector<Head> heads;
    std::string body;
};

// Sends one request with a new client and gathers everything it reports. Both callbacks return
// true to go on. They write to the local outcome by reference, which is why it is read only after
// send() has returned.
Outcome fetch(const Request& r, const std::string& agent = {}) {
    Outcome o;
    auto client = make_curl_client(agent);
    o.status = client->send(
        r,
        [&](const Head& h) {
            o.heads.push_back(h);
            return true;
        },
        [&](std::string_view piece) {
            o.body.append(piece);
            return true;
        });
    return o;
}

}  // namespace

TEST(HttpClient, StreamedGetReportsTheHeadAndEveryPiece) {
    NEEDS_LOOPBACK_HTTP();
    // The pauses split the body over several writes, so it has to be put together from pieces that
    // arrive at different times.
    ScriptedServer server(always({{kStreamHead}, {chunk("one ")}, {chunk("two"), 30ms}, {"0\r\n\r\n", 30ms}}));
    Request r;
    r.url = server.url("/events");
    r.options = loopback();
    auto o = fetch(r);
    ASSERT_TRUE(o.status.ok()) << o.status.error();
    ASSERT_EQ(o.heads.size(), 1u);
    EXPECT_EQ(o.heads[0].status, 200);
    EXPECT_EQ(o.heads[0].content_type, "Text/Event-Stream; charset=utf-8");  // case kept
    EXPECT_FALSE(o.heads[0].content_length);
    EXPECT_EQ(o.body, "one two");
}

TEST(HttpClient, PostSendsJsonAndOnlyTheGivenHeaders) {
    NEEDS_LOOPBACK_HTTP();
    ScriptedServer server(always({{"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"}}));
    Request r;
    r.method = Method::Post;
    r.url = server.url("/ack");
    r.headers = {{"Authorization", "Push secret-token", true}};
    r.json_body = R"({"event_id":"x"})";
    r.options = loopback();
    auto o = fetch(r);
    ASSERT_TRUE(o.status.ok()) << o.status.error();
    EXPECT_EQ(o.heads.at(0).status, 204);
    EXPECT_EQ(o.heads.at(0).content_length, 0u);
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].head.starts_with("POST /ack HTTP/1.1\r\n")) << seen[0].head;
    EXPECT_NE(seen[0].head.find("\r\nAuthorization: Push secret-token\r\n"), std::string::npos);
    EXPECT_NE(seen[0].head.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    // Neither of these was given by the caller, so neither may be added on the way out.
    EXPECT_EQ(seen[0].head.find("Expect:"), std::string::npos);
    EXPECT_EQ(seen[0].head.find("User-Agent:"), std::string::npos);
    EXPECT_EQ(seen[0].body, R"({"event_id":"x"})");

    // The same request with an agent name; the server's record grows, so this one is at index 1.
    fetch(r, "Zanvo Chat/0.18.2");
    EXPECT_NE(server.seen().at(1).head.find("\r\nUser-Agent: Zanvo Chat/0.18.2\r\n"), std::string::npos);
}

TEST(HttpClient, RedirectIsAnAnswerNotFollowed) {
    NEEDS_LOOPBACK_HTTP();
    ScriptedServer server([](const Seen& s) -> std::vector<Write> {
        // A real answer waits at the target. A client that followed the redirect would report 200
        // and leave a second request in the record.
        if (s.head.starts_with("GET /elsewhere")) return {{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}};
        return {{"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n"}};
    });
    Request r;
    r.url = server.url("/events");
    r.options = loopback();
    auto o = fetch(r);
    ASSERT_TRUE(o.status.ok()) << o.status.error();
    EXPECT_EQ(o.heads.at(0).status, 302);
    EXPECT_EQ(server.seen().size(), 1u);
}

TEST(HttpClient, ReadTimeoutLimitsEachWaitNotTheWhole) {
    NEEDS_LOOPBACK_HTTP();
    struct Case {
        const char* what;
        std::vector<Write> writes;
        std::optional<std::chrono::milliseconds> total;
        bool ok;
    };
    // Eight pieces and the end, each after 100 ms, take about 900 ms. That is more than the 400 ms
    // read time-out, yet no single wait comes near it; only a total of 400 ms stops such a stream.
    const auto piece = [](int n) {
        std::vector<Write> w{{kStreamHead}};
        for (int i = 0; i < n; ++i) w.push_back({chunk("."), 100ms});
        w.push_back({"0\r\n\r\n", 100ms});
        return w;
    };
    const std::vector<Case> cases = {
        {"no head", {{"HTTP/1.1 200 OK\r\n", 0ms}}, std::nullopt, false},
        {"head, then silence", {{kStreamHead}, {chunk("a")}}, std::nullopt, false},
        {"steady pieces outlast one wait", piece(8), std::nullopt, true},
        {"steady pieces outlast the total", piece(8), 400ms, false},
    };
    for (const auto& c : cases) {
        ScriptedServer server(always(c.writes), 3000ms);
        Request r;
        r.url = server.url("/events");
        r.headers = {{"Authorization", "Push hidden-value", true}};
        r.options = loopback(400ms);
        r.options.total_timeout = c.total;
        auto o = fetch(r);
        EXPECT_EQ(o.status.ok(), c.ok) << c.what;
        if (!o.status.ok()) {
            // Error text may end up in a log, so it must not carry the value of a header marked as
            // sensitive.
            EXPECT_EQ(o.status.error().find("hidden-value"), std::string::npos) << c.what;
        }
    }
}

// Every case has to fail in any deployment, so this test is not skipped where loopback http is
// off. The server listens all the while, and its empty record at the end shows that the refusal
// came before anything was sent.
TEST(HttpClient, RefusedBeforeAnyRequest) {
    ScriptedServer server(always({{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}));
    // Cuts the known prefix off the server's address to leave its port, so that the other URLs
    // lead to the same listening server.
    const auto port = server.url("").substr(std::string("http://127.0.0.1:").size());
    struct Case {
        const char* what;
        std::string url;
        bool allow_plain;
        std::vector<Header> headers;
    };
    // Apart from the first case plain http is allowed, so each later refusal has its own cause.
    // The name localhost is refused although it usually leads to the same machine: permission
    // covers literal loopback addresses only.
    const std::vector<Case> cases = {
        {"plain http not allowed", server.url("/"), false, {}},
        {"plain http to a name", "http://localhost:" + port + "/", true, {}},
        {"another scheme", "ftp://127.0.0.1:" + port + "/", true, {}},
        {"not a URL", "::", true, {}},
        {"line break in a value", server.url("/"), true, {{"X-A", "a\r\nX-B: b", true}}},
        {"bad name", server.url("/"), true, {{"X A", "b", false}}},
    };
    for (const auto& c : cases) {
        Request r;
        r.url = c.url;
        r.headers = c.headers;
        r.options = loopback();
        r.options.allow_plain_http = c.allow_plain;
        auto o = fetch(r);
        EXPECT_FALSE(o.status.ok()) << c.what;
        EXPECT_TRUE(o.heads.empty()) << c.what;
    }
    EXPECT_TRUE(server.seen().empty());
}

TEST(HttpClient, UntrustedCertificateFails) {
    ScriptedServer server(always({{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}), 0ms, true);
    Request r;
    // With https the plain-http rule doesn't apply, so this runs in any deployment and the failure
    // can be traced to the certificate.
    r.url = server.url("/", "https");
    r.options = loopback();
    auto o = fetch(r);
    EXPECT_FALSE(o.status.ok());
    EXPECT_NE(o.status.error().find("certificate"), std::string::npos) << o.status.error();
    EXPECT_TRUE(o.heads.empty());
    EXPECT_TRUE(server.seen().empty());  // nothing was sent over the untrusted connection
}

TEST(HttpClient, NoHeadBeforeTheFinalAnswer) {
    NEEDS_LOOPBACK_HTTP();
    // The interim answer has a head of its own, but callers must see just the final one; a caller
    // that acted on the first head would take 100 for the result.
    ScriptedServer server(always({{"HTTP/1.1 100 Continue\r\n\r\n"},
                                  {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\nno", 20ms}}));
    Request r;
    r.url = server.url("/");
    r.options = loopback();
    auto o = fetch(r);
    ASSERT_TRUE(o.status.ok()) << o.status.error();
    ASSERT_EQ(o.heads.size(), 1u);
    EXPECT_EQ(o.heads[0].status, 401);
    EXPECT_EQ(o.heads[0].content_length, 2u);
    EXPECT_EQ(o.body, "no");
}

// The loop form: the body waits for read(), and the read time-out runs only meanwhile.
TEST(HttpTransfers, BodyIsReadOnlyWhenAskedFor) {
    NEEDS_LOOPBACK_HTTP();
    ScriptedServer server(always({{kStreamHead + chunk("first")}, {chunk("second"), 50ms},
                                  {"0\r\n\r\n", 50ms}}));
    auto engine = CurlTransfers::create();
    ASSERT_TRUE(engine);
    std::vector<std::string> got;
    std::optional<Status> done;
    bool headed = false;
    std::unique_ptr<Transfer> t;
    Handlers h;
    h.on_head = [&](const Head&) { return headed = true; };
    h.on_piece = [&](std::string_view p) { got.emplace_back(p); };
    h.on_done = [&](const Status& s) { done = s; };
    Request r;
    r.url = server.url("/events");
    // Shorter than the 700 ms of idling below, so a time-out that also ran between reads would
    // fail the transfer.
    r.options = loopback(300ms);
    t = engine->start(r, std::move(h));

    // Drives the engine in short waits until the condition holds. After 5 s it gives up, so a
    // missing callback shows as a failed check and not as a hang.
    const auto until = [&](auto pred) {
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!pred() && std::chrono::steady_clock::now() < end) engine->wait(50ms);
    };
    until([&] { return headed; });
    ASSERT_TRUE(headed);
    // Well past the read time-out without asking: nothing is delivered, nothing fails.
    const auto idle_end = std::chrono::steady_clock::now() + 700ms;
    while (std::chrono::steady_clock::now() < idle_end) engine->wait(100ms);
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(done);
    // One read() may bring a piece or the end, so each round waits for either. The bound of five
    // rounds covers two pieces and the end with some to spare.
    for (int i = 0; i < 5 && !done; ++i) {
        const std::size_t before = got.size();
        t->read();
        until([&] { return got.size() > before || done.has_value(); });
    }
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->ok()) << done->error();
    std::string all;
    for (auto& p : got) all += p;
    // Only the joined text is compared, because where the body is split into pieces depends on the
    // transport.
    EXPECT_EQ(all, "firstsecond");
}

TEST(HttpTransfers, HandlersMayEndTheirOwnTransfer) {
    NEEDS_LOOPBACK_HTTP();
    ScriptedServer server(always({{kStreamHead + chunk("a")}, {chunk("b"), 20ms}}), 2000ms);
    auto engine = CurlTransfers::create();
    ASSERT_TRUE(engine);
    int pieces = 0, dones = 0;
    std::unique_ptr<Transfer> t;
    Handlers h;
    h.on_head = [&](const Head&) {
        // Uses the pointer that start() returns, so on_head must not run before start() has
        // returned.
        t->read();
        return true;
    };
    h.on_piece = [&](std::string_view) {
        ++pieces;
        // Destroys the transfer whose handler is running; the engine must not touch it afterwards
        // or call any further handler.
        t.reset();  // mid-body, from inside its own handler
    };
    h.on_done = [&](const Status&) { ++dones; };
    Request r;
    r.url = server.url("/events");
    r.options = loopback();
    t = engine->start(r, std::move(h));
    // Keeps the engine going well past the second chunk, so a late piece or a late on_done would
    // be counted.
    const auto end = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < end) engine->wait(50ms);
    EXPECT_EQ(pieces, 1);
    EXPECT_EQ(dones, 0);
    // The engine has also let go of the transfer, rather than merely silencing its handlers.
    EXPECT_EQ(engine->running(), 0u);
}

TEST(HttpTransfers, WakeEndsAWaitFromAnotherThread) {
    auto engine = CurlTransfers::create();
    ASSERT_TRUE(engine);
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        engine->wake();
    });
    // The engine is used by both threads here, so the waker is joined before the engine goes out
    // of scope.
    engine->wait(std::chrono::minutes(2));  // would hold the test for two minutes without the wake
    waker.join();
}

TEST(HttpClient, LoopbackHosts) {
    // The whole 127 block counts, not just its first address, and the IPv6 form is expected in the
    // brackets it has in a URL.
    for (const char* h : {"127.0.0.1", "127.255.0.9", "[::1]"}) EXPECT_TRUE(is_loopback_host(h)) << h;
    // Matching is strict: four decimal parts up to 255, with no name, missing or extra part,
    // trailing dot or padded first number. A lax match would let plain http reach a host such as
    // localhost.example.
    for (const char* h : {"localhost", "128.0.0.1", "127.0.0", "127.0.0.1.5", "127.0.0.256", "[::2]",
                          "127.0.0.01a", "127.0.0.1.", "0127.0.0.1", "localhost.example", ""})
        EXPECT_FALSE(is_loopback_host(h)) << h;
}
