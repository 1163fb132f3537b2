/*
 * Tests signature verification on bytes in memory and on files, along with the strict decoding of
 * keys and base64. Signatures come from the signing helper with throwaway keys, and from the
 * minisign tool where it is installed. Many of the negative cases take a good signature file and
 * alter one part of it with the line helpers below, so that the altered part is what causes the
 * refusal.
 */
#include "updates/minisign.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "context/deploy_settings.hpp"
#include "support/files.hpp"
#include "unit/updates/signing.hpp"

using namespace zanvo;
using namespace zanvo::updates;
using namespace zanvo::updates::testing;
namespace fs = std::filesystem;

namespace {

// Replaces line n (0-based) of a signature file.
std::string with_line(const std::string& file, int n, const std::string& line) {
    // Each line of the file, the last one too, must end in a line feed, because the next start is
    // taken from its position. The replacement is passed without one, as it is added here.
    std::string out;
    size_t start = 0;
    for (int i = 0; start < file.size(); ++i) {
        size_t nl = file.find('\n', start);
        out += (i == n ? line : file.substr(start, nl - start)) + "\n";
        start = nl + 1;
    }
    return out;
}

std::string line_of(const std::string& file, int n) {
    size_t start = 0;
    for (int i = 0; i < n; ++i) start = file.find('\n', start) + 1;
    return file.substr(start, file.find('\n', start) - start);
}

// The signature line with its raw bytes changed by f.
std::string edit_sig_line(const std::string& file, void (*f)(std::string&)) {
    // The raw bytes are two for the algorithm, eight for the key id and then the signature. An f
    // that changes byte 5 therefore hits the key id, and one that changes byte 1 the algorithm.
    std::string raw = *base64_decode_strict(line_of(file, 1));
    f(raw);
    return with_line(file, 1, base64_encode(raw));
}

}  // namespace

TEST(Minisign, VerificationTable) {
    const TestKey key = TestKey::make(), other = TestKey::make();
    const MinisignPublicKey pub = *parse_minisign_public_key(key.key_file());
    const std::string msg = "MZ\x90\x00 installer bytes";
    const std::string good = sign_file(key, msg);
    SignOptions forged;
    // Makes the other key's signature carry our key id, so the id matches and the signature itself
    // has to fail.
    forged.claimed_id = &key.id;
    SignOptions legacy;
    legacy.prehash = false;

    // The last field says whether verification must succeed. A signature file has four lines,
    // untrusted comment, signature, trusted comment and global signature, which is why the edits
    // use indexes 1 to 3. The foreign global signature comes from a good file for another message,
    // so it is well formed but does not belong to this one.
    struct Case {
        const char* name;
        std::string sig;
        std::string msg;
        bool ok;
    } cases[] = {
        {"prehashed", good, msg, true},
        {"legacy over the raw bytes", sign_file(key, msg, legacy), msg, true},
        {"CRLF line ends",
         [&] {
             std::string s;
             for (char c : good) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return s;
         }(),
         msg, true},
        {"tampered bytes", good, msg + "!", false},
        {"empty message", good, "", false},
        {"another key claiming our id", sign_file(other, msg, forged), msg, false},
        {"another key's own id", sign_file(other, msg), msg, false},
        {"wrong key id", edit_sig_line(good, [](std::string& r) { r[5] ^= 1; }), msg, false},
        {"prehashed signature marked legacy",
         edit_sig_line(good, [](std::string& r) { r[1] = 'd'; }), msg, false},
        {"unknown algorithm", edit_sig_line(good, [](std::string& r) { r[0] = 'X'; }), msg, false},
        {"tampered trusted comment",
         with_line(good, 2, "trusted comment: timestamp:1\tfile:evil.exe"), msg, false},
        {"tampered global signature", with_line(good, 3, line_of(sign_file(key, "x"), 3)), msg,
         false},
        {"malformed base64", with_line(good, 1, line_of(good, 1).substr(1)), msg, false},
        {"base64 with a space", with_line(good, 1, " " + line_of(good, 1).substr(1)), msg, false},
        {"no untrusted comment", good.substr(good.find('\n') + 1), msg, false},
        {"no trusted comment prefix", with_line(good, 2, "comment: x"), msg, false},
        {"trailing line", good + "extra\n", msg, false},
        {"empty", "", msg, false},
    };
    for (const auto& c : cases) EXPECT_EQ(minisign_verify(pub, c.sig, c.msg).ok(), c.ok) << c.name;
}

TEST(Minisign, PublicKeyAndBase64Strictness) {
    const TestKey key = TestKey::make();
    auto pub = decode_updater_pubkey(key.setting());
    ASSERT_TRUE(pub.ok()) << pub.error();
    EXPECT_EQ(pub->key_id, key.id);

    EXPECT_FALSE(decode_updater_pubkey(key.setting() + "=").ok());
    EXPECT_FALSE(decode_updater_pubkey(key.key_file()).ok())
        << "the setting is the base64 of the file";
    EXPECT_FALSE(parse_minisign_public_key("RWQ" + key.key_file()).ok());
    // A key is 42 bytes: two for the algorithm, eight for the id and 32 for the key itself. ED
    // marks a prehashed signature and is no key algorithm, so it is refused here, while Ed below
    // is accepted.
    std::string raw = "ED";
    raw.append(reinterpret_cast<const char*>(key.id.data()), 8);
    raw.append(reinterpret_cast<const char*>(key.pk), 32);
    EXPECT_FALSE(
        parse_minisign_public_key("untrusted comment: k\n" + base64_encode(raw) + "\n").ok());
    raw[1] = 'd';
    EXPECT_TRUE(
        parse_minisign_public_key("untrusted comment: k\n" + base64_encode(raw) + "\n").ok());
    EXPECT_FALSE(
        parse_minisign_public_key("untrusted comment: k\n" + base64_encode(raw + "x") + "\n").ok());

    // Q stands for 010000, so QQ gives 01000001, the letter A, with four spare bits of 0. In QR
    // the spare bits are 0001, and strict decoding refuses this second spelling of the same byte.
    EXPECT_EQ(base64_decode_strict("QQ=="), "A");
    for (const char* bad : {"QR==", "QQ", "QQ=", "Q Q=", "QQ==\n", "", "@@@@"})
        EXPECT_FALSE(base64_decode_strict(bad)) << bad;
}

TEST(Minisign, TestDeploymentKeyIsTheFixtureKey) {
    auto pub = decode_updater_pubkey(deploy::kUpdatePubkey);
    ASSERT_TRUE(pub.ok()) << pub.error();
    EXPECT_EQ(key_id_text(pub->key_id), "67706E940A4857DF");
    auto file =
        read_file_capped(fs::path(ZANVO_SOURCE_DIR) / "tests/fakes/update-keys/test.pub", 4096);
    ASSERT_TRUE(file.ok());
    auto from_file = parse_minisign_public_key(*file);
    ASSERT_TRUE(from_file.ok());
    // Ties the configured key to the key file in the source tree, so that replacing one without
    // the other fails here.
    EXPECT_EQ(from_file->key, pub->key);
}

// A signature made by Debian's minisign with the test deployment's secret key.
TEST(Minisign, InteropWithTheMinisignTool) {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "minisign not installed";
    const fs::path dir =
        fs::temp_directory_path() / ("zanvo-minisign-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string msg(200000, '\x5a');
    // The temporary stream closes at the end of the statement, so the tool sees the whole file.
    std::ofstream(dir / "pkg.exe", std::ios::binary) << msg;
    const fs::path key = fs::path(ZANVO_SOURCE_DIR) / "tests/fakes/update-keys/test.key";
    // With standard input at /dev/null, a prompt read from there meets its end at once and does
    // not wait.
    const std::string cmd = "minisign -S -s '" + key.string() + "' -m '" +
                            (dir / "pkg.exe").string() + "' -x '" + (dir / "pkg.sig").string() +
                            "' -t 'timestamp:1\tfile:pkg.exe' </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto sig = read_file_capped(dir / "pkg.sig", 4096);
    // The signature has been read by now, so the folder can go before the checks that may leave
    // the test early.
    fs::remove_all(dir);
    ASSERT_TRUE(sig.ok());

    auto pub = decode_updater_pubkey(deploy::kUpdatePubkey);
    ASSERT_TRUE(pub.ok());
    EXPECT_TRUE(minisign_verify(*pub, *sig, msg).ok()) << minisign_verify(*pub, *sig, msg).error();
    EXPECT_FALSE(minisign_verify(*pub, *sig, msg.substr(1)).ok());
}

TEST(Minisign, FilesInBothFormsAreReadPieceByPiece) {
    TestKey key = TestKey::make();
    auto pub = parse_minisign_public_key(key.key_file());
    ASSERT_TRUE(pub.ok());
    const fs::path dir = fs::temp_directory_path() / ("zanvo-sigfile-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Larger than one read, not a multiple of it.
    std::string bytes(700 * 1024 + 13, '\0');
    // 131 is odd, so the pattern runs through all 256 byte values before it repeats: 7, 138, 13
    // and so on.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    const auto write = [&](const std::string& name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
        return dir / name;
    };
    const fs::path good = write("good.exe", bytes);
    std::string changed = bytes;
    // Flips one bit at offset 512000 of 716813 bytes, so the change is found only if reading goes
    // on well past the start.
    changed[500 * 1024] ^= 1;
    const fs::path bad = write("bad.exe", changed);
    const fs::path empty = write("empty.exe", "");
    for (const bool prehash : {true, false}) {
        SCOPED_TRACE(prehash ? "prehashed" : "legacy");
        SignOptions so;
        so.prehash = prehash;
        const std::string sig = sign_file(key, bytes, so);
        EXPECT_TRUE(minisign_verify_file(*pub, sig, good).ok());
        EXPECT_FALSE(minisign_verify_file(*pub, sig, bad).ok());
        EXPECT_FALSE(minisign_verify_file(*pub, sig, dir / "missing.exe").ok());
        // An empty file passes when its signature was made over no bytes, so zero length is not an
        // error in itself.
        EXPECT_TRUE(minisign_verify_file(*pub, sign_file(key, "", so), empty).ok());
        EXPECT_FALSE(minisign_verify_file(*pub, sig, dir).ok()) << "a folder is no package";
    }
    fs::remove_all(dir);
}
