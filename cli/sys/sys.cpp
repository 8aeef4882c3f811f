#include "sys/sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <climits>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>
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

// Temporary files and folders being made at this moment, and whether the process is ending. A cleanup
// waits for the ones under way (each is in the table when its making ends) and no new one begins after
// it started: a worker that made a file just after the cleanup looked would leave it behind.
std::atomic<int> making{0};
std::atomic<bool> ending{false};
thread_local int makingHere = 0;  // those of this thread, which a cleanup running on it cannot wait for
// How long a cleanup waits for the makings under way: each is a few system calls.
constexpr int kMakingWaits = 10000;
constexpr long kMakingWaitNs = 100000;
// How long a making waits for a place in a full table: the files held are written and committed by
// other workers meanwhile (a worker holds one at a time), so a place comes free soon.
constexpr int kSlotWaits = 10000;
constexpr long kSlotWaitNs = 1000000;

// Makes the temporary file (folder true: folder) of the template name as mkstemp (mkdtemp) does, in the
// table before it exists, so that an interruption at any moment removes it; name then holds the name
// made. slot gets its place in the table; a full table is waited on for a while, and then the file is
// made all the same, left out of the cleanup (slot -1), as is a name too long for the table. Returns the
// descriptor (0 for a folder), or -1 with errno set.
int makeTemp(std::string& name, bool folder, int& slot) {
  for (int waits = 0;; waits++) {
    making.fetch_add(1);
    makingHere++;
    if (ending.load()) {
      making.fetch_sub(1);
      for (;;) pause();  // a cleanup on another thread is ending the process
    }
    slot = addPending(name);
    if (slot >= 0 || name.size() >= kMaxPath || waits == kSlotWaits) break;
    // The table is full: made now, the file would be left out of the cleanup.
    makingHere--;
    making.fetch_sub(1);
    const timespec nap{0, kSlotWaitNs};
    nanosleep(&nap, nullptr);
  }
  char* at = slot >= 0 ? pending[slot] : name.data();
  const int fd = folder ? (mkdtemp(at) ? 0 : -1) : mkstemp(at);
  const int e = errno;
  if (slot >= 0 && fd < 0) {
    dropPending(slot);
    slot = -1;
  } else if (slot >= 0) {
    name = at;
  }
  makingHere--;
  making.fetch_sub(1);
  errno = e;
  return fd;
}

// The system's folder of temporary files: TMPDIR, else /tmp.
std::string systemTemp() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// Removes what a library wrote beside its file in a folder of ours (a database's journal), with calls a
// signal handler may make.
void emptyFolder(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  alignas(dirent64) char buf[4096];
  for (ssize_t n; (n = getdents64(fd, buf, sizeof buf)) > 0;) {
    for (ssize_t off = 0; off < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buf + off);
      off += d->d_reclen;
      if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) unlinkat(fd, d->d_name, 0);
    }
  }
  close(fd);
}

void removePending() {
  ending.store(true);
  for (int k = 0; k < kMakingWaits && making.load() > makingHere; k++) {
    const timespec pause{0, kMakingWaitNs};
    nanosleep(&pause, nullptr);
  }
  // Files first, then the private folders they were written in (rmdir of a file and unlink of a folder
  // fail and do nothing); a folder that holds more is emptied.
  for (int i = 0; i < kMaxPending; i++)
    if (pendingUsed[i].load()) unlink(pending[i]);
  for (int i = 0; i < kMaxPending; i++) {
    if (!pendingUsed[i].load() || rmdir(pending[i]) == 0 || errno != ENOTEMPTY) continue;
    emptyFolder(pending[i]);
    rmdir(pending[i]);
  }
}

// Steps under way that an interruption would leave half done: a file overwritten in place (one with other
// hard links, copied over at Commit) left half new, or files that are one answer left half replaced. A
// signal that asks the process to end waits until the last of them is done, which raises it again;
// meanwhile no temporary file is begun. Faults cannot wait.
std::atomic<int> unbrokenSteps{0};
std::atomic<int> deferredSignal{0};

bool mayWait(int sig) { return sig == SIGINT || sig == SIGTERM || sig == SIGHUP || sig == SIGQUIT || sig == SIGPIPE; }

void onSignal(int sig) {
  // The failed unlinks and rmdirs of the cleanup must not change errno under the interrupted code (it may
  // still run before the raised signal ends the process).
  const int saved = errno;
  if (mayWait(sig)) {
    ending.store(true);
    if (unbrokenSteps.load() > 0) {
      deferredSignal.store(sig);
      // The last step may have ended in between, without seeing the signal: then it is handled here.
      if (unbrokenSteps.load() > 0 || deferredSignal.exchange(0) == 0) {
        errno = saved;
        return;
      }
    }
  }
  removePending();
  errno = saved;
  signal(sig, SIG_DFL);
  raise(sig);
}

// "ev.flip: " for the last words of a process that cannot go on (a plain array: read without allocating).
char failureName[256] = "ranmor: ";

void say(const char* s) {
  size_t n = std::strlen(s);
  while (n > 0) {
    ssize_t k = ::write(2, s, n);
    if (k <= 0) return;
    s += k;
    n -= static_cast<size_t>(k);
  }
}

// What std::terminate calls: an exception nobody handles (an allocation that failed, a thread that could
// not be made) or a broken promise of the library. Says so in one line, removes the temporary files and
// ends the process with the exit code of a failure. Workers that run out of memory together all come
// here: the first one says why and ends the process, the others wait for that, so that the line is said
// once and whole.
[[noreturn]] void onTerminate() {
  static std::atomic<bool> ending{false};
  thread_local bool here = false;  // a failure while this thread ends the process
  if (ending.exchange(true) && !here)
    for (;;) pause();
  if (here) _exit(1);
  here = true;
  const char* why = "internal error";
  std::string what;
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      why = "out of memory";
    } catch (const std::length_error&) {
      why = "out of memory";
    } catch (const std::system_error& x) {
      // A thread without room for its stack.
      if (x.code() == std::errc::resource_unavailable_try_again) why = "out of memory";
      else what = x.what();
    } catch (const std::exception& x) {
      what = x.what();
    } catch (...) {
    }
  }
  removePending();
  say(failureName);
  say(why);
  if (!what.empty()) {
    say(": ");
    say(what.c_str());
  }
  say("\n");
  _exit(1);
}

// Which regular file a descriptor or a path is: its device and inode, and its birth time where the file
// system keeps one. An input stays noted after it is closed; if it is removed, a file made later may get
// its inode, and only the birth time tells the two apart.
struct fileID {
  uint64_t dev = 0, ino = 0;
  bool born = false;
  int64_t sec = 0;
  uint32_t nsec = 0;
  bool same(const fileID& o) const {
    return dev == o.dev && ino == o.ino && (!born || !o.born || (sec == o.sec && nsec == o.nsec));
  }
};

std::optional<fileID> identify(int dirfd, const char* path, int flags) {
  struct statx sx;
  if (statx(dirfd, path, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0) {
    // Where statx is not let through (an old container's system-call filter), without the birth time.
    if (errno != ENOSYS && errno != EPERM) return std::nullopt;
    struct stat st;
    if ((flags & AT_EMPTY_PATH ? fstat(dirfd, &st) : stat(path, &st)) != 0 || !S_ISREG(st.st_mode))
      return std::nullopt;
    return fileID{.dev = st.st_dev, .ino = st.st_ino, .born = false, .sec = 0, .nsec = 0};
  }
  if (!S_ISREG(sx.stx_mode)) return std::nullopt;
  fileID id;
  id.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  id.ino = sx.stx_ino;
  id.born = sx.stx_mask & STATX_BTIME;
  id.sec = sx.stx_btime.tv_sec;
  id.nsec = sx.stx_btime.tv_nsec;
  return id;
}

// The files this process has opened for reading, so that no output replaces one of them.
struct inputFile {
  fileID id;
  std::string name;
};
std::mutex inputsMu;
std::vector<inputFile> inputs;

void noteInput(int fd, const std::string& name) {
  const std::optional<fileID> id = identify(fd, "", AT_EMPTY_PATH);
  if (!id) return;
  std::lock_guard lock(inputsMu);
  inputs.push_back({*id, name});
}

// The input that the file at path is, if any, other than one named allowed.
std::optional<std::string> inputAt(const std::string& path, const std::string& allowed) {
  const std::optional<fileID> id = identify(AT_FDCWD, path.c_str(), 0);
  if (!id) return std::nullopt;
  std::lock_guard lock(inputsMu);
  for (const inputFile& in : inputs)
    if (in.id.same(*id) && in.name != allowed) return in.name;
  return std::nullopt;
}

Error sameAsInput(const std::string& out, const std::string& in) {
  return {"output " + out + " is the input " + in + ": write the output to another file"};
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
  noteInput(fileno(f), path);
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

// The descriptor that a name such as /dev/stdout, /dev/fd/3 or /proc/self/fd/3 stands for, if it is one.
std::optional<int> namedDescriptor(const std::string& path) {
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  const std::string own = "/proc/" + std::to_string(getpid()) + "/fd/";
  std::string_view rest;
  for (std::string_view prefix : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
                                  std::string_view(own)}) {
    if (path.starts_with(prefix)) {
      rest = std::string_view(path).substr(prefix.size());
      break;
    }
  }
  if (rest.empty() || rest.size() > 9) return std::nullopt;
  int n = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// The path a chain of symbolic links starting at path ends at, read link by link; only for a system
// without /proc, where the kernel cannot be asked.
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

// The file a symbolic link leads to, as the kernel follows it: with its limits and its protections of
// links in shared folders, so a link the kernel would not follow is not followed here either. A link that
// leads nowhere yet has its file made (empty) by the kernel, and created is set.
Result<std::string> followLink(const std::string& path, bool& created) {
  int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    created = fd >= 0;
  }
  if (fd < 0) return Fail("open " + path + ": " + ErrnoText(errno));
  std::string to(PATH_MAX + 1, '\0');
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), to.data(), to.size());
  const int e = errno;
  ::close(fd);
  if (n < 0 || static_cast<size_t>(n) > PATH_MAX) {
    if (created) unlink(path.c_str());
    created = false;
    if (n < 0 && e == ENOENT) return throughLinks(path);
    return Fail("open " + path + ": " + ErrnoText(n < 0 ? e : ENAMETOOLONG));
  }
  to.resize(static_cast<size_t>(n));
  return to;
}

// The name of the temporary file beside base: ".base.tmp-XXXXXX", with base cut short where the whole
// would not fit in a file name of the folder.
std::string temporaryName(const std::string& dir, const std::string& base) {
  static constexpr std::string_view kSuffix = ".tmp-XXXXXX";
  long max = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  if (max <= 0) max = NAME_MAX;
  const size_t room = static_cast<size_t>(max) - 1 - kSuffix.size();
  return dir + "." + base.substr(0, std::min(base.size(), room)) + std::string(kSuffix);
}

}  // namespace

Result<std::unique_ptr<AtomicFile>> AtomicFile::Create(const std::string& path) { return make(path, false); }

Result<std::unique_ptr<AtomicFile>> AtomicFile::Rewrite(const std::string& path) { return make(path, true); }

Result<std::unique_ptr<AtomicFile>> AtomicFile::make(const std::string& path, bool rewrite) {
  if (path.empty()) return Fail("open : no such file or directory");
  if (auto held = namedDescriptor(path)) {
    // A descriptor the process was given (standard output, a redirection of the shell): written as it
    // is, appending where it appends, so nothing the shell put there before is lost.
    const int flags = fcntl(*held, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return Fail("open " + path + ": " + ErrnoText(EBADF));
    int fd = fcntl(*held, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return Fail("open " + path + ": " + ErrnoText(errno));
    return std::unique_ptr<AtomicFile>(new AtomicFile(path, path, "", fd));
  }
  std::string target = path;
  bool created = false;
  struct stat lst;
  if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
    auto resolved = followLink(path, created);
    if (!resolved) return std::unexpected(resolved.error());
    target = std::move(*resolved);
  }
  auto refuse = [&](std::string msg) -> Result<std::unique_ptr<AtomicFile>> {
    if (created) unlink(target.c_str());
    return Fail(std::move(msg));
  };
  struct stat st;
  const bool exists = !created && stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return Fail("open " + path + ": is a directory");
  if (exists && !S_ISREG(st.st_mode)) {
    // Renaming a file over a device or a pipe would put a plain file in its place (as root, over
    // /dev/null): write to it as it is. Nothing written there can be taken back.
    int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Fail("open " + path + ": " + ErrnoText(errno));
    return std::unique_ptr<AtomicFile>(new AtomicFile(path, target, "", fd));
  }
  if (exists) {
    if (auto in = inputAt(target, rewrite ? path : "")) return Fail(sameAsInput(path, *in).msg);
  }
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // A file with other hard links keeps its inode (a rename would part it from them), and so does a file
  // that may be written in a folder that may not: both are overwritten in place at Commit, from a
  // temporary file in the system's temporary folder.
  bool inPlace = exists && st.st_nlink > 1;
  std::string tmp = temporaryName(dir, base);
  int slot = -1;
  int fd = inPlace ? -1 : makeTemp(tmp, false, slot);
  if (fd < 0 && (inPlace || ((errno == EACCES || errno == EPERM) && exists && access(target.c_str(), W_OK) == 0))) {
    inPlace = true;
    tmp = systemTemp() + "/.ranmor.tmp-XXXXXX";
    fd = makeTemp(tmp, false, slot);
    // The fault is then the temporary folder's (TMPDIR), not the output's.
    if (fd < 0)
      return refuse("open " + path + ": cannot make a temporary file in " + systemTemp() + ": " + ErrnoText(errno));
  }
  if (fd < 0) return refuse("open " + path + ": " + ErrnoText(errno));
  // mkstemp makes the file 0600: give it the mode and owner of the file it replaces, or the mode an
  // ordinary create would give a new file.
  if (inPlace) {
  } else if (exists) {
    fchmod(fd, st.st_mode & 07777);
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Only the owner the process may give: as another user, the file becomes its own.
    }
  } else {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  auto f = std::unique_ptr<AtomicFile>(new AtomicFile(path, target, tmp, fd));
  f->slot_ = slot;
  f->inPlace_ = inPlace;
  f->rewrite_ = rewrite;
  if (created) {
    f->created_ = true;
    f->createdSlot_ = addPending(target);
  }
  return f;
}

void AtomicFile::abandon(bool closeFd) {
  if (closeFd) ::close(out_->Fd());
  if (!tmp_.empty()) unlink(tmp_.c_str());
  dropPending(slot_);
  if (created_) unlink(target_.c_str());
  dropPending(createdSlot_);
}

namespace {

// A step that an interruption must not cut short (an overwrite in place, the renames of files that are
// one answer), for the signal handler; the last one to end raises a signal that waited for it.
struct uninterrupted {
  static thread_local int here;  // steps of this thread: one inside another goes on whatever happens
  uninterrupted() {
    unbrokenSteps.fetch_add(1);
    if (ending.load() && here == 0) {
      // The process is being ended: the files stay as they were. A signal that came since the count was
      // raised may be waiting for this step, which ends here without beginning.
      endStep();
      for (;;) pause();
    }
    here++;
  }
  ~uninterrupted() {
    here--;
    endStep();
  }
  static void endStep() {
    if (unbrokenSteps.fetch_sub(1) == 1)
      if (const int sig = deferredSignal.exchange(0)) raise(sig);
  }
};
thread_local int uninterrupted::here = 0;

// Copies the whole of src (from its start) over the start of the file at target and cuts it there.
Result<void> overwrite(int src, const std::string& target, const std::string& path) {
  const uninterrupted guard;
  int dst = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (dst < 0) return Fail("open " + path + ": " + ErrnoText(errno));
  auto fail = [&](const char* what) {
    int e = errno;
    ::close(dst);
    return Fail(std::string(what) + " " + path + ": " + ErrnoText(e));
  };
  if (lseek(src, 0, SEEK_SET) != 0) return fail("read");
  std::vector<char> buf(Output::kBufferSize);
  off_t size = 0;
  for (;;) {
    ssize_t n = ::read(src, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("read");
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t k = writeSome(dst, buf.data() + off, static_cast<size_t>(n - off));
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) return fail("write");
      off += k;
    }
    size += n;
  }
  if (ftruncate(dst, size) != 0) return fail("write");
  if (fsync(dst) != 0 && errno != EINVAL && errno != EROFS) return fail("sync");
  if (::close(dst) != 0) return Fail("close " + path + ": " + ErrnoText(errno));
  return {};
}

}  // namespace

Result<void> AtomicFile::prepare() {
  if (prepared_) return {};
  prepared_ = true;
  const int fd = out_->Fd();
  auto flushed = out_->Flush();
  if (tmp_.empty()) {  // written directly: nothing to sync, rename or remove
    done_ = true;
    if (::close(fd) != 0 && flushed) return Fail("close " + path_ + ": " + ErrnoText(errno));
    return flushed;
  }
  auto fail = [&](Result<void> why, bool closeFd) {
    done_ = true;
    abandon(closeFd);
    return why;
  };
  if (!flushed) return fail(flushed, true);
  // An input opened after the output was made, such as an image read late, is checked here.
  if (auto in = inputAt(target_, rewrite_ ? path_ : "")) return fail(Fail(sameAsInput(path_, *in).msg), true);
  if (inPlace_) return {};  // copied over the target at Commit, from the open file
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
    return fail(Fail("sync " + path_ + ": " + ErrnoText(errno)), true);
  if (::close(fd) != 0) return fail(Fail("close " + path_ + ": " + ErrnoText(errno)), false);
  closed_ = true;
  return {};
}

Result<void> AtomicFile::Commit() {
  if (done_) return {};
  if (auto ok = prepare(); !ok || done_) return ok;
  done_ = true;
  if (inPlace_) {
    auto copied = overwrite(out_->Fd(), target_, path_);
    abandon(true);
    return copied;
  }
  if (std::rename(tmp_.c_str(), target_.c_str()) != 0) {
    int e = errno;
    abandon(false);
    return Fail("rename " + path_ + ": " + ErrnoText(e));
  }
  dropPending(slot_);
  dropPending(createdSlot_);
  return {};
}

Result<void> AtomicFile::CommitAll(std::initializer_list<AtomicFile*> files) {
  for (AtomicFile* f : files)
    if (auto ok = f->prepare(); !ok) return ok;
  const uninterrupted guard;
  for (AtomicFile* f : files)
    if (auto ok = f->Commit(); !ok) return ok;
  return {};
}

AtomicFile::~AtomicFile() {
  if (!done_) {
    if (tmp_.empty()) ::close(out_->Fd());
    else abandon(!closed_);
  }
}

Result<std::unique_ptr<AtomicPath>> AtomicPath::Create(const std::string& path) {
  // The target first: a folder that does not exist, a folder in its place or an input named as the
  // output is refused before the library writes anything.
  auto file = AtomicFile::Create(path);
  if (!file) return std::unexpected(file.error());
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // A folder of mode 0700 that mkdtemp made: nobody else can put a link or a file where the library will
  // write, and the library keeps the target's name (drivers go by its extension).
  struct stat st;
  const bool device = stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
  std::string folder = temporaryName(dir, base);
  int slot = -1;
  if (device || makeTemp(folder, true, slot) != 0) {
    folder = systemTemp() + "/.ranmor.tmp-XXXXXX";
    if (makeTemp(folder, true, slot) != 0)
      return Fail("open " + path + ": cannot make a temporary folder in " + systemTemp() + ": " + ErrnoText(errno));
  }
  auto p = std::unique_ptr<AtomicPath>(new AtomicPath(std::move(*file), path, folder, folder + "/" + base));
  p->slotDir_ = slot;
  p->slotFile_ = addPending(p->tmp_);
  return p;
}

AtomicPath::AtomicPath(std::unique_ptr<AtomicFile> f, std::string path, std::string dir, std::string tmp)
    : file_(std::move(f)), path_(std::move(path)), dir_(std::move(dir)), tmp_(std::move(tmp)) {}

// Removes the library's folder and all in it.
void AtomicPath::discard() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  dropPending(slotFile_);
  dropPending(slotDir_);
}

Result<void> AtomicPath::Commit() {
  if (done_) return {};
  done_ = true;
  const int fd = ::open(tmp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    discard();
    file_.reset();
    return Fail("write " + Path() + ": " + ErrnoText(e));
  }
  constexpr size_t kChunk = 1 << 20;
  std::unique_ptr<char[]> buf(new char[kChunk]);
  for (;;) {
    const ssize_t n = ::read(fd, buf.get(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      discard();
      file_.reset();
      return Fail("read " + tmp_ + ": " + ErrnoText(e));
    }
    if (n == 0) break;
    file_->Out().Write(std::string_view(buf.get(), static_cast<size_t>(n)));
    if (file_->Out().Failed()) break;
  }
  ::close(fd);
  discard();
  return file_->Commit();
}

AtomicPath::~AtomicPath() {
  if (!done_) discard();
}

void HoldStandardStreams() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int held = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      ::close(held);
    }
  }
}

void InstallSignalCleanup() {
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
    sigaction(sig, &sa, nullptr);
  // A pipe closed early (`| head`) ends the process as before, without leaving its temporary files; a
  // parent that ignores SIGPIPE still gets write errors instead.
  struct sigaction old {};
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(SIGPIPE, &sa, nullptr);
  std::set_terminate(onTerminate);
}

void SetCommandName(std::string_view name) {
  const size_t n = std::min(name.size(), sizeof failureName - 3);
  std::memcpy(failureName, name.data(), n);
  std::memcpy(failureName + n, ": ", 3);
}

void NoteStandardInput() { noteInput(0, "standard input"); }

Result<void> CheckNotInput(const std::string& path) {
  if (auto in = inputAt(path, "")) return std::unexpected(sameAsInput(path, *in));
  return {};
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

namespace {

// The file a path not there yet names, as a name that does not depend on the way there: the real path of
// its folder and its own name, after the links that lead nowhere (a write makes the file where they
// lead). Empty when the folder cannot be resolved.
std::string canonicalName(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p(path);
  for (int hop = 0; hop < 40 && std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec)); hop++) {
    const std::filesystem::path to = std::filesystem::read_symlink(p, ec);
    if (ec) return {};
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  const std::filesystem::path dir = std::filesystem::canonical(p.has_parent_path() ? p.parent_path() : ".", ec);
  if (ec) return {};
  return (dir / p.filename()).string();
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  if (namedDescriptor(a) || namedDescriptor(b)) return false;
  struct stat sa, sb;
  const bool ea = stat(a.c_str(), &sa) == 0, eb = stat(b.c_str(), &sb) == 0;
  if ((ea && !S_ISREG(sa.st_mode)) || (eb && !S_ISREG(sb.st_mode))) return false;
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (ea != eb) return false;
  // Neither is there yet.
  const std::string ca = canonicalName(a), cb = canonicalName(b);
  return ca.empty() || cb.empty() ? a == b : ca == cb;
}

Result<void> DistinctOutputs(std::initializer_list<std::string_view> paths) {
  std::vector<std::string> given;
  for (std::string_view p : paths)
    if (!p.empty()) given.emplace_back(p);
  for (size_t i = 0; i < given.size(); i++)
    for (size_t j = i + 1; j < given.size(); j++)
      if (SameFile(given[i], given[j]))
        return Fail("outputs " + given[i] + " and " + given[j] +
                    " are the same file: give each output a file of its own");
  return {};
}

bool StderrIsTerminal() { return isatty(2) == 1; }

bool StdinIsTerminal() { return isatty(0) == 1; }

Result<FolderLock> FolderLock::Take(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail("lock " + dir + ": " + ErrnoText(errno));
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    close(fd);
    return Fail("lock " + dir + ": " + ErrnoText(err));
  }
  return FolderLock(fd);
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);  // closing the last descriptor releases the lock
}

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
