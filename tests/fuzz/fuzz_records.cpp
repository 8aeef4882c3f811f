// Feeds arbitrary bytes to the records table reader: it must return a data set or an error, never crash,
// and whatever it accepts must hold its invariants.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "biogeo/biogeo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // fmemopen refuses an empty buffer; the empty table comes from /dev/null instead.
  std::FILE* f = size ? fmemopen(const_cast<uint8_t*>(data), size, "r") : std::fopen("/dev/null", "r");
  if (!f) return 0;
  auto d = biogeo::Read(f);
  std::fclose(f);
  if (!d) return 0;
  if (d->Ls.size() != d->Names.size()) std::abort();
  for (const auto& t : d->Ls) {
    if (t->Recs.empty() || d->Taxon(t->Name) != t.get()) std::abort();
    for (const auto& g : t->Recs)
      if (!g.IsValid()) std::abort();
  }
  return 0;
}
