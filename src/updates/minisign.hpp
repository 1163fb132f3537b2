#pragma once
// Verification of minisign signatures (Ed25519; BLAKE2b-512 prehash for "ED" signatures).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace zanvo::updates {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Strict standard base64 (padding required, no white space, canonical trailing bits).
std::optional<std::string> base64_decode_strict(std::string_view text);
std::string base64_encode(std::string_view bytes);

// A public key file: "untrusted comment: ..." then the base64 of "Ed" + key id + key.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view key_file);
// The updater's `pubkey` setting: the base64 of a whole public key file.
Result<MinisignPublicKey> decode_updater_pubkey(std::string_view setting);

// Checks a signature file (untrusted comment, signature line, trusted comment, global signature)
// over message: the key id must match, the signature must hold over the message ("Ed") or over
// its BLAKE2b-512 hash ("ED"), and the global signature over signature + trusted comment.
Status minisign_verify(const MinisignPublicKey& key, std::string_view signature_file,
                       std::string_view message);

// The key id as minisign prints it (upper-case hex of the little-endian number).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace zanvo::updates
