/*
 * Turns the rows of a reconstruction table into one event code per tree node, and event codes into
 * words. OR lays out an empty reconstruction whose entries follow node Index and fixes the two
 * descendant sides of a node. ReadRecons starts an unseen reconstruction from it, renames it, and
 * then checks a row's set against those sides, so the sides must be in place before any event is
 * stored. EventWords later reads the same sides to name the descendants.
 */
#include "events.h"

#include <unordered_map>

#include "csv.h"
#include "text.h"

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
    // Terminals and nodes without data keep kNone on both sides and EventNone.
    if (n.First == kNone || !n.HasData) continue;
    int count = 0, sets[2] = {kNone, kNone};
    for (int d = n.First; d != kNone; d = tree.Nodes[d].Sister) {
      // Descendants without data are passed over, so of A (data), B (none) and C (data) the sides
      // are A and C. Counting goes on past two so that three descendants with data are told from a
      // pair and leave both sides kNone.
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

// A linear search where the first match wins. The pointer stays owned by recs.
Recons* GetRec(const std::vector<std::unique_ptr<Recons>>& recs, std::string_view treeID, std::string_view id) {
  for (const auto& r : recs)
    if (r->ID == id && r->Tree && r->Tree->ID == treeID) return r.get();
  return nullptr;
}

namespace {

// The look-ups of one table's reading, each made once: trees by identifier, and per tree met its nodes
// and reconstructions by identifier. The views point into the trees, which do not move meanwhile.
// Identifiers that are no valid UTF-8 are also found as ranmor writes them, with U+FFFD for their
// stray bytes: a table that ranmor wrote for the folder names them so.
struct TreeIndex {
  std::unordered_map<std::string_view, int> nodes;
  std::unordered_map<std::string, int> nodesAsWritten;
  std::unordered_map<std::string_view, Recons*> recs;

  // The exact identifier is tried before the rewritten one, so a node whose real name equals
  // another's rewritten name is the one found.
  const int* node(const std::string& id) const {
    if (auto n = nodes.find(id); n != nodes.end()) return &n->second;
    if (auto n = nodesAsWritten.find(id); n != nodesAsWritten.end()) return &n->second;
    return nullptr;
  }
};

}  // namespace

std::expected<void, std::string> ReadRecons(std::FILE* f, Trees& trees, long long* matched) {
  if (matched) *matched = 0;
  std::unordered_map<std::string_view, Tree*> treesByID;
  std::unordered_map<std::string, Tree*> treesAsWritten;
  for (Tree& t : trees) {
    // try_emplace keeps the first tree when two share an identifier.
    treesByID.try_emplace(t.ID, &t);
    if (std::string written = ranmorText(t.ID); written != t.ID) treesAsWritten.try_emplace(written, &t);
  }
  std::unordered_map<const Tree*, TreeIndex> indexes;
  CSVReaderPtr r(NewCSVReader(f));
  std::optional<Record> head = CSVRead(r.get());
  if (const char* e = CSVReaderError(r.get())) return std::unexpected("header (recons): " + std::string(e));
  int tree = -1, node = -1, id = -1, event = -1, set = -1;
  // When a column name occurs twice, or both "node" and "node id" are present, the last one is
  // used.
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
      // End of input is the normal way out here, whereas in the header it counts as an error.
      if (std::string_view(e) == "EOF") return {};
      return std::unexpected(lineMessage(CSVReaderLine(r.get()), e));
    }
    int64_t line = CSVReaderLine(r.get());
    const std::string& treeID = (*row)[tree];
    const std::string& recID = (*row)[id];
    const std::string& nodeID = (*row)[node];
    if (treeID.empty() || recID.empty() || nodeID.empty()) continue;
    Tree* t = nullptr;
    if (auto found = treesByID.find(treeID); found != treesByID.end()) t = found->second;
    else if (auto written = treesAsWritten.find(treeID); written != treesAsWritten.end()) t = written->second;
    if (!t) continue;
    // Counted before the node and event are looked at, so a row naming an unknown node of a known
    // tree still counts.
    if (matched) ++*matched;
    // The index is built at the first row that names the tree; later rows find it ready.
    auto [at, first] = indexes.try_emplace(t);
    TreeIndex& index = at->second;
    if (first) {
      for (const PhyNode& n : t->Nodes) {
        index.nodes.try_emplace(n.ID, n.Index);
        if (std::string written = ranmorText(n.ID); written != n.ID) index.nodesAsWritten.try_emplace(written, n.Index);
      }
      // Reconstructions from earlier tables are entered too, so a row with a known identifier
      // updates that one instead of adding a second.
      for (const auto& r : t->Recs) index.recs.try_emplace(r->ID, r.get());
    }
    Recons* rec = nullptr;
    if (auto known = index.recs.find(recID); known != index.recs.end()) {
      rec = known->second;
    } else {
      // Recs holds owning pointers, so its growth does not move the reconstructions that the index
      // and activeRec point to.
      t->Recs.push_back(OR(*t));
      rec = t->Recs.back().get();
      rec->ID = recID;
      index.recs.emplace(rec->ID, rec);  // the key views the reconstruction's own text, not the row's
    }
    const std::string& ev = (*row)[event];
    // By now the reconstruction exists, so a table with nothing but "*" events still adds one,
    // without events.
    if (ev == "*") continue;
    const int* named = index.node(nodeID);
    if (!named) continue;
    PhyNode* n = &t->Nodes[*named];
    RecNode& rn = rec->Rec[n->Index];
    const std::string& setField = (*row)[set];
    // The first letter decides, so "v" and "vic" mean the same; an empty field becomes '\0' and
    // fails as an unknown event.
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
    const int* setNode = index.node(setField);
    if (!setNode) return std::unexpected(lineMessage(line, "set is not a number"));
    PhyNode* s = &t->Nodes[*setNode];
    // The set names the side kept. With SetL 3 and SetR 4, a 'p' row whose set is node 4 gives
    // EventPointSetR, and node 3 is the point.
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

namespace {

// A descendant as the status bar names it: a terminal by its name, another node by its identifier.
std::string nodeName(const Tree& t, int i) {
  // A 'v' row is stored without looking at the sides, so a node lacking two descendants with data
  // can get here with kNone.
  if (i == kNone) return "?";
  const PhyNode& n = t.Nodes[i];
  if (n.First == kNone && n.Term && !n.Term->empty()) return clipText(*n.Term);
  return "node " + clipText(n.ID);
}

}  // namespace

// The code names the kept side, so the point and founder cases name the opposite one.
std::string EventWords(const Tree& t, const RecNode& rn) {
  switch (rn.Event) {
    case EventVic: return "vicariance: " + nodeName(t, rn.SetL) + " and " + nodeName(t, rn.SetR) + " part";
    case EventSympFull: return "full sympatry";
    case EventSympSetL: return "sympatry: keeps the range of " + nodeName(t, rn.SetL);
    case EventSympSetR: return "sympatry: keeps the range of " + nodeName(t, rn.SetR);
    case EventPointSetR: return "point sympatry: " + nodeName(t, rn.SetL) + " is the point";
    case EventPointSetL: return "point sympatry: " + nodeName(t, rn.SetR) + " is the point";
    case EventFoundSetR: return "founder event: " + nodeName(t, rn.SetL) + " founds";
    case EventFoundSetL: return "founder event: " + nodeName(t, rn.SetR) + " founds";
    default: return "no event";
  }
}
