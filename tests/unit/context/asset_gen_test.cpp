// Runs the build-time generator on small fixtures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "unit/context/fixture_files.hpp"

namespace fs = std::filesystem;

namespace {

using zanvo::test::slurp;
// Hashes the bytes as given, so each test decides which line endings go into the expected hash.
const auto& hash_text = zanvo::test::script_hash_of;

// Gives each test its own tree, with dist as the generator's input and out for its result.
// index.html is written up front because the generator fails without it.
class AssetGen : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("zanvo-gen-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "dist" / "assets");
        fs::create_directories(root / "out");
        write("index.html", "<!doctype html>");
    }
    // Should secret.js still be there with mode 0, it becomes readable again; if it is absent,
    // chmod fails and nothing depends on that.
    void TearDown() override {
        ::chmod((root / "dist" / "secret.js").c_str(), 0644);
        fs::remove_all(root);
    }
    void write(const std::string& rel, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // gen() runs. Binary mode keeps CR and LF as written.
        std::ofstream(root / "dist" / rel, std::ios::binary) << text;
    }
    int gen() {
        std::string cmd = std::string(ASSET_GEN) + " '" + (root / "dist").string() + "' '" + ZANVO_SOURCE_DIR +
                          "/icons/icon.png' '" + (root / "out").string() + "' >/dev/null 2>&1";
        return std::system(cmd.c_str());
    }
    fs::path root;
};

}  // namespace

TEST_F(AssetGen, CrLfScriptGetsTheHashOfItsLfForm) {
    write("mini.js", "a();\r\nb();\rc();\r\n");
    write("assets/app.js", "x();\n");
    ASSERT_EQ(gen(), 0);
    const std::string table = slurp(root / "out" / "assets_table.cpp");
    // CR LF and a lone CR each become one LF; the next check makes sure the hash of the raw bytes
    // is not listed as well.
    EXPECT_NE(table.find(hash_text("a();\nb();\nc();\n")), std::string::npos);
    EXPECT_EQ(table.find(hash_text("a();\r\nb();\rc();\r\n")), std::string::npos);
    EXPECT_NE(table.find("\"/assets/app.js\""), std::string::npos);
}

TEST_F(AssetGen, BadInputFailsAndLeavesThePreviousTable) {
    ASSERT_EQ(gen(), 0);
    const std::string before = slurp(root / "out" / "assets_table.cpp");
    write("bad name.js", "x");
    EXPECT_NE(gen(), 0);
    // Removed before the next case, so that each failure has a single cause.
    fs::remove(root / "dist" / "bad name.js");
    if (::geteuid() != 0) {  // root reads files whatever their mode
        write("secret.js", "x");
        ::chmod((root / "dist" / "secret.js").c_str(), 0);
        EXPECT_NE(gen(), 0);
        fs::remove(root / "dist" / "secret.js");
    }
    fs::remove(root / "dist" / "index.html");
    EXPECT_NE(gen(), 0);
    EXPECT_EQ(slurp(root / "out" / "assets_table.cpp"), before);
    // A failed run leaves no temporary file beside the table either.
    for (auto& e : fs::directory_iterator(root / "out")) EXPECT_NE(e.path().extension(), ".tmp");
}
