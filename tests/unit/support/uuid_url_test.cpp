/*
 * Covers UUID creation and recognition, then URL parsing, origins and component encoding. The URL
 * tests look at the normal form in text as well as at the split parts, because the written form
 * may be parsed again later. Relative and empty input is refused, so a caller gets an absolute URL
 * or an error.
 */
#include <gtest/gtest.h>

#include <set>

#include "support/url.hpp"
#include "support/uuid.hpp"

using namespace zanvo;

TEST(Uuid, FreshOnesAreVersion4LowerCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto u = uuid_v4();
        ASSERT_TRUE(is_uuid_text(u)) << u;
        // Index 14 opens the third group and holds the version digit. Index 19 opens the fourth,
        // whose top two bits are the variant 10, which leaves 8, 9, a or b.
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
        for (char c : u) EXPECT_FALSE(c >= 'A' && c <= 'F');
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, TextForm) {
    // Recognition is looser than creation: upper case and other version digits pass, as only the
    // layout of hex digits and hyphens counts.
    EXPECT_TRUE(is_uuid_text("123E4567-E89B-12D3-A456-426614174000"));
    EXPECT_TRUE(is_uuid_text("00000000-0000-0000-0000-000000000000"));
    for (const char* bad : {"", "123e4567e89b12d3a456426614174000", "123e4567-e89b-12d3-a456-42661417400",
                            "123e4567-e89b-12d3-a456-4266141740000", "g23e4567-e89b-12d3-a456-426614174000",
                            "123e4567_e89b-12d3-a456-426614174000", "{23e4567-e89b-12d3-a456-42661417400}"})
        EXPECT_FALSE(is_uuid_text(bad)) << bad;
}

TEST(Url, Normalisation) {
    struct Case {
        const char* in;
        const char* text;
    } cases[] = {
        {"https://Chat.Example.COM", "https://chat.example.com/"},
        {"HTTPS://chat.example.com:443/a?b#c", "https://chat.example.com/a?b#c"},
        {"https://chat.example.com:8443/", "https://chat.example.com:8443/"},
        {"quelt://localhost/index.html", "quelt://localhost/index.html"},
    };
    for (auto& c : cases) {
        auto u = parse_url(c.in);
        ASSERT_TRUE(u.ok()) << c.in;
        EXPECT_EQ(u->text, c.text) << c.in;
    }
    auto u = *parse_url("https://user:pw@Host.example:444/p?q=1#f");
    EXPECT_EQ(u.scheme, "https");
    EXPECT_EQ(u.host, "host.example");
    EXPECT_EQ(u.user, "user");
    EXPECT_EQ(u.password, "pw");
    EXPECT_EQ(u.port, 444);
    EXPECT_EQ(u.path, "/p");
    EXPECT_EQ(u.query, "q=1");
    EXPECT_EQ(u.fragment, "f");
    EXPECT_EQ(url_origin(u), "https://host.example:444");  // no user, password or path
    // 443 is the default port of https, so the origin leaves it out, while 444 above stays.
    EXPECT_EQ(url_origin(*parse_url("HTTPS://Chat.Example.COM:443/a")), "https://chat.example.com");
    EXPECT_FALSE(parse_url("/relative").ok());
    EXPECT_FALSE(parse_url("").ok());
}

// A percent-encoded host is decoded once by the parser, and its written form would read as
// another address the next time (here "127.1", then 127.0.0.1): such a URL is refused, so a
// check on the parsed host and a fetch of the written form never disagree.
TEST(Url, RefusesAHostWhoseNormalFormReadsAsAnotherAddress) {
    for (const char* ambiguous : {"https://%31%32%37.1/zanvo-chat/windows/preview/a.exe", "t:/3%31197?"})
        EXPECT_FALSE(parse_url(ambiguous).ok()) << ambiguous;
    // %2E is a dot, and the decoded name does not read as another address, so an encoded host
    // alone is no reason to refuse.
    auto decoded = parse_url("https://chat%2Eexample.com/a");
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->host, "chat.example.com");
    EXPECT_EQ(parse_url(decoded->text)->text, decoded->text);
}

TEST(Url, EncodeComponent) {
    EXPECT_EQ(url_encode_component("a b/c?d%e"), "a%20b%2Fc%3Fd%25e");
    EXPECT_EQ(url_encode_component("AZaz09-._~"), "AZaz09-._~");
}
