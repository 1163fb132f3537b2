/*
 * Decides through one abstract socket name whether this process is the first start or a later one.
 * hold() first tries to reach a holder and hand it the message; when nobody answers it binds the
 * name itself, and the kernel's refusal of a second bind keeps the name exclusive. claim() then
 * starts a thread in serve(), which collects each peer's message, posts it to the attached loop
 * and answers. stop() wakes that thread through an eventfd and joins it before closing the
 * descriptors they share.
 */
#include "host/local_instance.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zanvo::host {

namespace {

using Clock = std::chrono::steady_clock;

// Peers served at once; more are turned away until one is done.
constexpr std::size_t kMaxPeers = 32;
// Bounds connect alone; the exchange after it has its own timeout, so with the default 5 s one
// forward() call takes about 7 s at most.
constexpr std::chrono::milliseconds kConnectTimeout{2000};

struct Address {
    sockaddr_un addr{};
    socklen_t length = 0;
};

Result<Address> abstract_address(const std::string& name) {
    Address a;
    a.addr.sun_family = AF_UNIX;
    // sun_path holds 108 bytes on Linux and the leading NUL takes one, so a name of 107 bytes fits
    // and one of 108 fails.
    if (name.empty() || name.size() + 1 > sizeof a.addr.sun_path)
        return fail("single-instance guard: the name does not fit a socket address");
    // Abstract: a leading NUL, then the name without a terminator.
    std::memcpy(a.addr.sun_path + 1, name.data(), name.size());
    // An abstract address is compared over exactly this length. For "app" it is 2 + 1 + 3 = 6.
    a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return a;
}

// The abstract namespace has no file permissions: every peer's user is checked instead.
bool same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel records these credentials at connect or listen, so the check works from either
    // end and uses nothing the peer sent.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == ::getuid();
}

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll takes a negative timeout as no limit. A deadline 300 ms in the
    // past gives 0.
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Writes all of bytes before deadline; false when the peer went away or took too long.
bool write_all(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. MSG_DONTWAIT moves
        // any waiting into poll, where the deadline applies.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            const int left = remaining_ms(deadline);
            if (left == 0 || ::poll(&p, 1, left) <= 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

enum class Found { Nobody, Forwarded };

// Connects to the holder of address; hands it message and waits for its answer.
Result<Found> forward(const Address& address, const std::string& message, std::chrono::milliseconds timeout) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return fail(errno_text("single-instance guard: socket"));
    // A full queue makes connect wait; never longer than this.
    timeval tv{kConnectTimeout.count() / 1000, static_cast<suseconds_t>(kConnectTimeout.count() % 1000) * 1000};
    ::setsockopt(fd.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int rc;
    do {
        rc = ::connect(fd.fd, reinterpret_cast<const sockaddr*>(&address.addr), address.length);
    } while (rc != 0 && errno == EINTR);
    // Nobody there (or nobody answering in time): the caller tries to take the name.
    if (rc != 0) return Found::Nobody;
    if (!same_user(fd.fd)) return fail("the single-instance name is held by another user");

    const auto deadline = Clock::now() + timeout;
    std::string line = message;
    line.push_back('\n');
    if (write_all(fd.fd, line, deadline)) {
        // The running instance answers once it has taken the message.
        pollfd p{fd.fd, POLLIN, 0};
        if (::poll(&p, 1, remaining_ms(deadline)) > 0) {
            char answer[16];
            (void)::recv(fd.fd, answer, sizeof answer, MSG_DONTWAIT);
        }
    }
    // The successful connection decides the result: it is Forwarded too when the write or the wait
    // for the answer runs out of time.
    return Found::Forwarded;
}

// The deadline is set once at accept and not extended by arriving data, so a peer sending byte by
// byte still loses its slot.
struct Peer {
    UniqueFd fd;
    std::string received;
    Clock::time_point deadline;
};

}  // namespace

Result<std::optional<std::size_t>> find_instance_message(std::string_view received) {
    const std::size_t end = received.find('\n');
    if (end == std::string_view::npos) {
        // Exactly the maximum without a newline is still allowed, since the next byte may be the
        // newline.
        if (received.size() > kMaxInstanceMessage) return fail("message too long");
        return std::optional<std::size_t>();
    }
    // One read can bring the excess and the newline together, so a finished message is measured
    // too.
    if (end > kMaxInstanceMessage) return fail("message too long");
    return std::optional<std::size_t>(end);
}

LocalSingleInstance::LocalSingleInstance(std::chrono::milliseconds peer_timeout) : peer_timeout_(peer_timeout) {}

LocalSingleInstance::~LocalSingleInstance() { stop(); }

Result<SingleInstance::Claim> LocalSingleInstance::hold(const std::string& name, const std::string& message) {
    if (!held_.empty()) {
        // Lets claim() follow an earlier hold(). Going on would connect to this process's own
        // listener and report Forwarded.
        if (held_ == name) return Claim::Primary;
        return fail("single-instance guard: another name is held already");
    }
    auto address = abstract_address(name);
    if (!address) return fail(address.error());
    // Two starts at the same moment: one of them takes the name, the other then finds it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto found = forward(*address, message, peer_timeout_);
        if (!found) return fail(found.error());
        if (*found == Found::Forwarded) return Claim::Forwarded;

        // Non-blocking, because serve() accepts until the queue reports EAGAIN.
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (fd.fd < 0) return fail(errno_text("single-instance guard: socket"));
        if (::bind(fd.fd, reinterpret_cast<const sockaddr*>(&address->addr), address->length) == 0) {
            if (::listen(fd.fd, SOMAXCONN) != 0) return fail(errno_text("single-instance guard: listen"));
            listener_ = std::move(fd);
            held_ = name;
            return Claim::Primary;
        }
        // Another process bound the name after the connect attempt, or has bound it but is not
        // listening yet; the next round looks for it again.
        if (errno != EADDRINUSE) return fail(errno_text("single-instance guard: bind"));
    }
    return fail("single-instance guard: the name is busy");
}

Result<SingleInstance::Claim> LocalSingleInstance::claim(const std::string& name, const std::string& message,
                                                         std::function<void(std::string)> on_message) {
    // Both checks come before hold(), so a call refused here neither takes the name nor sends the
    // message.
    if (!loop_) return fail("single-instance guard: no event loop");
    if (server_.joinable()) return fail("single-instance guard: already serving");
    auto held = hold(name, message);
    if (!held || *held == Claim::Forwarded) return held;
    // Must exist before the thread starts, as serve() polls it from its first round.
    wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake_.fd < 0) return fail(errno_text("single-instance guard: eventfd"));
    on_message_ = std::move(on_message);
    server_ = std::thread([this] { serve(); });
    return Claim::Primary;
}

void LocalSingleInstance::stop() {
    if (server_.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(wake_.fd, &one, sizeof one);
        server_.join();
    }
    // Closed only after the join, so serve() never polls a descriptor number that has been closed
    // or reused.
    listener_.reset();
    wake_.reset();
    held_.clear();
}

void LocalSingleInstance::serve() {
    std::vector<Peer> peers;
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({wake_.fd, POLLIN, 0});
        fds.push_back({listener_.fd, POLLIN, 0});
        // With no peers the wait has no limit; otherwise the nearest deadline ends it, so 5000 and
        // 1200 ms left give 1200.
        int timeout = -1;
        for (const auto& peer : peers) {
            fds.push_back({peer.fd.fd, POLLIN, 0});
            const int left = remaining_ms(peer.deadline);
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        // After EINTR the entries still have revents 0, so the round only drops expired peers.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
        if (fds[0].revents) return;

        // Read before accepting: fds[2..] still line up with peers.
        for (std::size_t i = 0; i < peers.size(); ++i) {
            Peer& peer = peers[i];
            if (!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            bool done = false;
            for (;;) {
                char chunk[65536];
                const ssize_t n = ::recv(peer.fd.fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                // Gone before its message ended: nothing to hand on.
                if (n <= 0) {
                    done = true;
                    break;
                }
                peer.received.append(chunk, static_cast<std::size_t>(n));
                auto end = find_instance_message(peer.received);
                if (!end) {
                    done = true;
                    break;
                }
                if (!*end) continue;
                // Cuts the newline and anything after it: one connection carries one message. The
                // posted work holds its own copy of the handler.
                peer.received.resize(**end);
                // Taken first, answered after: the later start may end as soon as it reads the answer.
                loop_->post([fn = on_message_, message = std::move(peer.received)]() mutable { fn(std::move(message)); });
                (void)::send(peer.fd.fd, "\n", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                done = true;
                break;
            }
            if (done) peer.fd.reset();
        }
        const auto now = Clock::now();
        // Removal waits until all peers are read, since erasing earlier would shift the indexes. A
        // peer at its deadline has had a last read by now.
        std::erase_if(peers, [now](const Peer& p) { return p.fd.fd < 0 || p.deadline <= now; });

        if (fds[1].revents & POLLIN) {
            for (;;) {
                UniqueFd fd(::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (fd.fd < 0) {
                    if (errno == EINTR || errno == ECONNABORTED) continue;
                    // Out of descriptors: the queue waits rather than this thread spinning.
                    if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    break;
                }
                // Refused peers are still accepted first; left in the queue they would keep the
                // listener readable and poll would return at once.
                if (!same_user(fd.fd) || peers.size() >= kMaxPeers) continue;
                peers.push_back({std::move(fd), {}, now + peer_timeout_});
            }
        }
    }
}

}  // namespace zanvo::host
