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

// A downloaded package: one executable file (0700) in a fresh private folder (0700) of its own.
// The folder goes with the object, unless the installer was started from it.
class StagedPackage {
  public:
    // A new empty file under root (created when missing), open for writing.
    static Result<StagedPackage> create(const std::filesystem::path& root);
    StagedPackage() = default;
    StagedPackage(StagedPackage&& other) noexcept;
    StagedPackage& operator=(StagedPackage&& other) noexcept;
    ~StagedPackage();

    const std::filesystem::path& file() const { return file_; }
    Status append(std::string_view bytes);
    // Flushes the file to disk and closes it: only a closed file can be started.
    Status seal();
    // The installer runs from the file: it stays.
    void keep() { dir_.clear(); }

  private:
    void remove();
    std::filesystem::path dir_, file_;
    int fd_ = -1;
};

// What the preview commands use of the updater.
class UpdateService {
  public:
    virtual ~UpdateService() = default;
    // Failure; nothing to install (feed answered 204, or its release is not newer); or a release.
    virtual Result<std::optional<Release>> check() = 0;
    // The package streamed to a staged file and checked against the release's signature as it
    // is written: memory stays flat whatever its size.
    virtual Result<StagedPackage> download(const Release& release, const ChunkProgress& progress) = 0;
    // Verifies the file again, starts the installer in passive mode and ends the application
    // with code 0. Returns a failure only when the installer could not be started.
    virtual Status install(const Release& release, StagedPackage& package) = 0;
};

// Starting the installer, an executable file, without waiting for it.
class PackageLauncher {
  public:
    virtual ~PackageLauncher() = default;
    virtual Status start(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;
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
    // Where packages are staged: each one in a private folder of its own below it.
    std::filesystem::path staging_root = default_staging_root();
    // True once the application is quitting: a running request ends.
    std::function<bool()> cancelled;

    static std::filesystem::path default_staging_root();
};

// Builds the updater from the settings: one or more feed addresses (https, or loopback http when
// allowed), the public key and the install mode "passive". Fails on anything else.
Result<std::unique_ptr<UpdateService>> build_updater(const UpdaterSettings& settings,
                                                     const UpdaterDeps& deps);

// The real launcher: `start_program` starts the file (not waited for); `end` asks the
// application to end.
std::unique_ptr<PackageLauncher> make_package_launcher(
    std::function<Status(const std::filesystem::path& program,
                         const std::vector<std::string>& args)>
        start_program,
    std::function<void(int)> end);

}  // namespace zanvo::updates
