#include "treesvg/treesvg.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace treesvg {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kSVGNamespace = "http://www.w3.org/2000/svg";

// Start value of a bar's top: the Y of the first child replaces it.
constexpr int64_t kNoTop = std::numeric_limits<int64_t>::max();

// Layout arithmetic wraps instead of overflowing: absurd steps give absurd drawings, never undefined code.
int64_t addw(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t subw(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t mulw(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }

// Truncation toward zero, saturating where a double lies beyond the integers (huge branch lengths).
int64_t trunc(double v) {
  if (v != v) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// A decimal integer on the stack, for attribute values.
class num {
 public:
  num(int64_t v) { len_ = static_cast<size_t>(std::to_chars(buf_, buf_ + sizeof buf_, v).ptr - buf_); }
  operator std::string_view() const { return {buf_, len_}; }

 private:
  char buf_[24];
  size_t len_;
};

struct attr {
  std::string_view name, value;
};

// One code point of s at i, as the UTF-8 rules have it (no overlong forms, no surrogates, nothing above
// U+10FFFF); an invalid byte decodes as U+FFFD of width 1.
std::pair<char32_t, size_t> decodeRune(std::string_view s, size_t i) {
  constexpr std::pair<char32_t, size_t> bad{0xFFFD, 1};
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto cont = [&](size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  if (c < 0xC2) return bad;
  if (c < 0xE0) {
    if (!cont(1)) return bad;
    return {static_cast<char32_t>((c & 0x1F) << 6 | (b(1) & 0x3F)), 2};
  }
  if (c < 0xF0) {
    if (!cont(1) || !cont(2)) return bad;
    char32_t r = (c & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return bad;
    return {r, 3};
  }
  if (c < 0xF5) {
    if (!cont(1) || !cont(2) || !cont(3)) return bad;
    char32_t r = (c & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    if (r < 0x10000 || r > 0x10FFFF) return bad;
    return {r, 4};
  }
  return bad;
}

bool inCharacterRange(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

// The XML writer: start and end tags with ordered attributes, character data and comments, no indentation,
// nothing self-closed. The file's own buffered writer does the buffering.
class xmlWriter {
 public:
  explicit xmlWriter(sys::Output& out) : out_(out) {}

  void start(std::string_view name, std::initializer_list<attr> attrs) {
    out_.Put('<');
    out_.Write(name);
    for (const attr& a : attrs) {
      out_.Put(' ');
      out_.Write(a.name);
      out_.Write("=\"");
      escape(a.value, true);
      out_.Put('"');
    }
    out_.Put('>');
  }

  void end(std::string_view name) {
    out_.Write("</");
    out_.Write(name);
    out_.Put('>');
  }

  // An element with its attributes and text content, closed at once.
  void element(std::string_view name, std::initializer_list<attr> attrs, std::string_view text = {}) {
    start(name, attrs);
    escape(text, false);
    end(name);
  }

  // Comments are written as they are. One that would end early ("-->") or break the document ("--" inside,
  // a last "-" that runs into the closing "-->", or a character XML cannot hold: a control character,
  // invalid UTF-8) is refused and left out.
  bool comment(std::string_view text) {
    if (text.find("--") != std::string_view::npos || (!text.empty() && text.back() == '-')) return false;
    for (size_t i = 0; i < text.size();) {
      auto [r, w] = decodeRune(text, i);
      if (!inCharacterRange(r) || (r == 0xFFFD && w == 1)) return false;
      i += w;
    }
    out_.Write("<!--");
    out_.Write(text);
    out_.Write("-->");
    return true;
  }

 private:
  // Escapes markup characters, tab and carriage return; a line feed only in attribute values. Invalid
  // UTF-8 and characters XML cannot hold become U+FFFD.
  void escape(std::string_view s, bool inAttr) {
    size_t last = 0, i = 0;
    while (i < s.size()) {
      auto [r, w] = decodeRune(s, i);
      std::string_view esc;
      switch (r) {
        case '"': esc = "&#34;"; break;
        case '\'': esc = "&#39;"; break;
        case '&': esc = "&amp;"; break;
        case '<': esc = "&lt;"; break;
        case '>': esc = "&gt;"; break;
        case '\t': esc = "&#x9;"; break;
        case '\r': esc = "&#xD;"; break;
        case '\n':
          if (inAttr) esc = "&#xA;";
          break;
        default:
          if (!inCharacterRange(r) || (r == 0xFFFD && w == 1)) esc = "\xEF\xBF\xBD";
      }
      if (!esc.empty()) {
        out_.Write(s.substr(last, i - last));
        out_.Write(esc);
        last = i + w;
      }
      i += w;
    }
    out_.Write(s.substr(last));
  }

  sys::Output& out_;
};

std::string quote(std::string_view s) {
  std::string q = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      q += fmt::format("\\x{:02x}", c);
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

// The parts every drawing shares: the root, the description, the group with the common style.
template <class Body>
void document(sys::Output& out, std::string_view desc, Body body) {
  xmlWriter w(out);
  w.start("svg", {{"xmlns", kSVGNamespace}});
  w.element("desc", {}, desc);
  w.start("g", {{"stroke-width", "2"},
                {"stroke", "black"},
                {"stroke-linecap", "round"},
                {"font-family", "Verdana"},
                {"font-size", "10"}});
  body(w);
  w.end("g");
  w.end("svg");
}

// Comment, branch, and label or bar of node i.
void nodeElements(xmlWriter& w, const Tree& t, int i) {
  const tree::Node& n = *t.Tree->Nodes[i];
  const Node& p = t.Nodes[i];
  w.comment("Node: " + n.ID);
  int64_t x1 = n.Anc ? trunc(t.Nodes[n.Anc->Index].X) : trunc(p.X - 5);
  w.element("line", {{"x1", num(x1)}, {"y1", num(p.Y)}, {"x2", num(trunc(p.X))}, {"y2", num(p.Y)}});
  if (!n.Term.empty()) {
    w.element("text", {{"x", num(trunc(p.X + 5))}, {"y", num(addw(p.Y, 5))}, {"stroke-width", "0"}}, n.Term);
  } else if (n.First) {
    int64_t x = trunc(p.X);
    w.element("line", {{"x1", num(x)}, {"y1", num(p.TopY)}, {"x2", num(x)}, {"y2", num(p.BotY)}});
  }
}

// The event glyph of node i; codes 5 to 8 sit on the side of the point or founder descendant d.
void glyph(xmlWriter& w, const Tree& t, int i, const events::Node& e) {
  const Node& p = t.Nodes[i];
  const int64_t x = trunc(p.X);
  const int size = static_cast<int>(t.Nodes.size());
  auto below = [&](int d) { return t.Nodes[d].Y > p.Y; };
  auto valid = [&](int d) { return d >= 0 && d < size; };
  switch (e.Flag) {
    case events::FlagVic:
      w.element("rect", {{"x", num(trunc(p.X - 2))},
                         {"y", num(subw(p.Y, 2))},
                         {"width", "5"},
                         {"height", "5"},
                         {"fill", "black"},
                         {"stroke", "black"}});
      return;
    case events::FlagSympFull:
    case events::FlagSympSetL:
    case events::FlagSympSetR:
      w.element("rect", {{"x", num(trunc(p.X - 2))},
                         {"y", num(subw(p.Y, 2))},
                         {"width", "5"},
                         {"height", "5"},
                         {"fill", "white"},
                         {"stroke", "black"},
                         {"stroke-width", "1"}});
      return;
    case events::FlagPointSetR:
    case events::FlagPointSetL: {
      int d = e.Flag == events::FlagPointSetR ? e.SetL : e.SetR;
      if (!valid(d)) return;
      int64_t cy = below(d) ? addw(p.Y, 4) : subw(p.Y, 4);
      w.element("circle", {{"cx", num(x)},
                           {"cy", num(cy)},
                           {"r", "2"},
                           {"fill", "white"},
                           {"stroke", "black"},
                           {"stroke-width", "1"}});
      return;
    }
    case events::FlagFoundSetR:
    case events::FlagFoundSetL: {
      int d = e.Flag == events::FlagFoundSetR ? e.SetL : e.SetR;
      if (!valid(d)) return;
      std::string pts = below(d) ? arrow(x, addw(p.Y, 2), false) : arrow(x, subw(p.Y, 2), true);
      w.element("polygon", {{"points", pts}, {"fill", "white"}, {"stroke", "black"}, {"stroke-width", "1"}});
      return;
    }
    default:
      return;
  }
}

// Writes one drawing through a temporary file that replaces path only when complete.
template <class Body>
sys::Result<void> writeFile(const std::string& path, Body body) {
  auto f = sys::AtomicFile::Create(path);
  if (!f) return std::unexpected(f.error());
  sys::Output& out = (*f)->Out();
  out.Write(kDeclaration);
  body(out);
  return (*f)->Commit();
}

}  // namespace

void Tree::prepareNode(int n, int64_t& y, int64_t stepX, int64_t stepY, bool useLen) {
  // Depth first with an explicit stack; each frame remembers the next child to visit.
  struct frame {
    const tree::Node* node;
    const tree::Node* next;
  };
  std::vector<frame> stack;
  auto enter = [&](const tree::Node* nd) {
    Node& p = Nodes[nd->Index];
    if (nd->Anc) p.Nest = Nodes[nd->Anc->Index].Nest + 1;
    if (useLen) p.X = nd->Anc ? Nodes[nd->Anc->Index].X + nd->Len * static_cast<double>(stepX) : 5.0;
    if (!nd->First) {
      p.Y = addw(mulw(y, stepY), 5);
      y++;
      return;
    }
    stack.push_back({nd, nd->First});
  };
  enter(Tree->Nodes[n].get());
  while (!stack.empty()) {
    frame& f = stack.back();
    if (f.next) {
      const tree::Node* d = f.next;
      f.next = d->Sister;
      enter(d);
      continue;
    }
    Node& p = Nodes[f.node->Index];
    int64_t topY = kNoTop, botY = -1;
    for (const tree::Node* d = f.node->First; d; d = d->Sister) {
      const Node& c = Nodes[d->Index];
      if (c.Level >= p.Level) p.Level = c.Level + 1;
      topY = std::min(topY, c.Y);
      botY = std::max(botY, c.Y);
    }
    p.TopY = topY;
    p.BotY = botY;
    p.Y = addw(topY, subw(botY, topY) / 2);
    stack.pop_back();
  }
}

Tree prepareTree(const tree::Tree& t, int64_t stepX, int64_t stepY, bool useLen) {
  Tree l;
  l.ID = t.ID;
  l.Tree = &t;
  l.Nodes.assign(t.Nodes.size(), Node{});
  if (t.Nodes.empty()) return l;
  int64_t y = 0;
  l.prepareNode(0, y, stepX, stepY, useLen);
  if (!useLen) {
    const int64_t top = l.Nodes[0].Level;
    for (Node& p : l.Nodes) p.X = static_cast<double>(top - p.Level) * static_cast<double>(stepX) + 5.0;
  }
  return l;
}

std::string arrow(int64_t x, int64_t y, bool top) {
  return fmt::format("{},{} {},{} {},{}", subw(x, 2), y, addw(x, 2), y, x, top ? subw(y, 5) : addw(y, 5));
}

void writeIDs(const Tree& t, sys::Output& out) {
  document(out, t.ID, [&](xmlWriter& w) {
    const int size = static_cast<int>(t.Nodes.size());
    for (int i = 0; i < size; i++) nodeElements(w, t, i);
    for (int i = 0; i < size; i++) {
      const tree::Node& n = *t.Tree->Nodes[i];
      if (!n.First) continue;
      const Node& p = t.Nodes[i];
      w.element("circle", {{"cx", num(trunc(p.X))},
                           {"cy", num(p.Y)},
                           {"r", "7"},
                           {"fill", "white"},
                           {"stroke", "black"},
                           {"stroke-width", "1"}});
      w.element("text",
                {{"x", num(trunc(p.X - 5))}, {"y", num(addw(p.Y, 2))}, {"stroke-width", "0"}, {"font-size", "6"}},
                n.ID);
    }
  });
}

void writeEvents(const Tree& t, const events::Recons& rc, sys::Output& out) {
  document(out, t.ID + "-" + rc.ID, [&](xmlWriter& w) {
    const int size = static_cast<int>(std::min(t.Nodes.size(), rc.Rec.size()));
    for (int i = 0; i < size; i++) {
      nodeElements(w, t, i);
      if (t.Tree->Nodes[i]->First) glyph(w, t, i, rc.Rec[i]);
    }
  });
}

namespace {

// The pies' colours, one per event class, told apart also by readers with a colour-vision deficiency.
constexpr std::array<std::string_view, 5> kPieColors = {"#0072b2", "#e69f00", "#009e73", "#cc79a7", "#bbbbbb"};
constexpr std::array<std::string_view, 5> kPieNames = {"vicariance", "sympatry", "point sympatry",
                                                        "founder event", "no event"};
constexpr double kPi = 3.14159265358979323846;

std::string coord(double v) { return fmt::format("{:.2f}", v); }

// One pie of radius r centred on (cx, cy), slices clockwise from the top in class order.
void pie(xmlWriter& w, double cx, double cy, double r, const Pie& p) {
  const std::string scx = coord(cx), scy = coord(cy), sr = coord(r);
  int shown = 0, last = -1;
  for (int k = 0; k < 5; k++)
    if (p.Shares[k] > 0) shown++, last = k;
  if (shown <= 1) {
    const std::string_view fill = shown ? kPieColors[last] : "white";
    w.element("circle", {{"cx", scx}, {"cy", scy}, {"r", sr}, {"fill", fill}, {"stroke", "black"},
                         {"stroke-width", "0.5"}});
    return;
  }
  double from = 0;
  for (int k = 0; k < 5; k++) {
    if (!(p.Shares[k] > 0)) continue;
    const double to = from + p.Shares[k];
    const double a0 = 2 * kPi * from, a1 = 2 * kPi * to;
    const std::string x0 = coord(cx + r * std::sin(a0)), y0 = coord(cy - r * std::cos(a0));
    const std::string x1 = coord(cx + r * std::sin(a1)), y1 = coord(cy - r * std::cos(a1));
    std::string d;
    if (x0 == x1 && y0 == y1 && to - from > 0.5) {
      // A slice of nearly the whole pie beside slivers: its ends print as one point, and an arc between
      // one point and itself is drawn as nothing. It goes round in two arcs, through the opposite point.
      const double am = a0 + kPi;
      d = fmt::format("M{},{} L{},{} A{},{} 0 0 1 {},{} A{},{} 0 0 1 {},{} Z", scx, scy, x0, y0, sr, sr,
                      coord(cx + r * std::sin(am)), coord(cy - r * std::cos(am)), sr, sr, x1, y1);
    } else {
      d = fmt::format("M{},{} L{},{} A{},{} 0 {} 1 {},{} Z", scx, scy, x0, y0, sr, sr, to - from > 0.5 ? 1 : 0, x1,
                      y1);
    }
    w.element("path", {{"d", d}, {"fill", kPieColors[k]}, {"stroke", "black"}, {"stroke-width", "0.5"}});
    from = to;
  }
}

}  // namespace

void writePies(const Tree& t, const std::vector<Pie>& pies, int64_t stepY, sys::Output& out) {
  document(out, t.ID, [&](xmlWriter& w) {
    const int size = static_cast<int>(t.Nodes.size());
    int64_t bottom = 0;
    for (int i = 0; i < size; i++)
      if (!t.Tree->Nodes[i]->First) bottom = std::max(bottom, t.Nodes[i].Y);
    // The pies are as wide as the space between terminals allows, so that sister pies do not overlap.
    const double r = std::max(2.0, 0.4 * static_cast<double>(stepY));
    for (int i = 0; i < size; i++) nodeElements(w, t, i);
    for (int i = 0; i < size && i < static_cast<int>(pies.size()); i++) {
      if (!t.Tree->Nodes[i]->First) continue;
      const Node& p = t.Nodes[i];
      pie(w, p.X, static_cast<double>(p.Y), r, pies[i]);
      // Right of the node, between its descendants' branches, where nothing else is drawn.
      w.element("text",
                {{"x", coord(p.X + r + 2)}, {"y", num(addw(p.Y, 3))}, {"stroke-width", "0"}, {"font-size", "8"}},
                pies[i].Label);
    }
    // The legend, below the last terminal.
    for (int k = 0; k < 5; k++) {
      const int64_t y = bottom + 20 + 14 * k;
      w.element("rect", {{"x", "5"}, {"y", num(y - 8)}, {"width", "10"}, {"height", "10"}, {"fill", kPieColors[k]},
                         {"stroke", "black"}, {"stroke-width", "0.5"}});
      w.element("text", {{"x", "20"}, {"y", num(y + 1)}, {"stroke-width", "0"}}, kPieNames[k]);
    }
  });
}

sys::Result<void> PieSVG(const std::string& path, const tree::Tree& t, const std::vector<Pie>& pies, int64_t stepX,
                         int64_t stepY, bool useLen) {
  if (stepX <= 0) stepX = kDefaultStep;
  if (stepY <= 0) stepY = kDefaultStep;
  const Tree l = prepareTree(t, stepX, stepY, useLen);
  return writeFile(path, [&](sys::Output& out) { writePies(l, pies, stepY, out); });
}

sys::Result<void> CheckName(std::string_view what, std::string_view id) {
  std::string_view why;
  if (id.find('/') != std::string_view::npos)
    why = "it holds a path separator";
  else if (id.find('\0') != std::string_view::npos)
    why = "it holds a NUL byte";
  else if (id == "." || id == "..")
    why = "it names a folder";
  else
    return {};
  return sys::Fail(fmt::format("{} {} cannot name a file: {}", what, quote(id), why));
}

sys::Result<void> FileNames::Add(const std::string& name, std::string_view kind,
                                 std::initializer_list<std::string_view> ids) {
  // The key holds each identifier with its length before it, so that no two lists of them make one key;
  // the description joins them as in `node "3" of reconstruction "0.1" of tree "a"`.
  static constexpr std::string_view kOf[] = {"", " of reconstruction ", " of tree "};
  std::string key(kind), what(kind);
  size_t i = 0;
  for (std::string_view id : ids) {
    key += fmt::format(" {}:{}", id.size(), id);
    what += i == 0 ? " " : kOf[std::size(kOf) - ids.size() + i];
    what += quote(id);
    i++;
  }
  auto [at, added] = shown_.try_emplace(name, key, what);
  if (added || at->second.first == key) return {};
  return sys::Fail(fmt::format("{} and {} would be written to one file, {}: rename one of them",
                               at->second.second, what, quote(name)));
}

sys::Result<void> SVG(const std::vector<tree::Tree>& ts, const std::vector<events::Recons>& recs, int64_t stepX,
                      int64_t stepY, bool useLen) {
  if (stepX <= 0) stepX = kDefaultStep;
  if (stepY <= 0) stepY = kDefaultStep;
  // A later tree of the same ID replaces the earlier layout, as its file replaces the earlier file.
  std::unordered_map<std::string, std::shared_ptr<const Tree>> layouts;
  // Every name is checked before the first file is written: two drawings of one name, and a drawing over
  // an input (the table, by -i or on standard input), which would be refused only at its turn.
  FileNames names;
  for (const tree::Tree& t : ts) {
    if (auto ok = names.Add(t.ID + ".svg", "tree", {t.ID}); !ok) return ok;
    if (auto ok = sys::CheckNotInput(t.ID + ".svg"); !ok) return ok;
  }
  for (const events::Recons& rc : recs)
    if (rc.Tree) {
      const std::string name = rc.Tree->ID + "-r" + rc.ID + ".svg";
      if (auto ok = names.Add(name, "reconstruction", {rc.ID, rc.Tree->ID}); !ok) return ok;
      if (auto ok = sys::CheckNotInput(name); !ok) return ok;
    }
  for (const tree::Tree& t : ts) {
    auto l = std::make_shared<const Tree>(prepareTree(t, stepX, stepY, useLen));
    layouts[t.ID] = l;
    if (auto ok = CheckName("tree ID", t.ID); !ok) return ok;
    auto ok = writeFile(t.ID + ".svg", [&](sys::Output& out) { writeIDs(*l, out); });
    if (!ok) return ok;
  }
  for (const events::Recons& rc : recs) {
    if (!rc.Tree) continue;
    std::shared_ptr<const Tree> l;
    if (auto it = layouts.find(rc.Tree->ID); it != layouts.end()) l = it->second;
    // A layout of another shape (a same-named tree of other size, or a tree not drawn) cannot be used.
    if (!l || l->Nodes.size() != rc.Rec.size())
      l = std::make_shared<const Tree>(prepareTree(*rc.Tree, stepX, stepY, useLen));
    if (auto ok = CheckName("tree ID", rc.Tree->ID); !ok) return ok;
    if (auto ok = CheckName("reconstruction ID", rc.ID); !ok) return ok;
    auto ok = writeFile(rc.Tree->ID + "-r" + rc.ID + ".svg", [&](sys::Output& out) { writeEvents(*l, rc, out); });
    if (!ok) return ok;
  }
  return {};
}

}  // namespace treesvg
