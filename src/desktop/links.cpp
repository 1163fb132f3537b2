#include "desktop/links.hpp"

#include "context/deploy_settings.hpp"
#include "desktop/app.hpp"
#include "support/url.hpp"

namespace zanvo::desktop {

namespace {

// The parser drops an empty query or fragment ("https://host/?"), which a page's URL keeps;
// such a URL is not the bare root, so its markers take part in the comparison.
bool same_markers(std::string_view a, std::string_view b) {
    return (a.find('?') != std::string_view::npos) == (b.find('?') != std::string_view::npos) &&
           (a.find('#') != std::string_view::npos) == (b.find('#') != std::string_view::npos);
}

}  // namespace

const std::vector<std::string>& allowed_links() {
    static const std::vector<std::string> links = [] {
        std::vector<std::string> out;
        for (std::string_view link : {deploy::kChatOriginGlobal, deploy::kChatOriginRu, deploy::kSupportLink}) {
            auto parsed = parse_url(link);
            if (parsed) out.push_back(parsed->text);
        }
        return out;
    }();
    return links;
}

namespace {

const std::string* match_link(std::string_view url, const std::vector<std::string>& allowed) {
    auto parsed = parse_url(url);
    if (!parsed) return nullptr;
    for (const auto& link : allowed)
        if (parsed->text == link && same_markers(url, link)) return &link;
    return nullptr;
}

}  // namespace

bool is_allowed_link(std::string_view url, const std::vector<std::string>& allowed) {
    return match_link(url, allowed) != nullptr;
}

void open_allowed_link(App& app, std::string_view url) {
    // The opener gets the link in its normalised form: the very text that was allowed.
    if (const std::string* link = match_link(url, allowed_links())) (void)app.host().opener.open(*link);
}

}  // namespace zanvo::desktop
