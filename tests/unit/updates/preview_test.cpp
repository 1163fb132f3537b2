/*
 * Drives check_preview and install_preview through a scripted HTTP client, freshly generated
 * signing keys and a launcher that records starts instead of running anything. A Harness owns one
 * set of these, and its hooks build a real updater on top of them. A test publishes an offer,
 * calls check and then install, and reads the answers, the request log, the progress words and the
 * recorded starts. The Download state is what links the two calls: a package kept by a check is
 * the one a later install uses up. The remaining tests feed DownloadProgress directly, put a
 * blocking updater behind the hooks, or call an updater's install themselves.
 */
#include "updates/preview.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <limits>
#include <thread>

#include "support/files.hpp"
#include "unit/updates/fake_feed.hpp"
#include "unit/updates/signing.hpp"

using namespace zanvo;
using namespace zanvo::updates;
using namespace zanvo::updates::testing;

namespace {

const std::string kOrigin = "https://updates.zanvo.example";
const std::string kFeed = kOrigin + "/zanvo-chat/windows/preview/latest.json";
const std::string kPackageUrl = kOrigin + "/zanvo-chat/windows/preview/zanvo-chat-0.19.0.exe";
// 31 bytes of text and 4000 of filler, so an index such as 40 falls among the x characters.
const std::string kPackage = "#!/bin/sh\n# stand-in installer\n" + std::string(4000, 'x');

// Records what lies in the started file.
struct RecordingLauncher final : PackageLauncher {
    std::vector<std::pair<std::string, std::vector<std::string>>> started;
    std::vector<int> ended;
    bool fail_start = false;
    // Reads the bytes at the moment of the start, so a test compares what would have run and does
    // not depend on the staged file still existing afterwards. A refused start records nothing.
    Status start(const std::filesystem::path& program, const std::vector<std::string>& args) override {
        if (fail_start) return fail("exec failed");
        auto bytes = read_file_capped(program, 1 << 20);
        started.emplace_back(bytes ? *bytes : "<unreadable>", args);
        return {};
    }
    void end_application(int code) override { ended.push_back(code); }
};

// One manifest plus the package behind it. The signed and the served bytes are separate fields so
// that a test can make them differ; by default they are equal, which makes a plain Offer valid.
struct Offer {
    std::string version = "0.19.0";
    std::string url = kPackageUrl;
    std::string signature;  // the manifest's field; signed over `signed_bytes` when empty
    std::string signed_bytes = kPackage;
    std::string served_bytes = kPackage;
};

Offer with_version(std::string v) {
    Offer o;
    o.version = std::move(v);
    return o;
}
// Sets both copies, so the signature still matches whatever bytes the test picks.
Offer with_bytes(const std::string& bytes) {
    Offer o;
    o.signed_bytes = o.served_bytes = bytes;
    return o;
}

// The hooks capture this, and the updater gets raw pointers to http and launcher, so a Harness
// must stay in place and outlive everything its hooks built.
struct Harness {
    TestKey key = TestKey::make();
    FakeHttp http;
    RecordingLauncher launcher;
    Download state;
    UpdaterSettings settings;
    std::vector<std::string> words;
    bool call = false;
    int pauses = 0;

    Harness() {
        settings.endpoints = {kFeed};
        settings.pubkey = key.setting();
    }

    // Signs with the harness key unless the offer brings its own signature, which goes into the
    // manifest untouched, even if it is malformed.
    std::string manifest(const Offer& o) {
        std::string sig =
            o.signature.empty() ? base64_encode(sign_file(key, o.signed_bytes)) : o.signature;
        return Json{{"version", o.version}, {"url", o.url}, {"signature", sig}}.dump();
    }
    // Serves the bytes at the offer's own URL, so an offer with a forbidden address is refused by
    // the source rule and not because the package is missing. With announce off, the progress code
    // gets no total.
    void offer(const Offer& o, std::size_t chunk = 0, bool announce = true) {
        http.set(kFeed, {200, manifest(o)});
        http.set(o.url, {200, o.served_bytes, announce, chunk});
    }

    PreviewHooks hooks() {
        PreviewHooks h;
        // Reads settings when it is called, not when the hooks are made, so a test may change them
        // at any point before the check.
        h.build_updater = [this] {
            UpdaterDeps d;
            d.http = &http;
            d.launcher = &launcher;
            // The installed version that the versions in the tables are compared with.
            d.current_version = *parse_semver("0.18.2");
            return build_updater(settings, d);
        };
        h.dispatch_control = [this](const std::string& w) { words.push_back(w); };
        h.has_active_call = [this] { return call; };
        h.pause_push = [this] { ++pauses; };
        h.package_origin = kOrigin;
        return h;
    }
    // Check and install each get fresh hooks and a newly built updater; only state carries
    // anything from one call to the next.
    Result<Json> check() { return check_preview(state, hooks()); }
    Result<Json> install() { return install_preview(state, hooks()); }
};

// Flattens both cases into one comparable string. A version comes out as JSON with its quotes, a
// JSON null as the word null, and an error as its bare text.
std::string outcome(const Result<Json>& r) { return r.ok() ? r->dump() : r.error(); }

StagedPackage stage(const std::string& bytes) {
    auto p = StagedPackage::create(std::filesystem::temp_directory_path());
    EXPECT_TRUE(p.ok() && p->append(bytes).ok() && p->seal().ok());
    return std::move(*p);
}

// Swaps one line of a signature file.
std::string replace_line(std::string file, int n, const std::string& line) {
    // Lines count from zero, so 2 is the trusted comment of a signature file. Each pass moves
    // start just behind the next newline; n must name a line that exists and ends in one.
    size_t start = 0;
    for (int i = 0; i < n; ++i) start = file.find('\n', start) + 1;
    // The replaced length stops before the newline, so the file keeps its number of lines.
    return file.replace(start, file.find('\n', start) - start, line);
}

}  // namespace

// Each row gives the expected answer of the check; whether the install must then work follows from
// it.
TEST(PreviewUpdate, VerificationTable) {
    struct Row {
        const char* name;
        std::function<Offer(Harness&)> make;
        std::string expected;
        bool downloads = false;  // a signature refused on its own costs no download
    };
    const std::string version = "\"0.19.0\"";
    const Row rows[] = {
        {"good package", [](Harness&) { return Offer{}; }, version, true},
        {"tampered bytes",
         [](Harness&) {
             Offer o;
             // Turns one x into a y. The length stays the same, so only the signature over the
             // content can reveal the change, and that needs the download.
             o.served_bytes[40] ^= 1;
             return o;
         },
         std::string(kDownloadFailed), true},
        {"signature by another key",
         [](Harness& h) {
             // The other key signs but writes the harness key's id into the file. The id therefore
             // matches, and the signature check itself has to refuse.
             TestKey other = TestKey::make();
             SignOptions so;
             so.claimed_id = &h.key.id;
             Offer o;
             o.signature = base64_encode(sign_file(other, kPackage, so));
             return o;
         },
         std::string(kDownloadFailed)},
        {"tampered trusted comment",
         [](Harness& h) {
             Offer o;
             // The signature over the package stays valid here. What breaks is the second
             // signature, which covers the first one together with the trusted comment.
             o.signature = base64_encode(
                 replace_line(sign_file(h.key, kPackage), 2, "trusted comment: file:other.exe"));
             return o;
         },
         std::string(kDownloadFailed)},
        {"wrong key id",
         [](Harness& h) {
             // The opposite case: the right key signs, and only the id in the file differs, by one
             // bit.
             std::array<std::uint8_t, 8> id = h.key.id;
             id[0] ^= 0x80;
             SignOptions so;
             so.claimed_id = &id;
             Offer o;
             o.signature = base64_encode(sign_file(h.key, kPackage, so));
             return o;
         },
         std::string(kDownloadFailed)},
        {"malformed base64",
         [](Harness&) {
             Offer o;
             // The asterisk is outside the base64 alphabet.
             o.signature = "dW50cnVzdGVk*";
             return o;
         },
         std::string(kDownloadFailed)},
        {"package outside the source rule",
         [](Harness&) {
             Offer o;
             // Same origin, correctly signed and really served; only the directory differs, stable
             // instead of preview.
             o.url = kOrigin + "/zanvo-chat/windows/stable/zanvo-chat-0.19.0.exe";
             return o;
         },
         std::string(kUnknownSource)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new harness per row keeps request counts and stored packages from leaking into the
        // next one.
        Harness h;
        const Offer o = row.make(h);
        h.offer(o);
        EXPECT_EQ(outcome(h.check()), row.expected);
        const bool good = row.expected == version;
        const auto requests = h.http.requests();
        // One request for the feed, and a second for the package only in rows that get as far as
        // downloading.
        EXPECT_EQ(requests.size(), row.downloads ? 2u : 1u);

        // A refused check must leave nothing behind that an install could start.
        EXPECT_EQ(outcome(h.install()), good ? "null" : std::string(kNotDownloaded));
        ASSERT_EQ(h.launcher.started.size(), good ? 1u : 0u);
        if (good) {
            EXPECT_EQ(h.launcher.started[0].first, kPackage);
            EXPECT_EQ(h.launcher.started[0].second, std::vector<std::string>{"/passive"});
            EXPECT_EQ(h.launcher.ended, std::vector<int>{0});
            EXPECT_EQ(h.pauses, 1);
        } else {
            // Push is paused only once there is a package to install.
            EXPECT_EQ(h.pauses, 0);
        }
    }
}

TEST(PreviewUpdate, FeedAndSettingsFailures) {
    struct Row {
        const char* name;
        std::function<void(Harness&)> setup;
        std::string expected;
    };
    // By semantic version order 0.18.2-rc.1 comes before the installed 0.18.2 and is no update,
    // while 0.18.3-rc.1 comes after it and is offered. The answer null means no update, as opposed
    // to an error.
    const Row rows[] = {
        {"feed answers 204",
         [](Harness& h) {
             h.http.set(kFeed, {204, ""});
         },
         "null"},
        {"same version", [](Harness& h) { h.offer(with_version("0.18.2")); }, "null"},
        {"older version", [](Harness& h) { h.offer(with_version("0.18.2-rc.1")); }, "null"},
        {"pre-release of the next version",
         [](Harness& h) { h.offer(with_version("0.18.3-rc.1")); }, "\"0.18.3-rc.1\""},
        {"feed down", [](Harness&) {}, std::string(kFeedUnavailable)},
        {"status 500",
         [](Harness& h) {
             h.http.set(kFeed, {500, "{}"});
         },
         std::string(kFeedUnavailable)},
        {"status 404",
         [](Harness& h) {
             h.http.set(kFeed, {404, ""});
         },
         std::string(kFeedUnavailable)},
        {"not JSON",
         [](Harness& h) {
             h.http.set(kFeed, {200, "<html>"});
         },
         std::string(kFeedUnavailable)},
        {"unknown key",
         [](Harness& h) {
             h.http.set(kFeed,
                        {200, R"({"version":"0.19.0","url":"x","signature":"x","extra":1})"});
         },
         std::string(kFeedUnavailable)},
        {"version not semantic", [](Harness& h) { h.offer(with_version("v0.19")); },
         std::string(kFeedUnavailable)},
        {"manifest too large",
         [](Harness& h) {
             h.http.set(kFeed, {200, "{\"notes\":\"" + std::string(70000, 'a') + "\"}"});
         },
         std::string(kFeedUnavailable)},
        {"package answers 404",
         [](Harness& h) {
             // The order matters: the second call replaces the good package answer, so feed and
             // signature pass and only the package request fails.
             h.offer(Offer{});
             h.http.set(kPackageUrl, {404, "missing"});
         },
         std::string(kDownloadFailed)},
        {"bad public key", [](Harness& h) { h.settings.pubkey = "AAAA"; }, std::string(kBadConfig)},
        {"plain http feed",
         [](Harness& h) { h.settings.endpoints = {"http://updates.zanvo.example/latest.json"}; },
         std::string(kBadConfig)},
        {"no feed address", [](Harness& h) { h.settings.endpoints.clear(); },
         std::string(kBadConfig)},
        {"another install mode", [](Harness& h) { h.settings.install_mode = "quiet"; },
         std::string(kBadConfig)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        row.setup(h);
        EXPECT_EQ(outcome(h.check()), row.expected);
        // A check alone starts nothing, not even in the row where it succeeds.
        EXPECT_TRUE(h.launcher.started.empty());
    }
}

TEST(PreviewUpdate, ProgressWordsForKnownAndUnknownTotals) {
    const std::string package(1000, 'p');
    Harness known;
    // Chunks of 300 out of 1000 bytes end at 300, 600, 900 and 1000, hence 30, 60, 90 and 100
    // percent.
    known.offer(with_bytes(package), 300);
    EXPECT_EQ(outcome(known.check()), "\"0.19.0\"");
    EXPECT_EQ(known.words, (std::vector<std::string>{"download/30", "download/60", "download/90",
                                                     "download/100"}));

    Harness unknown;
    unknown.offer(with_bytes(package), 300, /*announce=*/false);
    EXPECT_EQ(outcome(unknown.check()), "\"0.19.0\"");
    // Without a total every chunk counts as 0 percent, and a repeated value is not sent again, so
    // four chunks give one word.
    EXPECT_EQ(unknown.words, std::vector<std::string>{"download/0"});
}

TEST(DownloadProgressRule, EachWholePercentOnceAndSaturation) {
    std::vector<std::string> words;
    DownloadProgress p([&](const std::string& w) { words.push_back(w); });
    // The first byte is 0.1 percent and reports 0; after that the whole percent changes at every
    // tenth byte.
    for (int i = 0; i < 1000; ++i) p.on_chunk(1, 1000);
    ASSERT_EQ(words.size(), 101u);  // 0, 1, ..., 100
    EXPECT_EQ(words.front(), "download/0");
    EXPECT_EQ(words.back(), "download/100");

    words.clear();
    // A progress object adds up its chunks, so the large numbers need a new one that starts at
    // nothing.
    DownloadProgress big([&](const std::string& w) { words.push_back(w); });
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    big.on_chunk(kMax - 1, kMax);  // no overflow in downloaded * 100
    big.on_chunk(kMax, kMax);      // saturates at the largest value
    big.on_chunk(5, 10);           // a total smaller than what arrived stays at 100
    big.on_chunk(1, 0);            // a zero total means 0
    // Four calls give three words, because the second and third both come to 100.
    EXPECT_EQ(words, (std::vector<std::string>{"download/99", "download/100", "download/0"}));
}

TEST(PreviewUpdate, LaterChecksAnswerFromTheStoredPackage) {
    Harness h;
    h.offer(Offer{});
    EXPECT_EQ(outcome(h.check()), "\"0.19.0\"");
    // The newer offer must go unnoticed while a package is already stored.
    h.offer(with_version("0.20.0"));
    EXPECT_EQ(outcome(h.check()), "\"0.19.0\"");
    EXPECT_EQ(outcome(h.check()), "\"0.19.0\"");
    EXPECT_EQ(h.http.requests().size(), 2u) << "the feed is asked once";
}

TEST(PreviewUpdate, InstallRefusalsAndFailures) {
    {
        SCOPED_TRACE("during a call the stored package stays");
        Harness h;
        h.offer(Offer{});
        ASSERT_TRUE(h.check().ok());
        h.call = true;
        // Refused before push is paused and without using up the package: the second install
        // succeeds with no new check.
        EXPECT_EQ(outcome(h.install()), std::string(kCallRunning));
        EXPECT_EQ(h.pauses, 0);
        h.call = false;
        EXPECT_EQ(outcome(h.install()), "null");
        EXPECT_EQ(h.launcher.started.size(), 1u);
    }
    {
        SCOPED_TRACE("nothing downloaded leaves push running");
        Harness h;
        EXPECT_EQ(outcome(h.install()), std::string(kNotDownloaded));
        EXPECT_EQ(h.pauses, 0);
    }
    {
        SCOPED_TRACE("an installer that cannot start");
        Harness h;
        h.offer(Offer{});
        ASSERT_TRUE(h.check().ok());
        h.launcher.fail_start = true;
        EXPECT_EQ(outcome(h.install()), std::string(kInstallFailed));
        // Push is paused before the start is tried, so the count is 1 even though the start fails.
        // The application is not ended in that case.
        EXPECT_EQ(h.pauses, 1);
        EXPECT_TRUE(h.launcher.ended.empty());
        EXPECT_EQ(outcome(h.install()), std::string(kNotDownloaded)) << "the package is gone";
        EXPECT_EQ(outcome(h.check()), "\"0.19.0\"") << "a new check downloads again";
        // Two full checks, each with one feed and one package request.
        EXPECT_EQ(h.http.requests().size(), 4u);
    }
}

// An updater whose check waits until the test lets it go.
struct GatedService final : UpdateService {
    // A promise can be set only once, so check may run only once on this object; the build hook
    // below hands it out a single time.
    std::promise<void> entered;
    std::shared_future<void> go;
    Result<std::optional<Release>> check() override {
        entered.set_value();
        go.wait();
        return std::optional<Release>();
    }
    Result<StagedPackage> download(const Release&, const ChunkProgress&) override {
        return fail("unused");
    }
    Status install(const Release&, StagedPackage&) override { return fail("unused"); }
};

TEST(PreviewUpdate, ConcurrentCallsFailAtOnce) {
    Download state;
    std::promise<void> release;
    auto gated = std::make_unique<GatedService>();
    gated->go = release.get_future().share();
    // Both futures are taken before the object is handed over, as the test cannot reach its
    // members afterwards.
    auto entered = gated->entered.get_future();
    std::unique_ptr<UpdateService> service = std::move(gated);

    PreviewHooks hooks;
    hooks.package_origin = kOrigin;
    hooks.has_active_call = [] { return false; };
    hooks.build_updater = [&]() -> Result<std::unique_ptr<UpdateService>> {
        // A second call that got as far as building an updater would show this error instead of
        // the busy answer.
        if (!service) return fail("second build");
        return std::move(service);
    };
    auto first = std::async(std::launch::async, [&] { return check_preview(state, hooks); });
    // Waits until the first call is inside check. Without this, the calls below could run before
    // it holds the state.
    entered.wait();
    // The gate is still closed here, so a call that waited for its turn instead of failing would
    // hang the test.
    EXPECT_EQ(outcome(check_preview(state, hooks)), std::string(kCheckBusy));
    EXPECT_EQ(outcome(install_preview(state, hooks)), std::string(kInstallBusy));
    // Must come before first.get(), which would otherwise wait forever.
    release.set_value();
    EXPECT_EQ(outcome(first.get()), "null");
    // The lock is free again once the first call ended.
    EXPECT_EQ(outcome(install_preview(state, hooks)), std::string(kNotDownloaded));
}

TEST(PreviewUpdate, InstallVerifiesTheBytesAgain) {
    Harness h;
    auto updater = h.hooks().build_updater();
    ASSERT_TRUE(updater.ok());
    // The signature is valid for kPackage, but the staged file has one byte more. Calling install
    // directly skips the check made after a download, so the refusal has to come from install
    // itself.
    Release r{"0.19.0", kPackageUrl, base64_encode(sign_file(h.key, kPackage)), std::nullopt};
    auto staged = stage(kPackage + "x");
    EXPECT_FALSE((*updater)->install(r, staged).ok());
    EXPECT_TRUE(h.launcher.started.empty());
    EXPECT_TRUE(h.launcher.ended.empty());
}
