// The raster: an equal-angle grid over the globe, its occupied pixels numbered densely in first-met order,
// and per taxon the observed and the filled pixel sets.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "biogeo/biogeo.h"
#include "bitfield/bitfield.h"
#include "sys/error.h"

namespace raster {

using PixelIndex = int64_t;  // column + Cols * row

struct Taxon {
  std::string Name;
  bitfield::Bitfield Obs;   // occupied pixels holding a record of the taxon
  bitfield::Bitfield Fill;  // occupied pixels within the fill window of an observed one
};

struct Raster {
  std::unordered_map<std::string, std::unique_ptr<raster::Taxon>> Names;  // lower-cased name -> taxon
  int Fields = 0;                                 // 16-bit words of every set
  std::unordered_map<PixelIndex, int> Pixel;      // occupied pixel -> bit position
  int Cols = 360;
  int Fill = 2;
  double Resol = 1;                               // 360 / Cols degrees

  int Column(double lon) const;   // 0 .. Cols-1 (longitude 180 lies in the last column)
  int Row(double lat) const;      // 0 .. Cols / 2
  PixelIndex PixelOf(double lon, double lat) const { return Column(lon) + PixelIndex{Cols} * Row(lat); }
  // The grid lines: column c spans longitudes West(c) .. West(c + 1), row r latitudes North(r + 1) ..
  // North(r). West(Cols) is 180; rows past the south pole give latitudes below -90.
  double West(int64_t col) const { return col >= Cols ? 180 : static_cast<double>(col) * Resol - 180; }
  double North(int64_t row) const { return 90 - static_cast<double>(row) * Resol; }
  // The taxon under the lower-cased name; none when absent.
  const raster::Taxon* Taxon(std::string_view name) const;
};

// Checks raster options: columns at least 1, fill at least 0.
[[nodiscard]] sys::Result<void> CheckGrid(int64_t cols, int64_t fill);

// Builds the raster; cols and fill must have passed CheckGrid.
Raster Rasterize(const biogeo::DataSet& data, int cols, int fill);

}  // namespace raster
