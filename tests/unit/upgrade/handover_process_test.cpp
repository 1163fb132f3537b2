// The hand-over with real processes: the application stand-in, the stand-in transfer program,
// and the restart with the profile on standard input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/process.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "upgrade/transition.hpp"

using namespace zanvo;
namespace fs = std::filesystem;

namespace {

// Lays out an install folder under root, so that the probe, run as a real process, finds the
// transfer program beside itself. Results come back through files: probe.jsonl from the
// application and transition.json from the transfer program.
class HandOver : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("zanvo-handover-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "app/resources");
        // Copies, not links: the program looks beside its own resolved path.
        fs::copy_file(PROBE, root / "app/zanvo-chat");
        fs::copy_file(FAKE_TRANSITION, root / "app/chat-transition.exe");
        std::ofstream(root / "app/resources/zanvo-transition-v1") << "";
        // Only the path is worked out here. It has to agree with the LOCALAPPDATA that start sets,
        // and root/local is not created in advance.
        marker = root / "local/com.zanvo.chat.preview.quelt/profile-transition-v1";
    }
    void TearDown() override { fs::remove_all(root); }

    // Starts the application stand-in and waits until it has written `lines` lines.
    std::vector<Json> start(std::map<std::string, std::optional<std::string>> env,
                            std::size_t lines) {
        // Set last, so these three replace whatever a test passed and keep the output under root.
        env["LOCALAPPDATA"] = (root / "local").string();
        env["PROBE_OUT"] = (root / "probe.jsonl").string();
        env["ZANVO_FAKE_TRANSITION_LOG"] = (root / "transition.json").string();
        host::ProcessSpec spec;
        spec.program = (root / "app/zanvo-chat").string();
        spec.env = env;
        spec.err = host::Stdio::Inherit;
        auto child = processes.spawn(spec);
        // EXPECT, not ASSERT: a failing ASSERT returns without a value, which does not compile in
        // a function returning a vector. Hence the second check before the pointer is used.
        EXPECT_TRUE(child.ok());
        if (child.ok()) {
            auto st = (*child)->wait();
            EXPECT_TRUE(st.ok() && st->success());
        }
        // The restarted application belongs to the transfer program, not to us: poll for its line.
        std::vector<Json> got;
        // Gives up after about 1000 * 10 ms, or ten seconds, and then returns fewer lines than
        // asked for, so callers check the size before indexing. The file is read from its
        // beginning in each round, hence the clear.
        for (int i = 0; i < 1000 && got.size() < lines; ++i) {
            got.clear();
            std::ifstream in(root / "probe.jsonl");
            for (std::string l; std::getline(in, l);) got.push_back(Json::parse(l));
            if (got.size() < lines) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The probe appends, so old lines would otherwise satisfy the next start in the same test
        // before its own line was there.
        fs::remove(root / "probe.jsonl");
        // The restarted application may write before the process that handed over does.
        std::stable_partition(got.begin(), got.end(),
                              [](const Json& l) { return l.value("role", "") == "hand-over"; });
        return got;
    }
    Json transition_log() {
        return Json::parse(*read_file_capped(root / "transition.json", 1 << 20));
    }

    host::SystemProcesses processes;
    fs::path root, marker;
};

}  // namespace

TEST_F(HandOver, FirstStartTransfersTheProfileOnce) {
    // Two lines are expected, one from the process that hands over and one from the restarted
    // application. The first variable must vanish on the way to the transfer program, the second
    // must arrive there.
    auto lines = start({{"ELECTRON_RUN_AS_NODE", "1"}, {"ZANVO_PROBE_MARK", "kept"}}, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (Json{{"role", "hand-over"}}));
    const Json expected_profile =
        Json::parse(R"([["zanvo_chat_token","fixture-token"],["zanvo.theme","dark"]])");
    // The probe reads active before it takes or finishes anything, hence true. The second take
    // finds the profile used up, and the second finish is refused because the first wrote the
    // marker.
    EXPECT_EQ(lines[1], (Json{{"role", "app"},
                              {"active", true},
                              {"take1", expected_profile},
                              {"take2", nullptr},
                              {"finish1", nullptr},
                              {"finish2", {{"error", "Inactive"}}}}));

    const Json log = transition_log();
    EXPECT_EQ(log["args"], Json::array({"--transition-v1"}));
    EXPECT_FALSE(log["env"].contains("ELECTRON_RUN_AS_NODE"));
    EXPECT_EQ(log["env"]["ZANVO_PROBE_MARK"], "kept");
    EXPECT_TRUE(fs::exists(marker));

    // Once the marker exists, starts go on without a hand-over.
    lines = start({}, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["role"], "app");
    EXPECT_EQ(lines[0]["active"], false);
    EXPECT_EQ(lines[0]["take1"], nullptr);
}

TEST_F(HandOver, WaitingModeNeedsExitCodeZero) {
    // An empty APPIMAGE still counts as set and selects waiting. Exit code 7 then makes the
    // hand-over fail, so the same process carries on as the application and writes the only line.
    auto lines = start({{"APPIMAGE", ""}, {"ZANVO_FAKE_TRANSITION_EXIT", "7"}}, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["role"], "app") << "a failed transfer program lets start-up go on";
    EXPECT_EQ(lines[0]["active"], false);
    EXPECT_FALSE(fs::exists(marker));

    // The failed attempt left no marker, so this start can hand over again.
    lines = start({{"APPIMAGE", "/opt/zanvo.AppImage"}}, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["role"], "hand-over");
    EXPECT_EQ(lines[1]["active"], true);
}

TEST_F(HandOver, OversizedProfileIsRefusedAndNothingWritten) {
    const fs::path profile = root / "big.json";
    std::string bytes = "[]";
    // Trailing spaces keep the JSON valid, so size alone can be the reason for the refusal, at one
    // byte over the limit.
    bytes.resize(upgrade::kProfileLimit + 1, ' ');
    std::ofstream(profile, std::ios::binary) << bytes;
    // Finishing succeeds even after a refused read, so the probe must leave it out for the marker
    // checks below to mean anything.
    auto lines =
        start({{"ZANVO_FAKE_TRANSITION_PROFILE", profile.string()}, {"PROBE_NO_FINISH", "1"}}, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["take1"], (Json{{"error", "Profile too large"}}));
    // A refused read uses up the single take as well.
    EXPECT_EQ(lines[1]["take2"], nullptr);
    EXPECT_FALSE(fs::exists(marker));
    // Not even the marker's folder may appear, which shows that taking a profile creates nothing.
    EXPECT_FALSE(fs::exists(marker.parent_path()));
}
