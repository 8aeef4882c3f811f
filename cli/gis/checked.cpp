// A GDAL file system over plain POSIX calls, under the prefix /vsichecked/, that remembers the first
// failed write or close. Writers are one at a time, so one remembered error number serves them all.
#include "gis/checked.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <cpl_string.h>
#include <cpl_vsi.h>

namespace gis {

namespace {

constexpr const char* kPrefix = "/vsichecked/";

std::atomic<int> firstError{0};

void remember(int err) {
  int none = 0;
  firstError.compare_exchange_strong(none, err ? err : EIO);
}

// Writes to a write-only handle are gathered into a buffer at the descriptor's offset (drivers print
// numbers one by one, and a system call for each would cost more than the rest of the export); any other
// use of the handle writes the buffer out first. A handle that may also read goes straight through: SQLite
// opens one database on two handles at once (GeoPackage's spatial index is built on one and attached on
// another), and bytes held back on the first would be missing, or stale, on the second.
constexpr size_t kBuffer = 256 * 1024;

struct Handle {
  int fd;
  bool buffered;
  bool eof = false;
  std::string pending;

  // Writes the buffer out; false (the error remembered) when the system refuses some of it.
  bool drain() {
    size_t put = 0;
    while (put < pending.size()) {
      const ssize_t n = ::write(fd, pending.data() + put, pending.size() - put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        remember(errno);
        pending.clear();
        return false;
      }
      put += static_cast<size_t>(n);
    }
    pending.clear();
    return true;
  }
};

const char* real(const char* name) {
  const size_t n = std::strlen(kPrefix);
  return std::strncmp(name, kPrefix, n) == 0 ? name + n : name;
}

void* openFile(void*, const char* name, const char* access) {
  const bool plus = std::strchr(access, '+') != nullptr;
  int flags = O_CLOEXEC;
  switch (access[0]) {
    case 'r': flags |= plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
  }
  const int fd = ::open(real(name), flags, 0666);
  if (fd < 0) return nullptr;
  return new Handle{fd, !plus, false, {}};
}

int statFile(void*, const char* name, VSIStatBufL* st, int) { return ::stat64(real(name), st); }
int unlinkFile(void*, const char* name) { return ::unlink(real(name)); }
int renameFile(void*, const char* from, const char* to) { return ::rename(real(from), real(to)); }
int makeDir(void*, const char* name, long mode) { return ::mkdir(real(name), static_cast<mode_t>(mode)); }
int removeDir(void*, const char* name) { return ::rmdir(real(name)); }

char** readDir(void*, const char* name, int maxFiles) {
  DIR* d = ::opendir(real(name));
  if (!d) return nullptr;
  CPLStringList list;
  while (const dirent* e = ::readdir(d)) {
    list.AddString(e->d_name);
    if (maxFiles > 0 && list.size() >= maxFiles) break;
  }
  ::closedir(d);
  return list.StealList();
}

vsi_l_offset tell(void* f) {
  auto* h = static_cast<Handle*>(f);
  const off_t at = ::lseek(h->fd, 0, SEEK_CUR);
  return at < 0 ? 0 : static_cast<vsi_l_offset>(at) + h->pending.size();
}

int seek(void* f, vsi_l_offset offset, int whence) {
  auto* h = static_cast<Handle*>(f);
  h->eof = false;
  if (!h->drain()) return -1;
  return ::lseek(h->fd, static_cast<off_t>(offset), whence) < 0 ? -1 : 0;
}

size_t read(void* f, void* buf, size_t size, size_t count) {
  auto* h = static_cast<Handle*>(f);
  if (size == 0 || count == 0 || !h->drain()) return 0;
  const size_t want = size * count;
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(h->fd, static_cast<char*>(buf) + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      h->eof = n == 0;
      break;
    }
    got += static_cast<size_t>(n);
  }
  return got / size;
}

int eof(void* f) { return static_cast<Handle*>(f)->eof ? 1 : 0; }

size_t write(void* f, const void* buf, size_t size, size_t count) {
  auto* h = static_cast<Handle*>(f);
  if (size == 0 || count == 0) return 0;
  const size_t want = size * count;
  h->pending.append(static_cast<const char*>(buf), want);
  if ((!h->buffered || h->pending.size() >= kBuffer) && !h->drain()) return 0;
  return count;
}

int flush(void* f) { return static_cast<Handle*>(f)->drain() ? 0 : -1; }  // the commit syncs the file

int truncate(void* f, vsi_l_offset size) {
  auto* h = static_cast<Handle*>(f);
  if (!h->drain()) return -1;
  if (::ftruncate(h->fd, static_cast<off_t>(size)) == 0) return 0;
  remember(errno);
  return -1;
}

int close(void* f) {
  auto* h = static_cast<Handle*>(f);
  const bool drained = h->drain();
  const int rc = ::close(h->fd);
  if (rc != 0) remember(errno);
  delete h;
  return drained && rc == 0 ? 0 : -1;
}

void install() {
  VSIFilesystemPluginCallbacksStruct* cb = VSIAllocFilesystemPluginCallbacksStruct();
  cb->open = openFile;
  cb->stat = statFile;
  cb->unlink = unlinkFile;
  cb->rename = renameFile;
  cb->mkdir = makeDir;
  cb->rmdir = removeDir;
  cb->read_dir = readDir;
  cb->tell = tell;
  cb->seek = seek;
  cb->read = read;
  cb->eof = eof;
  cb->write = write;
  cb->flush = flush;
  cb->truncate = truncate;
  cb->close = close;
  cb->nBufferSize = 0;  // GDAL reads through a cache of its own otherwise, which writes would bypass
  cb->nCacheSize = 0;
  VSIInstallPluginHandler(kPrefix, cb);
  VSIFreeFilesystemPluginCallbacksStruct(cb);
}

}  // namespace

std::string Checked(const std::string& path) {
  static std::once_flag once;
  std::call_once(once, install);
  return kPrefix + path;
}

int WriteError() { return firstError.load(); }
void ResetWriteError() { firstError.store(0); }

}  // namespace gis
