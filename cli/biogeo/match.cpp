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
// are more than limit: only the band of width 2 * limit + 1 around the diagonal is computed.
size_t distance(const std::u32string& a, const std::u32string& b, size_t limit) {
  const size_t n = a.size(), m = b.size();
  if ((n > m ? n - m : m - n) > limit) return limit + 1;
  const size_t far = limit + 1;
  std::vector<size_t> prev2(m + 1, far), prev(m + 1), cur(m + 1);
  for (size_t j = 0; j <= m; j++) prev[j] = j;
  for (size_t i = 1; i <= n; i++) {
    std::fill(cur.begin(), cur.end(), far);
    cur[0] = i;
    const size_t lo = i > limit ? i - limit : 1, hi = std::min(m, i + limit);
    size_t best = cur[0];
    for (size_t j = lo; j <= hi; j++) {
      size_t d = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d = std::min(d, prev2[j - 2] + 1);
      cur[j] = std::min(d, far);
      best = std::min(best, cur[j]);
    }
    if (best > limit) return far;
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  return std::min(prev[m], far);
}

}  // namespace

std::string MatchKey(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '_', ' ');
  return tsv::Lower(tsv::NormalizeSpace(s));
}

NameMatcher::NameMatcher(std::vector<std::string> names) : names_(std::move(names)) {
  keys_.reserve(names_.size());
  for (size_t i = 0; i < names_.size(); i++) {
    std::string key = MatchKey(names_[i]);
    keys_.push_back(decode(key));
    same_[std::move(key)].push_back(i);
  }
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
  const size_t limit = std::clamp<size_t>(key.size() / kCharsPerEdit, 1, kMaxEdits);
  // Only the nearest are worth a question: the names one letter away hide those two letters away.
  size_t best = limit;
  std::vector<size_t> nearest;
  for (size_t i = 0; i < names_.size(); i++) {
    if (names_[i] == name) continue;
    const size_t d = distance(key, keys_[i], best);
    if (d == 0 || d > best) continue;  // the same key is handled above
    if (d < best) {
      best = d;
      nearest.clear();
    }
    nearest.push_back(i);
  }
  for (size_t i = 0; i < nearest.size() && i < kMaxSuggestions; i++) out.push_back(names_[nearest[i]]);
  return out;
}

}  // namespace biogeo
