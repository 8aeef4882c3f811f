// tr.in: reads one parenthetical tree and adds it to trees.tab. The table is rewritten whole, through a
// temporary file renamed over the old one only once every write, the flush and the close succeeded, so
// a failure part-way never costs the trees it held.
#include <cstdio>
#include <optional>

#include "commands.h"
#include "sys/sys.h"

namespace {

constexpr const char* kTreesFile = "trees.tab";

int run(cmdapp::Command& cmd, const std::vector<std::string>& args) {
  // An empty identifier would be written as an empty tree field, and such rows read back as nothing.
  if (args.empty() || args[0].empty()) return cmdapp::Failure(cmd, "expecting tree ID");
  const std::string& id = args[0];

  std::vector<tree::Tree> trees;
  if (sys::Exists(kTreesFile)) {
    auto loaded = loadTrees();
    if (!loaded) return cmdapp::Failure(cmd, loaded.error().msg);
    trees = std::move(*loaded);
  }

  std::optional<sys::InFile> file;
  if (!opt.inFile.empty()) {
    auto f = sys::InFile::Open(opt.inFile);
    if (!f) return cmdapp::Failure(cmd, f.error().msg);
    file = std::move(*f);
  }

  for (const auto& t : trees)
    if (t.ID == id) return cmdapp::Failure(cmd, "tree ID already used");

  auto t = tree::ReadParenthetic(file ? file->get() : stdin, id);
  if (!t) return cmdapp::Failure(cmd, t.error().msg);
  trees.push_back(std::move(*t));

  auto out = sys::AtomicFile::Rewrite(kTreesFile);
  if (!out) return cmdapp::Failure(cmd, out.error().msg);
  for (size_t i = 0; i < trees.size(); i++) tree::Write(trees[i], (*out)->Out(), i == 0);
  if (auto ok = (*out)->Commit(); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  return 0;
}

}  // namespace

cmdapp::Command* TrInCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine = "tr.in [-i|--input file] tree-id";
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

By default, the tree is read from the standard input. The tree must be in
parenthetical format, without any header (such as 'tread' or 'tree ='). Only
one tree will be read from the input.

Options are:

    -i file
    --input file
      If defined, the tree in parenthetical format will read from the
      indicated file, instead of the standard input.

    tree-id
      Set the id of the tree.
	)";
  c->Flag.String(&opt.inFile, "input", "");
  c->Flag.String(&opt.inFile, "i", "");
  return c;
}
