/*
 * Loads the notification backend from a library and hands it out as an owned object. Having no
 * executable path, no symbol or a null backend yields a substitute whose show_async reports an
 * error, so callers never get a null pointer.
 */
#include "push/system_notifications.hpp"

#include <string>

#include "host/library.hpp"
#include "push/push_toast.hpp"

namespace zanvo::push {

namespace {

class UnavailableNotifications final : public host::Notifications {
public:
    explicit UnavailableNotifications(std::string why) : why_(std::move(why)) {}
    void show_async(const host::Toast&, host::ToastCallbacks, host::ShowDone done) override {
        // done runs before show_async returns, so a caller must be ready for the answer during the
        // call.
        done(fail(why_));
    }

private:
    std::string why_;
};

}  // namespace

std::unique_ptr<host::Notifications> open_system_notifications(const std::filesystem::path& library) {
    auto open = host::library_symbol(library, host::kOpenNotificationsSymbol);
    if (!open) return std::make_unique<UnavailableNotifications>("no notification backend");
    host::Notifications* backend = reinterpret_cast<host::OpenNotificationsFn>(*open)();
    if (!backend) return std::make_unique<UnavailableNotifications>("notification backend failed");
    // The caller takes over the backend; its code lives in the library, which must stay loaded as
    // long as the object exists.
    return std::unique_ptr<host::Notifications>(backend);
}

std::unique_ptr<host::Notifications> open_system_notifications() {
    auto exe = running_executable_path();
    if (!exe) return std::make_unique<UnavailableNotifications>("no notification backend");
    return open_system_notifications(exe->parent_path() / std::string(kNotificationBackendLibrary));
}

}  // namespace zanvo::push
