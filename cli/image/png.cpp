// PNG: decoding through libpng, encoding by hand. libpng reports errors by longjmp: every function that
// calls setjmp keeps its state in a struct it is handed and holds no object with a destructor of its own.
// The encoder filters the rows itself and compresses them in one piece with libdeflate, which is several
// times faster than zlib at the same compression, and writes the chunks with libdeflate's CRC-32.
#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "image/decoders.h"

namespace image {

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;
constexpr uint64_t kMaxDeflateRatio = 1032;

struct pngState {
  std::jmp_buf jmp;
  char msg[256] = {};
  std::span<const uint8_t> data;
  size_t pos = 0;
  int64_t maxPixels = 0;
  sys::Error sizeErr;
  bool tooLarge = false;
  Image img;
  std::vector<png_bytep> rows;
};

void onError(png_structp png, png_const_charp msg) {
  auto* st = static_cast<pngState*>(png_get_error_ptr(png));
  std::snprintf(st->msg, sizeof st->msg, "%s", msg);
  std::longjmp(st->jmp, 1);
}

void onWarning(png_structp, png_const_charp) {}

void readData(png_structp png, png_bytep out, size_t n) {
  auto* st = static_cast<pngState*>(png_get_io_ptr(png));
  if (n > st->data.size() - st->pos) png_error(png, "unexpected EOF");
  std::memcpy(out, st->data.data() + st->pos, n);
  st->pos += n;
}

// Returns false after a libpng error (the text in st->msg) or a refused size (st->tooLarge).
bool decode(png_structp png, png_infop info, pngState* st) {
  if (setjmp(st->jmp)) return false;
  png_set_read_fn(png, st, readData);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (auto ok = checkSize(w, h, st->maxPixels, "png"); !ok) {
    st->sizeErr = ok.error();
    st->tooLarge = true;
    return false;
  }
  // A deflate stream holds at most 1032 bytes per byte: a header asking for more rows than the file can
  // hold is refused before its pixels are allocated.
  const uint64_t raw = uint64_t{h} * (uint64_t{png_get_rowbytes(png, info)} + 1);
  if (raw / kMaxDeflateRatio > st->data.size()) {
    std::snprintf(st->msg, sizeof st->msg, "not enough image data for %ux%u", unsigned(w), unsigned(h));
    return false;
  }
  int type = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
  // Everything becomes RGBA at 8 or 16 bits.
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  const int outDepth = depth == 16 ? 16 : 8;
  if (!(type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_add_alpha(png, outDepth == 16 ? 0xffff : 0xff, PNG_FILLER_AFTER);
  if (outDepth == 16 && kLittleEndian) png_set_swap(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_channels(png, info) != 4 || png_get_rowbytes(png, info) != size_t(w) * 4 * (outDepth / 8))
    png_error(png, "unsupported pixel layout");
  st->img = Image(static_cast<int>(w), static_cast<int>(h), outDepth);
  st->rows.resize(h);
  for (png_uint_32 y = 0; y < h; y++)
    st->rows[y] = outDepth == 16 ? reinterpret_cast<png_bytep>(st->img.Row16(static_cast<int>(y)))
                                 : st->img.Row8(static_cast<int>(y));
  png_read_image(png, st->rows.data());
  png_read_end(png, nullptr);
  return true;
}

// The filter of a row (PNG filter types), bytes per pixel bpp.
uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

void filterRow(int filter, const uint8_t* cur, const uint8_t* prev, size_t n, int bpp, uint8_t* out) {
  const size_t k = static_cast<size_t>(bpp);
  switch (filter) {
    case PNGFilterSub:
      for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>(cur[i] - (i >= k ? cur[i - k] : 0));
      break;
    case PNGFilterUp:
      for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
      break;
    case PNGFilterPaeth:
      for (size_t i = 0; i < k && i < n; i++) out[i] = static_cast<uint8_t>(cur[i] - prev[i]);
      for (size_t i = k; i < n; i++) out[i] = static_cast<uint8_t>(cur[i] - paeth(cur[i - k], prev[i], prev[i - k]));
      break;
    default:
      std::memcpy(out, cur, n);
      break;
  }
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8), p[3] = static_cast<uint8_t>(v);
}

void writeChunk(sys::Output& out, const char* type, const uint8_t* data, size_t n) {
  uint8_t head[8];
  put32(head, static_cast<uint32_t>(n));
  std::memcpy(head + 4, type, 4);
  uint32_t crc = libdeflate_crc32(0, head + 4, 4);
  if (n) crc = libdeflate_crc32(crc, data, n);  // (given no buffer, it would start the sum afresh)
  uint8_t tail[4];
  put32(tail, crc);
  out.Write(std::string_view(reinterpret_cast<const char*>(head), 8));
  out.Write(std::string_view(reinterpret_cast<const char*>(data), n));
  out.Write(std::string_view(reinterpret_cast<const char*>(tail), 4));
}

// The largest IDAT chunk written; a chunk's length must stay below 2^31.
constexpr size_t kMaxChunk = size_t{1} << 30;

}  // namespace

sys::Result<Image> decodePNG(std::span<const uint8_t> data, int64_t maxPixels) {
  auto st = std::make_unique<pngState>();
  st->data = data;
  st->maxPixels = maxPixels;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, st.get(), onError, onWarning);
  if (!png) return sys::Fail("png: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return sys::Fail("png: out of memory");
  }
  bool ok = decode(png, info, st.get());
  png_destroy_read_struct(&png, &info, nullptr);
  if (st->tooLarge) return std::unexpected(st->sizeErr);
  if (!ok) return sys::Fail(fmt::format("png: {}", st->msg));
  return std::move(st->img);
}

sys::Result<void> EncodePNG(const Image& m, sys::Output& out, PNGOptions o) {
  if (m.W() <= 0 || m.H() <= 0)
    return sys::Fail(fmt::format("png: invalid format: invalid image size: {}x{}", m.W(), m.H()));
  const bool opaque = m.Opaque();
  const int channels = opaque ? 3 : 4, bytes = m.Depth() / 8, bpp = channels * bytes;
  const size_t w = static_cast<size_t>(m.W()), h = static_cast<size_t>(m.H());
  const size_t rowBytes = w * static_cast<size_t>(bpp);
  if (rowBytes + 1 > (std::numeric_limits<size_t>::max() - 64) / h) return sys::Fail("png: out of memory");
  // Rows of samples as PNG stores them (big-endian, alpha dropped when every pixel is opaque), each
  // filtered behind its filter byte.
  std::vector<uint8_t> raw((rowBytes + 1) * h), rows[2] = {std::vector<uint8_t>(rowBytes, 0),
                                                           std::vector<uint8_t>(rowBytes, 0)};
  for (size_t y = 0; y < h; y++) {
    uint8_t* cur = rows[y & 1].data();
    const uint8_t* prev = rows[(y + 1) & 1].data();
    uint8_t* d = cur;
    if (bytes == 2) {
      const uint16_t* p = m.Row16(static_cast<int>(y));
      for (size_t x = 0; x < w; x++, p += 4)
        for (int c = 0; c < channels; c++) *d++ = static_cast<uint8_t>(p[c] >> 8), *d++ = static_cast<uint8_t>(p[c]);
    } else {
      const uint8_t* p = m.Row8(static_cast<int>(y));
      for (size_t x = 0; x < w; x++, p += 4)
        for (int c = 0; c < channels; c++) *d++ = p[c];
    }
    uint8_t* line = raw.data() + y * (rowBytes + 1);
    line[0] = static_cast<uint8_t>(o.Filter);
    filterRow(o.Filter, cur, prev, rowBytes, bpp, line + 1);
  }
  libdeflate_compressor* z = libdeflate_alloc_compressor(o.Level);
  if (!z) return sys::Fail("png: out of memory");
  std::vector<uint8_t> packed(libdeflate_zlib_compress_bound(z, raw.size()));
  const size_t n = libdeflate_zlib_compress(z, raw.data(), raw.size(), packed.data(), packed.size());
  libdeflate_free_compressor(z);
  if (n == 0) return sys::Fail("png: compression failed");
  raw = {};

  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out.Write(std::string_view(reinterpret_cast<const char*>(kSignature), 8));
  uint8_t ihdr[13];
  put32(ihdr, static_cast<uint32_t>(w));
  put32(ihdr + 4, static_cast<uint32_t>(h));
  ihdr[8] = static_cast<uint8_t>(m.Depth());
  ihdr[9] = opaque ? 2 : 6;  // truecolour, truecolour with alpha
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
  writeChunk(out, "IHDR", ihdr, sizeof ihdr);
  for (size_t at = 0; at < n; at += kMaxChunk) writeChunk(out, "IDAT", packed.data() + at, std::min(kMaxChunk, n - at));
  writeChunk(out, "IEND", nullptr, 0);
  return {};
}

}  // namespace image
