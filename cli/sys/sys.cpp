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
  for (int i = 0; i < kMaxPending; i++)
    if (pendingUsed[i].load()) unlink(pending[i]);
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

Spool::Spool(int fd) : out_(std::make_unique<Output>(fd, "standard output")) {}

Spool::~Spool() { ::close(out_->Fd()); }

Result<std::unique_ptr<Spool>> Spool::Create() {
  std::FILE* f = std::tmpfile();
  if (!f) return Fail("temporary file: " + ErrnoText(errno));
  int fd = ::dup(fileno(f));
  int e = errno;
  std::fclose(f);
  if (fd < 0) return Fail("temporary file: " + ErrnoText(e));
  return std::unique_ptr<Spool>(new Spool(fd));
}

Result<void> Spool::Commit() {
  if (auto ok = out_->Flush(); !ok) return ok;
  if (::lseek(out_->Fd(), 0, SEEK_SET) < 0) return Fail("temporary file: " + ErrnoText(errno));
  Output& to = Stdout();
  std::unique_ptr<char[]> buf(new char[Output::kBufferSize]);
  for (;;) {
    ssize_t n = ::read(out_->Fd(), buf.get(), Output::kBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("temporary file: " + ErrnoText(errno));
    if (n == 0) break;
    to.Write(std::string_view(buf.get(), static_cast<size_t>(n)));
  }
  return to.Flush();
}

}  // namespace sys
