// Building a raster is once per command; the per-taxon work runs on the pool and only reads the shared
// numbering, so it takes no lock. Each worker allocates only its own two sets.
#include "raster/raster.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "task/task.h"
#include "tsv/tsv.h"

namespace raster {

namespace {

// An occupied pixel by its place in the grid, for windows wider than the list of occupied pixels.
struct Cell {
  int col, row, bit;
};

// Marks in t.Fill every occupied pixel of the window of (c, r): columns c - fill .. c + fill, wrapped
// east-west modulo Cols; rows r - fill .. r + fill, clipped at both poles.
void markWindow(const Raster& ras, const std::vector<Cell>* cells, int c, int r, Taxon& t) {
  const int64_t cols = ras.Cols, fill = ras.Fill;
  const int64_t maxRow = cols / 2;
  const int64_t top = r - fill < 0 ? 0 : r - fill;
  const int64_t bottom = r + fill > maxRow ? maxRow : r + fill;
  const bool allCols = 2 * fill + 1 >= cols;  // the window wraps onto itself

  if (cells) {
    // A window bigger than the whole list: test each occupied pixel instead of each cell of the window.
    for (const Cell& p : *cells) {
      if (p.row < top || p.row > bottom) continue;
      int64_t dc = std::llabs(int64_t{p.col} - c);
      if (cols - dc < dc) dc = cols - dc;
      if (allCols || dc <= fill) t.Fill.Set(p.bit);
    }
    return;
  }
  for (int64_t b = -fill; b <= fill; b++) {
    int64_t d = (c - b) % cols;
    if (d < 0) d += cols;
    for (int64_t row = top; row <= bottom; row++) {
      auto it = ras.Pixel.find(d + cols * row);
      if (it != ras.Pixel.end()) t.Fill.Set(it->second);
    }
    if (allCols && b - (-fill) + 1 >= cols) break;  // every column has been visited once
  }
}

// Builds one raster taxon: its observed pixels and their fill windows.
std::unique_ptr<Taxon> rasterize(const Raster& ras, const std::vector<Cell>* cells, const biogeo::Taxon& tx) {
  auto t = std::make_unique<Taxon>(Taxon{tx.Name, bitfield::Bitfield(ras.Fields), bitfield::Bitfield(ras.Fields)});
  for (const auto& g : tx.Recs) {
    const int c = ras.Column(g.Lon), r = ras.Row(g.Lat);
    const int bit = ras.Pixel.at(c + PixelIndex{ras.Cols} * r);
    if (t->Obs.IsOn(bit)) continue;  // this pixel's window is already marked
    t->Obs.Set(bit);
    markWindow(ras, cells, c, r, *t);
  }
  return t;
}

}  // namespace

int Raster::Column(double lon) const {
  const double x = (180 + lon) / Resol;
  // Longitude 180 is the east edge of the last column, not the first column of the next row.
  if (!(x < Cols)) return Cols - 1;
  if (!(x >= 0)) return 0;
  const int c = static_cast<int>(x);
  return c < Cols ? c : Cols - 1;
}

int Raster::Row(double lat) const {
  const double x = (90 - lat) / Resol;
  const int maxRow = Cols / 2;  // holds only latitude -90 when Cols is even
  if (!(x < maxRow)) return maxRow;
  if (!(x >= 0)) return 0;
  return static_cast<int>(x);
}

const Taxon* Raster::Taxon(std::string_view name) const {
  auto it = Names.find(tsv::Lower(name));
  return it == Names.end() ? nullptr : it->second.get();
}

sys::Result<void> CheckGrid(int64_t cols, int64_t fill) {
  if (cols < 1) return sys::Fail(fmt::format("invalid number of columns: {} (must be at least 1)", cols));
  if (cols > INT_MAX)
    return sys::Fail(fmt::format("invalid number of columns: {} (must be at most {})", cols, INT_MAX));
  if (fill < 0) return sys::Fail(fmt::format("invalid fill distance: {} (must not be negative)", fill));
  if (fill > INT_MAX) return sys::Fail(fmt::format("invalid fill distance: {} (must be at most {})", fill, INT_MAX));
  return {};
}

Raster Rasterize(const biogeo::DataSet& data, int cols, int fill) {
  Raster ras;
  ras.Cols = cols;
  ras.Fill = fill;
  ras.Resol = 360.0 / cols;

  // One dense numbering for all taxa, in the order the pixels are first met.
  std::vector<Cell> order;
  for (const auto& tx : data.Ls) {
    for (const auto& g : tx->Recs) {
      const int c = ras.Column(g.Lon), r = ras.Row(g.Lat);
      const int next = static_cast<int>(ras.Pixel.size());
      if (ras.Pixel.try_emplace(c + PixelIndex{cols} * r, next).second) order.push_back({c, r, next});
    }
  }
  const int n = static_cast<int>(ras.Pixel.size());
  ras.Fields = n / 16 + (n % 16 ? 1 : 0);

  // A window of more cells than there are occupied pixels is cheaper to test pixel by pixel.
  const int64_t maxRow = int64_t{cols} / 2;
  const int64_t side = 2 * int64_t{fill} + 1;
  const double windowCells = static_cast<double>(side < cols ? side : cols) *
                             static_cast<double>(side < maxRow + 1 ? side : maxRow + 1);
  const std::vector<Cell>* cells = windowCells > static_cast<double>(n) ? &order : nullptr;

  std::vector<std::unique_ptr<Taxon>> built(data.Ls.size());
  task::ParallelFor(data.Ls.size(), [&](size_t i) { built[i] = rasterize(ras, cells, *data.Ls[i]); });
  for (auto& t : built) {
    std::string key = tsv::Lower(t->Name);
    ras.Names.emplace(std::move(key), std::move(t));
  }
  return ras;
}

}  // namespace raster
