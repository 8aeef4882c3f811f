// The reconstruction table: one row per internal node of each reconstruction (Tree, ID, Node, Event, Set).
// Reading starts every reconstruction from the initial one of its tree and applies the rows' events.
#include <fmt/format.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "events/events.h"
#include "tsv/tsv.h"

namespace events {

namespace {

// The tree a table names: the one with exactly that identifier, else the first equal to it regardless of
// letter case (trees.tab may hold both "A" and "a").
const tree::Tree* findTree(const std::vector<tree::Tree>& trees, const std::string& id) {
  for (const auto& t : trees)
    if (t.ID == id) return &t;
  const std::string low = tsv::Lower(id);
  for (const auto& t : trees)
    if (tsv::Lower(t.ID) == low) return &t;
  return nullptr;
}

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

sys::Result<std::vector<Recons>> Read(std::FILE* in, const raster::Raster& r, const std::vector<tree::Tree>& trees,
                                      double size, double sympSize, bool useLen) {
  tsv::Reader rd(in);
  auto cols = header(rd);
  if (!cols) return std::unexpected(cols.error());
  const Columns c = *cols;

  std::vector<Recons> out;
  std::unordered_map<const tree::Tree*, std::unordered_map<std::string, int>> nodeIndex;
  std::vector<bool> touched;  // per reconstruction: whether a row changed a code
  std::string lastTree, lastID;
  bool started = false;
  std::vector<std::string> f;
  for (int64_t row = 1;; row++) {
    auto ok = rd.Read(f);
    if (!ok) return sys::Prefix(ok.error(), fmt::format("(recons) row {}: ", row));
    if (!*ok) break;
    const std::string& treeField = f[c.tree];
    const std::string& nodeField = f[c.node];
    const std::string& idField = f[c.id];
    if (treeField.empty() || nodeField.empty() || idField.empty()) continue;
    if (!started || treeField != lastTree || idField != lastID) {
      const tree::Tree* t = findTree(trees, treeField);
      if (!t) continue;
      // Such an identifier reads here but no written table could keep it (a lone carriage return is
      // dropped on writing), so every table made from this one would merge or split reconstructions.
      if (idField.find_first_of("\r\n") != std::string::npos)
        return sys::Fail(fmt::format("(recons) row {}: reconstruction ID holds a carriage return or a line feed, "
                                     "which a table cannot keep",
                                     row));
      out.push_back(OR(r, *t, size, sympSize, useLen));
      out.back().ID = idField;
      touched.push_back(false);
      lastTree = treeField;
      lastID = idField;
      started = true;
    }
    Recons& rc = out.back();
    auto& index = nodeIndex[rc.Tree];
    if (index.empty())
      for (const auto& n : rc.Tree->Nodes) index.emplace(n->ID, n->Index);
    auto it = index.find(nodeField);
    if (it == index.end())
      return sys::Fail(fmt::format("(recons) row {}: unknown node {} (tree {})", row, nodeField, rc.Tree->ID));
    Node& e = rc.Rec[it->second];
    if (e.SetL == -1) continue;
    if (f[c.event] == "*") continue;
    auto code = translate(rc, e, f[c.event], f[c.set], row);
    if (!code) return std::unexpected(code.error());
    if (*code == 0) continue;
    e.Flag = *code;
    touched.back() = true;
  }
  // Every row's code followed by a DownPass at its node leaves the state that the final codes imply;
  // re-optimising once from the leaves up gives the same figures at a fraction of the work.
  for (size_t i = 0; i < out.size(); i++)
    if (touched[i]) out[i].Reevaluate();
  return out;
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
