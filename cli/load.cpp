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

sys::Result<std::unique_ptr<Analysis>> loadAnalysis(int64_t cols, int64_t fill) {
  auto a = std::make_unique<Analysis>();
  auto data = loadData();
  if (!data) return std::unexpected(data.error());
  a->data = std::move(*data);
  if (auto g = raster::CheckGrid(cols, fill); !g) return std::unexpected(g.error());
  a->ras = raster::Rasterize(a->data, static_cast<int>(cols), static_cast<int>(fill));
  auto trees = loadTrees();
  if (!trees) return std::unexpected(trees.error());
  a->trees = std::move(*trees);
  return a;
}

sys::Result<void> readRecons(Analysis& a, double size, double sympSize, bool useLen) {
  std::optional<sys::InFile> file;
  std::FILE* in = stdin;
  if (opt.inFile.empty()) sys::NoteStandardInput();
  if (!opt.inFile.empty()) {
    auto f = sys::InFile::Open(opt.inFile);
    if (!f) return std::unexpected(f.error());
    file.emplace(std::move(*f));
    in = file->get();
  }
  auto recs = events::Read(in, a.ras, a.trees, size, sympSize, useLen);
  if (!recs) return std::unexpected(recs.error());
  a.recs = std::move(*recs);
  return {};
}

sys::Result<std::unique_ptr<sys::AtomicFile>> openOutput() {
  if (opt.outFile.empty()) return std::unique_ptr<sys::AtomicFile>{};
  return sys::AtomicFile::Create(opt.outFile);
}
