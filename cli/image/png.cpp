// PNG through libpng. libpng reports errors by longjmp: every function that calls setjmp keeps its state in
// a struct it is handed and holds no object with a destructor of its own.
#include <png.h>

#include <bit>
#include <csetjmp>
#include <memory>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "image/decoders.h"

namespace image {

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;
constexpr int kCompressionLevel = 3;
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
  sys::Output* out = nullptr;
  const Image* src = nullptr;
  std::vector<uint16_t> row;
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

void writeData(png_structp png, png_bytep p, size_t n) {
  auto* st = static_cast<pngState*>(png_get_io_ptr(png));
  st->out->Write(std::string_view(reinterpret_cast<const char*>(p), n));
}

void flushData(png_structp) {}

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

bool encode(png_structp png, png_infop info, pngState* st) {
  if (setjmp(st->jmp)) return false;
  const Image& m = *st->src;
  const bool opaque = m.Opaque();
  png_set_write_fn(png, st, writeData, flushData);
  // On crops of satellite imagery, Paeth filtering with zlib level 3 writes files as small as the library's
  // defaults (adaptive filters, level 6) in well under half the time; maps are written by the thousand.
  png_set_compression_level(png, kCompressionLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
  png_set_IHDR(png, info, static_cast<png_uint_32>(m.W()), static_cast<png_uint_32>(m.H()), m.Depth(),
               opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows hold four channels; for truecolour the alpha channel is stripped on the way out.
  if (opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);
  if (m.Depth() == 16 && kLittleEndian) png_set_swap(png);
  for (int y = 0; y < m.H(); y++) {
    png_const_bytep row = m.Depth() == 16 ? reinterpret_cast<png_const_bytep>(m.Row16(y)) : m.Row8(y);
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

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

sys::Result<void> EncodePNG(const Image& m, sys::Output& out) {
  if (m.W() <= 0 || m.H() <= 0)
    return sys::Fail(fmt::format("png: invalid format: invalid image size: {}x{}", m.W(), m.H()));
  auto st = std::make_unique<pngState>();
  st->out = &out;
  st->src = &m;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, st.get(), onError, onWarning);
  if (!png) return sys::Fail("png: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return sys::Fail("png: out of memory");
  }
  bool ok = encode(png, info, st.get());
  png_destroy_write_struct(&png, &info);
  if (!ok) return sys::Fail(fmt::format("png: {}", st->msg));
  return {};
}

}  // namespace image
