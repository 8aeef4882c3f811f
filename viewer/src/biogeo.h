// Taxon records as the viewer holds them, and the reader of the records table.
#pragma once
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One georeferenced record.
struct GeoRef {
  std::optional<std::string> Catalog;  // none when the table has no catalogue column
  double Lon = 0;                      // degrees, positive east
  double Lat = 0;                      // degrees, positive north
  int X = 0, Y = 0;                    // map position before the map's origin is added (set by the map)
};

// A taxon with its records in table order.
struct Taxon {
  std::string Name;  // exactly as read
  std::vector<GeoRef> Recs;
};

using Taxa = std::vector<Taxon>;

// Reads a records table; on failure the message, and no taxa at all.
[[nodiscard]] std::expected<Taxa, std::string> BioGeoRead(std::FILE* f);

// The first taxon named exactly name, or nullptr.
Taxon* GetTaxon(Taxa& taxa, std::string_view name);

// Whether -180 < lon <= 180 and -90 <= lat <= 90.
bool GeoIsValid(double lon, double lat);

// A coordinate: an optional leading '-', digits, then '.' or ',' and more digits; a blank ends the number
// and the rest is ignored; empty, "-" and a lone separator read as 0. Anything else, or an integer part
// too large for 32 bits, sets err to "invalid number value".
double readReal(std::string_view text, std::string& err);
