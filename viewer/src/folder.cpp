#include "folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text.h"

std::expected<std::string, std::string> ReadFile(const std::string& name) {
  // Opened without blocking, so that a named pipe without a writer does not hold the window.
  int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    return std::unexpected("cannot open " + clipText(name) + ": " + std::strerror(e));
  }
  struct stat st {};
  std::string why;
  if (fstat(fd, &st) != 0) why = std::strerror(errno);
  else if (S_ISDIR(st.st_mode)) why = std::strerror(EISDIR);
  else if (!S_ISREG(st.st_mode)) why = "not a regular file";
  else if (int flags = fcntl(fd, F_GETFL); flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    why = std::strerror(errno);
  std::FILE* f = why.empty() ? fdopen(fd, "rb") : nullptr;
  if (!f) {
    if (why.empty()) why = std::strerror(errno);
    ::close(fd);
    return std::unexpected("cannot read " + clipText(name) + ": " + why);
  }
  auto text = ReadAll(f);
  std::fclose(f);
  if (!text) return std::unexpected("cannot read " + clipText(name) + ": " + text.error());
  return text;
}

std::expected<std::string, std::string> ReadAll(std::FILE* f) {
  std::string text;
  char buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  if (std::ferror(f)) return std::unexpected(std::string(std::strerror(errno)));
  return text;
}

std::FILE* OpenText(const std::string& text) {
  // A stream of no bytes is allowed; the cast is safe as the stream is only read.
  return fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
}
