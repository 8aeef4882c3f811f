// Reconstructions of a tree under the event model: per node an ancestral range and an event, the cost
// evaluation that keeps them consistent, the initial reconstruction, and the reconstruction table.
#pragma once
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bitfield/bitfield.h"
#include "raster/raster.h"
#include "rng/rng.h"
#include "sys/error.h"
#include "sys/sys.h"
#include "tree/tree.h"

namespace events {

// Event codes. L and R are the descendants named by SetL and SetR.
enum Code : int {
  FlagNone = 0,       // no event: union of all descendants
  FlagVic = 1,        // vicariance
  FlagSympFull = 2,   // full sympatry
  FlagSympSetL = 3,   // sympatry, the ancestor keeps L's range
  FlagSympSetR = 4,   // sympatry, the ancestor keeps R's range
  FlagPointSetR = 5,  // point sympatry: keeps R's range, L is the point
  FlagPointSetL = 6,  // point sympatry: keeps L's range, R is the point
  FlagFoundSetR = 7,  // founder: keeps R's range, L is the founder
  FlagFoundSetL = 8,  // founder: keeps L's range, R is the founder
};

// The letter of a code in tables: "*", "v", "s", "p" or "f" ("*" for anything outside 1..8).
std::string_view Letter(int code);

struct Node {
  const tree::Node* Node = nullptr;
  bitfield::Bitfield Fill;
  bitfield::Bitfield Obs;
  int SetL = -1;
  int SetR = -1;
  double Cost = 0;
  int Flag = FlagNone;
};

struct Eval {
  int Vics = 0, Symp = 0, Point = 0, Found = 0;
};

class Recons {
 public:
  std::string ID;
  const tree::Tree* Tree = nullptr;
  const raster::Raster* Raster = nullptr;
  std::vector<Node> Rec;  // entry i describes the tree node of Index i
  bool UseLen = false;
  double Size = 0, SympSize = 0;
  double VicC = 1, SympC = 1, PointC = 1, FoundC = 1;

  // A deep copy sharing only the tree and the raster.
  Recons MakeCopy() const;
  // Overwrites this with src's state, reusing storage; both must share tree and raster.
  void Copy(const Recons& src);
  // Whether the two count as different answers (sympatry nodes compare ranges, others codes).
  bool IsDiff(const Recons& b) const;
  Eval Evaluate() const;
  // The `Set` text of entry i: the kept descendant's node identifier for codes 3..8, "*" otherwise.
  std::string_view SetText(int i) const;

  // Re-optimises entry i and all its ancestors; returns the total cost.
  double DownPass(int i);
  double Total() const { return Rec.empty() ? 0 : Rec[0].Cost; }

  void SetVicCost(double x);
  void SetSympCost(double x);
  void SetPointCost(double x);
  void SetFoundCost(double x);
  // Applies the four costs in the order vicariance, sympatry, founder, point.
  void SetCosts(double vic, double symp, double point, double found);

  // Redraws the codes of a random selection of resolved nodes (p percent; see the command's help).
  void Randomize(int p, std::span<const int> codes, rng::Source& rnd);

  // Appends this reconstruction's rows to a reconstruction table (after the header when head is set).
  void Write(sys::Output& out, bool head) const;

  // Internal (public for tests and benchmarks): re-optimise one entry from its descendants and code.
  void optimize(int i);
  double vicariance(int i) const;
  double sympatry(int i) const;
  double point(int i, int d) const;
  double founder(int i, int d) const;
};

// The initial reconstruction of a tree: "or", every event cost 1.
Recons OR(const raster::Raster& r, const tree::Tree& t, double size, double sympSize, bool useLen);

// Reads a reconstruction table onto initial reconstructions of the named trees (event costs at 1).
[[nodiscard]] sys::Result<std::vector<Recons>> Read(std::FILE* in, const raster::Raster& r,
                                                    const std::vector<tree::Tree>& trees, double size,
                                                    double sympSize, bool useLen);

}  // namespace events
