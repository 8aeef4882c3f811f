#include "folder.h"

#include <cerrno>
#include <cstring>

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
