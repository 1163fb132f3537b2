/*
 * Finds embedded files by path, unpacks them with Brotli and names their content type. The table
 * views its records and one shared blob without copying them, and a record's offset and size
 * select its compressed bytes. get returns those bytes as they are, while read goes through get
 * and then decompresses. A path not in the table and data that does not unpack both end as an
 * empty optional from read.
 */
#include "context/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace zanvo {

const AssetTable& AssetTable::embedded() {
    // Built on the first call, once even if several threads arrive together. Later calls return
    // the same object.
    static const AssetTable table = [] {
        std::vector<std::string> hashes(generated::kScriptHashes,
                                        generated::kScriptHashes + generated::kScriptHashCount);
        return AssetTable({generated::kAssets, generated::kAssetCount}, generated::asset_blob(),
                          std::move(hashes));
    }();
    return table;
}

// The records and the blob are not copied, so they must outlive the table and what get returns.
// The records must also be sorted by path in ascending order, or the binary search in get misses
// entries.
AssetTable::AssetTable(std::span<const AssetRecord> records, const std::uint8_t* blob,
                       std::vector<std::string> script_hashes)
    : records_(records), blob_(blob), script_hashes_(std::move(script_hashes)) {}

std::optional<EmbeddedAsset> AssetTable::get(std::string_view path) const {
    auto it = std::lower_bound(records_.begin(), records_.end(), path,
                               [](const AssetRecord& r, std::string_view p) { return std::string_view(r.path) < p; });
    // The search stops at the first path not less than the wanted one, so an absent path can land
    // on its neighbour; the equality test rules that out.
    if (it == records_.end() || std::string_view(it->path) != path) return std::nullopt;
    return EmbeddedAsset{it->path, {blob_ + it->offset, it->size}, it->plain_size};
}

std::optional<std::string> AssetTable::read(std::string_view path) const {
    auto a = get(path);
    if (!a) return std::nullopt;
    return brotli_decompress(a->compressed, a->plain_size);
}

std::vector<std::string_view> AssetTable::paths() const {
    std::vector<std::string_view> out;
    out.reserve(records_.size());
    for (auto& r : records_) out.emplace_back(r.path);
    return out;
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed, std::size_t plain_size) {
    std::string out(plain_size, '\0');
    // On entry this is the room in the buffer, and on return the bytes written. A stream that ends
    // early can still decode successfully, so the length is compared as well.
    std::size_t decoded = plain_size;
    // A stream longer than announced fails with "needs more output".
    auto r = BrotliDecoderDecompress(compressed.size(), compressed.data(), &decoded,
                                     reinterpret_cast<std::uint8_t*>(out.data()));
    if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != plain_size) return std::nullopt;
    return out;
}

std::string_view content_type_for(std::string_view path) {
    struct Type {
        std::string_view ext, type;
    };
    static constexpr Type types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json"},
    };
    // Only the last path component counts, so a dot in a directory name cannot choose the type.
    const auto slash = path.rfind('/');
    const auto name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
    // The name must be longer than the extension: "app.js" matches, while a file named just ".js"
    // falls through to the generic binary type.
    for (auto& t : types)
        if (name.size() > t.ext.size() && name.ends_with(t.ext)) return t.type;
    if (name == "LICENSE") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace zanvo
