#pragma once
// The compiled-in configuration: identity, the one configured window, security and build
// settings, the updater's settings and the package identity. Built once, never changed.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_table.hpp"
#include "support/json.hpp"

namespace zanvo {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;  // pre-release identifiers after '-', empty when none
    std::string build;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};
// Strict semantic version text ("1.2.3", "1.2.3-rc.1+b5"); nothing on anything else.
std::optional<SemVer> parse_semver(std::string_view text);
// Precedence order of semantic versioning (build metadata ignored): <0, 0, >0.
int compare_semver(const SemVer& a, const SemVer& b);

struct WindowSettings {
    std::string label = "main";
    std::string page = "index.html";
    std::string title = "Zanvo Chat";
    double width = 1220, height = 800;
    double min_width = 740, min_height = 520;
    bool center = true;
    bool create = false;  // the set-up step creates it itself
    bool drag_drop_enabled = false;
    bool use_https_scheme = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true, visible = true, focus = true, focusable = true, shadow = true;
    bool browser_accelerator_keys = true;
    bool fullscreen = false, maximized = false, transparent = false, always_on_top = false;
    bool always_on_bottom = false, visible_on_all_workspaces = false, skip_taskbar = false;
    bool content_protected = false, incognito = false, zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
};

struct SecuritySettings {
    std::optional<std::string> csp;      // none: each page carries its own policy
    std::optional<std::string> dev_csp;  // none
    bool freeze_prototype = false;
    bool asset_protocol = false;
    std::vector<std::string> capabilities;  // none
};

struct BuildSettings {
    std::string frontend_dist = "../web-dist";
    std::vector<std::string> bundle_icons = {"icons/icon.png", "icons/icon.ico"};
    std::optional<std::string> dev_url;
    std::optional<std::string> publisher;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;               // base64 of a minisign public key, 152 characters
    std::string install_mode = "passive";
    Json to_json() const;             // {"endpoints", "pubkey", "windows": {"installMode"}}
};

struct ShellConfig {
    std::string product_name = "Zanvo Chat";
    std::string version_text = "0.18.2";
    std::string identifier = "com.zanvo.chat.preview.quelt";
    std::vector<WindowSettings> windows;
    SecuritySettings security;
    bool with_global_script_api = true;
    BuildSettings build;
    std::map<std::string, Json> plugins;  // "updater" -> UpdaterSettings::to_json()
    UpdaterSettings updater;
};

struct PackageIdentity {
    std::string name = "Zanvo Chat";
    SemVer version;
    std::string authors = "Zanvo";
    std::string description = "Zanvo Chat cross-platform client";
    std::string package_name = "zanvo-native";
};

struct Icon {
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, straight alpha
};

// What pages may call besides the application's own commands: nothing.
struct PermissionSet {
    std::map<std::string, std::vector<std::string>> allowed_commands, denied_commands, acl,
        scopes;
    bool has_app_acl = false;
    bool grants_any() const {
        return !allowed_commands.empty() || !acl.empty() || !scopes.empty() || has_app_acl;
    }
};

struct AppContext {
    ShellConfig config;
    const AssetTable* assets = nullptr;
    std::optional<Icon> default_window_icon;
    PackageIdentity package;
    PermissionSet permissions;
    std::vector<std::string> global_script_modules;
};

// The configuration of this build (the deployment's updater endpoint and key included).
ShellConfig default_shell_config();

// Joins the configuration, the asset table and the default icon. Icon loading is injectable so
// that a missing icon can be shown to lose only the icon.
struct IconSource {
    virtual ~IconSource() = default;
    // The system's large-icon metrics; a value below 1 is taken as 32.
    virtual int large_icon_width() const { return 32; }
    virtual int large_icon_height() const { return 32; }
    virtual std::optional<Icon> load(int width, int height, std::string& error) const;
};
AppContext build_app_context(const AssetTable& assets = AssetTable::embedded(),
                             ShellConfig config = default_shell_config(),
                             const IconSource& icons = IconSource{});

// The compiled-in default icon scaled to width x height (nearest neighbour when sizes differ).
Icon embedded_icon(int width, int height);

}  // namespace zanvo
