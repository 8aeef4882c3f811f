// Faults a user meets: a full disk, a folder where a file should be, a missing output folder, an
// interrupted search. Each must leave the user's files as they were, say what happened, and exit 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

using harness::Scratch;

// A scratch folder holding a copy of the bundled example.
void putExample(const Scratch& s) {
  // Stream iterators over the buffer copy all bytes, white space included. in.tab is not among
  // these files; tests that need a reconstruction table write it themselves.
  for (const char* name : {"records.tab", "trees.tab", "nothofagus.tre"}) {
    std::ifstream f(fs::path(harness::ExampleDir()) / name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    s.Put(name, text);
  }
}

// The reconstruction of one tree; ev.sum summarises it onto the other tree of the example.
const char* kRecons =
    "Tree\tID\tNode\tEvent\tSet\r\n"
    "nothofagus\tx\t0\tv\t*\r\n";

// Every command that writes a file, with the file it writes and what must be in the folder beforehand.
struct Writer {
  // Labels the failures and also picks out "help documentation", the one entry with an exit status
  // of its own.
  const char* name;
  std::vector<std::string> args;
  // Relative to the folder the command runs in, which is the full disk.
  std::string target;
  std::string other = "";  // a second output, outside the full disk, that must not appear either
};

std::vector<Writer> writers() {
  return {
      {"ev.eval -o", {"ev.eval", "-i", "in.tab", "-o", "results.tab"}, "results.tab"},
      {"ev.flip -o", {"ev.flip", "-r", "2", "-p", "2", "-o", "results.tab"}, "results.tab"},
      {"help documentation", {"help", "documentation"}, "ranmor-doc.txt"},
      {"r.bay", {"r.bay", "out"}, "out.geo.txt"},
      {"tr.in", {"tr.in", "-i", "nothofagus.tre", "again"}, "trees.tab"},
      {"ev.tree", {"ev.tree", "-i", "in.tab"}, "nothofagus.svg"},
      {"ev.map", {"ev.map", "-i", "in.tab"}, "nothofagus-n0-rx-vic.png"},
      {"ev.gis", {"ev.gis", "-i", "in.tab"}, "ranges.gpkg"},
      {"ev.gis GeoJSON", {"ev.gis", "--format", "GeoJSON", "-i", "in.tab"}, "ranges.geojson"},
      {"ev.gis GTiff", {"ev.gis", "--format", "GTiff", "-i", "in.tab"}, "nothofagus-rx.tif"},
      {"ev.sum -o", {"ev.sum", "-t", "alt", "-i", "in.tab", "-o", "results.tab"}, "results.tab"},
      {"ev.sum --nexus", {"ev.sum", "-t", "alt", "-i", "in.tab", "--nexus", "sum.nex"}, "sum.nex"},
      {"ev.sum --maps", {"ev.sum", "-t", "alt", "-i", "in.tab", "--maps"}, "alt-n0-sum.png"},
      {"ev.sum --gis GTiff", {"ev.sum", "-t", "alt", "-i", "in.tab", "--gis", "sum.tif"}, "sum.tif"},
      {"ev.sum --gis GPKG", {"ev.sum", "-t", "alt", "-i", "in.tab", "--gis", "sum.gpkg"}, "sum.gpkg"},
      {"tx.in -o", {"tx.in", "-i", harness::ExampleDir() + "/gbif/simple-download.zip", "-o", "imported.tab"},
       "imported.tab"},
      {"tx.in --report", {"tx.in", "-i", harness::ExampleDir() + "/gbif/simple-download.zip", "-o", "../out.tab",
                          "--report", "report.tab"}, "report.tab", "out.tab"},
  };
}

// Mounts a tiny tmpfs on a folder and fills it, so that every write there fails with ENOSPC.
class FullDisk {
 public:
  // Without root, or when the mount fails, the object stays unmounted and the test skips. The 256
  // KiB must hold the example's files, the table and an earlier result before the rest is filled
  // up.
  explicit FullDisk(const fs::path& dir) : dir_(dir) {
    if (geteuid() != 0) return;
    fs::create_directory(dir_);
    mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=256k") == 0;
  }
  ~FullDisk() {
    // A lazy unmount works even while something still holds a file there. The disk is declared
    // after the Scratch it lies in, so it is destroyed first and the folder is an ordinary one
    // again by then.
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  // Kept apart from the constructor because the inputs have to be copied in while there is still
  // room.
  void Fill() const {
    std::ofstream f(dir_ / ".filler", std::ios::binary);
    std::string block(4096, 'x');
    // At 4096 bytes a block, 256 KiB takes at most 64 of them, so the 1000 is only an upper bound
    // and the loop ends when a write fails. The flush after each block brings out that failure at
    // once instead of leaving it in the stream's buffer.
    for (int i = 0; i < 1000 && f; i++) f.write(block.data(), static_cast<long>(block.size())), f.flush();
  }

 private:
  fs::path dir_;
  bool mounted_ = false;
};

TEST(Faults, FullDiskLeavesEveryOutputAsItWas) {
  for (const auto& w : writers()) {
    Scratch s;
    FullDisk disk(s.Dir() / "disk");
    if (!disk.Mounted()) GTEST_SKIP() << "needs root to mount a small tmpfs";
    fs::path d = s.Dir() / "disk";
    putExample(s);
    for (const char* name : {"records.tab", "trees.tab", "nothofagus.tre"}) fs::copy_file(s.Dir() / name, d / name);
    std::ofstream(d / "in.tab", std::ios::binary) << kRecons;
    std::string before = "earlier results, kept\n";
    // tr.in reads trees.tab as well as writing it, so that table keeps its real content; any other
    // target gets a text that is easy to recognise.
    if (w.target != "trees.tab") std::ofstream(d / w.target, std::ios::binary) << before;
    std::ifstream tf(d / w.target, std::ios::binary);
    // Read back from the disk, so that before holds the true content for trees.tab too.
    before = std::string((std::istreambuf_iterator<char>(tf)), std::istreambuf_iterator<char>());
    // Counted before the filler exists, and counted again after it is removed, so that a
    // difference can only come from the command.
    auto filesBefore = std::distance(fs::directory_iterator(d), fs::directory_iterator());
    disk.Fill();
    auto o = harness::Run(d, w.args);
    // The documentation command reports a file it could not write with 4, the others with 1.
    EXPECT_EQ(o.code, w.name == std::string("help documentation") ? 4 : 1) << w.name << ": " << o.err;
    EXPECT_NE(o.err.find("no space left on device"), std::string::npos) << w.name << ": " << o.err;
    std::ifstream af(d / w.target, std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(af)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, before) << w.name;
    if (!w.other.empty()) {
      // The command ran one level down, so its ../out.tab would appear in the scratch folder
      // itself.
      EXPECT_FALSE(s.Has(w.other)) << w.name << ": " << w.other << " was written";
    }
    fs::remove(d / ".filler");
    auto filesAfter = std::distance(fs::directory_iterator(d), fs::directory_iterator());
    EXPECT_EQ(filesAfter, filesBefore) << w.name << ": a temporary file was left behind";
  }
}

TEST(Faults, StandardOutputOnAFullDisk) {
  Scratch s;
  putExample(s);
  for (std::vector<std::string> args : {std::vector<std::string>{"tr.ls"}, {"tx.ls"}, {"help"},
                                        {"tx.in", "-i", harness::ExampleDir() + "/gbif/simple-download.zip"}}) {
    std::string cmd = harness::Binary();
    for (auto& a : args) cmd += " " + a;
    // The harness captures standard output, so this goes through a shell, which can redirect it to
    // /dev/full, where every write fails with ENOSPC. std::system returns a wait status, from
    // which the exit code has to be extracted.
    int rc = std::system(("cd " + s.Dir().string() + " && " + cmd + " >/dev/full 2>err.txt").c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 1) << args[0];
    EXPECT_NE(s.Get("err.txt").find("no space left on device"), std::string::npos) << args[0] << ": " << s.Get("err.txt");
  }
}

// tx.in's report goes to standard error unless --report names a file: there it is an output too, and a
// failure to write it leaves the -o file as it was.
TEST(Faults, ReportOnAFullStandardError) {
  Scratch s;
  putExample(s);
  s.Put("out.tab", "old\n");
  const std::string cmd =
      harness::Binary() + " tx.in -i " + harness::ExampleDir() + "/gbif/simple-download.zip -o out.tab";
  EXPECT_EQ(WEXITSTATUS(std::system(("cd " + s.Dir().string() + " && " + cmd + " 2>/dev/full").c_str())), 1);
  EXPECT_EQ(s.Get("out.tab"), "old\n");
  EXPECT_EQ(WEXITSTATUS(std::system(("cd " + s.Dir().string() + " && " + cmd + " 2>/dev/null").c_str())), 0);
  EXPECT_NE(s.Get("out.tab"), "old\n");
}

// ev.flip -v writes its progress to standard output beside the table of -o: when those lines cannot be
// written the run fails, and the table it would replace stays as it was.
TEST(Faults, ProgressOnAFullStandardOutput) {
  Scratch s;
  putExample(s);
  s.Put("out.tab", "old\n");
  const std::string cmd = "cd " + s.Dir().string() + " && " + harness::Binary() +
                          " ev.flip -v --seed 1 -p 2 -r 2 -o out.tab";
  EXPECT_EQ(WEXITSTATUS(std::system((cmd + " >/dev/full 2>err.txt").c_str())), 1);
  EXPECT_NE(s.Get("err.txt").find("no space left on device"), std::string::npos) << s.Get("err.txt");
  EXPECT_EQ(s.Get("out.tab"), "old\n");
  EXPECT_EQ(WEXITSTATUS(std::system((cmd + " >/dev/null 2>err.txt").c_str())), 0);
  EXPECT_NE(s.Get("out.tab"), "old\n");
}

TEST(Faults, FolderInPlaceOfAnInput) {
  struct Case {
    const char* folder;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"records.tab", {"tx.ls"}, "tx.ls: read records.tab: is a directory\n"},
      {"trees.tab", {"tr.ls"}, "tr.ls: read trees.tab: is a directory\n"},
      {"in.tab", {"ev.eval", "-i", "in.tab"}, "ev.eval: read in.tab: is a directory\n"},
      {"in.tab", {"ev.tree", "-i", "in.tab"}, "ev.tree: read in.tab: is a directory\n"},
      {"in.tab", {"tx.in", "-i", "in.tab"}, "tx.in: read in.tab: is a directory\n"},
  };
  for (const auto& c : cases) {
    Scratch s;
    putExample(s);
    // Removing a name that does not exist is no error, which lets in.tab, absent from the example,
    // go through the same steps as the two tables.
    fs::remove(s.Dir() / c.folder);
    fs::create_directory(s.Dir() / c.folder);
    auto o = harness::Run(s.Dir(), c.args);
    EXPECT_EQ(o.code, 1) << c.folder;
    EXPECT_EQ(o.err, c.err);
  }
}

TEST(Faults, OutputFolderThatDoesNotExist) {
  Scratch s;
  putExample(s);
  s.Put("in.tab", kRecons);
  auto o = harness::Run(s.Dir(), {"ev.eval", "-i", "in.tab", "-o", "nowhere/results.tab"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "ev.eval: open nowhere/results.tab: no such file or directory\n");
  o = harness::Run(s.Dir(), {"r.bay", "nowhere/out"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "r.bay: open nowhere/out.geo.txt: no such file or directory\n");
  // The two BayArea files are one answer: when the second cannot be written the first stays as it was.
  s.Put("out.geo.txt", "earlier\n");
  fs::create_directory(s.Dir() / "out.areas.txt");
  o = harness::Run(s.Dir(), {"r.bay", "out"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "r.bay: open out.areas.txt: is a directory\n");
  EXPECT_EQ(s.Get("out.geo.txt"), "earlier\n");
}

TEST(Faults, MissingRecordsKeepsEarlierResults) {
  Scratch s;
  putExample(s);
  fs::remove(s.Dir() / "records.tab");
  s.Put("in.tab", kRecons);
  s.Put("results.tab", "earlier\n");
  // The reconstruction table is fine and only the records are missing, so the run fails on an
  // input after -o was given; the old results must outlive that.
  auto o = harness::Run(s.Dir(), {"ev.eval", "-i", "in.tab", "-o", "results.tab"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "ev.eval: open records.tab: no such file or directory\n");
  EXPECT_EQ(s.Get("results.tab"), "earlier\n");
}

// GDAL writes each GeoTIFF in a private folder of its own: an interrupted export leaves the files it
// finished (each renamed into place whole) and neither that folder nor the file being copied out of it.
TEST(Faults, InterruptedExportLeavesNoTrace) {
  std::string table = "Tree\tID\tNode\tEvent\tSet\r\n";
  // Forty reconstructions, x0 to x39, on a grid of 3600 columns keep the export busy long enough
  // for the signal to arrive in the middle of it.
  for (int i = 0; i < 40; i++) table += "nothofagus\tx" + std::to_string(i) + "\t0\tv\t*\r\n";
  for (int sig : {SIGINT, SIGTERM}) {
    Scratch s;
    putExample(s);
    s.Put("in.tab", table);
    // With exec the program takes the shell's place and keeps its process ID, so the signal sent
    // to pid reaches the program and not a shell waiting for it.
    std::string cmd = "cd " + s.Dir().string() + " && exec " + harness::Binary() +
                      " ev.gis --format GTiff -c 3600 -i in.tab >/dev/null 2>&1";
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      // Reached only if the shell cannot be started; _exit leaves the child without running the
      // exit handlers copied from the test process.
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    // The program must die of the signal itself. A run that finished before the signal came would
    // also fail here, so the sleep has to be shorter than the export.
    EXPECT_TRUE(WIFSIGNALED(status)) << "signal " << sig;
    // Unfinished work has names that begin with a dot; finished GeoTIFFs may stay, which is why
    // the list is not compared as a whole.
    for (const std::string& name : s.List()) EXPECT_NE(name[0], '.') << name << " was left behind";
  }
}

// The two BayArea files are one answer: interrupted once the first is in place, r.bay still puts the
// second in place before it ends, so that the pair never mixes a new file with an old one.
TEST(Faults, InterruptedBayAreaExportLeavesNoMixedPair) {
  std::string records = "Name\tLongitude\tLatitude\r\n";
  for (int64_t i = 0; i < 40000; i++)
    records += "S" + std::to_string(i % 2000) + "\t" + std::to_string(-179 + (i * 7919) % 358) + "." +
               std::to_string(i % 10) + "\t" + std::to_string(-89 + (i * 104729) % 178) + ".5\r\n";
  for (int sig : {SIGINT, SIGTERM}) {
    Scratch s;
    s.Put("records.tab", records);
    s.Put("out.geo.txt", "earlier\n");
    s.Put("out.areas.txt", "earlier\n");
    std::string cmd = "cd " + s.Dir().string() + " && exec " + harness::Binary() + " r.bay -c 3600 out 2>/dev/null";
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const fs::path geo = s.Dir() / "out.geo.txt";
    std::error_code ec;
    int status = 0;
    bool ended = false;
    while ((fs::file_size(geo, ec) == 8 || ec) && !(ended = waitpid(pid, &status, WNOHANG) == pid)) {
    }
    ASSERT_FALSE(ended) << "r.bay ended before its first file was in place";
    kill(pid, sig);
    waitpid(pid, &status, 0);
    EXPECT_NE(s.Get("out.areas.txt"), "earlier\n") << "signal " << sig;
    for (const std::string& name : s.List()) EXPECT_NE(name[0], '.') << name << " was left behind";
  }
}

TEST(Faults, InterruptedSearchLeavesNoTrace) {
  for (int sig : {SIGINT, SIGTERM}) {
    Scratch s;
    putExample(s);
    s.Put("results.tab", "earlier\n");
    // 100000 replicates outlast the 0.7 seconds before the signal. Both output streams go to
    // /dev/null, so the redirection adds no file to the folder.
    std::string cmd = "cd " + s.Dir().string() + " && exec " + harness::Binary() +
                      " ev.flip -r 100000 -p 2 -o results.tab >/dev/null 2>&1";
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "signal " << sig;
    EXPECT_EQ(s.Get("results.tab"), "earlier\n");
    // Here nothing may be added at all: a search has a single output, so the folder must hold just
    // the files it started with.
    std::vector<std::string> want = {"nothofagus.tre", "records.tab", "results.tab", "trees.tab"};
    EXPECT_EQ(s.List(), want) << "a temporary file was left behind";
  }
}

}  // namespace
