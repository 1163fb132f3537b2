// The Start message on standard input: one JSON object, white space after it, at most 16384
// bytes up to the end of the input.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "push_stream/receiver.hpp"

using namespace zanvo;
using namespace zanvo::push;

namespace {

// The write end is closed before read_start() runs, so the read meets the end of the input; left
// open, it would wait for more. The whole text is written while nobody reads yet, so it has to fit
// in the pipe's buffer: the longest case here is one byte over kMaxStartBytes.
std::optional<Start> read_text(const std::string& text) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    auto start = read_start(fds[0]);
    ::close(fds[0]);
    return start;
}

const std::string kStart =
    R"({"binding":{"accountId":"1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d","installationId":"6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f","apiOrigin":"https://chat.example","receiverToken":"TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT"},"dir":"/push","generation":"0b9f8e7d-6c5b-4a39-8281-706f5e4d3c2b"})";

}  // namespace

TEST(ReadStart, OneObjectUpToTheEndOfInput) {
    struct Case {
        const char* what;
        std::string text;
        bool ok;
    };
    // White space counts towards the limit: the padding brings the text to exactly kMaxStartBytes,
    // and one more space turns the same valid object into a refusal. Cutting the last character
    // removes the closing brace.
    const std::vector<Case> cases = {
        {"followed by a line feed", kStart + "\n", true},
        {"padded to the limit", kStart + std::string(kMaxStartBytes - kStart.size(), ' '), true},
        {"one byte past the limit", kStart + std::string(kMaxStartBytes - kStart.size() + 1, ' '), false},
        {"a second value", kStart + "\n{}", false},
        {"cut short", kStart.substr(0, kStart.size() - 1), false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_text(c.text).has_value(), c.ok) << c.what;
    auto start = read_text(kStart);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->binding.api_origin, "https://chat.example");
    EXPECT_EQ(start->dir, "/push");
}
