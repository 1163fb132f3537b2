#pragma once
// The local-page guard: a command runs only for the main window showing the application's own
// page. The same page test filters the main window's navigations.
#include <optional>
#include <string>
#include <string_view>

#include "host/invoke.hpp"
#include "host/window.hpp"
#include "support/result.hpp"
#include "support/url.hpp"

namespace zanvo::desktop {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kNotLocalChatWindow = "Not a local chat window";

// True when url is the local application origin "quelt://localhost" with no port, no user name
// or password, and path. Query and fragment are not examined.
bool is_local_page_url(const Url& url, std::string_view path);
// The application page: the root path or "/index.html".
bool is_app_page_url(const Url& url);

// The caller is the window "main", its URL could be read, and it is the application page.
Status require_local_main_window(const host::Caller& caller);

}  // namespace zanvo::desktop
