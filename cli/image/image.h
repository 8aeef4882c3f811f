// In-memory RGBA images with 8 or 16 bits per channel, the decoders of PNG, JPEG and GIF (chosen by the
// file's content, not its name), and a PNG encoder that keeps 16 bits per channel.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sys/error.h"
#include "sys/sys.h"

namespace image {

// A colour with 16 bits per channel and straight (not premultiplied) alpha.
struct RGBA64 {
  uint16_t R = 0, G = 0, B = 0, A = 0;
  friend bool operator==(const RGBA64&, const RGBA64&) = default;
};

// The most pixels a decoder accepts: a whole-world map of 21600 x 10800 fits, a forged header asking for
// terabytes does not.
inline constexpr int64_t kMaxPixels = int64_t{1} << 28;

class Image {
 public:
  Image() = default;
  // A w x h image whose channels are all 0 (fully transparent); depth is 8 or 16 bits per channel.
  Image(int w, int h, int depth);

  int W() const { return w_; }
  int H() const { return h_; }
  int Depth() const { return depth_; }

  // The colour at (x, y), widened to 16 bits (v becomes v * 0x101); (x, y) must lie inside.
  RGBA64 At(int x, int y) const;
  // Sets (x, y), which must lie inside; an 8-bit image keeps each channel's high byte.
  void Set(int x, int y, RGBA64 c);
  // Whether every pixel has full alpha.
  bool Opaque() const;

  // A new 16-bit image of the w x h window at (x0, y0), which must lie inside. Colours pass through
  // premultiplied alpha on their way, so a fully transparent pixel comes out as 0, 0, 0, 0.
  Image Crop(int x0, int y0, int w, int h) const;

  // Rows of channels, four per pixel: 8-bit images in pix8, 16-bit ones in pix16 (native byte order).
  uint8_t* Row8(int y) { return pix8_.data() + size_t(y) * size_t(w_) * 4; }
  uint16_t* Row16(int y) { return pix16_.data() + size_t(y) * size_t(w_) * 4; }
  const uint8_t* Row8(int y) const { return pix8_.data() + size_t(y) * size_t(w_) * 4; }
  const uint16_t* Row16(int y) const { return pix16_.data() + size_t(y) * size_t(w_) * 4; }

 private:
  int w_ = 0, h_ = 0, depth_ = 8;
  std::vector<uint8_t> pix8_;
  std::vector<uint16_t> pix16_;
};

// Decodes a PNG, JPEG or GIF (its first frame) by the signature at the start of data. Errors: "image:
// unknown format", or the decoder's own text after "png: ", "jpeg: " or "gif: ".
[[nodiscard]] sys::Result<Image> Decode(std::span<const uint8_t> data, int64_t maxPixels = kMaxPixels);

// Reads the whole file and decodes it; an opening failure names the file.
[[nodiscard]] sys::Result<Image> DecodeFile(const std::string& path);

// Writes m as PNG at its own depth: truecolour when every pixel is opaque, truecolour with alpha otherwise.
// An image without pixels fails with "png: invalid format: invalid image size: WxH".
// Filters (of PNG's five) the encoder can give every row.
enum PNGFilter { PNGFilterNone = 0, PNGFilterSub = 1, PNGFilterUp = 2, PNGFilterPaeth = 4 };
// How rows are filtered and compressed (deflate levels 1 to 12); the defaults were measured on crops of the
// bundled world image (bench/README.md), and every choice writes the same pixels.
struct PNGOptions {
  int Filter = PNGFilterSub;
  int Level = 1;
};
[[nodiscard]] sys::Result<void> EncodePNG(const Image& m, sys::Output& out, PNGOptions o = {});

}  // namespace image
