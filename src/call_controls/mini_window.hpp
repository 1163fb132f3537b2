#pragma once
// The mini call window and the in-game overlay: two small windows on the page "mini.html" that
// show the current call outside the main window, and the four commands around them.
#include <string>
#include <string_view>

#include "desktop/commands.hpp"
#include "host/window.hpp"
#include "support/url.hpp"

namespace zanvo::call_controls {

inline constexpr std::string_view kMiniLabel = "mini";
inline constexpr std::string_view kOverlayLabel = "overlay";
inline constexpr std::string_view kMiniPage = "mini.html";
inline constexpr std::string_view kRefreshScript = "window.dispatchEvent(new Event('zv:refresh'))";
inline constexpr std::string_view kOverlayScript = "window.zvGame=true";

inline constexpr std::string_view kNoCall = "No call";
inline constexpr std::string_view kUnavailable = "Unavailable";
inline constexpr std::string_view kCannotOpenMini = "Cannot open mini call";
inline constexpr std::string_view kMiniWindowOnly = "Mini window only";
inline constexpr std::string_view kInvalidAction = "Invalid action";
inline constexpr std::string_view kCannotCloseOverlay = "Cannot close overlay";
inline constexpr std::string_view kOverlayUnavailable = "Overlay unavailable";
inline constexpr std::string_view kCannotActivateOverlay = "Cannot activate overlay";

// Longest name and speaking list kept from the page, in characters.
inline constexpr std::size_t kCallNameMax = 80;
inline constexpr std::size_t kSpeakingMax = 100;

// "/mini.html" on the local application origin (either form), no port, user or password; the
// query and fragment are not examined.
bool is_mini_window_url(const Url& url);
// Both windows follow a navigation only to the mini page.
bool mini_navigation_filter(const std::string& url);
// Both windows refuse every new-window request and open nothing.
void deny_new_window(const host::NewWindowRequest& request);

host::WindowRecord mini_window_record();
host::WindowRecord overlay_window_record();

Result<Json> mini_open_command(desktop::App& app, const desktop::CommandCall& call);
Result<Json> mini_update_command(desktop::App& app, const desktop::CommandCall& call);
Result<Json> mini_action_command(desktop::App& app, const desktop::CommandCall& call);
Result<Json> game_overlay_command(desktop::App& app, const desktop::CommandCall& call);

}  // namespace zanvo::call_controls
