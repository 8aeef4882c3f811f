// Feeds arbitrary bytes to the occurrence import as a table (GBIF's row rules, the columns by name, the
// cleaning rules), or as a comma-separated core file with quotes for enclosure: a report or an error, never
// a crash. What it keeps must be what the records table reads: a name, and coordinates in range; the
// counts must add up.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "occurrence/occurrence.h"
#include "tsv/tsv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  occurrence::Options opt;
  // The first byte picks the options, so every rule is reached.
  if (size > 0) {
    opt.keepDuplicates = data[0] & 1;
    opt.maxUncertainty = (data[0] & 2) ? 100 : -1;
    if (data[0] & 4) opt.basis = {"all"};
    opt.taxa = data[0] & 8;
    opt.terminals = {"a", "B c"};
  }
  // Its bit 16 reads the text as a comma-separated core file with an enclosure, as a meta.xml describes it.
  occurrence::Core csv;
  csv.location = "occurrence.txt";
  csv.separator = ',';
  csv.enclosure = '"';
  csv.headerLines = 1;
  csv.fields = {{0, "gbifID"}, {1, "species"}, {2, "decimalLongitude"}, {3, "decimalLatitude"},
                {4, "occurrenceStatus"}, {5, "basisOfRecord"}, {6, "issue"}, {7, "coordinateUncertaintyInMeters"}};
  const occurrence::Core* core = size > 0 && (data[0] & 16) ? &csv : nullptr;
  auto src = occurrence::TextSource(text);
  int64_t kept = 0;
  auto rep = occurrence::ImportTable(*src, core, "fuzz", opt, [&](const occurrence::Record& r) {
    kept++;
    auto lon = tsv::ParseReal(r.lon), lat = tsv::ParseReal(r.lat);
    if (r.name.empty() || !lon || !lat || !(*lon > -180 && *lon <= 180 && *lat >= -90 && *lat <= 90)) std::abort();
  });
  if (!rep) return 0;
  int64_t sum = rep->kept;
  for (int64_t d : rep->dropped) sum += d;
  if (sum != rep->read || kept != rep->kept || rep->topDropped.size() > 10) std::abort();
  return 0;
}
