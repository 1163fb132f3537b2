// Minisign keys and signatures and their base64. The strict base64 reader agrees with a plain
// decoder written out here and round-trips every byte string; a key file that reads is written
// back to the same key. Signatures are made here over the input: the true one verifies, and a
// changed byte verifies only where minisign does not sign (the untrusted comment).
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "fuzz_check.hpp"
#include "updates/minisign.hpp"

using namespace zanvo;
using namespace zanvo::updates;

namespace {

// The place of a character in this string is its six-bit value.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Padding required, no white space, unused bits zero, nothing for empty text.
std::optional<std::string> plain_base64_decode(std::string_view t) {
    // At least four characters remain after this, so the look back for padding stays inside the
    // text.
    if (t.empty() || t.size() % 4 != 0) return std::nullopt;
    // At most two signs are taken as padding. In "A===" the third stays in the data part and is
    // refused by the alphabet lookup.
    std::size_t pad = 0;
    while (pad < 2 && t[t.size() - 1 - pad] == '=') ++pad;
    std::string out;
    // Only the lowest "bits" bits of acc are still to be written out. Older ones are left to shift
    // off the top, which is harmless in an unsigned type.
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < t.size() - pad; ++i) {
        const auto v = kAlphabet.find(t[i]);
        if (v == std::string_view::npos) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // For "TQ==" the values 19 and 16 make acc 1232; the top eight bits give 77, "M", and the four
    // left over are zero. "TR==" makes 1233, leaves a one bit and is refused, so each byte string
    // has a single accepted spelling.
    if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

// A test key pair made wholly from one seed byte, so a saved input meets the same keys and gives
// the same result on every run.
struct Signer {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    MinisignPublicKey key;
    explicit Signer(unsigned char seed_byte) {
        // sodium_init must come before the other library calls. It returns 1 when already done, as
        // for the second signer, so only a negative result is a failure.
        FUZZ_CHECK(sodium_init() >= 0);
        unsigned char seed[crypto_sign_SEEDBYTES];
        std::memset(seed, seed_byte, sizeof seed);
        crypto_sign_seed_keypair(pk, sk, seed);
        // Seed 7 gives the id bytes 7 to 14 and seed 9 gives 9 to 16, so the two signers differ in
        // id as well as in key.
        for (int i = 0; i < 8; ++i) key.key_id[i] = static_cast<std::uint8_t>(seed_byte + i);
        std::memcpy(key.key.data(), pk, 32);
    }
    std::string sign(std::string_view bytes) const {
        std::string sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sk);
        return sig;
    }
    // Builds the four lines of a signature file. The trusted comment must hold no line break, or
    // the file would gain a line; the caller replaces them.
    std::string signature_file(std::string_view message, bool prehashed, std::string_view trusted) const {
        std::string signed_bytes(message);
        if (prehashed) {
            unsigned char h[crypto_generichash_BYTES_MAX];
            crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(message.data()),
                               message.size(), nullptr, 0);
            // In this mode the 64-byte hash is signed in place of the message, and the "ED" mark
            // below tells the verifier to hash first.
            signed_bytes.assign(reinterpret_cast<char*>(h), sizeof h);
        }
        const std::string sig = sign(signed_bytes);
        const std::string line = std::string(prehashed ? "ED" : "Ed") +
                                 std::string(reinterpret_cast<const char*>(key.key_id.data()), 8) + sig;
        // The second signature covers the first one's 64 raw bytes followed by the trusted
        // comment, so neither can be exchanged alone.
        const std::string global = sign(sig + std::string(trusted));
        return "untrusted comment: signature from the test key\n" + base64_encode(line) +
               "\ntrusted comment: " + std::string(trusted) + "\n" + base64_encode(global) + "\n";
    }
    std::string public_key_file() const {
        return "untrusted comment: minisign public key\n" +
               base64_encode("Ed" + std::string(reinterpret_cast<const char*>(key.key_id.data()), 8) +
                             std::string(reinterpret_cast<const char*>(pk), 32)) +
               "\n";
    }
};

void check_base64(std::string_view raw) {
    const auto decoded = base64_decode_strict(raw);
    const auto expected = plain_base64_decode(raw);
    FUZZ_CHECK(decoded == expected);
    // Encoding must give back the exact input, which rules out accepting a second spelling of the
    // same bytes.
    if (decoded) FUZZ_CHECK(base64_encode(*decoded) == raw);
    const std::string encoded = base64_encode(raw);
    // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    FUZZ_CHECK(encoded.size() == (raw.size() + 2) / 3 * 4);
    // Empty input is left out because it encodes to empty text, which the strict reader refuses.
    if (!raw.empty()) FUZZ_CHECK(base64_decode_strict(encoded) == std::string(raw));
}

// Reads the same key file directly and wrapped in base64 as the updater setting; for any input but
// the empty one, both must accept or both refuse.
void check_key_file(std::string_view raw) {
    const auto key = parse_minisign_public_key(raw);
    const auto setting = decode_updater_pubkey(base64_encode(raw));
    FUZZ_CHECK(key.ok() == setting.ok() || raw.empty());
    if (!key) return;
    FUZZ_CHECK(setting->key == key->key && setting->key_id == key->key_id);
    const std::string id = key_id_text(key->key_id);
    FUZZ_CHECK(id.size() == 16 && id.find_first_not_of("0123456789ABCDEF") == std::string::npos);
    // The comment is replaced on purpose: it is no part of the key, so the key and id must come
    // back unchanged.
    const std::string rewritten =
        "untrusted comment: x\n" +
        base64_encode("Ed" + std::string(reinterpret_cast<const char*>(key->key_id.data()), 8) +
                      std::string(reinterpret_cast<const char*>(key->key.data()), 32));
    const auto again = parse_minisign_public_key(rewritten);
    FUZZ_CHECK(again.ok() && again->key == key->key && again->key_id == key->key_id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Signer signer(7), stranger(9);
    if (size > 8192) return 0;
    const auto raw = fuzz::as_text(data, size);
    check_base64(raw);
    check_key_file(raw);
    // Nobody without the secret key makes a signature that verifies.
    FUZZ_CHECK(!minisign_verify(signer.key, raw, "message"));

    // Four bytes steer the mode, the place and the change; the rest is the message, which may be
    // empty.
    if (size < 4) return 0;
    const bool prehashed = data[0] & 1;
    const std::size_t where = data[1] | (std::size_t{data[2]} << 8);
    // The lowest bit is forced on, so the XOR below can never leave the byte as it was.
    const char flip = static_cast<char>(data[3] | 1);
    const auto message = raw.substr(4);
    std::string trusted(message.substr(0, 24));
    for (char& c : trusted)
        if (c == '\n' || c == '\r') c = ' ';

    const auto key_file = parse_minisign_public_key(signer.public_key_file());
    FUZZ_CHECK(key_file.ok() && key_file->key == signer.key.key && key_file->key_id == signer.key.key_id);

    const std::string file = signer.signature_file(message, prehashed, trusted);
    FUZZ_CHECK(minisign_verify(signer.key, file, message).ok());
    FUZZ_CHECK(!minisign_verify(stranger.key, file, message));
    FUZZ_CHECK(!minisign_verify(signer.key, file, std::string(message) + "x"));
    FUZZ_CHECK(!minisign_verify(signer.key, signer.signature_file(message, !prehashed, trusted), std::string(message) + "x"));

    std::string changed = file;
    // The two-byte place is wrapped to the file length, so every position in the file can be
    // reached.
    const std::size_t pos = where % changed.size();
    changed[pos] = static_cast<char>(changed[pos] ^ flip);
    const std::size_t comment_start = std::string_view("untrusted comment: ").size();
    const std::size_t comment_end = file.find('\n');
    // The label itself must stay intact, so only bytes from position 19 up to the line's end may
    // change. A change into a line feed would split the line and is excluded.
    const bool in_comment = pos >= comment_start && pos < comment_end && changed[pos] != '\n';
    // A carriage return in place of the last line feed ends the same last line.
    const bool last_break = pos == file.size() - 1 && changed[pos] == '\r';
    FUZZ_CHECK(minisign_verify(signer.key, changed, message).ok() == (in_comment || last_break));
    return 0;
}
