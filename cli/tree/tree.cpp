// The trees table: one row per node, rows of several trees interleaved, each node after its ancestor.
#include "tree/tree.h"

#include <charconv>
#include <cstdint>
#include <functional>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "tree/length.h"
#include "tsv/tsv.h"

namespace tree {

namespace {

enum Column { kTree, kNode, kAnc, kTerm, kLen, kColumns };

// The role of a lower-cased header name, or kColumns for a column we ignore.
Column role(std::string_view name) {
  if (name == "tree") return kTree;
  if (name == "node" || name == "node id") return kNode;
  if (name == "anc" || name == "parent" || name == "ancestor") return kAnc;
  if (name == "term" || name == "terminal" || name == "termname") return kTerm;
  if (name == "len" || name == "length") return kLen;
  return kColumns;
}

bool isRootMark(std::string_view anc) { return anc.empty() || anc == "-1" || anc == "xx"; }

// Node identifiers of one tree to node indexes: an open-addressing table of indexes into the tree's own
// nodes, so no identifier is copied and a lookup touches one slot array rather than a chain of heap
// nodes (a million-row table spent most of its time in a node-based map's cache misses).
class idTable {
 public:
  // The index of the node named id, or -1.
  int Find(const std::vector<std::unique_ptr<Node>>& nodes, std::string_view id) const {
    if (slots_.empty()) return -1;
    uint32_t tag = hashOf(id);
    for (size_t i = tag & mask_;; i = (i + 1) & mask_) {
      const slot& s = slots_[i];
      if (s.index < 0) return -1;
      if (s.tag == tag && nodes[s.index]->ID == id) return s.index;
    }
  }

  // Adds the node at index (its identifier not yet in the table).
  void Add(const std::vector<std::unique_ptr<Node>>& nodes, int index) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    place(hashOf(nodes[index]->ID), index);
    count_++;
  }

 private:
  struct slot {
    uint32_t tag = 0;
    int32_t index = -1;
  };
  static uint32_t hashOf(std::string_view id) { return static_cast<uint32_t>(std::hash<std::string_view>{}(id)); }
  void place(uint32_t tag, int index) {
    size_t i = tag & mask_;
    while (slots_[i].index >= 0) i = (i + 1) & mask_;
    slots_[i] = {tag, index};
  }
  void grow() {
    std::vector<slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : 2 * old.size(), slot{});
    mask_ = slots_.size() - 1;
    for (const slot& s : old)
      if (s.index >= 0) place(s.tag, s.index);
  }
  std::vector<slot> slots_;
  size_t mask_ = 0, count_ = 0;
};

// A tree while it is read: node identifiers, and each node's last descendant so a sibling is appended
// in constant time (a comb of a million terminals would otherwise walk its sister lists quadratically).
struct building {
  Tree t;
  idTable ids;
  std::vector<Node*> last;
};

// Tables list a node's descendants right after it more often than not, so the ancestor is usually the
// node of the previous row or that node's own ancestor; checking those two first spares the table lookup.
int hint(const Tree& t, std::string_view anc) {
  if (t.Nodes.empty()) return -1;
  const Node* prev = t.Nodes.back().get();
  if (prev->ID == anc) return prev->Index;
  if (prev->Anc && prev->Anc->ID == anc) return prev->Anc->Index;
  return -1;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The text with its line breaks shown as \r and \n, for a message on one line.
std::string shown(std::string_view s) {
  std::string r;
  for (char c : s) {
    if (c == '\r') r += "\\r";
    else if (c == '\n') r += "\\n";
    else r.push_back(c);
  }
  return r;
}

constexpr const char* kLineBreak = "holds a carriage return or a line feed, which trees.tab cannot keep";

// Bytes of an identifier shown in a message about its length.
constexpr size_t kShownBytes = 40;

// Room for the text of a branch length: the largest double has 309 integer digits.
struct lengthText {
  char buf[512];
};

// The row of node n in trees.tab; len holds the text of its length.
std::vector<std::string_view> row(const Tree& t, const Node& n, lengthText& len) {
  auto r = std::to_chars(len.buf, len.buf + sizeof len.buf, n.Len, std::chars_format::fixed, 6);
  std::string_view anc = n.Anc ? std::string_view(n.Anc->ID) : std::string_view("-1");
  return {t.ID, n.ID, anc, std::string_view(len.buf, r.ptr - len.buf), n.Term};
}

}  // namespace

sys::Result<void> CheckWritable(const Tree& t) {
  if (hasLineBreak(t.ID)) return sys::Fail(fmt::format("tree ID \"{}\" {}", shown(t.ID), kLineBreak));
  lengthText len;
  for (const auto& n : t.Nodes) {
    if (hasLineBreak(n->ID))
      return sys::Fail(fmt::format("node ID \"{}\" (tree {}) {}", shown(n->ID), t.ID, kLineBreak));
    if (hasLineBreak(n->Term))
      return sys::Fail(fmt::format("terminal name \"{}\" (tree {}) {}", shown(n->Term), t.ID, kLineBreak));
    if (!tsv::FitsRecord(row(t, *n, len)))
      return sys::Fail(fmt::format("node {} (tree {}): its identifiers and name are too long for a row of trees.tab "
                                   "(at most {} bytes)",
                                   n->ID.size() > kShownBytes ? n->ID.substr(0, kShownBytes) + "..." : n->ID,
                                   t.ID.size() > kShownBytes ? t.ID.substr(0, kShownBytes) + "..." : t.ID,
                                   tsv::kMaxRecord));
  }
  return {};
}

sys::Result<double> parseLen(std::string_view s) {
  std::string_view digits = s;
  // std::from_chars takes no plus sign, which people do write.
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-' && digits[1] != '+') digits.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::invalid_argument || end != digits.data() + digits.size() || digits.empty())
    return sys::Fail(fmt::format("invalid branch length \"{}\"", s));
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as the nearest representable value; overflow has none.
    std::string text(digits);
    v = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(v)) return sys::Fail(fmt::format("branch length \"{}\" out of range", s));
  }
  if (v == 0) v = 0;  // a negative zero would print as "-0.000000"
  return v;
}

sys::Result<std::vector<Tree>> Read(std::FILE* in) {
  tsv::Reader r(in);
  std::vector<std::string> fields;
  auto got = r.Read(fields);
  if (!got) return sys::Prefix(got.error(), "header (tree): ");
  if (!*got) return sys::Fail(std::string("header (tree): ") + tsv::kEndOfTable);
  int col[kColumns] = {-1, -1, -1, -1, -1};
  for (size_t i = 0; i < fields.size(); i++) {
    Column c = role(tsv::Lower(fields[i]));
    if (c != kColumns) col[c] = static_cast<int>(i);  // the later of two columns wins
  }
  if (col[kTree] < 0 || col[kNode] < 0 || col[kAnc] < 0 || col[kTerm] < 0) {
    std::vector<std::string_view> missing;
    const char* names[] = {"Tree", "Node", "Ancestor", "Terminal"};
    for (int c = kTree; c <= kTerm; c++)
      if (col[c] < 0) missing.push_back(names[c]);
    return sys::Fail("header (tree): incomplete header: " + tsv::MissingColumns(fields, missing));
  }

  std::vector<building> trees;
  std::unordered_map<std::string, size_t> treeIdx;
  for (int64_t row = 1;; row++) {
    got = r.Read(fields);
    if (!got) return sys::Prefix(got.error(), fmt::format("(tree) row {}: ", row));
    if (!*got) break;
    const std::string& tid = fields[col[kTree]];
    const std::string& nid = fields[col[kNode]];
    if (tid.empty() || nid.empty()) continue;
    // Such an identifier reads here but no written table could keep it, so every writer would lose it.
    if (hasLineBreak(tid))
      return sys::Fail(fmt::format("(tree) row {}: tree ID \"{}\" {}", row, shown(tid), kLineBreak));
    if (hasLineBreak(nid))
      return sys::Fail(fmt::format("(tree) row {}: node ID \"{}\" (tree {}) {}", row, shown(nid), tid, kLineBreak));
    // A table writes "*" where a sympatry keeps no one descendant's range, so it could not name this node.
    if (nid == "*")
      return sys::Fail(fmt::format("(tree) row {}: node ID \"*\" (tree {}) is what a reconstruction table writes "
                                   "for no node, so no table could name it",
                                   row, tid));
    auto [it, added] = treeIdx.try_emplace(tid, trees.size());
    if (added) {
      trees.emplace_back();
      trees.back().t.ID = tid;
    }
    building& b = trees[it->second];
    if (b.ids.Find(b.t.Nodes, nid) >= 0) return sys::Fail(fmt::format("(tree) row {}: node id {} (tree {}) repeated", row, nid, tid));
    auto n = std::make_unique<Node>();
    n->Index = static_cast<int>(b.t.Nodes.size());
    n->ID = nid;
    const std::string& anc = fields[col[kAnc]];
    if (isRootMark(anc)) {
      if (b.t.Root) return sys::Fail(fmt::format("(tree) row {}: node without parent", row));
      b.t.Root = n.get();
    } else {
      int a = hint(b.t, anc);
      if (a < 0) a = b.ids.Find(b.t.Nodes, anc);
      if (a < 0)
        return sys::Fail(fmt::format("(tree) row {}: ancestor {} of node id {} (tree {}) not found", row, anc, nid, tid));
      Node* p = b.t.Nodes[a].get();
      if (!p->Term.empty())
        return sys::Fail(
            fmt::format("(tree) row {}: ancestor {} of node id {} (tree {}) is a terminal", row, anc, nid, tid));
      n->Anc = p;
      n->Term = tsv::NormalizeSpace(fields[col[kTerm]]);
      if (col[kLen] >= 0) {
        // Blanks around a number are no reason to lose it.
        auto v = parseLen(tsv::NormalizeSpace(fields[col[kLen]]));
        if (v && usableLen(*v)) n->Len = *v;
      }
      Node*& last = b.last[p->Index];
      if (last) last->Sister = n.get();
      else p->First = n.get();
      last = n.get();
    }
    b.last.push_back(nullptr);
    b.t.Nodes.push_back(std::move(n));
    b.ids.Add(b.t.Nodes, b.t.Nodes.back()->Index);
  }
  std::vector<Tree> out;
  out.reserve(trees.size());
  for (auto& b : trees) out.push_back(std::move(b.t));
  return out;
}

void Write(const Tree& t, sys::Output& out, bool header) {
  if (header) tsv::WriteRecord(out, {"Tree", "Node", "Ancestor", "Length", "Terminal"}, true);
  lengthText len;
  for (const auto& n : t.Nodes) tsv::WriteRecord(out, row(t, *n, len), true);
}

}  // namespace tree
