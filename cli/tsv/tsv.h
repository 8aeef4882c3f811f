// Tab-separated tables: one record per line, fields split by tabs, the first record (the header) fixes the
// field count. Leading white space of a field (tabs included) is skipped, so an empty field can only end a
// record; double quotes enclose a field as in CSV. Input is UTF-8; an invalid byte reads as U+FFFD, and a
// byte-order mark at the very start (what spreadsheets write) is skipped.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"
#include "sys/sys.h"

namespace tsv {

// The longest record the reader takes before it gives up with "line too long" (a binary file, a runaway
// quote): no table of this system comes near it, and memory stays bounded whatever the input.
inline constexpr size_t kMaxRecord = 64 * 1024 * 1024;

// What an empty table gives as the reason its header could not be read (readers prefix it).
inline constexpr const char* kEndOfTable = "EOF";

// UTF-8 characters from a file through a buffer of its own; an invalid byte reads as U+FFFD and is
// skipped alone, so every byte of the input is used exactly once.
class RuneStream {
 public:
  static constexpr char32_t kEnd = 0xFFFFFFFF;
  explicit RuneStream(std::FILE* f);
  // The next character, or kEnd at the end of the input or on a read failure (then Failed is true).
  // ASCII, nearly all of a table, is taken straight from the buffer.
  char32_t Next() {
    if (len_ - pos_ >= 4 && buf_[pos_] < 0x80) return buf_[pos_++];
    return next();
  }
  bool Failed() const { return std::ferror(f_) != 0; }
  // Takes the ASCII bytes ahead in the buffer, at most max, up to the first '"', line feed, carriage
  // return or (unless tabs) tab: a run a field reader copies whole. The view lasts until the next call.
  std::string_view PlainRun(size_t max, bool tabs);

 private:
  void fill();
  char32_t next();
  std::FILE* f_;
  std::vector<unsigned char> buf_;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
};

// Decodes the UTF-8 character of s at i and advances i past it; an invalid byte gives U+FFFD, one byte on.
char32_t DecodeUtf8(std::string_view s, size_t& i);

class Reader {
 public:
  explicit Reader(std::FILE* f);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Reads the next record into fields. Returns false at the end of input; an error's text is positioned:
  // "line %d, column %d: %s". After an error or the end every later call gives the same answer.
  // A lone carriage return in the header means the file ends its lines with carriage returns only, which
  // would read as one long header: it is refused (elsewhere a lone carriage return is an ordinary
  // character, or white space before a field).
  [[nodiscard]] sys::Result<bool> Read(std::vector<std::string>& fields);

  int64_t Line() const { return line_; }

 private:
  enum class End { Tab, Newline, Eof };
  char32_t get();
  void unget(char32_t c);

  sys::Result<End> field(std::string& out);
  void copyRun(std::string& out, bool tabs);
  sys::Result<End> quoted(std::string& out);
  sys::Error positioned(int64_t col, std::string_view msg) const;

  RuneStream in_;
  // Characters put back, last first: a carriage return's look-ahead and one unget can both be pending.
  char32_t pushed_[2] = {};
  int pushedN_ = 0;
  int fields_ = 0;
  int64_t line_ = 0, column_ = 0;
  bool started_ = false;       // a character has been read (a byte-order mark can only come first)
  int64_t loneCrColumn_ = -1;  // column of a lone carriage return in the record being read; -1: none
  bool done_ = false;
  sys::Error err_;
  bool failed_ = false;
  bool noField_ = false;
  size_t recordBytes_ = 0;  // bytes of the fields read so far in this record
};

// What a header lacks, for "incomplete header: %s": the missing columns by the names a table should use,
// and the fields the header has. A header of one field that holds a comma or a semicolon is most likely
// a file with other separators, and the text asks so.
std::string MissingColumns(const std::vector<std::string>& header, const std::vector<std::string_view>& missing);

// Whether c is white space: the Unicode white-space characters (tab, line feed, vertical tab, form feed,
// carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsSpace(char32_t c);

// Appends c to s as UTF-8.
void AppendUtf8(std::string& s, char32_t c);

// The field as written: quoted when it holds a tab, a quote, CR or LF, begins with white space, or is "\.".
// With crlf, a CR inside is left out and an LF becomes CR LF.
std::string Quote(std::string_view field, bool crlf);

// Writes one record: fields joined by a tab, then CR LF (crlf) or LF. A first field that begins with "#"
// is quoted too, so that no record reads as a comment line where "#" starts one.
void WriteRecord(sys::Output& out, const std::vector<std::string_view>& fields, bool crlf);
// The same record appended to a text.
void AppendRecord(std::string& out, const std::vector<std::string_view>& fields, bool crlf);

// Whether the record, written as WriteRecord writes it, reads back within kMaxRecord (an invalid byte
// reads as U+FFFD, three bytes), so that no table is written that its reader would refuse.
bool FitsRecord(const std::vector<std::string_view>& fields);

// A real number in decimal or exponent notation, the whole field and nothing else (a leading '+' is taken).
// "nan" and "inf" parse; callers check ranges. Errors: sys::SyntaxError, sys::RangeError.
[[nodiscard]] sys::Result<double> ParseReal(std::string_view s);

// Lowers the case of a text (Unicode simple case mapping).
std::string Lower(std::string_view s);

// Runs of white space become one space; white space at both ends goes.
std::string NormalizeSpace(std::string_view s);

}  // namespace tsv
