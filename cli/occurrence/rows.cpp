// Rows by GBIF's rules. The reader splits lines straight out of its buffer: a row costs one search for its
// line end and one per field wanted, and only a quoted field with doubled quotes is copied.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "occurrence/occurrence.h"
#include "sys/sys.h"

namespace occurrence {

namespace {

constexpr size_t kChunk = 1 << 20;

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

}  // namespace

std::unique_ptr<Source> FileSource(std::FILE* f) { return std::make_unique<fileSource>(f); }
std::unique_ptr<Source> TextSource(std::string_view text) { return std::make_unique<textSource>(text); }

RowReader::RowReader(Source& in, char separator) : in_(in), sep_(separator), buf_(kChunk) {}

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
  len_ += *got;
  return true;
}

sys::Result<bool> RowReader::Next(std::vector<std::string_view>& fields, size_t upto) {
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
      if (!more) return std::unexpected(more.error());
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
      if (!t) break;
      p = t + 1;
    }
    return true;
  }
}

}  // namespace occurrence
