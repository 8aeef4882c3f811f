// The names of the formats, apart from the writers: the program parses them without loading the module.
#include "gis/gis.h"

namespace gis {

// Maps option values and file names to output formats and refuses band counts that a GeoTIFF
// cannot hold, with no GDAL call. Both name functions fold case first; an unknown option value
// gives none, whereas an unknown file suffix falls back to GeoPackage.
std::optional<Format> ParseFormat(std::string_view name) {
  std::string low;
  // Folds ASCII letters by hand, so the result does not depend on the locale.
  for (char c : name) low.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (low == "gpkg") return Format::GPKG;
  if (low == "geojson") return Format::GeoJSON;
  if (low == "gtiff") return Format::GTiff;
  return std::nullopt;
}

Format FormatOfName(std::string_view path) {
  std::string low;
  for (char c : path) low.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (low.ends_with(".tif") || low.ends_with(".tiff")) return Format::GTiff;
  if (low.ends_with(".geojson") || low.ends_with(".json")) return Format::GeoJSON;
  return Format::GPKG;
}

sys::Result<void> CheckBands(const std::string& path, size_t bands) {
  constexpr size_t kMaxBands = 65535;
  if (bands >= 1 && bands <= kMaxBands) return {};
  return sys::Fail("write " + path + ": a GeoTIFF holds 1 to " + std::to_string(kMaxBands) +
                   " bands, one per internal node, and this tree has " + std::to_string(bands) +
                   " internal nodes: write a GeoPackage instead");
}

}  // namespace gis
