// tx.ck: checks records.tab against trees.tab before an analysis. An analysis runs over whatever it is
// given: a terminal without records takes an empty range, an unrooted root loses its event, and the costs
// still come out. This command says what of that is in the data, and what was probably meant.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "biogeo/match.h"
#include "commands.h"
#include "raster/raster.h"
#include "tsv/tsv.h"

namespace {

// Loads the records and the trees, rasterizes the records once, and writes one report to standard
// output. run drives it: reportTree prints a block for each tree and returns whether that tree has
// a problem, and run adds these results up. reportTaxa then looks over all trees together for taxa
// that no tree uses and prints the notes. Only the sum from reportTree decides between success and
// failure, so what reportTaxa finds never changes the status. The report is flushed before that
// failure is returned.
bool isNumber(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items, const char* last) {
  std::string s;
  for (size_t i = 0; i < items.size(); i++) {
    // The test for the last item sits inside i > 0, so a single item gets no word before it. The
    // explicit std::string makes the + join text, where two plain literals could not be added.
    if (i > 0) s += i + 1 == items.size() ? std::string(" ") + last + " " : ", ";
    s += items[i];
  }
  return s;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// A taxon of records.tab as the report names it: rows whose name is empty are a taxon too.
std::string taxonText(const biogeo::Taxon& tx) { return tx.Name.empty() ? "(no name)" : tx.Name; }

// The reader reads a byte that is not UTF-8 (a file saved as ISO-8859-1 or windows-1252) as U+FFFD: two
// names that differ in such bytes are one, and no name written in UTF-8 matches them.
constexpr std::string_view kReplacement = "\xef\xbf\xbd";

// Adds at most one note for each call, however many names there are. The count in the note is
// names.size(), so the caller must pass each name once for it to be right.
void noteNotUtf8(std::vector<std::string>& notes, const char* file, const char* what,
                 const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::string list;
  // The list is cut at kMaxSuggestions names while the count stays whole; the dots on the next
  // line appear only when names were left out.
  for (size_t i = 0; i < names.size() && i < biogeo::kMaxSuggestions; i++) list += (i ? ", " : "") + names[i];
  if (names.size() > biogeo::kMaxSuggestions) list += ", ...";
  notes.push_back(fmt::format("{}: {} {}{} {} bytes that are not UTF-8, read as \"{}\" ({}); save the file as UTF-8",
                              file, names.size(), what, names.size() == 1 ? "" : "s",
                              names.size() == 1 ? "holds" : "hold", kReplacement, list));
}

// One tree's block of the report; returns whether the tree has a problem an analysis would hide.
bool reportTree(sys::Output& out, const tree::Tree& t, const biogeo::DataSet& data, const raster::Raster& ras,
                const biogeo::NameMatcher& names) {
  const TreeCheck c = checkTree(t, data);
  // The terminals' pixels are united, not added up: two terminals with 3 pixels each that share
  // one give 5.
  bitfield::Bitfield occupied(ras.Fields);
  bool allNumbers = true;
  for (const auto& n : t.Nodes) {
    // A node with a First has descendants and is no terminal.
    if (n->First) continue;
    // Records without a name form a taxon of their own, so an unnamed terminal is kept from taking
    // their range. A terminal without records has no raster taxon and adds nothing.
    if (const raster::Taxon* tx = ras.Taxon(n->Term); tx && !n->Term.empty()) occupied.Union(tx->Obs);
    // isNumber is false for an empty name, a sign or a point, so one unnamed terminal, or one
    // named "12a", is enough to turn the hint about numbers off.
    allNumbers = allNumbers && isNumber(n->Term);
  }
  out.Write(fmt::format("tree {}: {} terminals, {} with records, {} pixels occupied\n", t.ID, c.terminals,
                        c.terminals - static_cast<int>(c.noRecords.size()), occupied.Count()));
  for (const tree::Node* n : c.noRecords) {
    std::string line = "  no records: " + terminalText(*n);
    std::vector<std::string> near;
    // An unnamed terminal gives nothing to compare, so no suggestion is sought for it.
    if (!n->Term.empty())
      for (const std::string& s : names.Suggest(n->Term)) near.push_back(quoted(s));
    if (!near.empty()) line += " (did you mean " + listed(near, "or") + "?)";
    out.Write(line + "\n");
  }
  // allNumbers starts true and would stay so in a tree without terminals, so it counts only
  // together with missing records. Taxa that really are named by numbers and have records bring no
  // hint.
  if (!c.noRecords.empty() && allNumbers)
    out.Write("  the terminals are numbers: was the tree's translate table applied? import it with taxon names\n");
  // Each group holds the nodes that share a name, so the first one's Term serves for all of them.
  // The node IDs tell the copies apart, as in "nodes 3, 7 and 9".
  for (const auto& g : c.twice) {
    std::vector<std::string> ids;
    for (const tree::Node* n : g) ids.push_back(n->ID);
    out.Write(fmt::format("  twice: {} (nodes {})\n", g.front()->Term, listed(ids, "and")));
  }
  // Two descendants are a rooted tree, three or more are not. The return below repeats this limit,
  // so the two must be changed together.
  if (c.rootDescendants >= 3)
    out.Write(fmt::format("  unrooted: the root has {} descendants; root it before analysis\n", c.rootDescendants));
  return !c.noRecords.empty() || !c.twice.empty() || c.rootDescendants >= 3;
}

// Taxa on no tree, and ranges that may not be what the records were meant to show.
void reportTaxa(sys::Output& out, const biogeo::DataSet& data, const raster::Raster& ras,
                const std::vector<tree::Tree>& trees) {
  // Both sides of the comparison go through tsv::Lower, so a taxon written in another letter case
  // than its terminal is not reported as lost.
  std::unordered_set<std::string> terminals;
  for (const tree::Tree& t : trees)
    for (const auto& n : t.Nodes)
      if (!n->First && !n->Term.empty()) terminals.insert(tsv::Lower(n->Term));
  std::vector<std::string> lost;
  // Empty terminal names were left out of the set, so records without a name are reported here
  // even when a tree has unnamed terminals.
  for (const auto& tx : data.Ls)
    if (!terminals.contains(tsv::Lower(tx->Name)))
      lost.push_back(tx->Name.empty() ? fmt::format("(no name, {} record{})", tx->Recs.size(),
                                                    tx->Recs.size() == 1 ? "" : "s")
                                      : tx->Name);
  if (!lost.empty()) {
    out.Write(fmt::format("records.tab: {} {} a terminal of no tree\n", lost.size(),
                          lost.size() == 1 ? "taxon is" : "taxa are"));
    for (const std::string& name : lost) out.Write("  " + name + "\n");
  }

  std::vector<std::string> notes;
  for (const auto& tx : data.Ls) {
    const raster::Taxon* r = ras.Taxon(tx->Name);
    const size_t n = tx->Recs.size();
    const std::string records = fmt::format("{} record{}", n, n == 1 ? "" : "s");
    // Records at different coordinates can still fall on one pixel, so this note and the next can
    // appear apart or together. r may be null and is tested first.
    if (r && r->Obs.Count() == 1)
      notes.push_back(fmt::format("single-pixel range: {} ({})", taxonText(*tx), records));
    // A single record trivially shares its coordinates with itself, so at least two are needed.
    // The comparison is exact: five records at 10, 20 give the note, but one at 10.1 among them
    // prevents it.
    bool shared = n > 1;
    for (const biogeo::GeoRef& g : tx->Recs)
      shared = shared && g.Lon == tx->Recs[0].Lon && g.Lat == tx->Recs[0].Lat;
    if (shared)
      notes.push_back(fmt::format("one coordinate pair: {} ({} at {}, {}; often a country centroid)",
                                  taxonText(*tx), records, tx->Recs[0].Lon, tx->Recs[0].Lat));
  }
  std::vector<std::string> badNames, badTerminals;
  for (const auto& tx : data.Ls)
    if (tx->Name.find(kReplacement) != std::string::npos) badNames.push_back(tx->Name);
  // A terminal usually stands in several trees; insert succeeds only the first time, so a name
  // found in three trees is counted once.
  std::unordered_set<std::string> seen;
  for (const tree::Tree& t : trees)
    for (const auto& n : t.Nodes)
      if (!n->First && n->Term.find(kReplacement) != std::string::npos && seen.insert(n->Term).second)
        badTerminals.push_back(n->Term);
  noteNotUtf8(notes, "records.tab", "name", badNames);
  noteNotUtf8(notes, "trees.tab", "terminal", badTerminals);
  for (const std::string& note : notes) out.Write("note: " + note + "\n");
}

int run(cmdapp::Command& cmd, const std::vector<std::string>& args) {
  refuseOptionsAfter(cmd, args, "");
  auto data = loadData();
  if (!data) return cmdapp::Failure(cmd, data.error().msg);
  // The grid options are checked before they are cast to int and used to build the raster.
  if (auto g = raster::CheckGrid(opt.numCols, opt.numFill); !g) return cmdapp::Failure(cmd, g.error().msg);
  const raster::Raster ras = raster::Rasterize(*data, static_cast<int>(opt.numCols), static_cast<int>(opt.numFill));
  auto trees = loadTrees();
  if (!trees) return cmdapp::Failure(cmd, trees.error().msg);
  // A table of no tree has nothing an analysis could run on: no problem found would say otherwise.
  if (trees->empty()) return cmdapp::Failure(cmd, "trees.tab holds no tree: import one with tr.in");

  std::vector<std::string> taxa;
  for (const auto& tx : data->Ls) taxa.push_back(tx->Name);
  const biogeo::NameMatcher names(std::move(taxa));
  sys::Output& out = sys::Stdout();
  int bad = 0;
  // The bool adds 0 or 1, so bad counts trees and not problems: a tree with both a missing and a
  // repeated terminal adds 1.
  for (const tree::Tree& t : *trees) bad += reportTree(out, t, *data, ras, names);
  reportTaxa(out, *data, ras, *trees);
  // This speaks of the trees alone, and can follow lost taxa and notes.
  if (bad == 0) out.Write("no problems found\n");
  // A report that could not be written is a failure of its own, and is returned ahead of the
  // trees' problems.
  if (auto ok = out.Flush(); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  if (bad > 0)
    return cmdapp::Failure(cmd, fmt::format("{} of {} trees {} problems", bad, trees->size(), bad == 1 ? "has" : "have"));
  return 0;
}

// The text restates limits that the code sets, such as the three descendants in reportTree; keep
// them in step.
const char* kLong = R"(
Tx.ck checks the 'records.tab' and 'trees.tab' files of the current folder
before an analysis, and prints what it finds on the standard output:

    for every tree, a line with its number of terminals, of terminals with
    records, and of pixels occupied by those records; then
    'no records': a terminal without records, with up to three names of
      'records.tab' that it was perhaps meant to be ('did you mean'): names
      that differ in letter case, in blanks against underscores, or by a few
      letters;
    'the terminals are numbers': the tree was imported without its
      translate table;
    'twice': a terminal that stands more than once in the tree;
    'unrooted': a root with three or more descendants;

    the taxa of 'records.tab' that are terminals of no tree ('(no name)':
      records whose name is empty);

    notes: taxa whose records all fall on one pixel (a single-pixel range),
    taxa whose records all share one coordinate pair (often a country
    centroid), and names of either file that hold bytes that are not UTF-8
    (a file saved as ISO-8859-1 or windows-1252: each such byte reads as
    U+FFFD, so that names that differ only there are one, and no name
    written in UTF-8 matches them).

The analysis commands run over such data without failing (a terminal without
records has an empty range, the root of an unrooted tree loses its event), so
the results would mean nothing. Tx.ck exits with status 1 when a tree has a
terminal without records, a terminal twice or an unrooted root, or when
trees.tab holds no tree, and with 0 otherwise; the notes do not change the
status.

Options are:

    -c number
    --columns number
      Set the number of columns in the raster. Default = 360 (i.e. a pixel
      grid with 1x1 degrees.

    -f number
    --fill number
      Set the number of pixels to fill around an observed pixel. Default = 2.
	)";

}  // namespace

// The command is allocated here and handed to the caller as a raw pointer; nothing here frees it.
cmdapp::Command* TxCkCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine = "tx.ck [-c|--columns number] [-f|--fill number]";
  c->Short = "check records against trees";
  c->Long = kLong;
  setRasterFlags(*c);
  return c;
}
