// Tree files as phylogenetic programs write them, turned into trees: NEXUS files (trees blocks with or
// without a translate table) and files of parenthetical trees one after another; which of the trees to
// keep (burn-in, thinning, a limit); and rooting a tree on an outgroup.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"
#include "tree/tree.h"

namespace treefile {

// Which trees of a file to keep: drop the first Burnin trees (or the first BurninPercent percent, rounded
// down, when Percent), then keep every Every-th tree of the rest, at most Max of them (0: no limit).
struct Selection {
  int64_t Burnin = 0;
  bool Percent = false;
  int64_t Every = 1;
  int64_t Max = 0;
};

// A burn-in as written on the command line: "N" trees or "P%" (P from 0 to 100).
[[nodiscard]] sys::Result<Selection> ParseBurnin(std::string_view text, Selection sel);

// The positions (from 0) of the trees kept out of count; an error when none is left.
[[nodiscard]] sys::Result<std::vector<int64_t>> Select(int64_t count, const Selection& sel);

// The trees of a file that sel keeps, in file order, with terminals named by the file's translate table.
// One tree kept is called id; several are called id.1, id.2, ... A file starting with "#NEXUS" (after a
// byte-order mark and white space; any case) is read as NEXUS, any other as parenthetical trees, each
// ending with ";". Every tree of the file is read and checked, kept or not, one at a time, so memory
// holds the text and the kept trees. Errors name the tree: "(tree): %v" for the first, "(tree N): %v"
// for the N-th, and NEXUS errors their line. With weights, it also gets the weight of each kept tree: x of
// a comment "[&W x]" before the tree (a number or a fraction a/b), 1 without one, NaN when x is neither.
// With joined, it also gets the first kept tree's pair of names without a comma between them (read as
// two terminals), as text: tree ID: "Puma" and "concolor"; empty when no kept tree has one.
[[nodiscard]] sys::Result<std::vector<tree::Tree>> Read(std::string_view text, const Selection& sel,
                                                        const std::string& id, std::vector<double>* weights = nullptr,
                                                        std::string* joined = nullptr);

// Roots t on the branch that separates the named terminals from all the others, the tree read as
// unrooted: a root with two descendants is taken out first, its two branches joined into one. The new
// root splits that branch in halves, the outgroup's side first. A tree already rooted there is left as
// it is. Names are compared with underscores read as blanks. Nodes are numbered again in preorder.
[[nodiscard]] sys::Result<void> Root(tree::Tree& t, const std::vector<std::string>& outgroup);

// "A,B,C" as names (blank or empty entries are an error).
[[nodiscard]] sys::Result<std::vector<std::string>> ParseNames(std::string_view text);

}  // namespace treefile
