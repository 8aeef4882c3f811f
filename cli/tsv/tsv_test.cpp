/*
 * Checks the table reader, the record writer and the text helpers by comparing their results with
 * literal strings. Most reader tests go through one helper, which runs a fresh reader over an
 * in-memory text and flattens the records and any final error into a single string, so a case is
 * just an input and the string it must give. The writer tests compare quoted text directly, or
 * write records and read them back, so that both directions agree on quoting and on the size
 * limit. The tests at that limit build texts of about 64 MiB and read some of them several times.
 */
#include "tsv/tsv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <utility>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Reads the whole text; the records as "a|b" lines joined by "/", then "!error" when the read failed.
std::string readAll(const std::string& text) {
  // The stream reads straight from text's own bytes, so text must outlive it. The size is passed
  // explicitly, which lets a NUL byte inside the input count as data.
  std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  // fmemopen may refuse a size of zero, so an empty temporary file stands for the empty input.
  if (text.empty()) f = std::tmpfile();
  tsv::Reader r(f);
  std::vector<std::string> fields;
  std::string out;
  for (;;) {
    auto ok = r.Read(fields);
    if (!ok) {
      // Records read before the failure stay in out, so an expected string shows both how far the
      // reader got and why it stopped.
      out += "!" + ok.error().msg;
      break;
    }
    if (!*ok) break;
    std::string rec;
    // The brackets put around each record tell a record of one empty field, shown as [], from a
    // blank line, which gives no record and leaves no trace.
    for (size_t i = 0; i < fields.size(); i++) rec += (i ? "|" : "") + fields[i];
    out += "[" + rec + "]";
  }
  std::fclose(f);
  return out;
}

const std::string kCrOnly = "line ends are carriage returns only; convert the file to LF or CR LF line ends";
// Begins at the colon and ends with the closing parenthesis of the message, because the reader
// adds this hint only when a row is short. A row with too many fields ends in a bare ")" instead.
const std::string kEmptyCell = ": an empty cell is read as no field; write a value, or leave the column out)";

TEST(Reader, SplitsByTheTableRules) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", "a\tb\nc\td\n", "[a|b][c|d]"},
      {"two tabs collapse", "a\t\tb\nc\td\n", "[a|b][c|d]"},
      {"tab space tab collapse", "a\t \tb\n", "[a|b]"},
      {"leading tab dropped", "\tb\n", "[b]"},
      {"trailing tab gives empty last field", "a\t\nb\tc\n", "[a|][b|c]"},
      {"blank line skipped", "a\tb\n\nc\td\n", "[a|b][c|d]"},
      {"crlf is lf", "a\tb\r\nc\td\r\n", "[a|b][c|d]"},
      {"lone cr stays inside a field", "h\ti\na\rb\tc\n", "[h|i][a\rb|c]"},
      {"cr at field start is white space", "h\ti\n\rb\tc\n", "[h|i][b|c]"},
      {"cr-only line ends refused at the header", "a\tb\rc\td\r", "!line 1, column 3: " + kCrOnly},
      {"cr-only with a blank line", "a\tb\r\rc\td\r", "!line 1, column 4: " + kCrOnly},
      {"cr-only file of one line reads", "a\tb\r", "[a|b]"},
      {"cr-only refused before a quote error further on", "a\tb\rc\"\td\r", "!line 1, column 3: " + kCrOnly},
      {"cr cr lf header reads", "a\tb\r\r\nc\td\r\n", "[a|b\r\r][c|d]"},
      {"byte-order mark skipped", "\xef\xbb\xbf" "a\tb\nc\td\n", "[a|b][c|d]"},
      {"byte-order mark and crlf", "\xef\xbb\xbf" "a\tb\r\nc\td\r\n", "[a|b][c|d]"},
      {"byte-order mark alone", "\xef\xbb\xbf", ""},
      {"byte-order mark later is text", "a\n\xef\xbb\xbf\n", "[a][\xef\xbb\xbf]"},
      {"cr ending the input is dropped", "a\tb\r", "[a|b]"},
      {"doubled quote", "\"a\"\"b\"\tc\n", "[a\"b|c]"},
      {"quoted tab and newline", "\"a\tb\nc\"\td\n", "[a\tb\nc|d]"},
      {"quote then line end ends record", "\"a\"\nb\n", "[a][b]"},
      {"trailing blanks kept", "abc \tx\n", "[abc |x]"},
      {"leading blanks inside quotes kept", "\"  a\"\tx\n", "[  a|x]"},
      {"last line without line end", "a\tb\nc\td", "[a|b][c|d]"},
      {"single character last line", "a\nb", "[a][b]"},
      {"unicode space skipped", "a\t\u00a0b\n", "[a|b]"},
      {"no-break space inside kept", "a\u00a0b\n", "[a\u00a0b]"},
      {"hash is ordinary", "#a\tb\n", "[#a|b]"},
      {"invalid byte becomes replacement", "a\xff\tb\n", "[a\xef\xbf\xbd|b]"},
      {"truncated sequence", "a\xe2\x82\tb\n", "[a\xef\xbf\xbd\xef\xbf\xbd|b]"},
      {"nul byte kept", std::string("a\0b\tc\n", 6), std::string("[a\0b|c]", 7)},
      {"only spaces is one empty field", "a\n   \n", "[a][]"},
      {"empty input", "", ""},
      {"wrong field count", "a\tb\nc\n", "[a|b]!line 2, column 0: wrong number of fields in line (1 field, the header has 2" + kEmptyCell},
      {"empty middle cell", "a\tb\tc\nx\t\tz\n", "[a|b|c]!line 2, column 0: wrong number of fields in line (2 fields, the header has 3" + kEmptyCell},
      {"too many fields", "a\tb\nx\ty\tz\n", "[a|b]!line 2, column 0: wrong number of fields in line (3 fields, the header has 2)"},
      {"count checked after quoted newline", "a\tb\n\"x\ny\"\n", "[a|b]!line 3, column 0: wrong number of fields in line (1 field, the header has 2" + kEmptyCell},
      {"bare quote", "a\tb\"c\n", "!line 1, column 3: bare \" in non-quoted-field"},
      {"stray quote in quoted field", "a\t\"b\"c\n", "!line 1, column 4: extraneous \" in field"},
      {"end of input inside quotes", "a\t\"bc", "!line 1, column 5: extraneous \" in field"},
      {"columns count characters", "\u00e9\u00e9\"\n", "!line 1, column 2: bare \" in non-quoted-field"},
      {"column after a plain run", "a\tbcdefghij\"\n", "!line 1, column 11: bare \" in non-quoted-field"},
      {"column after a quoted run", "\"abcdef\"g\n", "!line 1, column 7: extraneous \" in field"},
      {"quoted run with tabs and a cr", "h\ti\n\"ab\tcd\ref\"\tx\n", "[h|i][ab\tcd\ref|x]"},
      {"run stops at a non-ascii character", "ab\u00e9cd\tx\n", "[ab\u00e9cd|x]"},
  };
  for (const auto& c : cases) EXPECT_EQ(readAll(c.in), c.want) << c.name;
}

// The second call must return the stored error without reading on; otherwise it would resume in
// the middle of the broken line, just after the quote.
TEST(Reader, ErrorIsSticky) {
  std::string text = "a\"\nb\n";
  std::FILE* f = fmemopen(text.data(), text.size(), "rb");
  tsv::Reader r(f);
  std::vector<std::string> fields;
  EXPECT_FALSE(r.Read(fields).has_value());
  auto again = r.Read(fields);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().msg, "line 1, column 1: bare \" in non-quoted-field");
  std::fclose(f);
}

// The reader's buffer holds 65536 bytes, so this field needs several refills, and no byte may be
// lost or repeated where one buffer ends and the next begins.
TEST(Reader, LongFieldAcrossBuffers) {
  std::string big(200000, 'x');
  big[70000] = '\xc3';  // a two-byte character split by no buffer rule
  big[70001] = '\xa9';
  EXPECT_EQ(readAll(big + "\ty\n"), "[" + big + "|y]");
}

TEST(Reader, RunawayLineIsRefused) {
  // Many short fields or one long one: either way the record is cut off at the limit, with a clear error.
  std::string fields;
  while (fields.size() <= tsv::kMaxRecord) fields += "abcdefg\t";
  // Nothing but the error may come out: a "[" at the front would mean that part of the oversized
  // line was returned as a record.
  EXPECT_EQ(readAll(fields).substr(0, 11), "!line 1, co");
  EXPECT_NE(readAll(fields).find(": line too long"), std::string::npos);
  // The quote is never closed, so the limit has to stop the read before the end of input gives the
  // "extraneous" error.
  std::string quoted = "\"" + std::string(tsv::kMaxRecord + 10, 'q');
  EXPECT_NE(readAll(quoted).find(": line too long"), std::string::npos);
  // The column is the one of the first character past the limit, however fields are copied.
  EXPECT_EQ(readAll(fields), "!line 1, column 67108864: line too long");
  // The opening quote takes column 0 but does not count towards the size, so the first character
  // too many is one column further on than in the unquoted line.
  EXPECT_EQ(readAll(quoted), "!line 1, column 67108865: line too long");
  // "ab" and its tab count as 3 bytes, so the limit is passed by z number 67108862, which stands
  // at column 3 + 67108861 = 67108864.
  EXPECT_EQ(readAll("ab\t" + std::string(tsv::kMaxRecord, 'z') + "\n"), "!line 1, column 67108864: line too long");
}

// Only leading white space forces quotes, since the reader keeps trailing blanks. With crlf, a CR
// in the field is dropped even when no LF follows, so "a\rb" comes out as "ab", still quoted.
TEST(Writer, QuotesWhatTheReaderNeeds) {
  struct Case {
    std::string in;
    bool crlf;
    std::string want;
  };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"", true, ""},
      {"a\tb", true, "\"a\tb\""},
      {"a\"b", true, "\"a\"\"b\""},
      {" lead", true, "\" lead\""},
      {"\u00a0lead", true, "\"\u00a0lead\""},
      {"trail ", true, "trail "},
      {"\\.", true, "\"\\.\""},
      {"\\.x", true, "\\.x"},
      {"a\r\nb", true, "\"a\r\nb\""},
      {"a\nb", true, "\"a\r\nb\""},
      {"a\rb", true, "\"ab\""},
      {"a\r\nb", false, "\"a\r\nb\""},
  };
  for (const auto& c : cases) EXPECT_EQ(tsv::Quote(c.in, c.crlf), c.want) << c.in;
}

TEST(Writer, WrittenRecordsReadBack) {
  // A writable array, because mkstemp puts the generated name in place of the X characters.
  char path[] = "/tmp/tsv_test_XXXXXX";
  int fd = mkstemp(path);
  {
    sys::Output out(fd, path);
    tsv::WriteRecord(out, {"Tree", "Name"}, true);
    // This field needs quotes for several reasons at once: a leading space, a quote, a tab and a
    // line feed. The line feed is written as CR LF and the reader folds it back to LF, so the
    // original text returns.
    tsv::WriteRecord(out, {"t1", " O\"Brien\tsp.\n"}, true);
    tsv::WriteRecord(out, {"#t2", "#a"}, true);  // not a comment line where "#" starts one
    ASSERT_TRUE(out.Flush().has_value());
  }
  close(fd);
  std::FILE* f = std::fopen(path, "rb");
  tsv::Reader r(f);
  std::vector<std::string> fields;
  // The header is read first because it fixes the count of two fields that later records must
  // match.
  ASSERT_TRUE(*r.Read(fields));
  ASSERT_TRUE(*r.Read(fields));
  EXPECT_EQ(fields, (std::vector<std::string>{"t1", " O\"Brien\tsp.\n"}));
  ASSERT_TRUE(*r.Read(fields));
  EXPECT_EQ(fields, (std::vector<std::string>{"#t2", "#a"}));
  EXPECT_FALSE(*r.Read(fields));
  std::string line;
  // Only the first field can start a line, so "#a" in second place stays unquoted.
  tsv::AppendRecord(line, {"#t2", "#a"}, true);
  EXPECT_EQ(line, "\"#t2\"\t#a\r\n");
  std::fclose(f);
  unlink(path);
}

// FitsRecord answers as the reader does for the record written: at the limit and one byte past it, with
// the tabs between fields and invalid bytes that read back as three.
TEST(Writer, FitsRecordAsTheReaderReadsBack) {
  const size_t max = tsv::kMaxRecord;
  // The records come in pairs, one that fits and one that does not. "ab", a tab and max - 3
  // letters make exactly max bytes, and one more letter is too many. For invalid bytes, max / 3 is
  // 22369621, which reads back as 67108863 bytes and fits; one more gives 67108866.
  const std::vector<std::vector<std::string>> records = {
      {std::string(max, 'a')},
      {std::string(max + 1, 'a')},
      {"ab", std::string(max - 3, 'z')},
      {"ab", std::string(max - 2, 'z')},
      {std::string(max / 3, '\xff')},
      {std::string(max / 3 + 1, '\xff')},
  };
  for (const auto& rec : records) {
    const std::vector<std::string_view> fields(rec.begin(), rec.end());
    std::string line;
    tsv::AppendRecord(line, fields, false);
    // With a single record in the text, the first character is "[" when it was read and "!" when
    // it was refused.
    const bool read = readAll(line)[0] != '!';
    EXPECT_EQ(tsv::FitsRecord(fields), read) << rec.size() << " fields, the last of " << rec.back().size();
  }
}

// Lowering covers both paths, ASCII letters by arithmetic and U+00C9 through utf8proc. In
// NormalizeSpace a space is written only when more text follows and some came before, which is why
// both ends vanish and two different Unicode spaces in a row become one plain space.
TEST(Text, LowerAndNormalize) {
  EXPECT_EQ(tsv::Lower("Puma CONCOLOR \u00c9"), "puma concolor \u00e9");
  EXPECT_EQ(tsv::NormalizeSpace("  Homo   sapiens \t"), "Homo sapiens");
  EXPECT_EQ(tsv::NormalizeSpace("a\u00a0\u2003b"), "a b");
  EXPECT_EQ(tsv::NormalizeSpace(""), "");
}

}  // namespace

namespace {
// A table of 2^31 blank lines must not wrap the line count (reading that many takes half a minute, too
// long for a test run; the type is what guarantees it).
static_assert(std::is_same_v<decltype(std::declval<tsv::Reader&>().Line()), int64_t>);
}  // namespace
