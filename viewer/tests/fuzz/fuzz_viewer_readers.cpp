// Feeds arbitrary bytes to the viewer's three readers: each must return its data or a message, never
// crash, and what it accepts must hold its invariants.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "biogeo.h"
#include "events.h"
#include "tree.h"

namespace {

std::FILE* open(const uint8_t* data, size_t size) {
  // fmemopen refuses an empty buffer; the empty table comes from /dev/null instead.
  return size ? fmemopen(const_cast<uint8_t*>(data), size, "r") : std::fopen("/dev/null", "r");
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Taxa taxa;
  if (std::FILE* f = open(data, size)) {
    auto read = BioGeoRead(f);
    std::fclose(f);
    if (read) taxa = std::move(*read);
    for (const Taxon& t : taxa) {
      check(!t.Recs.empty());
      for (const GeoRef& g : t.Recs) check(GeoIsValid(g.Lon, g.Lat));
    }
  }
  Trees trees;
  if (std::FILE* f = open(data, size)) {
    auto read = TreeRead(f);
    std::fclose(f);
    if (read) trees = std::move(*read);
  }
  // A tree of its own, so that the reconstruction reader always has nodes to work on.
  {
    static const char kTree[] = "tree\tnode\tanc\tterm\nt\tr\txx\t\nt\ta\tr\tA\nt\tb\tr\tB\n";
    std::FILE* f = fmemopen(const_cast<char*>(kTree), sizeof kTree - 1, "r");
    trees.push_back(std::move(TreeRead(f).value()[0]));
    std::fclose(f);
    taxa.push_back(Taxon{"A", {GeoRef{}}});
    taxa.push_back(Taxon{"B", {GeoRef{}}});
  }
  PrepareTrees(trees, taxa);
  for (const Tree& t : trees) {
    check(t.Root == 0);
    for (const PhyNode& n : t.Nodes) check(n.Index == 0 ? n.Anc == kNone : n.Anc >= 0 && n.Anc < n.Index);
  }
  if (std::FILE* f = open(data, size)) {
    (void)ReadRecons(f, trees);
    std::fclose(f);
  }
  for (const Tree& t : trees)
    for (const auto& rec : t.Recs) {
      check(rec->Tree == &t && rec->Rec.size() == t.Nodes.size());
      for (const RecNode& rn : rec->Rec) {
        check(rn.Event >= EventNone && rn.Event <= EventFoundSetL);
        if (rn.Event > EventSympFull) check(rn.SetL != kNone && rn.SetR != kNone);
      }
    }
  return 0;
}
