#pragma once
// The one-time profile transfer from the previous desktop client: the marker that says it is
// done, the hand-over to the transfer program at start-up, and the commands through which the
// page of the restarted application takes the profile and confirms the import.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/process.hpp"
#include "host/runtime.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace zanvo::upgrade {

inline constexpr std::string_view kProfileSwitch = "--zanvo-profile-stdin";
inline constexpr std::string_view kTransitionArgument = "--transition-v1";
inline constexpr std::string_view kTransitionProgram = "chat-transition.exe";
inline constexpr std::string_view kTransitionResource = "resources/zanvo-transition-v1";
inline constexpr std::string_view kMarkerName = "profile-transition-v1";
inline constexpr std::size_t kProfileLimit = 12'582'912;

inline constexpr std::string_view kProfileUnavailable = "Profile unavailable";
inline constexpr std::string_view kProfileTooLarge = "Profile too large";
inline constexpr std::string_view kInvalidProfile = "Invalid profile";
inline constexpr std::string_view kInactive = "Inactive";
inline constexpr std::string_view kDirectoryUnavailable = "Profile directory unavailable";
inline constexpr std::string_view kCannotFinish = "Cannot finish transition";

// <local data folder>/com.zanvo.chat.preview.quelt/profile-transition-v1, or nothing without a
// usable local data folder.
std::optional<std::filesystem::path> transition_marker_path(const EnvLookup& env = system_env);

// Any entry under the marker's name counts, a dangling link included.
bool transition_marker_present(const std::filesystem::path& marker);

// "chat-transition.exe" beside the executable when it is a plain file (not a folder, not a
// link) and "resources/zanvo-transition-v1" beside it is a file; nothing otherwise.
std::optional<std::filesystem::path> transition_helper_path(
    const std::optional<std::filesystem::path>& exe);

// True when the first argument after the program path is the profile switch.
bool started_with_profile_switch(const std::vector<std::string>& argv);

// Called at start-up after the push-receiver test and before anything else exists. True when
// this process has handed over to the transfer program and must end now with code 0. With
// "APPIMAGE" set the program is waited for and must exit with 0; otherwise it only has to start.
bool hand_over_to_transition_helper(const std::vector<std::string>& argv,
                                    host::Processes& processes, const EnvLookup& env = system_env);

// This process's arguments as the system gave them (the program path first).
std::vector<std::string> process_arguments();

// Reads the transferred profile from fd until its end, at most kProfileLimit bytes: a JSON
// array of [key, value] text pairs, returned as it came.
Result<Json> read_stdin_profile(int fd = 0);
// The profile's shape rules on bytes already read.
Result<Json> parse_profile(std::string_view bytes);

// One per process: what `take_upgrade` and `finish_upgrade` share.
class ProfileTransfer {
  public:
    ProfileTransfer(std::vector<std::string> argv, host::Processes& processes,
                    EnvLookup env = system_env, int stdin_fd = 0);

    // A transfer is pending in this process: started with the switch, the transfer program
    // present, a marker path, and no marker yet.
    bool profile_stdin_active() const;

    // `take_upgrade` after the caller check: answers (on a blocking-pool thread) the profile
    // once per process, null when no transfer is pending or it was already taken, or a failure
    // text. Standard input is read at most once, even when that read failed.
    void take_upgrade(host::Runtime& runtime, std::function<void(Result<Json>)> answer);
    // The same for a caller that may wait (a runtime task): the answer, once it is there.
    Result<Json> take_upgrade_and_wait(host::Runtime& runtime);

    // `finish_upgrade` after the caller check: writes the marker. Event-loop thread.
    Result<Json> finish_upgrade();

    bool profile_taken() const { return taken_.load(); }

  private:
    std::vector<std::string> argv_;
    host::Processes& processes_;
    EnvLookup env_;
    int stdin_fd_;
    std::atomic<bool> taken_{false};
};

}  // namespace zanvo::upgrade
