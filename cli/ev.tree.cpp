// ev.tree: draws every tree with its node IDs and every reconstruction of a table with its event glyphs,
// x positions taken from branch lengths.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "events/events.h"
#include "raster/raster.h"
#include "sys/sys.h"
#include "treesvg/treesvg.h"

namespace {

// The raster and the weights this command does not offer as options.
constexpr int kColumns = 360, kFill = 2;
// The cost formulas add a range-size term only for a Size above 0 and an extra sympatry term only
// for a SympSize above 0; both also divide by that value.
constexpr double kSize = 0, kSympSize = 0;

int run(cmdapp::Command& cmd, const std::vector<std::string>& args) {
  refuseOptionsAfter(cmd, args, "", "-q takes no value; the table is read with -i file");
  auto a = loadAnalysis(kColumns, kFill);
  if (!a) return cmdapp::Failure(cmd, a.error().msg);
  if (auto ok = readRecons(**a, kSize, kSympSize, true); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  // The warnings wait until both reads have succeeded, since a failed read returns before them.
  warnTrees(cmd, **a, true);
  warnRepeatedIDs(cmd, **a);
  // Both point into the loaded analysis, so the drawing below works on its trees and
  // reconstructions without a copy here.
  std::vector<tree::Tree>* trees = &(*a)->trees;
  std::vector<events::Recons>* recs = &(*a)->recs;

  if (auto ok = treesvg::SVG(*trees, *recs, opt.stepX, opt.stepY, true); !ok)
    return cmdapp::Failure(cmd, ok.error().msg);
  return 0;
}

const char* kLong = R"(
Ev.tree exports a tree reconstruction into a svg file. In that file, black
filled squares represent nodes with vicariance, white squares full sympatry,
white circles punctual sympatry (the branch with the circle is the punctual
descendant), and white triangle founder event (the branch with the triangle is
the founder descendant).

Options are:

    -i file
    --input file
      Reads from an input file instead of standard input.

)";

// Kept apart from kLong so that the shared quiet text can stand between them in the help.
const char* kSteps = R"(    --stepX number
    --stepY number
      Sets the separation between branches of the tree.
	)";

}  // namespace

// The caller receives the allocated command. Its flags write into the shared opt, so they must be
// parsed before run reads it.
cmdapp::Command* EvTreeCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine = "ev.tree [-i|--input file] [-q|--quiet] [--stepX number] [--stepY number]";
  c->Short = "exports a tree reconstruction";
  // The std::string comes first because + cannot join two plain character pointers.
  c->Long = std::string(kLong) + kHelpQuiet + kSteps;
  c->Flag.String(&opt.inFile, "input", "");
  c->Flag.String(&opt.inFile, "i", "");
  // Without the option, run hands this 0 to treesvg::SVG unchanged.
  c->Flag.Int(&opt.stepX, "stepX", 0);
  c->Flag.Int(&opt.stepY, "stepY", 0);
  setQuietFlag(*c);
  return c;
}
