// The reconstruction table: one row per internal node of each reconstruction (Tree, ID, Node, Event, Set).
// Reading starts every reconstruction from the initial one of its tree and applies the rows' events.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "events/events.h"
#include "tsv/tsv.h"

namespace events {

namespace {

struct Columns {
  int tree = -1, node = -1, event = -1, id = -1, set = -1;
};

sys::Result<Columns> header(tsv::Reader& rd) {
  std::vector<std::string> f;
  auto ok = rd.Read(f);
  if (!ok) return sys::Prefix(ok.error(), "header (recons): ");
  if (!*ok) return sys::Fail(std::string("header (recons): ") + tsv::kEndOfTable);
  Columns c;
  for (int j = 0; j < static_cast<int>(f.size()); j++) {
    const std::string name = tsv::Lower(f[j]);
    if (name == "tree") c.tree = j;
    else if (name == "node" || name == "node id") c.node = j;
    else if (name == "event" || name == "ev") c.event = j;
    else if (name == "id") c.id = j;
    else if (name == "set") c.set = j;
  }
  if (c.tree < 0 || c.node < 0 || c.event < 0 || c.id < 0 || c.set < 0) {
    std::vector<std::string_view> missing;
    if (c.tree < 0) missing.push_back("Tree");
    if (c.id < 0) missing.push_back("ID");
    if (c.node < 0) missing.push_back("Node");
    if (c.event < 0) missing.push_back("Event");
    if (c.set < 0) missing.push_back("Set");
    return sys::Fail("header (recons): incomplete header: " + tsv::MissingColumns(f, missing));
  }
  return c;
}

// The code a row gives a resolved entry; 0 when the row is to be skipped.
sys::Result<int> translate(const Recons& rc, const Node& e, const std::string& event, const std::string& set,
                           int64_t row) {
  const std::string ev = tsv::Lower(event);
  const std::string& l = rc.Rec[e.SetL].Node->ID;
  const std::string& r = rc.Rec[e.SetR].Node->ID;
  auto invalidSet = [&] {
    return sys::Fail(fmt::format("(recons) row {}: invalid set for node {} (tree {})", row, e.Node->ID,
                                 rc.Tree->ID));
  };
  if (ev == "v") return FlagVic;
  if (ev == "s") {
    if (set == "*") return FlagSympFull;
    if (set == l) return FlagSympSetL;
    if (set == r) return FlagSympSetR;
    return 0;
  }
  if (ev == "p") {
    if (set == l) return FlagPointSetL;
    if (set == r) return FlagPointSetR;
    return invalidSet();
  }
  if (ev == "f") {
    if (set == l) return FlagFoundSetL;
    if (set == r) return FlagFoundSetR;
    return invalidSet();
  }
  return sys::Fail(fmt::format("(recons) row {}: unknown event {}", row, event));
}

}  // namespace

struct TableReader::State {
  State(std::FILE* in, const raster::Raster& r, const std::vector<tree::Tree>& trees, double size,
        double sympSize, bool useLen)
      : rd(in), ras(r), trees(trees), size(size), sympSize(sympSize), useLen(useLen) {}
  tsv::Reader rd;
  const raster::Raster& ras;
  const std::vector<tree::Tree>& trees;
  double size, sympSize;
  bool useLen;
  Columns c;
  bool headed = false, ended = false;
  int64_t row = 0;
  std::unordered_map<const tree::Tree*, std::unordered_map<std::string, int>> nodeIndex;
  // The trees by identifier, and by identifier in lower case (the first of each), made at the first row.
  std::unordered_map<std::string, const tree::Tree*> byID, byLower;
  Unmatched skipped;
  // The reconstruction being read, and whether a row changed one of its codes.
  std::optional<Recons> open;
  bool touched = false;
  std::optional<sys::Error> failure;  // met while finishing a reconstruction, reported on the next call
  std::string lastTree, lastID;
  std::vector<std::string> f;

  // The tree a table names: the one with exactly that identifier, else the first equal to it regardless of
  // letter case (trees.tab may hold both "A" and "a").
  const tree::Tree* findTree(const std::string& id) {
    if (byID.empty())
      for (const auto& t : trees) {
        byID.emplace(t.ID, &t);
        byLower.emplace(tsv::Lower(t.ID), &t);
      }
    if (auto it = byID.find(id); it != byID.end()) return it->second;
    if (auto it = byLower.find(tsv::Lower(id)); it != byLower.end()) return it->second;
    return nullptr;
  }

  // The open reconstruction, finished: every row's code followed by a DownPass at its node leaves the
  // state that the final codes imply; re-optimising once from the leaves up gives the same figures at a
  // fraction of the work.
  std::optional<Recons> finish() {
    std::optional<Recons> done = std::move(open);
    open.reset();
    if (done && touched) done->Reevaluate();
    touched = false;
    return done;
  }
};

TableReader::TableReader(std::FILE* in, const raster::Raster& r, const std::vector<tree::Tree>& trees,
                         double size, double sympSize, bool useLen)
    : s_(std::make_unique<State>(in, r, trees, size, sympSize, useLen)) {}

TableReader::~TableReader() = default;

sys::Result<std::optional<Recons>> TableReader::Next() {
  State& s = *s_;
  if (s.failure) {
    sys::Error e = std::move(*s.failure);
    s.failure.reset();
    return std::unexpected(std::move(e));
  }
  if (!s.headed) {
    auto cols = header(s.rd);
    if (!cols) return std::unexpected(cols.error());
    s.c = *cols;
    s.headed = true;
  }
  const Columns& c = s.c;
  std::vector<std::string>& f = s.f;
  while (!s.ended) {
    const int64_t row = ++s.row;
    auto ok = s.rd.Read(f);
    if (!ok) {
      s.ended = true;
      s.open.reset();
      return sys::Prefix(ok.error(), fmt::format("(recons) row {}: ", row));
    }
    if (!*ok) {
      s.ended = true;
      break;
    }
    const std::string& treeField = f[c.tree];
    const std::string& nodeField = f[c.node];
    const std::string& idField = f[c.id];
    if (treeField.empty() || nodeField.empty() || idField.empty()) continue;
    std::optional<Recons> done;
    if (!s.open || treeField != s.lastTree || idField != s.lastID) {
      const tree::Tree* t = s.findTree(treeField);
      if (!t) {
        s.skipped.Rows++;
        auto& names = s.skipped.Trees;
        if (names.size() < Unmatched::kNames && std::find(names.begin(), names.end(), treeField) == names.end())
          names.push_back(treeField);
        continue;
      }
      done = s.finish();
      // Such an identifier reads here but no written table could keep it (a lone carriage return is
      // dropped on writing), so every table made from this one would merge or split reconstructions.
      if (idField.find_first_of("\r\n") != std::string::npos) {
        s.ended = true;
        sys::Error e{fmt::format("(recons) row {}: reconstruction ID holds a carriage return or a line feed, "
                                 "which a table cannot keep",
                                 row)};
        if (!done) return std::unexpected(std::move(e));
        s.failure = std::move(e);
        return done;
      }
      s.open.emplace(OR(s.ras, *t, s.size, s.sympSize, s.useLen));
      s.open->ID = idField;
      s.lastTree = treeField;
      s.lastID = idField;
    }
    Recons& rc = *s.open;
    auto& index = s.nodeIndex[rc.Tree];
    if (index.empty())
      for (const auto& n : rc.Tree->Nodes) index.emplace(n->ID, n->Index);
    // A reconstruction the failing row finished is handed out first, the failure on the next call.
    auto fail = [&](sys::Error e) -> sys::Result<std::optional<Recons>> {
      s.ended = true;
      s.open.reset();
      if (done) {
        s.failure = std::move(e);
        return done;
      }
      return std::unexpected(std::move(e));
    };
    auto it = index.find(nodeField);
    if (it == index.end())
      return fail({fmt::format("(recons) row {}: unknown node {} (tree {})", row, nodeField, rc.Tree->ID)});
    Node& e = rc.Rec[it->second];
    if (e.SetL != -1 && f[c.event] != "*") {
      auto code = translate(rc, e, f[c.event], f[c.set], row);
      if (!code) return fail(code.error());
      if (*code != 0) {
        e.Flag = *code;
        s.touched = true;
      }
    }
    if (done) return done;
  }
  return s.finish();
}

const Unmatched& TableReader::Skipped() const { return s_->skipped; }

sys::Result<std::vector<Recons>> Read(std::FILE* in, const raster::Raster& r, const std::vector<tree::Tree>& trees,
                                      double size, double sympSize, bool useLen, Unmatched* skipped) {
  TableReader rd(in, r, trees, size, sympSize, useLen);
  std::vector<Recons> out;
  for (;;) {
    auto rc = rd.Next();
    if (!rc) return std::unexpected(rc.error());
    if (skipped) *skipped = rd.Skipped();
    if (!*rc) return out;
    out.push_back(std::move(**rc));
  }
}

void AppendHeader(std::string& out) { tsv::AppendRecord(out, {"Tree", "ID", "Node", "Event", "Set"}, true); }

void Recons::AppendRows(std::string& out) const {
  for (size_t i = 0; i < Rec.size(); i++) {
    const tree::Node* n = Rec[i].Node;
    if (!n->First) continue;
    tsv::AppendRecord(out, {Tree->ID, ID, n->ID, Letter(Rec[i].Flag), SetText(static_cast<int>(i))}, true);
  }
}

void Recons::Write(sys::Output& out, bool head) const {
  std::string s;
  if (head) AppendHeader(s);
  AppendRows(s);
  out.Write(s);
}

}  // namespace events
