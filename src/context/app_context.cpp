/*
 * Assembles the application's configuration, icon and package identity into one context, and
 * supplies the semantic version parsing and ordering. build_app_context takes the settings from
 * its caller or from default_shell_config, publishes the updater settings as plugin JSON, loads an
 * icon and parses the version text. Failing to load the icon costs only the icon, and the context
 * is still returned. The version code peels a text apart from its end and reuses one strict number
 * parser for both reading and comparing.
 */
#include "context/app_context.hpp"

#include <charconv>
#include <iostream>

#include "context/deploy_settings.hpp"

namespace zanvo {

namespace {

// Takes plain decimal digits with no sign and no leading zero: "0" passes, "01" does not. A value
// too large for 64 bits, such as 18446744073709551616, is refused through the from_chars error
// code.
bool parse_number(std::string_view s, std::uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool valid_identifiers(std::string_view s, bool numeric_rule) {
    if (s.empty()) return false;
    size_t start = 0;
    // The bound includes s.size() so that a trailing dot is caught: for "rc." the last round
    // starts at 3, finds an empty identifier and fails.
    while (start <= s.size()) {
        size_t dot = s.find('.', start);
        auto id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return false;
        bool digits = true;
        for (char c : id) {
            bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!alnum) return false;
            digits = digits && c >= '0' && c <= '9';
        }
        // Leading zeros are refused for pre-release numbers only: "rc.01" fails after '-' but is
        // accepted after '+'.
        if (numeric_rule && digits && id.size() > 1 && id[0] == '0') return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return true;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    // The build part is cut off before the search for '-', because it may contain one itself:
    // "1.2.3+a-b" has build "a-b" and no pre-release.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(v.build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (!valid_identifiers(v.pre, true)) return std::nullopt;
        text = text.substr(0, dash);
    }
    auto d1 = text.find('.');
    if (d1 == std::string_view::npos) return std::nullopt;
    auto d2 = text.find('.', d1 + 1);
    if (d2 == std::string_view::npos || text.find('.', d2 + 1) != std::string_view::npos) return std::nullopt;
    if (!parse_number(text.substr(0, d1), v.major) || !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
        !parse_number(text.substr(d2 + 1), v.patch))
        return std::nullopt;
    return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // With equal numbers, a version without a pre-release ranks higher: 1.0.0 comes after
    // 1.0.0-rc.1.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    std::string_view x = a.pre, y = b.pre;
    while (true) {
        auto dx = x.find('.'), dy = y.find('.');
        auto ix = x.substr(0, dx), iy = y.substr(0, dy);
        std::uint64_t nx = 0, ny = 0;
        // Identifiers that are both numbers compare by value, so rc.2 comes before rc.10 although
        // text order would reverse them. A number ranks below text, and two texts compare
        // character by character.
        bool numx = parse_number(ix, nx), numy = parse_number(iy, ny);
        int c = 0;
        if (numx && numy) c = cmp(nx, ny);
        else if (numx != numy) c = numx ? -1 : 1;
        else c = ix < iy ? -1 : (ix > iy ? 1 : 0);
        if (c) return c;
        // All identifiers so far were equal. If only one side has run out, the shorter one is
        // lower: "rc" comes before "rc.1".
        if (dx == std::string_view::npos || dy == std::string_view::npos)
            return (dx == std::string_view::npos) == (dy == std::string_view::npos) ? 0
                   : (dx == std::string_view::npos ? -1 : 1);
        x = x.substr(dx + 1);
        y = y.substr(dy + 1);
    }
}

Json UpdaterSettings::to_json() const {
    return Json{{"endpoints", endpoints}, {"pubkey", pubkey}, {"windows", {{"installMode", install_mode}}}};
}

ShellConfig default_shell_config() {
    ShellConfig c;
    c.windows.push_back(WindowSettings{});
    c.updater.endpoints = {std::string(deploy::kUpdateEndpoint)};
    c.updater.pubkey = std::string(deploy::kUpdatePubkey);
    c.updater.install_mode = "passive";
    return c;
}

Icon embedded_icon(int width, int height) {
    Icon icon;
    icon.width = static_cast<unsigned>(width);
    icon.height = static_cast<unsigned>(height);
    icon.rgba.resize(static_cast<size_t>(width) * height * 4);
    const unsigned sw = generated::kIconWidth, sh = generated::kIconHeight;
    for (unsigned y = 0; y < icon.height; ++y)
        for (unsigned x = 0; x < icon.width; ++x) {
            // Integer division picks the source pixel: scaling 64 pixels to 32 maps x = 5 to 5 *
            // 64 / 32 = 10. As x stays below the target width, sx stays below sw.
            const unsigned sx = x * sw / icon.width, sy = y * sh / icon.height;
            for (int k = 0; k < 4; ++k)
                icon.rgba[(y * icon.width + x) * 4 + k] = generated::kIconRgba[(sy * sw + sx) * 4 + k];
        }
    return icon;
}

std::optional<Icon> IconSource::load(int width, int height, std::string& error) const {
    // embedded_icon does not test the source size itself, so an empty resource has to be stopped
    // here before its pixels are read.
    if (generated::kIconWidth == 0 || generated::kIconHeight == 0) {
        error = "the icon resource is empty";
        return std::nullopt;
    }
    return embedded_icon(width, height);
}

AppContext build_app_context(const AssetTable& assets, ShellConfig config, const IconSource& icons) {
    AppContext ctx;
    // This must precede the move of config below. It replaces an "updater" entry the caller may
    // already have put in plugins.
    config.plugins["updater"] = config.updater.to_json();
    ctx.config = std::move(config);
    // Only the address is kept, so the asset table must outlive the context.
    ctx.assets = &assets;

    int w = icons.large_icon_width(), h = icons.large_icon_height();
    if (w < 1) w = 32;
    if (h < 1) h = 32;
    std::string error;
    ctx.default_window_icon = icons.load(w, h, error);
    if (!ctx.default_window_icon)
        std::cerr << "failed to load the default window icon from the application icon resource: " << error
                  << "\n";

    // The result is dereferenced without a test, so a caller passing its own config must supply
    // text that parse_semver accepts.
    ctx.package.version = *parse_semver(ctx.config.version_text);  // compiled-in constant
    ctx.global_script_modules = {"core", "global-shortcut", "notification", "updater"};
    return ctx;
}

}  // namespace zanvo
