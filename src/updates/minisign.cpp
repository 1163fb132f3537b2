/*
 * Checks minisign signatures with libsodium, for a message in memory or a file on disk. The
 * signature file is split into lines, decoded strictly and verified as far as it can be by itself
 * before any package byte is used. Then the algorithm tag decides the path: the prehashed form
 * takes pieces through update() and closes with finish(), while the legacy form needs the complete
 * message in one call. Code that drives the verifier directly has to choose by prehashed(), as the
 * two convenience functions at the end do.
 */
#include "updates/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <mutex>
#include <vector>

#include "support/fd.hpp"

namespace zanvo::updates {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// Far above any real signature file; keeps a hostile manifest from costing much.
constexpr std::size_t kMaxSignatureFile = 64 * 1024;

// The base64 functions and create() call this first. Other verifier methods rely on it, since a
// verifier comes only from create().
void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) std::abort();  // no usable random or CPU features: nothing is safe
    });
}

// Splits into lines on '\n' (a '\r' before it is dropped); one final line break is allowed.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // A closing '\n' leaves text empty and adds no entry: "a\nb\n" gives two lines. "a\n\n" also
    // gives two, the second empty, which matters to callers that require an exact count.
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

std::optional<std::string> base64_decode_strict(std::string_view text) {
    ensure_sodium();
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    // Room for the unpadded case: eight characters give up to six bytes. Padding lowers the real
    // count, which len reports.
    std::string out(text.size() / 4 * 3, '\0');
    size_t len = 0;
    const char* end = nullptr;
    // The null ignore list means no character is skipped. Because an end pointer is passed,
    // decoding can stop early at a foreign character and still succeed, so end must be compared
    // with the end of text.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    // Only the one canonical spelling of the bytes is accepted.
    if (base64_encode(out) != text) return std::nullopt;
    return out;
}

std::string base64_encode(std::string_view bytes) {
    ensure_sodium();
    // The length includes the terminating NUL that libsodium writes: three bytes need 5, and the
    // resize below leaves 4 characters.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
    static const char* hex = "0123456789ABCDEF";
    std::string s;
    // Runs from the last byte to the first because the id is stored little-endian: bytes 01 00 00
    // 00 00 00 00 00 print as "0000000000000001".
    for (int i = 7; i >= 0; --i) {
        s += hex[id[i] >> 4];
        s += hex[id[i] & 15];
    }
    return s;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view key_file) {
    auto lines = split_lines(key_file);
    if (lines.size() != 2 || !starts_with(lines[0], kUntrusted))
        return fail("public key: not a minisign public key file");
    auto raw = base64_decode_strict(lines[1]);
    if (!raw) return fail("public key: malformed base64");
    // Tag, key id and key make 42 bytes, which is 56 base64 characters. The copies below depend on
    // this exact length.
    if (raw->size() != 2 + 8 + 32) return fail("public key: wrong length");
    // A key carries "Ed" whichever signature form it is used with; the prehashed form shows only
    // in the signature's own tag.
    if (raw->compare(0, 2, "Ed") != 0) return fail("public key: unsupported algorithm");
    MinisignPublicKey k;
    std::memcpy(k.key_id.data(), raw->data() + 2, 8);
    std::memcpy(k.key.data(), raw->data() + 10, 32);
    return k;
}

Result<MinisignPublicKey> decode_updater_pubkey(std::string_view setting) {
    // There are two layers of base64: this one yields the key file, whose second line is decoded
    // again by the parser.
    auto file = base64_decode_strict(setting);
    if (!file) return fail("public key setting: malformed base64");
    return parse_minisign_public_key(*file);
}

struct MinisignVerifier::State {
    crypto_generichash_state hash;
};

MinisignVerifier::MinisignVerifier(const MinisignPublicKey& key, bool prehashed,
                                   std::array<std::uint8_t, 64> signature)
    : key_(key), prehashed_(prehashed), signature_(signature), state_(std::make_unique<State>()) {
    crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Defined here, where State is complete, because unique_ptr needs the full type to destroy it.
MinisignVerifier::MinisignVerifier(MinisignVerifier&&) noexcept = default;
MinisignVerifier& MinisignVerifier::operator=(MinisignVerifier&&) noexcept = default;
MinisignVerifier::~MinisignVerifier() = default;

Result<MinisignVerifier> MinisignVerifier::create(const MinisignPublicKey& key,
                                                  std::string_view signature_file) {
    ensure_sodium();
    if (signature_file.size() > kMaxSignatureFile) return fail("signature: too large");
    auto lines = split_lines(signature_file);
    if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
        return fail("signature: not a minisign signature file");
    auto sig = base64_decode_strict(lines[1]);
    auto global = base64_decode_strict(lines[3]);
    if (!sig || !global) return fail("signature: malformed base64");
    // The signature line holds 2 + 8 + 64 = 74 bytes and the global signature 64; the fixed
    // offsets below rely on it.
    if (sig->size() != 2 + 8 + crypto_sign_BYTES || global->size() != crypto_sign_BYTES)
        return fail("signature: wrong length");

    const std::string_view alg(sig->data(), 2);
    // The two tags differ only in the case of the second letter.
    const bool prehashed = alg == "ED";
    if (!prehashed && alg != "Ed") return fail("signature: unsupported algorithm");
    // The id is only a label that gives a clearer message for a wrong key; the proof lies in the
    // signature checks.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
        return fail("signature: made with another key");

    // The trusted comment needs no package byte: checked before any is read.
    const auto trusted = lines[2].substr(kTrusted.size());
    // The global signature covers the 64 raw signature bytes, without tag and key id, followed by
    // the comment text after its prefix. A 20-byte comment makes an 84-byte message.
    std::string signed_comment(sig->data() + 10, crypto_sign_BYTES);
    signed_comment.append(trusted);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), key.key.data()) != 0)
        return fail("signature: trusted comment does not match");

    // Copied because sig is gone once create() returns, while the verifier needs the bytes later.
    std::array<std::uint8_t, 64> signature{};
    std::memcpy(signature.data(), sig->data() + 10, signature.size());
    return MinisignVerifier(key, prehashed, signature);
}

void MinisignVerifier::update(std::string_view bytes) {
    if (!prehashed_) return;
    crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char*>(bytes.data()),
                              bytes.size());
}

Status MinisignVerifier::finish() {
    // update() keeps nothing for the legacy form, so a caller who streams one gets a failure here
    // instead of an unchecked success.
    if (!prehashed_) return fail("signature: needs the whole package");
    unsigned char hash[crypto_generichash_BYTES_MAX];
    // Closes the hash state, so no further update() or finish() may follow.
    crypto_generichash_final(&state_->hash, hash, sizeof hash);
    // The message that was signed is the 64-byte hash itself, under plain Ed25519.
    if (crypto_sign_verify_detached(signature_.data(), hash, sizeof hash, key_.key.data()) != 0)
        return fail("signature: does not match the package");
    return {};
}

// Does not look at prehashed_: it compares the signature with the raw bytes, so the caller must
// have established the legacy form.
Status MinisignVerifier::verify_whole(std::string_view message) const {
    if (crypto_sign_verify_detached(signature_.data(),
                                    reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size(), key_.key.data()) != 0)
        return fail("signature: does not match the package");
    return {};
}

Status minisign_verify(const MinisignPublicKey& key, std::string_view signature_file,
                       std::string_view message) {
    auto verifier = MinisignVerifier::create(key, signature_file);
    if (!verifier) return fail(verifier.error());
    if (!verifier->prehashed()) return verifier->verify_whole(message);
    verifier->update(message);
    return verifier->finish();
}

Status minisign_verify_file(const MinisignPublicKey& key, std::string_view signature_file,
                            const std::filesystem::path& file) {
    // Comes before the file is opened, so a bad signature costs no package reading.
    auto verifier = MinisignVerifier::create(key, signature_file);
    if (!verifier) return fail(verifier.error());
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(std::string("signature: cannot open the package: ") + std::strerror(errno));
    UniqueFd owned(fd);
    struct stat st {};
    // Asks the open descriptor, not the path, so the answer concerns the very file that is read
    // below. A directory opens read-only without error and is turned away here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("signature: not a package file");
    if (!verifier->prehashed()) {
        // The legacy form signs the bytes themselves: they are read through a map of the file,
        // which the system pages in and out, never copied onto the heap.
        if (st.st_size == 0) return verifier->verify_whole({});
        // mmap rejects a zero length, which is why an empty file is handled beforehand.
        void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) return fail("signature: cannot read the package");
        ::madvise(map, static_cast<std::size_t>(st.st_size), MADV_SEQUENTIAL);
        // The result is held in a variable so that the map can be released before returning; the
        // view is invalid after munmap.
        auto checked = verifier->verify_whole(
            std::string_view(static_cast<const char*>(map), static_cast<std::size_t>(st.st_size)));
        ::munmap(map, static_cast<std::size_t>(st.st_size));
        return checked;
    }
    // One buffer serves the whole loop, so memory use does not grow with the package.
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // An interrupted read is no failure, so it has to be sorted out before the general error
        // test.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("signature: cannot read the package");
        // Zero means end of file; an empty package goes on to finish() with the hash of no bytes.
        if (n == 0) break;
        verifier->update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    return verifier->finish();
}

}  // namespace zanvo::updates
