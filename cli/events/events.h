// Reconstructions of a tree under the event model: per node an ancestral range and an event, the cost
// evaluation that keeps them consistent, the initial reconstruction, and the reconstruction table.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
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
  int SetL = -1;      // first descendant taking part in the event; -1 when the node can carry none
  int SetR = -1;      // second descendant taking part in the event
  double Cost = 0;    // cost of the subtree rooted here
  int Flag = FlagNone;
  // Kept by optimize so that a change whose ranges settle below a node only re-adds costs above it:
  double EvCost = 0;    // the event's cost (fixed cost plus pixel changes); 0 without event
  double SizeCost = 0;  // the range-size term; used only when Size > 0
  int Cells = 0;        // observed pixels of this node (Count of Obs)
  // The pixel counts EvCost was made from, so that a change in a few lanes below can update them: for
  // vicariance in(L, R) and in(R, L); for sympatry in(L, n), in(n, L), in(R, n) and in(n, R); for point
  // sympatry and founder events in(d, n) of the point or founder descendant d; zeros without event.
  int In[4] = {0, 0, 0, 0};
  // The lines of 8 lanes where Obs or Fill may hold a bit (bit q for lanes 8q to 8q + 7), for sets of at
  // most 512 lanes; all bits otherwise. A superset is always right: the evaluation keeps it (exact for
  // terminals, the descendants' masks combined above them), so code that writes a set directly must set
  // it to all bits or recompute it (LinesOf).
  uint64_t Lines = ~uint64_t{0};
};

// The exact Lines of a pair of sets.
uint64_t LinesOf(const bitfield::Bitfield& obs, const bitfield::Bitfield& fill);

// The entries of a reconstruction. A copy keeps all their pixel sets in one block of its own instead of
// two allocations per entry (a worker of the search starts from a copy of the tree's reconstruction);
// the terminals' sets, which never change, can be shared by a reconstruction and all its copies.
class Entries : public std::vector<Node> {
 public:
  Entries() = default;
  Entries(const Entries& o);
  Entries(Entries&&) noexcept = default;
  // Entries of the same shape take o's values in place; others become a copy of o.
  Entries& operator=(const Entries& o);
  Entries& operator=(Entries&&) noexcept = default;
  ~Entries() = default;

  // Moves the terminals' sets that do not yet read another's words into one block that this and every
  // later copy read in place. A change of such a set (never made by the evaluation) gives that set words
  // of its own first.
  void ShareTerminals();

 private:
  // The words of the entries' sets when a copy made them; a set over it neither reads nor frees it when
  // destroyed, so the order in which the two go does not matter.
  std::unique_ptr<bitfield::Lane[]> block_;
  std::shared_ptr<const bitfield::Lane[]> terminals_;  // the terminals' shared words, if any
};

struct Eval {
  int Vics = 0, Symp = 0, Point = 0, Found = 0;
};

class Recons {
 public:
  std::string ID;
  const tree::Tree* Tree = nullptr;
  const raster::Raster* Raster = nullptr;
  Entries Rec;  // entry i describes the tree node of Index i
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

  // Re-optimises entry i and all its ancestors; returns the total cost. The reference evaluation.
  double DownPass(int i);
  // The search's evaluation of one tried code. Contract: r.TryCode(i, c) leaves r in exactly the state of
  // `r.Rec[i].Flag = c; r.DownPass(i)` (every range, cost and cached term, bit for bit) and returns the same
  // total. It recomputes ranges only while they change on the way up; above the node where the range
  // settles only the costs are re-added, in optimize's order. Restoring is TryCode(i, previous code).
  // Allocates nothing, locks nothing.
  double TryCode(int i, int code);
  // The total that TryCode(i, code) would return, leaving the reconstruction as it is (bit for bit). The
  // search probes the codes of a node and commits only an improving one with TryCode, so a node where
  // nothing improves needs no restore. Probes of one node share their work: the codes that leave the
  // node the same range (1 and 2; 3, 6 and 8; 4, 5 and 7) propagate that range up the tree once, and a
  // code keeping the node's present range propagates nothing. One pass over the node's lanes gives the
  // counts of all eight codes; above the node only the lanes where a range changed are read, each
  // ancestor's kept counts (In) moved by what those lanes give. Any change of state starts afresh.
  // Allocates only scratch of its own on first use (and when a path grows past the longest seen so far).
  // It writes that scratch, so like any change it must not run on a reconstruction other tasks read.
  double Probe(int i, int code);
  // Whether the total TryCode(i, code) would give may be below bound: a value not below bound when it is
  // surely not (for bounds up to the present total, the present total), otherwise a value below bound,
  // which is the total itself only when the probe climbed to the root. A probe stops once its answer is
  // known, so a code that lowers a subtree's cost is left for TryCode to evaluate exactly. When the answer
  // is "surely not" and decided is given, *decided is the entry whose subtree decided it, i or an ancestor
  // of i (0 when it took the total): under the code that subtree would cost no less than it does. So the
  // answer stays "surely not", for the bound of the present total, until an entry of that subtree changes.
  double ProbeBelow(int i, int code, double bound, int* decided = nullptr);
  // Re-optimises every entry from the last to the first: the state the codes alone imply. For rebuilding
  // a reconstruction from its codes (after setting Flag of many entries at once).
  void Reevaluate();
  double Total() const { return Rec.empty() ? 0 : Rec[0].Cost; }

  void SetVicCost(double x);
  void SetSympCost(double x);
  void SetPointCost(double x);
  void SetFoundCost(double x);
  // Applies the four costs in the order vicariance, sympatry, founder, point.
  void SetCosts(double vic, double symp, double point, double found);

  // Redraws the codes of a random selection of resolved nodes: in index order, one draw Uniform(100) per
  // resolved node, and when it is at most p a code codes[Uniform(codes.size())] at once evaluated. p of 0
  // does nothing; below 0 or above 100 it acts as 10.
  void Randomize(int p, std::span<const int> codes, rng::Source& rnd);

  // Appends this reconstruction's rows to a reconstruction table (after the header when head is set).
  void Write(sys::Output& out, bool head) const;
  // The same rows, without header, appended to a text.
  void AppendRows(std::string& out) const;

  // Internal (public for tests and benchmarks): re-optimise one entry from its descendants and code.
  void optimize(int i);
  double vicariance(int i) const;
  double sympatry(int i) const;
  double point(int i, int d) const;
  double founder(int i, int d) const;
  // The range-size term of a node with that many observed pixels (Size > 0).
  double sizeTerm(int cells, const tree::Node* t) const;
  // A count of pixel changes on the branch leading to t, divided by its length with UseLen.
  double weigh(int changes, const tree::Node* t) const;

 private:
  // A node's new range where it differs from the old one: the lanes that changed, with their new words,
  // and the new count of observed pixels.
  struct Change {
    int m = 0;
    int cells = 0;
    std::vector<int> idx;
    std::vector<bitfield::Lane> obs, fill;
    void fit(int lanes);
  };
  // One ancestor on the way from a probed node to the root, as its cost is re-added from the cost c of
  // the entry below it with the ancestor's kept terms: without event (kind 0) other + c and then each of
  // its later descendants' costs; with one, c + other when c is L's (1), other + c when it is R's (2),
  // other alone (3), then its event's cost and range-size term.
  struct Up {
    int index = 0;  // the ancestor's entry
    int kind = 0;
    int suffix = 0, suffixes = 0;  // the later descendants' costs, in Base::suffix
    double other = 0, ev = 0, size = 0;
  };
  // What Probe keeps between probes of one node; copies of a reconstruction start without it.
  struct Base {
    int node = -1;
    uint64_t epoch = 0;
    int cnt[9] = {};   // in(L,R), in(R,L), in(L,L), in(R,R), cell(U), in(L,U), in(U,L), in(R,U), in(U,R)
    Change change[4];  // by the range a code gives: none, union (U), L's, R's; m < 0 until worked out
    // The way up from the node with the kept terms, parent first, built only as far as a probe climbs
    // past the entries whose terms a range changes (the trials read the entries themselves).
    std::vector<Up> path;
    int next = -1;   // the ancestor the way up reaches next (-1 past the root)
    int child = -1;  // the entry below it on the way
    std::vector<double> suffix;
  };
  // What one range does to the costs above the node. The codes giving that range share it: each one's
  // cost is carried up through every ancestor whose terms move, so a probe starts where the terms are
  // the kept ones.
  struct Trial {
    int node = -1;
    uint64_t epoch = 0;
    int levels = 0;  // ancestors (from the parent up) whose terms the range changes
    int at = -1;     // the highest entry whose cost the range changes: the node or its levels-th ancestor
    double top[9] = {};  // at's cost under each code of this range (slot 0 for the range of no event)
  };
  struct Scratch {
    Base base;
    Trial trial[4];                         // by the range a code gives
    Change roll[2];                         // changes of the ancestors being worked out
    std::vector<bitfield::Lane> obs, fill;  // a union being gathered
    std::vector<int> anc;                   // each entry's ancestor (-1 for the root): the tree's shape, compact
    int lanes = -1;                         // the widest sets the buffers above hold
    const tree::Node* shape = nullptr;      // the tree node of entry 0 when anc was made
    Scratch() = default;
    Scratch(const Scratch&) {}
    // Keeps the buffers; what they held belongs to the state that was overwritten.
    Scratch& operator=(const Scratch&) {
      base.node = -1;
      for (Trial& t : trial) t.node = -1;
      return *this;
    }
  };
  Scratch scratch_;
  uint64_t epoch_ = 1;  // changes with every change of state, so that kept trials are known stale

  void fitScratch(int lanes);
  // Works out what every probe of entry i shares: for a resolved node its one pass; the way up starts
  // empty.
  void prepare(int i);
  void trial(int i, int cls, Trial& tr);
  // The node's own cost under each code of class cls, its terms added as optimize adds them: three costs
  // in the order the trial lists the codes (a class of fewer codes repeats its last).
  void ownCosts(int i, int cls, double* c) const;
  // Adds the next ancestor to the way up; false past the root.
  bool climb();
  double probe(int i, int code, bool bounded, double bound, int* decided);
  // optimize, telling whether the node's range (Obs and Fill) came out different from what it held.
  bool refresh(int i);
  // Re-adds entry i's cost from its descendants' costs and its kept terms; its range is unchanged.
  void recost(int i);
};

// Internal (public for tests and benchmarks): the one pass over a resolved node's lanes that a probe
// starts from, between its descendants l and r and its own range n: in idx[0..2] (m[0..2] of them) the
// lanes where the union of l and r, l's range and r's range differ from n's; in cnt the nine counts
// in(L,R), in(R,L), in(L,L), in(R,R), cell(U), in(L,U), in(U,L), in(R,U), in(U,R) (U the union).
struct NodePass {
  const bitfield::Lane *lObs, *lFill, *rObs, *rFill, *nObs, *nFill;
  int lanes;
  uint64_t lines = ~uint64_t{0};  // the lines of 8 lanes to read: the others are zero in all six sets
};
struct PassKernel {
  const char* Name;  // "avx512" (a line of eight lanes at once), "avx2" (four lanes at once) or "default"
  void (*Run)(const NodePass& p, int* const* idx, int* m, int* cnt);
  bool (*Supported)();
};
// Every kernel built for this processor family, widest first; probes use the first one supported.
std::span<const PassKernel> PassKernels();
// For tests and benchmarks: the probes run the kernels of that name from now on, their pass and the steps
// of the ancestors above it ("avx512" has steps of its own, the others share the scalar ones); false,
// changing nothing, when no kernel has that name or the processor does not run it. Not while probes run.
bool UseKernels(std::string_view name);
// The name of the kernels the probes run.
std::string_view KernelsInUse();

// The initial reconstruction of a tree: "or", every event cost 1. Its terminals read their taxa's sets in
// r, so r must outlive it and every copy of it.
Recons OR(const raster::Raster& r, const tree::Tree& t, double size, double sympSize, bool useLen);

// Appends the header row of a reconstruction table to a text.
void AppendHeader(std::string& out);

// The rows a table reader skipped because no tree of the trees has their tree's identifier: how many, and
// the first few such identifiers, each once.
struct Unmatched {
  static constexpr size_t kNames = 4;
  int64_t Rows = 0;
  std::vector<std::string> Trees;
};

// Reads a reconstruction table one reconstruction at a time, each onto the initial reconstruction of its
// tree (event costs at 1): memory holds one reconstruction, however long the table. The trees must
// outlive the reader.
class TableReader {
 public:
  TableReader(std::FILE* in, const raster::Raster& r, const std::vector<tree::Tree>& trees, double size,
              double sympSize, bool useLen);
  ~TableReader();
  TableReader(const TableReader&) = delete;
  TableReader& operator=(const TableReader&) = delete;
  // The next reconstruction of the table, none at its end. The first call reads the header. After an
  // error or the end every later call gives none.
  [[nodiscard]] sys::Result<std::optional<Recons>> Next();
  // The rows skipped so far for a tree the trees do not hold.
  const Unmatched& Skipped() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Reads a whole reconstruction table onto initial reconstructions of the named trees (event costs at 1);
// skipped, when given, gets the rows skipped for a tree the trees do not hold.
[[nodiscard]] sys::Result<std::vector<Recons>> Read(std::FILE* in, const raster::Raster& r,
                                                    const std::vector<tree::Tree>& trees, double size,
                                                    double sympSize, bool useLen, Unmatched* skipped = nullptr);

}  // namespace events
