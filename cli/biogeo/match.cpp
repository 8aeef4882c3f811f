#include "biogeo/match.h"

#include <algorithm>
#include <cstdlib>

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

std::vector<std::string> Suggest(std::string_view name, const std::vector<std::string>& candidates) {
  const std::u32string key = decode(MatchKey(name));
  const size_t limit = std::clamp<size_t>(key.size() / kCharsPerEdit, 1, kMaxEdits);
  struct near {
    size_t dist, order;
  };
  std::vector<near> found;
  for (size_t i = 0; i < candidates.size(); i++) {
    if (candidates[i] == name) continue;
    const size_t d = distance(key, decode(MatchKey(candidates[i])), limit);
    if (d <= limit) found.push_back({d, i});
  }
  // Only the nearest are worth a question: a name that differs in case alone hides every one-letter
  // neighbour, which would be noise beside it.
  size_t best = limit + 1;
  for (const near& f : found) best = std::min(best, f.dist);
  std::vector<std::string> out;
  for (const near& f : found)
    if (f.dist == best && out.size() < kMaxSuggestions) out.push_back(candidates[f.order]);
  return out;
}

}  // namespace biogeo
