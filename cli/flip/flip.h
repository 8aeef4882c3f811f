// The flip search: a randomised first-improvement hill climb over the events of single nodes, run as
// many replicates by several workers per tree, all trees at once, on the process-wide pool.
#pragma once
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "bitfield/bitfield.h"
#include "events/events.h"
#include "rng/rng.h"
#include "sys/sys.h"
#include "task/task.h"

namespace flip {

// The event codes the climb tries at every resolved node, in their starting order.
inline constexpr std::array<int, 8> kCodes = {1, 2, 3, 4, 5, 6, 7, 8};

// Replicates per worker when the user asks for fewer than one.
inline constexpr int kDefaultReplicates = 100;

// Workers per tree under a fixed seed when the user gives none: the answer must not depend on the
// number of processors of the machine it runs on.
inline constexpr int kSeededProcs = 16;

// Swaps every position i with a position drawn over the whole list (not only from i on).
void shuffle(std::span<int> list, rng::Source& rnd);

// The hill climb of one replicate: returns the total cost of the local optimum left in r. With plain,
// every tried code is a full DownPass instead of the fast evaluation (the two give the same answers, and
// draw the same numbers). The fast climb does not try again a node where nothing helped while nothing in
// the subtree that decided it has changed since (see tryNode).
double flipRecons(events::Recons& r, std::span<int> nodes, std::span<int> codes, rng::Source& rnd,
                  bool plain = false);

// Tries the codes at entry n in the given order, skipping its present one, and stops at the first whose
// total is below best: returns that code, left in r, or -1 with r as it was. With plain, every tried code is
// a full DownPass and a last one restores the code; otherwise Probe, and TryCode for the improving code.
// Both give the same answers bit for bit. When nothing helps and top is given (not with plain), *top is the
// entry whose subtree decided every code: until an entry of that subtree changes, the node stays one
// where nothing helps (for the bound of the present total).
int tryNode(events::Recons& r, int n, std::span<const int> codes, double best, bool plain, int* top = nullptr);

// A range as stored answers keep it: only the lanes that hold a bit, after a map of which lanes those are
// (bit k of map word k / 64 for lane k). The ranges of most nodes cover a small part of the world, so
// this takes a fraction of the full set's memory, and never more than one map word per 64 lanes (rounded
// up) beyond it.
class KeptSet {
 public:
  explicit KeptSet(const bitfield::Bitfield& b);
  int Fields() const { return fields_; }
  int LaneCount() const { return n_; }
  // Whether b holds the same bits (a set of another size never does).
  bool Equal(const bitfield::Bitfield& b) const;
  bool Equal(const KeptSet& o) const;
  // Calls f(lane, value) for each lane that holds a bit, in lane order.
  template <class F>
  void ForEachLane(F f) const {
    const bitfield::Lane* v = words_.get() + mapWords();
    for (int w = 0; w < mapWords(); w++)
      for (uint64_t m = words_[w]; m; m &= m - 1) f(64 * w + std::countr_zero(m), *v++);
  }

 private:
  int mapWords() const { return (n_ + 63) / 64; }
  int fields_ = 0, n_ = 0, held_ = 0;  // held_: lanes that hold a bit
  std::unique_ptr<bitfield::Lane[]> words_;
};

// Ranges shared between stored reconstructions of one tree: equal sets are kept once, so two stored
// ranges are equal exactly when they are the same object. The sets are spread over shards by hash, each
// with a lock of its own, so workers interning at the same time seldom wait for one another.
class RangePool {
 public:
  using Ref = std::shared_ptr<const KeptSet>;
  // The pooled set equal to b (a copy of b on first use).
  Ref Intern(const bitfield::Bitfield& b);
  // The pooled set equal to *s: s itself joins the pool when it holds no equal set.
  Ref Adopt(const Ref& s);
  // Number of live sets (for tests and memory figures).
  size_t Live();

 private:
  struct Shard {
    std::mutex mu;
    std::unordered_multimap<uint64_t, std::weak_ptr<const KeptSet>> sets;
    size_t sweepAt = 64;
  };
  static constexpr int kShards = 64;
  // The live set of hash h for which same holds in its shard, else the one make gives, entered there.
  template <class Same, class Make>
  Ref find(uint64_t h, Same same, Make make);
  std::array<Shard, kShards> shards_;
};

// A reconstruction kept by the search, in little memory: its identifier, total cost and codes, and the
// pooled ranges of its sympatry nodes, which is all that comparing, writing and reporting need.
class Stored {
 public:
  // Keeps r (its ranges pooled in pool) under the identifier id.
  static Stored Keep(const events::Recons& r, std::string id, RangePool& pool);

  const std::string& ID() const { return id_; }
  double Cost() const { return cost_; }
  int Code(int i) const { return codes_[i]; }

  // Whether r counts as a different answer from this one (the walk of Recons::IsDiff); same tree.
  bool IsDiff(const events::Recons& r) const;
  // The same between two stored reconstructions of one tree and one pool.
  bool IsDiff(const Stored& b) const;

  // Moves the ranges into pool: every range becomes pool's equal set, so that IsDiff between this and
  // answers kept in pool compares them as objects.
  void MoveTo(RangePool& pool);

  // Rebuilds the full reconstruction into out, which starts from init, the tree's initial one.
  void Restore(const events::Recons& init, events::Recons& out) const;

  // An answer rebuilt from what Codes and Symp give (as a partial result holds it), its sets pooled.
  static Stored Make(std::string id, double cost, std::vector<int8_t> codes,
                     std::vector<std::array<RangePool::Ref, 2>> symp);
  // The code of every entry (terminals 0), and Obs and Fill of every sympatry node in index order.
  const std::vector<int8_t>& Codes() const { return codes_; }
  const std::vector<std::array<RangePool::Ref, 2>>& Symp() const { return symp_; }

 private:
  std::string id_;
  double cost_ = 0;
  std::vector<int8_t> codes_;  // per entry
  std::vector<std::array<RangePool::Ref, 2>> symp_;  // Obs and Fill of each sympatry node, index order
};

// The collector's rule, the one fold of answer lists, for the workers of a tree and for the partial
// results of shards: x, a list of answers of one cost, pairwise different, merges into best, another
// such list (or an empty one). A cheaper x replaces best; one of the same cost adds, in order, each of
// its answers that differs from every answer best holds by then; a dearer one is dropped. Folding lists
// in worker order gives the same list however they are grouped first, so shards merge exactly.
template <class T>
void Fold(std::vector<T>& best, std::vector<T>&& x) {
  if (x.empty()) return;
  if (best.empty() || x.front().Cost() < best.front().Cost()) {
    best = std::move(x);
  } else if (x.front().Cost() == best.front().Cost()) {
    for (T& r : x) {
      bool fresh = true;
      for (const T& b : best)
        if (!b.IsDiff(r)) {
          fresh = false;
          break;
        }
      if (fresh) best.push_back(std::move(r));
    }
  }
  x.clear();
}

// What the search is asked to do; Procs and Replicates are already at least 1.
struct Params {
  int Procs = 1;
  int Replicates = kDefaultReplicates;
  int Random = 25;
  bool Verbose = false;                 // progress lines of every replicate and worker
  std::optional<uint64_t> Seed;         // private streams per worker, output in Start order
  bool Plain = false;                   // every tried code by DownPass
  bool Progress = false;                // one self-updating line on standard error
  int Window = 0;                       // trees searched at once; below 1: enough to keep the pool busy
  int64_t Workers = 0;                  // workers of all trees (for the progress line); 0: trees * Procs
};

// A tree's merged list, handed to the writer on the thread that called Start or Finish.
struct Found {
  int Tree;                        // position of the tree in the trees table, as given to Start
  int First, Last;                 // the workers searched, first to last - 1
  const events::Recons* Initial;   // the tree's initial reconstruction
  std::span<const Stored> List;    // all of the same cost, pairwise different
};

// The progress line: trees done, replicates done of the total, best cost so far, elapsed time.
std::string ProgressLine(int treesDone, int trees, int64_t repsDone, int64_t repsTotal,
                         std::optional<double> best, double seconds);

// A search over the trees of one run: Start each tree, then Finish. At most a window of trees is in
// memory at a time: Start waits for room, writing the trees that finished; so memory is bounded by the
// trees searched at once, not by the trees of the run, and answers are written as trees finish.
class Search {
 public:
  using Writer = std::function<void(const Found&)>;
  // trees: how many Start calls will come; verbose: where progress lines go (when Params.Verbose);
  // write: called for each tree's merged list, under the lock of the verbose output, after its "Tree"
  // line: in the order the trees finish, or in Start order under a fixed seed.
  Search(int trees, Params p, sys::Output* verbose, Writer write);
  ~Search();

  // Starts workers first .. last - 1 (last below 0: all Procs) of the tree at position tree of the
  // table (below 0: the number of Start calls before); initial is its costed initial reconstruction.
  // Worker p draws the stream of (seed, tree, p) and names its answers p.k, whatever else runs.
  void Start(events::Recons initial, int tree = -1, int first = 0, int last = -1);

  // Waits for every tree started and writes those not yet written.
  void Finish();

 private:
  struct TreeRun;
  void worker(TreeRun& t, int p);
  void merge(TreeRun& t);
  void line(const std::string& s);
  void progress(std::optional<double> best, bool force);
  // Waits for one tree to finish and writes every tree that may be written now.
  void collectOne();
  void emit(size_t i);

  Params p_;
  sys::Output* verbose_;
  Writer write_;
  std::mutex printMu_;
  std::vector<std::unique_ptr<TreeRun>> runs_;  // by Start order; a written tree's run is gone
  std::vector<char> ready_;
  task::Queue<int> done_;
  int trees_;
  size_t received_ = 0, written_ = 0, next_ = 0;
  std::atomic<int> treesDone_{0};
  std::atomic<int64_t> repsDone_{0};
  std::atomic<int64_t> lastPrint_{0};
  std::optional<double> lastBest_;  // of the last tree written, for the closing progress line
  int64_t start_;
};

}  // namespace flip
