#pragma once
// A fresh push folder per test, and a valid stored consent with an event that fits it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "push/storage.hpp"
#include "support/files.hpp"

namespace zanvo::fakes {

inline const std::string kInstallation = "6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f";
inline const std::string kGeneration = "0b9f8e7d-6c5b-4a39-8281-706f5e4d3c2b";
inline const std::string kAccount = "1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d";
inline constexpr std::uint64_t kNow = 1'700'000'000;

inline Json push_event(const std::string& kind, const std::string& event_id,
                       std::uint64_t expires = kNow + 30) {
    Json e = {{"kind", kind},
              {"event_id", event_id},
              {"account_id", kAccount},
              {"installation_id", kInstallation},
              {"expires_at", std::to_string(expires)},
              {"message_id", "9d8c7b6a-5f4e-4d3c-8b2a-19f8e7d6c5b4"}};
    e[kind == "channel_message" ? "channel_id" : "conversation_id"] =
        "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f";
    return e;
}

// Runs f on a thread of its own. If it is still blocked on the FIFO after a while, the FIFO's
// other end is opened to set it free and the test fails, instead of hanging for ever.
template <class F>
auto without_blocking_on(const std::filesystem::path& fifo, F f) {
    auto result = std::async(std::launch::async, std::move(f));
    if (result.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        ADD_FAILURE() << "blocked on the FIFO " << fifo;
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) ::close(w);
    }
    return result.get();
}

class PushFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = std::filesystem::temp_directory_path() /
               ("zanvo-push-" + std::to_string(::getpid()) + "-" + info->name());
        std::filesystem::remove_all(root);
        dir = root / "com.zanvo.chat.preview.quelt" / "push-v1";
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    void store(const push::Consent& c) { ASSERT_TRUE(push::save_consent(c, dir).ok()); }
    push::Consent enabled_consent() const { return {kInstallation, kAccount, true, kGeneration}; }
    std::string read(std::string_view name) const {
        auto text = read_file_capped(dir / std::string(name), 1 << 20);
        return text ? *text : std::string("<missing>");
    }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::filesystem::path root, dir;
};

}  // namespace zanvo::fakes
