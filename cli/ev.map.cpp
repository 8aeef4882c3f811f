// ev.map: one PNG map per internal node of every reconstruction, a crop of a world image cut to the data's
// extent with the records of the node's lineages drawn as framed squares, coloured by the node's event.
//
// The crop is cut and converted once; the maps of all reconstructions are then drawn by as many workers as
// there are processors, each taking the next node of any reconstruction and drawing on a copy of the crop
// of its own. Memory holds the cut crop and one copy per worker, and the number of workers is bounded so
// that these copies stay within a budget of bytes (a crop of a huge background is drawn by fewer workers).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "commands.h"
#include "events/events.h"
#include "image/image.h"
#include "raster/raster.h"
#include "sys/sys.h"
#include "task/task.h"
#include "treesvg/treesvg.h"
#include "worldmap/worldmap.h"

namespace {

// The raster and the weights this command does not offer as options.
constexpr int kColumns = 360, kFill = 2;
constexpr double kSize = 0, kSympSize = 0;
// The most bytes the copies of the crop being drawn on may take together: 1 GiB, or a quarter of the
// physical memory when that is less.
constexpr int64_t kCropBudget = int64_t{1} << 30;
// Half-width of a record square when the option asks for less than 1.
constexpr int64_t kDefaultRecSize = 2;
constexpr image::RGBA64 kBlack{0, 0, 0, 0xffff};
constexpr image::RGBA64 kRed{0xffff, 0, 0, 0xffff};      // vicariance: the SetL lineage
constexpr image::RGBA64 kBlue{0, 0, 0xffff, 0xffff};     // vicariance: the SetR lineage
constexpr image::RGBA64 kGreen{0, 0xffff, 0, 0xffff};    // lineages that keep the node's range
constexpr image::RGBA64 kWhite{0xffff, 0xffff, 0xffff, 0xffff};  // the point or founder lineage

std::string_view eventName(int flag) {
  switch (flag) {
    case events::FlagVic: return "vic";
    case events::FlagSympFull:
    case events::FlagSympSetL:
    case events::FlagSympSetR: return "symp";
    case events::FlagPointSetR:
    case events::FlagPointSetL: return "point";
    case events::FlagFoundSetR:
    case events::FlagFoundSetL: return "found";
    default: return "noev";
  }
}

// The descendant whose range a node took over, by its code: both sides under vicariance, full sympatry
// and no event, SetL under 3, 6 and 8, SetR under 4, 5 and 7. Only such lineages lead a terminal onto the
// map of an ancestor.
bool keeps(const events::Node& e, int d) {
  switch (e.Flag) {
    case events::FlagSympSetL:
    case events::FlagPointSetL:
    case events::FlagFoundSetL: return d == e.SetL;
    case events::FlagSympSetR:
    case events::FlagPointSetR:
    case events::FlagFoundSetR: return d == e.SetR;
    default: return true;
  }
}

// The colour of the lineage of node i that begins with its descendant d, or none when that lineage is not
// shown: red and blue for the two sides of a vicariance, green for the side or sides that keep the range,
// white for the point or founder side; under codes 3 and 4 the other side is left out.
std::optional<image::RGBA64> sideColor(const events::Node& e, int d) {
  switch (e.Flag) {
    case events::FlagVic:
      if (d == e.SetL) return kRed;
      if (d == e.SetR) return kBlue;
      return std::nullopt;
    case events::FlagSympSetL: return d == e.SetL ? std::optional(kGreen) : std::nullopt;
    case events::FlagSympSetR: return d == e.SetR ? std::optional(kGreen) : std::nullopt;
    case events::FlagPointSetR:
    case events::FlagFoundSetR: return d == e.SetR ? kGreen : kWhite;
    case events::FlagPointSetL:
    case events::FlagFoundSetL: return d == e.SetL ? kGreen : kWhite;
    default: return kGreen;
  }
}

struct painted {
  int terminal;
  image::RGBA64 color;
};

// eventColor for every terminal at once: the terminals shown on the map of node i with their colours, in
// index order. Walks down from i through the lineages each node kept, with an explicit stack; the same
// answer as walking up from every terminal, in time proportional to the subtree.
void eventColors(const events::Recons& rc, int i, std::vector<painted>& out,
                 std::vector<std::pair<const tree::Node*, image::RGBA64>>& stack) {
  out.clear();
  stack.clear();
  const events::Node& at = rc.Rec[i];
  for (const tree::Node* d = rc.Tree->Nodes[i]->First; d; d = d->Sister)
    if (auto c = sideColor(at, d->Index)) stack.push_back({d, *c});
  while (!stack.empty()) {
    auto [n, c] = stack.back();
    stack.pop_back();
    if (!n->First) {
      if (!n->Term.empty()) out.push_back({n->Index, c});
      continue;
    }
    const events::Node& e = rc.Rec[n->Index];
    for (const tree::Node* d = n->First; d; d = d->Sister)
      if (keeps(e, d->Index)) stack.push_back({d, c});
  }
  std::sort(out.begin(), out.end(), [](const painted& a, const painted& b) { return a.terminal < b.terminal; });
}

// A record as a square of 2s + 1 pixels in its colour inside a one-pixel black frame; what falls outside
// the crop is skipped.
void square(image::Image& m, const worldmap::Geometry& g, int64_t s, const biogeo::GeoRef& r, image::RGBA64 c) {
  const int64_t px = worldmap::Pixel((180 + r.Lon) * g.scaleX) - g.originX;
  const int64_t py = worldmap::Pixel((90 - r.Lat) * g.scaleY) - g.originY;
  worldmap::Fill(m, px - s - 1, py - s - 1, px + s + 1, py + s + 1, kBlack);
  worldmap::Fill(m, px - s, py - s, px + s, py + s, c);
}

// The first failure of any drawing task.
struct errorSlot {
  std::mutex mu;
  std::optional<sys::Error> err;
  void Put(sys::Error e) {
    std::lock_guard lock(mu);
    if (!err) err = std::move(e);
  }
};

bool internal(const events::Recons& rc, int i) { return rc.Tree->Nodes[i]->First != nullptr; }

// What the workers share: every internal node of every reconstruction, in reconstruction order and
// index order, taken one at a time.
struct jobs {
  struct node {
    int recons, entry;
  };
  std::vector<node> nodes;
  std::atomic<size_t> next{0};
  // A reconstruction whose map failed draws no more of its nodes (the ones already begun still finish).
  std::unique_ptr<std::atomic<bool>[]> failed;
  // Per reconstruction, the records of every terminal, looked up once.
  std::vector<std::vector<const biogeo::Taxon*>> taxa;
};

// The records of every terminal of rc, by entry.
std::vector<const biogeo::Taxon*> terminalTaxa(const biogeo::DataSet& data, const events::Recons& rc) {
  const int size = static_cast<int>(rc.Rec.size());
  std::vector<const biogeo::Taxon*> taxa(size, nullptr);
  for (int j = 0; j < size; j++)
    if (const tree::Node& n = *rc.Tree->Nodes[j]; !n.First && !n.Term.empty()) taxa[j] = data.Taxon(n.Term);
  return taxa;
}

// The file of the map of entry i of rc: tree, node, reconstruction and event.
std::string mapName(const events::Recons& rc, int i) {
  return rc.Tree->ID + "-n" + rc.Tree->Nodes[i]->ID + "-r" + rc.ID + "-" + std::string(eventName(rc.Rec[i].Flag)) +
         ".png";
}

// The map of entry i of rc, drawn on canvas (a copy of crop) and written.
sys::Result<void> drawMap(const events::Recons& rc, int i, const std::vector<const biogeo::Taxon*>& taxa,
                          const worldmap::Geometry& g, int64_t recSize, const image::Image& crop, image::Image& canvas,
                          std::vector<painted>& shown, std::vector<std::pair<const tree::Node*, image::RGBA64>>& stack) {
  const std::string& nodeID = rc.Tree->Nodes[i]->ID;
  auto ok = treesvg::CheckName("tree ID", rc.Tree->ID);
  if (ok) ok = treesvg::CheckName("node ID", nodeID);
  if (ok) ok = treesvg::CheckName("reconstruction ID", rc.ID);
  if (!ok) return ok;
  canvas = crop;  // the same size after the first: the words are copied into the canvas's own storage
  eventColors(rc, i, shown, stack);
  for (const painted& t : shown)
    if (const biogeo::Taxon* tx = taxa[t.terminal])
      for (const biogeo::GeoRef& r : tx->Recs) square(canvas, g, recSize, r, t.color);
  return worldmap::WritePNG(mapName(rc, i), canvas);
}

// One worker: takes nodes until none is left, drawing each on its own canvas.
void drawNodes(jobs& js, const std::vector<events::Recons>& recs, const worldmap::Geometry& g, int64_t recSize,
               const image::Image& crop, errorSlot& errVal) {
  image::Image canvas;
  std::vector<painted> shown;
  std::vector<std::pair<const tree::Node*, image::RGBA64>> stack;
  for (size_t k; (k = js.next.fetch_add(1)) < js.nodes.size();) {
    const auto [r, i] = js.nodes[k];
    if (js.failed[r].load(std::memory_order_relaxed)) continue;
    auto ok = drawMap(recs[r], i, js.taxa[r], g, recSize, crop, canvas, shown, stack);
    if (!ok) {
      js.failed[r].store(true, std::memory_order_relaxed);
      errVal.Put(ok.error());
    }
  }
}

// Bytes a worker holds per crop byte while it draws and encodes a map: its canvas, the filtered rows and
// their compressed form, each at most about the size of the crop.
constexpr int64_t kWorkerCrops = 3;

// Workers that may draw at once: one per processor, as many as the budget of bytes holds (at least one),
// and no more than there are maps.
size_t workersFor(const image::Image& crop, size_t maps) {
  const int64_t bytes = int64_t{crop.W()} * crop.H() * 4 * (crop.Depth() / 8) * kWorkerCrops;
  return task::WorkersWithin(bytes, kCropBudget, maps);
}

int run(cmdapp::Command& cmd, const std::vector<std::string>& args) {
  refuseOptionsAfter(cmd, args, "map");
  auto a = loadAnalysis(kColumns, kFill);
  if (!a) return cmdapp::Failure(cmd, a.error().msg);
  if (auto ok = readRecons(**a, kSize, kSympSize, true); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  warnTrees(cmd, **a, true);
  warnRepeatedIDs(cmd, **a);
  const biogeo::DataSet* data = &(*a)->data;
  std::vector<tree::Tree>* trees = &(*a)->trees;
  std::vector<events::Recons>* recs = &(*a)->recs;
  if (opt.recSize < 1) opt.recSize = kDefaultRecSize;
  // Squares far wider than any image draw the same as squares as wide as one.
  const int64_t recSize = std::min<int64_t>(opt.recSize, int64_t{1} << 31);

  // Maps of two nodes that would have one file name are refused before anything is written.
  treesvg::FileNames names;
  for (const events::Recons& rc : *recs)
    for (int i = 0; i < static_cast<int>(rc.Rec.size()); i++)
      if (internal(rc, i))
        if (auto ok = names.Add(mapName(rc, i), "node", {rc.Tree->Nodes[i]->ID, rc.ID, rc.Tree->ID}); !ok)
          return cmdapp::Failure(cmd, ok.error().msg);

  // A map written over an input (the background, the table by -i or on standard input) is refused, but
  // only once the maps before it were written: such a map is refused before anything is written. The
  // background is not read yet.
  for (const events::Recons& rc : *recs)
    for (int i = 0; i < static_cast<int>(rc.Rec.size()); i++) {
      if (!internal(rc, i)) continue;
      const std::string name = mapName(rc, i);
      if (!args.empty() && sys::SameFile(name, args[0]))
        return cmdapp::Failure(cmd,
                               "output " + name + " is the input " + args[0] + ": write the output to another file");
      if (auto ok = sys::CheckNotInput(name); !ok) return cmdapp::Failure(cmd, ok.error().msg);
    }

  // A background that a drawing would be written over (world.svg beside a tree "world") is an input: held
  // open as one while the drawings are written, so that no drawing replaces it.
  std::optional<sys::InFile> held;
  std::error_code ec;
  if (!args.empty() && std::filesystem::is_regular_file(args[0], ec))
    if (auto f = sys::InFile::Open(args[0])) held.emplace(std::move(*f));

  // The node-identification drawings help to read the map names; a drawing that fails is no reason to
  // withhold the maps.
  (void)treesvg::SVG(*trees, {}, 0, 0, false);

  auto m = worldmap::Background(args.empty() ? std::nullopt : std::optional(args[0]));
  if (!m) return cmdapp::Failure(cmd, m.error().msg);
  auto background = std::make_shared<const image::Image>(std::move(*m));
  const worldmap::Geometry g = worldmap::Place(worldmap::ExtentOf(*data), background->W(), background->H());

  jobs js;
  for (int r = 0; r < static_cast<int>(recs->size()); r++)
    for (int i = 0; i < static_cast<int>((*recs)[r].Rec.size()); i++)
      if (internal((*recs)[r], i)) js.nodes.push_back({r, i});
  if (js.nodes.empty()) return 0;
  js.failed = std::make_unique<std::atomic<bool>[]>(recs->size());
  js.taxa.reserve(recs->size());
  for (const events::Recons& rc : *recs) js.taxa.push_back(terminalTaxa(*data, rc));

  // Cut and converted once; the background is not needed after that.
  const image::Image crop = background->Crop(g.originX, g.originY, g.width, g.height);
  background.reset();
  errorSlot errVal;
  task::ParallelFor(workersFor(crop, js.nodes.size()),
                    [&](size_t) { drawNodes(js, *recs, g, recSize, crop, errVal); });
  if (errVal.err) return cmdapp::Failure(cmd, errVal.err->msg);
  return 0;
}

const char* kLong = R"(
Ev.map reads a reconstruction and export it as png files. Each node is printed
as a single image, with the name referring to the tree-ID, node-ID and
reconstruction-ID. An svg file containing the tree with all node IDs is also
produced to aid the node identification.

The image will be cropped to match the geography of the dataset.

Options are:

    -i file
    --input file
      Reads from an input file instead of standard input.
)"
                    "      \n";  // a line of six spaces, kept out of the raw text where editors would trim it

const char* kRecordSize = R"(    -s number
    --size number
      Sets the size of each record in the ouput map. Default = 2

    <imagemap>
      A map in an image format (e.g. jpg, png) with an equirectangular
      projection. If no map is defined, a white background image will be used.
	)";

}  // namespace

cmdapp::Command* EvMapCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine = "ev.map [-i|--input file] [-q|--quiet] [-s|--size number] [<imagemap>]";
  c->Short = "print reconstructions in a map";
  c->Long = std::string(kLong) + kHelpQuiet + kRecordSize;
  c->Flag.String(&opt.inFile, "input", "");
  c->Flag.String(&opt.inFile, "i", "");
  c->Flag.Int(&opt.recSize, "size", kDefaultRecSize);
  c->Flag.Int(&opt.recSize, "s", kDefaultRecSize);
  setQuietFlag(*c);
  return c;
}
