/*
 * Runs the page's update commands on top of an `UpdateService` that the hooks build anew for each
 * run. A check holds the `Download` lock from start to end, asks the feed, tests the package's
 * source, downloads it and parks release and package in the pending slot. An install takes them
 * out of that slot under the same lock and hands them to the updater. Failures come back as the
 * fixed user texts, so the updater's own error details stop here.
 */
#include "updates/preview.hpp"

#include <limits>

namespace zanvo::updates {

namespace {
Error text(std::string_view t) { return fail(std::string(t)); }
}  // namespace

// Adds up the bytes and reports a whole percent: 512 of 2048 bytes gives 25. With no total, or a
// total of 0, the percent stays 0, so "download/0" is sent once.
void DownloadProgress::on_chunk(std::uint64_t length, std::optional<std::uint64_t> total) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    downloaded_ = length > kMax - downloaded_ ? kMax : downloaded_ + length;
    std::uint64_t percent = 0;
    if (total && *total > 0) {
        // The product with 100 can exceed 64 bits, hence the wider type. More bytes than announced
        // are capped at 100.
        const unsigned __int128 q = static_cast<unsigned __int128>(downloaded_) * 100 / *total;
        percent = q > 100 ? 100 : static_cast<std::uint64_t>(q);
    }
    if (reported_ && percent == last_percent_) return;
    reported_ = true;
    last_percent_ = percent;
    if (sink_) sink_("download/" + std::to_string(percent));
}

Result<Json> check_preview(Download& state, const PreviewHooks& hooks) {
    auto lock = state.try_lock();
    if (!lock) return text(kCheckBusy);
    // A reference into `state`, valid to use just while `lock` is held.
    auto& pending = lock->pending();
    if (pending) return Json(pending->update.version);

    auto updater = hooks.build_updater ? hooks.build_updater()
                                       : Result<std::unique_ptr<UpdateService>>(fail("none"));
    if (!updater || !*updater) return text(kBadConfig);

    auto found = (*updater)->check();
    if (!found) return text(kFeedUnavailable);
    if (!*found) return Json(nullptr);
    Release release = std::move(**found);

    if (!hooks.package_origin || !package_source_allowed(release.url, *hooks.package_origin))
        return text(kUnknownSource);

    DownloadProgress progress(hooks.dispatch_control);
    auto staged = (*updater)->download(
        release,
        [&](std::uint64_t n, std::optional<std::uint64_t> total) { progress.on_chunk(n, total); });
    if (!staged) return text(kDownloadFailed);

    // Copied out before `release` is moved into the pending slot.
    Json version(release.version);
    pending = Download::Pending{std::move(release), std::move(*staged)};
    return version;
}

Result<Json> install_preview(Download& state, const PreviewHooks& hooks) {
    // Asked before the `Download` lock is tried, so the two locks are never held together.
    if (hooks.has_active_call && hooks.has_active_call()) return text(kCallRunning);
    auto lock = state.try_lock();
    if (!lock) return text(kInstallBusy);
    // Empties the slot at once: if a later step fails, the package is dropped and a new check has
    // to download it again.
    auto taken = std::exchange(lock->pending(), std::nullopt);
    if (!taken) return text(kNotDownloaded);

    if (hooks.pause_push) hooks.pause_push();
    auto updater = hooks.build_updater ? hooks.build_updater()
                                       : Result<std::unique_ptr<UpdateService>>(fail("none"));
    if (!updater || !*updater) return text(kInstallFailed);
    if (!(*updater)->install(taken->update, taken->package).ok()) return text(kInstallFailed);
    return Json(nullptr);
}

}  // namespace zanvo::updates
