/*
 * Checks which global shortcuts the voice_keys command holds and which control words they send.
 * Each command first releases everything, then, when connected, registers the two fixed
 * combinations and a push-to-talk key if the given name is a function key. The answer tells only
 * whether the push-to-talk key is held. Presses and releases on the fake hotkeys run the real
 * handlers, whose words are posted to the main page and collected by words().
 */
#include "call_controls/voice_keys.hpp"

#include <gtest/gtest.h>

#include "call_host.hpp"
#include "desktop/shell.hpp"

namespace zanvo::call_controls {
namespace {

using testing::CallHost;
using Names = std::set<std::string>;
using Words = std::vector<std::string>;

const Names kFixed = {"Ctrl+Shift+M", "Ctrl+Shift+D"};

// The key is a Json value so that a test can pass null as well as a name.
std::string keys_args(bool connected, const Json& key) {
    return Json{{"connected", connected}, {"key", key}}.dump();
}

// Only F1 to F24 count, with a capital F and no leading zero, sign, space or modifier. The last
// refused name starts with a full-width letter that merely looks like an F.
TEST(VoiceKeys, FunctionKeyNames) {
    for (int n = 1; n <= 24; ++n) EXPECT_TRUE(is_function_key("F" + std::to_string(n))) << n;
    for (const char* t :
         {"",    "F",   "F0",  "F00", "F01", "F09", "F25",     "F99", "F100", "f1", "f13",
          " F1", "F1 ", "F+1", "F1a", "Fa",  "G1",  "Ctrl+F1", "F-1", "F1\n", "Ｆ1"})
        EXPECT_FALSE(is_function_key(t)) << "[" << t << "]";
}

TEST(VoiceKeys, HoldsTheFixedShortcutsAndThePushToTalkKey) {
    CallHost h;
    EXPECT_EQ(h.answer("voice_keys", keys_args(true, "F13")), "true");
    EXPECT_EQ(h.host.hotkeys.calls, (Words{"unregister_all", "register Ctrl+Shift+M",
                                           "register Ctrl+Shift+D", "register F13"}));
    EXPECT_EQ(h.host.hotkeys.held_names(), (Names{"Ctrl+Shift+M", "Ctrl+Shift+D", "F13"}));

    auto& keys = h.host.hotkeys;
    keys.press("F13");
    keys.release("F13");
    keys.press("Ctrl+Shift+M");
    keys.release("Ctrl+Shift+M");
    keys.press("Ctrl+Shift+D");
    keys.release("Ctrl+Shift+D");
    // Six events give four words: push-to-talk reports both press and release, while the fixed
    // combinations act on the press alone.
    EXPECT_EQ(h.words(), (Words{"talk", "release", "mic", "deafen"}));
}

// An unsuitable name is not an error: the answer is false and the fixed shortcuts are still
// registered. Only a value that is neither text nor null, such as 13, fails the command.
TEST(VoiceKeys, KeysThatAreNoFunctionKeyLeaveOnlyTheFixedShortcuts) {
    for (const Json& key : {Json(nullptr), Json("f13"), Json("F013"), Json("F0"), Json("F25"),
                            Json("Space"), Json("Ctrl+F13"), Json("Mouse4"), Json("")}) {
        CallHost h;
        EXPECT_EQ(h.answer("voice_keys", keys_args(true, key)), "false") << key;
        EXPECT_EQ(h.host.hotkeys.held_names(), kFixed) << key;
    }
    // "key" may be left out altogether.
    CallHost h;
    EXPECT_EQ(h.answer("voice_keys", R"({"connected":true})"), "false");
    EXPECT_EQ(h.host.hotkeys.held_names(), kFixed);
    EXPECT_EQ(h.answer("voice_keys", R"({"connected":true,"key":13})"),
              "error: invalid args `key` for command `voice_keys`: invalid type: integer `13`, "
              "expected a string or "
              "null");
    EXPECT_EQ(h.answer("voice_keys", R"({"key":"F13"})"),
              "error: invalid args `connected` for command `voice_keys`: command voice_keys "
              "missing required key "
              "connected");
}

TEST(VoiceKeys, EachCallStartsFromNothing) {
    CallHost h;
    ASSERT_EQ(h.answer("voice_keys", keys_args(true, "F13")), "true");
    EXPECT_EQ(h.answer("voice_keys", keys_args(true, "F14")), "true");
    EXPECT_EQ(h.host.hotkeys.held_names(), (Names{"Ctrl+Shift+M", "Ctrl+Shift+D", "F14"}));
    // Being disconnected wins over a valid key: everything is released and nothing is registered.
    EXPECT_EQ(h.answer("voice_keys", keys_args(false, "F14")), "false");
    EXPECT_TRUE(h.host.hotkeys.held.empty());
    EXPECT_EQ(h.host.hotkeys.calls.back(), "unregister_all");
}

TEST(VoiceKeys, RegistrationFailures) {
    {
        // Another program holds the microphone combination: everything else still works.
        CallHost h;
        h.host.hotkeys.taken = {"Ctrl+Shift+M"};
        EXPECT_EQ(h.answer("voice_keys", keys_args(true, "F13")), "true");
        EXPECT_EQ(h.host.hotkeys.held_names(), (Names{"Ctrl+Shift+D", "F13"}));
    }
    {
        CallHost h;
        h.host.hotkeys.taken = {"F13", "Ctrl+Shift+D"};
        // The answer follows the push-to-talk key: false here because F13 is taken, but true
        // above, where only a fixed combination was.
        EXPECT_EQ(h.answer("voice_keys", keys_args(true, "F13")), "false");
        EXPECT_EQ(h.host.hotkeys.held_names(), Names{"Ctrl+Shift+M"});
    }
    {
        CallHost h;
        h.host.hotkeys.fail_unregister_all = true;
        EXPECT_EQ(h.answer("voice_keys", keys_args(true, "F13")),
                  "error: Cannot release shortcuts");
        // The command stops at the failed release, so no shortcut is registered on top of old
        // ones.
        EXPECT_EQ(h.host.hotkeys.calls, Words{"unregister_all"});
    }
    {
        // A host without global shortcuts.
        CallHost h;
        h.app.host().hotkeys = nullptr;
        // Even the disconnected case, which would register nothing, reports the error.
        EXPECT_EQ(h.answer("voice_keys", keys_args(false, nullptr)),
                  "error: Cannot release shortcuts");
    }
}

TEST(VoiceKeys, HandlersSendTheirWordsOnly) {
    CallHost h;
    // A released control shortcut sends nothing, so "mic" is missing from the words below.
    on_control_shortcut(h.app, "mic", host::ShortcutState::Released);
    on_control_shortcut(h.app, "deafen", host::ShortcutState::Pressed);
    on_push_to_talk_shortcut(h.app, host::ShortcutState::Pressed);
    on_push_to_talk_shortcut(h.app, host::ShortcutState::Released);
    EXPECT_EQ(h.words(), (Words{"deafen", "talk", "release"}));
}

TEST(VoiceKeys, TheServiceStartsWithNoShortcut) {
    CallHost h;
    desktop::Builder builder;
    desktop::configure_builder(builder);
    int found = 0;
    for (auto& s : builder.services)
        if (s.name == "global shortcuts") {
            ++found;
            EXPECT_TRUE(s.start(h.app).ok());
        }
    // The counter guards against the loop matching no service, which would let the test pass
    // without starting anything.
    EXPECT_EQ(found, 1);
    EXPECT_TRUE(h.host.hotkeys.calls.empty());
}

}  // namespace
}  // namespace zanvo::call_controls
