#pragma once
// The web client compiled into the executable: every file of its build, Brotli-compressed,
// looked up by exact absolute path.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zanvo {

struct AssetRecord {
    const char* path;
    std::size_t offset;
    std::size_t size;        // compressed bytes
    std::size_t plain_size;  // bytes after decompression
};

struct EmbeddedAsset {
    std::string_view path;
    std::span<const std::uint8_t> compressed;
    std::size_t plain_size;
};

class AssetTable {
public:
    // The generated table of this build.
    static const AssetTable& embedded();

    AssetTable(std::span<const AssetRecord> records, const std::uint8_t* blob,
               std::vector<std::string> script_hashes);

    // Exact match on the absolute path ("/index.html", "/assets/...").
    std::optional<EmbeddedAsset> get(std::string_view path) const;
    // Decompressed bytes of a path, or nothing when the path is unknown or the stream is broken.
    std::optional<std::string> read(std::string_view path) const;
    std::size_t size() const { return records_.size(); }
    std::vector<std::string_view> paths() const;
    // "'sha256-<base64>'" of every ".js" file after line-ending normalisation, sorted.
    const std::vector<std::string>& script_hashes() const { return script_hashes_; }

private:
    std::span<const AssetRecord> records_;  // sorted by path
    const std::uint8_t* blob_;
    std::vector<std::string> script_hashes_;
};

// Decompresses one Brotli stream whose plain size is known.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed,
                                             std::size_t plain_size);

// Content type the local origin answers a path with.
std::string_view content_type_for(std::string_view path);

namespace generated {
extern const AssetRecord kAssets[];
extern const std::size_t kAssetCount;
extern const char* const kScriptHashes[];
extern const std::size_t kScriptHashCount;
const unsigned char* asset_blob();
extern const unsigned kIconWidth, kIconHeight;
extern const unsigned char kIconRgba[];
}  // namespace generated

}  // namespace zanvo
