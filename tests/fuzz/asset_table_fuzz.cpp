// The embedded asset table: a lookup finds exactly the paths the table lists, and what it finds
// decompresses to the size recorded for it. The decompressor returns nothing but streams of
// exactly the announced plain size, and gives back whatever the encoder packed.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "context/asset_table.hpp"
#include "desktop/local_assets.hpp"
#include "fuzz_check.hpp"

using namespace zanvo;

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void check_lookup(std::string_view path) {
    const AssetTable& table = AssetTable::embedded();
    const auto paths = table.paths();
    const bool listed = std::find(paths.begin(), paths.end(), path) != paths.end();
    const auto found = table.get(path);
    FUZZ_CHECK(found.has_value() == listed);
    FUZZ_CHECK(!content_type_for(path).empty());
    const desktop::LocalAssets local(table);
    if (!found) {
        FUZZ_CHECK(!table.read(path));
        if (path != "/") FUZZ_CHECK(!local.read(path));
        return;
    }
    FUZZ_CHECK(found->path == path);
    // Large files are read whole only once each; the lookup is what is fuzzed.
    static std::vector<std::string> read_once;
    if (std::find(read_once.begin(), read_once.end(), path) == read_once.end()) {
        read_once.emplace_back(path);
        const auto plain = table.read(path);
        FUZZ_CHECK(plain && plain->size() == found->plain_size);
        FUZZ_CHECK(local.read(path) == plain);
        FUZZ_CHECK(local.content_type(path) == content_type_for(path));
    }
}

void check_decompress(std::string_view bytes, std::size_t announced) {
    const auto plain = brotli_decompress(bytes_of(bytes), announced);
    if (plain) {
        FUZZ_CHECK(plain->size() == announced);
        FUZZ_CHECK(!brotli_decompress(bytes_of(bytes), announced + 1));
        if (announced > 0) FUZZ_CHECK(!brotli_decompress(bytes_of(bytes), announced - 1));
    }
}

void check_round_trip(std::string_view input) {
    std::string packed(BrotliEncoderMaxCompressedSize(input.size()), '\0');
    std::size_t packed_size = packed.size();
    FUZZ_CHECK(BrotliEncoderCompress(1, BROTLI_MIN_WINDOW_BITS, BROTLI_MODE_GENERIC, input.size(),
                                     reinterpret_cast<const std::uint8_t*>(input.data()), &packed_size,
                                     reinterpret_cast<std::uint8_t*>(packed.data())) == BROTLI_TRUE);
    packed.resize(packed_size);
    FUZZ_CHECK(brotli_decompress(bytes_of(packed), input.size()) == std::string(input));
    check_decompress(packed, input.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) return 0;
    const auto text = fuzz::as_text(data, size);
    check_lookup(text);
    // The first paths the table lists, changed by one byte, are near misses of a real key.
    const auto paths = AssetTable::embedded().paths();
    if (size >= 2 && !paths.empty()) {
        std::string near(paths[data[0] % paths.size()]);
        near[data[1] % near.size()] ^= static_cast<char>(size | 1);
        check_lookup(near);
        check_lookup(near.substr(0, near.size() - 1));
    }
    if (size >= 2) {
        const std::size_t announced = data[0] | (std::size_t{data[1]} << 8);
        check_decompress(text.substr(2), announced);
    }
    check_round_trip(text);
    return 0;
}
