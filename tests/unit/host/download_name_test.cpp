/*
 * Checks how a suggested download name becomes a plain file name of limited length, and how
 * numbered alternatives are formed from such a name.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/download_name.hpp"

namespace zanvo::host {
namespace {

TEST(DownloadName, CleanedNameNeverLeavesTheFolder) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"Отчёт за май.pdf", "Отчёт за май.pdf"},
        {"../../x", "_.._x"},
        {"a/b", "a_b"},
        {"..\\..\\evil.exe", "_.._evil.exe"},
        {"/etc/passwd", "_etc_passwd"},
        {".bashrc", "bashrc"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {" . . ", "download"},
        {"name. ", "name"},
        {"tab\there\nnew\x7fline", "tabherenewline"},
        {"evil\u202Efdp.exe", "evilfdp.exe"},
        {"c1\xc2\x85x", "c1x"},
        {"bad\xff\xfe utf8\xc3", "bad__ utf8_"},
        {"overlong\xc0\xaf", "overlong__"},
        {"surrogate\xed\xa0\x80", "surrogate___"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_download_name(c.in), c.out) << c.in;
}

TEST(DownloadName, LongNamesAreCutOnACharacterKeepingTheExtension) {
    const std::string cyrillic = [] {
        std::string s;
        for (int i = 0; i < 150; ++i) s += "ж";  // two bytes each
        return s;
    }();
    // 150 two-byte letters, "x" and ".jpeg" come to 306 bytes after the leading space is dropped,
    // so the middle must be shortened to keep the extension.
    const std::string cut = clean_download_name(" " + cyrillic + "x.jpeg");
    EXPECT_LE(cut.size(), kMaxDownloadNameBytes);
    EXPECT_EQ(cut.substr(cut.size() - 5), ".jpeg");
    EXPECT_EQ(clean_download_name(cut), cut) << "a cut name is whole UTF-8 and stays as it is";

    const std::string no_ext(300, 'a');
    EXPECT_EQ(clean_download_name(no_ext), std::string(kMaxDownloadNameBytes, 'a'));
}

TEST(DownloadName, NumberedAlternativesGoBeforeTheExtension) {
    EXPECT_EQ(numbered_download_name("photo.png", 1), "photo (1).png");
    // Only the part after the last dot counts as the extension.
    EXPECT_EQ(numbered_download_name("archive.tar.gz", 2), "archive.tar (2).gz");
    EXPECT_EQ(numbered_download_name("README", 3), "README (3)");
    EXPECT_EQ(numbered_download_name("download", 12), "download (12)");
}

}  // namespace
}  // namespace zanvo::host
