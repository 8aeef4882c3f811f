// The format decoders behind Decode, one per file (package-internal).
#pragma once
#include <cstdint>
#include <span>

#include "image/image.h"

namespace image {

sys::Result<Image> decodePNG(std::span<const uint8_t> data, int64_t maxPixels);
sys::Result<Image> decodeJPEG(std::span<const uint8_t> data, int64_t maxPixels);
sys::Result<Image> decodeGIF(std::span<const uint8_t> data, int64_t maxPixels);

// "image: too large" when w x h exceeds maxPixels (or either side is negative).
sys::Result<void> checkSize(int64_t w, int64_t h, int64_t maxPixels, const char* format);

}  // namespace image
