#include "commands.h"

Options opt;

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
