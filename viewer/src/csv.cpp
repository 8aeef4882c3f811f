#include "csv.h"

#include <algorithm>

namespace {

constexpr int kEnd = -1;  // readRune's answer at the end of input

enum class Ended { Tab, LineFeed, End };

// Reads one character: a CR LF pair is one LF, a lone CR stays a CR, a CR that ends the input is dropped.
int readByte(CSVReader* r) {
  if (r->peeked >= 0) {
    int c = r->peeked;
    r->peeked = -1;
    return c;
  }
  if (!r->started) {
    // A byte-order mark is three bytes; what is not one is read again from head.
    r->started = true;
    static constexpr unsigned char kMark[] = {0xEF, 0xBB, 0xBF};
    for (unsigned char m : kMark) {
      int b = std::getc(r->f);
      if (b == EOF) break;
      r->head.push_back(static_cast<char>(b));
      if (b != m) break;
    }
    if (r->head.size() == 3 && static_cast<unsigned char>(r->head[2]) == kMark[2]) r->head.clear();
    std::reverse(r->head.begin(), r->head.end());  // taken from the back
  }
  if (!r->head.empty()) {
    int c = static_cast<unsigned char>(r->head.back());
    r->head.pop_back();
    return c;
  }
  if (r->atEnd) return kEnd;
  int c = std::getc(r->f);
  if (c == EOF) {
    r->atEnd = true;
    return kEnd;
  }
  return c;
}

// Reads one character: a CR LF pair is one LF, a lone CR stays a CR, a CR that ends the input is dropped.
int readRune(CSVReader* r) {
  int c;
  if (r->pushed >= 0) {
    c = r->pushed;
    r->pushed = -1;
  } else {
    c = readByte(r);
    if (c == kEnd) return kEnd;
    if (c == '\r') {
      int next = readByte(r);
      if (next == kEnd) return kEnd;
      if (next == '\n') {
        c = '\n';
      } else {
        r->peeked = next;
        // The last of a run of CRs is followed by what the next line holds; CR CR LF is no such mark.
        if (next != '\r') r->loneCR = true;
      }
    }
  }
  r->column++;
  return c;
}

void unreadRune(CSVReader* r, int c) {
  r->pushed = c;
  r->column--;
}

// After the opening quote: the text up to the closing quote, two quotes standing for one.
Ended readQuoted(CSVReader* r) {
  for (;;) {
    int c = readRune(r);
    if (c == kEnd) return Ended::End;  // an unclosed quote keeps what it read
    if (c == '\n') {
      r->b.push_back('\n');
      r->line++;
      r->column = -1;
      continue;
    }
    if (c != '"') {
      r->b.push_back(static_cast<char>(c));
      continue;
    }
    c = readRune(r);
    switch (c) {
      case kEnd: return Ended::End;
      case '\t': return Ended::Tab;
      case '\n': return Ended::LineFeed;
      case '"': r->b.push_back('"'); break;
      default:
        // A stray quote: the field stays open and both the quote and what follows it are text, so
        // nothing the user wrote disappears.
        r->b.push_back('"');
        r->b.push_back(static_cast<char>(c));
        break;
    }
  }
}

// One field into r->b; false when there is none (a blank line).
bool readField(CSVReader* r, Ended& ended) {
  r->b.clear();
  int c;
  do c = readRune(r);
  while (c != kEnd && isBlank(c));
  if (c == kEnd) {
    ended = Ended::End;
    return true;
  }
  if (c == '\n') {
    ended = Ended::LineFeed;
    return r->column != 0;
  }
  if (c == '"') {
    ended = readQuoted(r);
    return true;
  }
  for (;;) {
    if (c == kEnd) {
      ended = Ended::End;
      return true;
    }
    if (c == '\t') {
      ended = Ended::Tab;
      return true;
    }
    if (c == '\n') {
      ended = Ended::LineFeed;
      return true;
    }
    r->b.push_back(static_cast<char>(c));
    c = readRune(r);
  }
}

// One record, or nothing for the end of input, a blank line or a comment line.
std::optional<Record> readRecord(CSVReader* r) {
  r->line++;
  r->column = -1;
  r->loneCR = false;
  int c = readRune(r);
  if (c == kEnd) return std::nullopt;
  if (c == '#') {
    while (c != kEnd && c != '\n') c = readRune(r);
    return std::nullopt;
  }
  unreadRune(r, c);
  Record rec;
  Ended ended;
  do {
    if (readField(r, ended)) rec.push_back(r->b);
  } while (ended == Ended::Tab);
  if (rec.empty()) return std::nullopt;
  return rec;
}

}  // namespace

bool isBlank(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

CSVReader* NewCSVReader(std::FILE* f) {
  auto* r = new CSVReader;
  r->f = f;
  return r;
}

void DelCSVReader(CSVReader* r) { delete r; }

std::optional<Record> CSVRead(CSVReader* r) {
  if (!r->err.empty()) return std::nullopt;
  std::optional<Record> rec;
  while (!(rec = readRecord(r))) {
    if (r->atEnd) {
      r->err = "EOF";
      return std::nullopt;
    }
  }
  int count = static_cast<int>(rec->size());
  if (r->fields == 0) {
    if (r->loneCR) {
      r->err = "line ends are carriage returns only; convert the file to LF or CR LF line ends";
      return std::nullopt;
    }
    r->fields = count;
  }
  if (r->fields > 0 && r->fields != count) {
    // An empty cell between two others vanishes with the tabs around it; a row that looks complete in a
    // spreadsheet comes up short, and only the counts tell why.
    r->err = "wrong number of fields in line (" + std::to_string(count) + (count == 1 ? " field" : " fields") +
             ", the header has " + std::to_string(r->fields);
    if (count < r->fields) r->err += ": an empty cell is read as no field; write a value, or leave the column out";
    r->err += ")";
    return std::nullopt;
  }
  return rec;
}

const char* CSVReaderError(const CSVReader* r) { return r->err.empty() ? nullptr : r->err.c_str(); }

int64_t CSVReaderLine(const CSVReader* r) { return r->line; }

std::string missingColumns(const Record& header, const std::vector<std::string>& missing) {
  constexpr size_t kShownFields = 8, kShownBytes = 40;
  std::string s = "no ";
  for (size_t i = 0; i < missing.size(); i++) {
    if (i > 0) s += i + 1 == missing.size() ? " or " : ", ";
    s += "\"" + missing[i] + "\"";
  }
  s += " column; the header has ";
  s += header.size() == 1 ? std::string("one field") : std::to_string(header.size()) + " fields";
  for (size_t i = 0; i < header.size() && i < kShownFields; i++) {
    const std::string& f = header[i];
    // Cut before a UTF-8 continuation byte, so a character is shown whole or not at all.
    size_t cut = std::min(f.size(), kShownBytes);
    while (cut > 0 && cut < f.size() && (static_cast<unsigned char>(f[cut]) & 0xC0) == 0x80) cut--;
    s += i == 0 ? " \"" : ", \"";
    for (char c : f.substr(0, cut)) {
      unsigned char u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') s += '\\';
      if (u < 0x20 || u == 0x7F) {
        static constexpr char kHex[] = "0123456789abcdef";
        s += "\\x";
        s += kHex[u >> 4];
        s += kHex[u & 15];
      } else {
        s += c;
      }
    }
    s += cut < f.size() ? "\"..." : "\"";
  }
  if (header.size() > kShownFields) s += ", ...";
  if (header.size() == 1 && header[0].find_first_of(",;") != std::string::npos) s += ": is the file tab-separated?";
  return s;
}

std::string columnName(const std::string& field) {
  auto isSpace = [](char c) { return c == '\n' || isBlank(static_cast<unsigned char>(c)); };
  size_t begin = 0, end = field.size();
  while (begin < end && isSpace(field[begin])) begin++;
  while (end > begin && isSpace(field[end - 1])) end--;
  std::string name = field.substr(begin, end - begin);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}
