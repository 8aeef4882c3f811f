// The parenthetical reader: one tree such as ((A:1,B:2)95:0.5,C); read character by character, with an
// explicit stack of open groups so a tree's depth costs heap, never call stack.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tree/length.h"
#include "tree/tree.h"
#include "tsv/tsv.h"

namespace tree {

namespace {


// Characters of the input, one of push-back. The end of input and a read failure come back as errors,
// since no caller of this reader ever expects its input to end.
class runeReader {
 public:
  explicit runeReader(std::FILE* f) : in_(f) {}

  // The next character as written.
  sys::Result<char32_t> get() {
    if (hasPushed_) {
      hasPushed_ = false;
      return pushed_;
    }
    char32_t c = in_.Next();
    if (c == tsv::RuneStream::kEnd) {
      if (in_.Failed()) return sys::Fail("read error: " + sys::ErrnoText(errno));
      return sys::Fail("unexpected end of input");
    }
    return c;
  }

  // The next character outside comments: text in square brackets (nested brackets too) is dropped.
  sys::Result<char32_t> next() {
    auto c = get();
    while (c && *c == '[') {
      for (int depth = 1; depth > 0;) {
        c = get();
        if (!c) return c;
        if (*c == '[') depth++;
        else if (*c == ']') depth--;
      }
      c = get();
    }
    return c;
  }

  void unget(char32_t c) {
    pushed_ = c;
    hasPushed_ = true;
  }

 private:
  tsv::RuneStream in_;
  char32_t pushed_ = 0;
  bool hasPushed_ = false;
};

// A quoted name up to its closing delimiter; a doubled delimiter stands for one ('O''Brien' is O'Brien).
// Runs of white space become one space; underscores stay as they are.
sys::Result<std::string> readBlock(runeReader& r, char32_t delim) {
  std::string text;
  bool space = false;
  for (;;) {
    auto c = r.get();
    if (!c) return std::unexpected(c.error());
    if (*c == delim) {
      auto d = r.get();
      if (!d || *d != delim) {
        // The end of input right after the closing quote is the caller's to find, so it is left there.
        if (d) r.unget(*d);
        if (text.empty()) return sys::Fail("empty block string");
        return text;
      }
    } else if (tsv::IsSpace(*c)) {
      space = true;
      continue;
    }
    if (space && !text.empty()) text.push_back(' ');
    space = false;
    tsv::AppendUtf8(text, *c);
  }
}

// One terminal name: quoted, or up to white space, a comma, a parenthesis or a colon, underscores
// standing for the spaces between words.
sys::Result<std::string> readTerm(runeReader& r) {
  auto c = r.next();
  if (!c) return std::unexpected(c.error());
  if (*c == '\'') return readBlock(r, '\'');
  r.unget(*c);
  std::string name;
  bool space = false;
  for (;;) {
    c = r.next();
    if (!c) return std::unexpected(c.error());
    if (tsv::IsSpace(*c) || *c == ',') break;
    if (*c == '(' || *c == ')' || *c == ':') {
      r.unget(*c);
      break;
    }
    if (*c == '_') {
      space = true;
      continue;
    }
    if (space && !name.empty()) name.push_back(' ');
    space = false;
    tsv::AppendUtf8(name, *c);
  }
  if (name.empty()) return sys::Fail("empty taxon name (just underlines)");
  return name;
}

// The number after a colon, up to white space or a comma (consumed) or a parenthesis (left for the group).
sys::Result<double> readLen(runeReader& r) {
  std::string text;
  for (;;) {
    auto c = r.next();
    if (!c) return std::unexpected(c.error());
    if (tsv::IsSpace(*c) || *c == ',') break;
    if (*c == '(' || *c == ')') {
      r.unget(*c);
      break;
    }
    tsv::AppendUtf8(text, *c);
  }
  return parseLen(text);
}

// One open group: its node, its last descendant so far, how many it has, and whether a group has just
// closed inside it, so a name that follows is that group's label rather than a new terminal.
struct group {
  Node* n;
  Node* last = nullptr;
  int count = 0;
  bool label = false;
};

Node* newNode(Tree& t, Node* anc) {
  auto n = std::make_unique<Node>();
  n->Index = static_cast<int>(t.Nodes.size());
  n->ID = std::to_string(n->Index);
  n->Anc = anc;
  t.Nodes.push_back(std::move(n));
  return t.Nodes.back().get();
}

void link(group& g, Node* n) {
  if (g.last) g.last->Sister = n;
  else g.n->First = n;
  g.last = n;
  g.count++;
}

// The groups from the one whose "(" was just read to its matching ")". What the programs that write
// these trees put after a closing parenthesis (a support value or a node name) is read and dropped; a
// length after it still belongs to the group.
sys::Result<void> readNode(runeReader& r, Tree& t) {
  std::vector<group> open;
  open.push_back({newNode(t, nullptr)});
  t.Root = open.back().n;
  while (!open.empty()) {
    auto c = r.next();
    if (!c) return std::unexpected(c.error());
    group& g = open.back();
    if (tsv::IsSpace(*c)) continue;
    if (*c == ',') {
      g.label = false;
    } else if (*c == ':') {
      if (!g.last) return sys::Fail("unexpected branch length");
      auto v = readLen(r);
      if (!v) return std::unexpected(v.error());
      if (usableLen(*v)) g.last->Len = *v;
      g.label = false;
    } else if (*c == '(') {
      g.label = false;
      Node* n = newNode(t, g.n);
      link(g, n);
      open.push_back({n});  // g is not used after this: the push may move it
    } else if (*c == ')') {
      if (g.count < 2) return sys::Fail(fmt::format("node {} with too few descendants", g.n->ID));
      open.pop_back();
      if (!open.empty()) open.back().label = true;
    } else {
      r.unget(*c);
      auto name = readTerm(r);
      if (!name) return std::unexpected(name.error());
      if (g.label) {
        g.label = false;
        continue;
      }
      Node* n = newNode(t, g.n);
      n->Term = std::move(*name);
      link(g, n);
    }
  }
  return {};
}

}  // namespace

sys::Result<Tree> ReadParenthetic(std::FILE* in, const std::string& id) {
  runeReader r(in);
  for (;;) {
    auto c = r.next();
    if (!c) return sys::Prefix(c.error(), "(tree): ");
    if (*c == '(') break;
  }
  Tree t;
  t.ID = id;
  auto done = readNode(r, t);
  if (!done) return sys::Prefix(done.error(), "(tree): ");
  return t;
}

}  // namespace tree
