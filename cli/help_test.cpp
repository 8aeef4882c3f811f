// Each command's help must describe every option the command parses, and only those: an option missing
// from the help is one a user cannot learn of, one the help names but the command lacks is refused.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "commands.h"

namespace {

// The option names of the help's paragraph heads: lines indented by four blanks that start with a dash.
std::set<std::string> helpOptions(const std::string& help) {
  std::set<std::string> names;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("    -")) continue;
    std::string name = line.substr(4, line.find_first_of(" =", 4) - 4);
    name.erase(0, name.find_first_not_of('-'));
    names.insert(name);
  }
  return names;
}

TEST(Help, DescribesEveryOptionParsedAndNoOther) {
  using Make = cmdapp::Command* (*)();
  const Make makes[] = {EvEvalCommand, EvFlipCommand, EvGisCommand, EvMapCommand, EvMergeCommand,
                        EvSumCommand,  EvTreeCommand, RBayCommand,  TxLsCommand,  TxInCommand,
                        TrInCommand,   TrLsCommand,   TxCkCommand};
  for (Make make : makes) {
    cmdapp::Command* c = make();
    const std::string name = c->Name();
    const std::set<std::string> described = helpOptions(c->Long);
    std::set<std::string> parsed;
    for (const std::string& option : c->Flag.Names()) {
      // ev.flip --plain, the search without its shortcuts, is for comparing the two paths only.
      if (name == "ev.flip" && option == "plain") continue;
      parsed.insert(option);
      EXPECT_TRUE(described.contains(option)) << name << ": -" << option << " is parsed but not in the help";
    }
    for (const std::string& option : described)
      EXPECT_TRUE(parsed.contains(option)) << name << ": -" << option << " is in the help but not parsed";
    delete c;
  }
}

}  // namespace
