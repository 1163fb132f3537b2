#pragma once
// The updater service: the release feed's manifest, the package download with its signature
// check, and the start of the verified installer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.hpp"
#include "support/http_client.hpp"
#include "support/result.hpp"
#include "updates/minisign.hpp"

namespace zanvo::updates {

// A release the feed offers.
struct Release {
    std::string version;    // semantic version text
    std::string url;        // the installer package
    std::string signature;  // base64 of the package's minisign signature file
    std::optional<std::string> notes;
};

// The feed's manifest: a JSON object {"version", "url", "signature"} with optional "notes" and
// "pub_date" texts and nothing else.
Result<Release> parse_manifest(std::string_view body);

// The origin packages must come from, derived from the update endpoint: https, or plain http
// to a loopback host when the deployment allows it. Nothing for any other endpoint.
std::optional<std::string> update_download_origin(std::string_view endpoint, bool loopback_http);
// The compiled-in origin of this build.
std::optional<std::string> compiled_update_download_origin();

// The package source rule: the URL's origin equals `origin` exactly and its path lies under
// "/zanvo-chat/windows/preview/" and ends in ".exe". URLs with user info or with encoded dots,
// slashes or backslashes in the path are refused as well.
bool package_source_allowed(std::string_view url, std::string_view origin);

// Called for each received chunk: its length and the announced total, when there was one.
using ChunkProgress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

// What the preview commands use of the updater.
class UpdateService {
  public:
    virtual ~UpdateService() = default;
    // Failure; nothing to install (feed answered 204, or its release is not newer); or a release.
    virtual Result<std::optional<Release>> check() = 0;
    // The package bytes, verified against the release's signature.
    virtual Result<std::string> download(const Release& release, const ChunkProgress& progress) = 0;
    // Verifies again, starts the installer in passive mode and ends the application with code
    // 0. Returns a failure only when the installer could not be started.
    virtual Status install(const Release& release, std::string_view package) = 0;
};

// Starting the installer: the package is written to a private folder and run as an executable.
class PackageLauncher {
  public:
    virtual ~PackageLauncher() = default;
    virtual Status start(std::string_view package, const std::vector<std::string>& args) = 0;
    // Asks the application to end with this exit code.
    virtual void end_application(int code) = 0;
};

// The "passive" install mode: the installer runs with progress shown and no questions asked.
inline constexpr std::string_view kPassiveInstallArgument = "/passive";

struct UpdaterDeps {
    http::Client* http = nullptr;
    PackageLauncher* launcher = nullptr;
    SemVer current_version;
    bool loopback_http = false;  // the deployment accepts plain http to loopback hosts
};

// Builds the updater from the settings: one or more feed addresses (https, or loopback http when
// allowed), the public key and the install mode "passive". Fails on anything else.
Result<std::unique_ptr<UpdateService>> build_updater(const UpdaterSettings& settings,
                                                     const UpdaterDeps& deps);

// The real launcher: writes the package as an executable into a fresh private folder under
// staging_root and starts it with `start_program` (not waited for); `end` asks the application
// to end.
std::unique_ptr<PackageLauncher> make_file_package_launcher(
    std::filesystem::path staging_root,
    std::function<Status(const std::filesystem::path& program,
                         const std::vector<std::string>& args)>
        start_program,
    std::function<void(int)> end);

}  // namespace zanvo::updates
