// The command handlers of ranmor, the loaders they share, and the process-wide option variables.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "biogeo/biogeo.h"
#include "cmdapp/command.h"
#include "events/events.h"
#include "raster/raster.h"
#include "sys/error.h"
#include "sys/sys.h"
#include "tree/tree.h"

// Option settings are process-wide; one variable may be registered by several commands (only one command
// runs per process).
struct Options {
  std::string inFile, outFile;
  int64_t numCols = 360, numFill = 2;
  double szExtra = 0, sympSize = 0;
  double VicCost = 1, SympCost = 1, PointCost = 1, FoundCost = 1;
  bool brlen = false;
  int64_t numProc = 0, numRand = 25, numReps = 100, seed = 0;
  bool verbose = false;
  int64_t recSize = 2, stepX = 0, stepY = 0;
  std::string gisFormat;  // empty: as the -o file's name asks
  bool quiet = false;
  std::string nameColumn, basis, reportFile;  // tx.in
  double maxUncertainty = 0;
  bool keepDuplicates = false, taxa = false;
};
extern Options opt;

// Each builds its command record and registers its options (called once, at start-up, in table order).
cmdapp::Command* EvEvalCommand();
cmdapp::Command* EvFlipCommand();
cmdapp::Command* EvGisCommand();
cmdapp::Command* EvMapCommand();
cmdapp::Command* EvMergeCommand();
cmdapp::Command* EvSumCommand();
cmdapp::Command* EvTreeCommand();
cmdapp::Command* RBayCommand();
cmdapp::Command* TxLsCommand();
cmdapp::Command* TxInCommand();
cmdapp::Command* TrInCommand();
cmdapp::Command* TrLsCommand();
cmdapp::Command* TxCkCommand();

// The raster options and the event-model options shared by ev.eval and ev.flip.
void setRasterFlags(cmdapp::Command& cmd);
void setEventFlags(cmdapp::Command& cmd);

// -q and --quiet of the analysis commands, and their help paragraph.
void setQuietFlag(cmdapp::Command& cmd);
extern const char* const kHelpQuiet;

// Whether all four event costs are greater than 0 (a NaN is not).
bool eventCostsValid();
// Whether -z and --sympSize are numbers: a NaN divisor would leave its term out without a word, as 0 does.
bool sizesValid();
inline constexpr const char* kSizesInvalid = "-z and --sympSize should be numbers (0 leaves the term out)";

// The help paragraphs of the raster and event-model options, shared by ev.eval and ev.flip: -b, -c and
// -f; -z and --sympSize.
extern const char* const kHelpRasterOptions;
extern const char* const kHelpSizeOptions;
// The help paragraph of --found, --point, --symp and --vic, for the commands after ev.eval and ev.flip.
extern const char* const kHelpEventCosts;

// records.tab and trees.tab of the current directory.
[[nodiscard]] sys::Result<biogeo::DataSet> loadData();
[[nodiscard]] sys::Result<std::vector<tree::Tree>> loadTrees();

// What the analysis commands work on. Reconstructions point into the raster and the trees, so it stays
// where it is made (behind a pointer).
struct Analysis {
  biogeo::DataSet data;
  raster::Raster ras;
  std::vector<tree::Tree> trees;
  std::vector<events::Recons> recs;
  events::Unmatched unmatched;  // rows of the table read whose tree is not in trees.tab
};

// Loads records.tab, checks the grid options and builds the raster, then loads trees.tab.
[[nodiscard]] sys::Result<std::unique_ptr<Analysis>> loadAnalysis(int64_t cols, int64_t fill);

// The file named by opt.outFile, replaced only when its writer commits (a failure or an interruption
// leaves an existing file as it was); none when the option is empty, for standard output.
[[nodiscard]] sys::Result<std::unique_ptr<sys::AtomicFile>> openOutput();

// What is wrong with a tree for an analysis over the records: what tx.ck reports and the analysis
// commands warn about.
struct TreeCheck {
  int terminals = 0;                                   // nodes without descendants
  std::vector<const tree::Node*> noRecords;            // terminals without records, in node order
  std::vector<std::vector<const tree::Node*>> twice;   // terminals that stand more than once, by name
  int rootDescendants = 0;                             // three or more: an unrooted tree
};
TreeCheck checkTree(const tree::Tree& t, const biogeo::DataSet& data);

// How a terminal is named in reports: its name, or its node when it has none.
std::string terminalText(const tree::Node& n);

// One warning line per tree on standard error, unless -q: terminals without records, a terminal that stands
// more than once and a root with three or more descendants change what an analysis means without failing
// it; trees with the same problems share a line. Checks the trees of the reconstructions read (ofRecons)
// or every tree.
void warnTrees(const cmdapp::Command& cmd, const Analysis& a, bool ofRecons);
// The same for one tree.
void warnTree(const cmdapp::Command& cmd, const tree::Tree& t, const biogeo::DataSet& data);
// One warning line, unless -q, when rows of a reconstruction table were skipped because trees.tab holds no
// tree of theirs (a table of other data, or of a tree renamed since): the results leave them out.
void warnUnmatched(const cmdapp::Command& cmd, const events::Unmatched& u);

// One warning line per tree on standard error, unless -q, naming the reconstruction IDs that stand more
// than once among its reconstructions (tables joined end to end repeat them): every file named after such
// an ID is written once for each, and shows the last.
void warnRepeatedIDs(const cmdapp::Command& cmd, const Analysis& a);

// Options end at the first argument that is none, so an option after it would be left unread: "tr.in post
// --burnin 25%" would import the burn-in, "ev.flip -b false -o out.tab" would print its table. A usage
// error (exit 2) when an argument after the first looks like an option. what names the first argument
// ("tree ID"), or is empty for a command that takes options only (hint then says which take no value).
// Arguments without an option after them stay ignored.
void refuseOptionsAfter(const cmdapp::Command& cmd, const std::vector<std::string>& args, std::string_view what,
                        std::string_view hint = {});

// Refuses an option value that does not fit an int ("invalid %s: %d (must be at most %d)").
[[nodiscard]] sys::Result<void> checkFitsInt(std::string_view what, int64_t v);

// The reconstruction table named by opt.inFile, or standard input when it is empty.
struct TableInput {
  std::optional<sys::InFile> file;
  std::FILE* in = stdin;
};
[[nodiscard]] sys::Result<TableInput> openTable();

// Reads the reconstruction table named by opt.inFile (standard input when empty) into a.recs.
[[nodiscard]] sys::Result<void> readRecons(Analysis& a, double size, double sympSize, bool useLen);
// Reads the table of t one reconstruction at a time, so that memory holds one of them however long the
// table, and hands each to f; then warns of their trees as warnTrees does. Stops at the first error.
[[nodiscard]] sys::Result<void> eachRecons(const cmdapp::Command& cmd, const Analysis& a, TableInput& t,
                                           double size, double sympSize, bool useLen,
                                           const std::function<sys::Result<void>(events::Recons&)>& f);
