#include "events.h"

#include "csv.h"

namespace {

std::string lineMessage(int64_t line, std::string_view text) {
  return "(recons): line: " + std::to_string(line) + ", " + std::string(text);
}

}  // namespace

std::unique_ptr<Recons> OR(Tree& tree) {
  auto r = std::make_unique<Recons>();
  r->ID = "or";
  r->Tree = &tree;
  r->Rec.resize(tree.Nodes.size());
  for (const PhyNode& n : tree.Nodes) {
    RecNode& rn = r->Rec[n.Index];
    rn.Node = n.Index;
    if (n.First == kNone || !n.HasData) continue;
    int count = 0, sets[2] = {kNone, kNone};
    for (int d = n.First; d != kNone; d = tree.Nodes[d].Sister) {
      if (!tree.Nodes[d].HasData) continue;
      if (count < 2) sets[count] = d;
      count++;
    }
    if (count == 2) {
      rn.SetL = sets[0];
      rn.SetR = sets[1];
    }
  }
  return r;
}

Recons* GetRec(const std::vector<std::unique_ptr<Recons>>& recs, std::string_view treeID, std::string_view id) {
  for (const auto& r : recs)
    if (r->ID == id && r->Tree && r->Tree->ID == treeID) return r.get();
  return nullptr;
}

std::expected<void, std::string> ReadRecons(std::FILE* f, Trees& trees) {
  CSVReaderPtr r(NewCSVReader(f));
  std::optional<Record> head = CSVRead(r.get());
  if (const char* e = CSVReaderError(r.get())) return std::unexpected("header (recons): " + std::string(e));
  int tree = -1, node = -1, id = -1, event = -1, set = -1;
  for (int i = 0; i < static_cast<int>(head->size()); i++) {
    std::string col = columnName((*head)[i]);
    if (col == "tree") tree = i;
    else if (col == "node" || col == "node id") node = i;
    else if (col == "id") id = i;
    else if (col == "event" || col == "ev") event = i;
    else if (col == "set") set = i;
  }
  if (tree < 0 || id < 0 || node < 0 || event < 0 || set < 0) {
    std::vector<std::string> missing;
    for (auto [col, want] : {std::pair{tree, "Tree"}, std::pair{id, "ID"}, std::pair{node, "Node"}, std::pair{event, "Event"}, std::pair{set, "Set"}})
      if (col < 0) missing.push_back(want);
    return std::unexpected("header (recons): incomplete header: " + missingColumns(*head, missing));
  }

  for (;;) {
    std::optional<Record> row = CSVRead(r.get());
    if (const char* e = CSVReaderError(r.get())) {
      if (std::string_view(e) == "EOF") return {};
      return std::unexpected(lineMessage(CSVReaderLine(r.get()), e));
    }
    int64_t line = CSVReaderLine(r.get());
    const std::string& treeID = (*row)[tree];
    const std::string& recID = (*row)[id];
    const std::string& nodeID = (*row)[node];
    if (treeID.empty() || recID.empty() || nodeID.empty()) continue;
    Tree* t = GetTree(trees, treeID);
    if (!t) continue;
    Recons* rec = GetRec(t->Recs, treeID, recID);
    if (!rec) {
      t->Recs.push_back(OR(*t));
      rec = t->Recs.back().get();
      rec->ID = recID;
    }
    const std::string& ev = (*row)[event];
    if (ev == "*") continue;
    PhyNode* n = GetNode(*t, nodeID);
    if (!n) continue;
    RecNode& rn = rec->Rec[n->Index];
    const std::string& setField = (*row)[set];
    char letter = ev.empty() ? '\0' : ev[0];
    if (letter == 'v') {
      rn.Event = EventVic;
      continue;
    }
    if (letter != 's' && letter != 'p' && letter != 'f') return std::unexpected(lineMessage(line, "unknown event"));
    if (letter == 's' && !setField.empty() && setField[0] == '*') {
      rn.Event = EventSympFull;
      continue;
    }
    PhyNode* s = GetNode(*t, setField);
    if (!s) return std::unexpected(lineMessage(line, "set is not a number"));
    bool left = s->Index == rn.SetL, right = s->Index == rn.SetR;
    if (!left && !right)
      return std::unexpected(lineMessage(line, "invalid set: read " + std::to_string(s->Index) + ", expecting " +
                                                   std::to_string(rn.SetL) + " or " + std::to_string(rn.SetR)));
    switch (letter) {
      case 's': rn.Event = left ? EventSympSetL : EventSympSetR; break;
      case 'p': rn.Event = left ? EventPointSetL : EventPointSetR; break;
      case 'f': rn.Event = left ? EventFoundSetL : EventFoundSetR; break;
    }
  }
}
