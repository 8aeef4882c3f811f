#include "biogeo/match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace biogeo {
namespace {

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : "|") + x;
  return s;
}

TEST(Match, KeyIgnoresCaseBlanksAndUnderscores) {
  EXPECT_EQ(MatchKey("Nothofagus_alpina"), "nothofagus alpina");
  EXPECT_EQ(MatchKey("  NOTHOFAGUS \t alpina "), "nothofagus alpina");
  EXPECT_EQ(MatchKey("Nothofagus__alpina_"), "nothofagus alpina");
  EXPECT_EQ(MatchKey("Ärger"), "ärger");
}

TEST(Match, Suggestions) {
  const std::vector<std::string> taxa = {"Nothofagus_alpina", "Nothofagus pumilio", "Nothofagus antarctica",
                                         "Nothofagus obliqua",  "Nothofagus glauca",  "Lophozonia alpina"};
  struct Case {
    const char* name;
    std::string want;
  };
  const Case cases[] = {
      {"Nothofagus alpina", "Nothofagus_alpina"},       // underscores against blanks
      {"nothofagus ALPINA", "Nothofagus_alpina"},       // letter case
      {"Nothofagus pumillo", "Nothofagus pumilio"},     // one letter too many
      {"Nothofagus pumlio", "Nothofagus pumilio"},      // one letter missing
      {"Nothofagus pumiloi", "Nothofagus pumilio"},     // two neighbours swapped: one edit
      {"Nothofagus antartica", "Nothofagus antarctica"},
      {"Nothofagus", ""},                               // a genus alone is too far from every species
      {"17", ""},                                       // an untranslated number
      {"Nothofagus_alpina", ""},                        // the same text is no suggestion
      {"Nothofagus xlauca", "Nothofagus glauca"},
  };
  const NameMatcher m(taxa);
  for (const Case& c : cases) EXPECT_EQ(joined(m.Suggest(c.name)), c.want) << c.name;
  // Records without a name (or of underscores alone) are no name to suggest, however short the terminal.
  EXPECT_EQ(joined(NameMatcher({"", "_", " ", "3"}).Suggest("2")), "3");
  EXPECT_EQ(joined(NameMatcher({""}).Suggest("2")), "");
}

TEST(Match, AtMostThreeOfTheNearest) {
  const std::vector<std::string> taxa = {"Abc dx", "Abc dex", "Abc de", "Abc deg", "Abc deh", "Abd dez"};
  EXPECT_EQ(joined(NameMatcher(taxa).Suggest("Abc def")), "Abc dex|Abc de|Abc deg");
  // A name that differs in case or underscores alone hides the names a letter away.
  EXPECT_EQ(joined(NameMatcher({"Abc deg", "abc_def", "ABC DEF"}).Suggest("Abc def")), "abc_def|ABC DEF");
  // The nearer hides the farther, wherever it stands in the list.
  EXPECT_EQ(joined(NameMatcher({"Abcdefgh ixx", "Abcdefgh ijx"}).Suggest("Abcdefgh ijk")), "Abcdefgh ijx");
  // Short names allow one edit only.
  EXPECT_EQ(joined(NameMatcher({"Acd", "Ac"}).Suggest("Ab")), "Ac");
  EXPECT_EQ(joined(NameMatcher({"Acd"}).Suggest("Ab")), "");
}

// The search reads only the names that may be near: it must find what reading every name finds. Names
// of a small alphabet and many lengths, so that ties and near misses abound.
TEST(Match, AgreesWithReadingEveryName) {
  // Edits with swaps of neighbours, over the whole table.
  auto edits = [](const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); i++)
      for (size_t j = 1; j <= b.size(); j++) {
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    return d[a.size()][b.size()];
  };
  std::mt19937 rnd(7);
  auto word = [&] {
    std::string w(2 + rnd() % 14, 'a');
    for (char& c : w) c = static_cast<char>('a' + rnd() % 4);
    return w;
  };
  std::vector<std::string> names;
  for (int i = 0; i < 1500; i++) names.push_back(word());
  const NameMatcher m(names);
  for (int q = 0; q < 300; q++) {
    const std::string name = q % 3 ? word() : names[rnd() % names.size()] + "b";
    const size_t limit = std::clamp<size_t>(name.size() / 4, 1, 3);
    std::vector<std::string> want;
    size_t best = limit + 1;
    bool same = false;
    for (const std::string& n : names) same = same || (n == name ? false : MatchKey(n) == MatchKey(name));
    for (const std::string& n : names) {
      if (n == name) continue;
      const size_t d = same ? (MatchKey(n) == MatchKey(name) ? 0 : limit + 1) : edits(MatchKey(n), MatchKey(name));
      if ((same ? d != 0 : d == 0) || d > limit) continue;
      if (d < best) best = d, want.clear();
      if (d == best && want.size() < kMaxSuggestions) want.push_back(n);
    }
    EXPECT_EQ(joined(m.Suggest(name)), joined(want)) << name;
  }
}

}  // namespace
}  // namespace biogeo
