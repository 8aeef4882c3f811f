// tr.in: reads the trees of a tree file (NEXUS or parenthetical) and adds them to trees.tab. The table
// is rewritten whole, through a temporary file renamed over the old one only once every write, the
// flush and the close succeeded, so a failure part-way never costs the trees it held; and under a lock
// on the folder, so that two imports at once both land.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "commands.h"
#include "sys/sys.h"
#include "treefile/treefile.h"

namespace {

constexpr const char* kTreesFile = "trees.tab";

struct {
  std::string burnin, outgroup;
  int64_t every = 1, max = 0;
} trOpt;

int run(cmdapp::Command& cmd, const std::vector<std::string>& args) {
  // An empty identifier would be written as an empty tree field, and such rows read back as nothing.
  if (args.empty() || args[0].empty()) return cmdapp::Failure(cmd, "expecting tree ID");
  const std::string& id = args[0];
  refuseOptionsAfter(cmd, args, "tree ID");
  if (auto ok = tree::CheckWritable(tree::Tree{.ID = id, .Root = nullptr, .Nodes = {}}); !ok)
    return cmdapp::Failure(cmd, ok.error().msg);

  treefile::Selection sel{.Burnin = 0, .Percent = false, .Every = trOpt.every, .Max = trOpt.max};
  if (!trOpt.burnin.empty()) {
    auto s = treefile::ParseBurnin(trOpt.burnin, sel);
    if (!s) return cmdapp::Failure(cmd, s.error().msg);
    sel = *s;
  }
  if (sel.Every < 1) return cmdapp::Failure(cmd, "--every must be at least 1");
  if (sel.Max < 0) return cmdapp::Failure(cmd, "--max must be 0 (all trees) or more");
  std::vector<std::string> outgroup;
  if (!trOpt.outgroup.empty()) {
    auto names = treefile::ParseNames(trOpt.outgroup);
    if (!names) return cmdapp::Failure(cmd, "--outgroup: " + names.error().msg);
    outgroup = std::move(*names);
  }

  // Held to the end: a second tr.in waits here until this one has written, then adds to what it wrote.
  auto lock = sys::FolderLock::Take(".");
  if (!lock) return cmdapp::Failure(cmd, lock.error().msg);

  std::vector<tree::Tree> trees;
  if (sys::Exists(kTreesFile)) {
    auto loaded = loadTrees();
    if (!loaded) return cmdapp::Failure(cmd, loaded.error().msg);
    trees = std::move(*loaded);
  }

  // Reading trees.tab as a tree file would add the parenthetical text its fields may hold.
  if (!opt.inFile.empty() && sys::Exists(kTreesFile) && sys::SameFile(opt.inFile, kTreesFile))
    return cmdapp::Failure(cmd, fmt::format("output {} is the input {}: read the trees from another file", kTreesFile,
                                            opt.inFile));
  std::optional<sys::InFile> file;
  if (!opt.inFile.empty()) {
    auto f = sys::InFile::Open(opt.inFile);
    if (!f) return cmdapp::Failure(cmd, f.error().msg);
    file = std::move(*f);
  }

  std::unordered_set<std::string> used;
  for (const auto& t : trees) used.insert(t.ID);
  if (used.contains(id)) return cmdapp::Failure(cmd, "tree ID already used");

  if (!file && sys::StdinIsTerminal())
    std::fputs("tr.in: waiting for a tree on standard input (end it with Control+D)\n", stderr);
  auto text = tree::ReadAll(file ? file->get() : stdin);
  if (!text) return cmdapp::Failure(cmd, text.error().msg);
  std::vector<double> weights;
  std::string joined;
  auto read = treefile::Read(*text, sel, id, &weights, &joined);
  if (!read) return cmdapp::Failure(cmd, read.error().msg);
  text->clear();
  text->shrink_to_fit();
  for (auto& t : *read) {
    if (used.contains(t.ID)) return cmdapp::Failure(cmd, fmt::format("tree ID {} already used", t.ID));
    if (!outgroup.empty())
      if (auto ok = treefile::Root(t, outgroup); !ok) return cmdapp::Failure(cmd, ok.error().msg);
    trees.push_back(std::move(t));
  }
  // Nothing is written unless every tree reads back as itself.
  for (const auto& t : trees)
    if (auto ok = tree::CheckWritable(t); !ok) return cmdapp::Failure(cmd, ok.error().msg);

  auto out = sys::AtomicFile::Rewrite(kTreesFile);
  if (!out) return cmdapp::Failure(cmd, out.error().msg);
  for (size_t i = 0; i < trees.size(); i++) tree::Write(trees[i], (*out)->Out(), i == 0);
  if (auto ok = (*out)->Commit(); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  // trees.tab has no place for a weight, and a summary counts every tree once: trees weighed differently
  // (a credible set, a consensus program's file) would be summarised as if drawn alike.
  // A weight that is no number ([&W x]) may stand for anything, so it is said apart.
  // Names with blanks not in quotes: "(Puma concolor,B)" is a group of three terminals.
  if (!joined.empty())
    cmdapp::WriteError(cmd.Name() + ": warning: " + joined +
                       " stand without a comma between them and were read as two terminals; write a name with "
                       "blanks in quotes or with underscores ('Puma concolor' or Puma_concolor)\n");
  const bool unread = std::any_of(weights.begin(), weights.end(), [](double w) { return std::isnan(w); });
  if (weights.size() > 1 &&
      std::any_of(weights.begin() + 1, weights.end(), [&](double w) { return !(w == weights.front()); }))
    cmdapp::WriteError(cmd.Name() + ": warning: the trees carry " +
                       (unread ? "weights ([&W ...]) that are no numbers" : "different weights ([&W ...])") +
                       ", which trees.tab does not keep: a summary over them counts each tree once\n");
  return 0;
}

}  // namespace

cmdapp::Command* TrInCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine = "tr.in [-i|--input file] [--burnin N|P%] [--every K] [--max N] [--outgroup name[,name...]] tree-id";
  c->Short = "import a parenthetical tree";
  c->Long = R"(
Tr.in reads a tree in parenthetical notation, assuming that each terminal is
stored by its name (underline character will be transformed into space), and
prints in as a tab table that contains the tree.

The output file, has the following columns:
	Tree		Tree identifier
	Node		Node identifier
	Ancestor	Identifier of the ancestor of the node
	Terminal	The name of the terminal taxon
	Length		The length of the branch
The table must be sorted in a form that each node is read only after its
ancestor was already readed.

By default, the trees are read from the standard input. The input is either
a NEXUS file (it starts with '#NEXUS'), whose trees blocks are read with
their translate tables (other blocks are skipped), or one or more trees in
parenthetical format, each ending with ';' (text before a tree, such as
'tree name =', is skipped). Comments in square brackets, annotations such as
[&R] or [&rate=1.5], and labels of internal nodes are dropped. When one tree
is kept it gets the tree-id; when several are kept they get the ids
tree-id.1, tree-id.2, ... in the order of the file. All trees are added to
trees.tab at once, or none when any fails.

Options are:

    -i file
    --input file
      If defined, the trees will be read from the indicated file, instead
      of the standard input.

    --burnin N
    --burnin P%
      Drop the first N trees of the input, or the first P percent of them
      (rounded down).

    --every K
      Keep every K-th tree of those left after the burn-in (by default,
      every tree).

    --max N
      Keep at most N trees (0, the default, keeps them all).

    --outgroup name[,name...]
      Root each tree on the branch that separates the named terminals
      from all the others, reading the tree as unrooted; the root is put
      in the middle of that branch. A tree already rooted on that branch
      is left as it is, so a dated tree keeps its root's age. Without it,
      each tree is rooted as written.

    tree-id
      Set the id of the tree.
	)";
  c->Flag.String(&opt.inFile, "input", "");
  c->Flag.String(&opt.inFile, "i", "");
  c->Flag.String(&trOpt.burnin, "burnin", "");
  c->Flag.Int(&trOpt.every, "every", 1);
  c->Flag.Int(&trOpt.max, "max", 0);
  c->Flag.String(&trOpt.outgroup, "outgroup", "");
  return c;
}
