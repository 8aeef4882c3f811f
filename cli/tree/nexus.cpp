// A tree in NEXUS: a taxa block and a trees block holding the tree in parenthetical notation, with a
// comment of the caller's after any node (FigTree and other readers take "[&key=value,...]" as the node's
// annotations).
#include <cctype>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "tree/tree.h"

namespace tree {

namespace {

// A name as a NEXUS word: letters, digits and '.' stand as they are; anything else is quoted with single
// quotes, an inner quote doubled. An underscore is quoted too, since readers take a bare one as a space.
std::string word(std::string_view s) {
  bool plain = !s.empty();
  for (unsigned char c : s)
    if (c >= 0x80 || !(std::isalnum(c) || c == '.')) plain = false;
  if (plain) return std::string(s);
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += '\'';
    q += c;
  }
  return q + "'";
}

// Comment text cannot close early: a ']' inside would end it.
std::string comment(std::string_view s) {
  std::string c = "[";
  for (char ch : s)
    if (ch != ']' && ch != '[') c += ch;
  return c + "]";
}

// The label of a leaf: its taxon, or for a leaf without one its node ID, which the tree must still show.
const std::string& label(const Node& n) { return n.Term.empty() ? n.ID : n.Term; }

}  // namespace

void WriteNexus(const Tree& t, const std::vector<std::string>& notes, sys::Output& out) {
  out.Write("#NEXUS\n\nbegin taxa;\n");
  // Every label the tree uses, once each: readers refuse a tree label the taxa block lacks, and a taxa
  // block that names a taxon twice.
  std::vector<std::string_view> taxa;
  std::unordered_set<std::string_view> listed;
  for (const auto& n : t.Nodes)
    if (!n->First && listed.insert(label(*n)).second) taxa.push_back(label(*n));
  out.Write(fmt::format("\tdimensions ntax={};\n\ttaxlabels\n", taxa.size()));
  for (std::string_view name : taxa) out.Write("\t\t" + word(name) + "\n");
  out.Write(";\nend;\n\nbegin trees;\n\ttree " + word(t.ID) + " = [&R] ");
  // Depth first with an explicit stack, so a tree of any depth is written without deep recursion.
  struct frame {
    const Node* node;
    const Node* next;
  };
  std::vector<frame> stack;
  auto tail = [&](const Node* n) {
    if (!n->First) out.Write(word(label(*n)));
    const size_t i = static_cast<size_t>(n->Index);
    if (i < notes.size() && !notes[i].empty()) out.Write(comment(notes[i]));
    if (n->Anc) out.Write(fmt::format(":{}", n->Len));
  };
  if (t.Root) {
    stack.push_back({t.Root, t.Root->First});
    if (t.Root->First) out.Put('(');
  }
  while (!stack.empty()) {
    frame& f = stack.back();
    if (!f.node->First) {
      tail(f.node);
      stack.pop_back();
      continue;
    }
    if (f.next) {
      const Node* d = f.next;
      if (d != f.node->First) out.Put(',');
      f.next = d->Sister;
      stack.push_back({d, d->First});
      if (d->First) out.Put('(');
      continue;
    }
    out.Put(')');
    tail(f.node);
    stack.pop_back();
  }
  out.Write(";\nend;\n");
}

}  // namespace tree
