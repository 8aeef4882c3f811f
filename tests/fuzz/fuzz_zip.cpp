// Feeds arbitrary bytes to the occurrence import as a zip archive (libzip, then meta.xml and the core file
// or the one table of a simple download): a report or an error, never a crash.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "occurrence/occurrence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t kept = 0;
  auto rep = occurrence::ImportZipBuffer(std::string_view(reinterpret_cast<const char*>(data), size), {},
                                         [&](const occurrence::Record&) { kept++; });
  if (rep && rep->kept != kept) std::abort();
  return 0;
}
