#include "sys/sys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace sys {

namespace {

std::atomic<int64_t> failAfter{0};

// Pending temporary files, for the signal handler. A fixed table of plain character arrays, so the
// handler reads it without locks or allocation.
constexpr int kMaxPending = 256;
constexpr int kMaxPath = 4096;
char pending[kMaxPending][kMaxPath];
std::atomic<bool> pendingUsed[kMaxPending];
std::mutex pendingMu;

int addPending(const std::string& path) {
  if (path.size() >= kMaxPath) return -1;
  std::lock_guard lock(pendingMu);
  for (int i = 0; i < kMaxPending; i++) {
    if (!pendingUsed[i].load()) {
      std::memcpy(pending[i], path.c_str(), path.size() + 1);
      pendingUsed[i].store(true);
      return i;
    }
  }
  return -1;
}

void dropPending(int slot) {
  if (slot >= 0) pendingUsed[slot].store(false);
}

void onSignal(int sig) {
  // Files first, then the private folders they were written in (rmdir of a file and unlink of a folder
  // fail and do nothing).
  for (int i = 0; i < kMaxPending; i++)
    if (pendingUsed[i].load()) unlink(pending[i]);
  for (int i = 0; i < kMaxPending; i++)
    if (pendingUsed[i].load()) rmdir(pending[i]);
  signal(sig, SIG_DFL);
  raise(sig);
}

ssize_t writeSome(int fd, const char* p, size_t n) {
  int64_t left = failAfter.load();
  if (left > 0) {
    if (left == 1) {
      failAfter.store(0);
      errno = ENOSPC;
      return -1;
    }
    failAfter.store(left - 1);
  }
  return ::write(fd, p, n);
}

}  // namespace

std::string Quoted(std::string_view s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      case '\t': r += "\\t"; break;
      case '\r': r += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          r += buf;
        } else {
          r.push_back(static_cast<char>(c));
        }
    }
  }
  return r + "\"";
}

std::string SyntaxError(std::string_view s) { return "parsing " + Quoted(s) + ": invalid syntax"; }
std::string RangeError(std::string_view s) { return "parsing " + Quoted(s) + ": value out of range"; }

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

Result<InFile> InFile::Open(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Fail("open " + path + ": " + ErrnoText(errno));
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    return Fail("read " + path + ": is a directory");
  }
  return InFile(f);
}

InFile& InFile::operator=(InFile&& o) noexcept {
  if (this != &o) {
    if (f_) std::fclose(f_);
    f_ = std::exchange(o.f_, nullptr);
  }
  return *this;
}

InFile::~InFile() {
  if (f_) std::fclose(f_);
}

Output::Output(int fd, std::string name)
    : fd_(fd), name_(std::move(name)), buf_(new char[kBufferSize]) {}

Output::~Output() = default;

void Output::drain() {
  size_t off = 0;
  while (off < len_ && err_.empty()) {
    ssize_t n = writeSome(fd_, buf_.get() + off, len_ - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      err_ = "write " + name_ + ": " + ErrnoText(errno);
    } else {
      off += static_cast<size_t>(n);
    }
  }
  len_ = 0;
}

void Output::Write(std::string_view s) {
  while (!s.empty()) {
    if (len_ == kBufferSize) drain();
    size_t n = std::min(s.size(), kBufferSize - len_);
    std::memcpy(buf_.get() + len_, s.data(), n);
    len_ += n;
    s.remove_prefix(n);
  }
}

Result<void> Output::Flush() {
  drain();
  if (!err_.empty()) return Fail(err_);
  return {};
}

Output& Stdout() {
  static Output out(1, "/dev/stdout");
  return out;
}

AtomicFile::AtomicFile(std::string path, std::string target, std::string tmp, int fd)
    : path_(std::move(path)), target_(std::move(target)), tmp_(std::move(tmp)),
      out_(std::make_unique<Output>(fd, path_)) {}

namespace {

// The path a chain of symbolic links starting at path ends at (path itself when it is no link); a
// relative link is read from its own folder. The end need not exist.
Result<std::string> throughLinks(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = readlink(at.c_str(), to.data(), to.size());
    if (n < 0) return Fail("open " + path + ": " + ErrnoText(errno));
    to.resize(static_cast<size_t>(n));
    const size_t slash = at.rfind('/');
    at = to.starts_with('/') || slash == std::string::npos ? to : at.substr(0, slash + 1) + to;
  }
  return Fail("open " + path + ": " + ErrnoText(ELOOP));
}

}  // namespace

Result<std::unique_ptr<AtomicFile>> AtomicFile::Create(const std::string& path) {
  if (path.empty()) return Fail("open : no such file or directory");
  auto resolved = throughLinks(path);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string target = std::move(*resolved);
  struct stat st;
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return Fail("open " + path + ": is a directory");
  if (exists && !S_ISREG(st.st_mode)) {
    // Renaming a file over a device or a pipe would put a plain file in its place (as root, over
    // /dev/null): write to it as it is. Nothing written there can be taken back.
    int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Fail("open " + path + ": " + ErrnoText(errno));
    return std::unique_ptr<AtomicFile>(new AtomicFile(path, target, "", fd));
  }
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string tmp = dir + "." + base + ".tmp-XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return Fail("open " + path + ": " + ErrnoText(errno));
  // mkstemp makes the file 0600: give it the mode of the file it replaces, or the one an ordinary create
  // would give a new file.
  if (exists) {
    fchmod(fd, st.st_mode & 07777);
  } else {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  auto f = std::unique_ptr<AtomicFile>(new AtomicFile(path, target, tmp, fd));
  f->slot_ = addPending(tmp);
  return f;
}

Result<void> AtomicFile::Commit() {
  if (done_) return {};
  done_ = true;
  int fd = out_->Fd();
  auto flushed = out_->Flush();
  if (tmp_.empty()) {  // written directly: nothing to sync, rename or remove
    if (::close(fd) != 0 && flushed) return Fail("close " + path_ + ": " + ErrnoText(errno));
    return flushed;
  }
  if (!flushed) {
    ::close(fd);
    unlink(tmp_.c_str());
    dropPending(slot_);
    return flushed;
  }
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    int e = errno;
    ::close(fd);
    unlink(tmp_.c_str());
    dropPending(slot_);
    return Fail("sync " + path_ + ": " + ErrnoText(e));
  }
  if (::close(fd) != 0) {
    int e = errno;
    unlink(tmp_.c_str());
    dropPending(slot_);
    return Fail("close " + path_ + ": " + ErrnoText(e));
  }
  if (std::rename(tmp_.c_str(), target_.c_str()) != 0) {
    int e = errno;
    unlink(tmp_.c_str());
    dropPending(slot_);
    return Fail("rename " + path_ + ": " + ErrnoText(e));
  }
  dropPending(slot_);
  return {};
}

AtomicFile::~AtomicFile() {
  if (!done_) {
    ::close(out_->Fd());
    if (!tmp_.empty()) {
      unlink(tmp_.c_str());
      dropPending(slot_);
    }
  }
}

Result<std::unique_ptr<AtomicPath>> AtomicPath::Create(const std::string& path) {
  if (path.empty()) return Fail("open : no such file or directory");
  auto resolved = throughLinks(path);
  if (!resolved) return std::unexpected(resolved.error());
  const std::string target = std::move(*resolved);
  struct stat st;
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return Fail("open " + path + ": is a directory");
  if (exists && !S_ISREG(st.st_mode)) return Fail("open " + path + ": not a regular file");
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // A folder of mode 0700 that mkdtemp made: nobody else can put a link or a file where the library will
  // write, and the library keeps the target's name (drivers go by its extension).
  std::string folder = dir + "." + base + ".tmp-XXXXXX";
  if (!mkdtemp(folder.data())) return Fail("open " + path + ": " + ErrnoText(errno));
  auto p = std::unique_ptr<AtomicPath>(
      new AtomicPath(path, target, folder, folder + "/" + base, exists ? static_cast<int>(st.st_mode & 07777) : -1));
  p->slotDir_ = addPending(folder);
  p->slotFile_ = addPending(p->tmp_);
  return p;
}

AtomicPath::AtomicPath(std::string path, std::string target, std::string dir, std::string tmp, int mode)
    : path_(std::move(path)), target_(std::move(target)), dir_(std::move(dir)), tmp_(std::move(tmp)), mode_(mode) {}

void AtomicPath::discard() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  dropPending(slotFile_);
  dropPending(slotDir_);
}

Result<void> AtomicPath::Commit() {
  if (done_) return {};
  done_ = true;
  int fd = ::open(tmp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    discard();
    return Fail("write " + path_ + ": " + ErrnoText(e));
  }
  if (mode_ >= 0) fchmod(fd, static_cast<mode_t>(mode_));
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
    int e = errno;
    ::close(fd);
    discard();
    return Fail("sync " + path_ + ": " + ErrnoText(e));
  }
  ::close(fd);
  if (std::rename(tmp_.c_str(), target_.c_str()) != 0) {
    int e = errno;
    discard();
    return Fail("rename " + path_ + ": " + ErrnoText(e));
  }
  discard();
  return {};
}

AtomicPath::~AtomicPath() {
  if (!done_) discard();
}

void InstallSignalCleanup() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool StderrIsTerminal() { return isatty(2) == 1; }

void FailWriteAfter(int64_t n) { failAfter.store(n); }

}  // namespace sys
