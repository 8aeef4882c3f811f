// Layout and writing of a large drawing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "treesvg/treesvg.h"

namespace {

// A balanced tree of 2^depth terminals.
tree::Tree balanced(int depth) {
  tree::Tree t;
  t.ID = "b";
  // Links the new node as first or second child of anc; a third call for the same anc would drop
  // the second from the sister chain. Index must equal the position in t.Nodes, because the layout
  // is stored by Index.
  auto add = [&](tree::Node* anc) {
    auto n = std::make_unique<tree::Node>();
    n->Index = static_cast<int>(t.Nodes.size());
    n->ID = "n" + std::to_string(n->Index);
    n->Anc = anc;
    if (anc) {
      if (!anc->First) anc->First = n.get();
      else anc->First->Sister = n.get();
    }
    t.Nodes.push_back(std::move(n));
    return t.Nodes.back().get();
  };
  add(nullptr);
  size_t from = 0;
  for (int d = 0; d < depth; d++) {
    // Taken before the loop, because add appends to t.Nodes while this level is walked. Depth 2
    // grows the tree to 1, 3 and then 7 nodes, the last 4 of them terminals.
    size_t to = t.Nodes.size();
    for (size_t i = from; i < to; i++) {
      tree::Node* p = t.Nodes[i].get();
      add(p);
      add(p);
    }
    from = to;
  }
  for (size_t i = from; i < t.Nodes.size(); i++) t.Nodes[i]->Term = "Taxon " + std::to_string(i);
  t.Root = t.Nodes[0].get();
  return t;
}

void BM_PrepareTree(benchmark::State& state) {
  tree::Tree t = balanced(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(treesvg::prepareTree(t, 10, 10, true));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t.Nodes.size()));
}
BENCHMARK(BM_PrepareTree)->Arg(10)->Arg(16);

void BM_WriteIDs(benchmark::State& state) {
  tree::Tree t = balanced(static_cast<int>(state.range(0)));
  treesvg::Tree l = treesvg::prepareTree(t, 10, 10, false);
  int fd = open("/dev/null", O_WRONLY);
  sys::Output out(fd, "/dev/null");
  for (auto _ : state) {
    // The layout is built once outside the loop, and the flush makes each iteration pay for its
    // own buffered output.
    treesvg::writeIDs(l, out);
    (void)out.Flush();
  }
  close(fd);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(t.Nodes.size()));
}
BENCHMARK(BM_WriteIDs)->Arg(10)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
