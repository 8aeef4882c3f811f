#include "biogeo/match.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace biogeo
