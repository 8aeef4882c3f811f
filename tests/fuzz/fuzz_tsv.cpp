// The table reader on arbitrary bytes: it must end with records, the end, or an error, never a crash.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tsv/tsv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::FILE* f = text.empty() ? std::tmpfile() : fmemopen(text.data(), text.size(), "rb");
  if (!f) return 0;
  tsv::Reader r(f);
  std::vector<std::string> fields;
  for (int i = 0; i < 100000; i++) {
    auto ok = r.Read(fields);
    if (!ok || !*ok) break;
    for (const auto& field : fields) (void)tsv::Quote(field, true);
  }
  std::fclose(f);
  return 0;
}
