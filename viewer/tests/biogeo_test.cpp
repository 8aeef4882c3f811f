/*
 * Checks how a table of georeferenced records becomes taxa, from the column names to the final
 * coordinates. Each table row sends its text through read, which gives either the taxa or the
 * error as one string, so a single comparison covers a whole outcome. Messages start with "header
 * (data)" when the column line fails and with "(data): line: N" when a later record does. Number
 * parsing and the coordinate limits are then tested directly, at the values where the answer
 * flips.
 */
#include "biogeo.h"

#include <gtest/gtest.h>

#include "helpers.h"

namespace {

// The taxa as "name: lon,lat[catalog] ...; ", or the message.
std::string read(const std::string& text) {
  File f = openText(text);
  auto taxa = BioGeoRead(f.get());
  if (!taxa) return taxa.error();
  std::string out;
  for (const Taxon& t : *taxa) {
    // The angle brackets make a blank at the end of a name visible: "A " comes out as <A >, a
    // different taxon from <A>.
    out += "<" + t.Name + ">:";
    for (const GeoRef& g : t.Recs) {
      char buf[64];
      // %g keeps six significant digits, just enough for -179.999; a longer coordinate in a new
      // row would be printed rounded.
      std::snprintf(buf, sizeof buf, " %g,%g", g.Lon, g.Lat);
      out += buf;
      // Catalog is optional, so records from a file without that column print no square brackets.
      if (g.Catalog) out += "[" + *g.Catalog + "]";
    }
    out += "; ";
  }
  return out;
}

class BioGeoCase : public testing::TestWithParam<Case> {};

TEST_P(BioGeoCase, Reads) { EXPECT_EQ(read(GetParam().in), GetParam().want) << GetParam().what; }

INSTANTIATE_TEST_SUITE_P(
    Table, BioGeoCase,
    testing::Values(
        Case{"no catalogue column", "name\tlon\tlat\nA b\t1\t2\nA b\t3\t4\n", "<A b>: 1,2 3,4; "},
        Case{"catalogue column and other names, any order, any case",
             " Record ID\tLATITUDE\tJunk\tScientific Name\tLong\n7\t-5\tx\tA\t10\n", "<A>: 10,-5[7]; "},
        Case{"alternative names", "catalog\tscientificname\tlongitude\tlat\nc1\tA\t1\t2\n", "<A>: 1,2[c1]; "},
        Case{"last matching column counts", "name\tlon\tlat\tlon\nA\t1\t2\t3\n", "<A>: 3,2; "},
        Case{"names differing in case or blanks are different taxa", "name\tlon\tlat\nA\t1\t1\na\t2\t2\nA \t3\t3\n",
             "<A>: 1,1; <a>: 2,2; <A >: 3,3; "},
        Case{"comma, blank-ended and empty coordinates", "name\tlon\tlat\nA\t-12,5\t12 N\nB\t\"\"\t-\n",
             "<A>: -12.5,12; <B>: 0,0; "},
        Case{"bounds: 180 and both poles valid", "name\tlon\tlat\nA\t180\t90\nA\t-179.999\t-90\n",
             "<A>: 180,90 -179.999,-90; "},
        Case{"header only", "name\tlon\tlat\n", ""},
        Case{"byte-order mark and CR LF, as spreadsheets save", "\xef\xbb\xbf" "name\tlon\tlat\r\nA\t1\t2\r\n", "<A>: 1,2; "},
        Case{"comma-separated", "name,lon,lat\nA,1,2\n",
             "header (data): incomplete header: no \"Name\", \"Longitude\" or \"Latitude\" column; the header has one "
             "field \"name,lon,lat\": is the file tab-separated?"},
        Case{"carriage returns only", "name\tlon\tlat\rA\t1\t2\r",
             "header (data): line ends are carriage returns only; convert the file to LF or CR LF line ends"},
        Case{"empty file", "", "header (data): EOF"},
        Case{"missing latitude column", "name\tlon\tlatitud\nA\t1\t2\n", "header (data): incomplete header: no \"Latitude\" column; the header has 3 fields \"name\", \"lon\", \"latitud\""},
        Case{"longitude -180", "name\tlon\tlat\nA\t1\t1\nA\t-180\t0\n", "(data): line: 3, invalid georeference"},
        Case{"latitude past a pole", "name\tlon\tlat\nA\t0\t90.5\n", "(data): line: 2, invalid georeference"},
        Case{"letter right after digits", "name\tlon\tlat\n#c\nA\t12N\t0\n",
             "(data): line: 3, invalid longitude: invalid number value"},
        Case{"exponent in latitude", "name\tlon\tlat\nA\t1\t1e1\n",
             "(data): line: 2, invalid latitude: invalid number value"},
        Case{"wrong field count, line where the record ends", "name\tlon\tlat\nA\t1\t2\n\"B\n\"\t1\n",
             "(data): line: 4, wrong number of fields in line (2 fields, the header has 3: an empty cell is read as no field; write a value, or leave the column out)"}));

// A number is an optional minus and digits with at most one point or comma, ended by a blank or
// the end of the text. Text without digits is 0 and no error; " 1" is 0 too, because the blank
// ends the number before its first digit. The whole part may reach 2147483647, while a long
// fraction does not overflow.
TEST(ReadReal, Numbers) {
  struct {
    const char* in;
    double want;
    bool ok;
  } cases[] = {
      {"", 0, true},         {"-", 0, true},          {".", 0, true},          {",", 0, true},
      {"-12,5", -12.5, true}, {"12 N", 12, true},     {"3.25\tx", 3.25, true}, {"-0.5", -0.5, true},
      {"12N", 0, false},     {"+1", 0, false},        {"1.2.3", 0, false},     {"1,2.3", 0, false},
      {"1e5", 0, false},     {"--1", 0, false},       {"1-", 0, false},        {" 1", 0, true},
      {"2147483647", 2147483647.0, true},             {"2147483648", 0, false},
      {"99999999999999999999999999", 0, false},
      {"1.00000000000000000000000000000000000000000000000000000000000000000000000000001", 1, true},
      {"0.1234567890123456789012345678901234567890", 0.123456789012345678, true},
  };
  for (const auto& c : cases) {
    // Must be new for each row: an empty err is the only sign of success, so a message left from
    // an earlier row would fail the next good one.
    std::string err;
    double v = readReal(c.in, err);
    EXPECT_EQ(err.empty(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.want) << c.in;
    } else {
      EXPECT_EQ(err, "invalid number value") << c.in;
    }
  }
}

// Longitude comes first. Its range leaves out -180 but includes 180, so the meridian both stand
// for has one valid value; latitude includes both poles.
TEST(GeoIsValid, Bounds) {
  EXPECT_FALSE(GeoIsValid(-180, 0));
  EXPECT_TRUE(GeoIsValid(180, 0));
  EXPECT_TRUE(GeoIsValid(0, 90));
  EXPECT_TRUE(GeoIsValid(0, -90));
  EXPECT_FALSE(GeoIsValid(180.0001, 0));
  EXPECT_FALSE(GeoIsValid(0, -90.0001));
}

}  // namespace
