#pragma once
// The single-instance guard on a local socket in the abstract namespace, without any window
// system: a later start finds the running instance and hands over its message before it loads
// the GUI backend, and ends.
//
// Wire rules: the name is the socket's abstract address (exact length); both sides check that
// the other runs as this user; a message is the bytes before the first '\n', at most
// kMaxInstanceMessage of them; the running instance answers "\n" once it has taken the message.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "host/event_loop.hpp"
#include "host/single_instance.hpp"
#include "support/fd.hpp"
#include "support/result.hpp"

namespace zanvo::host {

// A command line and a folder name; anything longer is not a second start.
inline constexpr std::size_t kMaxInstanceMessage = 1024 * 1024;

// Where a message ends in the bytes read so far from a peer: the length of a complete message
// (the '\n' excluded), nothing while more may come, or an error when the peer sent too much.
Result<std::optional<std::size_t>> find_instance_message(std::string_view received);

class LocalSingleInstance final : public SingleInstance {
public:
    // peer_timeout: how long a later start may take to send its message, and how long this
    // process waits for the running instance's answer.
    explicit LocalSingleInstance(std::chrono::milliseconds peer_timeout = std::chrono::seconds(5));
    ~LocalSingleInstance() override;
    LocalSingleInstance(const LocalSingleInstance&) = delete;
    LocalSingleInstance& operator=(const LocalSingleInstance&) = delete;

    // Hands message to the running instance of this user that holds name (Forwarded), or takes
    // name for this process (Primary). Later starts then wait in the socket's queue until
    // claim() begins serving them.
    Result<Claim> hold(const std::string& name, const std::string& message);

    // The loop that on_message runs on; set before claim().
    void attach(EventLoop& loop) { loop_ = &loop; }

    // Holds name as hold() does unless this process already holds it, then passes every later
    // start's message to on_message on the attached loop's thread.
    Result<Claim> claim(const std::string& name, const std::string& message,
                        std::function<void(std::string)> on_message) override;

    // Stops serving and gives the name up. After it returns on_message is never posted again.
    void stop();

private:
    void serve();

    std::chrono::milliseconds peer_timeout_;
    EventLoop* loop_ = nullptr;
    std::string held_;
    UniqueFd listener_;
    UniqueFd wake_;
    std::function<void(std::string)> on_message_;
    std::thread server_;
};

}  // namespace zanvo::host
