// The update feed's manifest and the package source rule. An accepted manifest is written back
// and read again to the same release; a package address the rule admits is on the download
// origin under the preview folder, and so is the normal form of it that the download fetches.
#include <cstdint>

#include "context/app_context.hpp"
#include "fuzz_check.hpp"
#include "support/url.hpp"
#include "updates/updater.hpp"

using namespace zanvo;
using namespace zanvo::updates;

namespace {

constexpr std::string_view kPrefix = "/zanvo-chat/windows/preview/";

void check_source(std::string_view url) {
    const auto compiled = compiled_update_download_origin();
    for (const std::string& origin : {compiled.value_or("https://updates.zanvo.example"),
                                     std::string("https://updates.zanvo.example")}) {
        if (!package_source_allowed(url, origin)) continue;
        const auto u = parse_url(url);
        FUZZ_CHECK(u.ok());
        FUZZ_CHECK(!u->user && !u->password);
        FUZZ_CHECK(url_origin(*u) == origin);
        FUZZ_CHECK(u->path.size() > kPrefix.size() + 4);
        FUZZ_CHECK(u->path.starts_with(kPrefix) && u->path.ends_with(".exe"));
        FUZZ_CHECK(package_source_allowed(u->text, origin));
        FUZZ_CHECK(!package_source_allowed(url, origin + "0"));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const auto body = fuzz::as_text(data, size);
    check_source(body);

    const auto release = parse_manifest(body);
    if (!release) {
        FUZZ_CHECK(!release.error().empty());
        return 0;
    }
    const auto doc = parse_json_strict(body, 8);
    FUZZ_CHECK(doc.ok() && doc->is_object());
    FUZZ_CHECK(json_string(*doc, "version") == release->version);
    FUZZ_CHECK(json_string(*doc, "url") == release->url);
    FUZZ_CHECK(json_string(*doc, "signature") == release->signature);
    FUZZ_CHECK(json_string(*doc, "notes") == release->notes);
    const auto version = parse_semver(release->version);
    FUZZ_CHECK(version.has_value());
    FUZZ_CHECK(compare_semver(*version, *version) == 0);

    Json written = {{"version", release->version}, {"url", release->url}, {"signature", release->signature}};
    if (release->notes) written["notes"] = *release->notes;
    const auto again = parse_manifest(json_dump(written));
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again->version == release->version && again->url == release->url &&
               again->signature == release->signature && again->notes == release->notes);

    check_source(release->url);
    return 0;
}
