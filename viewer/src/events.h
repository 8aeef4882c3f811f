// Reconstructions as the viewer holds them, and the reader of reconstruction tables.
#pragma once
#include <cstdio>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tree.h"

// Event codes. The kept side is the descendant whose range the node inherits; for a point sympatry or
// founder event the other descendant is the point or the founder.
enum EventCode : int {
  EventNone = 0,      // no event known
  EventVic = 1,       // vicariance
  EventSympFull = 2,  // full sympatry
  EventSympSetL = 3,  // sympatry, keeps SetL's range
  EventSympSetR = 4,  // sympatry, keeps SetR's range
  EventPointSetR = 5, // point sympatry, keeps SetR; SetL is the point
  EventPointSetL = 6, // point sympatry, keeps SetL; SetR is the point
  EventFoundSetR = 7, // founder event, keeps SetR; SetL is the founder
  EventFoundSetL = 8, // founder event, keeps SetL; SetR is the founder
};

// The reconstruction of one node.
struct RecNode {
  int Node = kNone;  // Index of the node
  int SetL = kNone;  // first descendant with data, when there are exactly two
  int SetR = kNone;  // second descendant with data, when there are exactly two
  int Event = EventNone;
};

struct Recons {
  std::string ID;
  ::Tree* Tree = nullptr;     // the tree reconstructed, not owned
  std::vector<RecNode> Rec;  // one per node, in Index order
};

// A new reconstruction "or" of the tree, without events.
std::unique_ptr<Recons> OR(Tree& tree);

// Reads a reconstruction table into the trees' Recs. On failure the message; what was read before the
// failing row stays. matched, when given, counts the rows that named one of the trees.
[[nodiscard]] std::expected<void, std::string> ReadRecons(std::FILE* f, Trees& trees, long long* matched = nullptr);

// The event of a node in words, naming terminal descendants by name and others by identifier: "founder
// event: Nothofagus alessandrii founds", "vicariance: node 4 and Nothofagus obliqua part", "no event".
std::string EventWords(const Tree& t, const RecNode& rn);

// The reconstruction id of the tree treeID among recs, or nullptr.
Recons* GetRec(const std::vector<std::unique_ptr<Recons>>& recs, std::string_view treeID, std::string_view id);
