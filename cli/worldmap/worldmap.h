// Maps over a world image: the data set's extent, the crop of an equirectangular background it gives,
// where a place or a raster pixel lands on that crop, simple drawing on it, and writing it as PNG. Shared
// by the commands that draw maps.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "biogeo/biogeo.h"
#include "image/image.h"
#include "raster/raster.h"
#include "sys/error.h"

namespace worldmap {

// Degrees added around the records on every side of a map.
inline constexpr double kMargin = 10;

struct Extent {
  double minLon = 180, maxLon = -180, minLat = 90, maxLat = -90;
};

// The records' bounding box widened by the margin and clamped to the globe (every taxon of the data set,
// on a tree or not). Without records the extent is empty: its minimum lies above its maximum.
Extent ExtentOf(const biogeo::DataSet& data);

// Where crops are cut and places land: background pixels per degree, the extent's top left pixel.
struct Geometry {
  double scaleX = 1, scaleY = 1;
  int originX = 0, originY = 0;
  int width = 0, height = 0;  // of every crop; 0 when the extent is narrower than a background pixel
  int fullW = 360, fullH = 180;  // the background's size, whose pixels cover the globe
};

// The geometry of extent e on a background of w x h pixels covering the globe (longitude -180 at the
// left edge, latitude 90 at the top).
Geometry Place(const Extent& e, int w, int h);

// The background: the image in the file path, or without one a transparent image of one pixel per degree.
[[nodiscard]] sys::Result<image::Image> Background(const std::optional<std::string>& path);

// Truncation toward zero of a pixel coordinate, saturating far outside any image.
int64_t Pixel(double v);

// Sets every pixel of the rectangle (x0, y0)-(x1, y1), both corners included; what lies outside m is
// skipped.
void Fill(image::Image& m, int64_t x0, int64_t y0, int64_t x1, int64_t y1, image::RGBA64 c);

// Fills the part of raster pixel bit of r that lies on a crop of geometry g.
void FillCell(image::Image& m, const Geometry& g, const raster::Raster& r, raster::PixelIndex cell,
              image::RGBA64 c);

// The colour of v (0 to 1, clamped) on a perceptually uniform ramp from dark violet through teal to
// yellow.
image::RGBA64 Ramp(double v);

// A copy of m with a white strip below it holding the ramp as a bar labelled 0, 0.5 and 1: 16 pixels
// high, and as many times that as started 300s of pixels in m's width.
image::Image WithRampLegend(const image::Image& m);

// Writes m as PNG to path, replaced only when complete.
[[nodiscard]] sys::Result<void> WritePNG(const std::string& path, const image::Image& m);

}  // namespace worldmap
