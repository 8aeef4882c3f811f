/*
 * Checks Read, GeoRef::IsValid and DataSet::Taxon on tables held in memory. The table cases share
 * one parameterized test: readText flattens either outcome of Read, data set or error, into one
 * string, so a case is just an input and the exact text wanted. Error texts are compared whole, so
 * rewording a message in Read or in the tsv reader breaks cases here. The last two tests call the
 * validity check and the lookup directly.
 */
#include "biogeo/biogeo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include <fmt/format.h>

namespace biogeo {
namespace {

// Reads a table from text and prints the data set one taxon a line ("name: catalog lon lat; ..."), or
// the error's text.
std::string readText(const std::string& text) {
  // The const_cast only satisfies fmemopen's signature: in mode "r" the buffer is not written.
  std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  // Some C libraries refuse a zero-length buffer, so empty input comes from /dev/null, which ends
  // at once.
  if (text.empty()) f = std::fopen("/dev/null", "r");
  auto d = Read(f);
  // The stream can go before d is used, as the data set holds its own strings and numbers.
  std::fclose(f);
  if (!d) return "error: " + d.error().msg;
  std::string out;
  // Goes through Ls, not Names, whose hash order would make the text unpredictable.
  for (const auto& t : d->Ls) {
    out += "[" + t->Name + "]:";
    // An empty Catalog leaves nothing before the first bar: longitude 1 and latitude 2 without a
    // catalogue print as " |1|2;".
    for (const auto& g : t->Recs) out += fmt::format(" {}|{}|{};", g.Catalog, g.Lon, g.Lat);
    out += "\n";
  }
  return out;
}

// For a table that reads well, want is the listing readText prints, else "error: " and the
// message. A header without rows wants the empty string, which no error can give.
struct Case {
  const char* what;
  std::string in;
  std::string want;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Case's namespace.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class ReadTest : public ::testing::TestWithParam<Case> {};

TEST_P(ReadTest, Table) {
  EXPECT_EQ(readText(GetParam().in), GetParam().want) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Records, ReadTest,
    ::testing::Values(
        Case{"header names in any case, no catalogue",
             "Scientific Name\tLong\tLat\nPuma concolor\t-70.5\t-33.25\n",
             "[Puma concolor]: |-70.5|-33.25;\n"},
        Case{"other header spellings, columns in any order, other columns ignored",
             "LATITUDE\tnotes\tRecordID\tLongitude\tscientificname\r\n10\tx\tA1\t20\tFelis\r\n",
             "[Felis]: A1|20|10;\n"},
        Case{"the later column of a role wins",
             "name\tlon\tlat\tlon\nA\t1\t2\t3\n", "[A]: |3|2;\n"},
        Case{"letter case and white space join one taxon in its first spelling; repeats stay",
             "name\tlon\tlat\tcatalog\n  Puma   concolor \t1\t2\tc1\nPUMA CONCOLOR\t1\t2\tc2\nLynx\t3\t4\tc3\n"
             "puma\u00a0concolor\t5\t6\tc4\n",
             "[Puma concolor]: c1|1|2; c2|1|2; c4|5|6;\n[Lynx]: c3|3|4;\n"},
        Case{"Unicode letter case", "name\tlon\tlat\n\u00c9lan\t1\t2\n\u00e9LAN\t3\t4\n",
             "[\u00c9lan]: |1|2; |3|4;\n"},
        Case{"a longitude that is not a number, third column, fifth row",
             "catalog\tname\tlon\tlat\na\tA\t1\t1\nb\tA\t1\t1\nc\tA\t1\t1\nd\tA\t1\t1\ne\tA\tabc\t1\n",
             "error: (data) row 5, col 3: parsing \"abc\": invalid syntax"},
        Case{"a latitude that is not a number", "name\tlat\tlon\nA\t1,5\t1\n",
             "error: (data) row 1, col 2: parsing \"1,5\": invalid syntax"},
        Case{"exponent notation, a plus sign, bare fractions",
             "name\tlon\tlat\nA\t1.5e1\t-.5\nA\t+2\t3.\n", "[A]: |15|-0.5; |2|3;\n"},
        Case{"trailing blanks are part of the number", "name\tlat\tlon\nA\t1 \t1\n",
             "error: (data) row 1, col 2: parsing \"1 \": invalid syntax"},
        Case{"hexadecimal is no decimal number", "name\tlon\tlat\nA\t0x10\t1\n",
             "error: (data) row 1, col 2: parsing \"0x10\": invalid syntax"},
        Case{"a lone sign", "name\tlon\tlat\nA\t+\t1\n", "error: (data) row 1, col 2: parsing \"+\": invalid syntax"},
        Case{"too big for a double", "name\tlon\tlat\nA\t1e999\t1\n",
             "error: (data) row 1, col 2: parsing \"1e999\": value out of range"},
        Case{"control characters are quoted", "name\tlon\tlat\nA\t\"1\t\x01\"\t1\n",
             "error: (data) row 1, col 2: parsing \"1\\t\\x01\": invalid syntax"},
        Case{"longitude 180 and latitude -90 and 90 are valid", "name\tlon\tlat\nA\t180\t-90\nA\t-179.999\t90\n",
             "[A]: |180|-90; |-179.999|90;\n"},
        Case{"longitude -180", "name\tlon\tlat\nA\t1\t1\nA\t-180\t0\n", "error: (data) row 2: invalid georeference"},
        Case{"longitude 180.5", "name\tlon\tlat\nA\t180.5\t0\n", "error: (data) row 1: invalid georeference"},
        Case{"latitude 90.1", "name\tlon\tlat\nA\t0\t90.1\n", "error: (data) row 1: invalid georeference"},
        Case{"latitude -90.1", "name\tlon\tlat\nA\t0\t-90.1\n", "error: (data) row 1: invalid georeference"},
        Case{"nan", "name\tlon\tlat\nA\tnan\t0\n", "error: (data) row 1: invalid georeference"},
        Case{"NaN latitude", "name\tlon\tlat\nA\t0\tNaN\n", "error: (data) row 1: invalid georeference"},
        Case{"inf", "name\tlon\tlat\nA\tinf\t0\n", "error: (data) row 1: invalid georeference"},
        Case{"-infinity", "name\tlon\tlat\nA\t0\t-infinity\n", "error: (data) row 1: invalid georeference"},
        Case{"an empty name in the last column", "lon\tlat\tname\n1\t2\t\n", "[]: |1|2;\n"},
        Case{"an empty field in a middle column",
             "name\tcatalog\tlon\tlat\nA\tc\t1\t2\nA\t\t1\t2\n",
             "error: (data) row 2: line 3, column 0: wrong number of fields in line (3 fields, the header has 4: an empty cell is read as no field; write a value, or leave the column out)"},
        Case{"blank lines are no rows", "name\tlon\tlat\n\nA\t1\t2\n\n\nA\tx\t2\n",
             "error: (data) row 2, col 2: parsing \"x\": invalid syntax"},
        Case{"a quote inside a field", "name\tlon\tlat\nA\"\t1\t2\n",
             "error: (data) row 1: line 2, column 1: bare \" in non-quoted-field"},
        Case{"header only", "name\tlon\tlat\n", ""},
        Case{"header only, no line end", "Name\tLon\tLat", ""},
        Case{"empty input", "", "error: header (data): EOF"},
        Case{"blank lines only", "\n\n", "error: header (data): EOF"},
        Case{"no latitude column", "name\tlon\tlatitud\nA\t1\t2\n",
             "error: header (data): incomplete header: no \"Latitude\" column; the header has 3 fields \"name\", \"lon\", \"latitud\""},
        Case{"header names are not space-normalised", "scientific  name\tlon\tlat\n",
             "error: header (data): incomplete header: no \"Name\" column; the header has 3 fields \"scientific  name\", \"lon\", \"lat\""},
        Case{"unreadable header", "name\tlon\t\"lat\n", "error: header (data): line 2, column 0: extraneous \" in field"}));

// Tries each bound at its exact value and 0.0001 away, then NaN and infinities. Longitude is open
// at one end: 180 passes and -180 fails, so the meridian they share has one spelling, while both
// poles pass.
TEST(GeoRefTest, IsValid) {
  struct {
    double lon, lat;
    bool want;
  } cases[] = {
      {180, 0, true},          {-180, 0, false},        {-179.9999, 0, true}, {180.0001, 0, false},
      {0, 90, true},           {0, -90, true},          {0, 90.0001, false},  {0, -90.0001, false},
      {std::nan(""), 0, false}, {0, std::nan(""), false}, {INFINITY, 0, false}, {0, -INFINITY, false},
  };
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  for (const auto& c : cases) EXPECT_EQ((GeoRef{"", c.lon, c.lat}.IsValid()), c.want) << c.lon << " " << c.lat;
}

TEST(DataSetTest, TaxonLookup) {
  std::string text = "name\tlon\tlat\nPuma  concolor\t1\t2\nLynx lynx\t1\t2\n";
  std::FILE* f = fmemopen(text.data(), text.size(), "r");
  auto d = Read(f);
  std::fclose(f);
  ASSERT_TRUE(d);
  const Taxon* t = d->Taxon("PUMA CONCOLOR");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Name, "Puma concolor");
  // Compares addresses: the lookup gives the object Ls owns, here the second taxon to appear, not
  // a copy.
  EXPECT_EQ(d->Taxon("lynx lynx"), d->Ls[1].get());
  EXPECT_EQ(d->Taxon("Puma  concolor"), nullptr);  // the query is not space-normalised
  EXPECT_EQ(d->Taxon("Felis"), nullptr);
}

}  // namespace
}  // namespace biogeo
