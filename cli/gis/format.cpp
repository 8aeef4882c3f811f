// The names of the formats, apart from the writers: the program parses them without loading the module.
#include "gis/gis.h"

namespace gis {

std::optional<Format> ParseFormat(std::string_view name) {
  std::string low;
  for (char c : name) low.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (low == "gpkg") return Format::GPKG;
  if (low == "geojson") return Format::GeoJSON;
  if (low == "gtiff") return Format::GTiff;
  return std::nullopt;
}

}  // namespace gis
