// Feeds arbitrary bytes to the meta.xml reader: a core description or an error, never a crash; a core it
// accepts names a file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "occurrence/occurrence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto core = occurrence::ParseMeta(std::string_view(reinterpret_cast<const char*>(data), size));
  if (core && core->location.empty()) std::abort();
  if (core)
    for (const auto& [index, term] : core->fields)
      if (index < 0) std::abort();
  return 0;
}
