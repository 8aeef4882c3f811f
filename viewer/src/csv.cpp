#include "csv.h"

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
      if (next == '\n') c = '\n';
      else r->peeked = next;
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
  if (r->fields == 0) r->fields = count;
  if (r->fields > 0 && r->fields != count) {
    r->err = "wrong number of fields in line";
    return std::nullopt;
  }
  return rec;
}

const char* CSVReaderError(const CSVReader* r) { return r->err.empty() ? nullptr : r->err.c_str(); }

int CSVReaderLine(const CSVReader* r) { return r->line; }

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
