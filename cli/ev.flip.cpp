// ev.flip: searches every tree for its cheapest reconstructions and writes them as one reconstruction
// table.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "events/events.h"
#include "flip/flip.h"
#include "raster/raster.h"
#include "sys/sys.h"
#include "task/task.h"

namespace {

// Every tried code by DownPass instead of the fast evaluation: the two must give the same table, which
// the tests and the benchmarks check. Not in the help: it only makes the search slower.
bool plainPath = false;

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
)";

// More processes than this would only fill memory with worker slots before the search starts.
constexpr int64_t kMaxProcs = int64_t{1} << 20;

int run(cmdapp::Command& cmd, const std::vector<std::string>&) {
  if (!eventCostsValid()) return cmdapp::Failure(cmd, "event costs should be greater than 0");
  if (opt.seed < 0) return cmdapp::Failure(cmd, "the seed should be 1 or more");
  if (opt.numProc > kMaxProcs)
    return cmdapp::Failure(cmd, "invalid number of processes: " + std::to_string(opt.numProc) +
                                    " (must be at most " + std::to_string(kMaxProcs) + ")");
  for (auto [what, v] : {std::pair{"number of replicates", opt.numReps}, std::pair{"random percentage", opt.numRand}})
    if (auto ok = checkFitsInt(what, v); !ok) return cmdapp::Failure(cmd, ok.error().msg);

  auto opened = openOutput();
  if (!opened) return cmdapp::Failure(cmd, opened.error().msg);
  std::unique_ptr<sys::AtomicFile> file = std::move(*opened);
  sys::Output& out = file ? file->Out() : sys::Stdout();

  auto a = loadAnalysis(opt.numCols, opt.numFill);
  if (!a) return cmdapp::Failure(cmd, a.error().msg);
  warnTrees(cmd, **a, false);
  const raster::Raster& ras = (*a)->ras;
  const std::vector<tree::Tree>& trees = (*a)->trees;

  flip::Params p;
  if (opt.seed > 0) p.Seed = static_cast<uint64_t>(opt.seed);
  p.Replicates = opt.numReps < 1 ? flip::kDefaultReplicates : static_cast<int>(opt.numReps);
  if (opt.numProc >= 1)
    p.Procs = static_cast<int>(opt.numProc);
  else
    p.Procs = p.Seed ? flip::kSeededProcs : 2 * task::Processors();
  p.Random = static_cast<int>(opt.numRand);
  p.Verbose = opt.verbose;
  p.Plain = plainPath;
  p.Progress = !opt.verbose && sys::StderrIsTerminal();

  flip::Search search(static_cast<int>(trees.size()), p, &sys::Stdout());
  for (const tree::Tree& t : trees) {
    events::Recons init = events::OR(ras, t, opt.szExtra, opt.sympSize, opt.brlen);
    init.SetCosts(opt.VicCost, opt.SympCost, opt.PointCost, opt.FoundCost);
    search.Start(std::move(init));
  }

  bool head = true;
  events::Recons scratch;
  search.Collect([&](const flip::Found& f) {
    for (const flip::Stored& s : f.List) {
      s.Restore(*f.Initial, scratch);
      scratch.Write(out, head);
      head = false;
    }
  });

  if (file) {
    if (auto ok = file->Commit(); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  }
  if (auto ok = sys::Stdout().Flush(); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  return 0;
}

}  // namespace

cmdapp::Command* EvFlipCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine = "ev.flip [-b|--brlen] [-c|--columns number] [-f|--fill number]\n\t[-m|--random number] [--found number] [--point number] [--symp number]\n\t[--vic number] [-o|--output file] [-p|--procs number]\n\t[-q|--quiet] [-r|--replicates number] [--seed number] [-v|--verbose]\n\t[-z|--size number] [-sympSize number]";
  c->Short = "flip search with four events";
  c->Long = std::string(kHead) + kHelpRasterOptions + kMiddle + kHelpQuiet + kTail + kHelpSizeOptions + "\n" + kSeed + "\t";
  setRasterFlags(*c);
  setEventFlags(*c);
  c->Flag.String(&opt.outFile, "output", "");
  c->Flag.String(&opt.outFile, "o", "");
  c->Flag.Int(&opt.numProc, "procs", 0);
  c->Flag.Int(&opt.numProc, "p", 0);
  c->Flag.Int(&opt.numRand, "random", 25);
  c->Flag.Int(&opt.numRand, "m", 25);
  c->Flag.Int(&opt.numReps, "replicates", 100);
  c->Flag.Int(&opt.numReps, "r", 100);
  c->Flag.Bool(&opt.verbose, "verbose", false);
  c->Flag.Bool(&opt.verbose, "v", false);
  c->Flag.Int(&opt.seed, "seed", 0);
  c->Flag.Bool(&plainPath, "plain", false);
  setQuietFlag(*c);
  return c;
}
