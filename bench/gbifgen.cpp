// gbifgen ROWS DISTINCT [SEED]: writes to standard output a GBIF simple download of ROWS rows (the 50
// tab-separated columns of a real one, with values of realistic width) whose rows repeat DISTINCT records
// (species and coordinates); DISTINCT 0 makes every record distinct. One row in twenty carries a fault of
// a kind real downloads have (no coordinates, zero coordinates, a fossil, an absent record, a flag).
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

const char* kHeader =
    "gbifID\tdatasetKey\toccurrenceID\tkingdom\tphylum\tclass\torder\tfamily\tgenus\tspecies\t"
    "infraspecificEpithet\ttaxonRank\tscientificName\tverbatimScientificName\tverbatimScientificNameAuthorship\t"
    "countryCode\tlocality\tstateProvince\toccurrenceStatus\tindividualCount\tpublishingOrgKey\tdecimalLatitude\t"
    "decimalLongitude\tcoordinateUncertaintyInMeters\tcoordinatePrecision\televation\televationAccuracy\tdepth\t"
    "depthAccuracy\teventDate\tday\tmonth\tyear\ttaxonKey\tspeciesKey\tbasisOfRecord\tinstitutionCode\t"
    "collectionCode\tcatalogNumber\trecordNumber\tidentifiedBy\tdateIdentified\tlicense\trightsHolder\trecordedBy\t"
    "typeStatus\testablishmentMeans\tlastInterpreted\tmediaType\tissue\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gbifgen ROWS DISTINCT [SEED]\n");
    return 2;
  }
  const uint64_t rows = std::strtoull(argv[1], nullptr, 10);
  const uint64_t distinct = std::strtoull(argv[2], nullptr, 10);
  const uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  static char buf[1 << 20];
  std::setvbuf(stdout, buf, _IOFBF, sizeof buf);
  std::fputs(kHeader, stdout);
  for (uint64_t i = 0; i < rows; i++) {
    const uint64_t h = mix(i ^ (seed << 40));
    const uint64_t rec = distinct ? h % distinct : i;
    const uint64_t r = mix(rec + seed);
    const uint64_t sp = r % 5000;  // species
    // Coordinates of the record: 4 decimals, as most publishers write them.
    double lat = -60 + static_cast<double>((r >> 13) % 1400000) / 10000.0;
    double lon = -179.9 + static_cast<double>((r >> 33) % 3598000) / 10000.0;
    const char* basis = "PRESERVED_SPECIMEN";
    const char* status = "PRESENT";
    const char* issue = "GEODETIC_DATUM_ASSUMED_WGS84;INSTITUTION_MATCH_FUZZY";
    char latText[32], lonText[32];
    std::snprintf(latText, sizeof latText, "%.4f", lat);
    std::snprintf(lonText, sizeof lonText, "%.4f", lon);
    switch (h % 100) {
      case 0: latText[0] = lonText[0] = 0; break;
      case 1: std::snprintf(latText, sizeof latText, "0.0"), std::snprintf(lonText, sizeof lonText, "0.0"); break;
      case 2: basis = "FOSSIL_SPECIMEN"; break;
      case 3: status = "ABSENT"; break;
      case 4: issue = "COUNTRY_COORDINATE_MISMATCH;GEODETIC_DATUM_ASSUMED_WGS84"; break;
      default: break;
    }
    std::printf(
        "%" PRIu64 "\t7d1b6f8c-%04" PRIx64 "-4e2a-9c3b-5f0a1e2d3c4b\turn:catalog:EXAMPLE:HERB:%" PRIu64
        "\tPlantae\tTracheophyta\tMagnoliopsida\tFagales\tNothofagaceae\tGenus%" PRIu64 "\tGenus%" PRIu64
        " species%" PRIu64 "\t\tSPECIES\tGenus%" PRIu64 " species%" PRIu64 " (Author) Other, 1899\tGenus%" PRIu64
        " species%" PRIu64 "\t(Author) Other, 1899\tAR\tNear the river, %" PRIu64 " km north of the town\tProvince\t%s"
        "\t1\t1a2b3c4d-0000-4000-8000-00000000%04" PRIu64 "\t%s\t%s\t%" PRIu64 ".0\t\t%" PRIu64 ".0\t\t\t\t"
        "2019-%02" PRIu64 "-%02" PRIu64 "T00:00:00\t%" PRIu64 "\t%" PRIu64 "\t2019\t%" PRIu64 "\t%" PRIu64
        "\t%s\tEXH\tHERB\tEXH%" PRIu64 "\t%" PRIu64 "\tA. Collector\t2020-01-01T00:00:00\tCC_BY_4_0\t"
        "Example Herbarium\tA. Collector; B. Collector\t\t\t2026-12-01T10:11:12.345Z\tStillImage\t%s\n",
        1000000000 + i, h % 10000, i, sp % 300, sp % 300, sp, sp % 300, sp, sp % 300, sp, h % 50, status, h % 10000,
        latText, lonText, 10 + h % 5000, 100 + h % 2000, 1 + h % 12, 1 + h % 28, 1 + h % 28, 1 + h % 12,
        3000000 + sp, 3000000 + sp, basis, i, h % 100000, issue);
  }
  return std::fclose(stdout) == 0 ? 0 : 1;
}
