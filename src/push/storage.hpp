#pragma once
// The push folder and the files in it. "consent.json" is shared with receiver processes
// without locks: writers always rename a complete file over it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "push/records.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace zanvo::push {

inline constexpr std::string_view kPushFolderName = "push-v1";
inline constexpr std::string_view kConsentFile = "consent.json";
inline constexpr std::string_view kConsentTemp = "consent.new";
inline constexpr std::string_view kOpenFile = "open.json";

// <local data folder>/<identifier>/push-v1, or "No local settings". Creates nothing.
Result<std::filesystem::path> push_settings_dir(std::string_view identifier,
                                                const EnvLookup& env = system_env);

// The consent stored in dir, or absent when the file is missing, unreadable or breaks any rule.
std::optional<Consent> load_consent(const std::filesystem::path& dir);

// Creates dir ("Missing push directory"), writes "consent.new", flushes it to disk and renames
// it over "consent.json" ("Cannot save push settings"). A failure never touches "consent.json".
Status save_consent(const Consent& consent, const std::filesystem::path& dir);

// The stored consent of start.dir exists, carries start.generation and admits start.binding.
bool consent_matches(const Start& start);

// How old a "<UUID>.tmp" must be before it counts as left behind: younger ones may belong to a
// write still under way in another receiver process.
inline constexpr std::chrono::seconds kStaleTempAge{60};

// Removes every "<UUID>.tmp" in dir that an interrupted write left behind (at least
// kStaleTempAge old, or dated in the future by as much). Failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& dir);

// Writes event as compact JSON to "<new UUID>.tmp" in dir, flushes it and renames it over
// "open.json", after removing stale temporaries. On failure "open.json" keeps what it held.
Status write_open_event(const std::filesystem::path& dir, const Json& event);

}  // namespace zanvo::push
