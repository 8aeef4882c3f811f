// The flip search: a randomised first-improvement hill climb over the events of single nodes, run as
// many replicates by several workers per tree, all trees at once, on the process-wide pool.
#pragma once
#include <array>
#include <atomic>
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
// every tried code is a full DownPass instead of the fast evaluation (the two give the same answers).
double flipRecons(events::Recons& r, std::span<int> nodes, std::span<int> codes, rng::Source& rnd,
                  bool plain = false);

// Tries the codes at entry n in the given order, skipping its present one, and stops at the first whose
// total is below best: returns that code, left in r, or -1 with r as it was. With plain, every tried code is
// a full DownPass and a last one restores the code; otherwise Probe, and TryCode for the improving code.
// Both give the same answers bit for bit.
int tryNode(events::Recons& r, int n, std::span<const int> codes, double best, bool plain);

// Ranges shared between stored reconstructions of one tree: equal sets are kept once, so two stored
// ranges are equal exactly when they are the same object. The sets are spread over shards by hash, each
// with a lock of its own, so workers interning at the same time seldom wait for one another.
class RangePool {
 public:
  using Ref = std::shared_ptr<const bitfield::Bitfield>;
  // The pooled set equal to b (a copy of b on first use).
  Ref Intern(const bitfield::Bitfield& b);
  // The pooled set equal to *s: s itself joins the pool when it holds no equal set.
  Ref Adopt(const Ref& s);
  // Number of live sets (for tests and memory figures).
  size_t Live();

 private:
  struct Shard {
    std::mutex mu;
    std::unordered_multimap<uint64_t, std::weak_ptr<const bitfield::Bitfield>> sets;
    size_t sweepAt = 64;
  };
  static constexpr int kShards = 64;
  // The live set equal to b in its shard, else the one make gives, entered there.
  template <class Make>
  Ref find(const bitfield::Bitfield& b, Make make);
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

 private:
  std::string id_;
  double cost_ = 0;
  std::vector<int8_t> codes_;  // per entry
  std::vector<std::array<RangePool::Ref, 2>> symp_;  // Obs and Fill of each sympatry node, index order
};

// What the search is asked to do; Procs and Replicates are already at least 1.
struct Params {
  int Procs = 1;
  int Replicates = kDefaultReplicates;
  int Random = 25;
  bool Verbose = false;                 // progress lines of every replicate and worker
  std::optional<uint64_t> Seed;         // private streams per worker, output in tree order
  bool Plain = false;                   // every tried code by DownPass
  bool Progress = false;                // one self-updating line on standard error
};

// A tree's merged list, handed to the caller on its thread.
struct Found {
  int Tree;                        // position of the tree in the order of Start calls
  const events::Recons* Initial;   // the tree's initial reconstruction
  std::span<const Stored> List;    // all of the same cost, pairwise different
};

// The progress line: trees done, replicates done of the total, best cost so far, elapsed time.
std::string ProgressLine(int treesDone, int trees, int64_t repsDone, int64_t repsTotal,
                         std::optional<double> best, double seconds);

// A search over the trees of one run. Start each tree's search, then Collect every result.
class Search {
 public:
  // trees: how many Start calls will come; verbose: where progress lines go (when Params.Verbose).
  Search(int trees, Params p, sys::Output* verbose);
  ~Search();

  // Starts the workers of one tree; initial is its costed initial reconstruction.
  void Start(events::Recons initial);

  // Waits for every tree and calls write for each merged list, under the lock of the verbose output:
  // in the order the trees finish, or in Start order under a fixed seed. The "Tree" line precedes it.
  void Collect(const std::function<void(const Found&)>& write);

 private:
  struct TreeRun;
  void worker(TreeRun& t, int p);
  void merge(TreeRun& t);
  void line(const std::string& s);
  void progress(const TreeRun& t, bool force);

  Params p_;
  sys::Output* verbose_;
  std::mutex printMu_;
  std::vector<std::unique_ptr<TreeRun>> runs_;
  task::Queue<int> done_;
  int trees_;
  size_t collected_ = 0;
  std::atomic<int> treesDone_{0};
  std::atomic<int64_t> repsDone_{0};
  std::atomic<int64_t> lastPrint_{0};
  int64_t start_;
};

}  // namespace flip
