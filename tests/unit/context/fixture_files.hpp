#pragma once
// Small helpers shared by the asset tests: whole-file reads and the script hash form.
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zanvo::test {

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// "'sha256-<base64>'" of the bytes as given (no line-ending normalisation).
inline std::string script_hash_of(const std::string& s) {
    unsigned char d[32];
    unsigned len = 0;
    EVP_Digest(s.data(), s.size(), d, &len, EVP_sha256(), nullptr);
    std::string out(45, '\0');
    out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), d, 32)));
    return "'sha256-" + out + "'";
}

}  // namespace zanvo::test
