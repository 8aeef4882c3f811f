#include "sys/sys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Dir {
  fs::path p;
  Dir() {
    std::string t = (fs::temp_directory_path() / "sys-test-XXXXXX").string();
    p = mkdtemp(t.data());
  }
  ~Dir() { fs::remove_all(p); }
  std::string read(const std::string& name) const {
    std::ifstream f(p / name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  size_t count() const { return static_cast<size_t>(std::distance(fs::directory_iterator(p), fs::directory_iterator())); }
};

TEST(AtomicFile, ReplacesOnlyOnCommit) {
  Dir d;
  std::string path = (d.p / "out.tab").string();
  std::ofstream(path) << "old";
  {
    auto f = sys::AtomicFile::Create(path);
    ASSERT_TRUE(f.has_value());
    (*f)->Out().Write("new");
    EXPECT_EQ(d.read("out.tab"), "old");  // nothing replaced while writing
    EXPECT_EQ(d.count(), 2u);
  }  // dropped without Commit
  EXPECT_EQ(d.read("out.tab"), "old");
  EXPECT_EQ(d.count(), 1u);
  auto f = sys::AtomicFile::Create(path);
  ASSERT_TRUE(f.has_value());
  (*f)->Out().Write("new");
  ASSERT_TRUE((*f)->Commit().has_value());
  EXPECT_EQ(d.read("out.tab"), "new");
  EXPECT_EQ(d.count(), 1u);
}

TEST(AtomicFile, KeepsTheModeOfTheFileItReplaces) {
  Dir d;
  std::string path = (d.p / "recs.tab").string();
  std::ofstream(path) << "old";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto f = sys::AtomicFile::Create(path);
  ASSERT_TRUE(f.has_value());
  (*f)->Out().Write("new");
  ASSERT_TRUE((*f)->Commit().has_value());
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(AtomicFile, WriteFailureKeepsTheOldFile) {
  Dir d;
  std::string path = (d.p / "trees.tab").string();
  std::ofstream(path) << "precious";
  auto f = sys::AtomicFile::Create(path);
  ASSERT_TRUE(f.has_value());
  sys::FailWriteAfter(1);
  (*f)->Out().Write(std::string(200000, 'x'));  // larger than the buffer: a write happens here
  auto c = (*f)->Commit();
  sys::FailWriteAfter(0);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().msg, "write " + path + ": no space left on device");
  EXPECT_EQ(d.read("trees.tab"), "precious");
  EXPECT_EQ(d.count(), 1u);
}

TEST(AtomicFile, CreationErrorsNameTheFile) {
  Dir d;
  auto missing = sys::AtomicFile::Create((d.p / "no/such/dir/x").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().msg, "open " + (d.p / "no/such/dir/x").string() + ": no such file or directory");
  fs::create_directory(d.p / "sub");
  auto dir = sys::AtomicFile::Create((d.p / "sub").string());
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().msg, "open " + (d.p / "sub").string() + ": is a directory");

  // Outputs written by way of the temporary folder (a file with other hard links, a device) name that
  // folder when it cannot be used, not the output.
  const std::string linked = (d.p / "linked").string();
  std::ofstream(linked) << "x";
  fs::create_hard_link(linked, d.p / "other");
  const char* was = std::getenv("TMPDIR");
  const std::string saved = was ? was : "";
  setenv("TMPDIR", (d.p / "gone").c_str(), 1);
  auto inPlace = sys::AtomicFile::Create(linked);
  auto device = sys::AtomicPath::Create("/dev/null");
  if (was) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
  ASSERT_FALSE(inPlace.has_value());
  EXPECT_EQ(inPlace.error().msg, "open " + linked + ": cannot make a temporary file in " + (d.p / "gone").string() +
                                     ": no such file or directory");
  ASSERT_FALSE(device.has_value());
  EXPECT_EQ(device.error().msg, "open /dev/null: cannot make a temporary folder in " + (d.p / "gone").string() +
                                   ": no such file or directory");
}

TEST(AtomicFile, WritesThroughLinksAndIntoPipes) {
  Dir d;
  fs::create_directory(d.p / "data");
  std::ofstream(d.p / "data/recs.tab") << "old";
  fs::create_symlink("data/recs.tab", d.p / "link.tab");    // relative, read from the link's folder
  fs::create_symlink("data/new.tab", d.p / "dangling.tab");  // to a file not made yet
  for (const char* name : {"link.tab", "dangling.tab"}) {
    auto f = sys::AtomicFile::Create((d.p / name).string());
    ASSERT_TRUE(f.has_value()) << name;
    (*f)->Out().Write(name);
    ASSERT_TRUE((*f)->Commit().has_value()) << name;
    EXPECT_TRUE(fs::is_symlink(d.p / name)) << name;  // the link stays a link
  }
  EXPECT_EQ(d.read("data/recs.tab"), "link.tab");
  EXPECT_EQ(d.read("data/new.tab"), "dangling.tab");
  EXPECT_EQ(d.count(), 3u);  // no temporary file left beside the links

  // A named pipe is written as it is (renaming over it, as over /dev/null, would replace it).
  const std::string pipe = (d.p / "pipe").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // The reading end, opened first and without waiting, holds what is written (far less than a pipe's
  // buffer), so the test needs no second thread and cannot hang.
  int rd = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rd, 0);
  {
    auto f = sys::AtomicFile::Create(pipe);
    ASSERT_TRUE(f.has_value());
    (*f)->Out().Write("through the pipe");
    EXPECT_TRUE((*f)->Commit().has_value());
  }
  char buf[64];
  ssize_t n = read(rd, buf, sizeof buf);
  close(rd);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "through the pipe");
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_EQ(d.count(), 4u);
}

// Two outputs of one command may not be one file, however each is named.
TEST(SameFile, NamesOfOneFile) {
  Dir d;
  fs::create_directory(d.p / "data");
  std::ofstream(d.p / "data/recs.tab") << "old";
  fs::create_symlink("data/recs.tab", d.p / "link.tab");
  fs::create_symlink("data/new.tab", d.p / "dangling.tab");
  fs::create_hard_link(d.p / "data/recs.tab", d.p / "hard.tab");
  const std::string at = d.p.string() + "/";
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {at + "data/recs.tab", at + "data/recs.tab", true},
      {at + "data/recs.tab", at + "data/../data/./recs.tab", true},
      {at + "link.tab", at + "data/recs.tab", true},
      {at + "hard.tab", at + "data/recs.tab", true},
      {at + "out.tab", at + "data/../out.tab", true},  // neither there yet
      {at + "dangling.tab", at + "data/new.tab", true},
      {at + "out.tab", at + "out.svg", false},
      {at + "data/recs.tab", at + "recs.tab", false},
      {at + "data/recs.tab", at + "data/new.tab", false},  // one there, one not
      {"/dev/null", "/dev/null", false},                  // a device: both writes go there
      {"/dev/stdout", "/dev/stdout", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sys::SameFile(c.a, c.b), c.same) << c.a << " " << c.b;
  auto ok = sys::DistinctOutputs({"", at + "out.tab", at + "out.svg", "", at + "./out.tab"});
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().msg, "outputs " + at + "out.tab and " + at + "./out.tab are the same file: give each output a "
                            "file of its own");
  EXPECT_TRUE(sys::DistinctOutputs({"", at + "out.tab", at + "out.svg", ""}));
}

TEST(AtomicPath, ReplacesOnlyOnCommitAndCleansItsFolder) {
  Dir d;
  const std::string path = (d.p / "ranges.gpkg").string();
  std::ofstream(path) << "old";
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  {
    auto p = sys::AtomicPath::Create(path);
    ASSERT_TRUE(p.has_value());
    // The library writes under the target's own name, with a file of its own beside it.
    EXPECT_EQ(fs::path((*p)->Temp()).filename(), "ranges.gpkg");
    std::ofstream((*p)->Temp()) << "half";
    std::ofstream((*p)->Temp() + "-journal") << "j";
    EXPECT_EQ(d.count(), 3u);  // the target, the private folder, the file that will replace the target
  }  // dropped without Commit
  EXPECT_EQ(d.read("ranges.gpkg"), "old");
  EXPECT_EQ(d.count(), 1u);

  auto p = sys::AtomicPath::Create(path);
  ASSERT_TRUE(p.has_value());
  std::ofstream((*p)->Temp()) << "new";
  std::ofstream((*p)->Temp() + ".aux.xml") << "x";
  ASSERT_TRUE((*p)->Commit().has_value());
  EXPECT_EQ(d.read("ranges.gpkg"), "new");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(d.count(), 1u);
}

TEST(AtomicPath, Refusals) {
  Dir d;
  fs::create_directory(d.p / "sub");
  struct Case {
    std::string path, msg;
  } cases[] = {
      {(d.p / "no/such/x.tif").string(), "open " + (d.p / "no/such/x.tif").string() + ": no such file or directory"},
      {(d.p / "sub").string(), "open " + (d.p / "sub").string() + ": is a directory"},
  };
  for (const Case& c : cases) {
    auto p = sys::AtomicPath::Create(c.path);
    ASSERT_FALSE(p.has_value()) << c.path;
    EXPECT_EQ(p.error().msg, c.msg);
  }
  // An input named as the output.
  std::ofstream(d.p / "in.tab") << "rows";
  auto in = sys::InFile::Open((d.p / "in.tab").string());
  ASSERT_TRUE(in.has_value());
  auto same = sys::AtomicPath::Create((d.p / "in.tab").string());
  ASSERT_FALSE(same.has_value());
  EXPECT_EQ(same.error().msg, "output " + (d.p / "in.tab").string() + " is the input " + (d.p / "in.tab").string() +
                                  ": write the output to another file");
  fs::remove(d.p / "in.tab");
  // A device is written through a folder of the system's: nothing is made beside it.
  {
    auto dev = sys::AtomicPath::Create("/dev/null");
    ASSERT_TRUE(dev.has_value()) << dev.error().msg;
    EXPECT_FALSE((*dev)->Temp().starts_with("/dev/"));
    std::ofstream((*dev)->Temp()) << "gone";
    EXPECT_TRUE((*dev)->Commit().has_value());
  }
  // Nothing written under the temporary name: the commit fails and leaves nothing.
  auto p = sys::AtomicPath::Create((d.p / "x.tif").string());
  ASSERT_TRUE(p.has_value());
  auto c = (*p)->Commit();
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().msg, "write " + (d.p / "x.tif").string() + ": no such file or directory");
  EXPECT_EQ(d.count(), 1u);  // only sub
}

TEST(Output, FullDiskIsReportedAtFlush) {
  int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  sys::Output out(fd, "/dev/full");
  out.Write("x");
  auto f = out.Flush();
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().msg, "write /dev/full: no space left on device");
  close(fd);
}

// An input is noted for the whole run, closed or not; once removed, a file made later may get its inode,
// and that file is no input.
TEST(InFile, ARemovedInputIsNoLongerOne) {
  Dir d;
  const fs::path in = d.p / "in.tab";
  std::ofstream(in) << "rows";
  struct stat was;
  ASSERT_EQ(stat(in.c_str(), &was), 0);
  {
    auto f = sys::InFile::Open(in.string());
    ASSERT_TRUE(f.has_value());
  }
  fs::remove(in);
  for (int i = 0; i < 200; i++) {
    const fs::path p = d.p / ("new" + std::to_string(i));
    std::ofstream(p) << "x";
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    if (st.st_ino != was.st_ino) continue;
    auto out = sys::AtomicFile::Create(p.string());
    EXPECT_TRUE(out.has_value()) << out.error().msg;
    return;
  }
  GTEST_SKIP() << "the file system gave the inode to none of 200 new files";
}

TEST(InFile, OpenErrors) {
  Dir d;
  auto missing = sys::InFile::Open((d.p / "records.tab").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().msg, "open " + (d.p / "records.tab").string() + ": no such file or directory");
  auto dir = sys::InFile::Open(d.p.string());
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().msg, "read " + d.p.string() + ": is a directory");
}

// Workers that run out of memory at one moment end the process with one whole line, not a line each
// woven into the others.
TEST(Terminate, WorkersFailingTogetherSayItOnce) {
  for (int round = 0; round < 20; round++) {
    Dir d;
    const std::string err = (d.p / "err.txt").string();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 2) < 0) _exit(3);
      sys::InstallSignalCleanup();
      sys::SetCommandName("ev.flip");
      std::barrier start(8);
      std::vector<std::thread> workers;
      for (int k = 0; k < 8; k++)
        workers.emplace_back([&start] {
          start.arrive_and_wait();
          throw std::bad_alloc();
        });
      for (std::thread& w : workers) w.join();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(d.read("err.txt"), "ev.flip: out of memory\n") << "round " << round;
  }
}

// A signal removes every temporary file, whenever it comes: also what a library wrote beside its own
// file in the private folder (a database's journal), and a file that another thread is making just then.
TEST(SignalCleanup, LeavesNothingBehind) {
  auto ended = [](const Dir& d, auto child) {
    const pid_t pid = fork();
    if (pid == 0) {
      sys::InstallSignalCleanup();
      child();
      _exit(0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFSIGNALED(status) && d.count() == 0;
  };
  {
    Dir d;
    EXPECT_TRUE(ended(d, [&d] {
      auto p = sys::AtomicPath::Create((d.p / "ranges.gpkg").string());
      if (!p) _exit(3);
      std::ofstream((*p)->Temp()) << "half";
      std::ofstream((*p)->Temp() + "-journal") << "j";
      raise(SIGTERM);
    })) << "the library's folder was left behind";
  }
  for (int round = 0; round < 20; round++) {
    Dir d;
    EXPECT_TRUE(ended(d, [&d] {
      std::atomic<int> made{0};
      std::thread maker([&] {
        for (;;) {
          auto f = sys::AtomicFile::Create((d.p / "out.tab").string());
          made.fetch_add(1);
        }
      });
      while (made.load() < 10) {
      }
      raise(SIGINT);  // handled on this thread, while the maker goes on
      maker.join();
    })) << "round " << round << ": a temporary file was left behind";
  }
}

// More temporary files at once than the cleanup's table holds (many workers on a big machine): a new
// one waits for a place to come free instead of being made where a signal would leave it behind.
TEST(SignalCleanup, AFullTableIsWaitedOn) {
  Dir d;
  const pid_t pid = fork();
  if (pid == 0) {
    sys::InstallSignalCleanup();
    std::vector<std::unique_ptr<sys::AtomicFile>> held;
    for (int i = 0; i < 256; i++) {  // as many as the table holds
      auto f = sys::AtomicFile::Create((d.p / ("held" + std::to_string(i))).string());
      if (!f) _exit(3);
      held.push_back(std::move(*f));
    }
    std::atomic<bool> made{false};
    std::thread maker([&] {
      auto f = sys::AtomicFile::Create((d.p / "late").string());
      if (!f) _exit(5);
      made.store(true);
      std::unique_ptr<sys::AtomicFile> keep = std::move(*f);
      for (;;) pause();
    });
    usleep(50000);
    if (made.load()) _exit(6);  // made while the table was full
    held.pop_back();
    while (!made.load()) usleep(1000);
    raise(SIGTERM);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(d.count(), 0u) << "a temporary file was left behind";
}

// A thread that sends the process SIGINT as soon as the copy over path has begun (its old text was 4 bytes).
std::thread interruptOnceCopying(const std::string& path) {
  return std::thread([path] {
    struct stat st;
    while (stat(path.c_str(), &st) != 0 || st.st_size <= 4) {
    }
    kill(getpid(), SIGINT);
  });
}

// A file with other hard links is copied over in place at Commit; an interruption during the copy waits
// for its end, so that the file is never left half new.
TEST(SignalCleanup, AnOverwriteInPlaceIsNotCutShort) {
  Dir d;
  const std::string path = (d.p / "out.tab").string();
  std::ofstream(path) << "old\n";
  fs::create_hard_link(path, d.p / "link.tab");
  const std::string text(64 << 20, 'n');
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);  // a process that waits for ever ends with SIGALRM
    sys::InstallSignalCleanup();
    auto f = sys::AtomicFile::Create(path);
    if (!f) _exit(3);
    (*f)->Out().Write(text);
    std::thread interrupt = interruptOnceCopying(path);
    (void)(*f)->Commit();
    interrupt.join();
    // On a busy machine the signal may come only after the commit; it ends the process all the same.
    for (;;) pause();
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(fs::file_size(path), text.size());
  EXPECT_EQ(fs::hard_link_count(path), 2u);
}

// Files committed together, both copied over in place: interrupted during the first copy, the second is
// still copied before the signal ends the process.
TEST(SignalCleanup, FilesCommittedTogetherAreAllPutInPlace) {
  Dir d;
  const std::string first = (d.p / "a.txt").string(), second = (d.p / "b.txt").string();
  for (const std::string& p : {first, second}) {
    std::ofstream(p) << "old\n";
    fs::create_hard_link(p, p + ".link");
  }
  const std::string text(64 << 20, 'n');
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);  // a process that waits for ever ends with SIGALRM
    sys::InstallSignalCleanup();
    auto a = sys::AtomicFile::Create(first);
    auto b = sys::AtomicFile::Create(second);
    if (!a || !b) _exit(3);
    (*a)->Out().Write(text);
    (*b)->Out().Write(text);
    std::thread interrupt = interruptOnceCopying(first);
    (void)sys::AtomicFile::CommitAll({a->get(), b->get()});
    interrupt.join();
    for (;;) pause();  // as above: the signal may come after the commit
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(fs::file_size(first), text.size());
  EXPECT_EQ(fs::file_size(second), text.size());
}

}  // namespace
