#include "cost.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "biogeo/biogeo.h"
#include "text.h"
#include "events/events.h"
#include "raster/raster.h"
#include "task/task.h"
#include "tree/tree.h"

namespace {

constexpr int kColumns = 360, kFill = 2;  // ev.eval's defaults
// Pixel-set words a reconstruction may hold (two sets per node): beyond it, about 256 MB, the viewer
// does not compute costs; ranmor ev.eval still does.
constexpr long long kWordBudget = 128LL << 20;

struct Model {
  biogeo::DataSet data;
  raster::Raster ras;
  std::vector<tree::Tree> trees;
  std::unordered_map<std::string_view, size_t> byID;
  // Per ranmor tree: its initial reconstruction once made, or why the viewer's tree cannot use it.
  std::unordered_map<size_t, std::optional<events::Recons>> initial;
  std::unordered_map<size_t, std::string> refused;
};

std::unique_ptr<Model> model;
std::shared_ptr<const FolderTables> tables;  // what the tables are read from
bool loaded = false;    // model or loadError holds the reading of folder
std::string loadError;  // why the folder gives no costs
std::unordered_map<const Recons*, std::expected<double, std::string>> known;

std::FILE* open(const std::string& text, const char* name, std::string& why) {
  std::FILE* f = OpenText(text);
  if (!f) why = std::string("cannot read ") + name;
  return f;
}

// "" when ranmor's initial reconstruction r has the viewer's tree's nodes at the same positions, else why
// not.
std::string sameTree(const Tree& v, const events::Recons& r) {
  if (v.Nodes.size() != r.Rec.size()) return "ranmor reads the tree with other nodes";
  for (size_t i = 0; i < v.Nodes.size(); i++) {
    if (ranmorText(v.Nodes[i].ID) != r.Rec[i].Node->ID) return "ranmor reads the tree with other nodes";
  }
  return "";
}

std::string load() {
  loaded = true;
  if (task::Limit() < 1) task::SetLimit(2 * task::Processors());
  auto m = std::make_unique<Model>();
  std::string why;
  if (!tables) return loadError = "no data folder is open";
  std::FILE* f = open(tables->Records, "records.tab", why);
  if (!f) return loadError = why;
  auto data = biogeo::Read(f);
  std::fclose(f);
  if (!data) return loadError = "ranmor cannot read records.tab: " + data.error().msg;
  m->data = std::move(*data);
  m->ras = raster::Rasterize(m->data, kColumns, kFill);
  f = open(tables->Trees, "trees.tab", why);
  if (!f) return loadError = why;
  auto trees = tree::Read(f);
  std::fclose(f);
  if (!trees) return loadError = "ranmor cannot read trees.tab: " + trees.error().msg;
  m->trees = std::move(*trees);
  for (size_t i = 0; i < m->trees.size(); i++) m->byID.try_emplace(m->trees[i].ID, i);
  model = std::move(m);
  loadError.clear();
  return "";
}

}  // namespace

void ForgetCosts() { known.clear(); }

void SetCostTables(std::shared_ptr<const FolderTables> t) {
  model.reset();
  known.clear();
  tables = std::move(t);
  loaded = false;
  loadError.clear();
}

std::expected<double, std::string> CostOf(const Recons& rec) {
  if (auto k = known.find(&rec); k != known.end()) return k->second;
  if (!loaded) load();
  auto result = [&]() -> std::expected<double, std::string> {
    if (!model) return std::unexpected(loadError);
    auto t = model->byID.find(ranmorText(rec.Tree->ID));
    if (t == model->byID.end()) return std::unexpected("ranmor reads no tree of that identifier");
    size_t ti = t->second;
    if (auto r = model->refused.find(ti); r != model->refused.end()) return std::unexpected(r->second);
    std::optional<events::Recons>& initial = model->initial[ti];
    if (!initial) {
      const tree::Tree& tt = model->trees[ti];
      if (static_cast<long long>(tt.Nodes.size()) * 2 * model->ras.Fields > kWordBudget) {
        model->refused[ti] = "too large to evaluate here";
        return std::unexpected(model->refused[ti]);
      }
      initial = events::OR(model->ras, tt, 0, 0, false);
      if (std::string why = sameTree(*rec.Tree, *initial); !why.empty()) {
        initial.reset();
        model->refused[ti] = why;
        return std::unexpected(why);
      }
    }
    events::Recons r = initial->MakeCopy();
    for (size_t i = 0; i < rec.Rec.size(); i++) {
      const RecNode& v = rec.Rec[i];
      events::Node& e = r.Rec[i];
      if (v.Event == EventNone) continue;
      // ev.eval passes over the events of a node that can carry none (it has not two descendants with
      // records); the viewer still shows a vicariance or full sympatry there.
      if (e.SetL < 0) continue;
      // Codes that name a kept side mean the same only when both take the same descendants as the sides.
      if (v.Event >= EventSympSetL && (v.SetL != e.SetL || v.SetR != e.SetR))
        return std::unexpected("ranmor takes other descendants as the sides of node " + clipText(rec.Tree->Nodes[i].ID));
      e.Flag = v.Event;
    }
    r.Reevaluate();  // the initial reconstruction's event costs are 1: ev.eval's defaults
    return r.Total();
  }();
  known.emplace(&rec, result);
  return result;
}
