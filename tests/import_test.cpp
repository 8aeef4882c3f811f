// tx.in as a user meets it: the bundled example downloads in each of their forms, the report, the table
// going on through tx.ck and the analysis commands, and bad input leaving every output as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"

namespace {

using harness::Scratch;

std::string gbif(const std::string& name) { return harness::ExampleDir() + "/gbif/" + name; }

// Reads the file in binary so that carriage returns, zip archives and images come back byte for
// byte. A file that can't be opened gives an empty string, not an error, so a wrong path shows up
// only in the comparison that uses the text.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The first three columns of a table, line ends dropped.
std::string firstColumns(const std::string& table) {
  // Works on one line at a time and ends each with a bare newline, so a table written with CR LF
  // and one written with LF alone compare equal when their first three columns do.
  std::istringstream in(table);
  std::string line, out;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t cut = 0;
    // Each pass moves cut to the next tab, starting one past the last one found except on the
    // first pass, so an empty first column still counts. For "Nothofagus pumilio", "-73.0",
    // "-51.0" and a catalog number, cut goes 18, 24, 30 and the first 30 characters are kept. A
    // line with fewer than three tabs ends with npos and is kept whole.
    for (int i = 0; i < 3 && cut != std::string::npos; i++) cut = line.find('\t', cut + (i ? 1 : 0));
    out += line.substr(0, cut) + "\n";
  }
  return out;
}

// The report expected for the example download with no options. Its counts balance: the reasons
// for dropping add up to 17, and with the 67 kept that makes the 84 read. A change to the example
// rows has to keep that sum. The taxa listed account for 12 of the 17, and the two rows without a
// name have no taxon to be listed under.
const char* kReport =
    "rows read                    84\n"
    "rows kept                    67\n"
    "no name                       2\n"
    "no coordinates                3\n"
    "out of range                  1\n"
    "absent                        2\n"
    "basis of record               2\n"
    "flagged                       2\n"
    "zero coordinates              1\n"
    "equal coordinates             1\n"
    "uncertain                     0\n"
    "duplicate                     3\n"
    "not in the trees              0\n"
    "taxa with most records dropped:\n"
    "         2  Nothofagus pumilio\n"
    "         2  Nothofagus obliqua\n"
    "         1  Nothofagus betuloides\n"
    "         1  Nothofagus dombeyi\n"
    "         1  Nothofagus alpina\n"
    "         1  Nothofagus glauca\n"
    "         1  Nothofagus alessandrii\n"
    "         1  Nothofagus moorei\n"
    "         1  Nothofagus gunnii\n"
    "         1  Nothofagus fusca\n";

// The run on the simple download is checked against literal text, then serves as the reference for
// the other forms, which must match its table byte for byte. That first run is therefore asserted,
// since nothing after it means much if it fails.
TEST(Import, EveryFormOfTheExampleDownloadGivesOneTable) {
  Scratch s;
  auto simple = harness::Run(s.Dir(), {"tx.in", "-i", gbif("simple-download.zip")});
  ASSERT_EQ(simple.code, 0) << simple.err;
  // Without -o and --report the table goes to standard output and the report to standard error, so
  // each can be compared alone.
  EXPECT_EQ(simple.err, kReport);
  EXPECT_TRUE(simple.out.starts_with("Name\tLongitude\tLatitude\tCatalog\r\n"
                                     "Nothofagus pumilio\t-73.0\t-51.0\t9000000001\r\n"))
      << simple.out.substr(0, 200);
  // A species outside Nothofagus is kept because no --taxa was given; the report's "not in the
  // trees" count is 0 for the same reason.
  EXPECT_NE(simple.out.find("Fagus sylvatica\t10.45\t51.17\t9000000084\r\n"), std::string::npos);

  // The archive, its unpacked core file and its meta.xml are three ways of naming the same data,
  // so both the table and the report must come out the same.
  for (const std::string& in : {gbif("darwin-core-archive.zip"), gbif("darwin-core-archive/occurrence.txt"),
                                gbif("darwin-core-archive/meta.xml")}) {
    auto r = harness::Run(s.Dir(), {"tx.in", "-i", in});
    EXPECT_EQ(r.code, 0) << in << ": " << r.err;
    EXPECT_EQ(r.out, simple.out) << in;
    EXPECT_EQ(r.err, kReport) << in;
  }
  // The unpacked core on standard input has no meta.xml beside it: its header names the columns.
  auto piped = harness::Run(s.Dir(), {"tx.in"}, slurp(gbif("darwin-core-archive/occurrence.txt")));
  EXPECT_EQ(piped.code, 0) << piped.err;
  EXPECT_EQ(piped.out, simple.out);
}

TEST(Import, ReportTableAndTerminalsWithoutRecords) {
  Scratch s;
  // A tree with a terminal the download has no record of.
  // Terminals are compared with names as tx.ck suggests names: case, underscores and blanks do not count.
  // The records of a name the analyses would not join to its terminal are kept under the terminal's name.
  s.Put("trees.tab", "Tree\tNode\tAncestor\tTerminal\r\nt\t0\t-1\t\r\nt\t1\t0\tnothofagus_PUMILIO\r\n"
                     "t\t2\t0\tNothofagus nova\r\n");
  // The --taxa option is given no file here, so the terminals come from the trees.tab put in the
  // folder. With --basis all, the basis of record count falls from 2 to 0.
  auto r = harness::Run(s.Dir(), {"tx.in", "-i", gbif("simple-download.zip"), "--taxa", "--report", "rep.tab",
                                  "--basis", "all", "-o", "out.tab"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Both streams stay empty because -o and --report send the table and the report to files.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // The counts still balance with the tree applied: 5 kept, 66 not in the trees and 13 dropped for
  // other reasons make 84. The last row names the terminal that got no record.
  EXPECT_EQ(s.Get("rep.tab"),
            "Section\tName\tRecords\r\n"
            "rows\tread\t84\r\nrows\tkept\t5\r\n"
            "dropped\tno name\t2\r\ndropped\tno coordinates\t3\r\ndropped\tout of range\t1\r\n"
            "dropped\tabsent\t2\r\ndropped\tbasis of record\t0\r\ndropped\tflagged\t2\r\n"
            "dropped\tzero coordinates\t1\r\ndropped\tequal coordinates\t1\r\ndropped\tuncertain\t0\r\n"
            "dropped\tduplicate\t1\r\ndropped\tnot in the trees\t66\r\n"
            "taxon\tNothofagus obliqua\t6\r\ntaxon\tNothofagus antarctica\t5\r\n"
            "taxon\tNothofagus betuloides\t5\r\ntaxon\tNothofagus dombeyi\t5\r\n"
            "taxon\tNothofagus menziesii\t5\r\ntaxon\tNothofagus fusca\t5\r\n"
            "taxon\tNothofagus solandri\t5\r\ntaxon\tNothofagus alpina\t4\r\n"
            "taxon\tNothofagus cunninghamii\t4\r\ntaxon\tNothofagus moorei\t4\r\n"
            "terminal\tNothofagus nova\t0\r\n");
  EXPECT_EQ(firstColumns(s.Get("out.tab")),
            "Name\tLongitude\tLatitude\nnothofagus_PUMILIO\t-73.0\t-51.0\nnothofagus_PUMILIO\t-71.4\t-41.1\n"
            "nothofagus_PUMILIO\t-68.5\t-54.8\nnothofagus_PUMILIO\t-71.9\t-39.4\nnothofagus_PUMILIO\t-72.1\t-45.9\n");
  // And the table holds records of every terminal but the one the report names.
  s.Put("records.tab", s.Get("out.tab"));
  // The imported table was put under the name records.tab because tx.ck is run without naming its
  // inputs. Nothofagus nova must be mentioned, while PUMILIO must not, which shows that its
  // records were joined to the terminal despite the spelling.
  auto ck = harness::Run(s.Dir(), {"tx.ck"});
  EXPECT_NE(ck.out.find("Nothofagus nova"), std::string::npos) << ck.out;
  EXPECT_EQ(ck.out.find("PUMILIO"), std::string::npos) << ck.out;
}

TEST(Import, TheImportedTableRunsThroughTheAnalysis) {
  Scratch ref, imp;
  // Both folders get the same trees, so any difference in the results can come only from the
  // records table.
  for (const Scratch* s : {&ref, &imp}) s->Put("trees.tab", slurp(harness::ExampleDir() + "/trees.tab"));
  ref.Put("records.tab", slurp(harness::ExampleDir() + "/records.tab"));
  auto r = harness::Run(imp.Dir(), {"tx.in", "-i", gbif("simple-download.zip"), "--taxa", "--max-uncertainty",
                                    "10000", "-o", "records.tab"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Only names and coordinates are compared, so other columns and the line ends may differ between
  // the bundled table and the imported one.
  EXPECT_EQ(firstColumns(imp.Get("records.tab")), firstColumns(ref.Get("records.tab")));

  std::string checks[2];
  for (const Scratch* s : {&ref, &imp}) {
    auto ck = harness::Run(s->Dir(), {"tx.ck"});
    EXPECT_EQ(ck.code, 0) << ck.err;
    // The comparison picks the slot: 0 for the bundled records, 1 for the imported ones.
    checks[s == &imp] = ck.out + ck.err;
    // The fixed seed makes the two runs comparable; with different random draws, recs.tab could
    // differ even for equal records.
    auto flip = harness::Run(s->Dir(), {"ev.flip", "--seed", "7", "-r", "3", "-o", "recs.tab"});
    ASSERT_EQ(flip.code, 0) << flip.err;
    auto map = harness::Run(s->Dir(), {"ev.map", "-i", "recs.tab"});
    ASSERT_EQ(map.code, 0) << map.err;
  }
  EXPECT_EQ(checks[1], checks[0]);
  EXPECT_EQ(imp.Get("recs.tab"), ref.Get("recs.tab"));
  // The lists must agree before files are compared by name, because Get returns an empty string
  // for a missing file. Only the images are then compared whole, as records.tab itself may differ
  // beyond its first three columns.
  ASSERT_EQ(imp.List(), ref.List());
  for (const auto& name : ref.List())
    if (name.ends_with(".png")) {
      EXPECT_EQ(imp.Get(name), ref.Get(name)) << name;
    }
}

TEST(Import, BadInputWritesNothing) {
  Scratch s;
  std::string zip = slurp(gbif("simple-download.zip"));
  // A zip archive keeps its directory at the end, so cutting the last 100 bytes leaves the
  // entries' data in front but nothing to find them by.
  s.Put("truncated.zip", zip.substr(0, zip.size() - 100));
  s.Put("plain.tab", "Name\tLongitude\tLatitude\nA\t1\t2\n");
  std::filesystem::create_directories(s.Dir() / "bad-meta");
  s.Put("bad-meta/meta.xml", "<archive><core>");
  s.Put("bad-meta/occurrence.txt", "x\n");
  std::filesystem::create_directories(s.Dir() / "csv");
  s.Put("csv/meta.xml",
        "<archive><core fieldsTerminatedBy=',' fieldsEnclosedBy='&quot;' ignoreHeaderLines='1'>"
        "<files><location>occurrence.txt</location></files><field index='0' term='species'/>"
        "<field index='1' term='decimalLongitude'/><field index='2' term='decimalLatitude'/></core></archive>");
  s.Put("csv/occurrence.txt", "species,decimalLongitude,decimalLatitude\n\"A x\",1,2\n\"B, y,3,4\nC,5,6\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input, err;
  };
  // Each case gives the whole expected message, so a change of wording in the program has to be
  // made here too.
  const Case cases[] = {
      {"truncated zip", {"-i", "truncated.zip"}, "",
       "tx.in: truncated.zip: not a readable zip archive: Not a zip archive\n"},
      {"records table", {"-i", "plain.tab"}, "",
       "tx.in: plain.tab: no decimalLongitude and decimalLatitude columns: not a table of occurrences\n"},
      {"meta.xml not well-formed", {"-i", "bad-meta/occurrence.txt"}, "",
       "tx.in: bad-meta/meta.xml: not well-formed XML (line 1: no element found)\n"},
      {"quote left open", {"-i", "csv/occurrence.txt"}, "",
       "tx.in: csv/occurrence.txt: line 3: field 1 opens a quote (\") that is not closed before the end of the file\n"},
      {"zip on standard input", {}, zip, "tx.in: standard input: a zip archive is read from a file (-i file)\n"},
      {"missing file", {"-i", "none.zip"}, "", "tx.in: open none.zip: no such file or directory\n"},
  };
  for (const auto& c : cases) {
    // Both outputs are filled afresh for each case, so a run that empties or replaces them before
    // finding the fault in its input is caught.
    s.Put("out.tab", "old\n");
    s.Put("rep.tab", "old report\n");
    std::vector<std::string> args = {"tx.in"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto toStdout = harness::Run(s.Dir(), args, c.input);
    EXPECT_EQ(toStdout.code, 1) << c.name;
    EXPECT_EQ(toStdout.out, "") << c.name;
    EXPECT_EQ(toStdout.err, c.err) << c.name;
    // The same arguments run again with output files added, after the first run showed that
    // nothing reaches standard output.
    args.insert(args.end(), {"-o", "out.tab", "--report", "rep.tab"});
    auto toFile = harness::Run(s.Dir(), args, c.input);
    EXPECT_EQ(toFile.code, 1) << c.name;
    EXPECT_EQ(s.Get("out.tab"), "old\n") << c.name;
    EXPECT_EQ(s.Get("rep.tab"), "old report\n") << c.name;
  }
  // A mistake in the command line exits with 2, while input or option values that are refused exit
  // with 1.
  auto stray = harness::Run(s.Dir(), {"tx.in", "plain.tab"});
  EXPECT_EQ(stray.code, 2);
  // Only the first line is compared, leaving the text after it free to change. If there is no line
  // end, npos + 1 wraps to 0 and the empty string fails the comparison.
  EXPECT_EQ(stray.err.substr(0, stray.err.find('\n') + 1),
            "unexpected argument \"plain.tab\": read a download with -i file\n");
  // The table plain.tab would be refused as well, so the message about the option shows that
  // options are checked before the input is read.
  auto neg = harness::Run(s.Dir(), {"tx.in", "-i", "plain.tab", "--max-uncertainty", "-1"});
  EXPECT_EQ(neg.code, 1);
  EXPECT_EQ(neg.err, "tx.in: --max-uncertainty should be 0 or more meters\n");
  // The report written over the table would leave the report alone.
  s.Put("out.tab", "old\n");
  // The two paths are spelled differently on purpose: outputs must be compared as files, not as
  // text.
  auto same =
      harness::Run(s.Dir(), {"tx.in", "-i", gbif("simple-download.zip"), "-o", "out.tab", "--report", "./out.tab"});
  EXPECT_EQ(same.code, 1);
  EXPECT_EQ(same.err, "tx.in: outputs out.tab and ./out.tab are the same file: give each output a file of its own\n");
  EXPECT_EQ(s.Get("out.tab"), "old\n");
}

// A result that the report shows only as counts, and that was surely not meant, is warned of after it:
// the command still succeeds and writes what it kept.
TEST(Import, WarningsOfWhatNothingMatched) {
  Scratch s;
  s.Put("trees.tab", "Tree\tNode\tAncestor\tTerminal\nt\t0\t-1\t\nt\t1\t0\tPuma concolor\nt\t2\t0\tLynx rufus\n");
  s.Put("d.tsv", "species\tscientificName\tdecimalLongitude\tdecimalLatitude\tbasisOfRecord\n"
                 "Puma concolor\tPuma concolor (Linnaeus, 1771)\t-100\t40\tPRESERVED_SPECIMEN\n"
                 "Puma concolor\tPuma concolor (Linnaeus, 1771)\t-101\t41\tHUMAN_OBSERVATION\n"
                 "Lynx rufus\tLynx rufus (Schreber, 1777)\t-102\t42\tPRESERVED_SPECIMEN\n");
  // The fossil has no coordinates: its kind is still one a record is of.
  s.Put("fossil.tsv", "species\tdecimalLongitude\tdecimalLatitude\tbasisOfRecord\n"
                      "Puma concolor\t-100\t40\tPRESERVED_SPECIMEN\nLynx rufus\t\t\tFOSSIL_SPECIMEN\n");
  s.Put("nobasis.tsv", "species\tdecimalLongitude\tdecimalLatitude\nPuma concolor\t-100\t40\n");
  s.Put("header.tsv", "species\tdecimalLongitude\tdecimalLatitude\r\n");
  // Saved in ISO-8859-1: the two names are one for every reader of the records table.
  s.Put("latin1.tsv",
        "species\tdecimalLongitude\tdecimalLatitude\nAbi\xe9s x\t1\t2\nAbi\xe8s x\t3\t4\nAbies y\t5\t6\n");
  const std::string w = "tx.in: warning: ";
  // The 3 is the number of rows in d.tsv, so adding a row there changes this text.
  const std::string none = w + "no record kept of the 3 read: the records table is empty\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string warnings;
  };
  // PreservedSpecimen matches PRESERVED_SPECIMEN, so case and underscores don't count in a kind.
  // In the Latin-1 case the bytes E9 and E8 both turn into the replacement character, which makes
  // two names one; "Abies y" is plain ASCII and isn't counted.
  const Case cases[] = {
      {"a misspelt kind", {"--basis", "PRESERVED_SPECIMN"},
       w + "--basis \"PRESERVED_SPECIMN\": no record is of this kind (the records are PRESERVED_SPECIMEN, "
           "HUMAN_OBSERVATION); is it misspelt?\n" + none},
      {"one kind of two matched", {"--basis", "PreservedSpecimen, FOSSIL_SPECIMEN"},
       w + "--basis \"FOSSIL_SPECIMEN\": no record is of this kind (the records are PRESERVED_SPECIMEN, "
           "HUMAN_OBSERVATION); is it misspelt?\n"},
      {"every kind matched", {"--basis", "preserved_specimen,HUMAN_OBSERVATION"}, ""},
      {"every kind", {"--basis", "all"}, ""},
      {"a kind whose records another rule drops",
       {"-i", "fossil.tsv", "--basis", "PRESERVED_SPECIMEN,FOSSIL_SPECIMEN"},
       ""},
      {"no basis column", {"-i", "nobasis.tsv", "--basis", "PRESERVED_SPECIMEN"},
       w + "the input has no basisOfRecord column: --basis keeps every record\n"},
      {"names with authors", {"--taxa", "--name", "scientificName"},
       w + "3 records dropped as not in the trees have a terminal's name with more after it "
           "(\"Puma concolor (Linnaeus, 1771)\" for \"Puma concolor\"): names with their authors? GBIF's "
           "species column holds the names without them (--name species, the default)\n" + none},
      {"names without authors", {"--taxa"}, ""},
      {"names not in UTF-8", {"-i", "latin1.tsv"},
       w + "2 names of the input hold bytes that are not UTF-8, which the records table reads as \"\ufffd\" "
           "(\"Abi\ufffds x\"): is the input in ISO-8859-1 or windows-1252? Convert it to UTF-8 (or give an "
           "archive's meta.xml its encoding)\n"},
      {"a header alone", {"-i", "header.tsv"}, w + "the input holds no record: the records table is empty\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"tx.in", "-i", "d.tsv", "-o", "out.tab", "--report", "rep.tab"};
    // The arguments of a case come after the defaults, so a case with its own -i replaces d.tsv:
    // the last one given wins.
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = harness::Run(s.Dir(), args);
    EXPECT_EQ(r.code, 0) << c.name;
    // The report goes to rep.tab, which leaves only warnings on standard error; an empty string
    // means that the case must give none.
    EXPECT_EQ(r.err, c.warnings) << c.name;
  }
}

}  // namespace
