#include "push/system_notifications.hpp"

#include <dlfcn.h>

#include <string>

#include "push/push_toast.hpp"

namespace zanvo::push {

namespace {

class UnavailableNotifications final : public host::Notifications {
public:
    explicit UnavailableNotifications(std::string why) : why_(std::move(why)) {}
    Status show(const host::Toast&, host::ToastCallbacks) override { return fail(why_); }

private:
    std::string why_;
};

}  // namespace

std::unique_ptr<host::Notifications> open_system_notifications(const std::filesystem::path& library) {
    // Never closed: the backend's thread and callbacks live in it until the process ends.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::make_unique<UnavailableNotifications>("no notification backend");
    auto open = reinterpret_cast<host::OpenNotificationsFn>(
        ::dlsym(handle, host::kOpenNotificationsSymbol));
    host::Notifications* backend = open ? open() : nullptr;
    if (!backend) return std::make_unique<UnavailableNotifications>("notification backend failed");
    return std::unique_ptr<host::Notifications>(backend);
}

std::unique_ptr<host::Notifications> open_system_notifications() {
    auto exe = running_executable_path();
    if (!exe) return std::make_unique<UnavailableNotifications>("no notification backend");
    return open_system_notifications(exe->parent_path() / std::string(kNotificationBackendLibrary));
}

}  // namespace zanvo::push
