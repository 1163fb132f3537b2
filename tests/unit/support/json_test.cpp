/*
 * Pins how the strict JSON parser, the key and type helpers and the two dump functions behave at
 * their edges. Each test parses or builds its own values and shares no state with the others. A
 * refusal shows up as a failed result from the parser, and as an empty optional from the typed
 * getters and the strict dump.
 */
#include <gtest/gtest.h>

#include "support/json.hpp"

using namespace zanvo;

TEST(StrictJson, RejectsDuplicateKeysAtAnyDepth) {
    EXPECT_FALSE(parse_json_strict(R"({"a":1,"a":2})").ok());
    EXPECT_FALSE(parse_json_strict(R"({"x":[{"b":1,"b":1}]})").ok());
    // The same key in sibling objects is not a duplicate.
    auto ok = parse_json_strict(R"({"x":{"b":1},"y":{"b":2}})");
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ((*ok)["y"]["b"], 2);
}

TEST(StrictJson, RejectsMalformedInput) {
    for (const char* bad : {"", "{", "{} {}", "[1,]", "{\"a\":\"\xff\"}", "nul", "{\"a\":1}x"})
        EXPECT_FALSE(parse_json_strict(bad).ok()) << bad;
    // These 100 nested arrays are well formed, so only the default depth limit can refuse them;
    // with a limit of 200 the same text parses.
    std::string deep(100, '[');
    deep += std::string(100, ']');
    EXPECT_FALSE(parse_json_strict(deep).ok());
    EXPECT_TRUE(parse_json_strict(deep, 200).ok());
}

TEST(StrictJson, KeySetsAndTypedAccess) {
    auto j = *parse_json_strict(R"({"name":"x","count":3,"neg":-1,"f":1.5,"flag":true})");
    EXPECT_TRUE(has_only_keys(j, {"name", "count", "neg", "f", "flag", "extra"}));
    EXPECT_FALSE(has_only_keys(j, {"name", "count"}));
    // Unlike has_only_keys, a listed key that the object lacks, here "extra", counts as a
    // mismatch.
    EXPECT_FALSE(has_exact_keys(j, {"name", "count", "neg", "f", "flag", "extra"}));
    EXPECT_TRUE(has_exact_keys(j, {"name", "count", "neg", "f", "flag"}));
    EXPECT_EQ(json_string(j, "name"), "x");
    EXPECT_EQ(json_string(j, "count"), std::nullopt);
    EXPECT_EQ(json_u32(j, "count"), 3u);
    EXPECT_EQ(json_u32(j, "neg"), std::nullopt);
    EXPECT_EQ(json_int(j, "f"), std::nullopt);
    EXPECT_EQ(json_bool(j, "flag"), true);
    EXPECT_FALSE(has_only_keys(Json::array(), {}));
}

TEST(JsonDump, InvalidUtf8IsReplacedOrRefused) {
    const Json bad = {{"k", "a\xFF"}};
    EXPECT_EQ(json_dump(bad), "{\"k\":\"a\xEF\xBF\xBD\"}");
    EXPECT_EQ(json_dump_strict(bad), std::nullopt);
    EXPECT_EQ(json_dump_strict(OrderedJson{{"k", "a\xFF"}}), std::nullopt);
    // OrderedJson keeps insertion order, so b stays before a.
    EXPECT_EQ(json_dump_strict(OrderedJson{{"b", 1}, {"a", "\u00E9"}}), "{\"b\":1,\"a\":\"\u00E9\"}");
}
