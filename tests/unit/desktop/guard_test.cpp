/*
 * Checks the two decisions made on URLs: whether a caller is the local application page in the
 * main window, and whether a link may be opened outside. Both are driven by tables that pair a URL
 * with the expected verdict. The page rule compares the parsed origin and path and ignores query
 * and fragment, while the link rule needs the whole normalised URL to equal one from a list. Text
 * that does not parse is refused by both.
 */
#include <gtest/gtest.h>

#include "desktop/guard.hpp"
#include "desktop/links.hpp"
#include "desktop/shell.hpp"

namespace zanvo::desktop {
namespace {

// One expected verdict serves three checks: the page test itself, the navigation filter and the
// command guard.
struct UrlCase {
    const char* url;
    bool app_page;
};

// The application page at the local origin; query and fragment not examined.
const UrlCase kUrls[] = {
    {"quelt://localhost/", true},
    {"quelt://localhost", true},
    {"quelt://localhost/index.html", true},
    {"quelt://localhost/index.html?x=1#top", true},
    {"quelt://localhost/?reset-password=abc", true},
    {"quelt://localhost/index.html#frag", true},
    {"QUELT://LOCALHOST/index.html", true},
    {"quelt://localhost/a/../index.html", true},
    // The https form is not served on this platform: a foreign origin, whatever its path.
    {"https://quelt.localhost/", false},
    {"https://quelt.localhost", false},
    {"https://quelt.localhost/index.html", false},
    {"https://quelt.localhost:443/", false},
    {"https://quelt.localhost/?reset-password=abc", false},
    // Other pages of the same origin.
    {"quelt://localhost/mini.html", false},
    {"quelt://localhost/index.htm", false},
    {"quelt://localhost/index.html/", false},
    {"quelt://localhost//index.html", false},
    {"quelt://localhost/Index.html", false},
    {"quelt://localhost/index%2Ehtml", false},
    // A port, a user name or a password.
    {"https://quelt.localhost:8443/", false},
    {"quelt://localhost:80/index.html", false},
    {"https://user@quelt.localhost/", false},
    {"https://user:pw@quelt.localhost/", false},
    {"quelt://user@localhost/", false},
    {"https://:pw@quelt.localhost/", false},
    // Other schemes and hosts.
    {"http://quelt.localhost/", false},
    {"quelt://quelt.localhost/", false},
    {"https://localhost/", false},
    {"quelt://127.0.0.1/", false},
    {"https://quelt.localhost.evil.example/", false},
    {"https://evil.example/index.html", false},
    {"file:///index.html", false},
    {"about:blank", false},
    {"http://127.0.0.1:47810/", false},
};

TEST(LocalPageGuard, UrlTable) {
    for (const auto& c : kUrls) {
        // Rules apply to the parsed form: upper case in scheme and host is accepted and
        // "a/../index.html" counts as "index.html". The path keeps its case and its escapes, so
        // "Index.html" and "index%2Ehtml" are other pages.
        auto url = parse_url(c.url);
        // Text that does not parse counts as refused, and the check on url keeps an empty result
        // from being dereferenced.
        const bool accepted = url && is_app_page_url(*url);
        EXPECT_EQ(accepted, c.app_page) << c.url;
        // The navigation filter and the command guard are the same test.
        EXPECT_EQ(main_navigation_filter(c.url), c.app_page) << c.url;
        // The label is main throughout, so the guard's verdict depends on the URL alone.
        EXPECT_EQ(require_local_main_window({"main", c.url}).ok(), c.app_page) << c.url;
    }
}

TEST(LocalPageGuard, RefusesOtherWindowsAndUnreadableUrls) {
    // The URL is a good one here, so the label alone causes the refusal. It is compared exactly: a
    // capital letter or a trailing space is enough to fail.
    for (const char* label : {"mini", "overlay", "Main", "main ", ""}) {
        auto r = require_local_main_window({label, "quelt://localhost/index.html"});
        ASSERT_FALSE(r.ok()) << label;
        EXPECT_EQ(r.error(), "Not a local chat window");
    }
    // No URL, an empty one and an unreadable one get the same message as a wrong window, so the
    // page cannot tell the reasons apart.
    for (auto url : {std::optional<std::string>{}, std::optional<std::string>{""},
                     std::optional<std::string>{"not a url"}}) {
        auto r = require_local_main_window({"main", url});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "Not a local chat window");
    }
}

TEST(LocalPageGuard, MiniPageTestUsesItsOwnPath) {
    // The path is passed in, so the same origin rule serves both pages: index.html is refused here
    // just as mini.html is for the main window.
    EXPECT_TRUE(is_local_page_url(*parse_url("quelt://localhost/mini.html"), "/mini.html"));
    EXPECT_FALSE(is_local_page_url(*parse_url("https://quelt.localhost/mini.html"), "/mini.html"));
    EXPECT_FALSE(is_local_page_url(*parse_url("quelt://localhost/index.html"), "/mini.html"));
    EXPECT_FALSE(is_local_page_url(*parse_url("quelt://localhost:1/mini.html"), "/mini.html"));
}

TEST(AllowedLinks, Table) {
    const std::vector<std::string> allowed = {"https://zanvo.example/", "https://ru.zanvo.example/",
                                              "https://messenger.example/zanvo_support"};
    // Both sides are compared after normalising: an absent path becomes "/", port 443 is dropped
    // for https, and scheme and host turn to lower case. Past that, one character more is a
    // different link, even a bare "?" or "#". Path case counts too, so "Zanvo_Support" is refused.
    const struct {
        const char* url;
        bool opens;
    } cases[] = {
        {"https://zanvo.example/", true},
        {"https://zanvo.example", true},  // written without the final slash
        {"HTTPS://Zanvo.Example/", true},
        {"https://zanvo.example:443/", true},
        {"https://ru.zanvo.example/", true},
        {"https://messenger.example/zanvo_support", true},
        // Anything after the root's slash.
        {"https://zanvo.example/x", false},
        {"https://zanvo.example/?", false},
        {"https://zanvo.example/?a=1", false},
        {"https://zanvo.example/#", false},
        {"https://zanvo.example/#top", false},
        {"https://zanvo.example//", false},
        {"https://messenger.example/zanvo_support/", false},
        {"https://messenger.example/zanvo_support?start=1", false},
        {"https://messenger.example/Zanvo_Support", false},
        // Other schemes, ports, credentials, hosts.
        {"http://zanvo.example/", false},
        {"https://zanvo.example:8443/", false},
        {"https://user@zanvo.example/", false},
        {"https://zanvo.example.evil/", false},
        {"https://evil.example/", false},
        {"quelt://localhost/", false},
        {"javascript:alert(1)", false},
        {"", false},
        {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_allowed_link(c.url, allowed), c.opens) << c.url;
}

TEST(AllowedLinks, DeploymentGivesThreeNormalisedLinks) {
    const auto& links = allowed_links();
    // Fatal, because the indexed checks below need the entries to exist.
    ASSERT_EQ(links.size(), 3u);
    // A link must pass its own test. One stored in a form that normalising changes, such as a root
    // without its slash, would match nothing and could not be opened.
    for (const auto& l : links) EXPECT_TRUE(is_allowed_link(l, links)) << l;
    // The two chat origins are roots ending in a slash.
    EXPECT_EQ(links[0].back(), '/');
    EXPECT_EQ(links[1].back(), '/');
}

}  // namespace
}  // namespace zanvo::desktop
