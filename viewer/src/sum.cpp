/*
 * Summarises a reconstruction table with ranmor's library and answers queries about the result.
 * Summarise fills a local Model and installs it as the one global model only when every step has
 * worked, so the accessors see a complete summary or none. Nodes carry two numberings: callers
 * pass the viewer's Index, which ranmorIndex translates to ranmor's. With no summary held the
 * accessors return null, 0 or empty results.
 */
#include "sum.h"

#include <cstdio>
#include <memory>
#include <unordered_map>

#include "biogeo/biogeo.h"
#include "events/events.h"
#include "raster/raster.h"
#include "summary/summary.h"
#include "task/task.h"
#include "text.h"
#include "tree/tree.h"
#include "worldmap/worldmap.h"

namespace {

constexpr int kColumns = 360, kFill = 2;  // ev.sum's defaults

// sum is built from ras and a tree inside trees; declared after them, it is destroyed first.
struct Model {
  raster::Raster ras;
  std::vector<tree::Tree> trees;
  std::unique_ptr<summary::Summary> sum;
  // Not owned: the tree view recognises its tree by this address, so the tree must stay in place
  // while the summary is held.
  const Tree* target = nullptr;
  std::vector<int> ranmorIndex;  // per viewer node Index, ranmor's Index of the same node
  std::vector<raster::PixelIndex> cell;  // per bit position its grid cell
};

std::unique_ptr<Model> model;

// into changes only on success; f is closed before the outcome is examined, so both paths release
// it.
std::string read(const std::string& text, const char* what, auto reader, auto& into) {
  std::FILE* f = OpenText(text);
  if (!f) return std::string("cannot read ") + what;
  auto r = reader(f);
  std::fclose(f);
  if (!r) return std::string("ranmor cannot read ") + what + ": " + r.error().msg;
  into = std::move(*r);
  return "";
}

}  // namespace

std::string Summarise(const FolderTables& tables, const std::string& table, const Tree& target) {
  model.reset();
  if (task::Limit() < 1) task::SetLimit(2 * task::Processors());
  auto m = std::make_unique<Model>();
  biogeo::DataSet data;
  if (auto why = read(tables.Records, "records.tab", [](std::FILE* f) { return biogeo::Read(f); }, data);
      !why.empty())
    return why;
  m->ras = raster::Rasterize(data, kColumns, kFill);
  if (auto why = read(tables.Trees, "trees.tab", [](std::FILE* f) { return tree::Read(f); }, m->trees);
      !why.empty())
    return why;
  const tree::Tree* t = nullptr;
  // Ranmor's reader has replaced malformed bytes, so the viewer's raw identifier goes through
  // ranmorText before it is compared.
  for (const tree::Tree& rt : m->trees)
    if (rt.ID == ranmorText(target.ID)) {
      t = &rt;
      break;
    }
  if (!t) return "ranmor reads no tree of that identifier";
  std::unordered_map<std::string_view, int> byID;
  for (const auto& n : t->Nodes) byID.emplace(n->ID, n->Index);
  m->ranmorIndex.assign(target.Nodes.size(), kNone);
  for (const PhyNode& n : target.Nodes) {
    auto i = byID.find(ranmorText(n.ID));
    if (i == byID.end()) return "ranmor reads the tree with other nodes";
    m->ranmorIndex[static_cast<size_t>(n.Index)] = i->second;
  }
  std::FILE* f = OpenText(table);
  if (!f) return "cannot read the reconstruction table";
  m->sum = std::make_unique<summary::Summary>(*t, m->ras);
  // ev.sum's defaults: no range-size terms, no branch lengths.
  events::TableReader rd(f, m->ras, m->trees, 0, 0, false);
  auto done = summary::AddTable(*m->sum, rd);
  std::fclose(f);
  if (!done) return "ranmor cannot summarise the table: " + done.error().msg;
  // Shares of no tree would show a support of 0 at every node and an empty range, as ev.sum refuses to.
  if (m->sum->Trees() == 0)
    return "no tree to summarise: the table holds no reconstruction of a tree of trees.tab other than the tree "
           "shown, " + clipText(target.ID);
  // Pixel maps a cell to its bit; this inverts it, relying on bits that run from 0 to size - 1.
  m->cell.resize(m->ras.Pixel.size());
  for (const auto& [index, bit] : m->ras.Pixel) m->cell[static_cast<size_t>(bit)] = index;
  m->target = &target;
  model = std::move(m);
  return "";
}

void ForgetSummary() { model.reset(); }

const Tree* SummaryTarget() { return model ? model->target : nullptr; }

int SummaryTrees() { return model ? model->sum->Trees() : 0; }

NodeSum SummaryAt(int index) {
  NodeSum n;
  if (!model || index < 0 || index >= static_cast<int>(model->ranmorIndex.size())) return n;
  int i = model->ranmorIndex[static_cast<size_t>(index)];
  // A node without descendants keeps the default figures, with Internal false.
  if (!model->sum->Target().Nodes[static_cast<size_t>(i)]->First) return n;
  const summary::Clade c = model->sum->At(i);
  n.Internal = true;
  n.Support = c.Support;
  n.Trees = c.Trees;
  n.Shares = c.Shares;
  return n;
}

std::vector<CellShare> SummaryCells(int index) {
  std::vector<CellShare> out;
  // This check also ensures a held model and an index in range for the lines below.
  if (!SummaryAt(index).Internal) return out;
  const raster::Raster& r = model->ras;
  for (const summary::PixelShare& p : model->sum->Pixels(model->ranmorIndex[static_cast<size_t>(index)])) {
    // Cells are numbered row by row: with 360 columns, cell 725 is column 5 of row 2.
    raster::PixelIndex c = model->cell[static_cast<size_t>(p.Bit)];
    out.push_back({r.West(c % r.Cols), r.North(c / r.Cols), r.Resol, p.Share});
  }
  return out;
}

unsigned RampColour(double share) {
  const image::RGBA64 c = worldmap::Ramp(share);
  // Each shift by 8 keeps a channel's high byte: 0x8040 becomes 0x80.
  return static_cast<unsigned>(c.R >> 8) << 16 | static_cast<unsigned>(c.G >> 8) << 8 | (c.B >> 8);
}
