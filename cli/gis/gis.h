// Ranges as GIS layers: vector files (GeoPackage, GeoJSON) of dissolved pixel polygons and GeoTIFF bands,
// in EPSG:4326 with pixel edges where the raster puts them. The one package that calls GDAL and PROJ.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "raster/raster.h"
#include "sys/error.h"

namespace gis {

enum class Format { GPKG, GeoJSON, GTiff };

// The format an option value names: "GPKG", "GeoJSON" or "GTiff" in any letter case; none otherwise.
std::optional<Format> ParseFormat(std::string_view name);
// The format a file name asks for: .tif or .tiff a GeoTIFF, .geojson or .json GeoJSON (any letter case),
// else a GeoPackage.
Format FormatOfName(std::string_view path);
// A GeoTIFF holds 1 to 65,535 bands (a TIFF counts them in 16 bits), one per internal node: the error of a
// file of path that would hold another number, checked before the work of making them.
[[nodiscard]] sys::Result<void> CheckBands(const std::string& path, size_t bands);

// One node's range, a feature of the layer `ranges`.
struct Range {
  std::string Tree, Recons, Node, Event, Kept;
  std::vector<raster::PixelIndex> Pixels;  // the node's pixels (column + Cols * row), any order
};

// One record, a point of the layer `records`.
struct Record {
  std::string Taxon, Catalog;
  double Lon = 0, Lat = 0;
};

// A vector file being written: layer `ranges` and, in a GeoPackage, layer `records`. Nothing is at the
// path until Commit succeeds; a writer dropped without it leaves an existing file as it was.
class VectorWriter {
 public:
  // f is GPKG or GeoJSON; grid gives the pixel geometry and must outlive the writer.
  [[nodiscard]] static sys::Result<std::unique_ptr<VectorWriter>> Create(const std::string& path, Format f,
                                                                         const raster::Raster& grid);
  ~VectorWriter();
  [[nodiscard]] sys::Result<void> AddRange(const Range& r);
  // Ignored in a GeoJSON file, which holds one layer.
  [[nodiscard]] sys::Result<void> AddRecords(std::span<const Record> recs);
  [[nodiscard]] sys::Result<void> Commit();

 private:
  struct State;
  explicit VectorWriter(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// A GeoTIFF of one Byte band per range: 1 inside the range, 0 outside; band descriptions are the nodes.
[[nodiscard]] sys::Result<void> WriteMasks(const std::string& path, const raster::Raster& grid,
                                           std::span<const Range> ranges);

// A share per pixel of one node (a summary's range shares); pixels not listed have share 0.
struct Shares {
  std::string Node;
  std::vector<std::pair<raster::PixelIndex, double>> Values;
};

// The shares of several nodes: in a GeoTIFF one Float32 band per node (description = node), in a
// GeoPackage or GeoJSON file a layer `shares` with one polygon per listed pixel and the attributes node
// and share (as the double it is).
[[nodiscard]] sys::Result<void> WriteShares(const std::string& path, Format f, const raster::Raster& grid,
                                            std::span<const Shares> nodes);

// The rows a GeoTIFF of this grid has: the rows that lie on the globe (the last of them may reach past
// the south pole when Cols is odd).
int64_t Rows(const raster::Raster& grid);

// Internal (public for tests): dissolving pixels into polygons, in grid-line coordinates (I is the
// column line, J the row line; the vertex (I, J) is at longitude West(I), latitude North(J)).
struct Vertex {
  int64_t I = 0, J = 0;
  bool operator==(const Vertex&) const = default;
};
using Ring = std::vector<Vertex>;  // open: the last vertex joins the first
struct Polygon {
  Ring Shell;               // counter-clockwise on the map
  std::vector<Ring> Holes;  // clockwise
};
// The pixels' outlines: edge-adjacent pixels merged, holes kept, rings simple (pixels that touch only at
// a corner stay apart there), vertices only where a boundary turns. Columns do not wrap: a set across the
// 180th meridian gives polygons on both sides of it. cells are (column, row) pairs of one grid (less than
// 2^32 - 2 apart either way), each at most once; time and memory go by their number, not by their extent.
std::vector<Polygon> Dissolve(std::span<const std::pair<int64_t, int64_t>> cells);

// The geodesic area in km2 on the WGS 84 ellipsoid of the pixels, each pixel bounded by the geodesics
// between its corners, so that it is also the area of their polygons with a vertex at every pixel corner.
// Pixels wholly past the south pole have none.
double AreaKm2(const raster::Raster& grid, std::span<const raster::PixelIndex> pixels);

}  // namespace gis
