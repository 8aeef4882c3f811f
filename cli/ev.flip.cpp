// ev.flip: searches every tree for its cheapest reconstructions and writes them as one reconstruction
// table.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "events/events.h"
#include "flip/flip.h"
#include "flip/partial.h"
#include "raster/raster.h"
#include "sys/sys.h"
#include "task/task.h"

namespace {

// Every tried code by DownPass instead of the fast evaluation: the two must give the same table, which
// the tests and the benchmarks check. Not in the help: it only makes the search slower.
bool plainPath = false;

// --seed when not given: a given 0 is refused like any other seed below 1, not taken as no seed.
constexpr int64_t kNoSeed = std::numeric_limits<int64_t>::min();

// --shard K/M: empty for the whole run.
std::string shardText;

const char* kHead = R"(
Ev.flip uses the flipping algorithm to search, for each tree, the most
parsimonious biogeographic history under the geographically explicit event
model, for the given data and trees.

The result is printed in the standard output as a tab-delimited table with
the following columns:

    Tree
      Identifier of the tree.

    ID
      Identifier of the reconstruction: the number of the process and of the
      replicate that found it, joined by a point, or 'or' for the initial
      reconstruction.

    Node
      Identifier of an internal node of the tree.

    Event
      Event of the node: 'v' for vicariance, 's' for sympatry, 'p' for point
      sympatry, 'f' for a founder event, and '*' for a node without event.

    Set
      For a sympatry that keeps one descendant's range, a point sympatry or a
      founder event, the descendant whose range is kept by the ancestor; '*'
      otherwise.

Options are:

)";

const char* kMiddle = R"(    -m number
    --random number
      Sets the probability, as a percentage, of randomly modifying a node of
      the initial reconstruction at the start of each replicate. Default = 25.

    --found number
    --point number
    --symp number
    --vic number
      Sets the cost of a given type of event. Event costs should be greater
      than 0. Default = 1.

    -o file
    --output file
      Set the output file, instead of the standard output.

    -p number
    --procs number
      Sets the number of parallel processes of the search. By default it uses
      twice the number of available processors.

)";

const char* kTail = R"(    -r number
    --replicates number
      Sets the number of replicates for each process. Default = 100.

    -v
    --verbose
      If set, prints the progress of the search on the standard output.

)";

const char* kSeed = R"(    --seed number
      If set to 1 or more, every process draws its random numbers from its
      own stream derived from this number, and the trees are written in the
      order of the trees file, so two runs with the same data, options and
      seed write the same table on any machine. With a seed, the default
      number of processes is 16 instead of twice the available processors.

    --shard K/M
      With --seed, does only part K of M of the search, so that M jobs (of a
      cluster's job array, say) can share it; ev.merge joins their results
      into the very table the whole run writes. The work is the list of
      (tree, process) pairs, trees in the order of the trees file and
      processes in order within a tree, cut into M contiguous parts of
      near-equal size. The shard writes a partial result instead of a table
      (see below). When the output file already holds the complete partial
      result of this very shard (same seed, options and inputs), the shard is
      not run again, so a whole array can be resubmitted after a time-out.

With -v, the first line printed records the run: the version of ranmor, the
seed, the options that change the result, and a fingerprint (a 64-bit FNV-1a
digest) of records.tab, trees.tab and the raster built from them.

A partial result is a text file of lines ending in a line feed:

    ranmor partial result 1
    version V             the version of ranmor that wrote it
    seed N
    shard K M
    work T P F L          trees, processes per tree, and the pairs F to L - 1
    options ...           the options that change the result
    inputs ...            the fingerprints of the inputs

then, for every tree the shard touched, in the order of the trees file:

    tree I F L N S        the tree's position in the trees file (from 0), its
                          processes F to L - 1, N answers and S sets
    set W i:x ...         S times: a pixel set of W 16-bit words, as its
                          non-empty 64-bit words (number i, hexadecimal x)
    answer ID C E O:F,... R
                          N times: the answer's identifier, its total cost
                          as an exact hexadecimal number, its event code at
                          every node, the sets (numbers from 0) of the ranges
                          of its sympatry nodes in node order ('-' for none),
                          and the length R in bytes of its rows, which follow:
                          the rows of the reconstruction table

and last "end D", with D the digest of all the lines before it: a part
without it is not complete.
)";

// The options that change what the search finds, in one fixed form.
std::string resultOptions(const flip::Params& p) {
  // The counts come from p, after defaults and range rules were applied, so two spellings of the
  // same search give the same text: -m 150 and -m 10 are both recorded as "-m 10". The
  // floating-point values print in the shortest form that reads back to the same double, so
  // differing values give differing text.
  std::string s = fmt::format("-p {} -r {} -m {} -c {} -f {} -z {} --sympSize {} --vic {} --symp {} "
                              "--point {} --found {}",
                              p.Procs, p.Replicates, p.Random, opt.numCols, opt.numFill, opt.szExtra,
                              opt.sympSize, opt.VicCost, opt.SympCost, opt.PointCost, opt.FoundCost);
  // The seed and the shard are left out because RunInfo carries them in fields of their own.
  if (opt.brlen) s += " -b";
  return s;
}

// Joins the digests of the two input files with that of the raster in one line, and stops at the
// first file that cannot be hashed. The files are read again from the current directory; the
// raster is the one already built, so its digest also reflects the columns and fill used for it.
sys::Result<std::string> inputsFingerprint(const raster::Raster& ras) {
  auto records = flip::HashFile("records.tab");
  if (!records) return std::unexpected(records.error());
  auto trees = flip::HashFile("trees.tab");
  if (!trees) return std::unexpected(trees.error());
  // Sixteen digits with leading zeros, so that each digest has the same width: 255 becomes
  // 00000000000000ff.
  auto hex = [](uint64_t v) { return fmt::format("{:016x}", v); };
  return "records " + hex(*records) + " trees " + hex(*trees) + " raster " + hex(flip::HashRaster(ras));
}

// More processes than this would only fill memory with worker slots before the search starts.
constexpr int64_t kMaxProcs = int64_t{1} << 20;

// Runs in stages whose order matters: options are checked before the output is opened, the output
// is opened before the data are loaded, and Commit comes last, after the search and the flush. A
// failure returns before Commit.
int run(cmdapp::Command& cmd, const std::vector<std::string>& args) {
  refuseOptionsAfter(cmd, args, "", "-b, -v and -q take no value");
  if (!eventCostsValid()) return cmdapp::Failure(cmd, "event costs should be greater than 0");
  if (!sizesValid()) return cmdapp::Failure(cmd, kSizesInvalid);
  const bool seeded = opt.seed != kNoSeed;
  if (seeded && opt.seed < 1) return cmdapp::Failure(cmd, "the seed should be 1 or more");
  // Checked here because the value is narrowed to int further down. Zero and negative numbers
  // pass: they select the default number of processes.
  if (opt.numProc > kMaxProcs)
    return cmdapp::Failure(cmd, "invalid number of processes: " + std::to_string(opt.numProc) +
                                    " (must be at most " + std::to_string(kMaxProcs) + ")");
  // Both values are 64-bit options that are later cast to int, so one that does not fit has to be
  // refused before the cast could change it.
  for (auto [what, v] : {std::pair{"number of replicates", opt.numReps}, std::pair{"random percentage", opt.numRand}})
    if (auto ok = checkFitsInt(what, v); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  std::optional<std::pair<int, int>> shard;
  if (!shardText.empty()) {
    auto k = flip::ParseShard(shardText);
    if (!k) return cmdapp::Failure(cmd, k.error().msg);
    // Without a seed, each job would search with random numbers of its own, and the parts could
    // not be joined into the table of one run.
    if (!seeded) return cmdapp::Failure(cmd, "--shard needs --seed: shards must draw the same streams");
    shard = *k;
  }

  // Opened before the data are read, so that an unusable output path fails at once and not after a
  // long search. A null file means standard output; out refers into file, which therefore has to
  // live until the end of the run.
  auto opened = openOutput();
  if (!opened) return cmdapp::Failure(cmd, opened.error().msg);
  std::unique_ptr<sys::AtomicFile> file = std::move(*opened);
  sys::Output& out = file ? file->Out() : sys::Stdout();

  auto a = loadAnalysis(opt.numCols, opt.numFill);
  if (!a) return cmdapp::Failure(cmd, a.error().msg);
  warnTrees(cmd, **a, false);
  // Both are references into the loaded analysis, which has to outlive the search and the write
  // callback that use them.
  const raster::Raster& ras = (*a)->ras;
  const std::vector<tree::Tree>& trees = (*a)->trees;

  flip::Params p;
  // Left unset without --seed; the choice of the number of processes and the text of the run line
  // depend on that.
  if (seeded) p.Seed = static_cast<uint64_t>(opt.seed);
  p.Replicates = opt.numReps < 1 ? flip::kDefaultReplicates : static_cast<int>(opt.numReps);
  // The seeded default is a constant because the number of processes is part of the result: taken
  // from the processors, the same seed would give different tables on different machines. Without
  // a seed, 4 processors give 8 processes.
  if (opt.numProc >= 1)
    p.Procs = static_cast<int>(opt.numProc);
  else
    p.Procs = p.Seed ? flip::kSeededProcs : 2 * task::Processors();
  // Outside 0 .. 100 the perturbation acts as 10: recorded as what it does.
  p.Random = opt.numRand < 0 || opt.numRand > 100 ? 10 : static_cast<int>(opt.numRand);
  p.Verbose = opt.verbose;
  p.Plain = plainPath;
  p.Progress = !opt.verbose && sys::StderrIsTerminal();

  flip::RunInfo info;
  info.Version = RANMOR_VERSION;
  // 0 records a run without a seed; it cannot be mistaken for a real one, since given seeds start
  // at 1.
  info.Seed = p.Seed.value_or(0);
  info.Trees = static_cast<int64_t>(trees.size());
  info.Procs = p.Procs;
  info.Options = resultOptions(p);
  if (shard) std::tie(info.Shard, info.Shards) = *shard;
  // Hashing reads both input files again, so it is done only when the fingerprint is used: in the
  // run line of -v, or in a partial result.
  if (p.Verbose || shard) {
    auto inputs = inputsFingerprint(ras);
    if (!inputs) return cmdapp::Failure(cmd, inputs.error().msg);
    info.Inputs = *inputs;
  }
  // This has to follow the filling of info, fingerprint included, because the existing part is
  // compared with it, and has to precede the PartWriter. A shard sent to standard output has no
  // earlier result to find and is run each time.
  if (shard && file && flip::PartDone(opt.outFile, info)) {
    // Nothing was written: dropping the output leaves the complete part as it is.
    std::fputs(fmt::format("{}: shard {}/{} is already complete in {}; not run again\n", cmd.Name(),
                           info.Shard, info.Shards, opt.outFile)
                   .c_str(),
               stderr);
    // Success, so that a resubmitted job array counts the finished shard as done.
    return 0;
  }
  if (p.Verbose) {
    std::string seed = p.Seed ? std::to_string(*p.Seed) : std::string("none (the clock)");
    std::string s = fmt::format("Run: ranmor {}, seed {}, options {}, inputs {}", info.Version, seed,
                                info.Options, info.Inputs);
    if (shard) s += fmt::format(", shard {}/{}", info.Shard, info.Shards);
    sys::Stdout().Write(s + "\n");
    (void)sys::Stdout().Flush();
  }

  // The trees and workers this run searches: all, or the pairs of one shard.
  const int64_t procs = p.Procs;
  // The pairs are numbered tree * procs + process, and lo to hi - 1 are the ones to do. The
  // product is taken in 64 bits.
  int64_t lo = 0, hi = info.Trees * procs;
  if (shard) std::tie(lo, hi) = flip::ShardRange(info);
  // With 16 processes, pairs 10 to 39 (hi = 40) touch trees 0 to 2: 10 / 16 = 0 and 39 / 16 + 1 =
  // 3. The test for an empty range matters in the middle of a tree: with lo = hi = 20 the formula
  // alone would give 2 and start tree 1 with no process.
  const int64_t firstTree = lo / procs, endTree = hi > lo ? (hi - 1) / procs + 1 : firstTree;
  p.Workers = hi - lo;

  std::optional<flip::PartWriter> part;
  if (shard) part.emplace(out, info);
  // Shared by all trees, so that the column names are asked for once, with the first
  // reconstruction of the table.
  bool head = true;
  events::Recons scratch;
  // Receives the answers found for a tree. It captures locals by reference, so the search has to
  // end before they do. f.Tree is the position in the whole list of trees, as passed to Start, and
  // not one counted from firstTree.
  auto write = [&](const flip::Found& f) {
    // An infinite total hides every other node's cost: no change there can lower it, so the climb keeps
    // whatever events it met, and all of them tie.
    if (!opt.quiet && !f.List.empty() && !std::isfinite(f.List.front().Cost()))
      cmdapp::WriteError(fmt::format("{}: warning: tree {}: every reconstruction found costs {} (a change over a "
                                     "branch of length 0 with -b, or an infinite cost), so the search cannot "
                                     "compare them\n",
                                     cmd.Name(), trees[static_cast<size_t>(f.Tree)].ID, f.List.front().Cost()));
    if (part) {
      part->Tree(f);
      return;
    }
    // The stored answers are rebuilt one after another from the tree's initial reconstruction into
    // the same scratch object.
    for (const flip::Stored& s : f.List) {
      s.Restore(*f.Initial, scratch);
      scratch.Write(out, head);
      head = false;
    }
  };

  {
    // The block ends the search object before the part is finished and the output flushed.
    flip::Search search(static_cast<int>(endTree - firstTree), p, &sys::Stdout(), write);
    for (int64_t t = firstTree; t < endTree; t++) {
      const tree::Tree& tr = trees[static_cast<size_t>(t)];
      events::Recons init = events::OR(ras, tr, opt.szExtra, opt.sympSize, opt.brlen);
      // The costs have to be set before Start, which takes the reconstruction over.
      init.SetCosts(opt.VicCost, opt.SympCost, opt.PointCost, opt.FoundCost);
      // Clips the range to this tree, as process numbers within it. With 16 processes and pairs 10
      // to 39, tree 0 gets 10 to 15, tree 1 gets 0 to 15 and tree 2 gets 0 to 7.
      const int first = static_cast<int>(std::max(lo, t * procs) - t * procs);
      const int last = static_cast<int>(std::min(hi, (t + 1) * procs) - t * procs);
      search.Start(std::move(init), static_cast<int>(t), first, last);
    }
    search.Finish();
  }
  // Closes the partial result after its last tree and before Commit, since a part without its end
  // line does not count as complete.
  if (part) part->Finish();

  // Standard output first: when the progress lines could not be written, the run failed, and the file it
  // would replace stays as it was.
  if (auto ok = sys::Stdout().Flush(); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  if (file) {
    if (auto ok = file->Commit(); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  }
  return 0;
}

}  // namespace

// The command is allocated here and passes to the caller. The long and short names of an option
// share one variable and have to keep the same default.
cmdapp::Command* EvFlipCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine =
      "ev.flip [-b|--brlen] [-c|--columns number] [-f|--fill number]\n\t[-m|--random number] [--found number] "
      "[--point number] [--symp number]\n\t[--vic number] [-o|--output file] [-p|--procs number]\n\t[-q|--quiet] "
      "[-r|--replicates number] [--seed number] [--shard K/M]\n\t[-v|--verbose] [-z|--size number] [-sympSize number]";
  c->Short = "flip search with four events";
  // The size options end without a blank line, unlike the other sections, hence the extra line
  // feed before the seed section.
  c->Long = std::string(kHead) + kHelpRasterOptions + kMiddle + kHelpQuiet + kTail + kHelpSizeOptions + "\n" + kSeed + "\t";
  setRasterFlags(*c);
  setEventFlags(*c);
  c->Flag.String(&opt.outFile, "output", "");
  c->Flag.String(&opt.outFile, "o", "");
  // 0 means not chosen: run picks the number, which depends on whether there is a seed.
  c->Flag.Int(&opt.numProc, "procs", 0);
  c->Flag.Int(&opt.numProc, "p", 0);
  c->Flag.Int(&opt.numRand, "random", 25);
  c->Flag.Int(&opt.numRand, "m", 25);
  c->Flag.Int(&opt.numReps, "replicates", 100);
  c->Flag.Int(&opt.numReps, "r", 100);
  c->Flag.Bool(&opt.verbose, "verbose", false);
  c->Flag.Bool(&opt.verbose, "v", false);
  c->Flag.Int(&opt.seed, "seed", kNoSeed);
  c->Flag.String(&shardText, "shard", "");
  c->Flag.Bool(&plainPath, "plain", false);
  setQuietFlag(*c);
  return c;
}
