/*
 * Checks what build_app_context assembles from its asset table, shell configuration and icon
 * source, and then how versions are parsed and ordered. The first test passes no arguments and so
 * pins the built-in values. The next two pass the same table and configuration but their own icon
 * source, so a change in the icon can come from that source alone.
 */
#include <gtest/gtest.h>

#include "context/app_context.hpp"
#include "context/deploy_settings.hpp"

using namespace zanvo;

TEST(AppContext, CompiledInConfiguration) {
    const AppContext ctx = build_app_context();
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    const auto& w = ctx.config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Zanvo Chat");
    EXPECT_EQ(w.width, 1220);
    EXPECT_EQ(w.min_height, 520);
    EXPECT_FALSE(w.create);
    EXPECT_FALSE(w.drag_drop_enabled);
    EXPECT_EQ(ctx.config.identifier, "com.zanvo.chat.preview.quelt");
    EXPECT_EQ(ctx.package.version, (SemVer{0, 18, 2, "", ""}));
    EXPECT_EQ(ctx.package.package_name, "zanvo-native");
    EXPECT_FALSE(ctx.permissions.grants_any());
    const Json& up = ctx.config.plugins.at("updater");
    EXPECT_EQ(up["windows"]["installMode"], "passive");
    EXPECT_EQ(up["pubkey"].get<std::string>().size(), 152u);
    EXPECT_EQ(up["endpoints"][0], std::string(deploy::kUpdateEndpoint));
    ASSERT_TRUE(ctx.default_window_icon);
    EXPECT_EQ(ctx.default_window_icon->width, 32u);
    // Four bytes for each pixel: 32 * 32 * 4 = 4096.
    EXPECT_EQ(ctx.default_window_icon->rgba.size(), 32u * 32u * 4u);
    // Compared by address: the context points at the embedded table and holds no copy.
    EXPECT_EQ(ctx.assets, &AssetTable::embedded());
}

// Width 0 and height -5 are both below one, and each side falls back to 32.
TEST(AppContext, IconMetricsBelowOneMeanThirtyTwo) {
    struct ZeroMetrics : IconSource {
        int large_icon_width() const override { return 0; }
        int large_icon_height() const override { return -5; }
    } zero;
    auto ctx = build_app_context(AssetTable::embedded(), default_shell_config(), zero);
    ASSERT_TRUE(ctx.default_window_icon);
    EXPECT_EQ(ctx.default_window_icon->width, 32u);
    EXPECT_EQ(ctx.default_window_icon->height, 32u);
}

TEST(AppContext, MissingIconOnlyLosesTheIcon) {
    struct NoIcon : IconSource {
        std::optional<Icon> load(int, int, std::string& error) const override {
            error = "no resource";
            return std::nullopt;
        }
    } none;
    auto ctx = build_app_context(AssetTable::embedded(), default_shell_config(), none);
    EXPECT_FALSE(ctx.default_window_icon);
    EXPECT_EQ(ctx.config.windows.size(), 1u);
}

TEST(SemVer, ParseAndOrder) {
    EXPECT_TRUE(parse_semver("0.18.2"));
    // One broken rule each: too few or too many numbers, a leading zero, a letter, or nothing
    // after the "-" or "+".
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "v1.2.3", "1.2.3+"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
    // Ascending order, checked by neighbours. Numeric parts compare by value, so beta.2 precedes
    // beta.11, and a release follows its own prereleases.
    const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.10.0"};
    for (size_t i = 0; i + 1 < std::size(ordered); ++i)
        EXPECT_LT(compare_semver(*parse_semver(ordered[i]), *parse_semver(ordered[i + 1])), 0)
            << ordered[i] << " < " << ordered[i + 1];
    EXPECT_EQ(compare_semver(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")), 0);
}
