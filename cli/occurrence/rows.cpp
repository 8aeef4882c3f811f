// Rows by GBIF's rules. The reader splits lines straight out of its buffer: a row costs one search for its
// line end and one per field wanted, and only a quoted field with doubled quotes is copied. Rows with an
// enclosure (CSV) cost one look at every byte to find where they end, since a line end inside an enclosed
// field is no row end.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "occurrence/occurrence.h"
#include "sys/sys.h"
#include "tsv/tsv.h"

namespace occurrence {

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr std::string_view kBom = "\xef\xbb\xbf";
// How far the first line is looked into for its line end.
constexpr size_t kSniff = 64 * 1024;

class fileSource : public Source {
 public:
  explicit fileSource(std::FILE* f) : f_(f) {}
  sys::Result<size_t> Read(char* buf, size_t n) override {
    size_t got = std::fread(buf, 1, n, f_);
    if (got == 0 && std::ferror(f_)) return sys::Fail("read: " + sys::ErrnoText(errno));
    return got;
  }

 private:
  std::FILE* f_;
};

class textSource : public Source {
 public:
  explicit textSource(std::string_view s) : s_(s) {}
  sys::Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min(n, s_.size());
    std::memcpy(buf, s_.data(), k);
    s_.remove_prefix(k);
    return k;
  }

 private:
  std::string_view s_;
};

// The first c in [p, end), or end.
const char* find(const char* p, const char* end, char c) {
  const char* at = static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
  return at ? at : end;
}

// Single bytes as UTF-8: each byte below 0x80 as it is, each other one as the two bytes of its character.
class utf8Source : public Source {
 public:
  utf8Source(Source& in, bool windows1252) : in_(in), windows1252_(windows1252) {}
  sys::Result<size_t> Read(char* buf, size_t n) override {
    size_t out = 0;
    while (out < n) {
      if (!pending_.empty()) {
        const size_t k = std::min(n - out, pending_.size());
        std::memcpy(buf + out, pending_.data(), k);
        pending_.erase(0, k);
        out += k;
        continue;
      }
      if (out > 0) break;  // what was read is enough for one call
      // A third of the room: a byte gives at most three (windows-1252's characters above U+07FF).
      raw_.resize(std::max<size_t>(1, n / 3));
      auto got = in_.Read(raw_.data(), raw_.size());
      if (!got) return got;
      if (*got == 0) break;
      for (size_t i = 0; i < *got; i++) append(static_cast<unsigned char>(raw_[i]));
    }
    return out;
  }

 private:
  void append(unsigned char b) {
    // windows-1252 at 0x80 to 0x9F; 0 where it leaves the byte undefined (read as the C1 control).
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
        0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E,
        0x0178};
    char32_t c = b;
    if (windows1252_ && b >= 0x80 && b < 0xA0 && kHigh[b - 0x80]) c = kHigh[b - 0x80];
    tsv::AppendUtf8(pending_, c);
  }
  Source& in_;
  bool windows1252_;
  std::string raw_, pending_;
};

}  // namespace

std::unique_ptr<Source> Utf8From(Source& in, bool windows1252) { return std::make_unique<utf8Source>(in, windows1252); }

std::unique_ptr<Source> FileSource(std::FILE* f) { return std::make_unique<fileSource>(f); }
std::unique_ptr<Source> TextSource(std::string_view text) { return std::make_unique<textSource>(text); }

RowReader::RowReader(Source& in, char separator, std::optional<char> enclosure)
    : in_(in), sep_(separator), enc_(enclosure), buf_(kChunk) {}

// Moves the unread bytes to the front and reads more behind them; false when nothing more came.
sys::Result<bool> RowReader::fill() {
  if (eof_) return false;
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
  }
  if (len_ == buf_.size()) {
    if (buf_.size() >= kMaxLine) return sys::Fail("line too long");
    buf_.resize(std::min(kMaxLine, 2 * buf_.size()));
  }
  auto got = in_.Read(buf_.data() + len_, buf_.size() - len_);
  if (!got) return std::unexpected(got.error());
  if (*got == 0) {
    eof_ = true;
    return false;
  }
  size_t from = len_;
  len_ += *got;
  if (!started_) {
    started_ = true;
    // A byte-order mark, as spreadsheets save "UTF-8" tables, is no part of the first field (the first
    // read may be a few bytes only: the kind of the input was told from them).
    while (len_ < 3 && (kBom.starts_with(std::string_view(buf_.data(), len_)) ||
                        (len_ == 1 && (buf_[0] == '\xff' || buf_[0] == '\xfe')))) {
      auto more = in_.Read(buf_.data() + len_, buf_.size() - len_);
      if (!more) return std::unexpected(more.error());
      if (*more == 0) break;
      len_ += *more;
    }
    const std::string_view head(buf_.data(), len_);
    if (head.starts_with(kBom)) pos_ = 3;
    // Read as bytes, UTF-16 splits into fields of NULs and letters: no number, no name would come out.
    if (head.starts_with("\xff\xfe") || head.starts_with("\xfe\xff"))
      return sys::Fail("the file is in UTF-16: save it as UTF-8");
    // Lines that end with carriage returns alone (old Mac spreadsheets; linesTerminatedBy="\r") would be
    // one line, the header, and no record. They are told by a first line with a CR and no LF in it.
    bool lf = std::memchr(buf_.data(), '\n', len_);
    while (!lf && len_ < kSniff) {
      auto more = in_.Read(buf_.data() + len_, buf_.size() - len_);
      if (!more) return std::unexpected(more.error());
      if (*more == 0) {
        eof_ = true;
        break;
      }
      lf = std::memchr(buf_.data() + len_, '\n', *more);
      len_ += *more;
    }
    crLines_ = !lf && std::memchr(buf_.data(), '\r', len_);
    from = pos_;
  }
  if (crLines_) std::replace(buf_.data() + from, buf_.data() + len_, '\r', '\n');
  return true;
}

sys::Result<bool> RowReader::Next(std::vector<std::string_view>& fields, size_t upto) {
  if (enc_) return nextEnclosed(fields, upto);
  fields.clear();
  for (;;) {
    // Find the end of the next line, reading more while it is not in the buffer.
    size_t scanned = pos_;
    const char* nl = nullptr;
    for (;;) {
      nl = static_cast<const char*>(std::memchr(buf_.data() + scanned, '\n', len_ - scanned));
      if (nl) break;
      size_t before = len_ - pos_;
      auto more = fill();
      if (!more) {
        if (before > 0 || line_ == 0) line_++;  // the failure is in the line begun, not in the one before
        return std::unexpected(more.error());
      }
      scanned = before;  // fill moved the unread bytes to the front
      if (!*more) break;
    }
    if (!nl && pos_ == len_) return false;
    const char* begin = buf_.data() + pos_;
    const char* end = nl ? nl : buf_.data() + len_;
    pos_ = nl ? static_cast<size_t>(nl - buf_.data()) + 1 : len_;
    line_++;
    if (end > begin && end[-1] == '\r') end--;
    if (end == begin) continue;  // an empty line is no record

    unquoted_.clear();
    unquoted_.reserve(static_cast<size_t>(end - begin));  // views into it must never move
    const char* p = begin;
    bool more = true;  // fields left past those split
    while (fields.size() < upto) {
      const char* t = static_cast<const char*>(std::memchr(p, sep_, static_cast<size_t>(end - p)));
      const char* fe = t ? t : end;
      std::string_view f(p, static_cast<size_t>(fe - p));
      if (f.size() >= 2 && f.front() == '"' && f.back() == '"') {
        f = f.substr(1, f.size() - 2);
        if (f.find("\"\"") != std::string_view::npos) {
          size_t start = unquoted_.size();
          for (size_t i = 0; i < f.size(); i++) {
            unquoted_.push_back(f[i]);
            if (f[i] == '"' && i + 1 < f.size() && f[i + 1] == '"') i++;
          }
          f = std::string_view(unquoted_.data() + start, unquoted_.size() - start);
        }
      }
      fields.push_back(f);
      if (!t) {
        more = false;
        break;
      }
      p = t + 1;
    }
    count_ = fields.size() + (more ? 1 + static_cast<size_t>(std::count(p, end, sep_)) : 0);
    return true;
  }
}

// Two passes over a row: the first finds where it ends (the first line end outside an enclosed field),
// reading more while that is not in the buffer; the second splits it. An enclosed field is a view between
// its enclosures unless it holds a doubled one or text after the closing one; then it is copied.
sys::Result<bool> RowReader::nextEnclosed(std::vector<std::string_view>& fields, size_t upto) {
  const char enc = *enc_;
  fields.clear();
  for (;;) {
    // Offsets count from pos_, which fill moves to the front with the unread bytes.
    enum { fieldStart, plain, enclosed, closing } state = fieldStart;  // closing: just after an enclosure
                                                                     // met inside an enclosed field
    const int64_t start = line_ + 1 + breaks_;
    size_t at = 0, field = 1, opened = 0;
    int64_t breaks = 0;
    bool nl = false;
    auto unclosed = [&](const std::string& where) {
      line_ = start;
      breaks_ = 0;
      return sys::Fail("field " + std::to_string(opened) + " opens a quote (" + std::string(1, enc) +
                       ") that is not closed " + where);
    };
    for (;; at++) {
      if (pos_ + at == len_) {
        // fill would give up with "line too long"; the open enclosure is the likelier cause.
        if (state == enclosed && at >= kMaxLine) return unclosed("within " + std::to_string(kMaxLine >> 20) + " MiB");
        auto more = fill();
        if (!more) {
          if (at > 0 || line_ == 0) {  // the failure is in the row begun
            line_ = start;
            breaks_ = 0;
          }
          return std::unexpected(more.error());
        }
        if (!*more) break;
      }
      char c = buf_[pos_ + at];
      if (state == enclosed) {
        if (c == enc) state = closing;
        else if (c == '\n') breaks++;
        continue;
      }
      if (state == closing && c == enc) {  // a doubled enclosure: the field goes on
        state = enclosed;
        continue;
      }
      if (c == '\n') {
        nl = true;
        break;
      }
      if (c == sep_) {
        state = fieldStart;
        field++;
      } else if (state == fieldStart && c == enc) {
        state = enclosed;
        opened = field;
      } else {
        state = plain;  // after a closing enclosure too: the text up to the separator is kept
      }
    }
    if (!nl && at == 0) return false;
    if (state == enclosed) return unclosed("before the end of the file");
    line_ = start;
    breaks_ = breaks;
    const char* begin = buf_.data() + pos_;
    const char* end = begin + at;
    pos_ += at + (nl ? 1 : 0);
    if (end > begin && end[-1] == '\r') end--;
    if (end == begin) continue;  // an empty line is no record
    count_ = field;

    unquoted_.clear();
    unquoted_.reserve(static_cast<size_t>(end - begin));  // views into it must never move
    const char* p = begin;
    while (fields.size() < upto) {
      const char* fe;  // the field's end: its separator, or the row's end
      if (p == end || *p != enc) {
        fe = find(p, end, sep_);
        fields.emplace_back(p, static_cast<size_t>(fe - p));
      } else {
        const char* q = p + 1;
        const char* e = find(q, end, enc);  // the first pass saw it, so it is never end
        const char* after = e < end ? e + 1 : end;
        if (after == end || *after == sep_) {
          fe = after;
          fields.emplace_back(q, static_cast<size_t>(e - q));
        } else {
          size_t from = unquoted_.size();
          for (;;) {
            unquoted_.append(q, e);
            if (after == end || *after != enc) break;
            unquoted_.push_back(enc);
            q = after + 1;
            e = find(q, end, enc);
            after = e < end ? e + 1 : end;
          }
          fe = find(after, end, sep_);
          unquoted_.append(after, fe);
          fields.emplace_back(unquoted_.data() + from, unquoted_.size() - from);
        }
      }
      if (fe == end) break;
      p = fe + 1;
    }
    return true;
  }
}

}  // namespace occurrence
