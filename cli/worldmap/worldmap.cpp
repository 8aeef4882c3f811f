#include "worldmap/worldmap.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace worldmap {

namespace {

// Without a background: one transparent pixel per degree.
constexpr int kPlainW = 360, kPlainH = 180;

constexpr image::RGBA64 kBlack{0, 0, 0, 0xffff};
constexpr image::RGBA64 kWhite{0xffff, 0xffff, 0xffff, 0xffff};

// The ramp's stops, evenly spaced from 0 to 1, in 8-bit channels.
constexpr std::array<std::array<int, 3>, 9> kStops = {{{68, 1, 84},
                                                       {72, 36, 117},
                                                       {59, 82, 139},
                                                       {44, 114, 142},
                                                       {33, 145, 140},
                                                       {39, 173, 129},
                                                       {94, 201, 98},
                                                       {170, 220, 50},
                                                       {253, 231, 37}}};

// Digits of the legend, three pixels wide and five high, a row per entry (bit 2 is the left pixel).
constexpr std::array<int, 5> glyph(char c) {
  switch (c) {
    case '0': return {7, 5, 5, 5, 7};
    case '1': return {2, 6, 2, 2, 7};
    case '5': return {7, 4, 7, 1, 7};
    default: return {0, 0, 0, 0, 2};  // the point
  }
}

// Text in the legend's digits, each glyph pixel a square of k image pixels.
void text(image::Image& m, int64_t x, int64_t y, int k, std::string_view s) {
  for (char c : s) {
    const auto g = glyph(c);
    const int w = c == '.' ? 1 : 3;
    for (int row = 0; row < 5; row++)
      for (int col = 0; col < w; col++)
        if (g[row] >> (w == 1 ? 1 : 2 - col) & 1)
          Fill(m, x + col * k, y + row * k, x + (col + 1) * k - 1, y + (row + 1) * k - 1, kBlack);
    x += (w + 1) * k;
  }
}

}  // namespace

Extent ExtentOf(const biogeo::DataSet& data) {
  Extent e;
  for (const auto& t : data.Ls) {
    for (const biogeo::GeoRef& g : t->Recs) {
      e.minLon = std::min(e.minLon, g.Lon);
      e.maxLon = std::max(e.maxLon, g.Lon);
      e.minLat = std::min(e.minLat, g.Lat);
      e.maxLat = std::max(e.maxLat, g.Lat);
    }
  }
  e.maxLat = std::min(e.maxLat + kMargin, 90.0);
  e.minLat = std::max(e.minLat - kMargin, -90.0);
  e.maxLon = std::min(e.maxLon + kMargin, 180.0);
  e.minLon = std::max(e.minLon - kMargin, -180.0);
  return e;
}

Geometry Place(const Extent& e, int w, int h) {
  Geometry g;
  g.fullW = w;
  g.fullH = h;
  g.scaleX = w / 360.0;
  g.scaleY = h / 180.0;
  const double szX = (e.maxLon - e.minLon) * g.scaleX, szY = (e.maxLat - e.minLat) * g.scaleY;
  g.originX = static_cast<int>(Pixel((180 + e.minLon) * g.scaleX));
  g.originY = static_cast<int>(Pixel((90 - e.maxLat) * g.scaleY));
  // An empty extent (no records at all) cuts crops without pixels, which the encoder refuses.
  g.width = static_cast<int>(std::clamp<int64_t>(Pixel(szX), 0, w - g.originX));
  g.height = static_cast<int>(std::clamp<int64_t>(Pixel(szY), 0, h - g.originY));
  return g;
}

sys::Result<image::Image> Background(const std::optional<std::string>& path) {
  if (path) return image::DecodeFile(*path);
  return image::Image(kPlainW, kPlainH, 8);
}

int64_t Pixel(double v) {
  constexpr double kFar = 1e15;
  if (!(v > -kFar)) return static_cast<int64_t>(-kFar);
  if (v > kFar) return static_cast<int64_t>(kFar);
  return static_cast<int64_t>(v);
}

void Fill(image::Image& m, int64_t x0, int64_t y0, int64_t x1, int64_t y1, image::RGBA64 c) {
  x0 = std::max<int64_t>(x0, 0), y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, m.W() - 1), y1 = std::min<int64_t>(y1, m.H() - 1);
  for (int64_t y = y0; y <= y1; y++)
    for (int64_t x = x0; x <= x1; x++) m.Set(static_cast<int>(x), static_cast<int>(y), c);
}

void FillCell(image::Image& m, const Geometry& g, const raster::Raster& r, raster::PixelIndex cell,
              image::RGBA64 c) {
  const raster::PixelIndex col = cell % r.Cols, row = cell / r.Cols;
  // The background pixel holding grid line k: line k of the columns lies k / Cols of the way across the
  // image, line k of the rows 2k / Cols of the way down. Counted in integers, so that a cell ends exactly
  // where the next one begins; degrees times pixels per degree land a rounding step short of a pixel edge
  // (a cell of 5 minutes on 12 pixels per degree), leaving a gap or moving the cell a pixel over.
  const int64_t cols = r.Cols;
  auto across = [&](int64_t k) { return k * g.fullW / cols; };
  auto down = [&](int64_t k) { return 2 * k * g.fullH / cols; };
  // The row below the last (latitude -90 exactly, where the grid has no row of its own) is drawn on the
  // image's bottom line of pixels.
  const int64_t top = std::min<int64_t>(down(row), g.fullH - 1);
  const int64_t x0 = across(col) - g.originX, y0 = top - g.originY;
  // A cell narrower than a pixel of the image still covers the one it starts in.
  const int64_t x1 = std::max(x0, across(col + 1) - g.originX - 1);
  const int64_t y1 = std::max(y0, std::min<int64_t>(down(row + 1), g.fullH) - g.originY - 1);
  Fill(m, x0, y0, x1, y1, c);
}

image::RGBA64 Ramp(double v) {
  if (!(v > 0)) v = 0;
  if (v > 1) v = 1;
  const double at = v * (kStops.size() - 1);
  const size_t i = std::min(static_cast<size_t>(at), kStops.size() - 2);
  const double f = at - static_cast<double>(i);
  auto mix = [&](int k) {
    const double c = kStops[i][k] + (kStops[i + 1][k] - kStops[i][k]) * f;
    return static_cast<uint16_t>(std::lround(c * 257));
  };
  return {mix(0), mix(1), mix(2), 0xffff};
}

image::Image WithRampLegend(const image::Image& m) {
  // The legend grows with the map, one step per 300 pixels of width, so it stays legible on a large map.
  constexpr int kStrip = 16, kInset = 4, kStepWidth = 300;
  const int k = 1 + m.W() / kStepWidth;
  image::Image out(m.W(), m.H() + kStrip * k, 16);
  for (int y = 0; y < m.H(); y++)
    for (int x = 0; x < m.W(); x++) out.Set(x, y, m.At(x, y));
  Fill(out, 0, m.H(), m.W() - 1, out.H() - 1, kWhite);
  const int x0 = kInset * k, x1 = m.W() - 1 - kInset * k;
  if (x1 <= x0) return out;
  const int top = m.H() + 2 * k;
  for (int x = x0; x <= x1; x++)
    Fill(out, x, top, x, top + 6 * k - 1, Ramp(static_cast<double>(x - x0) / (x1 - x0)));
  text(out, x0, top + 8 * k, k, "0");
  if (x1 - x0 >= 24 * k) text(out, (x0 + x1) / 2 - 4 * k, top + 8 * k, k, "0.5");
  text(out, x1 - 2 * k, top + 8 * k, k, "1");
  return out;
}

sys::Result<void> WritePNG(const std::string& path, const image::Image& m) {
  auto f = sys::AtomicFile::Create(path);
  if (!f) return std::unexpected(f.error());
  if (auto ok = image::EncodePNG(m, (*f)->Out()); !ok) return ok;
  return (*f)->Commit();
}

}  // namespace worldmap
