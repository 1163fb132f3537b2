#pragma once
// The page's update commands: `check_preview` finds, downloads and verifies an update and keeps
// it in `Download`; `install_preview` starts it. Single-flight through a try-lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"
#include "updates/updater.hpp"

namespace zanvo::updates {

inline constexpr std::string_view kCheckBusy = "Уже проверяем обновления";
inline constexpr std::string_view kBadConfig = "Проверьте конфигурацию обновлений Zanvo Chat";
inline constexpr std::string_view kFeedUnavailable = "Сервер обновлений Zanvo Chat недоступен";
inline constexpr std::string_view kUnknownSource = "Неизвестный источник пакета";
inline constexpr std::string_view kDownloadFailed =
    "Не удалось загрузить пакет или проверить его подпись";
inline constexpr std::string_view kCallRunning = "Перед установкой завершите звонок";
inline constexpr std::string_view kInstallBusy = "Дождитесь загрузки";
inline constexpr std::string_view kNotDownloaded = "Пакет ещё не загружен";
inline constexpr std::string_view kInstallFailed = "Ошибка установки Zanvo Chat";

// The managed update state: a verified package waiting for installation. An asynchronous mutex
// that is only ever try-locked: the holder may be released on any thread, and nobody waits.
class Download {
  public:
    struct Pending {
        Release update;
        StagedPackage package;  // verified file
    };

    class Lock {
      public:
        Lock(Lock&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            if (owner_) owner_->busy_.store(false, std::memory_order_release);
        }
        std::optional<Pending>& pending() { return owner_->pending_; }

      private:
        friend class Download;
        explicit Lock(Download* owner) : owner_(owner) {}
        Download* owner_;
    };

    std::optional<Lock> try_lock() {
        bool expected = false;
        if (!busy_.compare_exchange_strong(expected, true, std::memory_order_acquire))
            return std::nullopt;
        return Lock(this);
    }

  private:
    std::atomic<bool> busy_{false};
    std::optional<Pending> pending_;
};

// Turns received chunks into "download/<percent>" control words: the first chunk always
// reports, later chunks only when the whole percent changed.
class DownloadProgress {
  public:
    explicit DownloadProgress(std::function<void(const std::string&)> sink)
        : sink_(std::move(sink)) {}
    void on_chunk(std::uint64_t length, std::optional<std::uint64_t> total);

  private:
    std::function<void(const std::string&)> sink_;
    std::uint64_t downloaded_ = 0;
    std::uint64_t last_percent_ = 0;
    bool reported_ = false;
};

struct PreviewHooks {
    // Builds the updater from the compiled-in settings.
    std::function<Result<std::unique_ptr<UpdateService>>()> build_updater;
    // Delivers a control word to the main page without waiting.
    std::function<void(const std::string&)> dispatch_control;
    // True while a call is running (takes the `Call` lock briefly).
    std::function<bool()> has_active_call;
    // Stops this instance's push receiver and renews the consent generation.
    std::function<void()> pause_push;
    // The origin packages must come from; nothing refuses every package.
    std::optional<std::string> package_origin = compiled_update_download_origin();
};

// The command bodies after the local-window guard. They block for the whole check and
// download, so they belong on a runtime task, never on the event-loop thread.
// The version text of the update ready to install, or null.
Result<Json> check_preview(Download& state, const PreviewHooks& hooks);
// Null once the installer runs (the application is then ending).
Result<Json> install_preview(Download& state, const PreviewHooks& hooks);

}  // namespace zanvo::updates
