#include "biogeo/match.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "tsv/tsv.h"

namespace biogeo {

namespace {

constexpr size_t kCharsPerEdit = 4, kMaxEdits = 3;

std::u32string decode(std::string_view s) {
  std::u32string r;
  for (size_t i = 0; i < s.size();) r.push_back(tsv::DecodeUtf8(s, i));
  return r;
}

// Edits between a and b (insertions, removals, replacements, swaps of neighbours), or limit + 1 when they
// are more than limit: only the band of width 2 * limit + 1 around the diagonal is computed. The rows are
// the caller's, kept from one call to the next.
size_t distance(const std::u32string& a, const std::u32string& b, size_t limit, std::vector<size_t> (&row)[3]) {
  const size_t n = a.size(), m = b.size();
  if ((n > m ? n - m : m - n) > limit) return limit + 1;
  const size_t far = limit + 1;
  for (auto& r : row) r.assign(m + 1, far);
  std::vector<size_t>*prev2 = &row[0], *prev = &row[1], *cur = &row[2];
  for (size_t j = 0; j <= m; j++) (*prev)[j] = j;
  for (size_t i = 1; i <= n; i++) {
    const size_t lo = i > limit ? i - limit : 1, hi = std::min(m, i + limit);
    // Outside the band every cell is far; the cells this row leaves are those the row before set.
    std::fill(cur->begin() + static_cast<std::ptrdiff_t>(lo > 1 ? lo - 1 : 0),
              cur->begin() + static_cast<std::ptrdiff_t>(std::min(m, hi + 1) + 1), far);
    (*cur)[0] = i;
    size_t best = (*cur)[0];
    for (size_t j = lo; j <= hi; j++) {
      size_t d = std::min({(*prev)[j] + 1, (*cur)[j - 1] + 1, (*prev)[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d = std::min(d, (*prev2)[j - 2] + 1);
      (*cur)[j] = std::min(d, far);
      best = std::min(best, (*cur)[j]);
    }
    if (best > limit) return far;
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  return std::min((*prev)[m], far);
}

// How many characters of a key fall in each of kBins classes (saturating). An insertion or removal
// moves one count by one, a replacement two, a swap none: keys d edits apart have counts at most 2 d
// apart in sum, so keys whose counts differ by more need no distance worked out.
NameMatcher::Counts countsOf(const std::u32string& key) {
  NameMatcher::Counts c{};
  for (char32_t ch : key) {
    uint8_t& x = c[ch % c.size()];
    if (x < 255) x++;
  }
  return c;
}

size_t countsApart(const NameMatcher::Counts& a, const NameMatcher::Counts& b) {
  size_t d = 0;
  for (size_t k = 0; k < a.size(); k++) d += a[k] > b[k] ? a[k] - b[k] : b[k] - a[k];
  return d;
}

}  // namespace

std::string MatchKey(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '_', ' ');
  return tsv::Lower(tsv::NormalizeSpace(s));
}

NameMatcher::NameMatcher(std::vector<std::string> names) : names_(std::move(names)) {
  keys_.reserve(names_.size());
  counts_.reserve(names_.size());
  for (size_t i = 0; i < names_.size(); i++) {
    std::string key = MatchKey(names_[i]);
    keys_.push_back(decode(key));
    counts_.push_back(countsOf(keys_.back()));
    same_[std::move(key)].push_back(i);
  }
  byLength_.resize(names_.size());
  for (size_t i = 0; i < byLength_.size(); i++) byLength_[i] = i;
  std::stable_sort(byLength_.begin(), byLength_.end(),
                   [&](size_t a, size_t b) { return keys_[a].size() < keys_[b].size(); });
}

std::vector<std::string> NameMatcher::Suggest(std::string_view name) const {
  std::vector<std::string> out;
  const std::string plain = MatchKey(name);
  if (auto it = same_.find(plain); it != same_.end()) {
    for (size_t i : it->second)
      if (names_[i] != name && out.size() < kMaxSuggestions) out.push_back(names_[i]);
    if (!out.empty()) return out;
  }
  const std::u32string key = decode(plain);
  const Counts counts = countsOf(key);
  const size_t limit = std::clamp<size_t>(key.size() / kCharsPerEdit, 1, kMaxEdits);
  // Only keys of a length within limit of this one's can be near enough.
  auto shorter = [&](size_t i, size_t len) { return keys_[i].size() < len; };
  const auto from = std::lower_bound(byLength_.begin(), byLength_.end(), key.size() > limit ? key.size() - limit : 0,
                                     shorter);
  const auto to = std::lower_bound(from, byLength_.end(), key.size() + limit + 1, shorter);
  // Only the nearest are worth a question: the names one letter away hide those two letters away. Every
  // name at the least distance is kept, whatever the order they are met in; they are given in list order.
  size_t best = limit;
  std::vector<size_t> nearest;
  std::vector<size_t> row[3];
  for (auto p = from; p != to; ++p) {
    const size_t i = *p;
    // A record without a name is a letter or two from any short terminal ("2"), but no name to suggest.
    if (keys_[i].empty() || names_[i] == name || countsApart(counts, counts_[i]) > 2 * best) continue;
    const size_t d = distance(key, keys_[i], best, row);
    if (d == 0 || d > best) continue;  // the same key is handled above
    if (d < best) {
      best = d;
      nearest.clear();
    }
    nearest.push_back(i);
  }
  std::sort(nearest.begin(), nearest.end());
  for (size_t i = 0; i < nearest.size() && i < kMaxSuggestions; i++) out.push_back(names_[nearest[i]]);
  return out;
}

}  // namespace biogeo
