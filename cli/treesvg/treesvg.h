// Tree drawings in SVG: a node-identification drawing per tree (every internal node marked with its ID)
// and an event drawing per reconstruction (every internal node marked with a glyph for its event).
#pragma once
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "events/events.h"
#include "sys/error.h"
#include "sys/sys.h"
#include "tree/tree.h"

namespace treesvg {

// Layout of one node, in SVG user units (x to the right, y downward). All start at zero.
struct Node {
  int64_t Level = 0;  // 0 for a terminal, else one more than the highest child
  int64_t Nest = 0;   // number of ancestors
  double X = 0;
  int64_t Y = 0;
  int64_t TopY = 0, BotY = 0;  // smallest and largest Y of the children (nodes with children only)
};

// Layout of one tree: Nodes[i] belongs to the tree node of Index i.
struct Tree {
  std::string ID;
  const tree::Tree* Tree = nullptr;
  std::vector<Node> Nodes;

  // Lays out node n and everything below it; y counts the terminals placed so far. Walks with an explicit
  // stack, so a tree of any depth lays out without deep recursion.
  void prepareNode(int n, int64_t& y, int64_t stepX, int64_t stepY, bool useLen);
};

// The steps a caller asked for, with 0 or less meaning 10.
inline constexpr int64_t kDefaultStep = 10;

// Writes into the current directory, for every tree, <tree ID>.svg, then for every reconstruction
// <tree ID>-r<reconstruction ID>.svg. Stops at the first file that cannot be named, created or written.
[[nodiscard]] sys::Result<void> SVG(const std::vector<tree::Tree>& ts, const std::vector<events::Recons>& recs,
                                    int64_t stepX, int64_t stepY, bool useLen);

// The layout of tree t.
Tree prepareTree(const tree::Tree& t, int64_t stepX, int64_t stepY, bool useLen);

// The points of a founder triangle: base 4 wide at height y, apex 5 above (top) or below it.
std::string arrow(int64_t x, int64_t y, bool top);

// The two documents, written to out after the XML declaration (exposed for tests and benchmarks).
void writeIDs(const Tree& t, sys::Output& out);
void writeEvents(const Tree& t, const events::Recons& rc, sys::Output& out);

// A pie at an internal node of a summary drawing: the shares of vicariance, sympatry, point sympatry,
// founder event and no event, in this order (adding up to 1; all 0 where nothing is known, which draws
// an empty circle), and the label written beside it.
struct Pie {
  std::array<double, 5> Shares{};
  std::string Label;
};

// The summary drawing of layout t: branches and terminal labels as in the other drawings, pies[i] at
// every internal node i (where pies holds one), their size fitted to stepY, the distance between
// terminals, and below the tree a legend of the pies' fixed colours.
void writePies(const Tree& t, const std::vector<Pie>& pies, int64_t stepY, sys::Output& out);

// Writes the summary drawing of tree to path, replaced only when complete; steps as for SVG.
[[nodiscard]] sys::Result<void> PieSVG(const std::string& path, const tree::Tree& t, const std::vector<Pie>& pies,
                                       int64_t stepX, int64_t stepY, bool useLen);

// Whether an identifier may stand in a file name written into the current directory: no "/", no NUL,
// not "." or "..". what names the identifier in the message ("tree ID", "node ID", ...).
[[nodiscard]] sys::Result<void> CheckName(std::string_view what, std::string_view id);

// The names of the files a command makes from identifiers, each with what it shows, so that two things
// given one name (the drawing of tree "a-r1" and that of reconstruction "1" of tree "a") are refused
// before either is written, instead of the later replacing the earlier. One thing named twice (an ID
// repeated in a table) passes: the callers warn of it.
class FileNames {
 public:
  // Adds the file name made for what, given as the kind of thing ("tree", "reconstruction", "node") and
  // the identifiers that make it up, innermost first.
  [[nodiscard]] sys::Result<void> Add(const std::string& name, std::string_view kind,
                                      std::initializer_list<std::string_view> ids);

 private:
  std::unordered_map<std::string, std::pair<std::string, std::string>> shown_;  // name -> key, description
};

}  // namespace treesvg
