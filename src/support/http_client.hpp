#pragma once
// The program's one HTTP client, on libcurl: GET and POST, JSON request bodies, streamed
// response bodies, TLS with verified certificates, redirects never followed. A header marked
// sensitive is never logged, never part of an error text and never sent to a proxy.
//
// Two forms share one engine: Client runs a request to its end on the calling thread (the
// updater), Transfers runs many at once on one thread's loop (the push receiver).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace zanvo::http {

enum class Method { Get, Post };

struct Header {
    std::string name;
    std::string value;
    bool sensitive = false;  // a credential: kept out of logs, errors and proxy requests
};

struct Options {
    std::chrono::milliseconds connect_timeout{15'000};
    // The longest wait for the response head once the request is sent, and for each further
    // piece of the body. A transfer form that pauses reading counts only while a piece is asked for.
    std::chrono::milliseconds read_timeout{30'000};
    // The whole request, head and body; none when absent.
    std::optional<std::chrono::milliseconds> total_timeout;
    // Plain http, honoured only for loopback addresses in a test deployment (kLoopbackHttp);
    // otherwise https.
    bool allow_plain_http = false;
    // Client only: asked while the request runs, at least every 200 ms; true ends it with a
    // failure (the application is quitting).
    std::function<bool()> cancelled;
};

struct Request {
    Method method = Method::Get;
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> json_body;  // POST only; sent with "Content-Type: application/json"
    Options options;
};

struct Head {
    long status = 0;
    // The first Content-Type value as sent, surrounding blanks removed; letter case kept.
    std::optional<std::string> content_type;
    std::optional<std::uint64_t> content_length;  // only when announced and well-formed
};

using OnHead = std::function<bool(const Head&)>;
using OnChunk = std::function<bool(std::string_view)>;

// What a header value may hold: no control characters other than tab.
bool is_header_value(std::string_view value);
// An IPv4 loopback literal (127.0.0.0/8) or [::1].
bool is_loopback_host(std::string_view host);

// Blocking requests.
class Client {
public:
    virtual ~Client() = default;
    // Runs the request to its end. on_head runs once with the final response head, on_chunk
    // with each piece of the body; either returning false stops the transfer, which then fails.
    virtual Status send(const Request& request, const OnHead& on_head, const OnChunk& on_chunk) = 0;
    // A GET without headers.
    virtual Status get(const std::string& url, const Options& options, const OnHead& on_head,
                       const OnChunk& on_chunk);
};

// user_agent empty: no User-Agent header.
std::unique_ptr<Client> make_curl_client(std::string user_agent = {});

// One running transfer of a Transfers. Destroying it cancels the transfer: no handler of it
// runs afterwards.
class Transfer {
public:
    virtual ~Transfer() = default;
    // Asks for the next piece of the body (or its end). Until it is called the body is not
    // read and no read time-out runs.
    virtual void read() = 0;
};

// Every handler runs on the thread that drives the transfers, never inside libcurl, and may
// start transfers, call read() or destroy any transfer, its own included.
struct Handlers {
    // The final response head; false ends the transfer without a further handler.
    std::function<bool(const Head&)> on_head;
    // One piece of the body, in answer to read().
    std::function<void(std::string_view)> on_piece;
    // The last handler: the body's end (ok) in answer to read(), or a failure; failures before
    // the head need no read().
    std::function<void(const Status&)> on_done;
};

class Transfers {
public:
    virtual ~Transfers() = default;
    virtual std::unique_ptr<Transfer> start(const Request& request, Handlers handlers) = 0;
};

// Transfers on libcurl's multi interface, driven by wait() on one thread.
class CurlTransfers final : public Transfers {
public:
    // Nothing when libcurl cannot be set up.
    static std::unique_ptr<CurlTransfers> create(std::string user_agent = {});
    ~CurlTransfers() override;

    std::unique_ptr<Transfer> start(const Request& request, Handlers handlers) override;
    // Waits at most timeout for network activity, a transfer's time-out or wake(), then runs
    // the handlers that are due. Returns at once when handlers are already due.
    void wait(std::chrono::milliseconds timeout);
    // From any thread: ends the current or the next wait() early.
    void wake();
    // Transfers not yet ended.
    std::size_t running() const;

    struct Impl;

private:
    explicit CurlTransfers(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zanvo::http
