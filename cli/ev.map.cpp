// ev.map: one PNG map per internal node of every reconstruction, a crop of a world image cut to the data's
// extent with the records of the node's lineages drawn as framed squares, coloured by the node's event.
//
// One thread of its own cuts crops ahead into a queue of ten; the drawing tasks, one per reconstruction,
// run on the pool and take a crop per node. So memory holds at most the queued crops and one crop per
// running task, and the cutter can never be starved of a thread by tasks waiting for its crops.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "events/events.h"
#include "image/image.h"
#include "raster/raster.h"
#include "task/task.h"
#include "treesvg/treesvg.h"
#include "worldmap/worldmap.h"

namespace {

// The raster and the weights this command does not offer as options.
constexpr int kColumns = 360, kFill = 2;
constexpr double kSize = 0, kSympSize = 0;
// Crops cut ahead of the drawing tasks.
constexpr size_t kPumpCapacity = 10;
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

// The crops between the cutter and the drawing tasks. Shared by ownership, so a cutter still waiting to
// hand over a crop after a failed run never touches freed memory.
struct pump {
  explicit pump(int64_t n) : owed(n) {}
  task::Queue<image::Image> queue{kPumpCapacity};
  // Crops still to cut. A task that fails takes off the nodes it will not draw, so the cutter stops when
  // nobody will take its crops, and every task that runs on still gets one per node.
  std::atomic<int64_t> owed;
};

// The cutter, on a thread of its own: the crop is cut and converted once, then copied for every node.
void sendCrops(std::shared_ptr<pump> p, std::shared_ptr<const image::Image> background, worldmap::Geometry g) {
  const image::Image crop = background->Crop(g.originX, g.originY, g.width, g.height);
  background.reset();
  while (p->owed.fetch_sub(1) > 0) p->queue.Send(image::Image(crop));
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

// One reconstruction's maps, one per internal node in index order. A failure ends the task at once.
void drawRecons(pump& p, const biogeo::DataSet& data, const worldmap::Geometry& g, int64_t recSize, errorSlot& errVal,
                const events::Recons& rc) {
  const int size = static_cast<int>(rc.Rec.size());
  // The records of every terminal, looked up once.
  std::vector<const biogeo::Taxon*> taxa(size, nullptr);
  for (int j = 0; j < size; j++)
    if (const tree::Node& n = *rc.Tree->Nodes[j]; !n.First && !n.Term.empty()) taxa[j] = data.Taxon(n.Term);
  std::vector<painted> shown;
  std::vector<std::pair<const tree::Node*, image::RGBA64>> stack;
  for (int i = 0; i < size; i++) {
    if (!internal(rc, i)) continue;
    image::Image crop = p.queue.Receive();
    eventColors(rc, i, shown, stack);
    for (const painted& t : shown)
      if (const biogeo::Taxon* tx = taxa[t.terminal])
        for (const biogeo::GeoRef& r : tx->Recs) square(crop, g, recSize, r, t.color);
    const std::string& nodeID = rc.Tree->Nodes[i]->ID;
    auto ok = treesvg::CheckName("tree ID", rc.Tree->ID);
    if (ok) ok = treesvg::CheckName("node ID", nodeID);
    if (ok) ok = treesvg::CheckName("reconstruction ID", rc.ID);
    if (ok) {
      std::string name = rc.Tree->ID + "-n" + nodeID + "-r" + rc.ID + "-" + std::string(eventName(rc.Rec[i].Flag)) +
                         ".png";
      ok = worldmap::WritePNG(name, crop);
    }
    if (!ok) {
      int64_t left = 0;
      for (int k = i + 1; k < size; k++) left += internal(rc, k);
      p.owed.fetch_sub(left);
      errVal.Put(ok.error());
      return;
    }
  }
}

int run(cmdapp::Command& cmd, const std::vector<std::string>& args) {
  auto a = loadAnalysis(kColumns, kFill);
  if (!a) return cmdapp::Failure(cmd, a.error().msg);
  if (auto ok = readRecons(**a, kSize, kSympSize, true); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  warnTrees(cmd, **a, true);
  const biogeo::DataSet* data = &(*a)->data;
  std::vector<tree::Tree>* trees = &(*a)->trees;
  std::vector<events::Recons>* recs = &(*a)->recs;
  if (opt.recSize < 1) opt.recSize = kDefaultRecSize;
  // Squares far wider than any image draw the same as squares as wide as one.
  const int64_t recSize = std::min<int64_t>(opt.recSize, int64_t{1} << 31);

  // The node-identification drawings help to read the map names; a drawing that fails is no reason to
  // withhold the maps.
  (void)treesvg::SVG(*trees, {}, 0, 0, false);

  auto m = worldmap::Background(args.empty() ? std::nullopt : std::optional(args[0]));
  if (!m) return cmdapp::Failure(cmd, m.error().msg);
  auto background = std::make_shared<const image::Image>(std::move(*m));
  const worldmap::Geometry g = worldmap::Place(worldmap::ExtentOf(*data), background->W(), background->H());

  int64_t crops = 0;
  for (const events::Recons& rc : *recs)
    for (int i = 0; i < static_cast<int>(rc.Rec.size()); i++) crops += internal(rc, i);
  if (crops == 0) return 0;

  auto p = std::make_shared<pump>(crops);
  // Not waited for: after a failure it may be left holding a crop nobody takes, until the process ends.
  std::thread(sendCrops, p, background, g).detach();
  background.reset();

  errorSlot errVal;
  task::WaitGroup done;
  for (const events::Recons& rc : *recs) {
    done.Add(1);
    task::Go([&, rcp = &rc] {
      drawRecons(*p, *data, g, recSize, errVal, *rcp);
      done.Done();
    });
  }
  done.Wait();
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
