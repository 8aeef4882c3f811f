// The table reader reads a character at a time from its own buffer over the file; fields are built in
// the caller's strings, which are reused from record to record.
#include "tsv/tsv.h"

#include <utf8proc.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace tsv {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kEof = RuneStream::kEnd;
constexpr size_t kBuffer = 64 * 1024;
constexpr char32_t kByteOrderMark = 0xFEFF;
// Header fields shown in a message about a missing column, and the characters shown of each.
constexpr size_t kShownFields = 8, kShownChars = 40;

}  // namespace

char32_t DecodeUtf8(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    i++;
    return c;
  }
  int n = 0;
  char32_t cp = 0, min = 0;
  if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07, min = 0x10000;
  else {
    i++;
    return kReplacement;
  }
  if (i + n >= s.size()) {
    i++;
    return kReplacement;
  }
  for (int k = 1; k <= n; k++) {
    unsigned char d = b(i + k);
    if ((d & 0xC0) != 0x80) {
      i++;
      return kReplacement;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    i++;
    return kReplacement;
  }
  i += n + 1;
  return cp;
}

bool IsSpace(char32_t c) {
  switch (c) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

void AppendUtf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (c >> 18)));
    s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

RuneStream::RuneStream(std::FILE* f) : f_(f), buf_(kBuffer) {}

// Keeps at least four bytes (one whole character) in the buffer while the file has them.
void RuneStream::fill() {
  if (eof_ || len_ - pos_ >= 4) return;
  std::copy(buf_.begin() + static_cast<long>(pos_), buf_.begin() + static_cast<long>(len_), buf_.begin());
  len_ -= pos_;
  pos_ = 0;
  while (len_ < 4 && !eof_) {
    size_t n = std::fread(buf_.data() + len_, 1, buf_.size() - len_, f_);
    if (n == 0) eof_ = true;
    len_ += n;
  }
}

char32_t RuneStream::next() {
  fill();
  if (pos_ == len_) return kEnd;
  std::string_view s(reinterpret_cast<const char*>(buf_.data() + pos_), std::min<size_t>(4, len_ - pos_));
  size_t i = 0;
  char32_t r = DecodeUtf8(s, i);
  pos_ += i;
  return r;
}

std::string_view RuneStream::PlainRun(size_t max, bool tabs) {
  const size_t start = pos_, end = std::min(len_, pos_ + max);
  size_t i = start;
  for (; i < end; i++) {
    const unsigned char b = buf_[i];
    if (b >= 0x80 || b == '"' || b == '\n' || b == '\r' || (b == '\t' && !tabs)) break;
  }
  pos_ = i;
  return {reinterpret_cast<const char*>(buf_.data() + start), i - start};
}

Reader::Reader(std::FILE* f) : in_(f) {}

// Copies the plain run ahead into out whole, when no character is pushed back, and only as far as the
// record's size limit, so that the limit is still met at the same character as one at a time.
void Reader::copyRun(std::string& out, bool tabs) {
  if (pushedN_ != 0 || out.size() + recordBytes_ >= kMaxRecord) return;
  std::string_view run = in_.PlainRun(kMaxRecord - recordBytes_ - out.size(), tabs);
  out.append(run);
  column_ += static_cast<int64_t>(run.size());
}

char32_t Reader::get() {
  char32_t c;
  if (pushedN_ > 0) {
    c = pushed_[--pushedN_];
    if (c == '\r' && pushedN_ == 0 && fields_ == 0 && loneCrColumn_ < 0) {
      // The second of two carriage returns is read as it is; only a look at what follows it tells a
      // file of carriage-return line ends (a blank line among them) from CR CR LF.
      char32_t d = in_.Next();
      if (d != kEof) pushed_[pushedN_++] = d;
      if (d != '\n' && d != '\r' && d != kEof) loneCrColumn_ = column_ + 1;
    }
  } else {
    c = in_.Next();
    if (c == '\r') {
      char32_t d = in_.Next();
      if (d == '\n') {
        c = '\n';
      } else if (d == kEof) {
        return kEof;  // a carriage return that ends the input is dropped
      } else {
        pushed_[pushedN_++] = d;
        // The last of a run of carriage returns is followed by what the next line holds (CR CR LF, a
        // carriage return before a line end, is not the mark of such a file).
        if (d != '\r' && loneCrColumn_ < 0) loneCrColumn_ = column_ + 1;
      }
    }
  }
  if (c == kEof) return kEof;
  column_++;
  return c;
}

void Reader::unget(char32_t c) {
  pushed_[pushedN_++] = c;
  column_--;
}

sys::Error Reader::positioned(int64_t col, std::string_view msg) const {
  return sys::Error{"line " + std::to_string(line_) + ", column " + std::to_string(col) + ": " + std::string(msg)};
}

sys::Result<Reader::End> Reader::quoted(std::string& out) {
  for (;;) {
    char32_t c = get();
    if (c == kEof) return std::unexpected(positioned(column_ + 1, "extraneous \" in field"));
    if (c == '\n') {
      out.push_back('\n');
      line_++;
      column_ = -1;
    } else if (c == '"') {
      int64_t quoteCol = column_;
      char32_t d = get();
      if (d == '"') {
        out.push_back('"');
      } else if (d == '\t') {
        return End::Tab;
      } else if (d == '\n') {
        return End::Newline;
      } else if (d == kEof) {
        return End::Eof;
      } else {
        return std::unexpected(positioned(quoteCol, "extraneous \" in field"));
      }
    } else {
      AppendUtf8(out, c);
      copyRun(out, true);
    }
    if (out.size() + recordBytes_ > kMaxRecord) return std::unexpected(positioned(column_, "line too long"));
  }
}

// Reads one field into out; "no field" (a blank line) comes back as End::Newline with noField_ set.
sys::Result<Reader::End> Reader::field(std::string& out) {
  out.clear();
  char32_t c;
  do {
    c = get();
  } while (c != kEof && c != '\n' && IsSpace(c));
  if (c == kEof) return End::Eof;
  if (c == '\n') {
    if (column_ == 0) noField_ = true;
    return End::Newline;
  }
  if (c == '"') return quoted(out);
  for (;;) {
    if (c == '"') return std::unexpected(positioned(column_, "bare \" in non-quoted-field"));
    AppendUtf8(out, c);
    if (out.size() + recordBytes_ > kMaxRecord) return std::unexpected(positioned(column_, "line too long"));
    copyRun(out, false);
    c = get();
    if (c == kEof) return End::Eof;
    if (c == '\t') return End::Tab;
    if (c == '\n') return End::Newline;
  }
}

sys::Result<bool> Reader::Read(std::vector<std::string>& fields) {
  if (failed_) return std::unexpected(err_);
  if (done_) return false;
  for (;;) {
    line_++;
    column_ = -1;
    loneCrColumn_ = -1;
    char32_t c = get();
    if (c == kByteOrderMark && !started_) {
      column_--;
      c = get();
    }
    started_ = true;
    if (c == kEof) {
      if (in_.Failed()) {
        failed_ = true;
        err_ = positioned(column_ + 1, "read error: " + sys::ErrnoText(errno));
        return std::unexpected(err_);
      }
      done_ = true;
      return false;
    }
    unget(c);
    size_t n = 0;
    recordBytes_ = 0;
    for (;;) {
      if (n == fields.size()) fields.emplace_back();
      noField_ = false;
      auto end = field(fields[n]);
      recordBytes_ += fields[n].size() + 1;
      // Such a file is one long header: stop at the field that shows it, before "line too long" or a
      // quote error further on could hide the reason.
      if (fields_ == 0 && loneCrColumn_ >= 0) {
        failed_ = true;
        err_ = positioned(loneCrColumn_,
                          "line ends are carriage returns only; convert the file to LF or CR LF line ends");
        return std::unexpected(err_);
      }
      if (!end) {
        failed_ = true;
        err_ = end.error();
        return std::unexpected(err_);
      }
      if (noField_) break;
      n++;
      if (*end != End::Tab) break;
    }
    if (n == 0) continue;  // a blank line
    fields.resize(n);
    if (fields_ == 0) fields_ = static_cast<int>(n);
    if (fields_ > 0 && static_cast<size_t>(fields_) != n) {
      failed_ = true;
      // An empty cell between two others vanishes with the tabs around it, so a row that looks complete
      // in a spreadsheet comes up short: say so, since nothing else in the message would.
      std::string why = fmt::format("wrong number of fields in line ({} field{}, the header has {}", n,
                                    n == 1 ? "" : "s", fields_);
      if (n < static_cast<size_t>(fields_))
        why += ": an empty cell is read as no field; write a value, or leave the column out";
      err_ = positioned(0, why + ")");
      return std::unexpected(err_);
    }
    return true;
  }
}

std::string MissingColumns(const std::vector<std::string>& header, const std::vector<std::string_view>& missing) {
  std::string s = "no ";
  for (size_t i = 0; i < missing.size(); i++) {
    if (i > 0) s += i + 1 == missing.size() ? " or " : ", ";
    s += "\"" + std::string(missing[i]) + "\"";
  }
  s += " column; the header has ";
  s += header.size() == 1 ? std::string("one field") : fmt::format("{} fields", header.size());
  for (size_t i = 0; i < header.size() && i < kShownFields; i++) {
    std::string_view f = header[i];
    // Cut on a character boundary, so the message stays valid UTF-8.
    size_t cut = 0, chars = 0;
    while (cut < f.size() && chars < kShownChars) {
      DecodeUtf8(f, cut);
      chars++;
    }
    s += i == 0 ? " " : ", ";
    s += sys::Quoted(f.substr(0, cut));
    if (cut < f.size()) s += "...";
  }
  if (header.size() > kShownFields) s += ", ...";
  if (header.size() == 1 && header[0].find_first_of(",;") != std::string::npos) s += ": is the file tab-separated?";
  return s;
}

std::string Quote(std::string_view field, bool crlf) {
  if (field.empty()) return {};
  bool need = field == "\\.";
  for (char c : field)
    if (c == '\t' || c == '"' || c == '\r' || c == '\n') need = true;
  if (!need) {
    size_t i = 0;
    need = IsSpace(DecodeUtf8(field, i));
  }
  if (!need) return std::string(field);
  std::string s = "\"";
  for (char c : field) {
    if (c == '"') s += "\"\"";
    else if (crlf && c == '\r') continue;
    else if (crlf && c == '\n') s += "\r\n";
    else s.push_back(c);
  }
  s.push_back('"');
  return s;
}

void AppendRecord(std::string& out, const std::vector<std::string_view>& fields, bool crlf) {
  for (size_t i = 0; i < fields.size(); i++) {
    if (i > 0) out += '\t';
    std::string f = Quote(fields[i], crlf);
    // A line that begins with "#" is a comment to the viewer's reader, which would skip the record: a
    // first field that begins so is quoted (unquoted, it holds no quote to double).
    if (i == 0 && !f.empty() && f[0] == '#') f = "\"" + f + "\"";
    out += f;
  }
  out += crlf ? "\r\n" : "\n";
}

void WriteRecord(sys::Output& out, const std::vector<std::string_view>& fields, bool crlf) {
  std::string s;
  AppendRecord(s, fields, crlf);
  out.Write(s);
}

bool FitsRecord(const std::vector<std::string_view>& fields) {
  // The reader counts the text of the fields and the tab before each but the first.
  size_t bytes = fields.empty() ? 0 : fields.size() - 1;
  for (std::string_view f : fields) {
    bytes += f.size();
    for (size_t i = 0; i < f.size();) {
      const size_t start = i;
      if (DecodeUtf8(f, i) == 0xFFFD && i - start == 1) bytes += 2;
    }
  }
  return bytes <= kMaxRecord;
}

sys::Result<double> ParseReal(std::string_view s) {
  const char* first = s.data();
  const char* last = s.data() + s.size();
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+') first++;
  double v = 0;
  auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) return sys::Fail(sys::RangeError(s));
  if (ec != std::errc() || ptr != last) return sys::Fail(sys::SyntaxError(s));
  return v;
}

std::string Lower(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t c = DecodeUtf8(s, i);
    if (c < 0x80) {
      r.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    } else if (i - start == 1) {
      r.push_back(s[start]);  // an invalid byte stays as it is
    } else {
      AppendUtf8(r, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return r;
}

std::string NormalizeSpace(std::string_view s) {
  std::string r;
  bool pending = false;
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    char32_t c = DecodeUtf8(s, i);
    if (IsSpace(c)) {
      pending = true;
      continue;
    }
    if (pending && !r.empty()) r.push_back(' ');
    pending = false;
    r.append(s.substr(start, i - start));
  }
  return r;
}

}  // namespace tsv
