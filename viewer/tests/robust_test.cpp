// The readers take any bytes without crashing: garbage, NUL bytes, endless lines and quotes, huge numbers.
// Run under the sanitizers this catches reads past the end and undefined arithmetic.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "biogeo.h"
#include "events.h"
#include "folder.h"
#include "helpers.h"
#include "tree.h"

namespace {

// Feeds text to all three readers; the recons reader gets trees read from a well-formed table.
void readEverything(const std::string& text) {
  {
    File f = openText(text);
    (void)BioGeoRead(f.get());
  }
  Trees trees;
  {
    File f = openText(text);
    if (auto t = TreeRead(f.get())) trees = std::move(*t);
  }
  {
    File f = openText("tree\tnode\tanc\tterm\nt\tr\txx\t\nt\ta\tr\tA\nt\tb\tr\tB\n");
    trees.push_back(std::move(TreeRead(f.get()).value()[0]));
  }
  PrepareTrees(trees, Taxa{{"A", {GeoRef{}}}, {"B", {GeoRef{}}}});
  File f = openText(text);
  (void)ReadRecons(f.get(), trees);
}

TEST(Robust, RandomBytes) {
  std::mt19937 gen(12345);
  // Bytes drawn mostly from the characters that steer the reader, so the garbage reaches every branch.
  static const char kSteering[] = "\t\n\r\"#*-.,0123456789 abfpsvxrt\0\xff";
  const std::string alphabet(kSteering, sizeof kSteering - 1);
  for (int round = 0; round < 2000; round++) {
    std::string text = round % 2 ? "tree\tnode\tanc\tterm\tid\tevent\tset\tname\tlon\tlat\n" : "";
    int len = std::uniform_int_distribution<>(0, 300)(gen);
    for (int i = 0; i < len; i++) {
      text += round % 3 ? alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(gen)]
                        : static_cast<char>(std::uniform_int_distribution<>(0, 255)(gen));
    }
    readEverything(text);
  }
}

TEST(Robust, LongLinesQuotesAndNumbers) {
  readEverything(std::string(1 << 20, 'x'));
  readEverything("\"" + std::string(1 << 20, '\n'));
  readEverything("name\tlon\tlat\nA\t" + std::string(100000, '9') + "\t1\n");
  readEverything("name\tlon\tlat\nA\t1." + std::string(100000, '9') + "\t-" + std::string(5000, '0') + "1\n");
  readEverything(std::string("tree\tnode\tanc\tterm\n\0\t\0\t\0\t\0\n", 16));
}

TEST(Robust, HugeCoordinateIsAnInvalidNumber) {
  File f = openText("name\tlon\tlat\nA\t99999999999999999999\t1\n");
  auto taxa = BioGeoRead(f.get());
  ASSERT_FALSE(taxa);
  EXPECT_EQ(taxa.error(), "(data): line: 2, invalid longitude: invalid number value");
}

// Tables are read from regular files only: a named pipe would hold the window until some writer came.
TEST(ReadFile, ReadsRegularFilesAndRefusesTheRestAtOnce) {
  auto dir = std::filesystem::temp_directory_path() / ("ranscope-read-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "folder");
  std::ofstream(dir / "table.tab", std::ios::binary) << std::string("a\tb\n\0c\n", 7);
  ASSERT_EQ(mkfifo((dir / "pipe.tab").c_str(), 0600), 0);
  struct {
    std::string name;
    std::string want;
  } cases[] = {
      {dir / "table.tab", std::string("a\tb\n\0c\n", 7)},
      {dir / "missing.tab", "cannot open " + (dir / "missing.tab").string() + ": No such file or directory"},
      {dir / "folder", "cannot read " + (dir / "folder").string() + ": Is a directory"},
      {dir / "pipe.tab", "cannot read " + (dir / "pipe.tab").string() + ": not a regular file"},
      {"/dev/zero", "cannot read /dev/zero: not a regular file"},
  };
  for (const auto& c : cases) {
    auto got = ReadFile(c.name);
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.name;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
