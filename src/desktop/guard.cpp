#include "desktop/guard.hpp"

namespace zanvo::desktop {

bool is_local_page_url(const Url& url, std::string_view path) {
    // Only the custom scheme is served here. The https form would reach whatever listens on
    // 127.0.0.1:443 (or an error page), so it is a foreign origin like any other.
    if (url.scheme != host::kLocalScheme || url.host != host::kLocalHost) return false;
    if (url.port) return false;
    // An empty user name or password is the same as none (":@" and "@" normalise away).
    if (url.user && !url.user->empty()) return false;
    if (url.password && !url.password->empty()) return false;
    return url.path == path;
}

bool is_app_page_url(const Url& url) { return is_local_page_url(url, "/") || is_local_page_url(url, "/index.html"); }

Status require_local_main_window(const host::Caller& caller) {
    if (caller.window_label != kMainWindowLabel || !caller.url) return fail(std::string(kNotLocalChatWindow));
    auto url = parse_url(*caller.url);
    if (!url || !is_app_page_url(*url)) return fail(std::string(kNotLocalChatWindow));
    return {};
}

}  // namespace zanvo::desktop
