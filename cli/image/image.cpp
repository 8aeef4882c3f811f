/*
 * Stores RGBA pixels at 8 or 16 bits per channel and turns encoded bytes into such images.
 * DecodeFile reads a whole file into memory and hands it to Decode, which chooses a decoder by the
 * leading bytes. An image fills just one of its two buffers, picked by depth_, and pixel access
 * branches on that while exchanging 16-bit colours.
 */
#include "image/image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "image/decoders.h"

namespace image {

Image::Image(int w, int h, int depth) : w_(w), h_(h), depth_(depth == 16 ? 16 : 8) {
  // Widening before the multiplication keeps the product out of int range limits; negative sides
  // count as 0. The zero fill makes a new image fully transparent.
  size_t n = size_t(std::max(w, 0)) * size_t(std::max(h, 0)) * 4;
  if (depth_ == 16)
    pix16_.assign(n, 0);
  else
    pix8_.assign(n, 0);
}

RGBA64 Image::At(int x, int y) const {
  if (depth_ == 16) {
    const uint16_t* p = Row16(y) + size_t(x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
  const uint8_t* p = Row8(y) + size_t(x) * 4;
  // Multiplying by 0x101 repeats the byte, so 0xff becomes 0xffff and 0x80 becomes 0x8080; the
  // shift in Set recovers the same byte.
  auto wide = [](uint8_t v) { return static_cast<uint16_t>(v * 0x101); };
  return {wide(p[0]), wide(p[1]), wide(p[2]), wide(p[3])};
}

void Image::Set(int x, int y, RGBA64 c) {
  if (depth_ == 16) {
    uint16_t* p = Row16(y) + size_t(x) * 4;
    p[0] = c.R, p[1] = c.G, p[2] = c.B, p[3] = c.A;
    return;
  }
  uint8_t* p = Row8(y) + size_t(x) * 4;
  p[0] = c.R >> 8, p[1] = c.G >> 8, p[2] = c.B >> 8, p[3] = c.A >> 8;
}

bool Image::Opaque() const {
  if (depth_ == 16) {
    for (size_t i = 3; i < pix16_.size(); i += 4)
      if (pix16_[i] != 0xffff) return false;
    return true;
  }
  for (size_t i = 3; i < pix8_.size(); i += 4)
    if (pix8_[i] != 0xff) return false;
  return true;
}

namespace {

// A straight colour through premultiplied alpha and back: opaque colours are unchanged, transparent ones
// lose their colour, and the channels of the rest round down the way a premultiplied image stores them.
RGBA64 throughPremultiplied(RGBA64 c) {
  if (c.A == 0xffff) return c;
  if (c.A == 0) return {};
  const uint32_t a = c.A;
  // Both divisions truncate: v = 1000 with a = 32768 gives 500, then 999. The products fit in 32
  // bits, as neither factor exceeds 0xffff.
  auto ch = [a](uint16_t v) { return static_cast<uint16_t>((uint32_t{v} * a / 0xffff) * 0xffff / a); };
  return {ch(c.R), ch(c.G), ch(c.B), c.A};
}

}  // namespace

Image Image::Crop(int x0, int y0, int w, int h) const {
  // The copy has 16 bits per channel whatever the source depth.
  Image c(w, h, 16);
  for (int y = 0; y < h; y++) {
    uint16_t* out = c.Row16(y);
    for (int x = 0; x < w; x++, out += 4) {
      RGBA64 v = throughPremultiplied(At(x0 + x, y0 + y));
      out[0] = v.R, out[1] = v.G, out[2] = v.B, out[3] = v.A;
    }
  }
  return c;
}

sys::Result<void> checkSize(int64_t w, int64_t h, int64_t maxPixels, const char* format) {
  // Dividing avoids an overflow of w * h. With a limit of 10 and w = 3, h may be 3 but not 4; a
  // zero side passes.
  if (w < 0 || h < 0 || (w > 0 && h > maxPixels / w))
    return sys::Fail(fmt::format("{}: image too large: {}x{}", format, w, h));
  return {};
}

sys::Result<Image> Decode(std::span<const uint8_t> data, int64_t maxPixels) {
  auto starts = [&](std::string_view magic) {
    return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return decodePNG(data, maxPixels);
  if (starts("\xff\xd8")) return decodeJPEG(data, maxPixels);
  if (data.size() >= 6 && (starts("GIF87a") || starts("GIF89a"))) return decodeGIF(data, maxPixels);
  return sys::Fail("image: unknown format");
}

sys::Result<Image> DecodeFile(const std::string& path) {
  auto f = sys::InFile::Open(path);
  if (!f) return std::unexpected(f.error());
  std::vector<uint8_t> data;
  uint8_t buf[64 * 1024];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f->get())) > 0) data.insert(data.end(), buf, buf + n);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  if (std::ferror(f->get())) return sys::Fail("read " + path + ": " + sys::ErrnoText(errno));
  return Decode(data);
}

}  // namespace image
