/*
 * Checks decoding and PNG encoding end to end by turning pictures into text and comparing that
 * text with literals. Input comes from small embedded files, from GIF and JPEG bytes built in
 * memory by giflib and libjpeg, or from truncated and patched copies of these. Decoded results
 * pass through dump, which renders pixels and errors alike, so one string comparison covers
 * success and failure. The encoder tests go the other way: pixels are set by hand, encoded into an
 * anonymous memory file and read back, then compared as header bytes, decoded pixels or an error
 * text.
 */
#include "image/image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <jpeglib.h>

namespace {

// Tiny images written by another encoder (ImageMagick).
// pal.png
const uint8_t kPalPNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x08, 0x03, 0x00, 0x00, 0x00, 0x8e, 0x34, 0x2e, 0xb3, 0x00, 0x00, 0x00,
    0x0c, 0x50, 0x4c, 0x54, 0x45, 0x00, 0xff, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0x80, 0x80, 0x80, 0x8f,
    0x96, 0xae, 0x6d, 0x00, 0x00, 0x00, 0x01, 0x74, 0x52, 0x4e, 0x53, 0x00, 0x40, 0xe6, 0xd8, 0x66, 0x00, 0x00,
    0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0x60, 0x64, 0x62, 0x60, 0x60, 0x66, 0x60, 0x62, 0x04,
    0x00, 0x00, 0x30, 0x00, 0x0a, 0x16, 0xe3, 0x77, 0xcd, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae,
    0x42, 0x60, 0x82,
};

// i16.png
const uint8_t kI16PNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x10, 0x02, 0x00, 0x00, 0x01, 0x35, 0x81, 0x1d, 0x98, 0x00, 0x00, 0x00,
    0x20, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0x10, 0x12, 0x32, 0x31, 0x09, 0x0b, 0x63, 0x40, 0xa1, 0x18,
    0xa1, 0x3c, 0x06, 0x06, 0x06, 0x06, 0x86, 0x37, 0x6f, 0x56, 0xac, 0x48, 0x49, 0x01, 0x00, 0x8a, 0xa3, 0x08,
    0xd2, 0x82, 0x04, 0xd9, 0x61, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

// g16.png
const uint8_t kG16PNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 0x81, 0xd9, 0xfc, 0x15, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x63, 0x4c, 0x4b, 0x63, 0x60, 0x00, 0x00, 0x02, 0xd4, 0x00, 0xce,
    0xa8, 0x20, 0x9a, 0x54, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

// a16.png
const uint8_t kA16PNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x10, 0x06, 0x00, 0x00, 0x00, 0xe9, 0x7a, 0x02, 0xc2, 0x00, 0x00, 0x00,
    0x22, 0x49, 0x44, 0x41, 0x54, 0x08, 0xd7, 0x35, 0x8a, 0xb1, 0x0d, 0x00, 0x00, 0x08, 0x83, 0xf0, 0xf3, 0x7a,
    0x39, 0x0e, 0xa6, 0x0b, 0x81, 0x04, 0x14, 0xa0, 0xd4, 0x69, 0x24, 0xbb, 0xc9, 0x3b, 0xaa, 0x7d, 0x0e, 0x2c,
    0x36, 0x16, 0xf0, 0x41, 0xa6, 0x3a, 0x79, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60,
    0x82,
};

// nonint.gif
const uint8_t kNonintGIF[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x03, 0x00, 0xf1, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00,
    0xff, 0x80, 0x80, 0x80, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x03, 0x00, 0x2c, 0x00, 0x00,
    0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x02, 0x04, 0x44, 0x26, 0x01, 0x05, 0x00, 0x3b,
};

// All pixels as text, row by row: "WxH/depth r,g,b,a ...".
std::string dump(const image::Image& m) {
  std::string s = fmt::format("{}x{}/{}", m.W(), m.H(), m.Depth());
  for (int y = 0; y < m.H(); y++) {
    // The first row follows a colon and later rows a bar, so a picture with the right pixels but a
    // different row split gives a different text.
    s += y ? " |" : ":";
    for (int x = 0; x < m.W(); x++) {
      image::RGBA64 c = m.At(x, y);
      s += fmt::format(" {:04x},{:04x},{:04x},{:04x}", c.R, c.G, c.B, c.A);
    }
  }
  return s;
}

// A failed decode becomes "error: " and its message, so a table can expect pixels in one case and
// a refusal in the next without branching.
std::string dump(const sys::Result<image::Image>& m) { return m ? dump(*m) : "error: " + m.error().msg; }

// Taking the array by reference keeps its length N in the type. The span doesn't own the bytes, so
// the array must outlive it.
template <size_t N>
std::span<const uint8_t> bytes(const uint8_t (&a)[N]) {
  return {a, N};
}

// A GIF written by giflib: a screen of sw x sh, one frame at (left, top) with rows given top to bottom.
std::vector<uint8_t> gif(int sw, int sh, int left, int top, const std::vector<std::vector<uint8_t>>& rows,
                         const std::vector<GifColorType>& colors, int transparent, bool interlace) {
  std::vector<uint8_t> out;
  int err = 0;
  // giflib hands its output to this callback in pieces, and UserData carries the address of out.
  // The callback must return the number of bytes it took, since giflib treats a different count as
  // a write error.
  GifFileType* g = EGifOpen(&out, [](GifFileType* f, const GifByteType* p, int n) {
    auto* o = static_cast<std::vector<uint8_t>*>(f->UserData);
    o->insert(o->end(), p, p + n);
    return n;
  }, &err);
  // A colour table holds a power of two of entries.
  std::vector<GifColorType> table = colors;
  // Five colours take n from 2 through 4 to 8, and the resize fills the three spare entries with
  // black. GifMakeMapObject refuses a count that isn't a power of two.
  size_t n = 2;
  while (n < table.size()) n *= 2;
  table.resize(n);
  ColorMapObject* cmap = GifMakeMapObject(static_cast<int>(n), table.data());
  // Has to come before the screen descriptor, because the version is written with it. The
  // transparency extension below belongs to GIF89a.
  EGifSetGifVersion(g, true);
  EGifPutScreenDesc(g, sw, sh, 8, 0, cmap);
  // A negative index means no transparency and writes no extension. Otherwise the 1 in the first
  // byte switches transparency on and the last byte names the colour index. The block applies to
  // the image that follows it, so it goes out before the image descriptor.
  if (transparent >= 0) {
    GifByteType gce[4] = {1, 0, 0, static_cast<GifByteType>(transparent)};
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, gce);
  }
  // The frame's width is taken from the first row, so rows must not be empty and each row needs at
  // least that many pixels.
  int w = static_cast<int>(rows[0].size()), h = static_cast<int>(rows.size());
  EGifPutImageDesc(g, left, top, w, h, interlace, nullptr);
  std::vector<int> order;
  // The descriptor's interlace flag only announces the order; giflib writes lines as they are
  // given, so the four passes are laid out here. For five rows they give 0, then 4, then 2, then 1
  // and 3.
  if (interlace) {
    for (int y = 0; y < h; y += 8) order.push_back(y);
    for (int y = 4; y < h; y += 8) order.push_back(y);
    for (int y = 2; y < h; y += 4) order.push_back(y);
    for (int y = 1; y < h; y += 2) order.push_back(y);
  } else {
    for (int y = 0; y < h; y++) order.push_back(y);
  }
  for (int y : order) EGifPutLine(g, const_cast<GifPixelType*>(rows[y].data()), w);
  // Closing writes the trailer, so out is complete only after this call. giflib keeps its own copy
  // of the colour map, which is why cmap is freed separately.
  EGifCloseFile(g, &err);
  GifFreeMapObject(cmap);
  return out;
}

// A solid JPEG written by libjpeg: w x h pixels of one colour in the given space.
std::vector<uint8_t> jpeg(int w, int h, J_COLOR_SPACE space, std::vector<uint8_t> pixel) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // Starting from a null buffer makes libjpeg allocate one and enlarge it as needed. It stays the
  // caller's to free, even after jpeg_destroy_compress.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  // The number of bytes in pixel must match the space: 3 for RGB, 1 for greyscale, 4 for CMYK.
  c.input_components = static_cast<int>(pixel.size());
  c.in_color_space = space;
  // The defaults depend on in_color_space, so that is set first. They also set the quality, so the
  // call for 100 has to follow; it keeps the loss small enough for the narrow tolerance in the
  // JPEG test.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row;
  for (int x = 0; x < w; x++) row.insert(row.end(), pixel.begin(), pixel.end());
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  // Finishing flushes the last data and stores the final buf and size, so the copy into out can't
  // be made earlier.
  jpeg_finish_compress(&c);
  std::vector<uint8_t> out(buf, buf + size);
  jpeg_destroy_compress(&c);
  free(buf);
  return out;
}

// Returns the encoded file's bytes, or the first error met while creating the file, encoding or
// flushing.
sys::Result<std::vector<uint8_t>> encode(const image::Image& m) {
  // A file without a name: nothing is left in the temporary folder, whatever way the test ends.
  int fd = memfd_create("image_test", 0);
  if (fd < 0) return sys::Fail("memfd_create failed");
  std::vector<uint8_t> data;
  // The inner scope ends the life of out before fd is read back or closed, and gathers encoder and
  // flush failures into one result.
  auto written = [&]() -> sys::Result<void> {
    sys::Output out(fd, "image_test");
    if (auto ok = image::EncodePNG(m, out); !ok) return std::unexpected(ok.error());
    return out.Flush();
  }();
  if (written) {
    uint8_t buf[4096];
    ssize_t n;
    // pread takes its own offset, so reading starts at 0 although writing left the file position
    // at the end. The loop stops at 0 (end of file) or a negative result.
    for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n) data.insert(data.end(), buf, buf + n);
  }
  close(fd);
  if (!written) return std::unexpected(written.error());
  return data;
}

TEST(Decode, Formats) {
  const std::vector<GifColorType> colors = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {128, 128, 128}, {1, 2, 3}};
  struct dcase {
    const char* name;
    std::vector<uint8_t> data;
    std::string want;
  };
  // Copies the embedded arrays into vectors, so each case owns its data just as the generated GIFs
  // do.
  auto v = [](std::span<const uint8_t> s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  // Eight-bit values are expected widened: 0x80 reads 8080 and 1 reads 0101. A transparent PNG
  // pixel keeps its colour with alpha 0, while a transparent GIF pixel is all zeros, even where
  // its index names red. The truncated PNG's 70 bytes end exactly after the tRNS chunk, so the
  // read of the next chunk header finds nothing.
  const dcase cases[] = {
      {"palette with transparency", v(bytes(kPalPNG)),
       "2x3/8: ffff,0000,0000,ffff 0000,0000,ffff,ffff | 0000,ffff,0000,0000 8080,8080,8080,ffff |"
       " 0000,0000,ffff,ffff ffff,0000,0000,ffff"},
      {"16-bit interlaced truecolour", v(bytes(kI16PNG)),
       "3x2/16: 1212,3434,5656,ffff 1212,3434,5656,ffff 1212,3434,5656,ffff |"
       " 1212,3434,5656,ffff 1212,3434,5656,ffff fefe,dcdc,baba,ffff"},
      {"16-bit grey", v(bytes(kG16PNG)), "2x1/16: 6666,6666,6666,ffff 6666,6666,6666,ffff"},
      {"16-bit with alpha", v(bytes(kA16PNG)),
       "2x3/16: ffff,0000,0000,ffff 0000,0000,ffff,ffff | 0000,ffff,0000,0000 8080,8080,8080,ffff |"
       " 0000,0000,ffff,ffff ffff,0000,0000,ffff"},
      {"gif", v(bytes(kNonintGIF)),
       "2x3/8: ffff,0000,0000,ffff 0000,0000,ffff,ffff | 0000,0000,0000,0000 8080,8080,8080,ffff |"
       " 0000,0000,ffff,ffff ffff,0000,0000,ffff"},
      {"interlaced gif", gif(1, 5, 0, 0, {{0}, {1}, {2}, {3}, {4}}, colors, -1, true),
       "1x5/8: ffff,0000,0000,ffff | 0000,0000,ffff,ffff | 0000,ffff,0000,ffff | 8080,8080,8080,ffff |"
       " 0101,0202,0303,ffff"},
      {"gif frame inside a larger screen", gif(3, 2, 1, 1, {{1, 0}}, colors, 0, false),
       "3x2/8: 0000,0000,0000,0000 0000,0000,0000,0000 0000,0000,0000,0000 |"
       " 0000,0000,0000,0000 0000,0000,ffff,ffff 0000,0000,0000,0000"},
      // A one-pixel frame whose LZW codes (clear, 3, end) name colour 3 of a two-colour table.
      {"gif pixel outside the palette",
       {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
        0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x5c, 0x01, 0, 0x3b},
       "error: gif: invalid pixel value"},
      {"not an image", {'h', 'e', 'l', 'l', 'o'}, "error: image: unknown format"},
      {"empty", {}, "error: image: unknown format"},
      {"png signature alone", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, "error: png: unexpected EOF"},
      {"truncated png", std::vector<uint8_t>(kPalPNG, kPalPNG + 70), "error: png: unexpected EOF"},
      {"jpeg marker alone", {0xff, 0xd8}, "error: jpeg: Premature end of JPEG file"},
      {"gif header alone", {'G', 'I', 'F', '8', '9', 'a'}, "error: gif: No screen descriptor detected"},
  };
  for (const dcase& c : cases) EXPECT_EQ(dump(image::Decode(c.data)), c.want) << c.name;
}

// A JPEG comes back close to its colour; a CMYK one (Adobe's inverted form) too.
TEST(Decode, JPEG) {
  struct jcase {
    const char* name;
    J_COLOR_SPACE space;
    std::vector<uint8_t> pixel;
    int r, g, b;
  };
  // libjpeg marks CMYK files with an Adobe marker, so the decoder takes its inverted branch: with
  // K at 255, the first channel is 32 * 255 / 255 = 32 and the ink values come back as RGB
  // unchanged.
  const jcase cases[] = {
      {"rgb", JCS_RGB, {50, 102, 204}, 50, 102, 204},
      {"grey", JCS_GRAYSCALE, {128}, 128, 128, 128},
      {"cmyk", JCS_CMYK, {32, 64, 128, 255}, 32, 64, 128},
  };
  for (const jcase& c : cases) {
    auto m = image::Decode(jpeg(16, 8, c.space, c.pixel));
    ASSERT_TRUE(m) << c.name << ": " << m.error().msg;
    ASSERT_EQ(m->W(), 16);
    ASSERT_EQ(m->H(), 8);
    // At widens each byte to 16 bits, so shifting right by 8 recovers it. The picture is one solid
    // colour, so a single pixel stands for all of them.
    image::RGBA64 px = m->At(7, 3);
    EXPECT_NEAR(px.R >> 8, c.r, 2) << c.name;
    EXPECT_NEAR(px.G >> 8, c.g, 2) << c.name;
    EXPECT_NEAR(px.B >> 8, c.b, 2) << c.name;
    EXPECT_EQ(px.A, 0xffff) << c.name;
  }
}

// A JPEG that ends early or holds damaged data is an error, not a picture filled with grey; so is a GIF
// that ends inside its frame.
TEST(Decode, DamagedFilesAreErrors) {
  std::vector<uint8_t> whole = jpeg(64, 64, JCS_RGB, {50, 102, 204});
  // Shows that the undamaged file decodes, so the errors below come from the cuts alone.
  ASSERT_TRUE(image::Decode(whole));
  std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 2 / 3));
  EXPECT_EQ(dump(image::Decode(cut)), "error: jpeg: Premature end of JPEG file");
  std::vector<uint8_t> noEnd(whole.begin(), whole.end() - 2);  // without its end marker
  EXPECT_EQ(dump(image::Decode(noEnd)), "error: jpeg: Premature end of JPEG file");
  // Describes a frame of 1 x 2 pixels whose data block announces two bytes but holds one.
  const std::vector<uint8_t> gifCut = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 2, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
                                       0x2c, 0, 0, 0, 0, 1, 0, 2, 0, 0, 2, 2, 0x4c};
  // Only the 11 characters of the prefix are compared, which leaves the wording after it to the
  // decoder.
  EXPECT_EQ(dump(image::Decode(gifCut)).substr(0, 11), "error: gif:");
}

TEST(Decode, RefusesHugeDimensions) {
  std::vector<uint8_t> png(kPalPNG, kPalPNG + sizeof kPalPNG);
  // IHDR width and height at bytes 16..23, its CRC over type and data at 29..32.
  const uint8_t dims[] = {0x00, 0x01, 0x86, 0xa0, 0x00, 0x01, 0x86, 0xa0};  // 100000 x 100000
  std::copy(dims, dims + 8, png.begin() + 16);
  // The sum covers 17 bytes, 4 of chunk type and 13 of header data. Without a matching CRC libpng
  // would reject the header before the size check is reached.
  uLong crc = crc32(0, png.data() + 12, 17);
  for (int i = 0; i < 4; i++) png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  EXPECT_EQ(dump(image::Decode(png)), "error: png: image too large: 100000x100000");
  // 4000 x 4000 lies below kMaxPixels, so the case passes its own limit of 1000. The declared
  // screen counts here, although the frame is a single pixel.
  EXPECT_EQ(dump(image::Decode(gif(4000, 4000, 0, 0, {{0}}, {{0, 0, 0}, {1, 1, 1}}, -1, false), 1000)),
            "error: gif: image too large: 4000x4000");
}

TEST(EncodePNG, KeepsSixteenBitsAndChoosesAlphaOnlyWhenNeeded) {
  struct ecase {
    const char* name;
    std::vector<image::RGBA64> px;
    int colorType;
  };
  // The two bytes of values such as 0x1234 differ, so a loss of the low byte, or a swap of the
  // two, would show in the round trip.
  const ecase cases[] = {
      {"opaque", {{0x1234, 0x5678, 0x9abc, 0xffff}, {0xffff, 0, 1, 0xffff}}, 2},
      {"translucent", {{0x1234, 0x5678, 0x9abc, 0x8001}, {0, 0, 0, 0}}, 6},
  };
  for (const ecase& c : cases) {
    image::Image m(2, 1, 16);
    for (int x = 0; x < 2; x++) m.Set(x, 0, c.px[size_t(x)]);
    auto data = encode(m);
    ASSERT_TRUE(data) << data.error().msg;
    // The signature takes 8 bytes, the chunk's length and type 8 more, and width and height
    // another 8, which puts the depth at byte 24 and the colour type at 25.
    EXPECT_EQ((*data)[24], 16) << c.name;  // bit depth in IHDR
    EXPECT_EQ((*data)[25], c.colorType) << c.name;
    EXPECT_EQ(dump(image::Decode(*data)), dump(m)) << c.name;
  }
}

TEST(EncodePNG, RefusesAnImageWithoutPixels) {
  // The "0x40" in the message is width 0 by height 40, not a hexadecimal number.
  auto got = encode(image::Image(0, 40, 16));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().msg, "png: invalid format: invalid image size: 0x40");
}

TEST(Crop, PassesThroughPremultipliedAlpha) {
  // For the translucent red channel, 0x8080 * 0x8080 / 0xffff rounds down to 0x4080, and 0x4080 *
  // 0xffff / 0x8080 gives 0x807f, one less than it was. Pixel (2, 1) is never set and stays all
  // zeros.
  image::Image m(3, 2, 8);
  m.Set(1, 0, {0x0a0a, 0x1414, 0x1e1e, 0});           // transparent: its colour goes
  m.Set(2, 0, {0x8080, 0x4040, 0x2020, 0x8080});      // translucent: channels round down
  m.Set(1, 1, {0x1111, 0x2222, 0x3333, 0xffff});      // opaque: unchanged
  EXPECT_EQ(dump(m.Crop(1, 0, 2, 2)),
            "2x2/16: 0000,0000,0000,0000 807f,403f,201f,8080 | 1111,2222,3333,ffff 0000,0000,0000,0000");
}

}  // namespace
