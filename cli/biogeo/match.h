// Names that stand for the same taxon written differently, and the names of a list nearest to one that
// matches none: how tx.ck suggests a record name for a terminal, and how importers compare names the same
// way.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace biogeo {

// The form names are compared in: letters lowered, underscores read as blanks, runs of white space as one
// blank, none at the ends. "Nothofagus_alpina" and "nothofagus  alpina" have the same key.
std::string MatchKey(std::string_view name);

// Most names a suggestion holds.
inline constexpr size_t kMaxSuggestions = 3;

// A list of names to suggest from, their keys computed once.
class NameMatcher {
 public:
  explicit NameMatcher(std::vector<std::string> names);

  // Up to kMaxSuggestions names of the list nearest to name, in list order: those with the same MatchKey
  // if there are any, else those whose keys differ from its key by the fewest edits (a character
  // inserted, removed or replaced, or two neighbours swapped), allowing one edit per four characters of
  // the key, at least one, at most three. A name of the list spelled exactly as name is not one.
  std::vector<std::string> Suggest(std::string_view name) const;

  // How many characters of a key fall in each of a few classes: a bound on how far apart two keys are.
  using Counts = std::array<uint8_t, 32>;

 private:
  std::vector<std::string> names_;
  std::vector<std::u32string> keys_;                         // per name
  std::vector<Counts> counts_;                               // per name
  std::vector<size_t> byLength_;                             // the names by the length of their keys
  std::unordered_map<std::string, std::vector<size_t>> same_;  // key -> names with it, in list order
};

}  // namespace biogeo
