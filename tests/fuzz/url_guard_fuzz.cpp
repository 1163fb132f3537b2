// URL parsing, the local-page guard and the allowed links on arbitrary text. A parsed URL's
// normal form parses to itself; whatever the guard admits is the local origin's page at "/" or
// "/index.html" without port or user; query and fragment never change its answer; no allowed
// external link is ever the local page.
#include <cstdint>
#include <set>

#include "desktop/guard.hpp"
#include "desktop/links.hpp"
#include "fuzz_check.hpp"
#include "host/window.hpp"
#include "support/url.hpp"

using namespace zanvo;
using namespace zanvo::desktop;

namespace {

// The origins the guard itself calls local, found by asking it: the property then holds for
// however many forms of the local origin the platform serves.
const std::set<std::string>& local_origins() {
    static const std::set<std::string> origins = [] {
        std::set<std::string> out;
        const std::string scheme = host::kLocalScheme, host = host::kLocalHost;
        for (const std::string& candidate : {scheme + "://" + host + "/", "https://" + scheme + "." + host + "/"}) {
            auto u = parse_url(candidate);
            if (u && is_app_page_url(*u)) out.insert(url_origin(*u));
        }
        FUZZ_CHECK(out.count(scheme + "://" + host));
        return out;
    }();
    return origins;
}

// The normal form drops an empty user, password, query or fragment ("?#" and ":@" vanish).
std::string part(const std::optional<std::string>& p) { return p.value_or(""); }

void check_same(const Url& a, const Url& b) {
    FUZZ_CHECK(a.scheme == b.scheme && a.host == b.host && a.port == b.port);
    FUZZ_CHECK(part(a.user) == part(b.user) && part(a.password) == part(b.password));
    FUZZ_CHECK(a.path == b.path && part(a.query) == part(b.query) && part(a.fragment) == part(b.fragment));
    FUZZ_CHECK(a.text == b.text);
}

std::string without_markers(const Url& u) {
    std::string out = u.scheme + "://";
    if (u.user || u.password) out += u.user.value_or("") + ":" + u.password.value_or("") + "@";
    return out + u.host + (u.port ? ":" + std::to_string(*u.port) : "") + u.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string text(fuzz::as_text(data, size));
    const auto url = parse_url(text);

    const bool main_admitted = require_local_main_window({"main", text}).ok();
    FUZZ_CHECK(main_admitted == (url && is_app_page_url(*url)));
    FUZZ_CHECK(!require_local_main_window({"mini", text}));
    FUZZ_CHECK(!require_local_main_window({"Main", text}));

    const auto& allowed = allowed_links();
    if (is_allowed_link(text, allowed)) {
        FUZZ_CHECK(url.ok());
        FUZZ_CHECK(std::find(allowed.begin(), allowed.end(), url->text) != allowed.end());
        FUZZ_CHECK(!is_app_page_url(*url));
        FUZZ_CHECK(is_allowed_link(url->text, allowed));
    }
    FUZZ_CHECK(!is_allowed_link(text, {}));

    if (!url) return 0;
    FUZZ_CHECK(!url->scheme.empty());
    for (char c : url->scheme + url->host) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));

    const auto again = parse_url(url->text);
    FUZZ_CHECK(again.ok());
    check_same(*url, *again);
    FUZZ_CHECK(url_origin(*again) == url_origin(*url));

    const bool app = is_app_page_url(*url);
    FUZZ_CHECK(app == (is_local_page_url(*url, "/") || is_local_page_url(*url, "/index.html")));
    FUZZ_CHECK(app == is_app_page_url(*again));
    if (is_local_page_url(*url, "/mini.html")) FUZZ_CHECK(!app);
    if (app || is_local_page_url(*url, "/mini.html")) {
        FUZZ_CHECK(local_origins().count(url_origin(*url)));
        FUZZ_CHECK(!url->port);
        FUZZ_CHECK(url->user.value_or("").empty() && url->password.value_or("").empty());
        FUZZ_CHECK(url->path == "/" || url->path == "/index.html" || url->path == "/mini.html");
    }

    // The query and the fragment are not examined.
    if (url->query || url->fragment) {
        const auto bare = parse_url(without_markers(*url));
        if (bare) FUZZ_CHECK(is_app_page_url(*bare) == app);
    }
    return 0;
}
