/*
 * Finds the push folder and reads and writes the consent and open-event files in it. Both writers
 * build the full text first and then hand it to write_file_atomic with a temporary name in the
 * same folder. Nothing is cached: consent_matches reads the file anew on each call and so sees
 * changes made by other processes.
 */
#include "push/storage.hpp"

#include <sys/stat.h>

#include <ctime>
#include <system_error>

#include "support/uuid.hpp"

namespace zanvo::push {

namespace fs = std::filesystem;

namespace {
// A consent record is under 200 bytes; anything far larger is not one.
constexpr std::size_t kConsentMaxBytes = 16384;
}  // namespace

Result<fs::path> push_settings_dir(std::string_view identifier, const EnvLookup& env) {
    auto base = local_data_dir(env);
    if (!base || identifier.empty()) return fail("No local settings");
    return *base / std::string(identifier) / std::string(kPushFolderName);
}

std::optional<Consent> load_consent(const fs::path& dir) {
    auto text = read_file_capped(dir / std::string(kConsentFile), kConsentMaxBytes);
    if (!text) return std::nullopt;
    return consent_from_text(*text);
}

Status save_consent(const Consent& consent, const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) return fail("Missing push directory");
    auto text = consent_to_text(consent);
    if (!text) return fail(text.error());
    if (!write_file_atomic(dir / std::string(kConsentFile), dir / std::string(kConsentTemp), *text))
        return fail("Cannot save push settings");
    return {};
}

bool consent_matches(const Start& start) {
    auto consent = load_consent(start.dir);
    return consent && consent->generation == start.generation &&
           binding_is_valid(*consent, start.binding);
}

void remove_stale_temporaries(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    const std::time_t now = std::time(nullptr);
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // 36 characters of UUID plus 4 of ".tmp" make 40, so "consent.new" and "open.json" are
        // never candidates.
        if (name.size() != 40 || !name.ends_with(".tmp") || !is_uuid_text(name.substr(0, 36))) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        // Distance in either direction, so a clock that was set back does not keep files around:
        // with now at 1000, times 940 and 1060 both give 60 and go, while 941 gives 59 and stays.
        const auto age = now > st.st_mtime ? now - st.st_mtime : st.st_mtime - now;
        if (age < kStaleTempAge.count()) continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

Status write_open_event(const fs::path& dir, const Json& event) {
    remove_stale_temporaries(dir);
    auto text = json_dump_strict(event);
    if (!text) return fail("Push state");
    // A fresh name per write keeps receivers that write at once off each other's temporary; the
    // last rename wins.
    return write_file_atomic(dir / std::string(kOpenFile), dir / (uuid_v4() + ".tmp"), *text);
}

}  // namespace zanvo::push
