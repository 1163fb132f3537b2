/*
 * Exercises the push folder on a real file system: where it lies, how consent and the opened event
 * are stored in it, and what readers make of bad content. save_consent creates the folder when
 * needed, while write_open_event requires it to exist. Both write under a temporary name first, so
 * a failed save leaves the earlier file intact. Readers answer missing, damaged and unreadable
 * consent alike, with no value.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>

#include "push/storage.hpp"
#include "push_fixture.hpp"
#include "support/uuid.hpp"

using namespace zanvo;
using namespace zanvo::push;
using namespace zanvo::fakes;
namespace fs = std::filesystem;

TEST(PushSettingsDir, UnderTheLocalDataFolder) {
    // Builds a lookup over a fixed map so the result does not depend on the real environment. The
    // map is captured by value because the returned lambda outlives the parameter.
    auto env = [](std::map<std::string, std::string> vars) {
        return [vars](const char* n) -> std::optional<std::string> {
            auto it = vars.find(n);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    };
    EXPECT_EQ(*push_settings_dir("com.zanvo.chat.preview.quelt", env({{"XDG_DATA_HOME", "/x"}})),
              fs::path("/x/com.zanvo.chat.preview.quelt/push-v1"));
    // Without XDG_DATA_HOME the path falls back to .local/share under HOME.
    EXPECT_EQ(*push_settings_dir("id", env({{"HOME", "/h"}})), fs::path("/h/.local/share/id/push-v1"));
    // A relative HOME is refused, since the folder would then move with the working directory.
    auto none = push_settings_dir("id", env({{"HOME", "relative"}}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No local settings");
}

TEST_F(PushFolder, SaveCreatesTheFolderAndLoadReadsItBack) {
    EXPECT_FALSE(load_consent(dir));
    Consent c = enabled_consent();
    store(c);
    EXPECT_EQ(load_consent(dir), c);
    EXPECT_EQ(files(), std::vector<std::string>{"consent.json"});
    c.enabled = false;
    // A cleared account has to come back as no account, which proves that the second save replaced
    // the first in full.
    c.account.reset();
    store(c);
    EXPECT_EQ(load_consent(dir), c);
}

TEST_F(PushFolder, DamagedFilesCountAsAbsent) {
    store(enabled_consent());
    // The list is built before the first pass, so read() still sees the good text that the loop
    // then overwrites. With the comma added it is valid JSON plus trailing data.
    for (std::string bad : {std::string("{"), std::string(""), std::string(20000, ' ') + "{}",
                            read("consent.json") + ",", std::string("\xff")}) {
        ASSERT_TRUE(write_file_atomic(dir / "consent.json", dir / "t", bad).ok());
        EXPECT_FALSE(load_consent(dir)) << bad.substr(0, 20);
    }
    fs::remove(dir / "consent.json");
    // A folder in the file's place exists by name but cannot be read as a file.
    fs::create_directory(dir / "consent.json");
    EXPECT_FALSE(load_consent(dir));
}

TEST_F(PushFolder, SaveFailuresKeepTheStoredConsent) {
    store(enabled_consent());
    const std::string before = read("consent.json");
    Consent next = enabled_consent();
    // A new generation makes next differ from what is stored, so an unwanted write would show in
    // the comparison with before.
    next.generation = uuid_v4();

    fs::create_directory(dir / "consent.new");  // the temporary name cannot be written
    auto blocked = save_consent(next, dir);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), "Cannot save push settings");
    EXPECT_EQ(read("consent.json"), before);
    // Removed so that the next failure comes from encoding alone and not from the blocked name.
    fs::remove(dir / "consent.new");

    next.account = "\xfe";
    auto unencodable = save_consent(next, dir);
    ASSERT_FALSE(unencodable);
    EXPECT_EQ(unencodable.error(), "Push state");
    EXPECT_EQ(read("consent.json"), before);

    fs::create_directories(root);
    std::ofstream(root / "file") << "x";
    // root / "file" is a regular file, so no folder can be created beneath it.
    auto no_dir = save_consent(enabled_consent(), root / "file" / "push-v1");
    ASSERT_FALSE(no_dir);
    EXPECT_EQ(no_dir.error(), "Missing push directory");
}

TEST_F(PushFolder, ConsentMatchesNeedsGenerationAndValidBinding) {
    Start start{Binding{kAccount, kInstallation, std::string(chat_origins()[0]), std::string(43, 'a')},
                dir.string(), kGeneration};
    EXPECT_FALSE(consent_matches(start));  // nothing stored
    store(enabled_consent());
    EXPECT_TRUE(consent_matches(start));
    // Same binding, other generation: a start made under an earlier consent stops matching once
    // the generation changes.
    Start old = start;
    old.generation = uuid_v4();
    EXPECT_FALSE(consent_matches(old));
    Consent disabled = enabled_consent();
    // The generation still agrees here, but a binding is never valid against a disabled consent.
    disabled.enabled = false;
    store(disabled);
    EXPECT_FALSE(consent_matches(start));
}

TEST_F(PushFolder, OpenEventReplacesAtomically) {
    fs::create_directories(dir);
    const Json first = push_event("direct_message", "11111111-1111-4111-8111-111111111111");
    const Json second = push_event("incoming_call", "22222222-2222-4222-8222-222222222222");
    ASSERT_TRUE(write_open_event(dir, first).ok());
    ASSERT_TRUE(write_open_event(dir, second).ok());
    EXPECT_EQ(*parse_json_strict(read("open.json")), second);
    EXPECT_EQ(files(), std::vector<std::string>{"open.json"});  // no temporary left behind
    // With the folder gone the write fails rather than recreating it.
    fs::remove_all(dir);
    EXPECT_FALSE(write_open_event(dir, first).ok());
}

// A FIFO would block an ordinary open until some writer came: every reader of the consent (the
// commands and the receiver's watcher) treats it as unreadable at once.
TEST_F(PushFolder, ConsentThatIsAFifoCountsAsAbsent) {
    fs::create_directories(dir);
    const fs::path fifo = dir / "consent.json";
    // Mode 0600 lets the owner open the FIFO, so file permissions are not what makes the read
    // fail.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(without_blocking_on(fifo, [&] { return load_consent(dir).has_value(); }));
    Start start{Binding{kAccount, kInstallation, std::string(chat_origins()[0]), std::string(43, 'a')},
                dir.string(), kGeneration};
    EXPECT_FALSE(without_blocking_on(fifo, [&] { return consent_matches(start); }));
}

TEST_F(PushFolder, StaleTemporariesGoAtTheNextWrite) {
    fs::create_directories(dir);
    // Sets the modification time back by age; a negative age puts it in the future.
    auto make = [&](const std::string& name, std::chrono::seconds age) {
        std::ofstream(dir / name) << "{}";
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - age);
    };
    using namespace std::chrono_literals;
    const std::string fresh = uuid_v4() + ".tmp";  // may be another receiver's write under way
    std::string upper = uuid_v4();
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    make(uuid_v4() + ".tmp", 3600s);
    // Upper-case names are cleared as well. With 61 s removed and 0 s kept, the age limit lies
    // between the two.
    make(upper + ".tmp", 61s);
    make(uuid_v4() + ".tmp", -3600s);  // dated in the future: no write is under way that long
    make(fresh, 0s);
    // Kept despite its age, because only a UUID followed by exactly ".tmp" counts as a temporary.
    // The next two names test the same rule.
    make("notes.tmp", 3600s);
    make("consent.new", 3600s);
    const std::string longer = uuid_v4() + ".tmp.old";
    make(longer, 3600s);
    const std::string folder = uuid_v4() + ".tmp";
    fs::create_directory(dir / folder);

    ASSERT_TRUE(write_open_event(dir, push_event("direct_message", uuid_v4())).ok());
    std::vector<std::string> expected = {"consent.new", "notes.tmp", "open.json", fresh, longer, folder};
    // The UUID names are random, so their place in the listing is known only after sorting.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files(), expected);
}
