// ev.sum: summarises the reconstructions of a table over the trees they belong to onto one target tree:
// a table row per internal node of the target (support, event shares, range pixels), and on request the
// target drawn with a pie of event shares per node, the target in NEXUS with the figures as annotations,
// per node a map of its range pixels coloured by their shares, and the shares as a GIS file.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "commands.h"
#include "events/events.h"
#include "gis/module.h"
#include "image/image.h"
#include "raster/raster.h"
#include "summary/summary.h"
#include "sys/sys.h"
#include "tree/tree.h"
#include "treesvg/treesvg.h"
#include "tsv/tsv.h"
#include "worldmap/worldmap.h"

namespace {

// Options of this command alone.
std::string targetID, svgFile, nexusFile, gisFile;
bool maps = false;

// Shares and supports print with three decimals.
std::string share(double x) { return fmt::format("{:.3f}", x); }

// The tree -t names (exactly, else regardless of letter case, as the reconstruction table names trees), or
// the first tree.
sys::Result<const tree::Tree*> target(const std::vector<tree::Tree>& trees) {
  if (trees.empty()) return sys::Fail("trees.tab holds no tree");
  if (targetID.empty()) return &trees.front();
  for (const auto& t : trees)
    if (t.ID == targetID) return &t;
  const std::string low = tsv::Lower(targetID);
  for (const auto& t : trees)
    if (tsv::Lower(t.ID) == low) return &t;
  return sys::Fail(fmt::format("tree {} is not in trees.tab", sys::Quoted(targetID)));
}

bool internal(const tree::Tree& t, int i) { return t.Nodes[static_cast<size_t>(i)]->First != nullptr; }

void writeTable(const summary::Summary& s, sys::Output& out) {
  tsv::WriteRecord(out, {"Tree", "Node", "Support", "Trees", "Vic", "Symp", "Point", "Found", "None", "Pixels", "Half"},
                   true);
  const tree::Tree& t = s.Target();
  for (int i = 0; i < static_cast<int>(t.Nodes.size()); i++) {
    if (!internal(t, i)) continue;
    const summary::Clade c = s.At(i);
    const std::string sup = share(c.Support), trees = std::to_string(c.Trees), v = share(c.Shares[summary::Vic]),
                      sy = share(c.Shares[summary::Symp]), p = share(c.Shares[summary::Point]),
                      f = share(c.Shares[summary::Found]), n = share(c.Shares[summary::None]),
                      px = std::to_string(c.Pixels), half = std::to_string(c.Half);
    tsv::WriteRecord(out, {t.ID, t.Nodes[static_cast<size_t>(i)]->ID, sup, trees, v, sy, p, f, n, px, half}, true);
  }
}

sys::Result<void> writeSVG(const summary::Summary& s, const std::string& path) {
  const tree::Tree& t = s.Target();
  std::vector<treesvg::Pie> pies(t.Nodes.size());
  for (int i = 0; i < static_cast<int>(t.Nodes.size()); i++) {
    if (!internal(t, i)) continue;
    const summary::Clade c = s.At(i);
    pies[static_cast<size_t>(i)] = {c.Shares, share(c.Support)};
  }
  return treesvg::PieSVG(path, t, pies, opt.stepX, opt.stepY, true);
}

sys::Result<void> writeNexus(const summary::Summary& s, const std::string& path) {
  const tree::Tree& t = s.Target();
  std::vector<std::string> notes(t.Nodes.size());
  for (int i = 0; i < static_cast<int>(t.Nodes.size()); i++) {
    if (!internal(t, i)) continue;
    const summary::Clade c = s.At(i);
    notes[static_cast<size_t>(i)] =
        fmt::format("&support={},vic={},symp={},point={},found={},none={}", share(c.Support),
                    share(c.Shares[summary::Vic]), share(c.Shares[summary::Symp]), share(c.Shares[summary::Point]),
                    share(c.Shares[summary::Found]), share(c.Shares[summary::None]));
  }
  auto f = sys::AtomicFile::Create(path);
  if (!f) return std::unexpected(f.error());
  tree::WriteNexus(t, notes, (*f)->Out());
  return (*f)->Commit();
}

// Checks every map name before any map is written, so that a bad identifier writes none.
sys::Result<void> checkMapNames(const tree::Tree& t) {
  if (auto ok = treesvg::CheckName("tree ID", t.ID); !ok) return ok;
  for (int i = 0; i < static_cast<int>(t.Nodes.size()); i++)
    if (internal(t, i))
      if (auto ok = treesvg::CheckName("node ID", t.Nodes[static_cast<size_t>(i)]->ID); !ok) return ok;
  return {};
}

std::string mapName(const tree::Tree& t, int node) {
  return t.ID + "-n" + t.Nodes[static_cast<size_t>(node)]->ID + "-sum.png";
}

// A map written over an output named on the command line would leave only the map.
sys::Result<void> mapsApart(const tree::Tree& t, std::initializer_list<std::string_view> outputs) {
  for (std::string_view o : outputs) {
    if (o.empty()) continue;
    for (int i = 0; i < static_cast<int>(t.Nodes.size()); i++)
      if (internal(t, i))
        if (auto ok = sys::DistinctOutputs({o, mapName(t, i)}); !ok) return ok;
  }
  return {};
}

// A map written over an input (the background, the table, an input already read) would be refused, but
// only once the maps before it were written: such a map is refused before any.
sys::Result<void> mapsApartFromInputs(const tree::Tree& t, std::initializer_list<std::string_view> inputs) {
  for (std::string_view in : inputs) {
    if (in.empty()) continue;
    for (int i = 0; i < static_cast<int>(t.Nodes.size()); i++)
      if (internal(t, i) && sys::SameFile(mapName(t, i), std::string(in)))
        return sys::Fail(fmt::format("output {} is the input {}: write the output to another file", mapName(t, i), in));
  }
  for (int i = 0; i < static_cast<int>(t.Nodes.size()); i++)
    if (internal(t, i))
      if (auto ok = sys::CheckNotInput(mapName(t, i)); !ok) return ok;
  return {};
}

// Without records, or on a map so small that the records' extent is narrower or lower than one of its
// pixels, the crops have no pixels, which no PNG can hold: refused before any output is written, in words
// that name the cause.
sys::Result<void> mapHoldsExtent(const image::Image& m, const biogeo::DataSet& data, const std::string& path) {
  const worldmap::Extent e = worldmap::ExtentOf(data);
  if (e.minLon > e.maxLon || e.minLat > e.maxLat) return sys::Fail("records.tab holds no record to map");
  const worldmap::Geometry g = worldmap::Place(e, m.W(), m.H());
  if (g.width > 0 && g.height > 0) return {};
  return sys::Fail(fmt::format("map {} is too small: at {}x{} pixels the records' extent ({:g} x {:g} degrees) is "
                               "less than a pixel",
                               path.empty() ? "without a file" : path, m.W(), m.H(), e.maxLon - e.minLon,
                               e.maxLat - e.minLat));
}

// An output written over an input (records.tab, trees.tab, the table, the background, an input already
// read) is refused when its turn comes, after the outputs before it were written: such an output is
// refused before any.
sys::Result<void> outputsApartFromInputs(std::initializer_list<std::string_view> outputs,
                                         std::initializer_list<std::string_view> inputs) {
  for (std::string_view o : outputs)
    for (std::string_view in : inputs)
      if (!o.empty() && !in.empty() && sys::SameFile(std::string(o), std::string(in)))
        return sys::Fail(fmt::format("output {} is the input {}: write the output to another file", o, in));
  for (std::string_view o : outputs)
    if (!o.empty())
      if (auto ok = sys::CheckNotInput(std::string(o)); !ok) return ok;
  return {};
}

// The grid cell of every bit position of the raster's sets.
std::vector<raster::PixelIndex> cells(const raster::Raster& r) {
  std::vector<raster::PixelIndex> cell(r.Pixel.size());
  for (const auto& [index, bit] : r.Pixel) cell[static_cast<size_t>(bit)] = index;
  return cell;
}

// One map per internal node: the background's crop with every range pixel coloured by its share.
sys::Result<void> writeMaps(const summary::Summary& s, const Analysis& a, const image::Image& background) {
  const tree::Tree& t = s.Target();
  const worldmap::Geometry g = worldmap::Place(worldmap::ExtentOf(a.data), background.W(), background.H());
  const image::Image crop = background.Crop(g.originX, g.originY, g.width, g.height);
  const std::vector<raster::PixelIndex> cell = cells(a.ras);
  for (int i = 0; i < static_cast<int>(t.Nodes.size()); i++) {
    if (!internal(t, i)) continue;
    image::Image m = crop;
    for (const summary::PixelShare& p : s.Pixels(i))
      worldmap::FillCell(m, g, a.ras, cell[static_cast<size_t>(p.Bit)], worldmap::Ramp(p.Share));
    if (auto ok = worldmap::WritePNG(mapName(t, i), worldmap::WithRampLegend(m)); !ok) return ok;
  }
  return {};
}

// The range shares of every internal node of the target, one band or one set of pixel polygons each.
sys::Result<void> writeGIS(const gis::Writers& gw, const summary::Summary& s, const raster::Raster& ras,
                           const std::string& path) {
  const tree::Tree& t = s.Target();
  const std::vector<raster::PixelIndex> cell = cells(ras);
  std::vector<gis::Shares> nodes;
  for (int i = 0; i < static_cast<int>(t.Nodes.size()); i++) {
    if (!internal(t, i)) continue;
    gis::Shares& n = nodes.emplace_back();
    n.Node = t.Nodes[static_cast<size_t>(i)]->ID;
    for (const summary::PixelShare& p : s.Pixels(i))
      n.Values.emplace_back(cell[static_cast<size_t>(p.Bit)], p.Share);
  }
  return gw.WriteShares(path, gis::FormatOfName(path), ras, nodes);
}

int run(cmdapp::Command& cmd, const std::vector<std::string>& args) {
  // Options end at the first argument that is not one, the map: an option written after it would be
  // dropped without a word, or its value read as the map.
  if (args.size() > 1) {
    cmdapp::WriteError("unexpected argument " + sys::Quoted(args[1]) + " after the map " + sys::Quoted(args[0]) +
                       ": give the options before the map\n");
    cmd.Usage();
  }
  // A map is drawn on only with --maps: without it the run would end well and draw nothing.
  if (!args.empty() && !maps) {
    cmdapp::WriteError("the map " + sys::Quoted(args[0]) + " is drawn on only with --maps: add --maps, or leave the "
                       "map out\n");
    cmd.Usage();
  }
  if (!eventCostsValid()) return cmdapp::Failure(cmd, "event costs should be greater than 0");
  if (!sizesValid()) return cmdapp::Failure(cmd, kSizesInvalid);
  if (auto ok = sys::DistinctOutputs({opt.outFile, svgFile, nexusFile, gisFile}); !ok)
    return cmdapp::Failure(cmd, ok.error().msg);
  auto a = loadAnalysis(opt.numCols, opt.numFill);
  if (!a) return cmdapp::Failure(cmd, a.error().msg);
  auto tgt = target((*a)->trees);
  if (!tgt) return cmdapp::Failure(cmd, tgt.error().msg);
  const tree::Tree& t = **tgt;
  // The summarised trees of a sample hold the target's taxa; a warning for each would only repeat it.
  warnTree(cmd, t, (*a)->data);

  // What can fail before the table is read fails first: outputs over inputs, the map names, the background,
  // the GIS writers. A table on standard input is an input from here on.
  if (opt.inFile.empty()) sys::NoteStandardInput();
  if (auto ok = outputsApartFromInputs({opt.outFile, svgFile, nexusFile, gisFile},
                                       {"records.tab", "trees.tab", opt.inFile,
                                        args.empty() ? std::string_view() : args.back()});
      !ok)
    return cmdapp::Failure(cmd, ok.error().msg);
  const gis::Writers* gw = nullptr;
  if (!gisFile.empty()) {
    auto w = gis::Writers::Get();
    if (!w) return cmdapp::Failure(cmd, w.error().msg);
    gw = *w;
    // A band per internal node: a tree of too many fails here, not after the summary.
    if (gis::FormatOfName(gisFile) == gis::Format::GTiff) {
      size_t bands = 0;
      for (int i = 0; i < static_cast<int>(t.Nodes.size()); i++) bands += internal(t, i);
      if (auto ok = gis::CheckBands(gisFile, bands); !ok) return cmdapp::Failure(cmd, ok.error().msg);
    }
  }
  std::optional<image::Image> background;
  if (maps) {
    if (auto ok = checkMapNames(t); !ok) return cmdapp::Failure(cmd, ok.error().msg);
    if (auto ok = mapsApart(t, {opt.outFile, svgFile, nexusFile, gisFile}); !ok)
      return cmdapp::Failure(cmd, ok.error().msg);
    if (auto ok = mapsApartFromInputs(t, {opt.inFile, args.empty() ? std::string_view() : args.back()}); !ok)
      return cmdapp::Failure(cmd, ok.error().msg);
    auto m = worldmap::Background(args.empty() ? std::nullopt : std::optional(args.back()));
    if (!m) return cmdapp::Failure(cmd, m.error().msg);
    if (auto ok = mapHoldsExtent(*m, (*a)->data, args.empty() ? "" : args.back()); !ok)
      return cmdapp::Failure(cmd, ok.error().msg);
    background = std::move(*m);
  }

  std::optional<sys::InFile> file;
  std::FILE* in = stdin;
  if (!opt.inFile.empty()) {
    auto f = sys::InFile::Open(opt.inFile);
    if (!f) return cmdapp::Failure(cmd, f.error().msg);
    file.emplace(std::move(*f));
    in = file->get();
  }
  summary::Summary s(t, (*a)->ras);
  events::TableReader rd(in, (*a)->ras, (*a)->trees, opt.szExtra, opt.sympSize, opt.brlen);
  if (auto ok = summary::AddTable(s, rd); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  warnUnmatched(cmd, rd.Skipped());
  // Shares of no tree at all would print as a support of 0 at every node, as if no tree held any clade.
  if (s.Trees() == 0)
    return cmdapp::Failure(cmd, fmt::format("no tree to summarise: the table holds no reconstruction of a tree of "
                                            "trees.tab other than the target {}",
                                            t.ID));

  // Each output is replaced only when complete; the table comes last, after every file it describes.
  // Every further output of the summary is one more function of the summary and the analysis, called here.
  if (!svgFile.empty())
    if (auto ok = writeSVG(s, svgFile); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  if (!nexusFile.empty())
    if (auto ok = writeNexus(s, nexusFile); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  if (background)
    if (auto ok = writeMaps(s, **a, *background); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  if (!gisFile.empty())
    if (auto ok = writeGIS(*gw, s, (*a)->ras, gisFile); !ok) return cmdapp::Failure(cmd, ok.error().msg);

  auto opened = openOutput();
  if (!opened) return cmdapp::Failure(cmd, opened.error().msg);
  std::unique_ptr<sys::AtomicFile> out = std::move(*opened);
  writeTable(s, out ? out->Out() : sys::Stdout());
  // Standard output is flushed, and a failure there reported, by the dispatcher once this returns.
  if (out)
    if (auto c = out->Commit(); !c) return cmdapp::Failure(cmd, c.error().msg);
  return 0;
}

const char* kHead = R"(
Ev.sum summarises the reconstructions of a reconstruction table over the trees
they belong to, onto a target tree (by default the first tree of the trees
file). The summarised trees are the trees of the table other than the target;
each one counts once, and each of its reconstructions counts as one over the
number of its reconstructions. A clade of the target is found in a summarised
tree when a node of that tree has exactly the same terminal taxa below it.
The table is read one tree at a time, so the reconstructions of a tree must
stand together in it, as ev.flip writes them.

The result is printed in the standard output as a tab-delimited table with a
row for every internal node of the target and the following columns:

    Tree, Node
      Identifiers of the target tree and of its node.

    Support
      Share of the summarised trees that hold the node's clade.

    Trees
      Number of the summarised trees that hold the clade.

    Vic, Symp, Point, Found, None
      Shares of the reconstructions of those trees with a vicariance, a
      sympatry, a point sympatry, a founder event or no event at the clade.

    Pixels
      Number of pixels in the clade's range in at least one of them.

    Half
      Number of pixels in the clade's range in at least half of them.

Options are:

)";

const char* kOwn = R"(    --gis file
      Writes the range shares of the internal nodes of the target to this
      file, in EPSG:4326: for a name ending in .tif or .tiff a GeoTIFF with
      a Float32 band per node (described by the node-ID) holding each pixel's
      share; for .geojson or .json a GeoJSON file, and for any other name a
      GeoPackage, with a layer "shares" of one polygon per range pixel of a
      node and the attributes node and share.

    -i file
    --input file
      Reads from an input file instead of standard input.

    --maps
      If set, for each internal node of the target a png map named by the
      tree-ID and the node-ID (TREE-nNODE-sum.png) shows the pixels of the
      node's range coloured by their share, from dark violet (rarely) to
      yellow (always). The map is cropped to the geography of the dataset.

    --nexus file
      Writes the target tree in NEXUS to this file, with the support and the
      event shares of each internal node as its annotations.

    -o file
    --output file
      Set the output file, instead of the standard output.

)";

const char* kDrawing = R"(    --stepX number
    --stepY number
      Sets the separation between branches of the drawn tree.

    --svg file
      Draws the target tree in svg to this file, with a pie of the event
      shares at each internal node and its support beside it.

    -t tree-id
    --tree tree-id
      Sets the target tree. Default = the first tree of the trees file.

    --found number
    --point number
    --symp number
    --vic number
      Sets the cost of a given type of event. Event costs should be greater
      than 0. Default = 1.

)";

const char* kTail = R"(
    <imagemap>
      With --maps, a map in an image format (e.g. jpg, png) with an
      equirectangular projection, the last argument. If no map is defined, a
      transparent background image will be used.
	)";

}  // namespace

cmdapp::Command* EvSumCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine =
      "ev.sum [-b|--brlen] [-c|--columns number] [-f|--fill number]\n\t[-i|--input file] [-o|--output file] "
      "[-t|--tree tree-id] [--gis file]\n\t[--maps] [--nexus file] [-q|--quiet] [--svg file] [--stepX number]"
      "\n\t[--stepY number] [--found number] [--point number] [--symp number]\n\t[--vic number] [-z|--size "
      "number] [-sympSize number] [<imagemap>]";
  c->Short = "summarise reconstructions over a tree set";
  c->Long = std::string(kHead) + kHelpRasterOptions + kOwn + kHelpQuiet + kDrawing + kHelpSizeOptions + kTail;
  setRasterFlags(*c);
  setEventFlags(*c);
  setQuietFlag(*c);
  c->Flag.String(&opt.inFile, "input", "");
  c->Flag.String(&opt.inFile, "i", "");
  c->Flag.String(&opt.outFile, "output", "");
  c->Flag.String(&opt.outFile, "o", "");
  c->Flag.String(&targetID, "tree", "");
  c->Flag.String(&targetID, "t", "");
  c->Flag.String(&svgFile, "svg", "");
  c->Flag.String(&nexusFile, "nexus", "");
  c->Flag.String(&gisFile, "gis", "");
  c->Flag.Bool(&maps, "maps", false);
  c->Flag.Int(&opt.stepX, "stepX", 0);
  c->Flag.Int(&opt.stepY, "stepY", 0);
  return c;
}
