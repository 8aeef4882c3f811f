// GIF through giflib: the first frame, placed on a transparent canvas of the logical screen's size.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "image/decoders.h"

namespace image {

namespace {

struct gifSource {
  std::span<const uint8_t> data;
  size_t pos = 0;
};

int readData(GifFileType* g, GifByteType* out, int n) {
  auto* src = static_cast<gifSource*>(g->UserData);
  size_t k = std::min(static_cast<size_t>(std::max(n, 0)), src->data.size() - src->pos);
  std::memcpy(out, src->data.data() + src->pos, k);
  src->pos += k;
  return static_cast<int>(k);
}

sys::Error gifError(int code) {
  const char* s = GifErrorString(code);
  return {fmt::format("gif: {}", s ? s : "unknown error")};
}

sys::Result<Image> firstFrame(GifFileType* g, int64_t maxPixels) {
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(g, &type) == GIF_ERROR) return std::unexpected(gifError(g->Error));
    if (type == TERMINATE_RECORD_TYPE) return sys::Fail("gif: no image found");
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) return std::unexpected(gifError(g->Error));
      // The graphics control block before a frame names its transparent colour.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) transparent = (ext[1] & 1) ? ext[4] : -1;
      while (ext) {
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) return std::unexpected(gifError(g->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(g) == GIF_ERROR) return std::unexpected(gifError(g->Error));
    const GifImageDesc& d = g->Image;
    if (auto ok = checkSize(g->SWidth, g->SHeight, maxPixels, "gif"); !ok) return std::unexpected(ok.error());
    if (d.Left < 0 || d.Top < 0 || d.Width < 0 || d.Height < 0 || d.Left + d.Width > g->SWidth ||
        d.Top + d.Height > g->SHeight)
      return sys::Fail("gif: frame bounds larger than image bounds");
    const ColorMapObject* cmap = d.ColorMap ? d.ColorMap : g->SColorMap;
    if (!cmap) return sys::Fail("gif: no color table");
    // The frame's rows are decoded first, into a buffer that grows as they come, and the canvas is made
    // only when they all came: a header alone cannot make it ask for a gigabyte.
    std::vector<GifPixelType> frame;
    const size_t width = static_cast<size_t>(d.Width);
    // Interlaced frames store every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    std::vector<int> order;
    if (d.Interlace) {
      for (int p = 0; p < 4; p++)
        for (int y = kStart[p]; y < d.Height; y += kStep[p]) order.push_back(y);
    } else {
      for (int y = 0; y < d.Height; y++) order.push_back(y);
    }
    if (d.Width > 0) {
      for (int y = 0; y < d.Height; y++) {
        frame.resize(frame.size() + width);
        if (DGifGetLine(g, frame.data() + frame.size() - width, d.Width) == GIF_ERROR)
          return std::unexpected(gifError(g->Error));
      }
    }
    Image img(g->SWidth, g->SHeight, 8);
    for (size_t k = 0; k < order.size() && d.Width > 0; k++) {
      const int y = order[k];
      const GifPixelType* line = frame.data() + k * width;
      uint8_t* out = img.Row8(d.Top + y) + size_t(d.Left) * 4;
      for (int x = 0; x < d.Width; x++, out += 4) {
        int i = line[size_t(x)];
        if (i == transparent) continue;
        if (i >= cmap->ColorCount) return sys::Fail("gif: invalid pixel value");
        const GifColorType& c = cmap->Colors[i];
        out[0] = c.Red, out[1] = c.Green, out[2] = c.Blue, out[3] = 0xff;
      }
    }
    return img;
  }
}

}  // namespace

sys::Result<Image> decodeGIF(std::span<const uint8_t> data, int64_t maxPixels) {
  gifSource src{data};
  int err = 0;
  GifFileType* g = DGifOpen(&src, readData, &err);
  if (!g) return std::unexpected(gifError(err));
  auto img = firstFrame(g, maxPixels);
  DGifCloseFile(g, &err);
  return img;
}

}  // namespace image
