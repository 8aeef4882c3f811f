#include "tree.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "csv.h"
#include "events.h"
#include "text.h"

Tree::Tree() = default;
Tree::Tree(Tree&&) = default;
Tree& Tree::operator=(Tree&&) = default;
Tree::~Tree() = default;

namespace {

std::string lineMessage(int64_t line, std::string_view text) {
  return "(tree): line: " + std::to_string(line) + ", " + std::string(text);
}

bool isRootMark(const std::string& anc) { return anc.empty() || anc == "-1" || anc == "xx"; }

// The next node of a depth-first walk in First/Sister order, or kNone after the last.
int nextPreorder(const Tree& t, int n) {
  if (t.Nodes[n].First != kNone) return t.Nodes[n].First;
  while (n != kNone) {
    if (t.Nodes[n].Sister != kNone) return t.Nodes[n].Sister;
    n = t.Nodes[n].Anc;
  }
  return kNone;
}

}  // namespace

std::expected<Trees, std::string> TreeRead(std::FILE* f) {
  CSVReaderPtr r(NewCSVReader(f));
  std::optional<Record> head = CSVRead(r.get());
  if (const char* e = CSVReaderError(r.get())) return std::unexpected("header (tree): " + std::string(e));
  int tree = -1, node = -1, anc = -1, term = -1;
  for (int i = 0; i < static_cast<int>(head->size()); i++) {
    std::string col = columnName((*head)[i]);
    if (col == "tree") tree = i;
    else if (col == "node" || col == "node id") node = i;
    else if (col == "ancestor" || col == "anc" || col == "parent") anc = i;
    else if (col == "terminal" || col == "term" || col == "termname") term = i;
  }
  if (tree < 0 || node < 0 || anc < 0 || term < 0) {
    std::vector<std::string> missing;
    for (auto [col, want] : {std::pair{tree, "Tree"}, std::pair{node, "Node"}, std::pair{anc, "Ancestor"}, std::pair{term, "Terminal"}})
      if (col < 0) missing.push_back(want);
    return std::unexpected("header (tree): incomplete header: " + missingColumns(*head, missing));
  }

  Trees trees;
  // Node indices by identifier, one map per tree, in step with Nodes.
  std::vector<std::unordered_map<std::string, int>> ids;
  // The last descendant of every node, so that appending a descendant does not walk the Sister chain.
  std::vector<std::vector<int>> last;
  // Tree positions by identifier.
  std::unordered_map<std::string, size_t> treeIndex;
  for (;;) {
    std::optional<Record> row = CSVRead(r.get());
    if (const char* e = CSVReaderError(r.get())) {
      if (std::string_view(e) != "EOF") return std::unexpected(lineMessage(CSVReaderLine(r.get()), e));
      break;
    }
    int64_t line = CSVReaderLine(r.get());
    const std::string& treeID = (*row)[tree];
    const std::string& nodeID = (*row)[node];
    if (treeID.empty() || nodeID.empty()) continue;
    auto [known, added] = treeIndex.try_emplace(treeID, trees.size());
    size_t ti = known->second;
    if (added) {
      trees.emplace_back();
      trees.back().ID = treeID;
      ids.emplace_back();
      last.emplace_back();
    }
    Tree& t = trees[ti];
    if (ids[ti].contains(nodeID)) return std::unexpected(lineMessage(line, "node id " + clipText(nodeID) + " already in use"));
    PhyNode n;
    n.Index = static_cast<int>(t.Nodes.size());
    n.ID = nodeID;
    const std::string& ancID = (*row)[anc];
    if (isRootMark(ancID)) {
      if (t.Root != kNone) return std::unexpected(lineMessage(line, "tree " + clipText(t.ID) + " already with a root"));
      t.Root = n.Index;
    } else {
      auto a = ids[ti].find(ancID);
      if (a == ids[ti].end()) return std::unexpected(lineMessage(line, "node " + clipText(nodeID) + " without parent"));
      n.Anc = a->second;
      int& tail = last[ti][n.Anc];
      if (tail == kNone) t.Nodes[n.Anc].First = n.Index;
      else t.Nodes[tail].Sister = n.Index;
      tail = n.Index;
      if (!(*row)[term].empty()) n.Term = (*row)[term];
    }
    ids[ti].emplace(nodeID, n.Index);
    last[ti].push_back(kNone);
    t.Nodes.push_back(std::move(n));
  }
  if (trees.empty()) return std::unexpected("(tree): the table holds no tree");
  return trees;
}

void PrepareTrees(Trees& trees, const Taxa& taxa) {
  // Taxa with records by name, and per taxon the last tree in which a terminal took it: only the first
  // terminal of a tree that carries a taxon's name gets its records.
  std::unordered_map<std::string_view, size_t> withRecords;
  for (size_t i = 0; i < taxa.size(); i++)
    if (!taxa[i].Recs.empty()) withRecords.emplace(taxa[i].Name, i);
  std::vector<size_t> takenIn(taxa.size(), SIZE_MAX);
  for (size_t ti = 0; ti < trees.size(); ti++) {
    Tree& t = trees[ti];
    for (PhyNode& n : t.Nodes) {
      if (!n.Term || n.Term->empty()) continue;
      auto found = withRecords.find(*n.Term);
      if (found == withRecords.end() || takenIn[found->second] == ti) continue;
      takenIn[found->second] = ti;
      n.HasData = true;
    }
    if (t.Nodes.empty()) continue;
    // Every node stands after its ancestor, so index order visits ancestors first and reverse index
    // order visits descendants first: no recursion, whatever the depth.
    for (PhyNode& n : t.Nodes) n.Nest = n.Anc == kNone ? 0 : t.Nodes[n.Anc].Nest + 1;
    for (int i = static_cast<int>(t.Nodes.size()) - 1; i > 0; i--) {
      PhyNode& n = t.Nodes[i];
      PhyNode& a = t.Nodes[n.Anc];
      a.Level = std::max(a.Level, n.Level + 1);
      a.HasData = a.HasData || n.HasData;
    }
    int y = 0;
    for (int n = 0; n != kNone; n = nextPreorder(t, n))
      if (t.Nodes[n].First == kNone) t.Nodes[n].Y = y++;
  }
}

Tree* GetTree(Trees& trees, std::string_view id) {
  for (Tree& t : trees)
    if (t.ID == id) return &t;
  return nullptr;
}

PhyNode* GetNode(Tree& tree, std::string_view id) {
  for (PhyNode& n : tree.Nodes)
    if (n.ID == id) return &n;
  return nullptr;
}

PhyNode* GetTerm(Tree& tree, std::string_view name) {
  for (PhyNode& n : tree.Nodes)
    if (n.Term && !n.Term->empty() && *n.Term == name) return &n;
  return nullptr;
}
