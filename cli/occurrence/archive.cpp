// What a path holds, from its first bytes: a zip archive (a simple download, or a Darwin Core Archive with
// its meta.xml), a meta.xml, or a table (an unpacked core file, with or without meta.xml beside it). Zip
// entries are read through libzip, which inflates them as they are read and checks their CRC at the end.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <zip.h>

#include "occurrence/occurrence.h"
#include "sys/sys.h"

namespace occurrence {

namespace {

// meta.xml is a few kilobytes; more is not a descriptor.
constexpr size_t kMaxMeta = 16 * 1024 * 1024;
constexpr const char* kMetaName = "meta.xml";

std::string zipError(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string s = zip_error_strerror(&e);
  zip_error_fini(&e);
  return s;
}

// The first bytes of a stream, read to tell its kind, then the rest of it.
class peekSource : public Source {
 public:
  explicit peekSource(std::FILE* f) : f_(f) {
    head_.resize(4);
    head_.resize(std::fread(head_.data(), 1, head_.size(), f));
  }
  const std::string& Head() const { return head_; }
  sys::Result<size_t> Read(char* buf, size_t n) override {
    if (at_ < head_.size()) {
      size_t k = std::min(n, head_.size() - at_);
      std::memcpy(buf, head_.data() + at_, k);
      at_ += k;
      return k;
    }
    size_t got = std::fread(buf, 1, n, f_);
    if (got == 0 && std::ferror(f_)) return sys::Fail("read: " + sys::ErrnoText(errno));
    return got;
  }

 private:
  std::FILE* f_;
  std::string head_;
  size_t at_ = 0;
};

bool isZip(std::string_view head) { return head.starts_with("PK\x03\x04") || head.starts_with("PK\x05\x06"); }

// A zip entry being inflated.
class entrySource : public Source {
 public:
  entrySource(zip_file_t* f, std::string name) : f_(f), name_(std::move(name)) {}
  ~entrySource() override { zip_fclose(f_); }
  sys::Result<size_t> Read(char* buf, size_t n) override {
    zip_int64_t got = zip_fread(f_, buf, n);
    if (got < 0) return sys::Fail(fmt::format("zip entry {}: {}", name_, zip_file_strerror(f_)));
    return static_cast<size_t>(got);
  }

 private:
  zip_file_t* f_;
  std::string name_;
};

struct zipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using zipPtr = std::unique_ptr<zip_t, zipCloser>;

sys::Result<std::unique_ptr<Source>> openEntry(zip_t* z, zip_uint64_t i) {
  const char* name = zip_get_name(z, i, 0);
  zip_file_t* f = zip_fopen_index(z, i, 0);
  if (!f) return sys::Fail(fmt::format("zip entry {}: {}", name ? name : "?", zip_strerror(z)));
  return std::unique_ptr<Source>(std::make_unique<entrySource>(f, name ? name : "?"));
}

sys::Result<std::string> readAll(Source& s, const std::string& what) {
  std::string out;
  char buf[65536];
  for (;;) {
    auto got = s.Read(buf, sizeof buf);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return out;
    out.append(buf, *got);
    if (out.size() > kMaxMeta) return sys::Fail(what + ": too large for a meta.xml");
  }
}

// The table of a zip archive: the core file meta.xml names, or the one file of a simple download.
sys::Result<Report> importZip(zip_t* z, const std::string& file, const Options& opt,
                              const std::function<void(const Record&)>& keep) {
  zip_int64_t n = zip_get_num_entries(z, 0);
  std::optional<zip_uint64_t> meta, only, nested;
  int files = 0, nestedMetas = 0;
  std::string folder;  // of meta.xml, with its '/'; the core file's name is relative to it
  for (zip_int64_t i = 0; i < n; i++) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (!name) continue;
    std::string_view s(name);
    if (s.empty() || s.back() == '/') continue;  // a folder
    if (s.starts_with("__MACOSX/")) continue;     // what macOS adds to an archive it makes: no file of it
    files++;
    only = static_cast<zip_uint64_t>(i);
    if (s == kMetaName) {
      meta = static_cast<zip_uint64_t>(i);
    } else if (s.ends_with(std::string("/") + kMetaName)) {
      nested = static_cast<zip_uint64_t>(i);
      nestedMetas++;
      folder = s.substr(0, s.size() - std::strlen(kMetaName));
    }
  }
  // An archive unpacked and zipped again often holds its folder: one meta.xml in it is the descriptor.
  if (meta) folder.clear();
  else if (nestedMetas == 1) meta = nested;
  if (meta) {
    auto src = openEntry(z, *meta);
    if (!src) return sys::Prefix(src.error(), file + ": ");
    auto xml = readAll(**src, kMetaName);
    if (!xml) return sys::Prefix(xml.error(), file + ": ");
    auto core = ParseMeta(*xml);
    if (!core) return sys::Prefix(core.error(), file + ": meta.xml: ");
    // "./occurrence.txt" names occurrence.txt.
    const std::string entry = std::filesystem::path(folder + core->location).lexically_normal().generic_string();
    zip_int64_t at = zip_name_locate(z, entry.c_str(), 0);
    if (at < 0)
      return sys::Fail(fmt::format("{}: meta.xml names the core file {}, which the archive does not hold", file,
                                   sys::Quoted(core->location)));
    auto table = openEntry(z, static_cast<zip_uint64_t>(at));
    if (!table) return sys::Prefix(table.error(), file + ": ");
    return ImportTable(**table, &*core, file + ": " + entry, opt, keep);
  }
  if (files == 0) return sys::Fail(file + ": the zip archive holds no file");
  if (files > 1)
    return sys::Fail(
        fmt::format("{}: the zip archive holds {} files and no meta.xml to name its core file", file, files));
  auto table = openEntry(z, *only);
  if (!table) return sys::Prefix(table.error(), file + ": ");
  return ImportTable(**table, nullptr, file + ": " + zip_get_name(z, *only, 0), opt, keep);
}

// The core file meta.xml describes, read from the folder meta.xml stands in.
sys::Result<Report> importFolder(const std::string& metaPath, std::string_view xml, const Options& opt,
                                 const std::function<void(const Record&)>& keep) {
  auto core = ParseMeta(xml);
  if (!core) return sys::Prefix(core.error(), metaPath + ": ");
  // A downloaded descriptor names a file of its own folder; one that leads out of it (an absolute path,
  // "..") is refused rather than followed.
  std::filesystem::path loc(core->location);
  bool outside = loc.is_absolute();
  for (const auto& part : loc) outside = outside || part == "..";
  if (outside)
    return sys::Fail(fmt::format("{}: the core file {} is outside the folder of meta.xml", metaPath,
                                 sys::Quoted(core->location)));
  std::filesystem::path dir = std::filesystem::path(metaPath).parent_path();
  std::string table = (dir / loc).string();
  auto f = sys::InFile::Open(table);
  if (!f) return sys::Fail(fmt::format("{}: core file: {}", metaPath, f.error().msg));
  auto src = FileSource(f->get());
  return ImportTable(*src, &*core, table, opt, keep);
}

sys::Result<std::string> readFile(const std::string& path) {
  auto f = sys::InFile::Open(path);
  if (!f) return std::unexpected(f.error());
  auto src = FileSource(f->get());
  return readAll(*src, path);
}

}  // namespace

sys::Result<Report> Import(const std::string& path, const Options& opt,
                           const std::function<void(const Record&)>& keep) {
  if (path.empty()) {
    peekSource in(stdin);
    if (isZip(in.Head())) return sys::Fail("standard input: a zip archive is read from a file (-i file)");
    return ImportTable(in, nullptr, "standard input", opt, keep);
  }
  auto f = sys::InFile::Open(path);
  if (!f) return std::unexpected(f.error());
  peekSource in(f->get());
  if (std::ferror(f->get())) return sys::Fail(fmt::format("read {}: {}", path, sys::ErrnoText(errno)));

  if (isZip(in.Head())) {
    int err = 0;
    zipPtr z(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
    if (!z) return sys::Fail(fmt::format("{}: not a readable zip archive: {}", path, zipError(err)));
    return importZip(z.get(), path, opt, keep);
  }
  // A file whose first non-blank character is '<' can only be meta.xml given itself.
  std::string_view head = in.Head();
  if (head.starts_with("\xef\xbb\xbf")) head.remove_prefix(3);
  size_t lead = head.find_first_not_of(" \t\r\n");
  if (lead != std::string_view::npos && head[lead] == '<') {
    auto xml = readAll(in, path);
    if (!xml) return sys::Prefix(xml.error(), path + ": ");
    return importFolder(path, *xml, opt, keep);
  }

  // An unpacked core file: the meta.xml beside it gives its columns when it names this file.
  std::filesystem::path p(path);
  std::string meta = (p.parent_path() / kMetaName).string();
  if (sys::Exists(meta)) {
    auto xml = readFile(meta);
    if (!xml) return std::unexpected(xml.error());
    auto core = ParseMeta(*xml);
    if (!core) return sys::Prefix(core.error(), meta + ": ");
    if (std::filesystem::path(core->location).filename() == p.filename())
      return ImportTable(in, &*core, path, opt, keep);
  }
  return ImportTable(in, nullptr, path, opt, keep);
}

sys::Result<Report> ImportZipBuffer(std::string_view bytes, const Options& opt,
                                    const std::function<void(const Record&)>& keep) {
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &e);
  if (!src) {
    std::string why = zip_error_strerror(&e);
    zip_error_fini(&e);
    return sys::Fail(why);
  }
  zipPtr z(zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &e));
  if (!z) {
    zip_source_free(src);
    std::string why = zip_error_strerror(&e);
    zip_error_fini(&e);
    return sys::Fail("not a readable zip archive: " + why);
  }
  zip_error_fini(&e);
  return importZip(z.get(), "buffer", opt, keep);
}

}  // namespace occurrence
