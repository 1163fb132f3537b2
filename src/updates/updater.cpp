#include "updates/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
constexpr std::size_t kMaxReserve = 64 * 1024 * 1024;

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// http is only ever allowed towards loopback in a deployment that permits it.
bool plain_http_allowed(const Url& u, bool loopback_http) {
    return u.scheme == "http" && loopback_http && http::is_loopback_host(u.host);
}

class Updater final : public UpdateService {
  public:
    Updater(std::vector<Url> endpoints, MinisignPublicKey key, const UpdaterDeps& deps)
        : endpoints_(std::move(endpoints)), key_(key), deps_(deps) {}

    Result<std::optional<Release>> check() override {
        std::string last_error = "no feed address";
        for (const Url& endpoint : endpoints_) {
            http::Options options;
            options.total_timeout = std::chrono::seconds(60);
            options.allow_plain_http = plain_http_allowed(endpoint, deps_.loopback_http);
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
                    if (body.size() + chunk.size() > kManifestCap) return false;
                    body.append(chunk);
                    return true;
                });
            if (!got.ok()) {
                last_error = status && status != 200 && status != 204
                                 ? "feed answered status " + std::to_string(status)
                                 : got.error();
                continue;
            }
            if (status == 204) return std::optional<Release>();
            auto release = parse_manifest(body);
            if (!release) return fail(release.error());
            auto offered = parse_semver(release->version);
            if (compare_semver(*offered, deps_.current_version) <= 0)
                return std::optional<Release>();
            return std::optional<Release>(std::move(*release));
        }
        return fail(last_error);
    }

    Result<std::string> download(const Release& release, const ChunkProgress& progress) override {
        auto url = parse_url(release.url);
        if (!url) return fail("package address: " + url.error());
        http::Options options;
        options.allow_plain_http = plain_http_allowed(*url, deps_.loopback_http);
        std::string bytes;
        std::optional<std::uint64_t> total;
        {
            auto got = deps_.http->get(
                url->text, options,
                [&](const http::Head& head) {
                    if (head.status != 200) return false;
                    total = head.content_length;
                    if (total)
                        bytes.reserve(
                            static_cast<std::size_t>(std::min<std::uint64_t>(*total, kMaxReserve)));
                    return true;
                },
                [&](std::string_view chunk) {
                    bytes.append(chunk);
                    if (progress) progress(chunk.size(), total);
                    return true;
                });
            if (!got.ok()) return fail("package download: " + got.error());
        }
        if (auto v = verify(release, bytes); !v.ok()) return fail(v.error());
        return bytes;
    }

    Status install(const Release& release, std::string_view package) override {
        if (auto v = verify(release, package); !v.ok()) return v;
        if (auto s = deps_.launcher->start(package, {std::string(kPassiveInstallArgument)});
            !s.ok())
            return s;
        deps_.launcher->end_application(0);
        return {};
    }

  private:
    Status verify(const Release& release, std::string_view package) const {
        auto sig = base64_decode_strict(release.signature);
        if (!sig) return fail("signature: malformed base64");
        return minisign_verify(key_, *sig, package);
    }

    std::vector<Url> endpoints_;
    MinisignPublicKey key_;
    UpdaterDeps deps_;
};

class FilePackageLauncher final : public PackageLauncher {
  public:
    FilePackageLauncher(
        fs::path root,
        std::function<Status(const fs::path&, const std::vector<std::string>&)> start,
        std::function<void(int)> end)
        : root_(std::move(root)), start_(std::move(start)), end_(std::move(end)) {}

    Status start(std::string_view package, const std::vector<std::string>& args) override {
        std::error_code ec;
        fs::create_directories(root_, ec);
        std::string tmpl = (root_ / "zanvo-update-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            return fail(std::string("cannot create a folder for the installer: ") +
                        std::strerror(errno));
        const fs::path dir = tmpl;
        const fs::path file = dir / "zanvo-chat-setup.exe";
        auto written = write_executable(file, package);
        if (written.ok()) written = start_(file, args);
        if (!written.ok()) fs::remove_all(dir, ec);
        return written;
    }

    void end_application(int code) override { end_(code); }

  private:
    static Status write_executable(const fs::path& file, std::string_view bytes) {
        const int fd =
            ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
        if (fd < 0)
            return fail(std::string("cannot create the installer file: ") + std::strerror(errno));
        std::size_t done = 0;
        bool ok = true;
        while (ok && done < bytes.size()) {
            const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0)
                ok = false;
            else
                done += static_cast<std::size_t>(w);
        }
        ok = ok && ::fsync(fd) == 0;
        // Closed before it runs: an executable still open for writing cannot be started.
        ok = (::close(fd) == 0) && ok;
        if (!ok) return fail("cannot write the installer file");
        return {};
    }

    fs::path root_;
    std::function<Status(const fs::path&, const std::vector<std::string>&)> start_;
    std::function<void(int)> end_;
};

}  // namespace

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
    if (url_origin(*u) != origin) return false;
    const std::string& p = u->path;
    if (p.size() < kPackagePrefix.size() + kPackageSuffix.size() ||
        p.compare(0, kPackagePrefix.size(), kPackagePrefix) != 0 ||
        p.compare(p.size() - kPackageSuffix.size(), kPackageSuffix.size(), kPackageSuffix) != 0)
        return false;
    // A server may decode these and leave the folder after the check.
    const std::string lp = lower(p);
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

std::unique_ptr<PackageLauncher> make_file_package_launcher(
    fs::path staging_root,
    std::function<Status(const fs::path&, const std::vector<std::string>&)> start_program,
    std::function<void(int)> end) {
    return std::make_unique<FilePackageLauncher>(std::move(staging_root), std::move(start_program),
                                                 std::move(end));
}

}  // namespace zanvo::updates
