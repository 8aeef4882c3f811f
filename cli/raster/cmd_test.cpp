// tx.ls and r.bay end to end: the built ranmor runs in a scratch folder; outputs are compared whole.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A missing file reads as a marker instead of "", so a test can tell it from an empty one;
  // RBayReportsAFullDisk relies on this.
  if (!in) return "<missing>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ranmor-cmd-XXXXXX";
    // mkdtemp writes the final name over the X's, so tmpl has to be a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // command starts; binary mode keeps a case's \r\n as written.
  void records(const std::string& text) { std::ofstream(dir_ / "records.tab", std::ios::binary) << text; }

  struct Result {
    int rc;
    std::string out, err;
  };
  // Runs ranmor with the words (already shell-quoted where needed) in the scratch folder; shell is put in
  // front of the command line (limits, traps). The command records live until the process ends, so a
  // sanitized build is told not to list them as leaks.
  Result ranmor(const std::string& words, const std::string& shell = "") {
    // The line passes through two shells: the one std::system starts strips the double quotes, and
    // the inner sh handles the single ones. So words and shell must hold no double quote, and a $
    // in them would be expanded by the outer shell.
    std::string cmd = "cd '" + dir_.string() + "' && " + shell + " ASAN_OPTIONS=detect_leaks=0 '" RANMOR_BIN "' " +
                      words +
                      " >.stdout 2>.stderr";
    int status = std::system(("sh -c \"" + cmd + "\"").c_str());
    // A shell that did not exit normally gives -1, which matches none of the expected codes.
    Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(dir_ / ".stdout"), slurp(dir_ / ".stderr")};
    fs::remove(dir_ / ".stdout");
    fs::remove(dir_ / ".stderr");
    return r;
  }
  std::string file(const std::string& name) { return slurp(dir_ / name); }

  fs::path dir_;
};

TEST_F(CmdTest, TxLs) {
  struct {
    const char* what;
    std::string in;
    int rc;
    std::string out, err;
  } cases[] = {
      {"one line per taxon in first-met order and spelling",
       "Catalog\tScientific Name\tLong\tLat\r\n"
       "c1\t Puma   concolor\t-70\t-33\r\nc2\tLynx lynx\t20\t60\r\nc3\tPUMA CONCOLOR\t-71\t-34\r\n",
       0, "Puma concolor\nLynx lynx\n", ""},
      {"an empty name is an empty line", "lon\tlat\tname\n1\t2\tA\n1\t2\t\n", 0, "A\n\n", ""},
      {"header only", "name\tlon\tlat\n", 0, "", ""},
      {"empty file", "", 1, "", "tx.ls: header (data): EOF\n"},
      {"bad number", "name\tlon\tlat\nA\t1\t2\nA\tnorth\t2\n", 1, "",
       "tx.ls: (data) row 2, col 2: parsing \"north\": invalid syntax\n"},
      {"nan", "name\tlon\tlat\nA\tnan\t2\n", 1, "", "tx.ls: (data) row 1: invalid georeference\n"},
  };
  for (const auto& c : cases) {
    records(c.in);
    Result r = ranmor("tx.ls ignored arguments");
    EXPECT_EQ(r.rc, c.rc) << c.what;
    // Failing cases expect no output even when good rows come first, as in "bad number", so names
    // may be printed only once the whole table has been read.
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
  fs::remove(dir_ / "records.tab");
  Result r = ranmor("tx.ls");
  EXPECT_EQ(r.err, "tx.ls: open records.tab: no such file or directory\n");
  EXPECT_EQ(r.rc, 1);
}

TEST_F(CmdTest, RBay) {
  // The geography file lists pixel centres, latitude first; the areas file starts with the taxon
  // and pixel counts, then gives a 0 or 1 per pixel. With --columns=4 a pixel is 90 degrees wide:
  // longitude 100 gives (180 + 100) / 90 = 3.1, column 3, and latitude 10 gives row 0, so the
  // centre is 45, 135.
  struct {
    const char* what;
    std::string in, options;
    std::string geo, areas;
  } cases[] = {
      {"the north-west corner pixel", "name\tlon\tlat\nPuma concolor\t-179.5\t89.5\n", "",
       "# 0.0\n89.5000 -179.5000\n", "1 1\nPuma concolor\t1\n"},
      {"pixels in number order, taxa in record order, shared pixels listed once",
       "name\tlon\tlat\nB\t0.5\t0.5\nA\t0.2\t0.9\nA\t-10.5\t45.5\nB\t10.5\t0.5\n", "",
       "# 0.0\n45.5000 -10.5000\n0.5000 0.5000\n0.5000 10.5000\n", "2 3\nB\t011\nA\t110\n"},
      {"latitude -90 is in the extra southern row, longitude 180 in the last column of its own row",
       "name\tlon\tlat\nA\t0.5\t-90\nA\t180\t0.5\nA\t-179.5\t-0.5\n", "",
       "# 0.0\n0.5000 179.5000\n-0.5000 -179.5000\n-90.5000 0.5000\n", "1 3\nA\t111\n"},
      {"two-degree pixels", "name\tlon\tlat\nA\t-179\t89\nA\t-179.9\t90\nB\t0.1\t-0.1\n", "-c 180",
       "# 0.0\n89.0000 -179.0000\n-1.0000 1.0000\n", "2 2\nA\t10\nB\t01\n"},
      {"long option with an equals sign", "name\tlon\tlat\nA\t100\t10\n", "--columns=4",
       "# 0.0\n45.0000 135.0000\n", "1 1\nA\t1\n"},
      {"header only", "name\tlon\tlat\n", "", "# 0.0\n", "0 0\n"},
  };
  for (const auto& c : cases) {
    records(c.in);
    Result r = ranmor("r.bay " + c.options + " out");
    EXPECT_EQ(r.rc, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.out + r.err, "") << c.what;
    EXPECT_EQ(file("out.geo.txt"), c.geo) << c.what;
    EXPECT_EQ(file("out.areas.txt"), c.areas) << c.what;
  }
}

TEST_F(CmdTest, BundledExample) {
  // Expected outputs checked once against an independent computation of the grid.
  fs::copy_file(RANMOR_EXAMPLE_DIR "/records.tab", dir_ / "records.tab");
  Result r = ranmor("tx.ls");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, slurp(RANMOR_GOLDEN_DIR "/example.tx.ls.txt"));
  r = ranmor("r.bay nothofagus");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(file("nothofagus.geo.txt"), slurp(RANMOR_GOLDEN_DIR "/example.geo.txt"));
  EXPECT_EQ(file("nothofagus.areas.txt"), slurp(RANMOR_GOLDEN_DIR "/example.areas.txt"));
}

TEST_F(CmdTest, RBayFailures) {
  records("name\tlon\tlat\nA\t1\t1\n");
  struct {
    std::string words;
    std::string err;
  } cases[] = {
      {"r.bay", "r.bay: expecting output file\n"},
      {"r.bay -c 0 out", "r.bay: invalid number of columns: 0 (must be at least 1)\n"},
      {"r.bay -c -5 out", "r.bay: invalid number of columns: -5 (must be at least 1)\n"},
      {"r.bay nodir/out", "r.bay: open nodir/out.geo.txt: no such file or directory\n"},
      // Base names that name no file would write the hidden files .geo.txt and .areas.txt.
      {"r.bay ''", "r.bay: base name \"\" names no file: give one such as beeches or out/beeches\n"},
      {"r.bay sub/", "r.bay: base name \"sub/\" names no file: give one such as beeches or out/beeches\n"},
      {"r.bay .", "r.bay: base name \".\" names no file: give one such as beeches or out/beeches\n"},
  };
  fs::create_directory(dir_ / "sub");
  for (const auto& c : cases) {
    Result r = ranmor(c.words);
    EXPECT_EQ(r.rc, 1) << c.words;
    EXPECT_EQ(r.err, c.err) << c.words;
  }
  EXPECT_FALSE(fs::exists(dir_ / ".geo.txt") || fs::exists(dir_ / "sub/.geo.txt"));
  // An option after the base name would not be read: refused, nothing written.
  Result late = ranmor("r.bay late -c 180");
  EXPECT_EQ(late.rc, 2);
  EXPECT_EQ(late.err.substr(0, late.err.find('\n')), "\"-c\" after the base name \"late\" is not read as an option, "
                                                     "nor what follows it: give the options before the base name");
  EXPECT_FALSE(fs::exists(dir_ / "late.geo.txt"));
  // Both names lead to one file: refused before either is written, the earlier file kept.
  std::ofstream(dir_ / "link.geo.txt", std::ios::binary) << "earlier\n";
  fs::create_symlink("link.geo.txt", dir_ / "link.areas.txt");
  Result same = ranmor("r.bay link");
  EXPECT_EQ(same.rc, 1);
  EXPECT_EQ(same.err,
            "r.bay: outputs link.geo.txt and link.areas.txt are the same file: give each output a file of its own\n");
  EXPECT_EQ(file("link.geo.txt"), "earlier\n");
  records("name\tlon\tlat\nA\t1\tx\n");
  Result r = ranmor("r.bay out");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "r.bay: (data) row 1, col 3: parsing \"x\": invalid syntax\n");
  EXPECT_FALSE(fs::exists(dir_ / "out.geo.txt"));
}

TEST_F(CmdTest, RBayReportsAFullDisk) {
  // A file size limit of 20 KiB lets the geography file through and stops the areas file part way:
  // the command fails and leaves neither file, since the pair is one answer.
  std::string text = "name\tlon\tlat\n";
  for (int i = 0; i < 500; i++)
    text += "Taxon " + std::to_string(i % 100) + "\t" + std::to_string(-179.5 + i % 360) + "\t" +
            std::to_string(89.5 - i / 360) + "\n";
  records(text);
  Result r = ranmor("r.bay out", "ulimit -f 40; trap '' XFSZ;");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "r.bay: write out.areas.txt: file too large\n");
  EXPECT_EQ(file("out.areas.txt"), "<missing>");
  EXPECT_EQ(file("out.geo.txt"), "<missing>");
}

}  // namespace
