/*
 * Loads the tables the commands work on and words the warnings about them. loadAnalysis reads the
 * records, rasterizes them and then reads the trees into one Analysis; reconstructions follow
 * either all at once through readRecons, which stores them there, or one at a time through
 * eachRecons, which hands them to a callback. Findings about a tree start in checkTree, become one
 * text in treeProblems and are printed by warnTree or warnTreesOf. The file names and the quiet
 * flag come from the shared opt, so options must be parsed before these functions run.
 */
#include "commands.h"

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "tsv/tsv.h"

Options opt;

const char* const kHelpEventCosts = R"(    --found number
    --point number
    --symp number
    --vic number
      Sets the cost of a given type of event. Event costs should be greater
      than 0. Default = 1.

)";

namespace {

// Terminals named in a warning line before "...".
constexpr size_t kWarnNames = 3;

}  // namespace

const char* const kHelpQuiet = R"(    -q
    --quiet
      If set, no warnings about the data (terminals without records, a
      terminal twice, an unrooted tree) are printed on the standard error;
      see tx.ck.

)";

// Both spellings write the same field, so either one silences the warnings here.
void setQuietFlag(cmdapp::Command& cmd) {
  cmd.Flag.Bool(&opt.quiet, "quiet", false);
  cmd.Flag.Bool(&opt.quiet, "q", false);
}

// A terminal is a node without a first child. The result holds plain pointers into t.Nodes, so t
// must outlive it.
TreeCheck checkTree(const tree::Tree& t, const biogeo::DataSet& data) {
  TreeCheck c;
  // The analysis finds a terminal's records by its lower-cased name; two terminals with one such name
  // take the same range.
  std::unordered_map<std::string, size_t> group;  // lower-cased name -> its entry in byName
  std::vector<std::vector<const tree::Node*>> byName;
  for (const auto& n : t.Nodes) {
    if (n->First) continue;
    c.terminals++;
    // A terminal without a name counts as lacking records, but the next line keeps it out of the
    // name groups, so two unnamed ones are not reported as a repeated terminal.
    if (n->Term.empty() || !data.Taxon(n->Term)) c.noRecords.push_back(n.get());
    if (n->Term.empty()) continue;
    // byName.size() is the index a new group is about to get, so the emplace_back must follow at
    // once. With "Aus bus" and then "AUS BUS", the first opens entry 0 and the second finds it,
    // leaving two nodes in one group.
    auto [it, added] = group.try_emplace(tsv::Lower(n->Term), byName.size());
    if (added) byName.emplace_back();
    byName[it->second].push_back(n.get());
  }
  // Walking byName rather than the hash map keeps the groups in the order their names first appear
  // in the tree.
  for (auto& g : byName)
    if (g.size() > 1) c.twice.push_back(std::move(g));
  if (t.Root)
    for (const tree::Node* d = t.Root->First; d; d = d->Sister) c.rootDescendants++;
  return c;
}

std::string terminalText(const tree::Node& n) {
  return n.Term.empty() ? fmt::format("node {} (no name)", n.ID) : n.Term;
}

void refuseOptionsAfter(const cmdapp::Command& cmd, const std::vector<std::string>& args, std::string_view what,
                        std::string_view hint) {
  // args[0] is the operand that ended option reading, so the search starts behind it. A lone "-"
  // is passed over, but anything longer that starts with a dash counts, even a negative number
  // such as -5.
  for (size_t i = 1; i < args.size(); i++) {
    if (args[i].size() < 2 || args[i][0] != '-') continue;
    // An empty what means the command takes no operands at all, so the message blames args[0] and
    // not the option behind it.
    if (what.empty())
      cmdapp::WriteError(fmt::format("unexpected argument {}: {} takes options only, and would not read those after "
                                     "it{}\n",
                                     sys::Quoted(args[0]), cmd.Name(),
                                     hint.empty() ? "" : " (" + std::string(hint) + ")"));
    else
      cmdapp::WriteError(fmt::format("{} after the {} {} is not read as an option, nor what follows it: give the "
                                     "options before the {}\n",
                                     sys::Quoted(args[i]), what, sys::Quoted(args[0]), what));
    cmd.Usage();
  }
}

void warnUnmatched(const cmdapp::Command& cmd, const events::Unmatched& u) {
  if (opt.quiet || u.Rows == 0) return;
  std::string names;
  // Trees A, B, C and D give "A, B, C, ...".
  for (size_t i = 0; i < u.Trees.size() && i < kWarnNames; i++) names += (i ? ", " : "") + u.Trees[i];
  if (u.Trees.size() > kWarnNames) names += ", ...";
  const std::string rows = u.Rows == 1 ? "1 row of the table names" : fmt::format("{} rows of the table name", u.Rows);
  cmdapp::WriteError(fmt::format("{}: warning: {} a tree that trees.tab does not hold ({}); {} skipped\n",
                                 cmd.Name(), rows, names, u.Rows == 1 ? "it was" : "they were"));
}

namespace {

// What warnTree says of a tree, after "tree ID: "; empty when it says nothing.
std::string treeProblems(const tree::Tree& t, const biogeo::DataSet& data);

// Trees of a set named in a warning shared by all of them; the others are counted.
constexpr size_t kWarnTrees = 3;

// The warnings of warnTrees for the trees of the reconstructions read, in the order first met, and the
// rows u skipped. Trees with the same problems (the trees of a posterior sample lacking the same
// terminals) share one line, so a set of 1,000 trees does not give 1,000.
void warnTreesOf(const cmdapp::Command& cmd, const Analysis& a, const std::vector<const tree::Tree*>& trees,
                 const events::Unmatched& u) {
  if (opt.quiet) return;
  warnUnmatched(cmd, u);
  std::vector<std::pair<std::string, std::vector<const tree::Tree*>>> groups;
  std::unordered_map<std::string, size_t> groupOf;
  for (const tree::Tree* t : trees) {
    std::string text = treeProblems(*t, a.data);
    if (text.empty()) continue;
    // try_emplace copies text into its key, which is why text can be moved into the group
    // afterwards; the other order would file the group under an emptied string.
    auto [at, added] = groupOf.try_emplace(text, groups.size());
    if (added) groups.push_back({std::move(text), {}});
    groups[at->second].second.push_back(t);
  }
  for (const auto& [text, ts] : groups) {
    // For five trees t1 to t5 with the same problems this builds "trees t1, t2, t3 and 2 more".
    std::string which = (ts.size() == 1 ? "tree " : "trees ") + ts[0]->ID;
    for (size_t i = 1; i < ts.size() && i < kWarnTrees; i++) which += ", " + ts[i]->ID;
    if (ts.size() > kWarnTrees) which += fmt::format(" and {} more", ts.size() - kWarnTrees);
    cmdapp::WriteError(cmd.Name() + ": warning: " + which + ": " + text + "; see ranmor tx.ck\n");
  }
}

}  // namespace

// With ofRecons set, a.recs and a.unmatched must already be filled, as readRecons does. Each tree
// is then checked once, however many reconstructions it has.
void warnTrees(const cmdapp::Command& cmd, const Analysis& a, bool ofRecons) {
  if (opt.quiet) return;
  std::vector<const tree::Tree*> trees;
  if (ofRecons) {
    std::unordered_set<const tree::Tree*> seen;
    for (const events::Recons& r : a.recs)
      if (seen.insert(r.Tree).second) trees.push_back(r.Tree);
    warnTreesOf(cmd, a, trees, a.unmatched);
    return;
  }
  // No tree to search is no failure, but the empty table must not pass for a result.
  if (a.trees.empty()) cmdapp::WriteError(cmd.Name() + ": warning: trees.tab holds no tree: import one with tr.in\n");
  for (const tree::Tree& t : a.trees) trees.push_back(&t);
  // No table of reconstructions is involved here, so an empty Unmatched is passed.
  warnTreesOf(cmd, a, trees, {});
}

void warnTree(const cmdapp::Command& cmd, const tree::Tree& t, const biogeo::DataSet& data) {
  if (opt.quiet) return;
  const std::string text = treeProblems(t, data);
  if (!text.empty()) cmdapp::WriteError(cmd.Name() + ": warning: tree " + t.ID + ": " + text + "; see ranmor tx.ck\n");
}

namespace {

// Joins up to three findings with "; ". The callers take an empty text as nothing to warn about,
// so no filler may be returned for a tree without findings.
std::string treeProblems(const tree::Tree& t, const biogeo::DataSet& data) {
  const TreeCheck c = checkTree(t, data);
  std::vector<std::string> parts;
  if (!c.noRecords.empty()) {
    std::string names;
    for (size_t i = 0; i < c.noRecords.size() && i < kWarnNames; i++)
      names += (i ? ", " : "") + terminalText(*c.noRecords[i]);
    if (c.noRecords.size() > kWarnNames) names += ", ...";
    parts.push_back(fmt::format("{} of {} terminals {} no records ({})", c.noRecords.size(), c.terminals,
                                c.noRecords.size() == 1 ? "has" : "have", names));
  }
  if (!c.twice.empty()) {
    // Every copy of such a terminal takes the same range.
    std::string names;
    // front() is valid because checkTree keeps only groups of two or more. The count is of names,
    // not nodes: a terminal standing three times counts once, spelled as in its first copy.
    for (size_t i = 0; i < c.twice.size() && i < kWarnNames; i++)
      names += (i ? ", " : "") + c.twice[i].front()->Term;
    if (c.twice.size() > kWarnNames) names += ", ...";
    parts.push_back(fmt::format("{} {} more than once ({})", c.twice.size(),
                                c.twice.size() == 1 ? "terminal stands" : "terminals stand", names));
  }
  // Two descendants are normal for a rooted tree; a root that is a true polytomy is reported as
  // well.
  if (c.rootDescendants >= 3)
    parts.push_back(fmt::format("the root has {} descendants (unrooted: root it before analysis)",
                                c.rootDescendants));
  std::string text;
  for (size_t i = 0; i < parts.size(); i++) text += (i ? "; " : "") + parts[i];
  return text;
}

}  // namespace

// IDs are compared within one tree only; the same ID under two trees is no repetition.
void warnRepeatedIDs(const cmdapp::Command& cmd, const Analysis& a) {
  if (opt.quiet) return;
  // Per tree in order of first appearance: how often each ID stands, and the repeated ones in order.
  struct Seen {
    const tree::Tree* tree;
    // The views refer to the IDs of the reconstructions in a.recs, which must stay unchanged while
    // seen is in use.
    std::unordered_map<std::string_view, int> count;
    std::vector<std::string_view> repeated;
  };
  std::vector<Seen> seen;
  std::unordered_map<const tree::Tree*, size_t> at;
  for (const events::Recons& r : a.recs) {
    auto [t, added] = at.try_emplace(r.Tree, seen.size());
    if (added) seen.push_back({r.Tree, {}, {}});
    // Taken after the push_back, which may move the elements of seen and would leave an earlier
    // reference dangling.
    Seen& s = seen[t->second];
    // Testing for exactly 2 lists an ID once, at its second appearance, even if it stands five
    // times.
    if (++s.count[r.ID] == 2) s.repeated.push_back(r.ID);
  }
  for (const Seen& s : seen) {
    const size_t n = s.repeated.size();
    if (n == 0) continue;
    std::string names;
    for (size_t i = 0; i < n && i < kWarnNames; i++) names += (i ? ", " : "") + std::string(s.repeated[i]);
    if (n > kWarnNames) names += ", ...";
    const std::string what = n == 1 ? "1 reconstruction ID stands" : fmt::format("{} reconstruction IDs stand", n);
    cmdapp::WriteError(fmt::format("{}: warning: tree {}: {} more than once in the table ({}); a file named after "
                                   "{} shows the last reconstruction of that ID\n",
                                   cmd.Name(), s.tree->ID, what, names, n == 1 ? "it" : "one"));
  }
}

// Meant to run before a 64-bit value is narrowed to int: with a 32-bit int, 2147483647 passes and
// 2147483648 is refused.
sys::Result<void> checkFitsInt(std::string_view what, int64_t v) {
  if (v > INT_MAX) return sys::Fail(fmt::format("invalid {}: {} (must be at most {})", what, v, INT_MAX));
  if (v < INT_MIN) return sys::Fail(fmt::format("invalid {}: {} (must be at least {})", what, v, INT_MIN));
  return {};
}

sys::Result<biogeo::DataSet> loadData() {
  auto f = sys::InFile::Open("records.tab");
  if (!f) return std::unexpected(f.error());
  return biogeo::Read(f->get());
}

sys::Result<std::vector<tree::Tree>> loadTrees() {
  auto f = sys::InFile::Open("trees.tab");
  if (!f) return std::unexpected(f.error());
  return tree::Read(f->get());
}

// Any failure returns its error and drops the partly filled Analysis.
sys::Result<std::unique_ptr<Analysis>> loadAnalysis(int64_t cols, int64_t fill) {
  auto a = std::make_unique<Analysis>();
  auto data = loadData();
  if (!data) return std::unexpected(data.error());
  a->data = std::move(*data);
  // Must precede the casts below, which could otherwise change a value too large for int. As the
  // records are read first, their errors are reported before a bad grid.
  if (auto g = raster::CheckGrid(cols, fill); !g) return std::unexpected(g.error());
  a->ras = raster::Rasterize(a->data, static_cast<int>(cols), static_cast<int>(fill));
  auto trees = loadTrees();
  if (!trees) return std::unexpected(trees.error());
  a->trees = std::move(*trees);
  return a;
}

sys::Result<TableInput> openTable() {
  TableInput t;
  if (opt.inFile.empty()) {
    sys::NoteStandardInput();
    return t;
  }
  auto f = sys::InFile::Open(opt.inFile);
  if (!f) return std::unexpected(f.error());
  // t.file owns the open file and t.in only borrows from it, so the TableInput must be kept until
  // reading is done.
  t.file.emplace(std::move(*f));
  t.in = t.file->get();
  return t;
}

// Needs a.ras and a.trees, so loadAnalysis comes first. Skipped rows go to a.unmatched for
// warnTrees; on failure a.recs keeps its former content.
sys::Result<void> readRecons(Analysis& a, double size, double sympSize, bool useLen) {
  auto t = openTable();
  if (!t) return std::unexpected(t.error());
  auto recs = events::Read(t->in, a.ras, a.trees, size, sympSize, useLen, &a.unmatched);
  if (!recs) return std::unexpected(recs.error());
  a.recs = std::move(*recs);
  return {};
}

// Nothing is stored in a, so a long table need not be held whole. An error from the reader or from
// f ends the run at once, without the warnings.
sys::Result<void> eachRecons(const cmdapp::Command& cmd, const Analysis& a, TableInput& t, double size,
                             double sympSize, bool useLen,
                             const std::function<sys::Result<void>(events::Recons&)>& f) {
  events::TableReader rd(t.in, a.ras, a.trees, size, sympSize, useLen);
  std::vector<const tree::Tree*> trees;
  std::unordered_set<const tree::Tree*> seen;
  for (;;) {
    auto next = rd.Next();
    if (!next) return std::unexpected(next.error());
    // Two levels: a failed next is a read error, an empty value inside it is the end of the table.
    if (!*next) break;
    // Noted before f runs, since f may change the reconstruction it is handed.
    if (seen.insert((*next)->Tree).second) trees.push_back((*next)->Tree);
    if (auto ok = f(**next); !ok) return ok;
  }
  // Only after the last row are all the trees met and the rows skipped known.
  warnTreesOf(cmd, a, trees, rd.Skipped());
  return {};
}

sys::Result<std::unique_ptr<sys::AtomicFile>> openOutput() {
  // No output name is a success holding a null pointer, so callers must test the pointer as well
  // as the result.
  if (opt.outFile.empty()) return std::unique_ptr<sys::AtomicFile>{};
  return sys::AtomicFile::Create(opt.outFile);
}
