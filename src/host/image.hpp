#pragma once
#include <cstdint>
#include <vector>

namespace zanvo::host {

// Straight-alpha RGBA pixels, rows top to bottom, four bytes per pixel.
struct RgbaImage {
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> rgba;

    bool valid() const {
        return width > 0 && height > 0 && rgba.size() == std::size_t(width) * height * 4;
    }
};

}  // namespace zanvo::host
