#pragma once
// Opens the system notification backend, a library beside the executable loaded at run time.
// Without it (a build without the backend, or no library file) every show() fails, which the
// callers report as their own "unavailable" outcome.
#include <filesystem>
#include <memory>
#include <string_view>

#include "host/notifications.hpp"

namespace zanvo::push {

inline constexpr std::string_view kNotificationBackendLibrary = "libzanvo_host_dbus.so";

// The backend library in the running executable's folder.
std::unique_ptr<host::Notifications> open_system_notifications();
// The backend library at an explicit path (tests).
std::unique_ptr<host::Notifications> open_system_notifications(const std::filesystem::path& library);

}  // namespace zanvo::push
