// Outputs as a shell user names them: standard streams and descriptors, links, hard links, folders that
// may not be written, outputs that are inputs, names at the length limit; and the ends a process meets
// without being asked: memory that runs out, a pipe closed early, images that lie about their size.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

using harness::Scratch;

constexpr uid_t kNobody = 65534;

void putExample(const Scratch& s) {
  for (const char* name : {"records.tab", "trees.tab"}) {
    std::ifstream f(fs::path(harness::ExampleDir()) / name, std::ios::binary);
    s.Put(name, std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()));
  }
  s.Put("recs.tab", "Tree\tID\tNode\tEvent\tSet\r\nnothofagus\tx\t0\tv\t*\r\n");
}

// The evaluation table of recs.tab, as ev.eval writes it on standard output.
std::string evalTable(const Scratch& s) { return harness::Run(s.Dir(), {"ev.eval", "-i", "recs.tab"}).out; }

// Runs a shell script in the folder, with $R the ranmor binary, SIGPIPE as a shell user has it (the test
// runner ignores it), optionally as another user. Returns the exit status.
int shell(const Scratch& s, const std::string& script, uid_t uid = 0) {
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    if (chdir(s.Dir().c_str()) != 0) _exit(127);
    if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
    setenv("R", harness::Binary().c_str(), 1);
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

bool temporaryLeft(const Scratch& s) {
  for (const auto& name : s.List())
    if (name.find(".tmp-") != std::string::npos) return true;
  return false;
}

TEST(Streams, DescriptorNamesWriteWhereTheShellPointsThem) {
  struct Case {
    const char* name;
    std::string script, file, want;  // want: "T" stands for the table
  };
  const Case cases[] = {
      {"append", "printf 'old\\n' > log.txt; $R ev.eval -i recs.tab -o /dev/stdout >> log.txt", "log.txt", "old\nT"},
      {"group", "{ echo header; $R ev.eval -i recs.tab -o /dev/stdout; echo footer; } > out.txt", "out.txt",
       "header\nTfooter\n"},
      {"pipe", "$R ev.eval -i recs.tab -o /dev/stdout | cat > out.txt", "out.txt", "T"},
      {"stderr", "$R ev.eval -i recs.tab -o /dev/stderr 2> err.txt", "err.txt", "T"},
      {"fd 3", "echo x > f.txt; $R ev.eval -i recs.tab -o /dev/fd/3 3>> f.txt", "f.txt", "x\nT"},
      {"proc", "echo y > f.txt; $R ev.eval -i recs.tab -o /proc/self/fd/1 >> f.txt", "f.txt", "y\nT"},
  };
  for (const auto& c : cases) {
    Scratch s;
    putExample(s);
    const std::string table = evalTable(s);
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(shell(s, c.script), 0) << c.name;
    std::string want = c.want;
    want.replace(want.find('T'), 1, table);
    EXPECT_EQ(s.Get(c.file), want) << c.name;
    EXPECT_FALSE(temporaryLeft(s)) << c.name;
  }
  Scratch s;
  putExample(s);
  auto closed = harness::Run(s.Dir(), {"ev.eval", "-i", "recs.tab", "-o", "/dev/fd/9"});
  EXPECT_EQ(closed.code, 1);
  EXPECT_EQ(closed.err, "ev.eval: open /dev/fd/9: bad file descriptor\n");
}

TEST(Streams, AnOutputThatIsAnInputIsRefused) {
  struct Case {
    const char* name;
    std::string script, err;
  };
  const Case cases[] = {
      {"-i", "$R ev.eval -i recs.tab -o recs.tab", "output recs.tab is the input recs.tab"},
      {"records", "$R ev.eval -i recs.tab -o records.tab", "output records.tab is the input records.tab"},
      {"trees", "$R ev.tree -i recs.tab -o trees.tab 2>/dev/null; $R ev.eval -i recs.tab -o trees.tab",
       "output trees.tab is the input trees.tab"},
      {"stdin", "$R ev.eval -o recs.tab < recs.tab", "output recs.tab is the input standard input"},
      {"link", "ln -s recs.tab l.tab; $R ev.eval -i l.tab -o recs.tab", "output recs.tab is the input l.tab"},
      {"hard link", "ln recs.tab h.tab; $R ev.eval -i recs.tab -o h.tab", "output h.tab is the input recs.tab"},
  };
  for (const auto& c : cases) {
    Scratch s;
    putExample(s);
    const std::string records = s.Get("records.tab"), trees = s.Get("trees.tab"), recs = s.Get("recs.tab");
    EXPECT_EQ(shell(s, c.script + " 2> err.txt"), 1) << c.name;
    EXPECT_EQ(s.Get("err.txt"), "ev.eval: " + c.err + ": write the output to another file\n") << c.name;
    EXPECT_EQ(s.Get("records.tab"), records) << c.name;
    EXPECT_EQ(s.Get("trees.tab"), trees) << c.name;
    EXPECT_EQ(s.Get("recs.tab"), recs) << c.name;
  }
}

// The tree drawing that ev.map writes first would replace a background of its name before it is read.
TEST(Streams, AMapsBackgroundIsNotReplacedByATreeDrawing) {
  Scratch s;
  putExample(s);
  std::ifstream f(fs::path(harness::ExampleDir()) / "world.jpg", std::ios::binary);
  const std::string jpeg((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  s.Put("nothofagus.svg", jpeg);
  EXPECT_EQ(shell(s, "$R ev.map -i recs.tab nothofagus.svg 2> err.txt"), 0) << s.Get("err.txt");
  EXPECT_EQ(s.Get("nothofagus.svg"), jpeg);
  EXPECT_TRUE(s.Has("nothofagus-n0-rx-vic.png"));
  EXPECT_FALSE(temporaryLeft(s));
}

TEST(Streams, LinksAreFollowedAsTheKernelFollowsThem) {
  {  // a link that leads nowhere yet: its file is made, and only if the command succeeds
    Scratch s;
    putExample(s);
    fs::create_symlink("new.tab", s.Dir() / "l.tab");
    EXPECT_EQ(shell(s, "$R ev.eval -i missing.tab -o l.tab 2>/dev/null"), 1);
    EXPECT_FALSE(s.Has("new.tab"));
    EXPECT_EQ(shell(s, "$R ev.eval -i recs.tab -o l.tab"), 0);
    EXPECT_EQ(s.Get("new.tab"), evalTable(s));
    EXPECT_TRUE(fs::is_symlink(s.Dir() / "l.tab"));
  }
  // In a shared folder (sticky, writable by all) the kernel does not follow a link that another user
  // owns; a link planted there must not make the command replace the file it names.
  std::ifstream prot("/proc/sys/fs/protected_symlinks");
  int on = 0;
  if (geteuid() != 0 || !(prot >> on) || on != 1) GTEST_SKIP() << "needs root and fs.protected_symlinks = 1";
  Scratch s;
  putExample(s);
  fs::path shared = s.Dir() / "shared";
  fs::create_directory(shared);
  chmod(shared.c_str(), 01777);
  s.Put("precious.txt", "keep me\n");
  fs::create_symlink(s.Dir() / "precious.txt", shared / "out.tab");
  ASSERT_EQ(lchown((shared / "out.tab").c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(shell(s, "$R ev.eval -i recs.tab -o shared/out.tab 2> err.txt"), 1);
  EXPECT_EQ(s.Get("err.txt"), "ev.eval: open shared/out.tab: permission denied\n");
  EXPECT_EQ(s.Get("precious.txt"), "keep me\n");
}

TEST(Streams, HardLinksOwnersAndFoldersThatMayNotBeWritten) {
  {  // a file with another hard link keeps its inode: both names show the new table
    Scratch s;
    putExample(s);
    s.Put("out.tab", "old\n");
    fs::create_hard_link(s.Dir() / "out.tab", s.Dir() / "other.tab");
    EXPECT_EQ(shell(s, "$R ev.eval -i recs.tab -o out.tab"), 0);
    EXPECT_EQ(s.Get("other.tab"), evalTable(s));
    EXPECT_EQ(fs::hard_link_count(s.Dir() / "out.tab"), 2u);
    EXPECT_EQ(shell(s, "$R ev.eval -i missing.tab -o out.tab 2>/dev/null"), 1);
    EXPECT_EQ(s.Get("other.tab"), evalTable(s));
    EXPECT_FALSE(temporaryLeft(s));
  }
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  {  // replaced by root, a user's file stays the user's
    Scratch s;
    putExample(s);
    s.Put("out.tab", "old\n");
    ASSERT_EQ(chown((s.Dir() / "out.tab").c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(shell(s, "$R ev.eval -i recs.tab -o out.tab"), 0);
    struct stat st;
    ASSERT_EQ(stat((s.Dir() / "out.tab").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
  }
  {  // a writable file in a folder its user may not write: written in place, after the table is ready
    Scratch s;
    putExample(s);
    chmod(s.Dir().c_str(), 0755);
    if (shell(s, "$R help >/dev/null 2>&1", kNobody) != 0) GTEST_SKIP() << "the binary's folder is closed to other users";
    s.Put("out.tab", "old\n");
    chmod((s.Dir() / "out.tab").c_str(), 0666);
    for (const char* name : {"records.tab", "trees.tab", "recs.tab"}) chmod((s.Dir() / name).c_str(), 0644);
    chmod(s.Dir().c_str(), 0755);
    EXPECT_EQ(shell(s, "$R ev.eval -i recs.tab -o out.tab", kNobody), 0);
    EXPECT_EQ(s.Get("out.tab"), evalTable(s));
    EXPECT_EQ(shell(s, "$R ev.eval -i missing.tab -o out.tab 2>/dev/null", kNobody), 1);
    EXPECT_EQ(s.Get("out.tab"), evalTable(s));
    EXPECT_EQ(shell(s, "$R ev.eval -i recs.tab -o new.tab 2>/dev/null", kNobody), 1);
  }
}

// A standard stream the shell closed keeps its number: an output file opened later would take it and get
// the progress lines or warnings meant for that stream. Writing to the closed stream still fails.
TEST(Streams, AClosedStandardStreamIsNoOutputFile) {
  struct Case {
    const char* name;
    std::string script;
    int code;
    bool written;  // a failed run leaves no table
  };
  const Case cases[] = {
      {"standard output", "$R ev.flip --seed 1 -r 2 -v -o out.tab >&- 2>/dev/null", 1, false},
      {"standard error", "$R ev.flip --seed 1 -r 2 -o out.tab 2>&-", 0, true},
  };
  for (const auto& c : cases) {
    Scratch s;
    putExample(s);
    // A terminal without records, so that the search warns.
    std::string records;
    std::istringstream all(s.Get("records.tab"));
    for (std::string line; std::getline(all, line);)
      if (line.find("alessandrii") == std::string::npos) records += line + "\n";
    s.Put("records.tab", records);
    ASSERT_EQ(shell(s, "$R ev.flip --seed 1 -r 2 -o want.tab 2>/dev/null"), 0);
    EXPECT_EQ(shell(s, c.script), c.code) << c.name;
    EXPECT_EQ(s.Get("out.tab"), c.written ? s.Get("want.tab") : "") << c.name;
    EXPECT_EQ(fs::exists(s.Dir() / "out.tab"), c.written) << c.name;
  }
  // tr.in read its tree from the folder it had locked, and said "is a directory".
  Scratch s;
  putExample(s);
  const std::string trees = s.Get("trees.tab");
  EXPECT_EQ(shell(s, "$R tr.in new <&- 2> err.txt"), 1);
  EXPECT_EQ(s.Get("err.txt"), "tr.in: read error: bad file descriptor\n");
  EXPECT_EQ(s.Get("trees.tab"), trees);
}

TEST(Streams, ANameAtTheLengthLimitIsWritten) {
  Scratch s;
  putExample(s);
  const std::string name(250, 'n');
  EXPECT_EQ(shell(s, "$R ev.eval -i recs.tab -o " + name), 0);
  EXPECT_EQ(s.Get(name), evalTable(s));
  EXPECT_FALSE(temporaryLeft(s));
}

TEST(Ends, APipeClosedEarlyLeavesNoTemporaryFile) {
  Scratch s;
  putExample(s);
  shell(s, "$R ev.flip -v -r 30 -p 2 -o p.tab | head -c 1 > /dev/null");
  EXPECT_FALSE(temporaryLeft(s));
}

TEST(Ends, MemoryThatRunsOutIsAFailureWithAMessage) {
#if defined(RANMOR_SANITIZED)
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit allows";
#endif
  Scratch s;
  putExample(s);
  EXPECT_EQ(shell(s, "ulimit -v 400000; $R ev.flip -r 1 -p 1000000 -o out.tab 2> err.txt"), 1);
  EXPECT_EQ(s.Get("err.txt"), "ev.flip: out of memory\n");
  EXPECT_FALSE(s.Has("out.tab"));
  EXPECT_FALSE(temporaryLeft(s));
  auto o = harness::Run(s.Dir(), {"ev.flip", "-p", "1048577"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "ev.flip: invalid number of processes: 1048577 (must be at most 1048576)\n");
}

TEST(Ends, AnImageThatClaimsMoreThanItHoldsIsRefusedBeforeItsPixels) {
#if defined(RANMOR_SANITIZED)
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit allows";
#endif
  // Headers of 16000 x 16000 pixels (a gigabyte once decoded) over a few bytes of data, decoded with
  // 800 MB of address space (threads' stacks and two allocator arenas fit in it).
  const std::string png(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x3e\x80\x00\x00\x3e"
      "\x80\x08\x06\x00\x00\x00\x41\x7e\xdf\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\x60\xa0"
      "\x3d\x00\x00\x00\x64\x00\x01\x86\x64\x3c\x35\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
      69);
  const std::string gif(
      "\x47\x49\x46\x38\x39\x61\x80\x3e\x80\x3e\x80\x00\x00\x00\x00\x00\xff\xff\xff\x2c\x00\x00\x00"
      "\x00\x80\x3e\x80\x3e\x00\x02\x02\x4c\x01\x00\x3b",
      35);
  struct Case {
    const char* name;
    std::string data, err;
  };
  const Case cases[] = {
      {"big.png", png, "ev.map: png: not enough image data for 16000x16000\n"},
      {"big.gif", gif, "ev.map: gif: Image EOF detected before image complete\n"},
  };
  for (const auto& c : cases) {
    Scratch s;
    putExample(s);
    s.Put(c.name, c.data);
    EXPECT_EQ(shell(s, std::string("ulimit -v 800000; MALLOC_ARENA_MAX=2 $R ev.map -i recs.tab ") + c.name + " 2> err.txt"), 1)
        << c.name;
    EXPECT_EQ(s.Get("err.txt").substr(0, c.err.size()), c.err) << c.name << ": " << s.Get("err.txt");
    EXPECT_EQ(s.Get("err.txt").find("out of memory"), std::string::npos) << c.name;
  }
}

}  // namespace
