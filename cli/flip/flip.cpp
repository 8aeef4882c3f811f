// The climb (flipRecons, shuffle, Try) is the hot path: it allocates nothing, locks nothing and calls
// nothing virtual; random draws advance one atomic counter. Everything else here runs once per replicate
// or less: storing an answer, merging, printing.
#include "flip/flip.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <utility>

namespace flip {

namespace {

bool isSymp(int code) { return code >= events::FlagSympFull && code <= events::FlagSympSetR; }

bool isTerminal(const events::Recons& r, int i) { return r.Rec[i].Node->First == nullptr; }

// The hash of a set from its size and the lanes that hold a bit, so that a set and its KeptSet agree.
class SetHash {
 public:
  explicit SetHash(int lanes) : h_(0x9e3779b97f4a7c15ULL ^ static_cast<uint64_t>(lanes)) {}
  void Add(int lane, bitfield::Lane v) {
    mix(static_cast<uint64_t>(lane));
    mix(v);
  }
  uint64_t Value() const { return h_ ^ (h_ >> 33); }

 private:
  void mix(uint64_t x) {
    h_ ^= x + 0x9e3779b97f4a7c15ULL + (h_ << 6) + (h_ >> 2);
    h_ *= 0xff51afd7ed558ccdULL;
  }
  uint64_t h_;
};

uint64_t hashSet(const bitfield::Bitfield& b) {
  SetHash h(b.LaneCount());
  const bitfield::Lane* l = b.Lanes();
  for (int i = 0; i < b.LaneCount(); i++)
    if (l[i]) h.Add(i, l[i]);
  return h.Value();
}

uint64_t hashSet(const KeptSet& b) {
  SetHash h(b.LaneCount());
  b.ForEachLane([&](int i, bitfield::Lane v) { h.Add(i, v); });
  return h.Value();
}

int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Draw positions a worker takes from the shared stream at a time: one atomic step per this many draws.
constexpr uint32_t kDrawBlock = 4096;

// Progress lines are redrawn at most this often.
constexpr int64_t kProgressEvery = 200'000'000;  // nanoseconds

std::string printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printf(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string s(static_cast<size_t>(n) + 1, '\0');
  va_start(ap, format);
  std::vsnprintf(s.data(), s.size(), format, ap);
  va_end(ap);
  s.resize(static_cast<size_t>(n));
  return s;
}

}  // namespace

void shuffle(std::span<int> list, rng::Source& rnd) {
  const auto n = static_cast<uint32_t>(list.size());
  // The draws do not depend on the list: made a block at a time, then the swaps in order.
  constexpr uint32_t kBlock = 256;
  uint32_t to[kBlock];
  for (uint32_t i = 0; i < n; i += kBlock) {
    const uint32_t c = std::min(kBlock, n - i);
    rnd.Draws(n, to, c);
    for (uint32_t q = 0; q < c; q++) std::swap(list[i + q], list[to[q]]);
  }
}

int tryNode(events::Recons& r, int n, std::span<const int> codes, double best, bool plain, int* top) {
  const int prev = r.Rec[n].Flag;
  if (plain) {
    for (int e : codes) {
      if (e == prev) continue;
      r.Rec[n].Flag = e;
      if (r.DownPass(n) < best) return e;
    }
    // No code helped: the node still holds the last one tried.
    r.Rec[n].Flag = prev;
    r.DownPass(n);
    return -1;
  }
  // A probe leaves the reconstruction as it is, so only a code that may improve is written, and a node
  // where nothing improves needs no restore. The probe tells surely-not apart from maybe; TryCode gives
  // DownPass's total bit for bit and decides, and a code that came out no lower (a tie by rounding) is
  // undone at once, so the codes taken are the plain path's.
  // Every entry whose subtree decided a code is n or an ancestor of n, and an ancestor has the lower
  // index: the lowest index is the subtree that holds all the answers.
  int highest = n;
  for (int e : codes) {
    if (e == prev) continue;
    int at;
    if (r.ProbeBelow(n, e, best, &at) < best) {
      if (r.TryCode(n, e) < best) return e;
      r.TryCode(n, prev);
      at = 0;  // decided by the total
    }
    highest = std::min(highest, at);
  }
  if (top) *top = highest;
  return -1;
}

double flipRecons(events::Recons& r, std::span<int> nodes, std::span<int> codes, rng::Source& rnd,
                  bool plain) {
  double best = r.Total();
  if (nodes.empty()) return best;
  // What the fast climb knows of the nodes where nothing helped. A change taken at node x changes x and
  // its ancestors only, so it touches the subtree of an entry exactly when that entry is x or one of its
  // ancestors: changed[y] is the number of the last change made in y's subtree, and node n, where nothing
  // helped when `seen[n]` changes had been made, decided by the subtree of top[n], needs no new try while
  // changed[top[n]] <= seen[n]. The codes are still shuffled, so the draws are those of the plain climb.
  thread_local std::vector<uint64_t> changed, seen;
  thread_local std::vector<int> top;
  const size_t entries = r.Rec.size();
  if (!plain) {
    changed.assign(entries, 0);
    seen.assign(entries, 0);
    top.assign(entries, -1);
  }
  uint64_t changes = 0;
  for (;;) {
    shuffle(nodes, rnd);
    bool improved = false;
    for (int n : nodes) {
      shuffle(codes, rnd);
      if (plain) {
        if (tryNode(r, n, codes, best, true) < 0) continue;
      } else {
        if (top[n] >= 0 && changed[top[n]] <= seen[n]) continue;
        int at;
        if (tryNode(r, n, codes, best, false, &at) < 0) {
          top[n] = at;
          seen[n] = changes;
          continue;
        }
        changes++;
        for (const tree::Node* v = r.Rec[n].Node; v; v = v->Anc) changed[v->Index] = changes;
      }
      best = r.Total();
      improved = true;
      break;  // a new order of the nodes, from the first
    }
    if (!improved) return r.Total();
  }
}

// KeptSet

KeptSet::KeptSet(const bitfield::Bitfield& b) : fields_(b.Fields()), n_(b.LaneCount()) {
  const bitfield::Lane* l = b.Lanes();
  for (int i = 0; i < n_; i++) held_ += l[i] != 0;
  words_ = std::make_unique<bitfield::Lane[]>(static_cast<size_t>(mapWords() + held_));  // the map zeroed
  bitfield::Lane* v = words_.get() + mapWords();
  for (int i = 0; i < n_; i++)
    if (l[i]) {
      words_[i / 64] |= uint64_t{1} << (i % 64);
      *v++ = l[i];
    }
}

bool KeptSet::Equal(const bitfield::Bitfield& b) const {
  if (b.LaneCount() != n_ || b.Fields() != fields_) return false;
  const bitfield::Lane* l = b.Lanes();
  const bitfield::Lane* v = words_.get() + mapWords();
  for (int i = 0; i < n_; i++) {
    const bool held = (words_[i / 64] >> (i % 64)) & 1;
    if (held ? l[i] != *v++ : l[i] != 0) return false;
  }
  return true;
}

bool KeptSet::Equal(const KeptSet& o) const {
  if (o.n_ != n_ || o.fields_ != fields_ || o.held_ != held_) return false;
  return std::equal(words_.get(), words_.get() + mapWords() + held_, o.words_.get());
}

// RangePool

template <class Same, class Make>
RangePool::Ref RangePool::find(uint64_t h, Same same, Make make) {
  Shard& sh = shards_[h % kShards];
  std::lock_guard lock(sh.mu);
  auto [it, end] = sh.sets.equal_range(h);
  while (it != end) {
    if (Ref s = it->second.lock()) {
      if (same(*s)) return s;
      ++it;
    } else {
      it = sh.sets.erase(it);
    }
  }
  Ref s = make();
  sh.sets.emplace(h, s);
  if (sh.sets.size() >= sh.sweepAt) {
    std::erase_if(sh.sets, [](const auto& kv) { return kv.second.expired(); });
    sh.sweepAt = std::max<size_t>(64, 2 * sh.sets.size());
  }
  return s;
}

RangePool::Ref RangePool::Intern(const bitfield::Bitfield& b) {
  // The words go with the last stored answer holding them; the pool's weak entry keeps only the
  // control block until the next sweep.
  return find(
      hashSet(b), [&](const KeptSet& s) { return s.Equal(b); },
      [&] { return std::make_shared<const KeptSet>(b); });
}

RangePool::Ref RangePool::Adopt(const Ref& s) {
  return find(
      hashSet(*s), [&](const KeptSet& o) { return o.Equal(*s); }, [&] { return s; });
}

size_t RangePool::Live() {
  size_t n = 0;
  for (Shard& sh : shards_) {
    std::lock_guard lock(sh.mu);
    for (const auto& kv : sh.sets) n += !kv.second.expired();
  }
  return n;
}

// Stored

Stored Stored::Keep(const events::Recons& r, std::string id, RangePool& pool) {
  Stored s;
  s.id_ = std::move(id);
  s.cost_ = r.Total();
  s.codes_.resize(r.Rec.size());
  for (size_t i = 0; i < r.Rec.size(); i++) {
    const events::Node& e = r.Rec[i];
    s.codes_[i] = static_cast<int8_t>(e.Flag);
    if (!isTerminal(r, static_cast<int>(i)) && isSymp(e.Flag))
      s.symp_.push_back({pool.Intern(e.Obs), pool.Intern(e.Fill)});
  }
  return s;
}

void Stored::MoveTo(RangePool& pool) {
  for (auto& pair : symp_)
    for (RangePool::Ref& set : pair) set = pool.Adopt(set);
}

bool Stored::IsDiff(const events::Recons& r) const {
  size_t j = 0;
  for (size_t i = 0; i < codes_.size(); i++) {
    if (isTerminal(r, static_cast<int>(i))) continue;
    const int mine = codes_[i], theirs = r.Rec[i].Flag;
    if (isSymp(mine)) {
      const auto& set = symp_[j++];
      if (isSymp(theirs)) {
        if (!set[0]->Equal(r.Rec[i].Obs)) return true;
        if (!set[1]->Equal(r.Rec[i].Fill)) return true;
        continue;
      }
    }
    if (mine != theirs) return true;
  }
  return false;
}

bool Stored::IsDiff(const Stored& b) const {
  size_t ja = 0, jb = 0;
  for (size_t i = 0; i < codes_.size(); i++) {
    const int ca = codes_[i], cb = b.codes_[i];
    // Terminals hold code 0 in both, so they never decide anything here.
    const bool sa = isSymp(ca), sb = isSymp(cb);
    if (sa && sb) {
      // Pooled: equal sets are one object.
      if (symp_[ja++] != b.symp_[jb++]) return true;
      continue;
    }
    if (sa) ja++;
    if (sb) jb++;
    if (ca != cb) return true;
  }
  return false;
}

void Stored::Restore(const events::Recons& init, events::Recons& out) const {
  if (out.Tree != init.Tree || out.Raster != init.Raster || out.Rec.size() != init.Rec.size())
    out = init.MakeCopy();
  else
    out.Copy(init);
  out.ID = id_;
  for (size_t i = 0; i < codes_.size(); i++) out.Rec[i].Flag = codes_[i];
  for (int i = static_cast<int>(codes_.size()) - 1; i >= 0; i--) out.optimize(i);
}

Stored Stored::Make(std::string id, double cost, std::vector<int8_t> codes,
                    std::vector<std::array<RangePool::Ref, 2>> symp) {
  Stored s;
  s.id_ = std::move(id);
  s.cost_ = cost;
  s.codes_ = std::move(codes);
  s.symp_ = std::move(symp);
  return s;
}

// The progress line

std::string ProgressLine(int treesDone, int trees, int64_t repsDone, int64_t repsTotal,
                         std::optional<double> best, double seconds) {
  std::string s = printf("trees %d/%d, replicates %lld/%lld", treesDone, trees,
                         static_cast<long long>(repsDone), static_cast<long long>(repsTotal));
  if (best) s += printf(", best %.3f", *best);
  const auto whole = static_cast<long long>(seconds);
  if (whole >= 3600)
    s += printf(", %lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  else
    s += printf(", %lld:%02lld", whole / 60, whole % 60);
  return s;
}

// Search

struct Search::TreeRun {
  int index = 0;  // in the trees table
  int seq = 0;    // in Start order
  int first = 0, last = 0;
  events::Recons init;
  RangePool pool;
  Stored initial;  // init as kept, every worker's first answer
  std::vector<std::vector<Stored>> slots;  // one list per worker
  std::atomic<int> arrivals{0}, finished{0};
  std::atomic<double> best{0};
  std::vector<Stored> result;
};

namespace {

// Trees searched at once, by default, for each round of workers the pool runs at a time: a tree whose
// last workers still run leaves room for the next trees' workers.
constexpr int kWindowRounds = 4;
constexpr int kMinWindow = 16;

}  // namespace

Search::Search(int trees, Params p, sys::Output* verbose, Writer write)
    : p_(std::move(p)), verbose_(verbose), write_(std::move(write)),
      done_(static_cast<size_t>(trees < 1 ? 1 : trees)), trees_(trees), start_(nowNanos()) {
  if (p_.Procs < 1) p_.Procs = 1;
  if (p_.Replicates < 1) p_.Replicates = kDefaultReplicates;
  if (!verbose_) p_.Verbose = false;
  if (p_.Window < 1) {
    const int rounds = (task::Limit() + p_.Procs - 1) / p_.Procs;
    p_.Window = std::max(kMinWindow, kWindowRounds * rounds);
  }
  if (p_.Workers < 1) p_.Workers = int64_t{trees} * p_.Procs;
  runs_.reserve(static_cast<size_t>(trees < 0 ? 0 : trees));
}

Search::~Search() {
  // Workers still running refer to the runs; wait for every tree not received.
  for (; received_ < runs_.size(); received_++) (void)done_.Receive();
}

void Search::Start(events::Recons initial, int tree, int first, int last) {
  while (runs_.size() - written_ >= static_cast<size_t>(p_.Window)) collectOne();
  auto run = std::make_unique<TreeRun>();
  run->seq = static_cast<int>(runs_.size());
  run->index = tree < 0 ? run->seq : tree;
  run->first = std::max(0, first);
  run->last = last < 0 ? p_.Procs : std::min(last, p_.Procs);
  if (run->last < run->first) run->last = run->first;
  run->init = std::move(initial);
  run->best.store(run->init.Total());
  run->initial = Stored::Keep(run->init, run->init.ID, run->pool);
  run->slots.resize(static_cast<size_t>(run->last - run->first));
  TreeRun* t = run.get();
  runs_.push_back(std::move(run));
  ready_.push_back(0);
  if (t->first == t->last) {
    // No worker of this tree here: its list is empty, and it is ready at once.
    merge(*t);
    return;
  }
  // Workers never wait for one another: the last one to finish merges, so a pool of any size drains.
  for (int w = t->first; w < t->last; w++) task::Go([this, t, w] { worker(*t, w); });
}

void Search::line(const std::string& s) {
  std::lock_guard lock(printMu_);
  verbose_->Write(s);
  (void)verbose_->Flush();  // a failure stays recorded; the command reports it at its last flush
}

void Search::progress(std::optional<double> best, bool force) {
  if (!p_.Progress) return;
  const int64_t now = nowNanos();
  int64_t last = lastPrint_.load(std::memory_order_relaxed);
  if (!force && (now - last < kProgressEvery ||
                 !lastPrint_.compare_exchange_strong(last, now, std::memory_order_relaxed)))
    return;
  const int64_t total = p_.Workers * p_.Replicates;
  std::string s = "\r" + ProgressLine(treesDone_.load(), trees_, repsDone_.load(), total, best,
                                      static_cast<double>(now - start_) / 1e9) +
                  "\x1b[K";
  if (force) s += "\n";
  // One write: a line redrawn by another worker at the same moment cannot split this one.
  (void)!::write(2, s.data(), s.size());
}

void Search::worker(TreeRun& t, int p) {
  // Without a seed every draw is a draw of the one process-wide stream, taken a block at a time.
  std::optional<rng::Source> own;
  if (p_.Seed)
    own.emplace(rng::StreamKey(*p_.Seed, static_cast<uint64_t>(t.index), static_cast<uint64_t>(p)),
                rng::Source::Alone{});
  else
    own.emplace(rng::Global(), kDrawBlock);
  rng::Source& rnd = *own;
  const std::string& tid = t.init.Tree->ID;

  events::Recons work = t.init.MakeCopy();
  // The answers met are pooled apart from the other workers' until the end, when the list that is left
  // moves to the tree's pool: keeping a new best then takes no lock another worker holds.
  RangePool mine;
  std::vector<Stored> stored{t.initial};
  int hits = 1;

  std::vector<int> nodes;
  for (size_t i = 0; i < work.Rec.size(); i++)
    if (work.Rec[i].SetL != -1) nodes.push_back(static_cast<int>(i));
  std::array<int, kCodes.size()> codes = kCodes;

  for (int k = 0; k < p_.Replicates; k++) {
    if (k > 0) work.Copy(t.init);
    work.Randomize(p_.Random, codes, rnd);
    const double c = flipRecons(work, nodes, codes, rnd, p_.Plain);
    const double s = stored.front().Cost();
    if (c < s) {
      if (p_.Verbose) line(printf("Replicate %s.%d.%d: %.3f [best so far]\n", tid.c_str(), p, k, c));
      // Kept before the old list goes, so that the ranges it shares with the new one stay pooled.
      Stored kept = Stored::Keep(work, std::to_string(p) + "." + std::to_string(k), mine);
      stored.clear();
      stored.push_back(std::move(kept));
      hits = 1;
      double b = t.best.load();
      while (c < b && !t.best.compare_exchange_weak(b, c)) {
      }
    } else if (c > s) {
      if (p_.Verbose) line(printf("Replicate %s.%d.%d: %.3f\n", tid.c_str(), p, k, c));
    } else {
      if (p_.Verbose) line(printf("Replicate %s.%d.%d: %.3f [hit best]\n", tid.c_str(), p, k, c));
      hits++;
      if (std::all_of(stored.begin(), stored.end(), [&](const Stored& x) { return x.IsDiff(work); }))
        stored.push_back(Stored::Keep(work, std::to_string(p) + "." + std::to_string(k), mine));
    }
    repsDone_.fetch_add(1, std::memory_order_relaxed);
    progress(t.best.load(), false);
  }
  if (p_.Verbose)
    line(printf("Process: %s.%d hits: %d (of %d) best: %.3f stored: %d\n", tid.c_str(), p, hits,
                p_.Replicates, stored.front().Cost(), static_cast<int>(stored.size())));

  for (Stored& s : stored) s.MoveTo(t.pool);
  // Under a seed the lists merge in worker order; otherwise in the order they arrive.
  const int slot = p_.Seed ? p - t.first : t.arrivals.fetch_add(1);
  t.slots[static_cast<size_t>(slot)] = std::move(stored);
  // Once the last list is in, the search may be collected and gone: touch nothing of it after this step
  // unless this worker is the last one.
  const int workers = t.last - t.first;
  if (t.finished.fetch_add(1, std::memory_order_acq_rel) + 1 == workers) merge(t);
}

void Search::merge(TreeRun& t) {
  std::vector<Stored> best;
  for (std::vector<Stored>& x : t.slots) Fold(best, std::move(x));
  t.slots.clear();
  t.result = std::move(best);
  treesDone_.fetch_add(1);
  done_.Send(t.seq);  // the last touch: the receiver may end the search at once
}

void Search::emit(size_t i) {
  TreeRun& t = *runs_[i];
  {
    std::lock_guard lock(printMu_);
    if (p_.Verbose && !t.result.empty())
      verbose_->Write(printf("Tree %s best: %.3f recs found: %d\n", t.init.Tree->ID.c_str(),
                             t.result.front().Cost(), static_cast<int>(t.result.size())));
    if (!t.result.empty()) lastBest_ = t.result.front().Cost();
    write_(Found{t.index, t.first, t.last, &t.init, t.result});
    if (p_.Verbose) (void)verbose_->Flush();
  }
  runs_[i].reset();
  written_++;
}

void Search::collectOne() {
  const auto i = static_cast<size_t>(done_.Receive());
  received_++;
  if (!p_.Seed) {
    emit(i);
    return;
  }
  ready_[i] = 1;
  while (next_ < runs_.size() && ready_[next_]) emit(next_++);
}

void Search::Finish() {
  while (written_ < runs_.size()) collectOne();
  if (p_.Progress && !runs_.empty()) progress(lastBest_, true);
}

}  // namespace flip
