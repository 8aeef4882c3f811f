/*
 * Checks the occurrence import from the bottom up: splitting text into rows, parsing meta.xml,
 * cleaning records, and telling from its content what a file on disk holds. The lower levels run
 * on texts in memory, where small helpers flatten a whole result into one string, so that a case
 * is an input beside the string wanted. The last level writes plain files and zip archives into a
 * directory made for the test and imports them by path. Most tests are tables of cases whose name
 * is printed when a comparison fails. Error messages are mostly compared whole, so a change of
 * wording in the reader or the importer has to be made here as well.
 */
#include "occurrence/occurrence.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using occurrence::Options;
using occurrence::Record;
using occurrence::Report;

// The rows of a text as "[a|b]" joined, then "!error" when the read failed; with lines, each row is
// preceded by the line number it starts on, and so is the error.
std::string rowsOf(const std::string& text, size_t upto = SIZE_MAX, char sep = '\t',
                   std::optional<char> enc = std::nullopt, bool lines = false) {
  // The reader keeps a reference to the source and the source reads a text held elsewhere, so both
  // have to live until the loop below is done.
  auto src = occurrence::TextSource(text);
  occurrence::RowReader r(*src, sep, enc);
  std::vector<std::string_view> f;
  std::string out;
  for (;;) {
    auto ok = r.Next(f, upto);
    // Rows read before a failure stay in front of the error, which shows that they were delivered.
    // Line() is asked after the failed call, so the reader must have moved on to the failing row
    // by then.
    if (!ok) return out + (lines ? std::to_string(r.Line()) : "") + "!" + ok.error().msg;
    // Two levels of result: a failed Next was handled above, and a successful one that holds false
    // is the end of the input.
    if (!*ok) return out;
    std::string row;
    // The views last until the next call of Next, so they are copied into row here. A row without
    // fields and a row of one empty field both come out as "[]".
    for (size_t i = 0; i < f.size(); i++) row += (i ? "|" : "") + std::string(f[i]);
    out += (lines ? std::to_string(r.Line()) : "") + "[" + row + "]";
  }
}

// The rules without an enclosure. Whether a CR ends a line depends on the first line: "a\rb\tc\n"
// has an LF, so its CR is text, while "a\tb\rc\r\rd" has none and splits at every CR, the doubled
// one giving an empty line that is no record.
TEST(RowReader, ReadsByGbifRules) {
  struct Case {
    const char* name;
    std::string in, want;
    // How many fields are asked for; cases that leave it out get them all.
    size_t upto = SIZE_MAX;
  };
  // Byte-order marks stand in literals of their own because a hex escape takes every hex digit
  // after it: written in one literal, "\xbf" followed by "a" would be read as a single escape,
  // \xbfa.
  const Case cases[] = {
      {"plain", "a\tb\nc\td\n", "[a|b][c|d]"},
      {"empty fields kept", "a\t\tb\n\tx\t\n", "[a||b][|x|]"},
      {"crlf", "a\tb\r\nc\r\n", "[a|b][c]"},
      {"lone cr stays", "a\rb\tc\n", "[a\rb|c]"},
      {"last line without end", "a\nb", "[a][b]"},
      {"empty lines are no records", "a\n\n\r\nb\n", "[a][b]"},
      {"quotes unwrapped", "\"a b\"\tc\n", "[a b|c]"},
      {"doubled quote inside", "\"a \"\"b\"\"\"\tc\n", "[a \"b\"|c]"},
      {"quotes inside an unquoted field stay", "a\"b\t\"c\n", "[a\"b|\"c]"},
      {"a lone quote stays", "\"\tx\n", "[\"|x]"},
      {"two quotes are an empty field", "\"\"\tx\n", "[|x]"},
      {"no newline inside quotes", "\"a\nb\"\n", "[\"a][b\"]"},
      {"leading blanks kept", "  a \tb\n", "[  a |b]"},
      {"only the fields wanted", "a\tb\tc\td\n", "[a|b]", 2},
      {"no field wanted", "a\tb\n", "[]", 0},
      {"empty input", "", ""},
      {"a byte-order mark skipped", "\xef\xbb\xbf" "a\tb\n", "[a|b]"},
      {"only at the start", "a\n\xef\xbb\xbf" "b\n", "[a][\xef\xbb\xbf" "b]"},
      {"a byte-order mark alone", "\xef\xbb\xbf", ""},
      {"the start of one is text", "\xef\xbb" "a\n", "[\xef\xbb" "a]"},
      {"utf-16", "\xff\xfe" "a\n", "!the file is in UTF-16: save it as UTF-8"},
      {"big-endian utf-16", "\xfe\xff" "a\n", "!the file is in UTF-16: save it as UTF-8"},
      {"lone cr line ends", "a\tb\rc\r\rd", "[a|b][c][d]"},
      {"and a byte-order mark", "\xef\xbb\xbf" "a\rb\r", "[a][b]"},
  };
  for (const auto& c : cases) EXPECT_EQ(rowsOf(c.in, c.upto), c.want) << c.name;
  // The two halves of the quoted field hold one quote each, so neither is wrapped in quotes and
  // both keep theirs: four fields, of which the second is "b with its opening quote and the third
  // c" with its closing one.
  EXPECT_EQ(rowsOf("a,\"b,c\",d\n", SIZE_MAX, ','), "[a|\"b|c\"|d]") << "a separator inside quotes still splits";
}

// The tail of the message for an enclosure still open at the end of the input. It starts with a
// blank because the cases put "field N" in front of it. Reaching the length limit has another
// wording, tested separately.
const std::string kUnclosed = " opens a quote (\") that is not closed before the end of the file";

// The same reader with an enclosure, where quotes decide what a separator or a line break means.
// An enclosure counts as one at the first byte of a field: after a blank, or in the middle of a
// field, it is plain text and separators split again.
TEST(RowReader, EnclosedFieldsAsInCsv) {
  struct Case {
    const char* name;
    std::string in, want;
    // A plain char and not an optional one: every case here reads with an enclosure, a double
    // quote unless the case gives another.
    char sep = ',', enc = '"';
    size_t upto = SIZE_MAX;
  };
  // Three cases need a second look. In a text whose lines end with CR alone, a CR inside an
  // enclosure comes out as LF, so b CR c reads as b LF c. With no field wanted the reader still
  // has to follow the enclosures, or the break inside the first row would give a third row. In
  // a,b,"c"" the last two quotes are one doubled quote, which leaves field 3 open.
  const Case cases[] = {
      {"separator inside", "a,\"b, c\",d\n", "[a|b, c|d]"},
      {"enclosed fields only where they start", "\"a\",b\"c,\"d\"\n", "[a|b\"c|d]"},
      {"doubled enclosure inside", "\"a \"\"b\"\"\",c\n", "[a \"b\"|c]"},
      {"only a doubled enclosure", "\"\"\"\",x\n", "[\"|x]"},
      {"empty enclosed field", "\"\",x,\"\"\n", "[|x|]"},
      {"empty fields kept", ",\"\",,\n", "[|||]"},
      {"line breaks inside", "\"a\nb\",c\n\"\n\n\"\nd\n", "[a\nb|c][\n\n][d]"},
      {"crlf inside kept, the row's own dropped", "\"a\r\nb\",c\r\nd\r\n", "[a\r\nb|c][d]"},
      {"a lone cr stays", "a\rb,\"c\rd\"\r\n", "[a\rb|c\rd]"},
      {"lone cr line ends", "a,\"b\rc\"\rd\r", "[a|b\nc][d]"},
      {"last row without a line end", "a\n\"b,c\"", "[a][b,c]"},
      {"empty lines are no records", "a\n\n\r\n\"b\"\n", "[a][b]"},
      {"a blank before the enclosure: not enclosed", " \"a,b\"\n", "[ \"a|b\"]"},
      {"text after the closing enclosure kept", "\"ab\"cd,e\n\"x\" ,y\n", "[abcd|e][x |y]"},
      {"and after a doubled one", "\"a\"\"b\"c\"d,e\n", "[a\"bc\"d|e]"},
      {"other enclosure: double quotes are text", "'a,b',\"c,d\",'it''s'\n", "[a,b|\"c|d\"|it's]", ',', '\''},
      {"tab separator", "\"a\tb\"\t\"c\nd\"\n", "[a\tb|c\nd]", '\t'},
      {"only the fields wanted, the row still ends after its enclosures", "\"a,b\",c,\"d\ne\"\nf,g\n",
       "[a,b][f]", ',', '"', 1},
      {"no field wanted", "\"a\nb\"\nc\n", "[][]", ',', '"', 0},
      {"unclosed at the end", "a\n\"b,c\nd\n", "[a]!field 1" + kUnclosed},
      {"unclosed in a later field", "a,b,\"c\"\"", "!field 3" + kUnclosed},
      {"a lone enclosure", "\"", "!field 1" + kUnclosed},
  };
  for (const auto& c : cases) EXPECT_EQ(rowsOf(c.in, c.upto, c.sep, c.enc), c.want) << c.name;
}

// A row of several lines takes the number of its first line, and the rows after it must count the
// breaks inside it.
TEST(RowReader, EnclosedRowsAreNumberedByTheLineTheyStartOn) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const Case cases[] = {
      {"breaks inside count", "h\n\"a\nb\nc\",x\n\nd\n", "1[h]2[a\nb\nc|x]6[d]"},
      {"the error names the row's first line", "a\n\"b\nc\n\nd", "1[a]2!field 1" + kUnclosed},
  };
  for (const auto& c : cases) EXPECT_EQ(rowsOf(c.in, SIZE_MAX, ',', '"', true), c.want) << c.name;
}

// Bounds the memory a stray quote can cost: without a limit the reader would collect the rest of a
// huge file as one field.
TEST(RowReader, AnEnclosureLeftOpenStopsAtTheLongestRow) {
  // The opening quote and kMaxLine more bytes make a row one byte longer than the limit. The input
  // ends there too, so the message wanted below also settles which of the two causes is reported:
  // the limit.
  std::string text = "a\n\"" + std::string(occurrence::kMaxLine, 'q');
  EXPECT_EQ(rowsOf(text, SIZE_MAX, ',', '"', true),
            "1[a]2!field 1 opens a quote (\") that is not closed within 64 MiB");
  // A row as long without an enclosure left open is too long, as without enclosures.
  EXPECT_EQ(rowsOf(std::string(occurrence::kMaxLine + 1, 'q'), SIZE_MAX, ',', '"'), "!line too long");
  // Numbered as the line that is too long, not the one before it.
  const std::string tooLong = "h\n\n" + std::string(occurrence::kMaxLine + 1, 'q');
  EXPECT_EQ(rowsOf(tooLong, SIZE_MAX, ',', '"', true), "1[h]3!line too long");
  EXPECT_EQ(rowsOf(tooLong, SIZE_MAX, '\t', std::nullopt, true), "1[h]3!line too long");
}

// A source that gives one byte a read, as a stream may.
class trickle : public occurrence::Source {
 public:
  // Keeps a copy of the text, unlike TextSource, so a literal or a temporary can be passed.
  explicit trickle(std::string s) : s_(std::move(s)) {}
  sys::Result<size_t> Read(char* buf, size_t n) override {
    // Returns 0 at the end, as the Source contract asks, and otherwise one byte however large n
    // is. A caller that takes a short read for the end would stop after the first byte.
    if (at_ == s_.size() || n == 0) return 0;
    buf[0] = s_[at_++];
    return 1;
  }

 private:
  std::string s_;
  // Index of the next byte to hand out; equal to the size of s_ once everything was read.
  size_t at_ = 0;
};

// The first bytes decide between a UTF-8 mark, UTF-16 and plain text, so the reader has to gather
// enough of them before it judges. Here the three bytes of the UTF-8 mark come in three separate
// reads.
TEST(RowReader, AByteOrderMarkOverSeveralReads) {
  trickle src("\xef\xbb\xbf" "a\tb\nc\n");
  occurrence::RowReader r(src);
  std::vector<std::string_view> f;
  ASSERT_TRUE(*r.Next(f));
  // Had the mark been looked for in the first read alone, its bytes would still stand in front of
  // a.
  EXPECT_EQ(f, (std::vector<std::string_view>{"a", "b"}));
  trickle utf16("\xff\xfe" "a\0");
  occurrence::RowReader r16(utf16);
  auto ok = r16.Next(f);
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().msg, "the file is in UTF-16: save it as UTF-8");
  EXPECT_EQ(r16.Line(), 1);
}

// Fields() reports the width of the whole row however few fields were split, so a caller can ask
// for the columns it needs and still notice a row of the wrong length.
TEST(RowReader, CountsTheFieldsOfARowPastThoseSplit) {
  struct Case {
    const char* name;
    std::string in;
    size_t upto;
    std::optional<char> enc;
    // The count expected for each row of the input, in order.
    std::vector<size_t> want;
  };
  // A line that holds one tab has two empty fields, hence the 2 in the second case. In the last
  // case the tab and the line break stand inside enclosures, so they add neither a field nor a
  // row.
  const Case cases[] = {
      {"all split", "a\tb\tc\nd\n", SIZE_MAX, std::nullopt, {3, 1}},
      {"fewer split", "a\tb\tc\n\t\n", 1, std::nullopt, {3, 2}},
      {"none split", "a\tb\n", 0, std::nullopt, {2}},
      {"separators inside enclosures", "\"a\tb\"\tc\n\"x\ny\"\n", 1, '"', {2, 1}},
  };
  for (const auto& c : cases) {
    auto src = occurrence::TextSource(c.in);
    occurrence::RowReader r(*src, '\t', c.enc);
    std::vector<std::string_view> f;
    // Collected after each call, since Fields() describes the row last returned.
    std::vector<size_t> got;
    while (*r.Next(f, c.upto)) got.push_back(r.Fields());
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(RowReader, LongLinesAcrossBuffersAndTheLineNumber) {
  // 3 << 20 is 3 MiB, well below kMaxLine: the buffer has to grow and the line must still come out
  // whole.
  std::string big(3 << 20, 'x');  // longer than the reader's first buffer
  std::string text = "h\n" + big + "\tend\n\nlast";
  auto src = occurrence::TextSource(text);
  occurrence::RowReader r(*src);
  std::vector<std::string_view> f;
  ASSERT_TRUE(*r.Next(f));
  ASSERT_TRUE(*r.Next(f));
  ASSERT_EQ(f.size(), 2u);
  // Comparing lengths keeps a failure from printing megabytes of x.
  EXPECT_EQ(f[0].size(), big.size());
  EXPECT_EQ(f[1], "end");
  EXPECT_EQ(r.Line(), 2);
  ASSERT_TRUE(*r.Next(f));
  EXPECT_EQ(f[0], "last");
  EXPECT_EQ(r.Line(), 4);
  EXPECT_FALSE(*r.Next(f));
}

// An archive description in the style of a GBIF download. In this raw string \t is a backslash and
// a t, as meta.xml files write it, so the parser has to turn it into a tab. The file name is
// surrounded by line breaks and blanks, one field has a default and no index, and the extension
// after the core has its own separator, file and field, none of which may leak into the core.
const char* kMeta = R"(<?xml version="1.0" encoding="utf-8"?>
<archive xmlns="http://rs.tdwg.org/dwc/text/" metadata="metadata.xml">
  <core encoding="UTF-8" fieldsTerminatedBy="\t" linesTerminatedBy="\n" fieldsEnclosedBy=""
        ignoreHeaderLines="1" rowType="http://rs.tdwg.org/dwc/terms/Occurrence">
    <files>
      <location>
        occurrence.txt
      </location>
    </files>
    <id index="0"/>
    <field index="0" term="http://rs.gbif.org/terms/1.0/gbifID"/>
    <field term="http://purl.org/dc/terms/license" default="CC_BY_4_0"/>
    <field index="2" term="http://rs.tdwg.org/dwc/terms/decimalLatitude"/>
  </core>
  <extension rowType="http://rs.gbif.org/terms/1.0/Multimedia" fieldsTerminatedBy=",">
    <files><location>multimedia.txt</location></files>
    <field index="5" term="http://purl.org/dc/terms/identifier"/>
  </extension>
</archive>)";

TEST(Meta, TheCoreAndItsIndexedFields) {
  auto core = occurrence::ParseMeta(kMeta);
  // The message is evaluated only when the assertion fails, so error() is not asked of a
  // successful result; stopping here also keeps the lines below from using a core that is not
  // there.
  ASSERT_TRUE(core) << core.error().msg;
  // The white space around the name in the XML is gone; with it the name would match no file.
  EXPECT_EQ(core->location, "occurrence.txt");
  // Still the core's tab, although the extension that follows gives a comma.
  EXPECT_EQ(core->separator, '\t');
  EXPECT_EQ(core->headerLines, 1);
  // Index 1 is described by nothing and leaves a gap, so a field's position in this list is not
  // its column. The id element and the extension's field of index 5 are not listed.
  std::vector<std::pair<int, std::string>> want = {{0, "http://rs.gbif.org/terms/1.0/gbifID"},
                                                   {2, "http://rs.tdwg.org/dwc/terms/decimalLatitude"}};
  EXPECT_EQ(core->fields, want);
  // The license has a default and no index: it appears here and not among the fields.
  EXPECT_EQ(core->defaults, (std::vector<std::pair<std::string, std::string>>{
                                {"http://purl.org/dc/terms/license", "CC_BY_4_0"}}));
  EXPECT_EQ(core->enclosure, std::nullopt) << "an empty enclosure is none";

  // The same elements under a namespace prefix, as XML allows: dwc:core has to be recognised as
  // core.
  auto prefixed = occurrence::ParseMeta(
      "<dwc:archive xmlns:dwc='http://rs.tdwg.org/dwc/text/'><dwc:core fieldsTerminatedBy=','>"
      "<dwc:files><dwc:location>o.csv</dwc:location></dwc:files></dwc:core></dwc:archive>");
  ASSERT_TRUE(prefixed) << prefixed.error().msg;
  EXPECT_EQ(prefixed->location, "o.csv");
  EXPECT_EQ(prefixed->separator, ',');
}

// An empty fieldsEnclosedBy and a missing one mean different things: the first switches enclosures
// off, the second gives the default double quote.
TEST(Meta, TheEnclosure) {
  struct Case {
    const char* name;
    std::string attrs;
    std::optional<char> want;
  };
  // The attributes are pasted into the core element as they stand, so each case brings its own XML
  // quoting: a double quote is written as an entity, and the escaped tab reaches the parser as a
  // backslash and a t.
  const Case cases[] = {
      {"double quote", "fieldsTerminatedBy=',' fieldsEnclosedBy='&quot;'", '"'},
      {"single quote", "fieldsTerminatedBy=',' fieldsEnclosedBy=\"'\"", '\''},
      {"escaped tab", "fieldsTerminatedBy=',' fieldsEnclosedBy='\\t'", '\t'},
      {"empty", "fieldsTerminatedBy='\\t' fieldsEnclosedBy=''", std::nullopt},
      {"not given: the Darwin Core default", "fieldsTerminatedBy='\\t'", '"'},
  };
  for (const auto& c : cases) {
    auto core = occurrence::ParseMeta("<archive><core " + c.attrs + "><files><location>o.csv</location></files>"
                                      "</core></archive>");
    ASSERT_TRUE(core) << c.name << ": " << core.error().msg;
    EXPECT_EQ(core->enclosure, c.want) << c.name;
  }
}

TEST(Meta, TheEncoding) {
  using E = occurrence::Core::Encoding;
  // Each attribute starts with a blank because it is pasted directly behind "<core". US-ASCII can
  // be read as UTF-8, since ASCII bytes mean the same in both. Spellings such as utf8 and latin1
  // have to be accepted next to the registered names.
  const std::pair<std::string, E> cases[] = {
      {"", E::Utf8},
      {" encoding='UTF-8'", E::Utf8},
      {" encoding='utf8'", E::Utf8},
      {" encoding='US-ASCII'", E::Utf8},
      {" encoding='ISO-8859-1'", E::Latin1},
      {" encoding='latin1'", E::Latin1},
      {" encoding='windows-1252'", E::Windows1252},
  };
  for (const auto& [attrs, want] : cases) {
    auto core =
        occurrence::ParseMeta("<archive><core" + attrs + "><files><location>o.txt</location></files></core></archive>");
    ASSERT_TRUE(core) << attrs << ": " << core.error().msg;
    EXPECT_EQ(core->encoding, want) << attrs;
  }
}

// Each case stops at one fault and gives the exact text a user reads. "mismatched tag" and "no
// element found" are expat's own words, so those cases lean on the library's wording.
TEST(Meta, Errors) {
  struct Case {
    const char* name;
    std::string xml, want;
  };
  // Separator and enclosure can clash through a default as well, so they are compared with the
  // defaults filled in: an enclosure of ',' collides with the default separator, and a separator
  // of '"' with the default enclosure. Several cases name no file either, and the more specific
  // fault has to win over "the core names no file". The line end is written as a character
  // reference because XML turns a literal one in an attribute into a blank.
  const Case cases[] = {
      {"not well-formed", "<archive><core>\n<files></core>", "not well-formed XML (line 2: mismatched tag)"},
      {"empty", "", "not well-formed XML (line 1: no element found)"},
      {"no core", "<archive><extension><files><location>a</location></files></extension></archive>", "no core file"},
      {"no location", "<archive><core><files/></core></archive>", "the core names no file"},
      {"two cores", "<archive><core/><core/></archive>", "more than one core"},
      {"bad index", "<archive><core><field index='x' term='t'/></core></archive>", "field index \"x\" is not a number"},
      {"bad separator", "<archive><core fieldsTerminatedBy='ab'/></archive>", "field separator \"ab\" is not one character"},
      {"bad header lines", "<archive><core ignoreHeaderLines='-1'/></archive>", "ignoreHeaderLines \"-1\" is not a count"},
      {"bad enclosure", "<archive><core fieldsEnclosedBy='&quot;&quot;'/></archive>",
       "field enclosure \"\\\"\\\"\" is not one character"},
      {"enclosure is the separator", "<archive><core fieldsTerminatedBy=',' fieldsEnclosedBy=','/></archive>",
       "field enclosure \",\" is the field separator or a line end"},
      {"enclosure is the default separator", "<archive><core fieldsEnclosedBy=','/></archive>",
       "field enclosure \",\" is the field separator or a line end"},
      {"separator is the default enclosure", "<archive><core fieldsTerminatedBy='&quot;'/></archive>",
       "field enclosure \"\\\"\" (the default: fieldsEnclosedBy is not given) is the field separator or a line end"},
      {"enclosure is a line end", "<archive><core fieldsEnclosedBy='&#10;'/></archive>",
       "field enclosure \"\\n\" is the field separator or a line end"},
      {"a core in two files",
       "<archive><core><files><location>a.txt</location><location>b.txt</location></files></core></archive>",
       "the core is split over more than one file (<location> stands twice), which is not read here"},
      {"an encoding not read", "<archive><core encoding='UTF-16'/></archive>",
       "encoding \"UTF-16\" of the core file is not read here (UTF-8, ISO-8859-1 and windows-1252 are)"},
  };
  for (const auto& c : cases) {
    auto core = occurrence::ParseMeta(c.xml);
    ASSERT_FALSE(core) << c.name;
    EXPECT_EQ(core.error().msg, c.want) << c.name;
  }
}

// What one import left behind. An empty err means success. After a failure rep keeps its zeros,
// while table still holds the records handed on before the failure. Files::import below fills
// table with the names alone.
struct Imported {
  std::string table;  // kept records as "name|lon|lat|catalog" lines
  Report rep;
  std::string err;
};

// Imports a text under the file name t.txt, which therefore starts every error message. Without a
// core the first line of the text has to name the columns.
Imported importText(const std::string& text, const Options& opt = {}, const occurrence::Core* core = nullptr) {
  Imported im;
  auto src = occurrence::TextSource(text);
  // A Record is made of views, so the callback copies its fields into the table at once instead of
  // keeping the record.
  auto rep = occurrence::ImportTable(*src, core, "t.txt", opt, [&](const Record& r) {
    im.table += std::string(r.name) + "|" + std::string(r.lon) + "|" + std::string(r.lat) + "|" +
                std::string(r.catalog) + "\n";
  });
  if (rep) im.rep = *rep;
  else im.err = rep.error().msg;
  return im;
}

// The dropped counts, as "rule=n" for each rule that dropped any.
std::string counts(const Report& r) {
  std::string s = "read=" + std::to_string(r.read) + " kept=" + std::to_string(r.kept);
  // kRules stands last in the enum and so serves as the number of rules. Going through them by
  // number prints the counts in the order the rules are tried, whatever the order of the rows.
  for (int i = 0; i < occurrence::kRules; i++)
    if (r.dropped[i]) s += std::string(" ") + occurrence::RuleText(static_cast<occurrence::Rule>(i)) + "=" +
                           std::to_string(r.dropped[i]);
  return s;
}

// One row per rule, and what each keeps: a row is dropped for the first rule that applies.
const char* kRows =
    "gbifID\toccurrenceID\tspecies\tdecimalLongitude\tdecimalLatitude\toccurrenceStatus\tbasisOfRecord\tissue\t"
    "coordinateUncertaintyInMeters\n"
    "1\to1\tAa bb\t10.5\t-20.25\tPRESENT\tPRESERVED_SPECIMEN\t\t\n"
    "2\to2\t  \t1\t2\t\t\t\t\n"                              // no name
    "3\to3\tAa bb\t\t2\t\t\t\t\n"                            // no coordinates
    "4\to4\tAa bb\t1\tnan\t\t\t\t\n"                         // no coordinates
    "5\to5\tAa bb\t1x\t2\t\t\t\t\n"                          // no coordinates
    "6\to6\tAa bb\t-180\t2\tABSENT\t\t\t\n"                  // out of range (before absent)
    "7\to7\tAa bb\t1\t90.5\t\t\t\t\n"                        // out of range
    "8\to8\tCc dd\t1\t2\tabsent\t\t\t\n"                     // absent
    "9\to9\tCc dd\t1\t3\t\tFOSSIL_SPECIMEN\t\t\n"            // basis of record
    "10\to10\tCc dd\t1\t4\t\tLivingSpecimen\t\t\n"           // basis of record
    "11\to11\tCc dd\t1\t5\t\tHUMAN_OBSERVATION\tFOO;ZERO_COORDINATE\t\n"  // flagged
    "12\to12\tCc dd\t0\t0\t\t\tGEODETIC_DATUM_ASSUMED_WGS84\t\n"         // zero coordinates
    "13\to13\tCc dd\t-7.5\t-7.50\t\t\t\t\n"                  // equal coordinates
    "14\to14\tCc dd\t1\t6\t\t\t\t5000\n"                     // kept unless the limit is below 5000
    "15\to15\tAA  BB\t10.50\t-20.25\t\t\t\t\n"               // duplicate of row 1
    "\t\tEe ff\t180\t-90\t\t\t\t\n"                          // kept, no catalog
    "\to17\tEe ff\t-0\t0.0\t\t\t\t\n";                       // zero coordinates

TEST(Import, EachRuleInItsOrder) {
  Imported im = importText(kRows);
  ASSERT_EQ(im.err, "");
  // The kept and dropped counts add up to the 17 rows read, so no row is lost or counted twice.
  // Row 6, at longitude -180, counts as out of range while the row at 180 and -90 is kept: the
  // range takes in 180 but not -180. The last row shows that -0 is a zero like 0.0.
  EXPECT_EQ(counts(im.rep),
            "read=17 kept=3 no name=1 no coordinates=3 out of range=2 absent=1 basis of record=2 flagged=1 "
            "zero coordinates=2 equal coordinates=1 duplicate=1");
  // The catalog comes from gbifID where there is one: 1 and not o1. The record at 180 and -90 has
  // neither identifier and is kept with an empty catalog.
  EXPECT_EQ(im.table, "Aa bb|10.5|-20.25|1\nCc dd|1|6|14\nEe ff|180|-90|\n");
  // Aa bb lost rows 3 to 7 and row 15, written "AA  BB": letter case and repeated blanks do not
  // make another taxon, and 10.50 is the same place as 10.5. Cc dd lost rows 8 to 13, also six, so
  // the order of first meeting decides between them.
  EXPECT_EQ(im.rep.topDropped, (std::vector<std::pair<std::string, int64_t>>{{"Aa bb", 6}, {"Cc dd", 6}, {"Ee ff", 1}}))
      << "ties in the order the names were first met; the empty name is no taxon";
}

TEST(Import, CoordinatesInPlainDecimals) {
  // Plain decimals stay as written; an exponent or a plus sign, which the records table's viewer does not
  // read, become the same value in plain decimals.
  Imported im = importText("species\tdecimalLongitude\tdecimalLatitude\nA\t-7.3E1\t+5.10\nB\t10.50\t-.5\n"
                           "C\t1.25e-3\t5.\nD\t+1e0\t-4.11e1\n");
  ASSERT_EQ(im.err, "");
  // -7.3E1 becomes -73, and +5.10 becomes 5.1 because rewriting the value loses its last zero.
  // 10.50, -.5 and 5. are already plain decimals and keep their spelling, zeros and bare points
  // included.
  EXPECT_EQ(im.table, "A|-73|5.1|\nB|10.50|-.5|\nC|0.00125|5.|\nD|1|-41.1|\n");
}

// Runs the same 17 rows under other options. A rule switched off lets its records go on to the
// later rules, so more than one count can move.
TEST(Import, OptionsChangeTheRules) {
  struct Case {
    const char* name;
    Options opt;
    std::string want;
  };
  Options all, list, limit, dups;
  all.basis = {"all"};
  // Matches FOSSIL_SPECIMEN and HUMAN_OBSERVATION in the rows: letter case and underscores do not
  // count.
  list.basis = {"fossil_specimen", "HumanObservation"};
  // One below the 5000 meters of row 14, the only row that gives an uncertainty. Rows without a
  // value pass the limit.
  limit.maxUncertainty = 4999;
  dups.keepDuplicates = true;
  // Traced for the basis list: row 9, the fossil, is kept, and row 11 passes as a human
  // observation but is flagged. The eight dropped for their basis are row 1, the living specimen
  // and the six rows without a basis that got that far. With those gone, nothing is left for the
  // zero, equal and duplicate rules to count.
  const Case cases[] = {
      {"every basis", all, "read=17 kept=5 no name=1 no coordinates=3 out of range=2 absent=1 flagged=1 "
                           "zero coordinates=2 equal coordinates=1 duplicate=1"},
      // Rows without a basis are not among those listed.
      {"basis list", list, "read=17 kept=1 no name=1 no coordinates=3 out of range=2 absent=1 basis of record=8 flagged=1"},
      {"uncertainty", limit, "read=17 kept=2 no name=1 no coordinates=3 out of range=2 absent=1 basis of record=2 "
                             "flagged=1 zero coordinates=2 equal coordinates=1 uncertain=1 duplicate=1"},
      {"duplicates kept", dups, "read=17 kept=4 no name=1 no coordinates=3 out of range=2 absent=1 basis of record=2 "
                                "flagged=1 zero coordinates=2 equal coordinates=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(counts(importText(kRows, c.opt).rep), c.want) << c.name;
}

// Blanks around a number or a status (a hand-made table) are no part of it, nor of what is written.
TEST(Import, BlanksAroundValues) {
  // Blanks stand before, after and on both sides of a value, and the second row leaves its
  // uncertainty empty.
  const std::string text = "species\tdecimalLongitude\tdecimalLatitude\tcoordinateUncertaintyInMeters\n"
                           "A\t 1 \t2  \t 5000 \nB\t3\t 4\t\n";
  Imported im = importText(text);
  EXPECT_EQ(im.table, "A|1|2|\nB|3|4|\n");
  EXPECT_EQ(counts(importText("species\tdecimalLongitude\tdecimalLatitude\toccurrenceStatus\nA\t1\t2\tabsent \n").rep),
            "read=1 kept=0 absent=1")
      << "and around a status";
  Options limit;
  limit.maxUncertainty = 1000;
  // " 5000 " has to be read as 5000 to exceed the limit. An empty uncertainty is no reason to drop
  // a record, so B stays.
  EXPECT_EQ(counts(importText(text, limit).rep), "read=2 kept=1 uncertain=1");
}

// With the names of the trees given, records of other names are dropped last, after the duplicate
// check. The two dropped here are Cc dd at 1 and 6 and Ee ff at 180 and -90, the very records kept
// without the list.
TEST(Import, TaxaKeepTheTreesTerminals) {
  Options o;
  o.taxa = true;
  // Two terminals are given twice in different letter case, so that the list of terminals without
  // records can show each of them once. No key is set yet, and letter case is still ignored.
  o.terminals = {"aa BB", "Gg hh", "Aa bb", "Ii jj", "gg HH"};
  Imported im = importText(kRows, o);
  EXPECT_EQ(counts(im.rep), "read=17 kept=1 no name=1 no coordinates=3 out of range=2 absent=1 basis of record=2 "
                            "flagged=1 zero coordinates=2 equal coordinates=1 duplicate=1 not in the trees=2");
  EXPECT_EQ(im.table, "Aa bb|10.5|-20.25|1\n");
  EXPECT_EQ(im.rep.withoutRecords, (std::vector<std::string>{"Gg hh", "Ii jj"})) << "each terminal once, as first given";

  // A record dropped as not in the trees is no record kept: its repeat is dropped for the same reason.
  Imported twice = importText("species\tdecimalLongitude\tdecimalLatitude\nXx\t1\t2\nXx\t1\t2\n", o);
  // Duplicates are tried before the trees, so remembering the first Xx as a kept record would turn
  // the second into duplicate=1.
  EXPECT_EQ(counts(twice.rep), "read=2 kept=0 not in the trees=2");

  // Two spellings of one terminal are one taxon's records: the second at the same place is a duplicate.
  const std::string spellings = "species\tdecimalLongitude\tdecimalLatitude\nHomo_sapiens\t1\t2\nHomo sapiens\t1\t2\n"
                                "Homo  sapiens\t1\t3\n";
  o.terminals = {"Homo sapiens"};
  o.key = [](std::string_view n) {  // underscores and runs of blanks as one blank, as tx.in compares names
    std::string k;
    // Skips leading separators and adds no second blank after a blank, so "Homo_sapiens" and "Homo
    // sapiens" both become "homo sapiens". The cast is needed because tolower is undefined for
    // negative values, which a char holding a byte beyond ASCII can have.
    for (char c : n)
      if (c != '_' && c != ' ') k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      else if (!k.empty() && k.back() != ' ') k += ' ';
    return k;
  };
  Imported one = importText(spellings, o);
  EXPECT_EQ(counts(one.rep), "read=3 kept=2 duplicate=1");
  // The first record was written Homo_sapiens and comes out under the terminal's spelling, so that
  // the table and the trees agree on the name.
  EXPECT_EQ(one.table, "Homo sapiens|1|2|\nHomo sapiens|1|3|\n");
  // Without taxa the underscore makes another name, and the first two rows are two taxa at one
  // place instead of duplicates.
  EXPECT_EQ(counts(importText(spellings).rep), "read=3 kept=3") << "without taxa, names as the table joins them";

  // With both spellings terminals, each name is its own terminal's: none is written as the other.
  o.terminals = {"Homo sapiens", "Homo_sapiens"};
  // Both terminals have the same key, so the key alone cannot choose between them: the exact
  // spelling does. The first two records then belong to different terminals and neither is a
  // duplicate.
  Imported both = importText(spellings, o);
  EXPECT_EQ(both.table, "Homo_sapiens|1|2|\nHomo sapiens|1|2|\nHomo sapiens|1|3|\n");
  EXPECT_EQ(both.rep.withoutRecords, std::vector<std::string>{});
}

TEST(Import, ColumnsByNameOrTermAndMissingOnes) {
  // Prefixed and full term names, any letter case, a byte-order mark; no catalog, status, basis or issue.
  Imported a = importText("\xef\xbb\xbf" "dwc:DECIMALLATITUDE\thttp://rs.tdwg.org/dwc/terms/decimalLongitude\t"
                          "scientificName\tspecies\n1\t2\tA b L.\tA b\n3\t3\tC\tC\n");
  EXPECT_EQ(a.err, "");
  // Latitude is the first column here, so the row 1, 2 gives longitude 2 and latitude 1. The row
  // with 3 twice is dropped for its equal coordinates. The mark at the start must not become part
  // of the first column's name.
  EXPECT_EQ(a.table, "A b|2|1|\n");
  Options byName;
  byName.nameColumn = "scientificName";
  // scientificName may serve as the name column once the option asks for it, and gbifID gives the
  // catalog from whatever position it stands in.
  EXPECT_EQ(importText("scientificName\tdecimalLongitude\tdecimalLatitude\tgbifID\nA b L.\t1\t2\t7\n", byName).table,
            "A b L.|1|2|7\n");

  struct Case {
    const char* name;
    std::string text, err;
  };
  // Plain tables, whose header fixes the number of fields in every row. In the line break case the
  // row ends after "x, because no enclosure applies to such a table: 2 fields against 5, and the
  // import stops rather than read shifted columns. Column and line numbers in the messages count
  // from 1, and "Species" clashes with "species" because letter case is ignored.
  const Case errors[] = {
      {"no coordinates", "species\tlongitude\tlatitude\nA\t1\t2\n",
       "t.txt: no decimalLongitude and decimalLatitude columns: not a table of occurrences"},
      {"comma-separated", "species,decimalLongitude,decimalLatitude\nA,1,2\n",
       "t.txt: no decimalLongitude and decimalLatitude columns: is the file tab-separated?"},
      {"no name column", "scientificName\tdecimalLongitude\tdecimalLatitude\nA\t1\t2\n",
       "t.txt: no name column \"species\" (--name chooses another)"},
      {"empty", "", "t.txt: empty file: no header"},
      // The halves of a row broken by a line break would put other fields in the coordinates' columns.
      {"a line break inside a field", "species\tlocality\tdecimalLongitude\tdecimalLatitude\televation\n"
                                      "A\t\"x\ny\"\t1\t2\t3\nB\t5\t6\t7\t8\n",
       "t.txt: line 2: 2 fields where the header has 5 (a tab or a line break inside a field?)"},
      // Two latitudes (say a verbatim one and a corrected one, or two tables joined): the first was taken.
      {"a role twice", "species\tdecimalLatitude\tdecimalLongitude\tdwc:decimalLatitude\nA\t1\t2\t3\n",
       "t.txt: columns 2 and 4 of the header are both decimalLatitude: keep one"},
      {"the name twice", "species\tdecimalLatitude\tdecimalLongitude\tSpecies\nA\t1\t2\tB\n",
       "t.txt: columns 1 and 4 of the header are both species: keep one"},
      {"a field too many", "species\tdecimalLongitude\tdecimalLatitude\nA\t1\t2\nB\t1\t2\t3\n",
       "t.txt: line 3: 4 fields where the header has 3 (a tab or a line break inside a field?)"},
      {"one field", "species\tdecimalLongitude\tdecimalLatitude\nA\n",
       "t.txt: line 2: 1 field where the header has 3 (a tab or a line break inside a field?)"},
  };
  for (const auto& c : errors) EXPECT_EQ(importText(c.text).err, c.err) << c.name;
  // dwciri:decimalLatitude has the same local name as the real column, so the local name alone
  // cannot decide: the prefix has to rule the column out, or this header would fail for giving
  // latitude twice.
  EXPECT_EQ(importText("dwciri:decimalLatitude\tspecies\tdecimalLatitude\tdecimalLongitude\nhttp://x\tA\t1\t2\n").table,
            "A|2|1|\n")
      << "an IRI term is no column of values";

  // Saved with carriage returns alone, the table was one line: a header and no record.
  EXPECT_EQ(importText("species\tdecimalLongitude\tdecimalLatitude\rA\t1\t2\rB\t3\t4\r").table, "A|1|2|\nB|3|4|\n");

  // A header without rows is a valid table with nothing in it, while an input of no bytes is an
  // error, as tested above.
  Imported header = importText("species\tdecimalLongitude\tdecimalLatitude\r\n");
  EXPECT_EQ(header.err, "");
  EXPECT_EQ(counts(header.rep), "read=0 kept=0");
}

// With a core, columns are found by the index meta.xml gives to a term and not by any header text.
// The steps below change one Core bit by bit, so their order matters.
TEST(Import, ACoreFileByItsTerms) {
  // Built by hand, a Core has a tab as separator and no enclosure; ParseMeta would give a comma
  // and a double quote where the XML is silent.
  occurrence::Core core;
  core.headerLines = 1;
  // Listed out of column order, so that using a field's place in the list instead of its index
  // would read the wrong columns.
  core.fields = {{3, "http://rs.tdwg.org/dwc/terms/decimalLongitude"},
                 {1, "http://rs.tdwg.org/dwc/terms/decimalLatitude"},
                 {0, "http://rs.gbif.org/terms/1.0/species"}};
  // The header's own names are ignored: the terms of meta.xml decide.
  Imported im = importText("a\tb\tc\td\nA b\t-2\tx\t1\n", {}, &core);
  EXPECT_EQ(im.err, "");
  EXPECT_EQ(im.table, "A b|1|-2|\n");
  // Without header lines the first line is already a record.
  core.headerLines = 0;
  EXPECT_EQ(importText("A b\t-2\tx\t1\n", {}, &core).table, "A b|1|-2|\n");
  EXPECT_EQ(importText("\xef\xbb\xbf" "A b\t-2\tx\t1\n", {}, &core).table, "A b|1|-2|\n")
      << "a byte-order mark is no part of the first record's name";
  core.fields.emplace_back(2, "http://rs.tdwg.org/dwc/iri/decimalLongitude");  // an IRI term is no value of it
  EXPECT_EQ(importText("A b\t-2\tx\t1\n", {}, &core).table, "A b|1|-2|\n");
  core.fields.pop_back();
  // A second index for longitude, under the prefixed spelling of the same term. Choosing one of
  // them silently could put wrong coordinates into the table, so it is an error.
  core.fields.emplace_back(2, "dwc:decimalLongitude");
  EXPECT_EQ(importText("A b\t-2\tx\t1\n", {}, &core).err,
            "t.txt: meta.xml gives the fields of index 3 and 2 one term, decimalLongitude: keep one");
  core.fields.emplace_back(3, "dwc:decimalLongitude");  // a term given its own index again is no second one
  // Removes the field of index 2 added before it. Longitude is then listed twice, both times with
  // index 3.
  core.fields.erase(core.fields.end() - 2);
  EXPECT_EQ(importText("A b\t-2\tx\t1\n", {}, &core).table, "A b|1|-2|\n");
  core.fields.pop_back();
  core.fields.pop_back();
  // After the three removals latitude alone is left. Longitude and the name are both missing, and
  // the message is about the coordinates.
  core.fields.erase(core.fields.begin());
  EXPECT_EQ(importText("A b\t-2\tx\t1\n", {}, &core).err,
            "t.txt: meta.xml names no decimalLongitude and decimalLatitude columns");
}

// A default of meta.xml is the value of a column's empty fields, and of every row's without a column.
TEST(Import, TheDefaultsOfACoreFile) {
  occurrence::Core core;
  core.fields = {
      {0, "dwc:species"}, {1, "dwc:decimalLongitude"}, {2, "dwc:decimalLatitude"}, {3, "dwc:occurrenceStatus"}};
  core.defaults = {{"dwc:species", "A b"}, {"dwc:occurrenceStatus", "ABSENT"}};
  // The first row has no name and takes the default A b. The second has no status, so the default
  // ABSENT drops it. The third gives both, and its own values win over the defaults.
  const std::string text = "\t1\t2\tPRESENT\nC d\t3\t4\t\nC d\t5\t6\tPRESENT\n";
  Imported im = importText(text, {}, &core);
  EXPECT_EQ(im.table, "A b|1|2|\nC d|5|6|\n");
  EXPECT_EQ(counts(im.rep), "read=3 kept=2 absent=1");
  core.defaults.emplace_back("http://rs.tdwg.org/dwc/terms/basisOfRecord", "FossilSpecimen");
  // No column holds the basis, so its default applies to every row and drops the two records kept
  // before. The row dropped as absent still counts as absent, since that rule is tried first.
  EXPECT_EQ(counts(importText(text, {}, &core).rep), "read=3 kept=0 absent=1 basis of record=2");
  core.fields = {{0, "dwc:decimalLongitude"}, {1, "dwc:decimalLatitude"}};  // the name from the default alone
  // Keeps the first default, the species, and drops those of status and basis, which would have
  // removed the record.
  core.defaults.resize(1);
  EXPECT_EQ(importText("1\t2\n", {}, &core).table, "A b|1|2|\n");
}

// Names of a core file in a single-byte encoding come out in UTF-8, as every other table holds them.
TEST(Import, ASingleByteCoreFile) {
  occurrence::Core core;
  core.fields = {{0, "dwc:species"}, {1, "dwc:decimalLongitude"}, {2, "dwc:decimalLatitude"}};
  // 0xE9 is the same letter in both encodings. 0x80 and 0x9F tell them apart: control characters
  // U+0080 and U+009F in ISO-8859-1, but the euro sign and a Y with diaeresis in windows-1252.
  const std::string text = "Abi\xe9s alba\t1\t2\n\x80 \x9f x\t3\t4\n";
  core.encoding = occurrence::Core::Encoding::Latin1;
  EXPECT_EQ(importText(text, {}, &core).table, "Abi\u00e9s alba|1|2|\n\u0080 \u009f x|3|4|\n");
  core.encoding = occurrence::Core::Encoding::Windows1252;
  EXPECT_EQ(importText(text, {}, &core).table, "Abi\u00e9s alba|1|2|\n\u20ac \u0178 x|3|4|\n");
}

// Enclosed fields followed through the whole import, where headers, names and coordinates must all
// come out without their quotes.
TEST(Import, AnEnclosedCoreFile) {
  occurrence::Core core;
  core.separator = ',';
  core.enclosure = '"';
  core.headerLines = 1;
  core.fields = {{0, "http://rs.gbif.org/terms/1.0/gbifID"},
                 {1, "http://rs.tdwg.org/dwc/terms/species"},
                 {2, "http://rs.tdwg.org/dwc/terms/decimalLongitude"},
                 {3, "http://rs.tdwg.org/dwc/terms/decimalLatitude"}};
  struct Case {
    const char* name;
    std::string text, table, err;
  };
  // A header line means a row: the header broken inside an enclosure covers two lines of text but
  // is skipped as one. In the next case the line break in the name is white space like any other,
  // so A, break, blank, b becomes "A b". The header h has a single field, which is no error,
  // because a skipped row is not measured against the columns.
  const Case cases[] = {
      {"separators inside enclosures", "gbifID,species,decimalLongitude,decimalLatitude\n1,\"A x\",10,20\n"
                                       "2,\"B, y\",11,21\n\"3\",\"C \"\"z\"\"\",\"-1.5\",\"2\"\n",
       "A x|10|20|1\nB, y|11|21|2\nC \"z\"|-1.5|2|3\n", ""},
      {"a header row over two lines is one header line", "\"gbif\nID\",species,lon,lat\n1,A,1,2\n", "A|1|2|1\n", ""},
      {"a line break inside a name", "h\n1,\"A\n b\",1,2\n2,C,3,4\n", "A b|1|2|1\nC|3|4|2\n", ""},
      // The records before it were handed on already: the command writes nothing when the import fails.
      {"unclosed", "h\n1,A,1,2\n2,\"B, 3,4\n5,C,5,6\n", "A|1|2|1\n", "t.txt: line 3: field 2" + kUnclosed},
  };
  for (const auto& c : cases) {
    Imported im = importText(c.text, {}, &core);
    EXPECT_EQ(im.table, c.table) << c.name;
    EXPECT_EQ(im.err, c.err) << c.name;
  }
}

// Gives each test an empty directory and the means to fill it, for what depends on real files:
// telling the kind by content, finding a meta.xml beside a table, and reading zip archives.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test's name make the path unique, so tests running at the same
    // time in several processes do not touch each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("occurrence_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  // Runs after a failed assertion too, so a failing test leaves no files behind.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The stream is a temporary and closes at the end of the statement, so the file is complete when
  // the next line of a test reads it. Binary mode keeps line ends and zip bytes as they are.
  void put(const std::string& name, const std::string& text) const { std::ofstream(path(name), std::ios::binary) << text; }
  std::string get(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // A zip archive of the given entries, deflated.
  void zipOf(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) const {
    int err = 0;
    // ZIP_TRUNCATE starts from an empty archive even if the file exists.
    zip_t* z = zip_open(path(name).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& [n, text] : entries) {
      // The last argument 0 leaves the buffer with the caller: libzip reads it when the archive is
      // closed, so the entries must live until then, as the caller's list does. Once added, the
      // source belongs to the archive.
      zip_source_t* s = zip_source_buffer(z, text.data(), text.size(), 0);
      ASSERT_GE(zip_file_add(z, n.c_str(), s, ZIP_FL_OVERWRITE), 0);
    }
    // Compression and writing happen here, so without a successful close there is no archive on
    // disk. An ASSERT in this helper leaves the helper but not the test that called it.
    ASSERT_EQ(zip_close(z), 0);
  }
  // Imports a file of the test's directory with the default options. The full path is passed, so
  // it appears in the error messages.
  Imported import(const std::string& name) const {
    Imported im;
    auto rep = occurrence::Import(path(name), {}, [&](const Record& r) { im.table += std::string(r.name) + "\n"; });
    if (rep) im.rep = *rep;
    else im.err = rep.error().msg;
    return im;
  }
  std::filesystem::path dir_;
};

const std::string kTable = "species\tdecimalLongitude\tdecimalLatitude\nA b\t1\t2\nC d\t3\t4\n";
// Two header lines that name no columns, then one record. Read as a plain table this would fail,
// so a successful import proves that meta.xml was used.
const std::string kCore = "x\ny\nA b\t2\t1\n";
// Describes kCore: two header lines, then name, longitude and latitude. The comma-separated
// default does not apply because the tab is given.
const std::string kCoreMeta =
    "<archive><core fieldsTerminatedBy='\\t' ignoreHeaderLines='2'><files><location>occ.txt</location></files>"
    "<field index='0' term='species'/><field index='1' term='decimalLongitude'/>"
    "<field index='2' term='decimalLatitude'/></core></archive>";

// The same few records in every wrapping the importer has to recognise. Nothing but the path is
// passed in, so the kind has to be found from the content.
TEST_F(Files, EveryKindFromItsContent) {
  zipOf("simple.zip", {{"0001.csv", kTable}});
  zipOf("archive.zip", {{"occ.txt", kCore}, {"meta.xml", kCoreMeta}, {"rights.txt", "r"}});
  zipOf("folder.zip", {{"data/", ""}, {"0001.csv", kTable}});
  zipOf("header.zip", {{"0002.csv", "species\tdecimalLongitude\tdecimalLatitude\n"}});
  // Zipped again: from the archive's folder, on macOS, with a core file named from its folder.
  zipOf("nested.zip", {{"dwca/", ""}, {"dwca/occ.txt", kCore}, {"dwca/meta.xml", kCoreMeta}, {"dwca/eml.xml", "e"}});
  // The second entry is what macOS adds when it zips a file. It has to be passed over: with two
  // files and no meta.xml the archive would be refused.
  zipOf("macos.zip", {{"0001.csv", kTable}, {"__MACOSX/._0001.csv", "\x00\x05\x16\x07"}});
  std::string dotMeta = kCoreMeta;
  // Replaces the 7 characters of "occ.txt", so that meta.xml writes the name with a leading "./"
  // while the entry has none. The two must still be matched.
  dotMeta.replace(dotMeta.find("occ.txt"), 7, "./occ.txt");
  zipOf("dot.zip", {{"occ.txt", kCore}, {"meta.xml", dotMeta}});
  zipOf("header-archive.zip", {{"occ.txt", "x\ny\n"}, {"meta.xml", kCoreMeta}});
  put("table.zip", kTable);  // a name says nothing
  put("occ.txt", kCore);
  // Lies beside occ.txt and describes it, so importing either path gives the same records.
  // table.zip is in this folder too, but the description names another file and must not be
  // applied to it.
  put("meta.xml", kCoreMeta);
  std::filesystem::create_directories(dir_ / "other");
  put("other/occ.txt", kTable);
  // Names occurrence.txt and not the occ.txt next to it, so that file has to be read by its own
  // header.
  put("other/meta.xml", "<archive><core><files><location>occurrence.txt</location></files></core></archive>");
  struct Case {
    const char* file;
    std::string names;
  };
  const Case cases[] = {
      {"simple.zip", "A b\nC d\n"},   {"archive.zip", "A b\n"}, {"folder.zip", "A b\nC d\n"},
      {"table.zip", "A b\nC d\n"},    {"occ.txt", "A b\n"},     {"meta.xml", "A b\n"},
      {"other/occ.txt", "A b\nC d\n"},  // its meta.xml describes another file
      {"header.zip", ""},             {"header-archive.zip", ""},
      {"nested.zip", "A b\n"},        {"macos.zip", "A b\nC d\n"}, {"dot.zip", "A b\n"},
  };
  for (const auto& c : cases) {
    Imported im = import(c.file);
    EXPECT_EQ(im.err, "") << c.file;
    EXPECT_EQ(im.table, c.names) << c.file;
  }
}

// The meta.xml of a comma-separated core occurrence.txt with the given enclosure attribute.
std::string csvMeta(const std::string& enclosedBy) {
  return "<archive><core fieldsTerminatedBy=',' " + enclosedBy + " ignoreHeaderLines='1'>"
         "<files><location>occurrence.txt</location></files><field index='0' term='gbifID'/>"
         "<field index='1' term='species'/><field index='2' term='decimalLongitude'/>"
         "<field index='3' term='decimalLatitude'/></core></archive>";
}

// The enclosure attribute given, empty and absent, over one and the same table, zipped and
// unpacked.
TEST_F(Files, CommaSeparatedArchivesWithAndWithoutEnclosure) {
  const std::string csv = "gbifID,species,decimalLongitude,decimalLatitude\n1,\"A x\",10,20\n2,\"B, y\",11,21\n";
  const std::string unclosed = "gbifID,species,decimalLongitude,decimalLatitude\n1,\"A x\",10,20\n2,\"B, y,11,21\n";
  zipOf("csv.zip", {{"meta.xml", csvMeta("fieldsEnclosedBy='&quot;'")}, {"occurrence.txt", csv}});
  zipOf("unclosed.zip", {{"meta.xml", csvMeta("fieldsEnclosedBy='&quot;'")}, {"occurrence.txt", unclosed}});
  // Without an enclosure every comma splits, and a field wrapped in quotes loses them, as before.
  zipOf("none.zip", {{"meta.xml", csvMeta("fieldsEnclosedBy=''")}, {"occurrence.txt", csv}});
  // Not given, the enclosure is a double quote (Darwin Core's default).
  zipOf("absent.zip", {{"meta.xml", csvMeta("")}, {"occurrence.txt", csv}});
  std::filesystem::create_directories(dir_ / "unpacked");
  put("unpacked/meta.xml", csvMeta("fieldsEnclosedBy='&quot;'"));
  put("unpacked/occurrence.txt", csv);
  struct Case {
    const char* file;
    std::string names, err;
  };
  const std::string d = dir_.string() + "/";
  // With none.zip the comma inside "B, y" splits too, which moves y" into the longitude column.
  // That is no number, so the record is dropped without an error and A x alone is left. In
  // unclosed.zip A x was handed on before the fault was met, and the message gives the archive,
  // the entry and the line.
  const Case cases[] = {
      {"csv.zip", "A x\nB, y\n", ""},
      {"unpacked/occurrence.txt", "A x\nB, y\n", ""},
      {"unpacked/meta.xml", "A x\nB, y\n", ""},
      {"none.zip", "A x\n", ""},
      {"absent.zip", "A x\nB, y\n", ""},
      {"unclosed.zip", "A x\n", d + "unclosed.zip: occurrence.txt: line 3: field 2" + kUnclosed},
  };
  for (const auto& c : cases) {
    Imported im = import(c.file);
    EXPECT_EQ(im.table, c.names) << c.file;
    EXPECT_EQ(im.err, c.err) << c.file;
  }
}

// Not given, the separator is a comma, as in Darwin Core; a file split at another separator than its own
// stops at its first row, naming the separator used, rather than dropping every record.
TEST_F(Files, TheSeparatorOfACoreFile) {
  // The rest of the document after the core's opening tag, so that the cases differ in the
  // attributes of that tag alone. The highest index is 2, so a row needs three fields.
  const std::string fields = "<files><location>occ.txt</location></files><field index='0' term='species'/>"
                             "<field index='1' term='decimalLongitude'/><field index='2' term='decimalLatitude'/>"
                             "</core></archive>";
  auto core = occurrence::ParseMeta("<archive><core>" + fields);
  ASSERT_TRUE(core) << core.error().msg;
  EXPECT_EQ(core->separator, ',');
  // Remembered apart from the separator itself, since an error has to say whether the comma was
  // given or assumed.
  EXPECT_TRUE(core->defaultSeparator);
  EXPECT_EQ(core->enclosure, '"');

  // A line of blanks (a file's last line) is no row cut short.
  zipOf("comma.zip", {{"meta.xml", "<archive><core>" + fields}, {"occ.txt", "\"A, b\",1,2\nC d,3,4\n \n"}});
  zipOf("tab.zip", {{"meta.xml", "<archive><core ignoreHeaderLines='2'>" + fields}, {"occ.txt", kCore}});
  std::filesystem::create_directories(dir_ / "tab");
  put("tab/meta.xml", "<archive><core>" + fields);
  // Tab-separated, but the name holds a comma of its own: split at the default comma the row has 2
  // fields, not 1, and is still too short for index 2.
  put("tab/occ.txt", "Puma concolor (Linnaeus, 1771)\t1\t2\n");
  zipOf("given.zip", {{"meta.xml", "<archive><core fieldsTerminatedBy=';'>" + fields}, {"occ.txt", "A b,1,2\n"}});
  struct Case {
    const char* file;
    std::string names, err;
  };
  const std::string d = dir_.string() + "/";
  const std::string tabbed = " (meta.xml gives no fieldsTerminatedBy: Darwin Core's default is a comma); a "
                             "tab-separated file needs fieldsTerminatedBy=\"\\t\" in the core of meta.xml";
  // A row that does not reach the highest index stops the import and names the separator in use.
  // The advice depends on where that came from: an assumed comma asks for the attribute to be
  // added, a given one asks whether it is right. In comma.zip the last line holds a single blank
  // and must not be taken for such a short row.
  const Case cases[] = {
      {"comma.zip", "A, b\nC d\n", ""},
      {"tab.zip", "",
       d + "tab.zip: occ.txt: line 3: 1 field where meta.xml gives columns up to index 2, split at \",\"" + tabbed},
      {"tab/occ.txt", "",
       d + "tab/occ.txt: line 1: 2 fields where meta.xml gives columns up to index 2, split at \",\"" + tabbed},
      {"given.zip", "", d + "given.zip: occ.txt: line 1: 1 field where meta.xml gives columns up to index 2, split at "
                            "\";\" (its fieldsTerminatedBy): is that the file's separator? (or a line is broken "
                            "inside a field)"},
  };
  for (const auto& c : cases) {
    Imported im = import(c.file);
    EXPECT_EQ(im.table, c.names) << c.file;
    EXPECT_EQ(im.err, c.err) << c.file;
  }
}

TEST_F(Files, BadArchivesSayWhy) {
  // Raw material for the two damaged archives below and not imported itself. The long run of x
  // gives the entry enough data for the damage to fall into it.
  zipOf("simple.zip", {{"0001.csv", std::string(200000, 'x') + kTable}});
  std::string whole = get("simple.zip");
  // The directory of a zip archive stands at its end, so half a file has none. Its first bytes are
  // still those of an archive, which is why the message speaks of a zip archive and not of a
  // table.
  put("truncated.zip", whole.substr(0, whole.size() / 2));
  std::string corrupt = whole;
  // The entry's header is 30 bytes and the 8 of its name, so byte 100 lies behind it. The
  // directory is left whole: the archive opens, and the damage shows up while the entry is read.
  for (size_t i = 100; i < 140; i++) corrupt[i] ^= 0x55;  // inside the deflated data
  put("corrupt.zip", corrupt);
  zipOf("two.zip", {{"a.csv", kTable}, {"b.csv", kTable}});
  zipOf("empty.zip", {{"d/", ""}});
  zipOf("nocore.zip", {{"meta.xml", kCoreMeta}});
  zipOf("badmeta.zip", {{"meta.xml", "<archive><core>"}, {"occ.txt", kCore}});
  zipOf("nocoords.zip", {{"x.csv", "species\tlon\tlat\nA\t1\t2\n"}});
  std::filesystem::create_directories(dir_ / "dir");
  put("dir/occ.txt", kCore);
  // The table beside it is asked for, but a meta.xml that cannot be parsed is an error under its
  // own path. The table is not read without it, since its columns would be unknown.
  put("dir/meta.xml", "<archive>");
  std::filesystem::create_directories(dir_ / "up");
  // The core file has to lie in the folder of meta.xml. A location that climbs out of it is
  // refused for its name, before the question whether such a file exists.
  put("up/meta.xml", "<archive><core><files><location>../occ.txt</location></files></core></archive>");
  struct Case {
    const char* file;
    std::string err;
  };
  const std::string d = dir_.string() + "/";
  const Case cases[] = {
      {"truncated.zip", d + "truncated.zip: not a readable zip archive: Not a zip archive"},
      {"two.zip", d + "two.zip: the zip archive holds 2 files and no meta.xml to name its core file"},
      {"empty.zip", d + "empty.zip: the zip archive holds no file"},
      {"nocore.zip", d + "nocore.zip: meta.xml names the core file \"occ.txt\", which the archive does not hold"},
      {"badmeta.zip", d + "badmeta.zip: meta.xml: not well-formed XML (line 1: no element found)"},
      {"nocoords.zip", d + "nocoords.zip: x.csv: no decimalLongitude and decimalLatitude columns: not a table of occurrences"},
      {"dir/occ.txt", d + "dir/meta.xml: not well-formed XML (line 1: no element found)"},
      {"missing.zip", "open " + d + "missing.zip: no such file or directory"},
      {"up/meta.xml", d + "up/meta.xml: the core file \"../occ.txt\" is outside the folder of meta.xml"},
  };
  for (const auto& c : cases) EXPECT_EQ(import(c.file).err, c.err) << c.file;
  // How damaged data fails depends on where decompression notices it, so the path at the start and
  // the name of the entry are checked instead of the whole message.
  Imported bad = import("corrupt.zip");
  EXPECT_TRUE(bad.err.starts_with(d + "corrupt.zip: ")) << bad.err;
  EXPECT_NE(bad.err.find("0001.csv"), std::string::npos) << bad.err;
}

}  // namespace
