#pragma once
// The idle memory hint and the call and unread indicator on the tray and window icon.
#include <cstdint>
#include <optional>
#include <string_view>

#include "desktop/commands.hpp"
#include "host/image.hpp"

namespace zanvo::desktop {

inline constexpr std::string_view kWebViewUnavailable = "WebView unavailable";
inline constexpr std::string_view kMissingIcon = "Missing icon";
inline constexpr std::string_view kUnknownState = "Unknown state";
inline constexpr std::string_view kCannotUpdateIcon = "Cannot update icon";

struct Tint {
    std::uint8_t r, g, b;
};
inline constexpr Tint kCallTint{49, 237, 177};
inline constexpr Tint kUnreadTint{255, 92, 155};
inline constexpr Tint kBadgeBorder{11, 14, 30};

// The tint of an indicator status: nothing for "normal"; failure for a status that is none of
// "normal", "call" and "unread" (compared exactly).
Result<std::optional<Tint>> indicator_tint(std::string_view status);

// A recoloured copy of icon: coloured pixels take the tint at their own brightness, and a round
// badge with a dark border sits in the upper right.
host::RgbaImage tint_icon(const host::RgbaImage& icon, Tint tint);

Result<Json> set_idle_command(App& app, const CommandCall& call);
Result<Json> indicator_command(App& app, const CommandCall& call);

}  // namespace zanvo::desktop
