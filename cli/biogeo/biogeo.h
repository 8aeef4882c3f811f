// Taxon records: the table records.tab, one row per georeferenced record.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sys/error.h"

namespace biogeo {

struct GeoRef {
  std::string Catalog;
  double Lon = 0;
  double Lat = 0;
  // -180 < Lon <= 180 and -90 <= Lat <= 90; never true for a NaN.
  bool IsValid() const;
};

struct Taxon {
  std::string Name;  // as first spelled, white space normalised
  std::vector<GeoRef> Recs;
};

struct DataSet {
  std::vector<std::unique_ptr<biogeo::Taxon>> Ls;         // order of first appearance
  std::unordered_map<std::string, biogeo::Taxon*> Names;  // lower-cased name -> taxon
  // First taxon of Ls whose lower-cased Name equals the lower-cased name; none when absent.
  const biogeo::Taxon* Taxon(std::string_view name) const;
};

// Reads a whole records table. Errors: "header (data): %v", "(data) row %d: %v" and the others.
[[nodiscard]] sys::Result<DataSet> Read(std::FILE* in);

}  // namespace biogeo
