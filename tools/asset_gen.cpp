// Build-time generator: turns the built web client into the compiled-in asset table, and the
// application icon into raw pixels. Writes everything under temporary names and renames at the
// end, so a failed run never leaves half a table behind.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& msg) {
    std::cerr << "asset_gen: error: " << msg << "\n";
    std::exit(1);
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) die("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) die("cannot read " + p.string());
    return ss.str();
}

bool valid_key(const std::string& key) {
    if (key.size() < 2 || key[0] != '/') return false;
    for (unsigned char c : key) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '/' || c == '.' || c == '-' || c == '_' || c == '~' || c == '+' || c == '@';
        if (!ok) return false;
    }
    if (key.find("//") != std::string::npos || key.back() == '/') return false;
    // No "." or ".." segments: every key must be a plain file path.
    std::stringstream ss(key.substr(1));
    std::string seg;
    while (std::getline(ss, seg, '/'))
        if (seg == "." || seg == "..") return false;
    return true;
}

std::string brotli(const std::string& plain, const std::string& name) {
    size_t out_size = BrotliEncoderMaxCompressedSize(plain.size());
    if (out_size == 0) out_size = plain.size() + 1024;
    std::string out(out_size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &out_size,
                               reinterpret_cast<uint8_t*>(out.data())))
        die("Brotli compression failed for " + name);
    out.resize(out_size);
    return out;
}

std::string script_hash(const std::string& text) {
    std::string lf;
    lf.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lf += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            lf += text[i];
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(lf.data(), lf.size(), digest, &len, EVP_sha256(), nullptr)) die("SHA-256 failed");
    std::string b64(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(len));
    b64.resize(static_cast<size_t>(n));
    return "'sha256-" + b64 + "'";
}

std::string c_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

struct Icon {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

Icon read_png(const fs::path& p) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    const std::string bytes = read_all(p);
    if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size()))
        die("cannot decode PNG " + p.string() + ": " + img.message);
    img.format = PNG_FORMAT_RGBA;
    Icon icon;
    icon.width = img.width;
    icon.height = img.height;
    icon.rgba.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, icon.rgba.data(), 0, nullptr))
        die("cannot decode PNG " + p.string() + ": " + img.message);
    return icon;
}

void write_file(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) die("cannot write " + p.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) die("usage: asset_gen <web-dist folder> <icon.png> <output folder>");
    const fs::path root = argv[1], icon_path = argv[2], out_dir = argv[3];
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        die("no built web client at " + root.string() + " (run the web build first)");
    if (!fs::exists(root / "index.html")) die(root.string() + " has no index.html");

    struct Entry {
        std::string key, data;
        size_t plain_size;
    };
    std::vector<Entry> entries;
    std::vector<std::string> hashes;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (ec) die("cannot list " + root.string() + ": " + ec.message());
        if (it->is_directory()) continue;
        if (!it->is_regular_file()) die("not a regular file: " + it->path().string());
        const std::string key = "/" + fs::relative(it->path(), root).generic_string();
        if (!valid_key(key)) die("path cannot be an asset key: " + it->path().string());
        const std::string plain = read_all(it->path());
        if (key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0) hashes.push_back(script_hash(plain));
        entries.push_back({key, brotli(plain, key), plain.size()});
    }
    if (ec) die("cannot list " + root.string() + ": " + ec.message());
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.key < b.key; });
    std::sort(hashes.begin(), hashes.end());

    const Icon icon = read_png(icon_path);

    fs::create_directories(out_dir, ec);
    std::string blob;
    std::ostringstream table;
    table << "// Generated by tools/asset_gen. Do not edit.\n#include \"context/asset_table.hpp\"\n\n"
          << "extern \"C\" const unsigned char zanvo_asset_blob[];\n\nnamespace zanvo::generated {\n\n"
          << "const AssetRecord kAssets[] = {\n";
    for (auto& e : entries) {
        table << "    {" << c_string(e.key) << ", " << blob.size() << "u, " << e.data.size() << "u, "
              << e.plain_size << "u},\n";
        blob += e.data;
    }
    table << "};\nconst std::size_t kAssetCount = " << entries.size() << ";\n\n"
          << "const char* const kScriptHashes[] = {\n";
    for (auto& h : hashes) table << "    " << c_string(h) << ",\n";
    if (hashes.empty()) table << "    nullptr,\n";
    table << "};\nconst std::size_t kScriptHashCount = " << hashes.size() << ";\n\n"
          << "const unsigned char* asset_blob() { return zanvo_asset_blob; }\n\n"
          << "const unsigned kIconWidth = " << icon.width << ", kIconHeight = " << icon.height << ";\n"
          << "const unsigned char kIconRgba[] = {";
    for (size_t i = 0; i < icon.rgba.size(); ++i) {
        if (i % 24 == 0) table << "\n   ";
        table << " " << static_cast<unsigned>(icon.rgba[i]) << ",";
    }
    table << "\n};\n\n}  // namespace zanvo::generated\n";

    const fs::path bin = fs::absolute(out_dir / "assets.bin");
    std::ostringstream asm_src;
    asm_src << "    .section .rodata\n    .global zanvo_asset_blob\n    .type zanvo_asset_blob, @object\n"
            << "    .balign 16\nzanvo_asset_blob:\n    .incbin \"" << bin.string() << "\"\n"
            << "    .byte 0\n    .size zanvo_asset_blob, .-zanvo_asset_blob\n"
            << "    .section .note.GNU-stack,\"\",@progbits\n";

    const std::pair<fs::path, std::string> outputs[] = {
        {bin, blob}, {out_dir / "assets_table.cpp", table.str()}, {out_dir / "assets_blob.S", asm_src.str()}};
    for (auto& [p, data] : outputs) write_file(p.string() + ".tmp", data);
    for (auto& [p, data] : outputs) {
        fs::rename(p.string() + ".tmp", p, ec);
        if (ec) die("cannot rename " + p.string() + ": " + ec.message());
    }
    std::cout << "asset_gen: " << entries.size() << " files, " << blob.size() << " bytes compressed, "
              << hashes.size() << " script hashes\n";
    return 0;
}
