/*
 * Compares the embedded asset table with the built web directory it came from, and checks lookup,
 * script hashes, decompression and content types. A lookup by path gives an entry with compressed
 * bytes and their plain size, while read gives the plain bytes. The tests recompute the expected
 * contents and hashes from the files or from read, so they follow the web build without fixed
 * values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "context/asset_table.hpp"
#include "unit/context/fixture_files.hpp"

using namespace zanvo;
namespace fs = std::filesystem;

namespace {

using test::slurp;
const auto& sha256_b64 = test::script_hash_of;

}  // namespace

TEST(AssetTable, EveryBuiltFileComesBackByteForByte) {
    const auto& table = AssetTable::embedded();
    size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(ZANVO_WEB_DIST)) {
        if (!e.is_regular_file()) continue;
        ++files;
        // Keys are the path below the web directory with forward slashes and a leading one, as in
        // "/assets/app.js".
        const std::string key = "/" + fs::relative(e.path(), ZANVO_WEB_DIST).generic_string();
        auto got = table.read(key);
        ASSERT_TRUE(got) << key;
        EXPECT_TRUE(*got == slurp(e.path())) << key;
    }
    // The loop shows that each file is in the table; equal counts show that the table holds
    // nothing more.
    EXPECT_EQ(files, table.size());
    EXPECT_TRUE(table.get("/index.html"));
}

TEST(AssetTable, LookupIsExact) {
    const auto& table = AssetTable::embedded();
    for (const char* miss : {"/", "", "index.html", "/INDEX.HTML", "/index.html/", "/index.htm", "/../index.html",
                             "/index.html?x", "/nope.js"})
        EXPECT_FALSE(table.get(miss)) << miss;
}

TEST(AssetTable, ScriptHashesAreOfTheLfFormSorted) {
    const auto& table = AssetTable::embedded();
    std::vector<std::string> expected;
    for (auto p : table.paths()) {
        if (!p.ends_with(".js")) continue;
        std::string s = *table.read(p), lf;
        for (size_t i = 0; i < s.size(); ++i) {
            // A CR becomes LF and swallows an LF right behind it: "a\r\nb\rc" gives "a\nb\nc". The
            // bound check covers a CR as the last byte.
            if (s[i] == '\r') {
                lf += '\n';
                if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
            } else {
                lf += s[i];
            }
        }
        expected.push_back(sha256_b64(lf));
    }
    // Paths come in the table's order, but the hash list is ordered by hash text.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(table.script_hashes(), expected);
    EXPECT_FALSE(expected.empty());
}

TEST(AssetTable, BrokenStreamIsRefused) {
    const std::uint8_t junk[] = {0xff, 0xff, 0xff, 0x00};
    EXPECT_FALSE(brotli_decompress(junk, 10));
    auto idx = AssetTable::embedded().get("/index.html");
    ASSERT_TRUE(idx);
    // The stated size must match exactly: one byte too few and one too many are both refused,
    // though the stream itself is intact.
    EXPECT_FALSE(brotli_decompress(idx->compressed, idx->plain_size - 1));
    EXPECT_FALSE(brotli_decompress(idx->compressed, idx->plain_size + 1));
}

TEST(ContentType, ByExtension) {
    EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("/assets/index-abc.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type_for("/fonts/inter/files/inter-latin-wght-normal.woff2"), "font/woff2");
    EXPECT_EQ(content_type_for("/fonts/inter/LICENSE"), "text/plain; charset=utf-8");
    EXPECT_EQ(content_type_for("/manifest.webmanifest"), "application/manifest+json");
    EXPECT_EQ(content_type_for("/x.png"), "image/png");
    // A name that starts with its only dot has no extension, so this is not taken for a PNG.
    EXPECT_EQ(content_type_for("/.png"), "application/octet-stream");
    EXPECT_EQ(content_type_for("/unknown.bin"), "application/octet-stream");
}
