/*
 * Feeds byte chunks to parse_event_stream and checks which push events come out and which bytes
 * stay pending. The parser collects bytes in a PendingBuffer until a blank line ends the block,
 * then yields an event, skips the block or fails. One buffer must follow one stream, with chunks
 * passed in order; feed() does this and gives nothing once a chunk fails. Other tests call the
 * parser directly to look at the buffer after a failure or an unfinished block.
 */
#include <gtest/gtest.h>

#include "push_stream/event_stream.hpp"

using namespace zanvo;
using namespace zanvo::push;

namespace {

const std::string kId = "5e0c9a4e-8f1b-4c2d-9e3f-a4b5c6d7e8f9";
// kId is spliced in because a push block is accepted only if its id line equals event_id in the
// data.
const std::string kData = R"({"event_id":")" + kId + R"(","kind":"direct_message"})";

// Events of a stream fed as the given chunks; nothing when a chunk failed.
std::optional<std::vector<Json>> feed(const std::vector<std::string>& chunks, PendingBuffer& pending) {
    std::vector<Json> all;
    for (const auto& c : chunks) {
        auto got = parse_event_stream(pending, c);
        // Drops the events of earlier chunks as well; pending stays with the caller and can still
        // be inspected.
        if (!got) return std::nullopt;
        all.insert(all.end(), got->begin(), got->end());
    }
    return all;
}

std::optional<std::vector<Json>> feed(const std::string& stream) {
    // The buffer is discarded on return, so an unfinished block shows up here simply as no event.
    PendingBuffer p;
    return feed({stream}, p);
}


}  // namespace

TEST(EventStream, BlocksAndFields) {
    const std::string ev = "event: push\n", id = "id: " + kId + "\n", data = "data: " + kData + "\n";
    struct Case {
        const char* what;
        std::string stream;
        int events;  // -1: the chunk fails
    };
    // Blanks after the colon are stripped at the front only, Unicode ones included (here U+00A0
    // and U+3000). So "event: push " is not a push, and an id with a trailing space no longer
    // equals event_id. A block whose last event line is not exactly "push" is skipped without
    // needing an id or data, but bytes that are not UTF-8 fail in any case. A push block needs an
    // id and a JSON object whose event_id is text.
    const std::vector<Case> cases = {
        {"LF lines", ev + id + data + "\n", 1},
        {"CR LF lines", "event: push\r\nid: " + kId + "\r\ndata: " + kData + "\r\n\r\n", 1},
        {"LF lines, CR LF end", ev + id + "data: " + kData + "\r\n\r\n", 1},
        {"no space after colon", "event:push\nid:" + kId + "\ndata:" + kData + "\n\n", 1},
        {"many blanks after colon", "event: \t  push\n" + id + "data:   \t" + kData + "\n\n", 1},
        {"Unicode blanks after colon", "event:\xc2\xa0\xe3\x80\x80push\n" + id + data + "\n", 1},
        {"push with trailing space", "event: push \n" + id + data + "\n", 0},
        {"Push in capitals", "event: Push\n" + id + data + "\n", 0},
        {"no event line", id + data + "\n", 0},
        {"another event name", "event: message\n" + id + data + "\n", 0},
        {"last event line decides", "event: other\n" + ev + id + data + "\n", 1},
        {"last event line decides, off", ev + "event: ping\n" + id + data + "\n", 0},
        {"field names are exact", " event: push\n" + id + data + "\n", 0},
        {"comment and colonless lines", ": hello\ndata\n" + ev + id + data + "retry: 5\n\n", 1},
        {"data lines join without separator",
         ev + id + "data: {\"event_id\":\"" + kId + "\",\ndata:   \"kind\":\"x\"}\n\n", 1},
        {"later id replaces", ev + "id: other\n" + id + data + "\n", 1},
        {"empty id equals empty event_id", ev + "id:\ndata: {\"event_id\":\"\"}\n\n", 1},
        {"two blocks", ev + id + data + "\n" + ev + id + data + "\n", 2},
        {"LF CR LF does not end a block", ev + id + data + "\r\n", 0},
        {"bare CRs never end a block", "event: push\rid: " + kId + "\rdata: " + kData + "\r\r", 0},
        {"id differs", ev + "id: " + kId + "x\n" + data + "\n", -1},
        {"trailing blank stays in the id", ev + "id: " + kId + " \n" + data + "\n", -1},
        {"no id line", ev + data + "\n", -1},
        {"no data line", ev + id + "\n", -1},
        {"data null", ev + id + "data: null\n\n", -1},
        {"data not JSON", ev + id + "data: {\n\n", -1},
        {"data an array", ev + id + "data: [\"" + kId + "\"]\n\n", -1},
        {"event_id a number", ev + "id: 5\ndata: {\"event_id\":5}\n\n", -1},
        {"duplicate key", ev + id + "data: {\"event_id\":\"" + kId + "\",\"event_id\":\"" + kId + "\"}\n\n", -1},
        {"not UTF-8, even without push", "data: \xff\n\n", -1},
        {"good block then bad block", ev + id + data + "\n" + ev + data + "\n", -1},
    };
    for (const auto& c : cases) {
        auto got = feed(c.stream);
        if (c.events < 0) {
            EXPECT_FALSE(got) << c.what;
            // got holds no value here, so the checks below must not dereference it.
            continue;
        }
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(static_cast<int>(got->size()), c.events) << c.what;
        for (const auto& e : *got) EXPECT_TRUE(e.contains("event_id")) << c.what;
    }
}

TEST(EventStream, JoinedDataAndUnfinishedBlocks) {
    auto joined = feed("event: push\nid: " + kId + "\ndata: {\"event_id\":\"" + kId +
                       "\",\ndata:   \"kind\":\"x\"}\n\n");
    // The size is read only when a value exists, and ASSERT stops the test before the index below
    // could go out of range.
    ASSERT_TRUE(joined && joined->size() == 1);
    EXPECT_EQ((*joined)[0], (Json{{"event_id", kId}, {"kind", "x"}}));

    // "\n\r\n" leaves the block open; the next line feed ends it.
    PendingBuffer p;
    const std::string open = "event: push\nid: " + kId + "\ndata: " + kData + "\n\r\n";
    EXPECT_EQ(parse_event_stream(p, open)->size(), 0u);
    // The buffer keeps the raw bytes from the start of the block, carriage return included.
    EXPECT_EQ(p.bytes, open);
    EXPECT_EQ(parse_event_stream(p, "\n")->size(), 1u);
    EXPECT_TRUE(p.bytes.empty());
}

TEST(EventStream, EveryTwoChunkSplitGivesTheSameEvents) {
    // Four parts: a comment block that yields nothing, a push with CR LF, a push with LF whose
    // data holds two-byte characters, and an unfinished tail. Two events are expected, with "data:
    // tail" left pending.
    const std::string stream = ": keep-alive\r\n\r\n" "event: push\r\nid: " + kId + "\r\ndata: " + kData +
                               "\r\n\r\nevent: push\nid: " + kId + "\ndata: {\"event_id\":\"" + kId +
                               "\",\ndata:\xc2\xa0\"k\":\"\xd0\xaf\"}\n\n" "data: tail";
    PendingBuffer whole;
    auto expected = feed({stream}, whole);
    ASSERT_TRUE(expected);
    ASSERT_EQ(expected->size(), 2u);
    // Cuts fall between CR and LF and inside multi-byte characters, so UTF-8 can be judged only
    // once a block is whole. The first and last cut make one chunk empty, which must change
    // nothing.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        PendingBuffer p;
        auto got = feed({stream.substr(0, cut), stream.substr(cut)}, p);
        ASSERT_TRUE(got) << cut;
        EXPECT_EQ(*got, *expected) << cut;
        EXPECT_EQ(p.bytes, whole.bytes) << cut;
    }
    PendingBuffer p;
    std::vector<std::string> bytes;
    // Also one byte per chunk, the finest split there is.
    for (char c : stream) bytes.emplace_back(1, c);
    EXPECT_EQ(feed(bytes, p), expected);
}

TEST(EventStream, BlockCeiling) {
    // A comment line padded so that the whole block, its blank line included, has n bytes.
    auto sized = [](std::size_t n) { return ":" + std::string(n - 3, 'x') + "\n\n"; };
    {
        PendingBuffer p;
        // Two full blocks in one chunk, twice the limit in total, still pass.
        auto got = parse_event_stream(p, sized(kMaxBlockBytes) + sized(kMaxBlockBytes));
        ASSERT_TRUE(got);  // the ceiling is per block
        EXPECT_TRUE(p.bytes.empty());
    }
    {
        PendingBuffer p;
        // The byte over the limit is the line feed that would have ended the block, so size is
        // checked before the end is recognised.
        EXPECT_FALSE(parse_event_stream(p, sized(kMaxBlockBytes + 1)));
        EXPECT_EQ(p.bytes.size(), kMaxBlockBytes);  // as it was at the failing byte
    }
    {
        // Split anywhere, the 16,385th pending byte fails in whichever chunk brings it.
        PendingBuffer p;
        const std::string big = sized(kMaxBlockBytes + 1);
        // 9000 bytes are held after this call; the remaining 7385 bring the total to 16,385.
        ASSERT_TRUE(parse_event_stream(p, big.substr(0, 9000)));
        EXPECT_FALSE(parse_event_stream(p, big.substr(9000)));
    }
    {
        // Bare carriage returns never end a block, so such a stream fails at the ceiling.
        PendingBuffer p;
        std::string crs;
        while (crs.size() < kMaxBlockBytes) crs += "data: x\r\r";
        // A piece has 9 bytes, so the loop stops at 1821 × 9 = 16,389, just over the limit.
        EXPECT_FALSE(parse_event_stream(p, crs));
    }
}

TEST(EventStream, FailureKeepsEventsOfEarlierChunks) {
    const std::string good = "event: push\nid: " + kId + "\ndata: " + kData + "\n\n";
    // Without an id line this push block fails although its data is well formed.
    const std::string bad = "event: push\ndata: " + kData + "\n\n";
    PendingBuffer p;
    EXPECT_EQ(parse_event_stream(p, good)->size(), 1u);
    EXPECT_FALSE(parse_event_stream(p, bad));
    // The failing block stays in the buffer, while the good one was already taken out by the call
    // before.
    EXPECT_EQ(p.bytes, bad);
    // In a single chunk the failure also costs the good event before it, since a call returns
    // either its events or an error.
    EXPECT_FALSE(feed(good + bad));
}
