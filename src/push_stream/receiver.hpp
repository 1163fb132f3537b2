#pragma once
// The push receiver process: reads its Start from standard input, then keeps the chat
// server's event stream open while the stored consent admits it, shows a notification for
// each new push event and acknowledges it once shown.
//
// One thread runs everything: the consent watcher and the stream loop are callbacks on one
// Loop and neither blocks it. Only showing a notification leaves the thread (the blocking pool),
// and the stream loop waits for its result before it goes on.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "host/event_loop.hpp"
#include "host/runtime.hpp"
#include "push/records.hpp"
#include "support/http_client.hpp"
#include "support/json.hpp"

namespace zanvo::push {

inline constexpr std::size_t kMaxStartBytes = 16384;
inline constexpr std::size_t kSeenCapacity = 512;
inline constexpr std::uint64_t kMaxBackoffSeconds = 30;

// Reads at most kMaxStartBytes from fd up to its end: one Start object and nothing but white
// space after it. Longer input, a read error or anything else is nothing.
std::optional<Start> read_start(int fd);
std::optional<Start> read_start_from_stdin();

// The loop of the receiver's one thread: host::EventLoop plus running it.
class Loop : public host::EventLoop {
public:
    // Runs until quit(); returns its code.
    virtual int run() = 0;
};

// The identifiers of the last kSeenCapacity events shown, oldest leaving first. A repeated id
// keeps its place.
class SeenIds {
public:
    bool contains(const std::string& id) const { return set_.count(id) != 0; }
    void remember(const std::string& id);
    std::size_t size() const { return order_.size(); }

private:
    std::deque<std::string> order_;
    std::unordered_set<std::string> set_;
};

// Every wait of the receiver; tests shrink them.
struct ReceiverTiming {
    std::chrono::milliseconds watch_period{1000};
    std::chrono::milliseconds backoff_second{1000};  // one step of the back-off (1 .. 30 steps)
    std::chrono::milliseconds connect_timeout{8000};
    std::chrono::milliseconds read_timeout{35000};
    std::chrono::milliseconds ack_timeout{5000};
    // How long after a new stream or an acknowledgement the receiver counts as idle.
    std::chrono::milliseconds quiet_after{10000};
};

struct ReceiverDeps {
    Loop* loop = nullptr;
    http::Transfers* http = nullptr;  // transfers driven by loop
    host::Runtime* blocking = nullptr;  // shows notifications, one at a time
    std::function<bool(const Start&)> consent_matches;
    // Shows the notification for an event; true when it was shown. Runs on the blocking pool.
    std::function<bool(const std::filesystem::path& dir, const Json& event)> show;
    std::function<std::uint64_t()> now;  // whole Unix seconds
    bool allow_plain_http = false;        // loopback test deployments
    // Runs on the loop once the receiver has become idle after connecting or acknowledging.
    std::function<void()> on_quiet;
    ReceiverTiming timing;
};

// Runs the consent watcher and the stream loop on deps.loop until either is done.
void receive_push_stream(const Start& start, const ReceiverDeps& deps);

// The stream's authorization header value for a token; nothing when it cannot be a header.
std::optional<std::string> push_authorization(std::string_view receiver_token);

}  // namespace zanvo::push
