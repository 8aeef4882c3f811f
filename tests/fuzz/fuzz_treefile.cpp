// The tree-file reader (NEXUS and files of parenthetical trees) on arbitrary bytes: trees or an error,
// never a crash or a hang; every tree it gives is well formed and reads back from the trees table as
// itself, and rooting it on its first terminal keeps it a well-formed tree of the same terminals.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tree/tree.h"
#include "written.h"
#include "treefile/treefile.h"

namespace {

using fuzz::check;
using fuzz::written;

std::vector<std::string> terminals(const tree::Tree& t) {
  std::vector<std::string> names;
  for (const auto& n : t.Nodes)
    if (!n->Term.empty()) names.push_back(n->Term);
  std::sort(names.begin(), names.end());
  return names;
}

void wellFormed(const tree::Tree& t) {
  check(!t.Nodes.empty() && t.Root == t.Nodes[0].get() && t.Root->Len == 1 && !t.Root->Anc, "root");
  for (size_t i = 0; i < t.Nodes.size(); i++) {
    const tree::Node& n = *t.Nodes[i];
    check(n.Index == static_cast<int>(i) && n.ID == std::to_string(i), "preorder numbering");
    check(n.Len >= 0 && std::isfinite(n.Len), "length");
    if (n.Anc) check(n.Anc->Index < n.Index, "ancestor first");
    int count = 0;
    for (const tree::Node* d = n.First; d; d = d->Sister, count++) check(d->Anc == &n, "descendant");
    if (n.Term.empty()) check(count >= 2, "internal node with two descendants");
    else check(count == 0, "terminal without descendants");
  }
  check(tree::CheckWritable(t).has_value(), "identifiers fit on a line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  treefile::Selection sel;
  sel.Max = 20;
  auto trees = treefile::Read(text, sel, "fuzz");
  if (!trees) return 0;
  check(!trees->empty(), "a tree or an error");
  for (auto& t : *trees) {
    check(t.ID == (trees->size() == 1 ? std::string("fuzz") : t.ID), "id");
    wellFormed(t);
    std::string first = written(t);
    std::FILE* g = fmemopen(first.data(), first.size(), "rb");
    auto back = tree::Read(g);
    std::fclose(g);
    check(back.has_value() && back->size() == 1, "the tree reads back from the table");
    check(written((*back)[0]) == first, "the table keeps the tree as it is");

    std::vector<std::string> before = terminals(t);
    if (before.empty()) continue;
    if (treefile::Root(t, {before.front()})) {
      wellFormed(t);
      check(terminals(t) == before, "rooting keeps the terminals");
    }
  }
  return 0;
}
