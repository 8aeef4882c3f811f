// Shards and their merge, end to end: the built binary on generated data, parts merged and compared byte
// for byte with the whole run.
#include "flip/partial.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "gen/gen.h"
#include "harness.h"

namespace {

using Args = std::vector<std::string>;

Args operator+(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Rows of a tree none of whose terminals has records: it has no resolved node.
const char* kBareTree = "bare\tb0\t-1\t1\t\nbare\tb1\tb0\t1\tnowhere one\nbare\tb2\tb0\t1\tnowhere two\n";

void generate(const harness::Scratch& dir, const gen::Plan& plan, bool bare) {
  ASSERT_TRUE(gen::Write(plan, dir.Dir().string()));
  if (bare) dir.Put("trees.tab", dir.Get("trees.tab") + kBareTree);
}

std::string part(int k) { return "parts/s" + std::to_string(k) + ".part"; }

// Runs shards 1..m of a search into parts/, the even ones on a single core.
void runShards(const harness::Scratch& dir, const Args& search, int m) {
  std::filesystem::remove_all(dir.Dir() / "parts");
  std::filesystem::create_directory(dir.Dir() / "parts");
  for (int k = 1; k <= m; k++) {
    const Args args = Args{"ev.flip"} + search + Args{"--shard", std::to_string(k) + "/" + std::to_string(m),
                                                       "-o", part(k)};
    harness::Outcome o = k % 2 ? harness::Run(dir.Dir(), args) : harness::RunOnOneCore(dir.Dir(), args);
    ASSERT_EQ(o.code, 0) << o.err;
    ASSERT_EQ(o.out, "");
  }
}

TEST(Shards, MergedEqualTheWholeRun) {
  struct Case {
    const char* name;
    gen::Plan plan;
    bool bare;
    Args search;
  } cases[] = {
      // Five trees (the last without resolved nodes) of three processes: 15 pairs, so 50 shards leave
      // most of them empty and 7 cut trees in the middle.
      {"set of trees", {24, 200, gen::Shape::Balanced, 4, 21, 3}, true, {"--seed", "9", "-p", "3", "-r", "4"}},
      // One tree of many processes whose equally cheap answers (17 of them, "or" among them) come from
      // many processes and must be folded in their order.
      {"one tree", {12, 60, gen::Shape::Balanced, 1, 5, 3, true}, false, {"--seed", "3", "-p", "24", "-r", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::Scratch dir;
    generate(dir, c.plan, c.bare);
    harness::Outcome whole = harness::Run(dir.Dir(), Args{"ev.flip"} + c.search);
    ASSERT_EQ(whole.code, 0) << whole.err;
    ASSERT_NE(whole.out, "");
    for (int m : {1, 2, 3, 7, 50}) {
      SCOPED_TRACE("M = " + std::to_string(m));
      runShards(dir, c.search, m);
      harness::Outcome merged = harness::Run(dir.Dir(), {"ev.merge", "parts"});
      ASSERT_EQ(merged.code, 0) << merged.err;
      EXPECT_EQ(merged.out, whole.out);
      // Files named one by one, in any order, and an output file.
      Args files;
      for (int k = m; k >= 1; k--) files.push_back(part(k));
      merged = harness::Run(dir.Dir(), Args{"ev.merge", "-o", "merged.tab"} + files);
      ASSERT_EQ(merged.code, 0) << merged.err;
      EXPECT_EQ(dir.Get("merged.tab"), whole.out);
    }
  }
}

// An answer reduced to what the fold looks at: a cost, and a key that equal answers share.
struct Answer {
  double cost;
  int key;
  std::string id;
  double Cost() const { return cost; }
  bool IsDiff(const Answer& b) const { return key != b.key; }
  bool operator==(const Answer&) const = default;
};

std::vector<Answer> foldAll(const std::vector<std::vector<Answer>>& lists) {
  std::vector<Answer> best;
  for (std::vector<Answer> x : lists) flip::Fold(best, std::move(x));
  return best;
}

TEST(Shards, FoldingGroupsOfListsGivesTheFoldOfAll) {
  // Workers' lists in order: cheaper lists replace, equal ones add their new answers (the first of equal
  // answers keeps its name), dearer ones drop.
  const std::vector<std::vector<Answer>> lists = {
      {{5, 1, "0.0"}},
      {{4, 2, "1.3"}, {4, 3, "1.7"}},
      {{4, 3, "2.1"}, {4, 4, "2.2"}},
      {{6, 5, "3.0"}},
      {{4, 2, "4.4"}, {4, 6, "4.9"}},
      {{4, 6, "5.0"}},
  };
  const std::vector<Answer> want = {{4, 2, "1.3"}, {4, 3, "1.7"}, {4, 4, "2.2"}, {4, 6, "4.9"}};
  EXPECT_EQ(foldAll(lists), want);
  // Every cut of the lists into contiguous groups, each folded first, as shards do.
  const size_t n = lists.size();
  for (unsigned cuts = 0; cuts < (1u << (n - 1)); cuts++) {
    std::vector<std::vector<Answer>> groups;
    std::vector<std::vector<Answer>> group;
    for (size_t i = 0; i < n; i++) {
      group.push_back(lists[i]);
      if (i + 1 == n || (cuts >> i & 1)) {
        groups.push_back(foldAll(group));
        group.clear();
      }
    }
    EXPECT_EQ(foldAll(groups), want) << "cuts " << cuts;
  }
}

TEST(Shards, ShardRangesCoverThePairsInOrder) {
  for (int64_t pairs : {0, 1, 15, 24, 1000}) {
    for (int m : {1, 2, 3, 7, 50}) {
      int64_t at = 0, smallest = pairs, largest = 0;
      for (int k = 1; k <= m; k++) {
        auto [first, last] = flip::ShardRange(pairs, k, m);
        EXPECT_EQ(first, at) << pairs << " " << k << "/" << m;
        smallest = std::min(smallest, last - first);
        largest = std::max(largest, last - first);
        at = last;
      }
      EXPECT_EQ(at, pairs);
      EXPECT_LE(largest - smallest, 1) << pairs << " " << m;
    }
  }
}

// A finished 3-shard run in parts/ and its whole table, for the refusals.
struct Run3 {
  harness::Scratch dir;
  Args search = {"--seed", "5", "-p", "2", "-r", "3"};
  std::string whole;
  Run3() {
    generate(dir, {16, 120, gen::Shape::Balanced, 3, 31}, false);
    whole = harness::Run(dir.Dir(), Args{"ev.flip"} + search).out;
    runShards(dir, search, 3);
  }
};

TEST(Shards, MergeRefusesWritingNothing) {
  Run3 r;
  const std::string s2 = r.dir.Get(part(2));
  ASSERT_NE(s2, "");
  // Other runs' second shards, each in a file of its own.
  auto other = [&](const std::string& name, const Args& search, const std::string& shard = "2/3") {
    harness::Outcome o = harness::Run(r.dir.Dir(), Args{"ev.flip"} + search + Args{"--shard", shard, "-o", name});
    ASSERT_EQ(o.code, 0) << o.err;
  };
  other("seed.part", {"--seed", "6", "-p", "2", "-r", "3"});
  other("reps.part", {"--seed", "5", "-p", "2", "-r", "4"});
  other("four.part", r.search, "2/4");
  {
    harness::Scratch moved;
    generate(moved, {16, 120, gen::Shape::Balanced, 3, 32}, false);
    harness::Outcome o = harness::Run(moved.Dir(), Args{"ev.flip"} + r.search + Args{"--shard", "2/3", "-o", "x.part"});
    ASSERT_EQ(o.code, 0) << o.err;
    r.dir.Put("inputs.part", moved.Get("x.part"));
  }
  r.dir.Put("twice.part", s2);
  r.dir.Put("cut.part", s2.substr(0, s2.size() - 30));
  r.dir.Put("noend.part", s2.substr(0, s2.rfind("end ")));
  // Cut inside a line of the header, of a set, of an answer: cut short too, not damaged.
  const std::vector<std::string> cutLines = {"\nseed ", "\nset ", "\nanswer "};
  for (size_t i = 0; i < cutLines.size(); i++)
    r.dir.Put("cut" + std::to_string(i) + ".part", s2.substr(0, s2.find(cutLines[i]) + cutLines[i].size() + 2));
  std::string flipped = s2;
  flipped[flipped.rfind("\r\n", flipped.rfind("end ")) - 2] ^= 1;  // in the last row
  r.dir.Put("flipped.part", flipped);
  r.dir.Put("other.part", "Tree\tID\tNode\tEvent\tSet\r\n");
  r.dir.Put("nothing.part", "");  // a shard into a redirection, stopped before it wrote
  std::filesystem::create_directory(r.dir.Dir() / "empty");
  r.dir.Put("empty/notes.txt", "x\n");

  const std::string s1 = part(1), s3 = part(3), p2 = part(2);
  struct Case {
    Args parts;
    std::string err;
  } cases[] = {
      {{s1, s3}, "ev.merge: shard 2/3 missing from the parts given\n"},
      {{s1}, "ev.merge: shards 2/3, 3/3 missing from parts/s1.part\n"},
      {{"parts", "twice.part"}, "ev.merge: shard 2/3 twice: parts/s2.part and twice.part\n"},
      {{s1, "seed.part", s3}, "ev.merge: parts/s1.part and seed.part hold different seeds (5; 6)\n"},
      {{s1, "reps.part", s3},
       "ev.merge: parts/s1.part and reps.part hold different options (-p 2 -r 3 -m 25 -c 360 -f 2 -z 0 "
       "--sympSize 0 --vic 1 --symp 1 --point 1 --found 1; -p 2 -r 4 -m 25 -c 360 -f 2 -z 0 --sympSize 0 "
       "--vic 1 --symp 1 --point 1 --found 1)\n"},
      {{s1, "four.part", s3}, "ev.merge: parts/s1.part and four.part hold different numbers of shards (3; 4)\n"},
      {{s1, "cut.part", s3}, "ev.merge: cut.part: truncated partial result (rows cut short)\n"},
      {{s1, "noend.part", s3}, "ev.merge: noend.part: truncated partial result (no end line)\n"},
      {{s1, "cut0.part", s3}, "ev.merge: cut0.part: truncated partial result (no end line)\n"},
      {{s1, "cut1.part", s3}, "ev.merge: cut1.part: truncated partial result (no end line)\n"},
      {{s1, "cut2.part", s3}, "ev.merge: cut2.part: truncated partial result (no end line)\n"},
      {{s1, "flipped.part", s3}, "ev.merge: flipped.part: damaged partial result (its check sum does not match)\n"},
      {{s1, "other.part", s3}, "ev.merge: other.part: not a partial result of ev.flip --shard\n"},
      {{s1, "nothing.part", s3},
       "ev.merge: nothing.part: empty file, not a partial result (was its shard stopped before it wrote one?)\n"},
      {{s1, "gone.part", s3}, "ev.merge: open gone.part: no such file or directory\n"},
      {{"empty"}, "ev.merge: empty holds no partial result (no file named *.part)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parts[1 % c.parts.size()]);
    r.dir.Put("out.tab", "earlier\n");
    harness::Outcome o = harness::Run(r.dir.Dir(), Args{"ev.merge", "-o", "out.tab"} + c.parts);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(r.dir.Get("out.tab"), "earlier\n");
    o = harness::Run(r.dir.Dir(), Args{"ev.merge"} + c.parts);
    EXPECT_EQ(o.out, "");
  }
  // The inputs differ: the message names both files and both fingerprints.
  harness::Outcome o = harness::Run(r.dir.Dir(), {"ev.merge", s1, "inputs.part", s3});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err.rfind("ev.merge: parts/s1.part and inputs.part hold different inputs (records ", 0), 0u) << o.err;
  // A part is no output.
  o = harness::Run(r.dir.Dir(), {"ev.merge", "-o", s3, "parts"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "ev.merge: output parts/s3.part is the input parts/s3.part: write the output to another file\n");
  // An option after the parts would be read as a part: a usage error that says so, nothing written.
  r.dir.Put("out.tab", "earlier\n");
  o = harness::Run(r.dir.Dir(), {"ev.merge", "parts", "-o", "out.tab"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err.substr(0, o.err.find('\n')), "\"-o\" after the part \"parts\" is not read as an option, nor what "
                                                 "follows it: give the options before the part");
  EXPECT_EQ(r.dir.Get("out.tab"), "earlier\n");
  // Nothing to merge is a usage error.
  o = harness::Run(r.dir.Dir(), {"ev.merge"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err.rfind("usage: ranmor ev.merge [-o|--output file] part...\n", 0), 0u) << o.err;
  // The parts themselves were fine all along.
  o = harness::Run(r.dir.Dir(), {"ev.merge", s1, p2, s3});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, r.whole);
}

TEST(Shards, ACompleteShardIsNotRunAgain) {
  Run3 r;
  const Args again = Args{"ev.flip"} + r.search + Args{"--shard", "2/3", "-o", part(2)};
  const auto stamp = [&] { return std::filesystem::last_write_time(r.dir.Dir() / part(2)); };
  const auto before = stamp();
  const std::string text = r.dir.Get(part(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  harness::Outcome o = harness::Run(r.dir.Dir(), again);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "ev.flip: shard 2/3 is already complete in parts/s2.part; not run again\n");
  EXPECT_EQ(stamp(), before);
  // A cut part, or one of other options, is run again and replaced.
  r.dir.Put(part(2), text.substr(0, text.size() / 2));
  o = harness::Run(r.dir.Dir(), again);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(r.dir.Get(part(2)), text);
  o = harness::Run(r.dir.Dir(), Args{"ev.flip", "--seed", "5", "-p", "2", "-r", "2", "--shard", "2/3", "-o", part(2)});
  EXPECT_EQ(o.err, "");
  EXPECT_NE(r.dir.Get(part(2)), text);
}

TEST(Shards, AShardIntoAPipeIsWritten) {
  // The check for a part already complete must not read a pipe the shard is to write: it waited there
  // for ever. timeout ends such a wait with status 124.
  Run3 r;
  const std::string shard = harness::Binary() + " ev.flip --seed 5 -p 2 -r 3 --shard 2/3 -o ";
  struct Case {
    const char* what;
    std::string cmd;
  } cases[] = {
      {"standard output into a pipe", "timeout 20 " + shard + "/dev/stdout | cat >got.part"},
      {"a named pipe", "mkfifo fifo && { cat fifo >got.part & } && timeout 60 " + shard + "fifo; s=$?; wait; exit $s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(r.dir.Dir() / "fifo");
    std::filesystem::remove(r.dir.Dir() / "got.part");
    const int status = std::system(("cd " + r.dir.Dir().string() + " && " + c.cmd).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(r.dir.Get("got.part"), r.dir.Get(part(2)));
  }
}

TEST(Shards, APartFromAPipeIsRefusedAsSuch) {
  // ev.merge reads a part more than once: from a pipe it found nothing the second time and said the part
  // was no partial result. A file given as standard input is a file.
  Run3 r;
  const std::string merge = harness::Binary() + " ev.merge parts/s1.part /dev/stdin parts/s3.part";
  const int piped = std::system(("cd " + r.dir.Dir().string() + " && cat " + part(2) + " | " + merge +
                                 " >out.tab 2>err.txt").c_str());
  EXPECT_EQ(WEXITSTATUS(piped), 1);
  EXPECT_EQ(r.dir.Get("err.txt"), "ev.merge: /dev/stdin: not a regular file (a pipe or a device): ev.merge reads "
                                  "each part more than once; save the part to a file first\n");
  EXPECT_EQ(r.dir.Get("out.tab"), "");
  const int redirected =
      std::system(("cd " + r.dir.Dir().string() + " && " + merge + " <" + part(2) + " >out.tab 2>err.txt").c_str());
  EXPECT_EQ(WEXITSTATUS(redirected), 0) << r.dir.Get("err.txt");
  EXPECT_EQ(r.dir.Get("out.tab"), r.whole);
}

TEST(Shards, ManyPartsMergeUnderALimitOfOpenFiles) {
  // Every part was held open to the end: more parts than the limit of open files (1,024 is common) could
  // not be merged ("too many open files"). 40 parts under a limit of 32.
  Run3 r;
  runShards(r.dir, r.search, 40);
  const int status = std::system(("cd " + r.dir.Dir().string() + " && ulimit -n 32 && " + harness::Binary() +
                                  " ev.merge -o out.tab parts 2>err.txt").c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0) << r.dir.Get("err.txt");
  EXPECT_EQ(r.dir.Get("out.tab"), r.whole);
}

TEST(Shards, RunsRecordVersionSeedOptionsAndInputs) {
  Run3 r;
  harness::Outcome o = harness::Run(r.dir.Dir(), Args{"ev.flip", "-v", "-o", "t.tab"} + r.search);
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string first = o.out.substr(0, o.out.find('\n'));
  // The partial result holds the same record.
  const std::string p = r.dir.Get(part(1));
  auto value = [&](const std::string& key) {
    const size_t at = p.find("\n" + key + " ") + key.size() + 2;
    return p.substr(at, p.find('\n', at) - at);
  };
  EXPECT_EQ(first, "Run: ranmor " + value("version") + ", seed 5, options " + value("options") + ", inputs " +
                       value("inputs"));
  EXPECT_EQ(value("options"), "-p 2 -r 3 -m 25 -c 360 -f 2 -z 0 --sympSize 0 --vic 1 --symp 1 --point 1 --found 1");
  const std::regex inputs("records ([0-9a-f]{16}) trees ([0-9a-f]{16}) raster ([0-9a-f]{16})");
  std::smatch was, now;
  const std::string before = value("inputs");
  ASSERT_TRUE(std::regex_match(before, was, inputs)) << before;
  // Another record file: other fingerprints of records and raster; the trees' stays.
  r.dir.Put("records.tab", r.dir.Get("records.tab") + "extra\t10\t10\r\n");
  o = harness::Run(r.dir.Dir(), Args{"ev.flip", "-v", "-o", "t.tab"} + r.search);
  ASSERT_EQ(o.code, 0) << o.err;
  const std::string line = o.out.substr(0, o.out.find('\n'));
  const std::string after = line.substr(line.find(", inputs ") + 9);
  ASSERT_TRUE(std::regex_match(after, now, inputs)) << line;
  EXPECT_NE(now[1], was[1]);
  EXPECT_EQ(now[2], was[2]);
  EXPECT_NE(now[3], was[3]);
}

TEST(Shards, BadShardArguments) {
  harness::Scratch dir;
  generate(dir, {8, 40, gen::Shape::Balanced, 1, 41}, false);
  struct Case {
    Args args;
    std::string err;
  } cases[] = {
      {{"--seed", "1", "--shard", "0/3"}, "ev.flip: invalid shard 0/3: want K/M with 1 <= K <= M\n"},
      {{"--seed", "1", "--shard", "4/3"}, "ev.flip: invalid shard 4/3: want K/M with 1 <= K <= M\n"},
      {{"--seed", "1", "--shard", "3"}, "ev.flip: invalid shard 3: want K/M with 1 <= K <= M\n"},
      {{"--seed", "1", "--shard", "1/x"}, "ev.flip: invalid shard 1/x: want K/M with 1 <= K <= M\n"},
      {{"--shard", "1/3"}, "ev.flip: --shard needs --seed: shards must draw the same streams\n"},
  };
  for (const Case& c : cases) {
    harness::Outcome o = harness::Run(dir.Dir(), Args{"ev.flip", "-o", "x.part"} + c.args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, c.err);
    EXPECT_FALSE(dir.Has("x.part"));
  }
}

TEST(Shards, AnInterruptedShardLeavesNothingMergeTakes) {
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig);
    Run3 r;
    std::filesystem::remove(r.dir.Dir() / part(2));
    const std::string cmd = "cd " + r.dir.Dir().string() + " && exec " + harness::Binary() +
                            " ev.flip --seed 5 -p 2 -r 100000 --shard 2/3 -o " + part(2) + " >/dev/null 2>&1";
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(r.dir.Has(part(2)));
    harness::Outcome o = harness::Run(r.dir.Dir(), {"ev.merge", "parts"});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "ev.merge: shard 2/3 missing from parts\n");
    EXPECT_EQ(o.out, "");
  }
}

}  // namespace
