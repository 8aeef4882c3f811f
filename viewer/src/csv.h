// Tab-separated tables as the viewer reads them: one record per line, a tab between fields, the first
// record (the header) fixing the field count. Bytes pass through unchanged; leading blanks of a field are
// skipped (a tab among them), a line starting with '#' is a comment, and no misplaced quote is an error.
// A UTF-8 byte-order mark at the very start is skipped; a header holding a lone CR (a file whose lines end
// with carriage returns only) is refused.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One record: its field texts, owned.
using Record = std::vector<std::string>;

// The state of one reader over one open stream. The stream belongs to the caller, who opens it before
// NewCSVReader and closes it after DelCSVReader.
struct CSVReader {
  int fields = 0;   // field count every record must have; fixed by the first record, negative: no check
  int64_t line = 0;    // line of the record being read; after a read, the line on which the record ended
  int64_t column = 0;  // position in the line of the last byte read, -1 at the start of a line
  std::FILE* f = nullptr;
  std::string b;    // the field being read, reused for every field
  std::string err;  // "", "EOF" once the input is exhausted, or the reason reading stopped
  bool atEnd = false;  // input exhausted; becomes "EOF" in err only when a read returns no record
  int peeked = -1;    // the byte read after a lone CR, still to be read as a byte; -1: none
  int pushed = -1;    // a character given back, read next as it is; -1: none
  bool started = false;  // the first bytes have been looked at for a byte-order mark
  std::string head;      // bytes read while looking for it that were not one, to be read first
  bool loneCR = false;   // the record being read holds a CR not followed by LF
};

// A reader over f, which must be open for reading.
CSVReader* NewCSVReader(std::FILE* f);
// Frees the reader; f stays open.
void DelCSVReader(CSVReader* r);
// The next record, or nothing; CSVReaderError then tells why.
std::optional<Record> CSVRead(CSVReader* r);
// "EOF", "wrong number of fields in line (...)" with the counts, the refusal of carriage-return line
// ends, or nullptr while all is well.
const char* CSVReaderError(const CSVReader* r);
// The line on which the last record read ended.
int64_t CSVReaderLine(const CSVReader* r);

// What a header lacks, for "incomplete header: %s": the missing columns as a table should name them, and
// the fields the header has; a header of one field holding a comma or semicolon asks about separators.
std::string missingColumns(const Record& header, const std::vector<std::string>& missing);

// A reader that is deleted when it goes out of scope.
struct CSVReaderDeleter {
  void operator()(CSVReader* r) const { DelCSVReader(r); }
};
using CSVReaderPtr = std::unique_ptr<CSVReader, CSVReaderDeleter>;

// White space of the viewer's tables: space, tab, vertical tab, form feed, carriage return. The line
// feed ends a line instead.
bool isBlank(int c);

// A header's column name as it is matched: white space gone at both ends, ASCII letters lowered.
std::string columnName(const std::string& field);
