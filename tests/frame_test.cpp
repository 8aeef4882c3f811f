// The command frame as a user meets it: usage, help, topics, dispatch errors and exit codes.
#include <gtest/gtest.h>

#include <sstream>

#include "harness.h"

namespace {


using harness::Scratch;

// Compared as a whole string, newlines included: it is the standard output of plain help with code
// 0, and the standard error of a run with no command with code 2. Flag errors raised before a
// command put one line in front of it, and the documentation file must contain it unbroken. A
// command added to the program therefore needs its row here, in the same place.
const char* kUsage =
    "Ranmor is a tool for phylogenetic biogeography.\n"
    "\n"
    "Usage:\n"
    "\n"
    "    ranmor [help] <command> [<args>...]\n"
    "\n"
    "The commands are:\n"
    "    ev.eval          evaluate four event reconstructions\n"
    "    ev.flip          flip search with four events\n"
    "    ev.gis           export ranges as GIS layers\n"
    "    ev.map           print reconstructions in a map\n"
    "    ev.merge         merges the shards of a flip search\n"
    "    ev.sum           summarise reconstructions over a tree set\n"
    "    ev.tree          exports a tree reconstruction\n"
    "    r.bay            export to BayArea\n"
    "    tx.ls            list terminal taxons\n"
    "    tx.ck            check records against trees\n"
    "    tx.in            import occurrence records\n"
    "    tr.in            import a parenthetical tree\n"
    "    tr.ls            list trees\n"
    "\n"
    "Use 'ranmor help <command>' for more information about a command.\n"
    "\n"
    "\n"
    "Additional help topics:\n"
    "\n"
    "    about            about ranmor\n"
    "    records          taxon-records file\n"
    "    trees            trees file\n"
    "\n"
    "Use 'ranmor help <topic>' for more information about that topic.\n"
    "\n";

// Matched to the last byte, spelling and final blank line included, so a change to the topic's
// wording must be made in the program and here together.
const char* kTreesHelp =
    "usage:\n"
    "\n"
    "    ranmor trees\n"
    "\n"
    "In ranmor the tree data is stored in a file called 'trees.tab'. The file has at\n"
    "least the following columns:\n"
    "\n"
    "    Tree\n"
    "      Tree identifier\n"
    "\n"
    "    Node\n"
    "      Node identifier\n"
    "\n"
    "    Ancestor\n"
    "      Identifier of the ancestor of the node\n"
    "\n"
    "    Terminal\n"
    "      The name of the terminal taxon\n"
    "\n"
    "The table must be sorted in a form that each node is read only after its\n"
    "ancestor was already readed.\n"
    "\n";

const char* kRecordsHelp =
    "usage:\n"
    "\n"
    "    ranmor records\n"
    "\n"
    "In ranmor the taxon and records input is from a file is called 'records.tab'. The\n"
    "file must have at least the following columns:\n"
    "\n"
    "    Name\n"
    "      Stores the name of the taxon. This column can be also named\n"
    "      'Scientific name'.\n"
    "\n"
    "    Longitude\n"
    "    Latitude\n"
    "      The goegraphic position of each record is stored in these columns.\n"
    "\n"
    "Optionally it can include the column 'Catalog' for a reference of the catalog\n"
    "code (or any other record identifier) of each record.\n"
    "\n";

// Unlike the full help, this goes to standard error with code 2. It also follows directly after
// the one-line message of a bad option, with no blank line between.
const char* kMapUsage =
    "usage: ranmor ev.map [-i|--input file] [-q|--quiet] [-s|--size number] [<imagemap>]\n"
    "\n"
    "Type 'ranmor help ev.map' for more information.\n";

// Filled by position, so the order matters: out and err have the same type, and swapping them
// would still compile.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string out, err;
  int code;
};

TEST(Frame, DispatchAndHelp) {
  Scratch s;
  const std::string unknownTopic = "ranmor: help: unknown help topic.\nRun 'ranmor help'.\n";
  // Help that is asked for by the word help goes to standard output with code 0, while -h, even on
  // a command, goes to standard error with code 2. Option errors quote the name with one dash
  // however it was typed: --size=1.5 is reported as flag -size.
  const Case cases[] = {
      {"no arguments", {}, "", kUsage, 2},
      {"help", {"help"}, kUsage, "", 0},
      {"help topic", {"help", "trees"}, kTreesHelp, "", 0},
      {"help records", {"help", "records"}, kRecordsHelp, "", 0},
      {"help two words", {"help", "tr.ls", "ev.map"}, "",
       "ranmor: help: too many arguments.\nusage: 'ranmor help <command>'\n", 2},
      {"help unknown", {"help", "nothing"}, "", unknownTopic, 2},
      {"topic is no command", {"about"}, "", "ranmor: unknown subcommand about\nRun 'ranmor help' for usage.\n", 2},
      {"names are exact", {"TR.LS"}, "", "ranmor: unknown subcommand TR.LS\nRun 'ranmor help' for usage.\n", 2},
      {"option before command", {"-x", "tr.ls"}, "", std::string("flag provided but not defined: -x\n") + kUsage, 2},
      {"-h before command", {"-h"}, "", kUsage, 2},
      {"--help before command", {"--help", "tr.ls"}, "", kUsage, 2},
      {"three dashes", {"---x"}, "", std::string("bad flag syntax: ---x\n") + kUsage, 2},
      {"equals name", {"-=x"}, "", std::string("bad flag syntax: -=x\n") + kUsage, 2},
      {"command -h", {"ev.map", "-h"}, "", kMapUsage, 2},
      {"command -help", {"ev.map", "-help"}, "", kMapUsage, 2},
      {"command --h", {"ev.map", "--h"}, "", kMapUsage, 2},
      {"command unknown option", {"ev.map", "--nope"}, "", std::string("flag provided but not defined: -nope\n") + kMapUsage, 2},
      {"command missing value", {"ev.map", "-s"}, "", std::string("flag needs an argument: -s\n") + kMapUsage, 2},
      {"command bad integer", {"ev.map", "-s", "x1"}, "",
       std::string("invalid value \"x1\" for flag -s: parsing \"x1\": invalid syntax\n") + kMapUsage, 2},
      {"command bad integer after equals", {"ev.map", "--size=1.5"}, "",
       std::string("invalid value \"1.5\" for flag -size: parsing \"1.5\": invalid syntax\n") + kMapUsage, 2},
  };
  // No case needs an input file, so they all share one folder. The checks are EXPECT, so a failing
  // case is reported by its name and the rest still run.
  for (const auto& c : cases) {
    auto o = harness::Run(s.Dir(), c.args);
    EXPECT_EQ(o.out, c.out) << c.name;
    EXPECT_EQ(o.err, c.err) << c.name;
    EXPECT_EQ(o.code, c.code) << c.name;
  }
}

TEST(Frame, HelpAboutHasTheUsageBlock) {
  Scratch s;
  auto o = harness::Run(s.Dir(), {"help", "about"});
  EXPECT_EQ(o.code, 0);
  // The 26 characters are "usage:" and two newlines (8), four spaces and "ranmor about" (16), and
  // two more newlines (2).
  EXPECT_EQ(o.out.substr(0, 26), "usage:\n\n    ranmor about\n\n");
  EXPECT_NE(o.out.find("geographically explicit event model"), std::string::npos);
}

TEST(Frame, DoubleDashRunsTheCommand) {
  Scratch s;
  // The smallest table this test needs: one root node, with -1 as its ancestor and an empty
  // terminal.
  s.Put("trees.tab", "Tree\tNode\tAncestor\tTerminal\r\nt1\tr\t-1\t\r\n");
  auto o = harness::Run(s.Dir(), {"--", "tr.ls"});
  EXPECT_EQ(o.out, "t1\n");
  EXPECT_EQ(o.code, 0);
}

// The usage line is the synopsis of the manual page and of every usage error, so each option the help
// describes must stand in it too.
TEST(Frame, UsageLinesNameEveryOption) {
  Scratch s;
  const auto list = harness::Run(s.Dir(), {"help"}).out;
  // The search for the blank line starts at the heading, so the slice ends after the last command
  // and leaves out the help topics, which are indented in the same way.
  const auto begin = list.find("The commands are:\n"), end = list.find("\n\n", begin);
  ASSERT_NE(begin, std::string::npos);
  std::istringstream commands(list.substr(begin, end - begin));
  std::string line;
  // Drops the heading, which would otherwise be cut up as a command name.
  std::getline(commands, line);
  int seen = 0;
  while (std::getline(commands, line)) {
    // For "    ev.eval          evaluate", the next space after column 4 is at 11, so 7 characters
    // are taken: "ev.eval".
    const std::string name = line.substr(4, line.find(' ', 4) - 4);
    const auto help = harness::Run(s.Dir(), {"help", name}).out;
    // Starting at 9 steps over the blank line right after "usage:", at offset 6, so the cut falls
    // at the blank line that ends the synopsis.
    const auto usage = help.substr(0, help.find("\n\n", 9));
    const auto options = help.find("\nOptions are:\n");
    if (options == std::string::npos) continue;
    std::istringstream paragraphs(help.substr(options));
    std::string p;
    while (std::getline(paragraphs, p)) {
      if (!p.starts_with("    -")) continue;
      std::string option = p.substr(4, p.find(' ', 4) - 4);
      option.erase(0, option.find_first_not_of('-'));
      // ev.eval's usage line is the one it was first published with, which never named -o.
      if (name == "ev.eval" && (option == "o" || option == "output")) continue;
      // The character after the name keeps a short option from matching inside a long one: "-s"
      // alone would be found in "--size". In "[-i|--input file]", i matches as "-i|", and input as
      // "-input " from the second dash.
      const bool named = usage.find("-" + option + " ") != std::string::npos ||
                         usage.find("-" + option + "|") != std::string::npos ||
                         usage.find("-" + option + "]") != std::string::npos;
      EXPECT_TRUE(named) << name << ": -" << option << " is missing from its usage line";
      ++seen;
    }
  }
  // Guards against an empty pass: if the layout of the help changed and no option lines were
  // recognised, the loop would check nothing and still succeed.
  EXPECT_GT(seen, 50);
}

TEST(Frame, DocumentationFile) {
  Scratch s;
  auto o = harness::Run(s.Dir(), {"help", "documentation"});
  // Stops here on failure, since the checks below read the file this run should have written.
  ASSERT_EQ(o.code, 0) << o.err;
  std::string doc = s.Get("ranmor-doc.txt");
  EXPECT_NE(doc.find(kUsage), std::string::npos);
  EXPECT_NE(doc.find("Flip search with four events\n\nUsage:\n\n    ranmor ev.flip [-b|--brlen]"), std::string::npos);
  EXPECT_NE(doc.find("Trees file\n\nUsage:\n\n    ranmor trees\n\nIn ranmor the tree data"), std::string::npos);
  // The document must be alone in the folder, so a temporary file left beside it fails the test.
  EXPECT_EQ(s.List(), std::vector<std::string>{"ranmor-doc.txt"});
}

TEST(Frame, DocumentationFileThatCannotBeCreated) {
  Scratch s;
  // A folder holding the output's name makes the open fail even for root, which removing write
  // permission would not. The code expected is 4, not the 2 of a usage error.
  std::filesystem::create_directory(s.Dir() / "ranmor-doc.txt");
  auto o = harness::Run(s.Dir(), {"help", "documentation"});
  EXPECT_EQ(o.code, 4);
  EXPECT_EQ(o.err, "ranmor: help: open ranmor-doc.txt: is a directory\n");
}

}  // namespace
