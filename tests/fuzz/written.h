// What the tree fuzz targets share: a failed property ends the run loudly, and a tree as trees.tab holds it.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sys/sys.h"
#include "tree/tree.h"

namespace fuzz {

inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

// The trees.tab text of t alone (with its header).
inline std::string written(const tree::Tree& t) {
  std::FILE* f = std::tmpfile();
  {
    sys::Output out(fileno(f), "tmp");
    tree::Write(t, out, true);
    check(out.Flush().has_value(), "write");
  }
  std::string s(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  check(std::fread(s.data(), 1, s.size(), f) == s.size(), "read back");
  std::fclose(f);
  return s;
}

}  // namespace fuzz
