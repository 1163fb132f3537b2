// Runs the build-time generator on small fixtures.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string hash_text(const std::string& s) {
    unsigned char d[32];
    unsigned len = 0;
    EVP_Digest(s.data(), s.size(), d, &len, EVP_sha256(), nullptr);
    std::string out(45, '\0');
    out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), d, 32)));
    return "'sha256-" + out + "'";
}

class AssetGen : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("zanvo-gen-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "dist" / "assets");
        fs::create_directories(root / "out");
        write("index.html", "<!doctype html>");
    }
    void TearDown() override {
        ::chmod((root / "dist" / "secret.js").c_str(), 0644);
        fs::remove_all(root);
    }
    void write(const std::string& rel, const std::string& text) {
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
    EXPECT_NE(table.find(hash_text("a();\nb();\nc();\n")), std::string::npos);
    EXPECT_EQ(table.find(hash_text("a();\r\nb();\rc();\r\n")), std::string::npos);
    EXPECT_NE(table.find("\"/assets/app.js\""), std::string::npos);
}

TEST_F(AssetGen, BadInputFailsAndLeavesThePreviousTable) {
    ASSERT_EQ(gen(), 0);
    const std::string before = slurp(root / "out" / "assets_table.cpp");
    write("bad name.js", "x");
    EXPECT_NE(gen(), 0);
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
    for (auto& e : fs::directory_iterator(root / "out")) EXPECT_NE(e.path().extension(), ".tmp");
}
