#pragma once
// Verification of minisign signatures (Ed25519; BLAKE2b-512 prehash for "ED" signatures).
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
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

// Checks a package against a signature file (untrusted comment, signature line, trusted comment,
// global signature) as its bytes arrive. create() checks everything that needs no package byte:
// the form, the key id, and the global signature over signature + trusted comment.
class MinisignVerifier {
  public:
    static Result<MinisignVerifier> create(const MinisignPublicKey& key,
                                           std::string_view signature_file);
    MinisignVerifier(MinisignVerifier&&) noexcept;
    MinisignVerifier& operator=(MinisignVerifier&&) noexcept;
    ~MinisignVerifier();

    // "ED": the signature holds over the BLAKE2b-512 hash of the package, which update() takes
    // piece by piece. "Ed" (legacy): over the package itself, which verify_whole() needs at once.
    bool prehashed() const { return prehashed_; }
    void update(std::string_view bytes);
    Status finish();  // prehashed only; once
    Status verify_whole(std::string_view message) const;

  private:
    struct State;
    MinisignVerifier(const MinisignPublicKey& key, bool prehashed,
                     std::array<std::uint8_t, 64> signature);
    MinisignPublicKey key_;
    bool prehashed_ = true;
    std::array<std::uint8_t, 64> signature_{};
    std::unique_ptr<State> state_;
};

// The whole check over message in memory.
Status minisign_verify(const MinisignPublicKey& key, std::string_view signature_file,
                       std::string_view message);
// The whole check over a file, read piece by piece (mapped for the legacy form).
Status minisign_verify_file(const MinisignPublicKey& key, std::string_view signature_file,
                            const std::filesystem::path& file);

// The key id as minisign prints it (upper-case hex of the little-endian number).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

}  // namespace zanvo::updates
