// Occurrence downloads: GBIF simple downloads and Darwin Core Archives (zipped or unpacked) and plain tables
// with Darwin Core column names, read row by row by GBIF's rules and cleaned into taxon records. Nothing here
// holds the rows: memory grows only with the distinct records kept (for the duplicate check) and with the
// distinct names met.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"

namespace occurrence {

// Where the bytes of a table come from: a file, a zip entry, a test's text.
class Source {
 public:
  virtual ~Source() = default;
  // Up to n bytes into buf; 0 at the end. A failure's text says what went wrong ("corrupt zip entry ...").
  [[nodiscard]] virtual sys::Result<size_t> Read(char* buf, size_t n) = 0;
};

// A source over an open stream, which it does not close.
std::unique_ptr<Source> FileSource(std::FILE* f);
// A source over a text held elsewhere (tests, fuzzing).
std::unique_ptr<Source> TextSource(std::string_view text);
// The bytes of in, read as ISO-8859-1 (or windows-1252, whose bytes 0x80 to 0x9F are printable
// characters), as UTF-8. in must outlive it.
std::unique_ptr<Source> Utf8From(Source& in, bool windows1252);

// The longest line taken before the reader gives up with "line too long" (a binary file): a GBIF row of
// 260 columns is a few kilobytes.
inline constexpr size_t kMaxLine = 64 * 1024 * 1024;

// GBIF's reading rules: one record per line (LF, CR LF or CR); fields split at every separator, empty fields
// kept; a field wrapped in double quotes loses them, and a doubled quote inside stands for one. An empty
// line is no record. A UTF-8 byte-order mark at the start is skipped. When the first line ends with a CR
// alone (no LF before it, in its first 64 KiB), every CR is a line end.
// With an enclosure (a core file whose meta.xml gives a fieldsEnclosedBy that is not empty, or none: its
// default is '"'), fields are read as in CSV instead: a field that starts with the enclosure runs to the
// matching closing one, separators and line breaks inside it belong to it, and a doubled enclosure inside
// stands for one; text between the closing enclosure and the next separator is kept as it stands, and an
// enclosure inside a field that does not start with one is an ordinary character. An enclosure still open
// at the end of the input, or after kMaxLine bytes, is an error.
class RowReader {
 public:
  explicit RowReader(Source& in, char separator = '\t', std::optional<char> enclosure = std::nullopt);
  // The next row's fields, the first `upto` of them at most (the rest are not split); false at the end.
  // The views last until the next call.
  [[nodiscard]] sys::Result<bool> Next(std::vector<std::string_view>& fields, size_t upto = SIZE_MAX);
  // Line number of the row last returned, from 1: the line it starts on.
  int64_t Line() const { return line_; }
  // How many fields the row last returned has, those past `upto` included.
  size_t Fields() const { return count_; }

 private:
  sys::Result<bool> fill();
  sys::Result<bool> nextEnclosed(std::vector<std::string_view>& fields, size_t upto);
  Source& in_;
  char sep_;
  std::optional<char> enc_;
  int64_t breaks_ = 0;  // line breaks inside the enclosed fields of the row last returned
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
  bool started_ = false;  // the first bytes were read
  bool crLines_ = false;  // lines end with a CR alone: each CR read is a line end
  int64_t line_ = 0;
  size_t count_ = 0;
  std::string unquoted_;
};

// The core file of a Darwin Core Archive as meta.xml describes it.
struct Core {
  std::string location;  // file name inside the archive
  // fieldsTerminatedBy; ParseMeta gives ',' when meta.xml does not, as the Darwin Core text guide has it.
  char separator = '\t';
  bool defaultSeparator = false;  // meta.xml gives no fieldsTerminatedBy
  // fieldsEnclosedBy; none when meta.xml gives an empty one, and ParseMeta gives '"' when it gives none.
  std::optional<char> enclosure;
  // The core file's encoding: UTF-8 (also when not given), or one of the single-byte ones read here.
  enum class Encoding { Utf8, Latin1, Windows1252 } encoding = Encoding::Utf8;
  int64_t headerLines = 0;  // ignoreHeaderLines
  // (index, term) of every field with an index; fields given only as defaults are left out.
  std::vector<std::pair<int, std::string>> fields;
  // (term, value) of every field with a default: the value of the column's empty fields, or of every row's
  // when the field has no index.
  std::vector<std::pair<std::string, std::string>> defaults;
};

// Parses meta.xml (expat). Errors: "not well-formed (line 3)", "no core file" and the like.
[[nodiscard]] sys::Result<Core> ParseMeta(std::string_view xml);

// The local name of a term or column name: what follows the last '/' or ':'
// ("http://rs.tdwg.org/dwc/terms/decimalLatitude", "dwc:decimalLatitude" and "decimalLatitude" all name
// decimalLatitude).
std::string_view LocalName(std::string_view term);

// The cleaning rules, in the order they are tried; a record is dropped for the first that applies.
enum Rule {
  kNoName,
  kNoCoordinates,
  kOutOfRange,
  kAbsent,
  kBasis,
  kFlagged,
  kZero,
  kEqual,
  kUncertain,
  kDuplicate,
  kNotInTrees,
  kRules
};
// The report's text of each rule ("no name", "no coordinates", ...).
const char* RuleText(Rule r);

struct Options {
  std::string nameColumn = "species";
  // basisOfRecord values kept; empty: every kind but FOSSIL_SPECIMEN and LIVING_SPECIMEN; {"all"}: every kind.
  std::vector<std::string> basis;
  double maxUncertainty = -1;  // meters; negative: no limit
  bool keepDuplicates = false;
  // With terminals (the trees' terminal names), records of other names are dropped; key gives the text
  // two names are compared by.
  bool taxa = false;
  std::vector<std::string> terminals;
  std::function<std::string(std::string_view)> key;
};

// One record kept: the name (white space normalised) and the fields as written.
struct Record {
  std::string_view name, lon, lat, catalog;
};

struct Report {
  int64_t read = 0, kept = 0;
  int64_t dropped[kRules] = {};
  // The taxa with most records dropped (most first, at most ten; ties in the order first met), with counts.
  std::vector<std::pair<std::string, int64_t>> topDropped;
  // With taxa: the terminals no kept record names, in the order given.
  std::vector<std::string> withoutRecords;
  // With a basis list: whether the input has a basisOfRecord column, the kinds listed that no record read
  // was of, whatever dropped it (as given), and the kinds the records were of (as first written; at most
  // kBasisSeen).
  bool basisColumn = false;
  std::vector<std::string> basisUnmatched, basisSeen;
  // With taxa: the records dropped as not in the trees whose names are a terminal's followed by more words
  // (an author and year: "Puma concolor (Linnaeus, 1771)"), and the first such name with its terminal.
  int64_t afterTerminal = 0;
  std::string afterTerminalName, afterTerminalOf;
  // The names met that hold bytes that are not UTF-8 (a table in ISO-8859-1 or windows-1252): each such
  // byte reads as U+FFFD from the records table. Their number, and the first as the table reads it.
  int64_t notUtf8 = 0;
  std::string notUtf8Name;
};
inline constexpr size_t kBasisSeen = 20;

// Reads the download at path (standard input when path is empty: a plain table only), cleans it and hands
// every kept record to keep, in input order. What the file holds is found from its content: a zip archive
// (a Darwin Core Archive when it holds meta.xml, else a simple download of one file), a meta.xml (its core
// file is read), or a table (a core file described by the meta.xml beside it, or a header of column
// names). Errors name the file and the cause.
[[nodiscard]] sys::Result<Report> Import(const std::string& path, const Options& opt,
                                         const std::function<void(const Record&)>& keep);

// The same over a table of the given source; core gives its columns (else the header names them) and name
// is the file's name in messages.
[[nodiscard]] sys::Result<Report> ImportTable(Source& in, const Core* core, const std::string& name,
                                              const Options& opt, const std::function<void(const Record&)>& keep);

// Reads a zip archive held in memory (fuzzing): a usable core or an error, never a crash.
[[nodiscard]] sys::Result<Report> ImportZipBuffer(std::string_view bytes, const Options& opt,
                                                  const std::function<void(const Record&)>& keep);

}  // namespace occurrence
