/*
 * Turns a tab-separated records table into taxa with their georeferenced records. BioGeoRead
 * locates the columns from the header, then passes each row's coordinates through readReal and
 * GeoIsValid before adding the record to its taxon. The first error ends the reading and discards
 * the taxa gathered so far.
 */
#include "biogeo.h"

#include <cstdint>
#include <unordered_map>

#include "csv.h"

namespace {

// Fraction digits beyond this many cannot change a double; they are checked but not accumulated.
constexpr int kFractionDigits = 18;
constexpr int64_t kIntegerLimit = INT32_MAX;

std::string lineMessage(int64_t line, std::string_view text) {
  return "(data): line: " + std::to_string(line) + ", " + std::string(text);
}

}  // namespace

// Sets err on failure but does not clear it on success, so the caller passes it in empty.
double readReal(std::string_view text, std::string& err) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    i++;
  }
  int64_t integer = 0;
  int64_t numerator = 0;
  double scale = 1;
  int fractionDigits = 0;
  bool fraction = false;
  for (; i < text.size(); i++) {
    char c = text[i];
    if (c == '\n' || isBlank(static_cast<unsigned char>(c))) break;
    // A second separator falls through to the digit test and is refused, as in "1.2.3".
    if ((c == '.' || c == ',') && !fraction) {
      fraction = true;
      continue;
    }
    if (c < '0' || c > '9') {
      err = "invalid number value";
      return 0;
    }
    int digit = c - '0';
    if (!fraction) {
      integer = integer * 10 + digit;
      // Tested after each digit, so the 64-bit sum cannot overflow however long the text is.
      if (integer > kIntegerLimit) {
        err = "invalid number value";
        return 0;
      }
    } else if (fractionDigits < kFractionDigits) {
      numerator = numerator * 10 + digit;
      scale *= 10;
      fractionDigits++;
    }
  }
  // "-65,25" arrives here as integer 65, numerator 25 and scale 100, which gives -65.25 once the
  // sign is applied.
  double value = static_cast<double>(integer) + static_cast<double>(numerator) / scale;
  // "-0" comes back as plain 0, not as negative zero.
  return negative && value != 0 ? -value : value;
}

bool GeoIsValid(double lon, double lat) { return lon > -180 && lon <= 180 && lat >= -90 && lat <= 90; }

Taxon* GetTaxon(Taxa& taxa, std::string_view name) {
  for (Taxon& t : taxa)
    if (t.Name == name) return &t;
  return nullptr;
}

std::expected<Taxa, std::string> BioGeoRead(std::FILE* f) {
  CSVReaderPtr r(NewCSVReader(f));
  std::optional<Record> head = CSVRead(r.get());
  // Must come before head is used: on failure, an empty input included, head holds nothing.
  if (const char* e = CSVReaderError(r.get())) return std::unexpected("header (data): " + std::string(e));
  int name = -1, lon = -1, lat = -1, catalog = -1;
  // When several columns match the same role, the last one wins.
  for (int i = 0; i < static_cast<int>(head->size()); i++) {
    std::string col = columnName((*head)[i]);
    if (col == "name" || col == "scientificname" || col == "scientific name") name = i;
    else if (col == "lon" || col == "longitude" || col == "long") lon = i;
    else if (col == "lat" || col == "latitude") lat = i;
    else if (col == "catalog" || col == "recordid" || col == "record id") catalog = i;
  }
  if (name < 0 || lon < 0 || lat < 0) {
    std::vector<std::string> missing;
    for (auto [col, want] : {std::pair{name, "Name"}, std::pair{lon, "Longitude"}, std::pair{lat, "Latitude"}})
      if (col < 0) missing.push_back(want);
    return std::unexpected("header (data): incomplete header: " + missingColumns(*head, missing));
  }

  Taxa taxa;
  // Taxon positions by name: one look-up per row, whatever the number of taxa.
  std::unordered_map<std::string, size_t> byName;
  for (;;) {
    std::optional<Record> row = CSVRead(r.get());
    if (const char* e = CSVReaderError(r.get())) {
      // The normal end; a table with only a header gives an empty list.
      if (std::string_view(e) == "EOF") return taxa;
      return std::unexpected(lineMessage(CSVReaderLine(r.get()), e));
    }
    int64_t line = CSVReaderLine(r.get());
    // The indexes taken from the header fit here, since CSVRead refuses a row whose field count
    // differs.
    const std::string& taxonName = (*row)[name];
    // The map keeps positions, not pointers, because push_back may move the taxa; a new name gets
    // the position it is about to fill.
    auto [known, added] = byName.try_emplace(taxonName, taxa.size());
    if (added) taxa.push_back(Taxon{taxonName, {}});
    Taxon* taxon = &taxa[known->second];
    std::string err;
    double x = readReal((*row)[lon], err);
    if (!err.empty()) return std::unexpected(lineMessage(line, "invalid longitude: " + err));
    double y = readReal((*row)[lat], err);
    if (!err.empty()) return std::unexpected(lineMessage(line, "invalid latitude: " + err));
    if (!GeoIsValid(x, y)) return std::unexpected(lineMessage(line, "invalid georeference"));
    GeoRef g;
    g.Lon = x;
    g.Lat = y;
    if (catalog >= 0) g.Catalog = (*row)[catalog];
    taxon->Recs.push_back(std::move(g));
  }
}
