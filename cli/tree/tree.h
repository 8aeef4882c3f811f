// Rooted trees and the trees table trees.tab (one row per node), and the parenthetical tree reader.
#pragma once
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/error.h"
#include "sys/sys.h"

namespace tree {

struct Node {
  int Index = 0;         // position in the tree's Nodes
  std::string ID;        // unique within the tree
  Node* Anc = nullptr;   // none for the root
  Node* Sister = nullptr;  // next descendant of the same ancestor
  Node* First = nullptr;   // first descendant; none for a leaf
  double Len = 1;        // branch length leading to the node; never negative
  std::string Term;      // terminal taxon; empty for internal nodes
};

// The root is Nodes[0] and every node comes after its ancestor. Nodes live on the heap, so moving a Tree
// keeps every node reference valid.
struct Tree {
  std::string ID;
  Node* Root = nullptr;
  std::vector<std::unique_ptr<Node>> Nodes;
};

// Reads a whole trees table. Errors: "header (tree): %v", "(tree) row %d: ..." and the others.
[[nodiscard]] sys::Result<std::vector<Tree>> Read(std::FILE* in);

// Writes the tree's rows (after the header row when header is set), lengths with six decimals, CR LF.
void Write(const Tree& t, sys::Output& out, bool header);

// Writes the tree as a NEXUS file (a taxa block and a trees block, LF line ends), notes[i] as a comment
// after node i where it is not empty; branch lengths after every node but the root. A leaf without a taxon
// is written, and listed in the taxa block, under its node ID.
void WriteNexus(const Tree& t, const std::vector<std::string>& notes, sys::Output& out);

// Reads one tree in parenthetical notation, nodes numbered in preorder from "0"; errors are "(tree): %v".
// Labels after a closing parenthesis are dropped, '' in a quoted name is one quote, [text] is a comment.
// The whole input is read; the tree is the first one in it.
[[nodiscard]] sys::Result<Tree> ReadParenthetic(std::FILE* in, const std::string& id);

// Two terminal names of one group with no comma between them, as in (Puma concolor,B), which the reader
// takes for two terminals, "Puma" and "concolor": their nodes' Index, or -1 and -1.
using Joined = std::pair<int, int>;

// The same reader on a text: skips to the first "(" at or after pos, reads the tree and leaves pos right
// after the root's ")". Errors carry no prefix. Memory is bounded by the text's size before any node is
// made: the text is checked first, then read again into nodes. joined, if given, gets the tree's first
// pair of names without a comma between them.
[[nodiscard]] sys::Result<Tree> ParseParenthetic(std::string_view text, size_t& pos, const std::string& id,
                                                 Joined* joined = nullptr);

// The rest of a stream, whole; "read error: %v" on a failure.
[[nodiscard]] sys::Result<std::string> ReadAll(std::FILE* in);

// Whether the tree would read back from trees.tab as itself: an identifier or terminal name holding a
// carriage return or a line feed would not (a written table keeps no lone carriage return).
[[nodiscard]] sys::Result<void> CheckWritable(const Tree& t);

}  // namespace tree
