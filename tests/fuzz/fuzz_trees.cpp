// The trees table reader on arbitrary bytes: trees or an error, never a crash; and whatever it reads,
// written out and read again, writes out the same.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tree/tree.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

std::string written(const std::vector<tree::Tree>& trees) {
  std::FILE* f = std::tmpfile();
  {
    sys::Output out(fileno(f), "tmp");
    for (size_t i = 0; i < trees.size(); i++) tree::Write(trees[i], out, i == 0);
    check(out.Flush().has_value(), "write");
  }
  std::string s(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  check(std::fread(s.data(), 1, s.size(), f) == s.size(), "read back");
  std::fclose(f);
  return s;
}

std::FILE* fileOf(std::string& text) {
  return text.empty() ? std::tmpfile() : fmemopen(text.data(), text.size(), "rb");
}

void invariants(const tree::Tree& t) {
  check(!t.Nodes.empty() && t.Root == t.Nodes[0].get(), "root first");
  for (size_t i = 0; i < t.Nodes.size(); i++) {
    const tree::Node& n = *t.Nodes[i];
    check(n.Index == static_cast<int>(i), "index");
    check(n.Len >= 0, "length");
    check((n.Anc == nullptr) == (i == 0), "one root");
    if (n.Anc) check(n.Anc->Index < n.Index && n.Anc->Term.empty(), "ancestor");
    for (const tree::Node* d = n.First; d; d = d->Sister) check(d->Anc == &n, "descendant");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::FILE* f = fileOf(text);
  if (!f) return 0;
  auto trees = tree::Read(f);
  std::fclose(f);
  if (!trees || trees->empty()) return 0;  // no tree writes no header either
  for (const auto& t : *trees) {
    check(!t.ID.empty(), "tree id");
    invariants(t);
  }
  // The reader refuses what a written table could not keep, so everything read writes back.
  for (const auto& t : *trees) check(tree::CheckWritable(t).has_value(), "identifiers fit on a line");
  std::string first = written(*trees);
  auto again = tree::Read(f = fileOf(first));
  std::fclose(f);
  check(again.has_value(), "a written table reads back");
  check(written(*again) == first, "a written table writes back the same");
  return 0;
}
