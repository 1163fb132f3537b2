#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

#include "fakes/host/fake_event_loop.hpp"
#include "host/local_instance.hpp"

namespace zanvo::host {
namespace {

using namespace std::chrono_literals;
using Claim = SingleInstance::Claim;

std::string unique_name() {
    static std::atomic<int> n{0};
    return "zanvo-guard-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
}

// A raw peer on the abstract name, as any local program could open one.
int connect_raw(const std::string& name) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the running instance closes the connection: what it answered.
std::string read_to_end(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

struct Guard : ::testing::Test {
    fakes::FakeEventLoop loop;
    LocalSingleInstance first{300ms};
    std::string name = unique_name();
    std::vector<std::string> got;

    void SetUp() override {
        first.attach(loop);
        auto c = first.claim(name, "first", [this](std::string m) { got.push_back(std::move(m)); });
        ASSERT_TRUE(c) << c.error();
        ASSERT_EQ(*c, Claim::Primary);
    }
    // Runs what the guard posted, waiting a little for it to arrive.
    void drain(std::size_t want) {
        for (int i = 0; i < 200 && loop.pending() < want; ++i) std::this_thread::sleep_for(5ms);
        loop.run_pending();
    }
};

TEST_F(Guard, LaterStartHandsOverItsMessageOnTheLoopThread) {
    LocalSingleInstance second;
    auto c = second.hold(name, R"({"argv":["z","--notification"],"cwd":"/"})");
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(*c, Claim::Forwarded);
    // The answer came after the message was queued for the loop; nothing ran on another thread.
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(loop.pending(), 1u);
    loop.run_pending();
    EXPECT_EQ(got, (std::vector<std::string>{R"({"argv":["z","--notification"],"cwd":"/"})"}));

    // After stop the name is free again and a new start takes it.
    first.stop();
    LocalSingleInstance third;
    auto again = third.hold(name, "x");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, Claim::Primary);
}

TEST_F(Guard, OnlyWholeMessagesOfBoundedLengthAreHandedOn) {
    struct Case {
        const char* what;
        std::string bytes;
        bool close_write;       // the peer ends its side after sending
        const char* delivered;  // nullptr: nothing reaches the loop
    };
    const Case cases[] = {
        {"no line end, peer leaves", "abc", true, nullptr},
        {"no line end, peer stays silent", "abc", false, nullptr},
        {"empty line", "\n", false, ""},
        {"only up to the first line end", "one\ntwo\n", false, "one"},
        {"over the cap without a line end", std::string(kMaxInstanceMessage + 1, 'a'), false, nullptr},
        {"over the cap before its line end", std::string(kMaxInstanceMessage + 1, 'a') + "\n", false, nullptr},
        {"exactly the cap", std::string(kMaxInstanceMessage, 'a') + "\n", false, "cap"},
    };
    for (const auto& c : cases) {
        got.clear();
        const int fd = connect_raw(name);
        ASSERT_GE(fd, 0) << c.what;
        std::thread writer([&] {
            std::size_t off = 0;
            while (off < c.bytes.size()) {
                const ssize_t n = ::send(fd, c.bytes.data() + off, c.bytes.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;  // the guard hung up on a message that is too long
                off += static_cast<std::size_t>(n);
            }
            if (c.close_write) ::shutdown(fd, SHUT_WR);
        });
        // The guard closes every connection: after the answer, at the cap, or at its time-out.
        const std::string answer = read_to_end(fd);
        writer.join();
        ::close(fd);
        drain(c.delivered ? 1 : 0);
        if (!c.delivered) {
            EXPECT_TRUE(got.empty()) << c.what;
            EXPECT_EQ(answer, "") << c.what;
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(answer, "\n") << c.what;
        if (std::string(c.delivered) == "cap")
            EXPECT_EQ(got[0].size(), kMaxInstanceMessage) << c.what;
        else
            EXPECT_EQ(got[0], c.delivered) << c.what;
    }
}

TEST_F(Guard, ASilentPeerDoesNotHoldUpTheNext) {
    const int silent = connect_raw(name);
    ASSERT_GE(silent, 0);
    LocalSingleInstance second;
    ASSERT_EQ(*second.hold(name, "next"), Claim::Forwarded);
    drain(1);
    EXPECT_EQ(got, (std::vector<std::string>{"next"}));
    ::close(silent);
}

TEST_F(Guard, PeersOfAnotherUserAreRefusedBothWays) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Another user's peer: the guard hangs up without taking its message.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
        const int fd = connect_raw(name);
        if (fd < 0) ::_exit(4);
        const char msg[] = "intruder\n";
        (void)::send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL);
        char buf[8];
        // Hung up on: no answer.
        ::_exit(::read(fd, buf, sizeof buf) <= 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    drain(0);
    EXPECT_TRUE(got.empty());

    // A name held by another user: this start fails rather than talking to it. (The child only
    // makes system calls: this process has threads.)
    const std::string foreign = unique_name();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, foreign.data(), foreign.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + foreign.size());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        if (::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool held = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 4) == 0;
        (void)!::write(ready[1], held ? "1" : "0", 1);
        ::pause();
        ::_exit(0);
    }
    char flag = 0;
    ASSERT_EQ(::read(ready[0], &flag, 1), 1);
    EXPECT_EQ(flag, '1');
    LocalSingleInstance mine;
    auto c = mine.hold(foreign, "x");
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "the single-instance name is held by another user");
}

TEST(GuardName, ANameThatDoesNotFitIsAnError) {
    LocalSingleInstance guard;
    EXPECT_FALSE(guard.hold(std::string(200, 'n'), "x"));
    EXPECT_FALSE(guard.hold("", "x"));
}

TEST(InstanceMessage, FindsTheEndWithinTheCap) {
    EXPECT_EQ(*find_instance_message(""), std::nullopt);
    EXPECT_EQ(*find_instance_message("abc"), std::nullopt);
    EXPECT_EQ(*find_instance_message("ab\ncd\n"), 2u);
    EXPECT_EQ(*find_instance_message(std::string(kMaxInstanceMessage, 'a') + "\n"), kMaxInstanceMessage);
    EXPECT_FALSE(find_instance_message(std::string(kMaxInstanceMessage + 1, 'a')));
    EXPECT_FALSE(find_instance_message(std::string(kMaxInstanceMessage + 1, 'a') + "\n"));
}

}  // namespace
}  // namespace zanvo::host
