// Fuzzes the partial-result reader: any input either reads or fails with a message, and what reads folds
// as ev.merge folds it (lists of one tree compared answer by answer).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "flip/partial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path = [] {
    char name[] = "/tmp/fuzz-partial-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    return std::string(name);
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  auto r = flip::PartReader::Open(path);
  if (!r) return 0;
  flip::RangePool pool;
  flip::PartTree t;
  std::vector<flip::PartAnswer> best;
  size_t entries = 0;
  for (;;) {
    auto more = (*r)->Next(t, pool);
    if (!more || !*more) break;
    if (t.List.empty()) std::abort();
    const size_t n = t.List.front().Answer.Codes().size();
    for (const auto& a : t.List)
      if (a.Answer.Codes().size() != n) std::abort();
    if (n != entries) best.clear();
    entries = n;
    flip::Fold(best, std::move(t.List));
  }
  return 0;
}
