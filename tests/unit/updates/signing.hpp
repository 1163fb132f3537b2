#pragma once
// Minisign keys and signatures made in the test with libsodium.
#include <sodium.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "updates/minisign.hpp"

namespace zanvo::updates::testing {

struct TestKey {
    std::array<std::uint8_t, 8> id{};
    unsigned char pk[crypto_sign_PUBLICKEYBYTES]{};
    unsigned char sk[crypto_sign_SECRETKEYBYTES]{};

    static TestKey make() {
        if (sodium_init() < 0) std::abort();
        TestKey k;
        crypto_sign_keypair(k.pk, k.sk);
        randombytes_buf(k.id.data(), k.id.size());
        return k;
    }

    // The key file as minisign writes it.
    std::string key_file() const {
        std::string raw = "Ed";
        raw.append(reinterpret_cast<const char*>(id.data()), id.size());
        raw.append(reinterpret_cast<const char*>(pk), sizeof pk);
        return "untrusted comment: minisign public key " + key_id_text(id) + "\n" +
               base64_encode(raw) + "\n";
    }
    // The updater's `pubkey` setting.
    std::string setting() const { return base64_encode(key_file()); }

    std::string ed25519(std::string_view msg) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(msg.data()),
                             msg.size(), sk);
        return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
    }
};

struct SignOptions {
    bool prehash = true;
    std::string trusted = "timestamp:1700000000\tfile:zanvo-chat-setup.exe";
    const std::array<std::uint8_t, 8>* claimed_id = nullptr;  // the key id written into the file
};

// The signature file around a signature of signed_part ("ED": a BLAKE2b-512 hash; "Ed": the
// message itself).
inline std::string signature_file(const TestKey& key, std::string_view signed_part, const SignOptions& o = {}) {
    const std::string signature = key.ed25519(signed_part);
    const auto& id = o.claimed_id ? *o.claimed_id : key.id;
    std::string line = o.prehash ? "ED" : "Ed";
    line.append(reinterpret_cast<const char*>(id.data()), id.size());
    line += signature;
    const std::string global = key.ed25519(signature + o.trusted);
    return "untrusted comment: signature from minisign secret key\n" + base64_encode(line) +
           "\ntrusted comment: " + o.trusted + "\n" + base64_encode(global) + "\n";
}

// A signature file over msg made with key.
inline std::string sign_file(const TestKey& key, std::string_view msg, const SignOptions& o = {}) {
    if (!o.prehash) return signature_file(key, msg, o);
    unsigned char h[crypto_generichash_BYTES_MAX];
    crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
                       nullptr, 0);
    return signature_file(key, std::string_view(reinterpret_cast<const char*>(h), sizeof h), o);
}

}  // namespace zanvo::updates::testing
