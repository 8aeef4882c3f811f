// The summary view: a reconstruction table over several trees of the folder summarised onto the tree
// shown, by the summary code `ranmor ev.sum` runs (the folder's tables, as the window read them, read
// again by ranmor's own readers, 360 columns, fill 2, as ev.sum with its defaults).
#pragma once
#include <array>
#include <string>
#include <vector>

#include "folder.h"
#include "tree.h"

// The figures of one node of the summarised tree.
struct NodeSum {
  bool Internal = false;  // only internal nodes carry figures
  double Support = 0;     // share of the summarised trees that hold the clade
  int Trees = 0;          // how many hold it
  std::array<double, 5> Shares{};  // vicariance, sympatry, point sympatry, founder event, no event
};

// A raster pixel of a node's range and its share, in degrees: west edge, north edge, side.
struct CellShare {
  double West = 0, North = 0, Side = 1;
  double Share = 0;
};

// Summarises the reconstruction table, the bytes of table as the window read them (the trees of the
// folder's tables other than target), onto target, whose nodes ranmor must read with the same
// identifiers. "" on success, else why not; a failure forgets the summary held.
std::string Summarise(const FolderTables& tables, const std::string& table, const Tree& target);
// Forgets the summary.
void ForgetSummary();
// The tree summarised onto, none when no summary is held.
const Tree* SummaryTarget();
// How many trees were summarised.
int SummaryTrees();
// The figures of the target's node with that Index.
NodeSum SummaryAt(int index);
// The range pixels of that node with a share above 0.
std::vector<CellShare> SummaryCells(int index);

// The fixed colours of the five shares, as the summary drawings of ev.sum --svg use them.
inline constexpr std::array<unsigned, 5> kShareColours = {0x0072b2, 0xe69f00, 0x009e73, 0xcc79a7, 0xbbbbbb};
// The colour of a share (0 to 1) on the ramp of ev.sum's maps, as 0xRRGGBB.
unsigned RampColour(double share);
