#include "summary/summary.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "tsv/tsv.h"

namespace summary {

namespace {

// Shares are sums of fractions c / k, so a pixel held by exactly half the weight can come out a rounding
// step below one half; this much below still counts as half.
constexpr double kHalfSlack = 1e-9;

int words(size_t taxa) { return static_cast<int>((taxa + 63) / 64); }

}  // namespace

Class ClassOf(int code) {
  switch (code) {
    case events::FlagVic: return Vic;
    case events::FlagSympFull:
    case events::FlagSympSetL:
    case events::FlagSympSetR: return Symp;
    case events::FlagPointSetR:
    case events::FlagPointSetL: return Point;
    case events::FlagFoundSetR:
    case events::FlagFoundSetL: return Found;
    default: return None;
  }
}

size_t Summary::KeyHash::operator()(const Key& k) const {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (uint64_t w : k) {
    h ^= w + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  }
  return static_cast<size_t>(h);
}

Summary::Summary(const tree::Tree& target, const raster::Raster& r) : target_(target) {
  for (const auto& n : target.Nodes)
    if (!n->Term.empty()) taxa_.emplace(tsv::Lower(n->Term), static_cast<int>(taxa_.size()));
  sums_.resize(target.Nodes.size());
  std::vector<Key> k;
  std::vector<bool> ok = keys(target, k);
  for (size_t i = 0; i < k.size(); i++)
    if (ok[i]) clades_[k[i]].push_back(static_cast<int>(i));
  count_.assign(static_cast<size_t>(r.Fields) * 16, 0);
}

std::vector<bool> Summary::keys(const tree::Tree& t, std::vector<Key>& out) const {
  const size_t n = t.Nodes.size();
  out.assign(n, Key(static_cast<size_t>(words(taxa_.size())), 0));
  std::vector<bool> ok(n, true), any(n, false);
  // Every node comes after its ancestor, so a walk from the last node up fills each before its ancestor.
  for (size_t i = n; i-- > 0;) {
    const tree::Node& nd = *t.Nodes[i];
    if (!nd.Term.empty()) {
      auto it = taxa_.find(tsv::Lower(nd.Term));
      if (it == taxa_.end()) {
        ok[i] = false;
      } else {
        out[i][static_cast<size_t>(it->second) / 64] |= uint64_t{1} << (it->second % 64);
        any[i] = true;
      }
    }
    if (nd.Anc) {
      const size_t a = static_cast<size_t>(nd.Anc->Index);
      for (size_t w = 0; w < out[i].size(); w++) out[a][w] |= out[i][w];
      if (!ok[i]) ok[a] = false;
      if (any[i]) any[a] = true;
    }
  }
  for (size_t i = 0; i < n; i++) ok[i] = ok[i] && any[i];
  return ok;
}

void Summary::Add(std::span<const events::Recons> recs) {
  if (recs.empty()) return;
  const tree::Tree& t = *recs.front().Tree;
  trees_++;
  std::vector<Key> k;
  std::vector<bool> ok = keys(t, k);
  // The node standing for each clade: of a chain of single descendants, which all hold the same taxa,
  // the lowest, the one that splits the clade and can carry its event.
  std::vector<std::pair<int, const std::vector<int>*>> matched;  // summarised node, target nodes
  std::unordered_map<Key, int, KeyHash> lowest;
  for (size_t i = 0; i < k.size(); i++)
    if (ok[i] && clades_.count(k[i])) lowest[k[i]] = static_cast<int>(i);
  for (const auto& [key, node] : lowest) matched.push_back({node, &clades_.at(key)});
  // The order in which clades are added changes no sum: each target node is added to once per tree.
  const double k1 = static_cast<double>(recs.size());
  for (const auto& [m, targets] : matched) {
    std::array<int, kClasses> classes{};
    for (const events::Recons& rc : recs) {
      if (rc.Tree != &t) continue;
      const events::Node& e = rc.Rec[static_cast<size_t>(m)];
      classes[ClassOf(e.Flag)]++;
      const bitfield::Lane* lanes = e.Obs.Lanes();
      for (int l = 0; l < e.Obs.LaneCount(); l++) {
        for (bitfield::Lane x = lanes[l]; x; x &= x - 1) {
          const int bit = l * 64 + __builtin_ctzll(x);
          if (count_[static_cast<size_t>(bit)]++ == 0) touched_.push_back(bit);
        }
      }
    }
    for (int i : *targets) {
      Sums& s = sums_[static_cast<size_t>(i)];
      s.trees++;
      for (int c = 0; c < kClasses; c++)
        if (classes[c]) s.shares[c] += classes[c] / k1;
      for (int bit : touched_) s.pixels[bit] += count_[static_cast<size_t>(bit)] / k1;
    }
    for (int bit : touched_) count_[static_cast<size_t>(bit)] = 0;
    touched_.clear();
  }
}

Clade Summary::At(int i) const {
  const Sums& s = sums_[static_cast<size_t>(i)];
  Clade c;
  c.Trees = s.trees;
  if (trees_ > 0) c.Support = static_cast<double>(s.trees) / trees_;
  if (s.trees == 0) return c;
  const double n = s.trees;
  for (int k = 0; k < kClasses; k++) c.Shares[k] = s.shares[k] / n;
  c.Pixels = static_cast<int>(s.pixels.size());
  for (const auto& [bit, w] : s.pixels)
    if (w / n >= 0.5 - kHalfSlack) c.Half++;
  return c;
}

std::vector<PixelShare> Summary::Pixels(int i) const {
  const Sums& s = sums_[static_cast<size_t>(i)];
  std::vector<PixelShare> out;
  out.reserve(s.pixels.size());
  for (const auto& [bit, w] : s.pixels) out.push_back({bit, w / s.trees});
  std::sort(out.begin(), out.end(), [](const PixelShare& a, const PixelShare& b) { return a.Bit < b.Bit; });
  return out;
}

sys::Result<void> AddTable(Summary& s, events::TableReader& rd) {
  std::vector<events::Recons> group;
  std::unordered_map<const tree::Tree*, bool> seen;
  const tree::Tree* last = nullptr;
  for (;;) {
    auto rc = rd.Next();
    if (!rc) return std::unexpected(rc.error());
    if (!*rc) break;
    const tree::Tree* t = (*rc)->Tree;
    if (t != last) {
      s.Add(group);
      group.clear();
      if (seen.count(t))
        return sys::Fail(fmt::format("(recons): the reconstructions of tree {} do not stand together", t->ID));
      seen[t] = true;
      last = t;
    }
    if (t != &s.Target()) group.push_back(std::move(**rc));
  }
  s.Add(group);
  return {};
}

}  // namespace summary
