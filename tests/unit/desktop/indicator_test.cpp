/*
 * Checks how the application icon is recoloured for a status, and the two commands, `indicator`
 * and `set_idle`, that a page sends to the shell. The pixel tests call tint_icon directly, on
 * golden images from read_pam or on one-colour images from filled. The command tests go through
 * dispatch with command_table against a FakeHost, then read what the fake window, tray and web
 * view recorded. What set_idle posts to the loop shows up after run_pending, so the place of that
 * call among the expectations matters.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "desktop/commands.hpp"
#include "desktop/idle_indicator.hpp"
#include "fakes/host/fake_host.hpp"

namespace zanvo::desktop {
namespace {

using fakes::FakeHost;

// A netpbm PAM file with RGB_ALPHA tuples, as the fixtures are written.
host::RgbaImage read_pam(const std::string& name) {
    std::ifstream in(
        std::string(ZANVO_SOURCE_DIR) + "/tests/unit/desktop/fixtures/indicator/" + name,
        std::ios::binary);
    host::RgbaImage image;
    std::string line;
    // Stops at ENDHDR or at the end of the stream. Header lines other than WIDTH and HEIGHT go
    // through the same parse and are dropped, and a missing file leaves a 0 x 0 image.
    while (std::getline(in, line) && line != "ENDHDR") {
        std::istringstream words(line);
        std::string key;
        unsigned value = 0;
        words >> key >> value;
        if (key == "WIDTH") image.width = value;
        if (key == "HEIGHT") image.height = value;
    }
    // Four bytes per pixel, so 32 x 32 needs 4096. The cast comes first so that the product is
    // computed in size_t.
    image.rgba.resize(std::size_t(image.width) * image.height * 4);
    in.read(reinterpret_cast<char*>(image.rgba.data()),
            static_cast<std::streamsize>(image.rgba.size()));
    // A short read also makes `in` false, so a missing or cut fixture is reported by name here.
    // The image is still returned, because EXPECT does not end the test.
    EXPECT_TRUE(in && image.valid()) << name;
    return image;
}

// The first pixel that differs, as "(x, y): got r,g,b,a want r,g,b,a"; empty when none does.
std::string first_difference(const host::RgbaImage& got, const host::RgbaImage& want) {
    // Has to come first: the loop below takes its bounds from `got` and uses the same indexes in
    // `want`.
    if (got.width != want.width || got.height != want.height || got.rgba.size() != want.rgba.size())
        return "sizes differ";
    for (std::size_t i = 0; i < got.rgba.size() / 4; ++i) {
        if (std::equal(&got.rgba[i * 4], &got.rgba[i * 4 + 4], &want.rgba[i * 4])) continue;
        std::ostringstream o;
        // Pixels are stored row by row, so in an image 32 wide pixel 70 is at (6, 2).
        o << "(" << i % got.width << ", " << i / got.width << "): got";
        // Without the cast to int the bytes would be printed as characters.
        for (int c = 0; c < 4; ++c) o << " " << int(got.rgba[i * 4 + c]);
        o << " want";
        for (int c = 0; c < 4; ++c) o << " " << int(want.rgba[i * 4 + c]);
        return o.str();
    }
    return "";
}

using Pixel = std::array<std::uint8_t, 4>;

Pixel pixel(const host::RgbaImage& image, unsigned x, unsigned y) {
    // Row-major offset: (2, 30) in an image 32 wide starts at byte (30 * 32 + 2) * 4 = 3848.
    const auto* p = &image.rgba[(std::size_t(y) * image.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

host::RgbaImage filled(unsigned w, unsigned h, Pixel p) {
    host::RgbaImage image{w, h, {}};
    for (unsigned i = 0; i < w * h; ++i) image.rgba.insert(image.rgba.end(), p.begin(), p.end());
    return image;
}

TEST(IndicatorPixels, MatchTheGoldenImages) {
    for (const char* size : {"32x32", "40x24"}) {
        const auto icon = read_pam(std::string("icon-") + size + ".pam");
        for (const auto& [status, tint] :
             {std::pair{"call", kCallTint}, std::pair{"unread", kUnreadTint}}) {
            const auto golden = read_pam(std::string(status) + "-" + size + ".pam");
            // Comparing the description with "" makes a failure print the first wrong pixel. The
            // 40x24 size shows a mix-up of width and height, which a square icon would hide.
            EXPECT_EQ(first_difference(tint_icon(icon, tint), golden), "") << status << " " << size;
        }
    }
}

TEST(IndicatorPixels, WorkedExamples) {
    const struct {
        Pixel source;
        Tint tint;
        Pixel want;
    } outside_badge[] = {
        {{200, 100, 50, 255}, kCallTint, {38, 185, 138, 255}},
        {{200, 100, 50, 255}, kUnreadTint, {200, 72, 121, 255}},
        {{66, 10, 49, 128}, kCallTint, {12, 61, 45, 128}},  // red and blue 17 apart
        {{66, 10, 50, 128}, kCallTint, {66, 10, 50, 128}},  // 16 apart: kept
        {{65, 0, 0, 255}, kCallTint, {65, 0, 0, 255}},      // too dark
        {{120, 240, 120, 7}, kUnreadTint, {120, 240, 120, 7}},
        {{90, 90, 90, 255}, kUnreadTint, {90, 90, 90, 255}},
        {{0, 0, 0, 0}, kCallTint, {0, 0, 0, 0}},
    };
    for (const auto& c : outside_badge) {
        const auto out = tint_icon(filled(32, 32, c.source), c.tint);
        // (2, 30) is at the lower left, far from the badge at the upper right, so the tint alone
        // decides this pixel.
        EXPECT_EQ(pixel(out, 2, 30), c.want)
            << int(c.source[0]) << "," << int(c.source[1]) << "," << int(c.source[2]);
    }

    // The badge on a 32 x 32 icon, transparent where it is drawn.
    const auto out = tint_icon(filled(32, 32, {90, 90, 90, 0}), kCallTint);
    // These points go up column 26. Drawn pixels end up opaque although the source alpha is 0;
    // those outside the badge keep all four channels.
    EXPECT_EQ(pixel(out, 26, 6), (Pixel{49, 237, 177, 255}));  // the dot
    EXPECT_EQ(pixel(out, 26, 1), (Pixel{11, 14, 30, 255}));    // the dark border
    EXPECT_EQ(pixel(out, 26, 0), (Pixel{90, 90, 90, 0}));      // outside
    EXPECT_EQ(pixel(out, 5, 5), (Pixel{90, 90, 90, 0}));

    // A one-pixel icon and a buffer with a stray byte at the end stay whole.
    const auto tiny = tint_icon(filled(1, 1, {200, 100, 50, 255}), kCallTint);
    EXPECT_EQ(pixel(tiny, 0, 0), (Pixel{38, 185, 138, 255}));
    // Two pixels take 8 bytes, so the pushed 9 is a ninth byte belonging to no pixel. It has to
    // come back unchanged.
    auto odd = filled(2, 1, {200, 100, 50, 255});
    odd.rgba.push_back(9);
    EXPECT_EQ(tint_icon(odd, kCallTint).rgba.back(), 9);
}

TEST(IndicatorPixels, Statuses) {
    // There are two levels here: a known status gives a successful result holding an optional
    // tint, empty for "normal", while an unknown status is an error.
    EXPECT_FALSE(*indicator_tint("normal"));
    EXPECT_EQ(indicator_tint("call")->value().g, 237);
    EXPECT_EQ(indicator_tint("unread")->value().r, 255);
    // The match is exact, so a different case or a trailing space makes the status unknown.
    for (const char* s : {"Call", "CALL", "Normal", "unread ", "", "busy"})
        EXPECT_EQ(indicator_tint(s).error(), "Unknown state") << s;
}

struct Indicator : ::testing::Test {
    // Declared first because the members below refer to it. The default icon has the same pixels
    // as the fixture, so the commands' output can be compared with the golden files.
    FakeHost host{[] {
        auto ctx = fakes::test_context();
        ctx.default_window_icon = Icon{32, 32, read_pam("icon-32x32.pam").rgba};
        return ctx;
    }()};
    App& app = host.app();
    fakes::FakeWindow& main = host.windows.add("main", "quelt://localhost/index.html");
    host::RgbaImage icon = read_pam("icon-32x32.pam");

    // Not part of the fixture's construction, so that a test can also run without a tray. The App
    // takes over the tray, and the returned reference is for inspecting it.
    fakes::FakeTray& add_tray() {
        host::TraySpec spec;
        spec.id = "zanvo";
        auto tray = host.trays.create(spec);
        app.add_tray(std::move(tray.value()));
        return *host.trays.last;
    }
    // Sends one command and returns its outcome as text: "error: " and the message when rejected,
    // otherwise the JSON of the value, so a command without a result gives "null". It also checks
    // that exactly one answer was given.
    std::string answer(const std::string& name, const std::string& args,
                       host::Caller caller = FakeHost::main_caller()) {
        host::Invoke inv{name, args, std::move(caller), std::make_shared<fakes::FakeReply>()};
        auto reply = std::static_pointer_cast<fakes::FakeReply>(inv.reply);
        EXPECT_TRUE(dispatch(app, inv, command_table()));
        EXPECT_EQ(reply->answers, 1);
        return reply->rejected ? "error: " + *reply->rejected
                               : reply->resolved.value_or("<none>").dump();
    }
};

TEST_F(Indicator, TrayAndWindowGetTheImageAndNormalRestoresTheIcon) {
    auto& tray = add_tray();
    EXPECT_EQ(answer("indicator", R"({"status":"call"})"), "null");
    EXPECT_EQ(answer("indicator", R"({"status":"unread"})"), "null");
    // "unread" after "call" and "normal" after "unread" must match their own files, so an image
    // may not be built on the one shown before it.
    EXPECT_EQ(answer("indicator", R"({"status":"normal"})"), "null");
    const std::vector<std::string> want = {"call-32x32.pam", "unread-32x32.pam", "icon-32x32.pam"};
    ASSERT_EQ(main.icons.size(), 3u);
    ASSERT_EQ(tray.icons.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(first_difference(main.icons[i], read_pam(want[i])), "") << want[i];
        EXPECT_EQ(first_difference(tray.icons[i], read_pam(want[i])), "") << want[i];
    }
}

TEST_F(Indicator, Failures) {
    EXPECT_EQ(answer("indicator", R"({"status":"Call"})"), "error: Unknown state");
    EXPECT_EQ(answer("indicator", R"({"status":"CALL"})"), "error: Unknown state");
    EXPECT_TRUE(main.icons.empty());

    // Without a tray only the window changes; a tray that refuses the image changes nothing.
    EXPECT_EQ(answer("indicator", R"({"status":"call"})"), "null");
    EXPECT_EQ(main.icons.size(), 1u);
    auto& tray = add_tray();
    tray.fail_set_icon = true;
    EXPECT_EQ(answer("indicator", R"({"status":"unread"})"), "null");
    EXPECT_EQ(main.icons.size(), 2u);

    // The tray keeps what it got when the window refuses.
    tray.fail_set_icon = false;
    main.fail_set_icon = true;
    EXPECT_EQ(answer("indicator", R"({"status":"call"})"), "error: Cannot update icon");
    EXPECT_EQ(first_difference(tray.icons.back(), read_pam("call-32x32.pam")), "");

    // The caller is checked too: the same valid arguments are refused when they come from the mini
    // window.
    EXPECT_EQ(answer("indicator", R"({"status":"call"})", {"mini", "quelt://localhost/mini.html"}),
              "error: Not a local chat window");
    EXPECT_EQ(answer("indicator", R"({"status":1})"),
              "error: invalid args `status` for command `indicator`: invalid type: integer `1`, "
              "expected a string");
}

TEST(IndicatorWithoutIcon, FailsBeforeLookingAtTheStatus) {
    auto ctx = fakes::test_context();
    ctx.default_window_icon.reset();
    FakeHost host(ctx);
    auto& app = host.app();
    auto& main = host.windows.add("main", "quelt://localhost/index.html");
    // "nonsense" also gets "Missing icon" and not "Unknown state", which pins the order of the two
    // checks.
    for (const char* status : {"normal", "call", "unread", "nonsense"}) {
        host::Invoke inv{"indicator", Json{{"status", status}}.dump(), FakeHost::main_caller(),
                         std::make_shared<fakes::FakeReply>()};
        dispatch(app, inv, command_table());
        EXPECT_EQ(std::static_pointer_cast<fakes::FakeReply>(inv.reply)->rejected, "Missing icon")
            << status;
    }
    EXPECT_TRUE(main.icons.empty());
}

TEST_F(Indicator, SetIdlePostsTheHintsInOrder) {
    EXPECT_EQ(answer("set_idle", R"({"idle":true})"), "null");
    EXPECT_EQ(answer("set_idle", R"({"idle":false})"), "null");
    // Answered first, applied by the loop afterwards.
    EXPECT_TRUE(main.web.memory_hints.empty());
    host.loop.run_pending();
    EXPECT_EQ(main.web.memory_hints, (std::vector<bool>{true, false}));

    // The label is right but the page is not, so the label alone does not admit a caller.
    EXPECT_EQ(answer("set_idle", R"({"idle":true})", {"main", "quelt://localhost/mini.html"}),
              "error: Not a local chat window");
    // The window may be gone by the time the work runs.
    EXPECT_EQ(answer("set_idle", R"({"idle":true})"), "null");
    // The command has already been answered with null; the posted work then finds the window
    // destroyed and adds no third hint.
    main.destroyed = true;
    host.loop.run_pending();
    EXPECT_EQ(main.web.memory_hints.size(), 2u);

    // With the loop gone the work cannot be posted, and that is reported to the caller.
    host.loop.gone = true;
    EXPECT_EQ(answer("set_idle", R"({"idle":true})"), "error: WebView unavailable");
}

}  // namespace
}  // namespace zanvo::desktop
