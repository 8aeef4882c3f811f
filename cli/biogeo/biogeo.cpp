/*
 * Turns a tab-separated table of records into a DataSet and finds taxa in it. Read first maps
 * header names to column indexes, then adds one GeoRef per row to the taxon its name leads to, and
 * gives up at the first error, so a caller gets the whole table or none of it. Ls owns the taxa
 * and Names points at the same heap objects, which keep their addresses as Ls grows.
 */
#include "biogeo/biogeo.h"

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tsv/tsv.h"

namespace biogeo {

namespace {

// Compares exactly, so the caller lowers the letters first.
bool isOneOf(const std::string& s, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (s == n) return true;
  return false;
}

}  // namespace

bool GeoRef::IsValid() const {
  // Written as what is accepted, so a NaN fails every test.
  return Lon > -180 && Lon <= 180 && Lat >= -90 && Lat <= 90;
}

const Taxon* DataSet::Taxon(std::string_view name) const {
  // Names holds each taxon under its lower-cased Name, one entry per taxon, so the first taxon of Ls that
  // matches is the one found here.
  auto it = Names.find(tsv::Lower(name));
  return it == Names.end() ? nullptr : it->second;
}

sys::Result<DataSet> Read(std::FILE* in) {
  DataSet d;
  tsv::Reader r(in);
  std::vector<std::string> rec;

  auto head = r.Read(rec);
  if (!head) return sys::Prefix(head.error(), "header (data): ");
  if (!*head) return sys::Fail(std::string("header (data): ") + tsv::kEndOfTable);
  int nameCol = -1, lonCol = -1, latCol = -1, catCol = -1;
  for (size_t i = 0; i < rec.size(); i++) {
    std::string h = tsv::Lower(rec[i]);
    const int col = static_cast<int>(i);
    // An earlier match is not looked for, so the last column of a role wins.
    if (isOneOf(h, {"name", "scientific name", "scientificname"})) nameCol = col;
    else if (isOneOf(h, {"lon", "long", "longitude"})) lonCol = col;
    else if (isOneOf(h, {"lat", "latitude"})) latCol = col;
    else if (isOneOf(h, {"catalog", "record id", "recordid"})) catCol = col;
  }
  if (nameCol < 0 || lonCol < 0 || latCol < 0) {
    std::vector<std::string_view> missing;
    if (nameCol < 0) missing.push_back("Name");
    if (lonCol < 0) missing.push_back("Longitude");
    if (latCol < 0) missing.push_back("Latitude");
    return sys::Fail("header (data): incomplete header: " + tsv::MissingColumns(rec, missing));
  }

  for (int64_t row = 1;; row++) {
    auto ok = r.Read(rec);
    if (!ok) return sys::Prefix(ok.error(), fmt::format("(data) row {}: ", row));
    if (!*ok) break;

    // Indexing by header position holds because the reader refuses a row whose field count differs
    // from the header's.
    std::string name = tsv::NormalizeSpace(rec[nameCol]);
    std::string key = tsv::Lower(name);
    auto it = d.Names.find(key);
    if (it == d.Names.end()) {
      d.Ls.push_back(std::make_unique<biogeo::Taxon>(biogeo::Taxon{std::move(name), {}}));
      it = d.Names.emplace(std::move(key), d.Ls.back().get()).first;
    }

    GeoRef g;
    auto lon = tsv::ParseReal(rec[lonCol]);
    if (!lon) return sys::Prefix(lon.error(), fmt::format("(data) row {}, col {}: ", row, lonCol + 1));
    auto lat = tsv::ParseReal(rec[latCol]);
    if (!lat) return sys::Prefix(lat.error(), fmt::format("(data) row {}, col {}: ", row, latCol + 1));
    g.Lon = *lon;
    g.Lat = *lat;
    if (catCol >= 0) g.Catalog = rec[catCol];
    // ParseReal lets nan and inf through; they are refused here.
    if (!g.IsValid()) return sys::Fail(fmt::format("(data) row {}: invalid georeference", row));
    // Reached by valid rows only, so every taxon of a returned set has at least one record.
    it->second->Recs.push_back(std::move(g));
  }
  return d;
}

}  // namespace biogeo
