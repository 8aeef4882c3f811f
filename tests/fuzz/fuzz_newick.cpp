// The parenthetical reader on arbitrary bytes: a tree or an error, never a crash or a hang; and a tree it
// reads is a well-formed tree that the trees table keeps as it is.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tree/tree.h"
#include "written.h"

using fuzz::check;
using fuzz::written;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::FILE* f = text.empty() ? std::tmpfile() : fmemopen(text.data(), text.size(), "rb");
  if (!f) return 0;
  auto t = tree::ReadParenthetic(f, "fuzz");
  std::fclose(f);
  if (!t) return 0;
  check(t->Root == t->Nodes[0].get() && t->Root->Len == 1, "root");
  for (size_t i = 0; i < t->Nodes.size(); i++) {
    const tree::Node& n = *t->Nodes[i];
    check(n.Index == static_cast<int>(i) && n.ID == std::to_string(i), "preorder numbering");
    check(n.Len >= 0 && std::isfinite(n.Len), "length");
    int count = 0;
    for (const tree::Node* d = n.First; d; d = d->Sister, count++) check(d->Anc == &n, "descendant");
    if (n.Term.empty()) check(count >= 2, "internal node with two descendants");
    else check(count == 0, "terminal without descendants");
  }
  std::string first = written(*t);
  std::FILE* g = fmemopen(first.data(), first.size(), "rb");
  auto back = tree::Read(g);
  std::fclose(g);
  check(back.has_value() && back->size() == 1, "the tree reads back from the table");
  check(written((*back)[0]) == first, "the table keeps the tree as it is");
  return 0;
}
