// Start-up of ranmor: the bit-count table, the commands' option sets in their fixed order, the clock seed
// of the shared random stream, the command table, the worker limit, then dispatch.
#include <ctime>
#include <string>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "bitfield/bitfield.h"
#include "cmdapp/app.h"
#include "commands.h"
#include "rng/rng.h"
#include "sys/sys.h"
#include "task/task.h"

namespace {

// The search's workers run on up to twice as many threads as processors, each with a memory arena of
// its own. By default the allocator grows a thread's arena a page at a time, maps every block of more
// than 128 KiB (a worker's copy of a reconstruction) on its own and unmaps it when freed. Each of those
// steps takes the process's memory-map lock for writing, which stalls every other thread's page faults:
// with 60 workers, threads spent more time waiting for it than copying. Arenas that start 16 MiB large,
// blocks of up to 16 MiB from the arenas, and freed memory kept up to 32 MiB avoid nearly all of them.
void tuneAllocator() {
#if defined(__GLIBC__)
  mallopt(M_TOP_PAD, 16 << 20);
  mallopt(M_MMAP_THRESHOLD, 16 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
}

cmdapp::Command* topic(std::string usage, std::string shortText, std::string longText) {
  auto* c = new cmdapp::Command;
  c->UsageLine = std::move(usage);
  c->Short = std::move(shortText);
  c->Long = std::move(longText);
  return c;
}

const char* kAbout = R"(
Ranmor implements the geographically explicit event model for phylogenetic
biogeography. Terminal ranges are taken explicitly from georeferenced records
turned into pixels of an equal-angle world raster, and the objective is to
optimise, at the same time, the ancestral distribution and the biogeographic
event (vicariance, sympatry, point sympatry or founder event) of each node of
a rooted tree, by least total cost.

This is ranmor version )" RANMOR_VERSION R"(. Ranmor and its viewer ranscope are
maintained as one project. Please report errors, wrong results and crashes to
the project's issue tracker, with the command line, the input files and the
output you got.
	)";

const char* kRecords = R"(
In ranmor the taxon and records input is from a file is called 'records.tab'. The
file must have at least the following columns:

    Name
      Stores the name of the taxon. This column can be also named
      'Scientific name'.

    Longitude
    Latitude
      The goegraphic position of each record is stored in these columns.

Optionally it can include the column 'Catalog' for a reference of the catalog
code (or any other record identifier) of each record.
	)";

const char* kTrees = R"(
In ranmor the tree data is stored in a file called 'trees.tab'. The file has at
least the following columns:

    Tree
      Tree identifier

    Node
      Node identifier

    Ancestor
      Identifier of the ancestor of the node

    Terminal
      The name of the terminal taxon

The table must be sorted in a form that each node is read only after its
ancestor was already readed.
	)";

}  // namespace

int main(int argc, char** argv) {
  sys::HoldStandardStreams();
  tuneAllocator();
  bitfield::InitBitCount();
  sys::InstallSignalCleanup();

  cmdapp::Command* evEval = EvEvalCommand();
  cmdapp::Command* evFlip = EvFlipCommand();
  cmdapp::Command* evGis = EvGisCommand();
  cmdapp::Command* evMap = EvMapCommand();
  cmdapp::Command* evMerge = EvMergeCommand();
  cmdapp::Command* evSum = EvSumCommand();
  cmdapp::Command* evTree = EvTreeCommand();
  rng::Global().Reseed(static_cast<uint64_t>(std::time(nullptr)));
  cmdapp::Command* rBay = RBayCommand();
  cmdapp::Command* trIn = TrInCommand();
  cmdapp::Command* txLs = TxLsCommand();
  cmdapp::Command* txIn = TxInCommand();
  cmdapp::Command* trLs = TrLsCommand();
  cmdapp::Command* txCk = TxCkCommand();

  cmdapp::SetProgram(argc > 0 ? argv[0] : "ranmor", "Ranmor is a tool for phylogenetic biogeography.");
  // The table lives as long as the process: handlers may end it from anywhere with a usage error.
  static std::vector<cmdapp::Command*> commands;
  commands = {
      evEval, evFlip, evGis, evMap, evMerge, evSum, evTree, rBay, txLs, txCk, txIn, trIn, trLs,
      topic("about", "about ranmor", kAbout),
      topic("records", "taxon-records file", kRecords),
      topic("trees", "trees file", kTrees),
  };
  task::SetLimit(2 * task::Processors());

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int code = cmdapp::Run(commands, args);
  for (cmdapp::Command* c : commands) delete c;
  commands.clear();
  return code;
}
