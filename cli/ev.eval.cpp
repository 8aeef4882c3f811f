// ev.eval: scores the reconstructions of a table over the current records and trees, with the event
// costs of the command line, one line per reconstruction. Also the raster and event-model options that
// ev.eval shares with ev.flip.
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "events/events.h"
#include "raster/raster.h"
#include "tsv/tsv.h"

namespace {

// Costs print with three decimals, as the C library prints them (an infinite cost is "inf"), every digit
// of a large one included: the largest double has 309 integer digits.
std::string costText(double x) {
  // With a sign, the point, three decimals and the terminating zero, the longest finite value
  // takes 315 bytes, so 400 bytes cut nothing off.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.3f", x);
  return buf;
}

int run(cmdapp::Command& cmd, const std::vector<std::string>& args) {
  // A value given to -b would leave -i unread: the command would wait for a table on standard input.
  refuseOptionsAfter(cmd, args, "", "-b and -q take no value; the table is read with -i file");
  if (!eventCostsValid()) return cmdapp::Failure(cmd, "event costs should be greater than 0");
  if (!sizesValid()) return cmdapp::Failure(cmd, kSizesInvalid);
  auto opened = openOutput();
  if (!opened) return cmdapp::Failure(cmd, opened.error().msg);
  std::unique_ptr<sys::AtomicFile> file = std::move(*opened);
  sys::Output& out = file ? file->Out() : sys::Stdout();

  auto a = loadAnalysis(opt.numCols, opt.numFill);
  if (!a) return cmdapp::Failure(cmd, a.error().msg);
  auto table = openTable();
  if (!table) return cmdapp::Failure(cmd, table.error().msg);

  // One reconstruction at a time, so that memory holds its line and not every reconstruction of a long
  // table; the lines are written once the whole table has been read, after the warnings, and not at all
  // when a row fails.
  std::string rows;
  auto read = eachRecons(cmd, **a, *table, opt.szExtra, opt.sympSize, opt.brlen, [&](events::Recons& r) {
    r.SetCosts(opt.VicCost, opt.SympCost, opt.PointCost, opt.FoundCost);
    const events::Eval e = r.Evaluate();
    const std::string cost = costText(r.Total()), v = std::to_string(e.Vics), s = std::to_string(e.Symp),
                      p = std::to_string(e.Point), f = std::to_string(e.Found);
    tsv::AppendRecord(rows, {r.Tree->ID, r.ID, cost, v, s, p, f}, true);
    return sys::Result<void>{};
  });
  if (!read) return cmdapp::Failure(cmd, read.error().msg);

  tsv::WriteRecord(out, {"Tree", "RecID", "Cost", "Vics", "Symps", "Point", "Found"}, true);
  out.Write(rows);
  // Standard output is flushed, and a failure there reported, by the dispatcher once this returns.
  if (file)
    if (auto c = file->Commit(); !c) return cmdapp::Failure(cmd, c.error().msg);
  return 0;
}

const char* kHead = R"(
Ev.eval reads a reconstruction in tsv from the standard input, and for a given
data and tree, will print the cost of that reconstruction.

Options are:

)";

const char* kEventCosts = R"(    --found number
    --point number
    --symp number
    --vic number
      Sets the cost of a given type of event. Event costs should be greather
      than 0. Default = 1.

)";

const char* kInputOutput = R"(    -i file
    --input file
      Reads from an input file instead of standard input.

    -o file
    --output file
      Set the output file, instead of the standard output.

)";

}  // namespace

// Run reads the process-wide opt, so the flags have to be bound to its members before the command
// line is parsed. The long and short spellings share one variable.
cmdapp::Command* EvEvalCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine =
      "ev.eval [-b|--brlen] [-c|--columns number] [-f|--fill number]\n\t[-i|--input file] [--found number] "
      "[--point number] [--symp number]\n\t[-q|--quiet] [--vic number] [-z|--size number] [-sympSize number]";
  c->Short = "evaluate four event reconstructions";
  // The first piece is made a std::string so that + joins text; two plain character pointers
  // cannot be added.
  c->Long = std::string(kHead) + kHelpRasterOptions + kInputOutput + kEventCosts + kHelpQuiet + kHelpSizeOptions + "\t";
  setRasterFlags(*c);
  setEventFlags(*c);
  c->Flag.String(&opt.inFile, "input", "");
  c->Flag.String(&opt.inFile, "i", "");
  c->Flag.String(&opt.outFile, "output", "");
  c->Flag.String(&opt.outFile, "o", "");
  setQuietFlag(*c);
  return c;
}

// The extern declaration in commands.h gives this constant external linkage; without it, a const
// pointer would be private to this source file and the other commands could not link to it.
const char* const kHelpRasterOptions = R"(    -b
    --brlen
      If set, branch lengths will be will be used to downweight pixel changes
      in a branch (i.e. cost = changes / len), so changes in long branches
      will be cheaper, and, if -z, --size is used, branch lenghts will be
      upweight the cost of the size (i.e. cost = (range-size / sizeParam) *
      len), so having a large size will be costly on longer branches.

    -c number
    --columns number
      Set the number of columns in the raster. Default = 360 (i.e. a pixel
      grid with 1x1 degrees.

    -f number
    --fill number
      Set the number of pixels to fill around an observed pixel. Default = 2.

)";


const char* const kHelpSizeOptions = R"(    -z number
    --size number
      If set, the indicated the value of the ancestral_range_size / number
      will be used as extra-cost on internal nodes.

    --sympSize number
      If set, it will add to the cost of a sympatry event, the result of 
      ancestral_range_size / number.
)";

bool sizesValid() { return !std::isnan(opt.szExtra) && !std::isnan(opt.sympSize); }

// An infinite cost passes this test, and 0.001 does too, while 0 and negative costs are refused.
bool eventCostsValid() {
  // !(x > 0) also refuses a NaN cost.
  return opt.VicCost > 0 && opt.SympCost > 0 && opt.PointCost > 0 && opt.FoundCost > 0;
}

// The defaults equal the initializers in Options, and both spellings of an option carry the same
// one, so the starting value does not depend on which registration ran last. Change them together.
void setRasterFlags(cmdapp::Command& cmd) {
  cmd.Flag.Int(&opt.numCols, "columns", 360);
  cmd.Flag.Int(&opt.numCols, "c", 360);
  cmd.Flag.Int(&opt.numFill, "fill", 2);
  cmd.Flag.Int(&opt.numFill, "f", 2);
}

// The costs and sympSize get only a long name. Ev.flip binds -v, -m, -r, -p and -o itself, so a
// short name added here must not collide with those.
void setEventFlags(cmdapp::Command& cmd) {
  cmd.Flag.Float(&opt.szExtra, "size", 0);
  cmd.Flag.Float(&opt.szExtra, "z", 0);
  cmd.Flag.Float(&opt.sympSize, "sympSize", 0);
  cmd.Flag.Float(&opt.VicCost, "vic", 1);
  cmd.Flag.Float(&opt.SympCost, "symp", 1);
  cmd.Flag.Float(&opt.PointCost, "point", 1);
  cmd.Flag.Float(&opt.FoundCost, "found", 1);
  cmd.Flag.Bool(&opt.brlen, "brlen", false);
  cmd.Flag.Bool(&opt.brlen, "b", false);
}
