#include "desktop/idle_indicator.hpp"

#include <algorithm>
#include <cstdlib>

#include "desktop/shell.hpp"

namespace zanvo::desktop {

namespace {

Error refuse(std::string_view message) { return fail(std::string(message)); }

// Pixels whose red and blue lie this close are greys or near-greys and keep their colour, as do
// pixels no brighter than kDarkMax.
constexpr int kGreyBand = 16;
constexpr int kDarkMax = 65;

// Badge geometry in units of the icon width; squared radii of the dark disc and the dot.
constexpr float kBadgeX = 0.81f;
constexpr float kBadgeY = 0.18f;
constexpr float kDiscRadius2 = 0.026f;
constexpr float kDotRadius2 = 0.016f;

}  // namespace

Result<std::optional<Tint>> indicator_tint(std::string_view status) {
    if (status == "normal") return std::optional<Tint>();
    if (status == "call") return std::optional<Tint>(kCallTint);
    if (status == "unread") return std::optional<Tint>(kUnreadTint);
    return refuse(kUnknownState);
}

host::RgbaImage tint_icon(const host::RgbaImage& icon, Tint tint) {
    host::RgbaImage out = icon;
    if (out.width == 0) return out;
    const std::size_t pixels = out.rgba.size() / 4;
    const float width = static_cast<float>(out.width);
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* p = &out.rgba[i * 4];
        const int m = std::max({p[0], p[1], p[2]});
        if (m > kDarkMax && std::abs(int(p[0]) - int(p[2])) > kGreyBand) {
            p[0] = static_cast<std::uint8_t>(tint.r * m / 255);
            p[1] = static_cast<std::uint8_t>(tint.g * m / 255);
            p[2] = static_cast<std::uint8_t>(tint.b * m / 255);
        }
        const float dx = static_cast<float>(i % out.width) / width - kBadgeX;
        const float dy = static_cast<float>(i / out.width) / width - kBadgeY;
        const float d = dx * dx + dy * dy;
        if (d < kDiscRadius2) {
            p[0] = kBadgeBorder.r;
            p[1] = kBadgeBorder.g;
            p[2] = kBadgeBorder.b;
            p[3] = 255;
        }
        if (d < kDotRadius2) {
            p[0] = tint.r;
            p[1] = tint.g;
            p[2] = tint.b;
        }
    }
    return out;
}

Result<Json> set_idle_command(App& app, const CommandCall& call) {
    const bool idle = call.args.boolean("idle");
    // Answered before the hint is applied; hints posted in turn are applied in turn.
    const bool posted = app.host().loop.post([&app, label = call.caller.window_label, idle] {
        if (host::Window* w = app.window(label)) w->web_view().set_memory_hint(idle);
    });
    if (!posted) return refuse(kWebViewUnavailable);
    return Json(nullptr);
}

Result<Json> indicator_command(App& app, const CommandCall& call) {
    const auto base = default_icon(app.context());
    if (!base) return refuse(kMissingIcon);
    auto tint = indicator_tint(call.args.text("status"));
    if (!tint) return refuse(tint.error());

    // Every call starts again from the default icon, so states never pile up.
    const host::RgbaImage image = *tint ? tint_icon(*base, **tint) : *base;

    if (host::Tray* tray = app.tray(kTrayId)) (void)tray->set_icon(image);
    host::Window* window = app.window(call.caller.window_label);
    if (!window || !window->set_icon(image)) return refuse(kCannotUpdateIcon);
    return Json(nullptr);
}

}  // namespace zanvo::desktop
