// The parenthetical reader: one tree such as ((A:1,B:2)95:0.5,C); read character by character from a
// text held whole. Every reader of tree files goes through here.
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tree/length.h"
#include "tree/tree.h"
#include "tsv/tsv.h"

namespace tree {

namespace {


// Characters of a text, decoded as UTF-8 (an invalid byte reads as U+FFFD), one of push-back. The end
// of the text comes back as an error, since no caller of this reader ever expects its input to end.
class runeReader {
 public:
  runeReader(std::string_view text, size_t pos) : s_(text), pos_(pos) {}

  // The next character as written.
  sys::Result<char32_t> get() {
    last_ = pos_;
    if (pos_ >= s_.size()) return sys::Fail("unexpected end of input");
    auto b = static_cast<unsigned char>(s_[pos_]);
    if (b < 0x80) {
      pos_++;
      return b;
    }
    return tsv::DecodeUtf8(s_, pos_);
  }

  // The next character outside comments: text in square brackets (nested brackets too) is dropped, so
  // annotations such as [&rate={1,2}] stand anywhere.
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

  // Takes the bytes ahead up to the first that is white space, a control or non-ASCII byte, or marked
  // in stop: plain text that the callers copy whole rather than character by character.
  std::string_view run(const std::array<bool, 128>& stop) {
    size_t start = pos_;
    while (pos_ < s_.size()) {
      auto b = static_cast<unsigned char>(s_[pos_]);
      if (b <= 0x20 || b >= 0x7f || stop[b]) break;
      pos_++;
    }
    return s_.substr(start, pos_ - start);
  }

  // Puts back the character the last get or next returned.
  void unget() { pos_ = last_; }

  size_t pos() const { return pos_; }

 private:
  std::string_view s_;
  size_t pos_, last_ = 0;
};

constexpr std::array<bool, 128> stopAt(std::string_view chars) {
  std::array<bool, 128> t{};
  for (char c : chars) t[static_cast<unsigned char>(c)] = true;
  return t;
}

// What ends a plain run inside a name ("[" opens a comment, "_" is a blank) and inside a length.
constexpr auto kNameStop = stopAt("[_(),:");
constexpr auto kLenStop = stopAt("[(),");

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
        if (d) r.unget();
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
// standing for the spaces between words. A comma is left for the group, which checks what it separates.
sys::Result<std::string> readTerm(runeReader& r) {
  auto c = r.next();
  if (!c) return std::unexpected(c.error());
  if (*c == '\'') return readBlock(r, '\'');
  r.unget();
  std::string name;
  bool space = false;
  for (;;) {
    if (std::string_view plain = r.run(kNameStop); !plain.empty()) {
      if (space && !name.empty()) name.push_back(' ');
      space = false;
      name.append(plain);
    }
    c = r.next();
    if (!c) return std::unexpected(c.error());
    if (tsv::IsSpace(*c)) break;
    if (*c == '(' || *c == ')' || *c == ':' || *c == ',') {
      r.unget();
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

// The number after a colon, up to white space (consumed) or a comma or a parenthesis (left for the group).
sys::Result<double> readLen(runeReader& r) {
  std::string text;
  for (;;) {
    text.append(r.run(kLenStop));
    auto c = r.next();
    if (!c) return std::unexpected(c.error());
    if (tsv::IsSpace(*c)) break;
    if (*c == '(' || *c == ')' || *c == ',') {
      r.unget();
      break;
    }
    tsv::AppendUtf8(text, *c);
  }
  return parseLen(text);
}

// The shape of one open group, a byte each: how many descendants it has so far (counting stops at two,
// all the rules need), whether a group has just closed inside it, so that a name that follows is that
// group's label rather than a new terminal, and whether a comma waits for the descendant after it.
constexpr uint8_t kCountMask = 3, kLabel = 4, kComma = 8;

// A comma with no descendant on one of its sides stands for a leaf without a name. Such a leaf cannot be
// a taxon, and skipping it would lose a terminal and give its length to the one before it.
std::unexpected<sys::Error> emptyName(char before, char32_t after) {
  return sys::Fail(fmt::format("empty taxon name between \"{}\" and \"{}\"", before, static_cast<char>(after)));
}

// What a build keeps of one open group: its node and its last descendant so far.
struct group {
  Node* n;
  Node* last = nullptr;
};

Node* newNode(Tree& t, Node* anc, int index) {
  auto n = std::make_unique<Node>();
  n->Index = index;
  n->ID = std::to_string(index);
  n->Anc = anc;
  t.Nodes.push_back(std::move(n));
  return t.Nodes.back().get();
}

void link(group& g, Node* n) {
  if (g.last) g.last->Sister = n;
  else g.n->First = n;
  g.last = n;
}

// Where a check found a group with too few descendants: the reader's position right after its ")" and
// how many groups were open, that one included. A second check stops there and finds its number.
struct tooFew {
  size_t pos = 0, depth = 0;
};

// The groups from the one whose "(" was just read to its matching ")", with an explicit stack of open
// groups so a tree's depth costs heap, never call stack. What the programs that write these trees put
// after a closing parenthesis (a support value or a node name) is read and dropped; a length after it
// still belongs to the group. Returns the number of nodes.
//
// Without a tree (t null) it only checks the text, at one byte per open group; the nodes themselves (a
// hundred bytes and more each) are made in a second pass over a text known to be a tree, so a runaway
// of "(" costs a small multiple of its size, not gigabytes. A check that meets a group with too few
// descendants fills few; one given a filled few (find) stops there and returns that group's number.
sys::Result<int> readGroups(runeReader& r, Tree* t, tooFew* few, const tooFew* find, Joined* joined) {
  std::vector<uint8_t> shape{0};
  std::vector<group> open;
  if (t) {
    open.push_back({newNode(*t, nullptr, 0)});
    t->Root = open.back().n;
  }
  int made = 1, found = 0;
  auto add = [&]() -> sys::Result<int> {
    if (made == std::numeric_limits<int>::max()) return sys::Fail("tree too large");
    uint8_t& s = shape.back();
    if ((s & kCountMask) < 2) s++;
    return made++;
  };
  while (!shape.empty()) {
    auto c = r.next();
    if (!c) return std::unexpected(c.error());
    uint8_t& s = shape.back();
    if (tsv::IsSpace(*c)) continue;
    if (*c == ',') {
      if ((s & kCountMask) == 0) return emptyName('(', *c);
      if (s & kComma) return emptyName(',', *c);
      s = static_cast<uint8_t>((s & ~kLabel) | kComma);
    } else if (*c == ':') {
      if ((s & kCountMask) == 0) return sys::Fail("unexpected branch length");
      if (s & kComma) return emptyName(',', *c);
      auto v = readLen(r);
      if (!v) return std::unexpected(v.error());
      if (t && usableLen(*v)) open.back().last->Len = *v;
      s &= ~kLabel;
    } else if (*c == '(') {
      s &= ~(kLabel | kComma);
      auto id = add();
      if (!id) return std::unexpected(id.error());
      shape.push_back(0);  // s is not used after this: the push may move it
      if (find && shape.size() == find->depth) found = *id;
      if (t) {
        Node* n = newNode(*t, open.back().n, *id);
        link(open.back(), n);
        open.push_back({n});
      }
    } else if (*c == ')') {
      if (s & kComma) return emptyName(',', *c);
      if (find && r.pos() == find->pos) return found;
      if ((s & kCountMask) < 2) {
        if (few) *few = {r.pos(), shape.size()};
        return sys::Fail("too few descendants");
      }
      shape.pop_back();
      if (t) open.pop_back();
      if (!shape.empty()) shape.back() |= kLabel;
    } else {
      r.unget();
      auto name = readTerm(r);
      if (!name) return std::unexpected(name.error());
      if (s & kLabel) {
        s &= ~kLabel;
        continue;
      }
      const bool comma = s & kComma;
      s &= ~kComma;
      auto id = add();
      if (!id) return std::unexpected(id.error());
      if (t) {
        const Node* before = open.back().last;
        if (joined && joined->first < 0 && !comma && before && !before->First) *joined = {before->Index, *id};
        Node* n = newNode(*t, open.back().n, *id);
        n->Term = std::move(*name);
        link(open.back(), n);
      }
    }
  }
  return made;
}

}  // namespace

sys::Result<Tree> ParseParenthetic(std::string_view text, size_t& pos, const std::string& id, Joined* joined) {
  runeReader r(text, pos);
  for (;;) {
    auto c = r.next();
    if (!c) return std::unexpected(c.error());
    if (*c == '(') break;
  }
  size_t open = r.pos();
  tooFew few;
  auto count = readGroups(r, nullptr, &few, nullptr, nullptr);
  if (!count) {
    if (few.depth == 0) return std::unexpected(count.error());
    runeReader again(text, open);
    auto n = readGroups(again, nullptr, nullptr, &few, nullptr);
    return sys::Fail(fmt::format("node {} with too few descendants", n ? *n : 0));
  }
  Tree t;
  t.ID = id;
  t.Nodes.reserve(static_cast<size_t>(*count));
  runeReader build(text, open);
  if (joined) *joined = {-1, -1};
  auto done = readGroups(build, &t, nullptr, nullptr, joined);
  if (!done) return std::unexpected(done.error());  // not reached: the first pass read the same text
  pos = build.pos();
  return t;
}

sys::Result<std::string> ReadAll(std::FILE* in) {
  std::string text;
  // A file's size spares the copies of a growing text.
  struct stat st;
  if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    text.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
  if (std::ferror(in)) return sys::Fail("read error: " + sys::ErrnoText(errno));
  return text;
}

sys::Result<Tree> ReadParenthetic(std::FILE* in, const std::string& id) {
  auto text = ReadAll(in);
  if (!text) return sys::Prefix(text.error(), "(tree): ");
  size_t pos = 0;
  auto t = ParseParenthetic(*text, pos, id);
  if (!t) return sys::Prefix(t.error(), "(tree): ");
  return t;
}

}  // namespace tree
