// Test helpers: streams over literal texts.
#pragma once
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A stream that reads the bytes of text, NUL bytes included, from a temporary file of its own.
inline File openText(const std::string& text) {
  File f(std::tmpfile());
  std::fwrite(text.data(), 1, text.size(), f.get());
  std::rewind(f.get());
  return f;
}

// One case of a table-driven reader test: an input text and the expected reading, named for the report.
struct Case {
  const char* what;
  std::string in;
  std::string want;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }
};
