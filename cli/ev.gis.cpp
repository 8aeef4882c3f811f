// ev.gis: the ranges of the reconstructions of a table as GIS layers: a GeoPackage or GeoJSON file with a
// polygon feature per internal node of every reconstruction, or a GeoTIFF per reconstruction.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "events/events.h"
#include "gis/module.h"
#include "raster/raster.h"
#include "treesvg/treesvg.h"

namespace {

// The features of one reconstruction: its internal nodes in index order, with their observed pixels.
std::vector<gis::Range> ranges(const events::Recons& r, const std::vector<raster::PixelIndex>& pixelOfBit) {
  // Bit b of a node's observed set stands for pixel pixelOfBit[b], so the table must come from the
  // same raster as the reconstruction. A tree with a single node yields an empty list.
  std::vector<gis::Range> out;
  for (size_t i = 0; i < r.Rec.size(); i++) {
    const events::Node& n = r.Rec[i];
    // A node without a first descendant is a terminal and gets no feature.
    if (!n.Node->First) continue;
    gis::Range g;
    g.Tree = r.Tree->ID;
    g.Recons = r.ID;
    g.Node = n.Node->ID;
    g.Event = std::string(events::Letter(n.Flag));
    // An asterisk means that no descendant's range was kept; Kept is then left unset so that the
    // mark does not end up in the layer.
    if (std::string_view kept = r.SetText(static_cast<int>(i)); kept != "*") g.Kept = std::string(kept);
    // Pixels are collected in bit order, which need not be the order of their indexes on the grid.
    for (size_t b = 0; b < pixelOfBit.size(); b++)
      if (n.Obs.IsOn(static_cast<int>(b))) g.Pixels.push_back(pixelOfBit[b]);
    out.push_back(std::move(g));
  }
  return out;
}

// The GeoTIFF of reconstruction r, named after its tree and its ID.
std::string tiffName(const events::Recons& r) { return r.Tree->ID + "-r" + r.ID + ".tif"; }

int run(cmdapp::Command& cmd, const std::vector<std::string>& args) {
  refuseOptionsAfter(cmd, args, "", "-b and -q take no value; the table is read with -i file");
  // Without --format, the -o file's name says which: x.geojson is not written as a GeoPackage.
  const std::optional<gis::Format> format =
      opt.gisFormat.empty() ? gis::FormatOfName(opt.outFile) : gis::ParseFormat(opt.gisFormat);
  if (!format) {
    std::fputs(("invalid value " + sys::Quoted(opt.gisFormat) + " for flag -format: want GPKG, GeoJSON or GTiff\n").c_str(),
               stderr);
    cmd.Usage();
  }
  if (*format == gis::Format::GTiff && !opt.outFile.empty()) {
    std::fputs(opt.gisFormat.empty()
                   ? ("-o " + sys::Quoted(opt.outFile) + " names a GeoTIFF, which is written one per reconstruction, "
                      "to TREE-rREC.tif: give --format GTiff without -o\n").c_str()
                   : "flag -o does not apply to GTiff: each reconstruction goes to TREE-rREC.tif\n",
               stderr);
    cmd.Usage();
  }
  if (!eventCostsValid()) return cmdapp::Failure(cmd, "event costs should be greater than 0");
  if (!sizesValid()) return cmdapp::Failure(cmd, kSizesInvalid);
  auto writers = gis::Writers::Get();
  if (!writers) return cmdapp::Failure(cmd, writers.error().msg);
  const gis::Writers& gw = **writers;

  auto a = loadAnalysis(opt.numCols, opt.numFill);
  if (!a) return cmdapp::Failure(cmd, a.error().msg);
  const raster::Raster& ras = (*a)->ras;
  std::vector<raster::PixelIndex> pixelOfBit(ras.Pixel.size());
  for (const auto& [pixel, bit] : ras.Pixel) pixelOfBit[static_cast<size_t>(bit)] = pixel;

  if (*format == gis::Format::GTiff) {
    // Every file name is known before the first is written: the table is read whole.
    if (auto ok = readRecons(**a, opt.szExtra, opt.sympSize, opt.brlen); !ok)
      return cmdapp::Failure(cmd, ok.error().msg);
    warnTrees(cmd, **a, true);
    warnRepeatedIDs(cmd, **a);
    // Every name is checked before any file is written, so that a bad identifier writes none.
    treesvg::FileNames names;
    for (const events::Recons& r : (*a)->recs) {
      // A band per internal node: a tree of too many fails here, before any range is worked out.
      size_t bands = 0;
      for (const auto& n : r.Tree->Nodes) bands += n->First != nullptr;
      if (bands > 0)
        if (auto ok = gis::CheckBands(tiffName(r), bands); !ok) return cmdapp::Failure(cmd, ok.error().msg);
      if (auto ok = treesvg::CheckName("tree ID", r.Tree->ID); !ok) return cmdapp::Failure(cmd, ok.error().msg);
      if (auto ok = treesvg::CheckName("reconstruction ID", r.ID); !ok) return cmdapp::Failure(cmd, ok.error().msg);
      if (auto ok = names.Add(tiffName(r), "reconstruction", {r.ID, r.Tree->ID}); !ok)
        return cmdapp::Failure(cmd, ok.error().msg);
    }
    for (const events::Recons& r : (*a)->recs) {
      const std::vector<gis::Range> rs = ranges(r, pixelOfBit);
      if (rs.empty()) continue;  // a tree of one node has no range to show
      if (auto ok = gw.WriteMasks(tiffName(r), ras, rs); !ok)
        return cmdapp::Failure(cmd, ok.error().msg);
    }
    return 0;
  }

  // One file: the reconstructions go into it one at a time as they are read, so that memory holds one of
  // them and not every reconstruction of a long table. A failing row leaves no file.
  auto table = openTable();
  if (!table) return cmdapp::Failure(cmd, table.error().msg);
  const std::string path =
      !opt.outFile.empty() ? opt.outFile : *format == gis::Format::GPKG ? "ranges.gpkg" : "ranges.geojson";
  auto w = gw.CreateVector(path, *format, ras);
  if (!w) return cmdapp::Failure(cmd, w.error().msg);
  auto read = eachRecons(cmd, **a, *table, opt.szExtra, opt.sympSize, opt.brlen, [&](events::Recons& r) {
    for (const gis::Range& g : ranges(r, pixelOfBit))
      if (auto ok = (*w)->AddRange(g); !ok) return ok;
    return sys::Result<void>{};
  });
  if (!read) return cmdapp::Failure(cmd, read.error().msg);
  std::vector<gis::Record> recs;
  for (const auto& t : (*a)->data.Ls)
    for (const biogeo::GeoRef& g : t->Recs) recs.push_back({t->Name, g.Catalog, g.Lon, g.Lat});
  if (auto ok = (*w)->AddRecords(recs); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  if (auto ok = (*w)->Commit(); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  return 0;
}

const char* kHead = R"(
Ev.gis reads a reconstruction in tsv from the standard input, and for a given
data and tree, exports the range of every internal node of every
reconstruction as a GIS layer, in longitude and latitude (EPSG:4326), with
the pixel edges of the raster.

In a vector file (GeoPackage or GeoJSON) the layer "ranges" holds a feature
per node: the node's observed pixels merged into polygons, with the fields
tree, reconstruction, node, event, kept (the descendant whose range the node
keeps), pixels and area_km2 (the geodesic area on the WGS 84 ellipsoid). A
range across the 180th meridian is cut there. A GeoPackage also holds the
layer "records" with the records and their taxon.

A GeoTIFF is written for each reconstruction, named after the tree-ID and the
reconstruction-ID (tree-rID.tif), with a band per node (described by the
node-ID), 1 inside the range and 0 outside.

Options are:

)";

const char* kFormat = R"(    --format name
      Sets the output format: GPKG (GeoPackage), GeoJSON, or GTiff
      (GeoTIFF). Default = the one the -o file's name asks for (.geojson
      or .json GeoJSON, .tif or .tiff GTiff), else GPKG.

    -i file
    --input file
      Reads from an input file instead of standard input.

    -o file
    --output file
      Sets the output file of a vector format. Default = ranges.gpkg or
      ranges.geojson.

)";

}  // namespace

cmdapp::Command* EvGisCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine =
      "ev.gis [-b|--brlen] [-c|--columns number] [-f|--fill number]\n\t[--format GPKG|GeoJSON|GTiff] "
      "[-i|--input file] [-o|--output file]\n\t[--found number] [--point number] [-q|--quiet] [--symp number]\n\t"
      "[--vic number] [-z|--size number] [-sympSize number]";
  c->Short = "export ranges as GIS layers";
  c->Long = std::string(kHead) + kHelpRasterOptions + kFormat + kHelpEventCosts + kHelpQuiet + kHelpSizeOptions + "\t";
  setRasterFlags(*c);
  setEventFlags(*c);
  c->Flag.String(&opt.gisFormat, "format", "");
  c->Flag.String(&opt.inFile, "input", "");
  c->Flag.String(&opt.inFile, "i", "");
  c->Flag.String(&opt.outFile, "output", "");
  c->Flag.String(&opt.outFile, "o", "");
  setQuietFlag(*c);
  return c;
}
