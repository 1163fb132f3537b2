/*
 * Reads the release feed, streams an installer into a private folder, checks its minisign
 * signature and starts it. `build_updater` validates the settings and creates the service; `check`
 * turns a manifest into a `Release`, `download` turns that into a sealed `StagedPackage`, and
 * `install` verifies the file once more before launching it. The staged package owns its folder
 * and descriptor, so an early return on failure cleans up by itself. The origin and path rules for
 * package addresses also live here, but `download` does not apply them: the caller must do so
 * first.
 */
#include "updates/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "context/deploy_settings.hpp"
#include "support/json.hpp"
#include "support/url.hpp"

namespace zanvo::updates {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPackagePrefix = "/zanvo-chat/windows/preview/";
constexpr std::string_view kPackageSuffix = ".exe";
// A manifest is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kManifestCap = 64 * 1024;

// The `unsigned char` parameter matters: `std::tolower` is undefined for negative values, which a
// plain `char` may hold for non-ASCII bytes.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The origin as the URL text writes it: scheme and authority up to the path, letter case aside.
// The parser rewrites some hosts ("0x7f.1" becomes "127.0.0.1"); the source rule compares what
// was written.
std::string written_origin(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos) return {};
    const auto end = std::min(url.find_first_of("/?#\\", sep + 3), url.size());
    return lower(url.substr(0, sep)) + "://" + lower(url.substr(sep + 3, end - sep - 3));
}

bool origin_written_as(std::string_view url, const Url& parsed, std::string_view origin) {
    const std::string written = written_origin(url);
    if (written == origin) return true;
    // The scheme's default port written out counts as none.
    const char* default_port = parsed.scheme == "https" ? ":443" : parsed.scheme == "http" ? ":80" : nullptr;
    return !parsed.port && default_port && written == std::string(origin) + default_port;
}

// http is only ever allowed towards loopback in a deployment that permits it.
bool plain_http_allowed(const Url& u, bool loopback_http) {
    return u.scheme == "http" && loopback_http && http::is_loopback_host(u.host);
}

// Keeps nothing between calls except the constructor's values, so the release and the package
// travel through the caller from one step to the next.
class Updater final : public UpdateService {
  public:
    Updater(std::vector<Url> endpoints, MinisignPublicKey key, const UpdaterDeps& deps)
        : endpoints_(std::move(endpoints)), key_(key), deps_(deps) {}

    Result<std::optional<Release>> check() override {
        std::string last_error = "no feed address";
        // Feeds are tried in order, and just a failed request moves on to the next one. The first
        // feed that answers decides: a 204, a bad manifest or a release that is not newer ends the
        // check.
        for (const Url& endpoint : endpoints_) {
            http::Options options;
            options.total_timeout = std::chrono::seconds(60);
            options.allow_plain_http = plain_http_allowed(endpoint, deps_.loopback_http);
            options.cancelled = deps_.cancelled;
            long status = 0;
            std::string body;
            auto got = deps_.http->get(
                endpoint.text, options,
                [&](const http::Head& head) {
                    status = head.status;
                    return (status == 200 || status == 204) &&
                           (!head.content_length || *head.content_length <= kManifestCap);
                },
                [&](std::string_view chunk) {
                    // Counted here as well because the length header may be absent, in which case
                    // the head callback had nothing to test.
                    if (body.size() + chunk.size() > kManifestCap) return false;
                    body.append(chunk);
                    return true;
                });
            if (!got.ok()) {
                // `status` is still 0 when no head arrived; the client's own error is then the
                // useful one. The same holds for a 200 or 204 that failed later, for instance on
                // an oversized body.
                last_error = status && status != 200 && status != 204
                                 ? "feed answered status " + std::to_string(status)
                                 : got.error();
                continue;
            }
            if (status == 204) return std::optional<Release>();
            auto release = parse_manifest(body);
            if (!release) return fail(release.error());
            // Dereferenced below without a test, which relies on `parse_manifest` having refused
            // versions that do not parse.
            auto offered = parse_semver(release->version);
            // Equal counts as nothing to install: running 1.4.0, an offered 1.4.0 or 1.3.9 yields
            // no release, while 1.4.1 does.
            if (compare_semver(*offered, deps_.current_version) <= 0)
                return std::optional<Release>();
            return std::optional<Release>(std::move(*release));
        }
        return fail(last_error);
    }

    Result<StagedPackage> download(const Release& release, const ChunkProgress& progress) override {
        auto url = parse_url(release.url);
        if (!url) return fail("package address: " + url.error());
        // Everything the signature says without the package is checked before a byte comes.
        auto sig = base64_decode_strict(release.signature);
        if (!sig) return fail("signature: malformed base64");
        auto verifier = MinisignVerifier::create(key_, *sig);
        if (!verifier) return fail(verifier.error());
        // From here on each failure return destroys `staged`, which closes the file and deletes
        // its folder.
        auto staged = StagedPackage::create(deps_.staging_root);
        if (!staged) return fail(staged.error());

        http::Options options;
        options.allow_plain_http = plain_http_allowed(*url, deps_.loopback_http);
        options.cancelled = deps_.cancelled;
        // Filled by the head callback and read by the chunk callback, so progress knows the total
        // from the first chunk on.
        std::optional<std::uint64_t> total;
        Status written;
        auto got = deps_.http->get(
            url->text, options,
            [&](const http::Head& head) {
                if (head.status != 200) return false;
                total = head.content_length;
                return true;
            },
            [&](std::string_view chunk) {
                // Hashed as written: what is checked is what lies in the file.
                written = staged->append(chunk);
                if (!written) return false;
                verifier->update(chunk);
                if (progress) progress(chunk.size(), total);
                return true;
            });
        // Tested before `got`: a failed write also stops the transfer, and the client's error
        // would hide the disk problem behind it.
        if (!written) return fail("package file: " + written.error());
        if (!got.ok()) return fail("package download: " + got.error());
        // Sealing comes before the signature result, so a package that is returned has been
        // flushed and closed as well as verified.
        if (auto sealed = staged->seal(); !sealed) return fail("package file: " + sealed.error());
        // The legacy form signs the bytes themselves: checked over the file once it is whole.
        Status checked =
            verifier->prehashed() ? verifier->finish() : minisign_verify_file(key_, *sig, staged->file());
        if (!checked) return fail(checked.error());
        return std::move(*staged);
    }

    Status install(const Release& release, StagedPackage& package) override {
        auto sig = base64_decode_strict(release.signature);
        if (!sig) return fail("signature: malformed base64");
        // The file may have lain on disk for a long time since the download, so the earlier check
        // is not relied on. A failure here or in the launcher leaves the package with its owner,
        // whose destructor removes the folder.
        if (auto v = minisign_verify_file(key_, *sig, package.file()); !v.ok()) return v;
        if (auto s = deps_.launcher->start(package.file(), {std::string(kPassiveInstallArgument)}); !s.ok())
            return s;
        package.keep();
        // Must follow `keep()`: otherwise the package's destructor could delete the installer that
        // has just been started.
        deps_.launcher->end_application(0);
        return {};
    }

  private:
    std::vector<Url> endpoints_;
    MinisignPublicKey key_;
    // A copy of the struct, but `http` and `launcher` inside it are plain pointers: both objects
    // must outlive the updater.
    UpdaterDeps deps_;
};

// Adapts two callables to the launcher interface. Neither is tested before the call, and an empty
// `std::function` throws when called, so both have to be set.
class ProgramLauncher final : public PackageLauncher {
  public:
    ProgramLauncher(std::function<Status(const fs::path&, const std::vector<std::string>&)> start,
                    std::function<void(int)> end)
        : start_(std::move(start)), end_(std::move(end)) {}
    Status start(const fs::path& program, const std::vector<std::string>& args) override {
        return start_(program, args);
    }
    void end_application(int code) override { end_(code); }

  private:
    std::function<Status(const fs::path&, const std::vector<std::string>&)> start_;
    std::function<void(int)> end_;
};

}  // namespace

// Turns the feed's body into a `Release`. The optional texts may be absent, but if present with
// another type they fail the whole manifest; `pub_date` is checked and then dropped.
Result<Release> parse_manifest(std::string_view body) {
    auto doc = parse_json_strict(body, 8);
    if (!doc) return fail("manifest: " + doc.error());
    const Json& m = *doc;
    if (!has_only_keys(m, {"version", "url", "signature", "notes", "pub_date"}))
        return fail("manifest: not an object of the known keys");
    Release r;
    auto version = json_string(m, "version");
    auto url = json_string(m, "url");
    auto signature = json_string(m, "signature");
    if (!version || !url || !signature)
        return fail("manifest: version, url and signature are required texts");
    // `check` depends on this test when it parses the same text again.
    if (!parse_semver(*version)) return fail("manifest: version is not a semantic version");
    if (m.contains("notes") && !m["notes"].is_string())
        return fail("manifest: notes must be a text");
    if (m.contains("pub_date") && !m["pub_date"].is_string())
        return fail("manifest: pub_date must be a text");
    r.version = *version;
    r.url = *url;
    r.signature = *signature;
    r.notes = json_string(m, "notes");
    return r;
}

std::optional<std::string> update_download_origin(std::string_view endpoint, bool loopback_http) {
    auto u = parse_url(endpoint);
    if (!u || u->user || u->password || u->host.empty()) return std::nullopt;
    if (u->scheme != "https" && !plain_http_allowed(*u, loopback_http)) return std::nullopt;
    return url_origin(*u);
}

std::optional<std::string> compiled_update_download_origin() {
    return update_download_origin(deploy::kUpdateEndpoint, deploy::kLoopbackHttp);
}

bool package_source_allowed(std::string_view url, std::string_view origin) {
    auto u = parse_url(url);
    if (!u || u->user || u->password) return false;
    // Both comparisons are needed: the first sees the host as the parser normalised it, the second
    // the spelling in the text. A host the parser rewrites into the right one passes the first and
    // fails the second.
    if (url_origin(*u) != origin || !origin_written_as(url, *u, origin)) return false;
    const std::string& p = u->path;
    // The length test comes first so that the subtraction below cannot wrap. The prefix has 28
    // characters and the suffix 4, so a path needs at least 32. Letter case counts: a name ending
    // in ".EXE" is refused.
    if (p.size() < kPackagePrefix.size() + kPackageSuffix.size() ||
        p.compare(0, kPackagePrefix.size(), kPackagePrefix) != 0 ||
        p.compare(p.size() - kPackageSuffix.size(), kPackageSuffix.size(), kPackageSuffix) != 0)
        return false;
    // A server may decode these and leave the folder after the check.
    const std::string lp = lower(p);
    // Searched in the lower-case copy, so "%2E%2E" is caught just like "%2e%2e".
    for (std::string_view bad : {"%2e", "%2f", "%5c", "\\"})
        if (lp.find(bad) != std::string::npos) return false;
    return true;
}

Result<std::unique_ptr<UpdateService>> build_updater(const UpdaterSettings& settings,
                                                     const UpdaterDeps& deps) {
    if (!deps.http || !deps.launcher) return fail("updater: missing services");
    if (settings.install_mode != "passive") return fail("updater: unsupported install mode");
    if (settings.endpoints.empty()) return fail("updater: no feed address");
    std::vector<Url> endpoints;
    // One unusable address fails the whole build instead of being skipped.
    for (const auto& e : settings.endpoints) {
        auto u = parse_url(e);
        if (!u || !update_download_origin(e, deps.loopback_http))
            return fail("updater: unusable feed address");
        endpoints.push_back(std::move(*u));
    }
    auto key = decode_updater_pubkey(settings.pubkey);
    if (!key) return fail("updater: " + key.error());
    return std::unique_ptr<UpdateService>(
        std::make_unique<Updater>(std::move(endpoints), *key, deps));
}

std::unique_ptr<PackageLauncher> make_package_launcher(
    std::function<Status(const fs::path&, const std::vector<std::string>&)> start_program,
    std::function<void(int)> end) {
    return std::make_unique<ProgramLauncher>(std::move(start_program), std::move(end));
}

// Falls back to "/tmp" when the system's temporary folder cannot be determined, so the default
// member initialiser always has a path.
fs::path UpdaterDeps::default_staging_root() {
    std::error_code ec;
    auto tmp = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : tmp;
}

Result<StagedPackage> StagedPackage::create(const fs::path& root) {
    std::error_code ec;
    // The error is not examined: if the root is still missing, `mkdtemp` fails next and reports
    // the reason.
    fs::create_directories(root, ec);
    std::string tmpl = (root / "zanvo-update-XXXXXX").string();
    // Replaces the six X characters in place, so `tmpl` holds the real folder name afterwards. The
    // new folder is open to the current user alone.
    if (!::mkdtemp(tmpl.data()))
        return fail(std::string("cannot create a folder for the package: ") + std::strerror(errno));
    StagedPackage p;
    // Set before the file is opened, so that if opening fails the destructor of `p` removes the
    // folder.
    p.dir_ = tmpl;
    p.file_ = p.dir_ / "zanvo-chat-setup.exe";
    // `O_EXCL` and `O_NOFOLLOW` insist on a new regular file under this name. `O_CLOEXEC` keeps
    // the writable descriptor out of programs started meanwhile, which could otherwise block the
    // installer's start.
    p.fd_ = ::open(p.file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
    if (p.fd_ < 0) return fail(std::string("cannot create the package file: ") + std::strerror(errno));
    return p;
}

// `exchange` leaves the source with no folder and descriptor -1. A defaulted move would copy the
// number in `fd_`, and both objects would close it.
StagedPackage::StagedPackage(StagedPackage&& other) noexcept
    : dir_(std::exchange(other.dir_, {})), file_(std::exchange(other.file_, {})),
      fd_(std::exchange(other.fd_, -1)) {}

StagedPackage& StagedPackage::operator=(StagedPackage&& other) noexcept {
    if (this != &other) {
        // Releases the package held so far before taking over the other. The self-assignment test
        // above keeps this from deleting the object's own folder.
        remove();
        dir_ = std::exchange(other.dir_, {});
        file_ = std::exchange(other.file_, {});
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

StagedPackage::~StagedPackage() { remove(); }

// Harmless to repeat, as it resets what it releases. After `keep()` the folder name is empty, so
// the files stay, and `file()` still returns the path.
void StagedPackage::remove() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    dir_.clear();
}

Status StagedPackage::append(std::string_view bytes) {
    if (fd_ < 0) return fail("the package file is closed");
    while (!bytes.empty()) {
        // `write` may accept just part of the data: if 4096 of 10000 bytes go through, the loop
        // continues with the other 5904. An interrupted call is repeated, and a result of 0 counts
        // as failure, which rules out an endless loop.
        const ssize_t w = ::write(fd_, bytes.data(), bytes.size());
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return fail(std::string("cannot write the package file: ") + std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
    return {};
}

Status StagedPackage::seal() {
    if (fd_ < 0) return fail("the package file is closed");
    // The result is kept rather than returned at once, so the descriptor is closed even when the
    // flush fails.
    const bool synced = ::fsync(fd_) == 0;
    // Closed before it runs: an executable still open for writing cannot be started.
    const bool closed = ::close(fd_) == 0;
    // Cleared whatever `close` returned, so `remove()` cannot close a number that may by then
    // belong to another file. Later `append` and `seal` calls fail.
    fd_ = -1;
    if (!synced || !closed) return fail("cannot write the package file");
    return {};
}

}  // namespace zanvo::updates
