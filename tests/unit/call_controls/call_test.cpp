/*
 * Checks three things the call commands build on: reading and writing the call record as JSON, the
 * holder that keeps the current call, and sending control words to the main page. The holder
 * answers with a result around an optional, so a broken lock and the absence of a call stay apart.
 * Control words are posted to the host loop and reach the page as a script, so a test sees them
 * only once the loop has run, directly or through words().
 */
#include "call_controls/call.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "call_host.hpp"

namespace zanvo::call_controls {
namespace {

using testing::CallHost;

// An object may carry its keys in another order and extra ones besides; an array needs exactly
// four items in the order name, muted, speaking, count. The count must be an integer from 0 to
// 4294967295, so 3.0 and 1e3 are refused although their values are whole.
TEST(CallState, ReadingRules) {
    const struct {
        const char* json;
        const char* error;  // nullptr: read
    } cases[] = {
        {R"({"name":"Room","muted":true,"speaking":"Ann","count":3})", nullptr},
        {R"({"count":3,"speaking":"Ann","muted":true,"name":"Room"})", nullptr},
        {R"({"name":"Room","muted":true,"speaking":"Ann","count":3,"extra":[1]})", nullptr},
        {R"(["Room",true,"Ann",3])", nullptr},
        {R"({"name":"Room","muted":true,"speaking":"Ann","count":4294967295})", nullptr},
        {R"({"name":"Room","muted":true,"speaking":"Ann","count":0})", nullptr},
        {R"({"name":"Room","muted":true,"speaking":"Ann"})", "\"count\""},
        {R"({"muted":true,"speaking":"Ann","count":3})", "\"name\""},
        {R"({"name":"Room","speaking":"Ann","count":3})", "\"muted\""},
        {R"({"name":"Room","muted":true,"count":3})", "\"speaking\""},
        {R"({"name":"Room","muted":true,"speaking":"Ann","count":2.5})", "\"count\""},
        {R"({"name":"Room","muted":true,"speaking":"Ann","count":3.0})", "\"count\""},
        {R"({"name":"Room","muted":true,"speaking":"Ann","count":1e3})", "\"count\""},
        {R"({"name":"Room","muted":true,"speaking":"Ann","count":-1})", "\"count\""},
        {R"({"name":"Room","muted":true,"speaking":"Ann","count":4294967296})", "\"count\""},
        {R"({"name":"Room","muted":true,"speaking":"Ann","count":"3"})", "\"count\""},
        {R"({"name":7,"muted":true,"speaking":"Ann","count":3})", "\"name\""},
        {R"({"name":"Room","muted":1,"speaking":"Ann","count":3})", "\"muted\""},
        {R"({"name":"Room","muted":true,"speaking":null,"count":3})", "\"speaking\""},
        {R"(["Room",true,"Ann"])", "length 3"},
        {R"(["Room",true,"Ann",3,4])", "length 5"},
        {R"([true,"Room","Ann",3])", "\"name\""},
        {R"("Room")", "call record"},
        {"null", "call record"},
    };
    for (const auto& c : cases) {
        auto read = call_state_from_json(Json::parse(c.json));
        if (!c.error) {
            EXPECT_TRUE(read.ok()) << c.json << ": " << (read.ok() ? "" : read.error());
            continue;
        }
        ASSERT_FALSE(read.ok()) << c.json;
        EXPECT_NE(read.error().find(c.error), std::string::npos)
            << c.json << " -> " << read.error();
    }
    // The table only checks that an array is read; this checks that each item lands in its field
    // and the largest count survives.
    auto both = call_state_from_json(Json::parse(R"(["Room",true,"Ann",4294967295])"));
    EXPECT_EQ(*both, (CallState{"Room", true, "Ann", 4294967295u}));
}

TEST(CallState, WrittenWithItsKeysInOrder) {
    const CallState s{"Мы \"все\"", true, "Ann, Bo", 2};
    // The writer keeps the order name, muted, speaking, count, unlike a dumped command answer,
    // whose keys come out sorted.
    EXPECT_EQ(json_dump(call_state_to_json(s)),
              R"({"name":"Мы \"все\"","muted":true,"speaking":"Ann, Bo","count":2})");
    EXPECT_EQ(*call_state_from_json(Json::parse(json_dump(call_state_to_json(s)))), s);
}

TEST(Call, HolderAndBrokenLock) {
    Call call;
    EXPECT_FALSE(has_active_call(call));
    ASSERT_TRUE(call.set(CallState{"Room", false, "", 1}).ok());
    EXPECT_TRUE(has_active_call(call));
    // The arrow goes through the result and value() through the optional; an empty optional means
    // no call.
    EXPECT_EQ(call.get()->value().name, "Room");
    ASSERT_TRUE(call.set(std::nullopt).ok());
    EXPECT_FALSE(has_active_call(call));

    call.mark_broken();
    EXPECT_TRUE(has_active_call(call));  // nobody can tell, so the installer must not go on
    EXPECT_EQ(call.get().error(), "Call unavailable");
    EXPECT_EQ(call.set(CallState{}).error(), "Call unavailable");
    EXPECT_EQ(call.set(std::nullopt).error(), "Call unavailable");
}

TEST(DispatchControl, TravelsAsAJsonLiteralToTheMainPage) {
    CallHost h;
    dispatch_control(h.app, "mic");
    // Posted: nothing runs until the loop does.
    EXPECT_TRUE(h.main.web.scripts.empty());
    h.host.loop.run_pending();
    EXPECT_EQ(h.main.web.scripts,
              (std::vector<std::string>{
                  R"(window.dispatchEvent(new CustomEvent("zv:control", {detail: "mic"})))"}));

    h.main.web.scripts.clear();
    // Holds characters that could end the literal or break the script. words() parses the literal
    // back, which proves the round trip.
    const std::string odd = "a\"b\\c'</script>\n\x01 ж";
    dispatch_control(h.app, odd);
    EXPECT_EQ(h.words(), (std::vector<std::string>{odd}));
    EXPECT_EQ(h.main.web.scripts.back(),
              "window.dispatchEvent(new "
              "CustomEvent(\"zv:control\", {detail: \"a\\\"b\\\\c'</script>\\n\\u0001 ж\"}))");
}

TEST(DispatchControl, KeepsOrderAndDropsWordsWithoutAMainWindow) {
    CallHost h;
    // The posting thread has ended before the loop runs, so the words wait in the queue in the
    // order they were posted.
    std::thread([&] {
        for (const char* w : {"talk", "release", "download/40", "notification/7"})
            dispatch_control(h.app, w);
    }).join();
    EXPECT_EQ(h.words(),
              (std::vector<std::string>{"talk", "release", "download/40", "notification/7"}));

    h.main.destroyed = true;
    dispatch_control(h.app, "mic");
    // The work was posted and ran, yet the script count stays at the four words from before.
    EXPECT_EQ(h.host.loop.run_pending(), 1);
    EXPECT_EQ(h.main.web.scripts.size(), 4u);

    // A failing evaluation is not the producer's problem.
    h.main.destroyed = false;
    h.main.web.fail_eval = true;
    dispatch_control(h.app, "mic");
    EXPECT_EQ(h.host.loop.run_pending(), 1);
}

}  // namespace
}  // namespace zanvo::call_controls
