// JPEG through libjpeg-turbo. Its errors arrive by longjmp, so the function that calls setjmp keeps its
// state in the struct it is handed and holds no object with a destructor of its own.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include <csetjmp>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "image/decoders.h"

namespace image {

namespace {

struct jpegState {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  std::jmp_buf jmp;
  char msg[JMSG_LENGTH_MAX] = {};
  std::span<const uint8_t> data;
  int64_t maxPixels = 0;
  bool tooLarge = false;
  sys::Error sizeErr;
  Image img;
  std::vector<JSAMPLE> row;
};

void onError(j_common_ptr cinfo) {
  auto* st = static_cast<jpegState*>(cinfo->client_data);
  (*cinfo->err->format_message)(cinfo, st->msg);
  std::longjmp(st->jmp, 1);
}

// A warning (a file that ends early, corrupt data the decoder steps over and fills with grey) is an error:
// the picture would not be the one in the file. Trace messages (level 1 and up) are dropped.
void onMessage(j_common_ptr cinfo, int level) {
  if (level < 0) onError(cinfo);
}

bool decode(jpegState* st) {
  j_decompress_ptr c = &st->cinfo;
  if (setjmp(st->jmp)) return false;
  jpeg_mem_src(c, st->data.data(), static_cast<unsigned long>(st->data.size()));
  jpeg_read_header(c, TRUE);
  if (auto ok = checkSize(c->image_width, c->image_height, st->maxPixels, "jpeg"); !ok) {
    st->sizeErr = ok.error();
    st->tooLarge = true;
    return false;
  }
  const bool cmyk = c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK;
  c->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(c);
  // Rows go straight into the image, except CMYK rows (converted from st->row) and the first row, which
  // is decoded before the image is allocated: a header alone cannot make it ask for a gigabyte.
  st->row.resize(size_t(c->output_width) * 4);
  for (JDIMENSION y = 0; y < c->output_height; y++) {
    JSAMPROW row = cmyk || y == 0 ? st->row.data() : st->img.Row8(static_cast<int>(y));
    if (jpeg_read_scanlines(c, &row, 1) != 1) {
      std::snprintf(st->msg, sizeof st->msg, "premature end of JPEG file");
      return false;
    }
    if (y == 0) st->img = Image(static_cast<int>(c->output_width), static_cast<int>(c->output_height), 8);
    uint8_t* out = st->img.Row8(static_cast<int>(y));
    if (!cmyk) {
      if (y == 0) std::memcpy(out, st->row.data(), st->row.size());
      continue;
    }
    // Adobe files store CMYK inverted, which is what nearly every CMYK JPEG is.
    const bool inverted = c->saw_Adobe_marker;
    for (JDIMENSION x = 0; x < c->output_width; x++, out += 4) {
      const JSAMPLE* p = st->row.data() + size_t(x) * 4;
      unsigned k = inverted ? p[3] : 255 - p[3];
      for (int i = 0; i < 3; i++) out[i] = static_cast<uint8_t>((inverted ? p[i] : 255 - p[i]) * k / 255);
      out[3] = 0xff;
    }
  }
  jpeg_finish_decompress(c);
  return true;
}

}  // namespace

sys::Result<Image> decodeJPEG(std::span<const uint8_t> data, int64_t maxPixels) {
  auto st = std::make_unique<jpegState>();
  st->data = data;
  st->maxPixels = maxPixels;
  st->cinfo.err = jpeg_std_error(&st->err);
  st->err.error_exit = onError;
  st->err.emit_message = onMessage;
  st->cinfo.client_data = st.get();
  jpeg_create_decompress(&st->cinfo);
  bool ok = decode(st.get());
  jpeg_destroy_decompress(&st->cinfo);
  if (st->tooLarge) return std::unexpected(st->sizeErr);
  if (!ok) return sys::Fail(fmt::format("jpeg: {}", st->msg));
  return std::move(st->img);
}

}  // namespace image
