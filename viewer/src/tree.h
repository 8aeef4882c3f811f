// Trees as the viewer holds them, the reader of the trees table, and their preparation for display.
#pragma once
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "biogeo.h"

typedef struct _PangoLayout PangoLayout;
struct Recons;

constexpr int kNone = -1;  // a node index that names no node

// One node. Nodes refer to each other by Index within their tree.
struct PhyNode {
  int Index = 0;                    // position in the tree's Nodes; the root is 0
  std::string ID;                   // unique within the tree
  int Anc = kNone;                  // ancestor, none for the root
  int Sister = kNone;               // next descendant of the same ancestor, in table order
  int First = kNone;                // first descendant, in table order
  std::optional<std::string> Term;  // terminal (taxon) name, none when the table gives none
  bool HasData = false;             // a terminal with records is this node or lies below it
  int Level = 0;                    // height: 0 without descendants
  int Nest = 0;                     // depth: 0 for the root
  int Y = 0;                        // rank of a node without descendants in depth-first order
  int CurX = 0, CurY = 0, TopY = 0, BotY = 0;  // tree view layout
  PangoLayout* Layout = nullptr;    // the tree view's label of a terminal, made once and kept
};

struct Tree {
  std::string ID;
  int Root = kNone;            // index of the root: 0 once the tree has a root row
  std::vector<PhyNode> Nodes;  // in table order
  int StepX = 0, StepY = 0;    // tree view steps in pixels; 0 until first shown
  int MaxY = 0;                // largest layout y of a terminal
  std::vector<std::unique_ptr<Recons>> Recs;  // reconstructions read, in order of first appearance
  int ActiveRec = 0;           // position in Recs of the reconstruction on display

  Tree();
  Tree(Tree&&);
  Tree& operator=(Tree&&);
  ~Tree();
};

using Trees = std::vector<Tree>;

// Reads a trees table; on failure, or when the table holds no tree, the message and no trees at all.
[[nodiscard]] std::expected<Trees, std::string> TreeRead(std::FILE* f);

// Marks the terminals of the taxa with records and computes HasData, Level, Nest and Y of every node.
void PrepareTrees(Trees& trees, const Taxa& taxa);

// Linear look-ups by exact text; nullptr when nothing matches.
Tree* GetTree(Trees& trees, std::string_view id);
PhyNode* GetNode(Tree& tree, std::string_view id);
// The first node whose terminal name is present, not empty and equal to name.
PhyNode* GetTerm(Tree& tree, std::string_view name);
