/*
 * Checks how tab-separated text is split into records, which line the reader reports and why it
 * stops. A helper reads a text to its end and flattens records, line numbers and the final
 * condition into one string, so a single comparison covers all three. A table of small inputs with
 * their expected strings goes through that helper. A separate test steps through the reader by
 * hand, because the flattened string cannot show that no error is set after a successful read. The
 * remaining checks cover the normalising of column names and the width of the line count.
 */
#include "csv.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <utility>

#include "helpers.h"

namespace {

// Every record as [field|field], then the reader's final condition and line.
std::string readAll(const std::string& text) {
  File f = openText(text);
  // The reader works on the raw handle that f holds, so f is declared first: locals are destroyed
  // in reverse order, and the reader goes before its file.
  CSVReaderPtr r(NewCSVReader(f.get()));
  std::string out;
  // The loop ends at the first read without a record, be it the end of input or a bad row, so rows
  // after an error never reach the string.
  while (std::optional<Record> rec = CSVRead(r.get())) {
    out += '[';
    for (size_t i = 0; i < rec->size(); i++) out += (i ? "|" : "") + (*rec)[i];
    out += "]@" + std::to_string(CSVReaderLine(r.get())) + ' ';
  }
  // Safe to append just here: after a successful read the error is a null pointer, which must not
  // be added to a string. Once the loop has ended it names the condition.
  return out + CSVReaderError(r.get()) + '@' + std::to_string(CSVReaderLine(r.get()));
}

class CSVCase : public testing::TestWithParam<Case> {};

// The text in what is printed on failure, which tells the rows of the table apart.
TEST_P(CSVCase, Reads) { EXPECT_EQ(readAll(GetParam().in), GetParam().want) << GetParam().what; }

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Table, CSVCase,
    testing::Values(
        Case{"two tabs collapse", "x\ty\na\t\tb\n", "[x|y]@1 [a|b]@2 EOF@3"},
        Case{"tab, space, tab collapse", "x\ty\na\t \tb\n", "[x|y]@1 [a|b]@2 EOF@3"},
        Case{"leading tab lost", "\tb\n", "[b]@1 EOF@2"},
        Case{"trailing tab gives an empty last field", "x\ty\na\t\n", "[x|y]@1 [a|]@2 EOF@3"},
        Case{"blanks only: one empty field, wrong count", "x\ty\n   \n", "[x|y]@1 wrong number of fields in line (1 field, the header has 2: an empty cell is read as no field; write a value, or leave the column out)@2"},
        Case{"empty lines vanish but count", "x\n\n\ny\n", "[x]@1 [y]@4 EOF@5"},
        Case{"CR LF is a line feed", "x\ty\r\na\tb\r\n", "[x|y]@1 [a|b]@2 EOF@3"},
        Case{"lone CR stays in an unquoted field", "h\na\rb\n", "[h]@1 [a\rb]@2 EOF@3"},
        Case{"lone CR skipped at a field's start", "h\n\ra\n", "[h]@1 [a]@2 EOF@3"},
        Case{"CR-only line ends refused at the header", "x\ty\ra\tb\r",
             "line ends are carriage returns only; convert the file to LF or CR LF line ends@1"},
        Case{"byte-order mark skipped", "\xef\xbb\xbf" "x\ty\r\na\tb\r\n", "[x|y]@1 [a|b]@2 EOF@3"},
        Case{"byte-order mark alone", "\xef\xbb\xbf", "EOF@1"},
        Case{"a start like a mark is text", "\xef\xbb" "x\n", "[\xef\xbb" "x]@1 EOF@2"},
        Case{"a mark after the start is text", "x\n\xef\xbb\xbf\n", "[x]@1 [\xef\xbb\xbf]@2 EOF@3"},
        Case{"CR CR LF: a CR then a line end", "a\r\r\nb\n", "[a\r]@1 [b]@2 EOF@3"},
        Case{"CR at the very end dropped", "a\r", "[a]@1 EOF@2"},
        Case{"doubled quote", "\"a\"\"b\"\n", "[a\"b]@1 EOF@2"},
        Case{"tab and line feed in quotes, lines counted", "\"a\tb\nc\"\td\ne\tf\n",
             "[a\tb\nc|d]@2 [e|f]@3 EOF@4"},
        Case{"CR LF in quotes is a line feed", "\"a\r\nb\"\n", "[a\nb]@2 EOF@3"},
        Case{"quoted field ends the record at a line end", "\"a\"\nb\n", "[a]@1 [b]@2 EOF@3"},
        Case{"blank after the closing quote of a field", "\"a\"\t  b\n", "[a|b]@1 EOF@2"},
        Case{"trailing blanks kept, leading dropped", "  abc \n", "[abc ]@1 EOF@2"},
        Case{"leading blanks kept inside quotes", "\"  a\"\n", "[  a]@1 EOF@2"},
        Case{"quote inside an unquoted field is text", "a\"b\n", "[a\"b]@1 EOF@2"},
        Case{"stray quote inside quotes kept with what follows", "\"a\"b\"\tc\n", "[a\"b|c]@1 EOF@2"},
        Case{"end of input inside quotes keeps the text", "\"ab\nc", "[ab\nc]@2 EOF@3"},
        Case{"more fields than the header", "x\ty\na\tb\tc\n", "[x|y]@1 wrong number of fields in line (3 fields, the header has 2)@2"},
        Case{"fewer fields, counted where the record ends", "x\ty\n\"a\n\nb\"\n",
             "[x|y]@1 wrong number of fields in line (1 field, the header has 2: an empty cell is read as no field; write a value, or leave the column out)@4"},
        Case{"the error stays", "x\ty\na\nb\tc\n", "[x|y]@1 wrong number of fields in line (1 field, the header has 2: an empty cell is read as no field; write a value, or leave the column out)@2"},
        Case{"empty file", "", "EOF@1"},
        Case{"last line without line end, one character", "x\nb", "[x]@1 [b]@2 EOF@3"},
        Case{"comment line skipped whatever it holds", "x\ty\n#a\t\"b\nc\td\n", "[x|y]@1 [c|d]@3 EOF@4"},
        Case{"comment at the very end", "x\n#", "[x]@1 EOF@2"},
        Case{"# later in a line or after blanks is text", " #a\tb#\n", "[#a|b#]@1 EOF@2"},
        // How the command-line program writes a first field that begins with "#".
        Case{"a quoted # is text", "\"#a\"\tb\n", "[#a|b]@1 EOF@2"},
        Case{"NUL bytes pass through", "a\0b\tc\n"s, "[a\0b|c]@1 EOF@2"s}));

TEST(CSVReader, HeaderOnlyWithoutLineEndIsARecord) {
  File f = openText("Tree\tNode");
  CSVReaderPtr r(NewCSVReader(f.get()));
  std::optional<Record> head = CSVRead(r.get());
  EXPECT_EQ(CSVReaderError(r.get()), nullptr);
  ASSERT_TRUE(head);
  EXPECT_EQ(*head, (Record{"Tree", "Node"}));
  // The end of input shows up on this second read, not together with the header, though no line
  // feed follows it.
  EXPECT_FALSE(CSVRead(r.get()));
  EXPECT_STREQ(CSVReaderError(r.get()), "EOF");
}

TEST(ColumnName, TrimsAndLowersAsciiOnly) {
  EXPECT_EQ(columnName(" \tScientific Name \r"), "scientific name");
  // The capital É is two bytes in UTF-8, neither of them ASCII, so it stays while TAT becomes tat.
  EXPECT_EQ(columnName("ÉTAT"), "État");
}

}  // namespace

namespace {
// A table of 2^31 blank lines must not wrap the line count (reading that many takes half a minute, too
// long for a test run; the type is what guarantees it).
static_assert(std::is_same_v<decltype(CSVReaderLine(nullptr)), int64_t>);
}  // namespace
