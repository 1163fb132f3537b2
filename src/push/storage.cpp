#include "push/storage.hpp"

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

Status write_open_event(const fs::path& dir, const Json& event) {
    auto text = json_dump_strict(event);
    if (!text) return fail("Push state");
    return write_file_atomic(dir / std::string(kOpenFile), dir / (uuid_v4() + ".tmp"), *text);
}

}  // namespace zanvo::push
