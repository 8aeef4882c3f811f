// ev.sum end to end: the built binary on generated tree sets, its figures against an independent count.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gdal.h>
#include <ogr_api.h>

#include "biogeo/biogeo.h"
#include "events/events.h"
#include "gen/gen.h"
#include "harness.h"
#include "image/image.h"
#include "raster/raster.h"
#include "tree/tree.h"
#include "worldmap/worldmap.h"

namespace {

std::vector<std::vector<std::string>> rows(const std::string& s) {
  std::vector<std::vector<std::string>> out;
  std::stringstream in(s);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    std::vector<std::string> f;
    std::stringstream ls(l);
    for (std::string x; std::getline(ls, x, '\t');) f.push_back(x);
    out.push_back(f);
  }
  return out;
}

// The bands of a GeoTIFF: each one's description and values, row by row.
struct Band {
  std::string node;
  std::vector<float> values;
};
struct Bands {
  int width = 0, height = 0;
  std::vector<double> transform;
  std::vector<Band> bands;
};
Bands readBands(const std::filesystem::path& path) {
  GDALAllRegister();
  Bands out;
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  EXPECT_NE(ds, nullptr) << path;
  if (!ds) return out;
  out.width = GDALGetRasterXSize(ds);
  out.height = GDALGetRasterYSize(ds);
  double gt[6];
  if (GDALGetGeoTransform(ds, gt) == CE_None) out.transform.assign(gt, gt + 6);
  for (int b = 1; b <= GDALGetRasterCount(ds); b++) {
    GDALRasterBandH band = GDALGetRasterBand(ds, b);
    EXPECT_EQ(GDALGetRasterDataType(band), GDT_Float32);
    Band& o = out.bands.emplace_back();
    o.node = GDALGetDescription(band);
    o.values.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
    EXPECT_EQ(GDALRasterIO(band, GF_Read, 0, 0, out.width, out.height, o.values.data(), out.width, out.height,
                           GDT_Float32, 0, 0),
              CE_None);
  }
  GDALClose(ds);
  return out;
}

// A generated tree set searched with a seed: records.tab, trees.tab (tree0 the target, the others differing
// from it by random interchanges) and recs.tab.
struct Set {
  harness::Scratch dir;
};

std::unique_ptr<Set> make(int terminals, int trees, int moves, const std::vector<std::string>& flip) {
  auto s = std::make_unique<Set>();
  gen::Plan p;
  p.Terminals = terminals;
  p.Pixels = terminals * 8;
  p.Trees = trees;
  p.Moves = moves;
  p.Seed = 5;
  EXPECT_TRUE(gen::Write(p, s->dir.Dir().string()));
  std::vector<std::string> args = {"ev.flip", "-o", "recs.tab"};
  args.insert(args.end(), flip.begin(), flip.end());
  harness::Outcome o = harness::Run(s->dir.Dir(), args);
  EXPECT_EQ(o.code, 0) << o.err;
  return s;
}

// The clade of every node of every tree, as the sorted names below it, straight from the rows of trees.tab.
using Clades = std::map<std::string, std::map<std::string, std::set<std::string>>>;  // tree -> node -> taxa
Clades clades(const std::string& treesTab) {
  Clades out;
  std::map<std::string, std::map<std::string, std::string>> anc;
  auto rs = rows(treesTab);
  for (size_t i = 1; i < rs.size(); i++) {
    const auto& f = rs[i];
    out[f[0]][f[1]];
    anc[f[0]][f[1]] = f[2];
    if (f.size() > 4 && !f[4].empty())
      for (std::string n = f[1]; n != "-1"; n = anc[f[0]][n]) out[f[0]][n].insert(f[4]);
  }
  return out;
}

TEST(EvSum, AgreesWithAnIndependentCountOverThreeHundredTrees) {
  auto s = make(14, 300, 4, {"--seed", "3", "-r", "3", "-p", "2"});
  harness::Outcome o = harness::Run(s->dir.Dir(), {"ev.sum", "-i", "recs.tab", "--gis", "shares.tif"});
  ASSERT_EQ(o.code, 0) << o.err;
  auto table = rows(o.out);
  ASSERT_EQ(table[0], (std::vector<std::string>{"Tree", "Node", "Support", "Trees", "Vic", "Symp", "Point", "Found",
                                                 "None", "Pixels", "Half"}));
  EXPECT_NE(o.out.find("\r\n"), std::string::npos);

  // Support: the trees other than the target holding each clade of the target.
  const Clades c = clades(s->dir.Get("trees.tab"));
  const auto& target = c.at("tree0");
  std::map<std::string, int> holding;                                    // target node -> trees
  std::map<std::string, std::map<std::string, std::string>> nodeAt;      // tree -> target node -> its node
  for (const auto& [tree, nodes] : c) {
    if (tree == "tree0") continue;
    for (const auto& [tn, taxa] : target) {
      // Of a chain of single-child nodes the lowest stands for the clade; generated trees have none.
      for (const auto& [n, t] : nodes)
        if (t == taxa) nodeAt[tree][tn] = n;
      if (nodeAt[tree].count(tn)) holding[tn]++;
    }
  }

  // Event shares: the letters of the table's rows, each reconstruction weighing 1 / k of its tree.
  auto recs = rows(s->dir.Get("recs.tab"));
  std::map<std::string, std::set<std::string>> recsOf;  // tree -> its reconstructions
  for (size_t i = 1; i < recs.size(); i++) recsOf[recs[i][0]].insert(recs[i][1]);
  std::map<std::string, std::map<char, double>> shares;  // target node -> letter -> weight
  for (size_t i = 1; i < recs.size(); i++) {
    const auto& f = recs[i];
    if (f[0] == "tree0") continue;
    for (const auto& [tn, n] : nodeAt[f[0]])
      if (n == f[2]) shares[tn][f[3][0]] += 1.0 / static_cast<double>(recsOf[f[0]].size());
  }

  // Pixels: the ranges of the reconstructions as the table's rows build them.
  std::FILE* in = std::fopen((s->dir.Dir() / "records.tab").c_str(), "r");
  auto data = biogeo::Read(in);
  std::fclose(in);
  in = std::fopen((s->dir.Dir() / "trees.tab").c_str(), "r");
  auto trees = tree::Read(in);
  std::fclose(in);
  ASSERT_TRUE(data && trees);
  raster::Raster ras = raster::Rasterize(*data, 360, 2);
  in = std::fopen((s->dir.Dir() / "recs.tab").c_str(), "r");
  auto all = events::Read(in, ras, *trees, 0, 0, false);
  std::fclose(in);
  ASSERT_TRUE(all);
  std::map<std::string, std::map<int, double>> pixels;  // target node -> bit -> weight
  for (const events::Recons& r : *all) {
    if (r.Tree->ID == "tree0") continue;
    for (const auto& [tn, n] : nodeAt[r.Tree->ID]) {
      int idx = -1;
      for (const auto& nd : r.Tree->Nodes)
        if (nd->ID == n) idx = nd->Index;
      for (int b = 0; b < r.Rec[idx].Obs.Fields() * 16; b++)
        if (r.Rec[idx].Obs.IsOn(b)) pixels[tn][b] += 1.0 / static_cast<double>(recsOf[r.Tree->ID].size());
    }
  }

  const int summarised = static_cast<int>(c.size()) - 1;
  ASSERT_EQ(summarised, 299);
  int partial = 0;
  for (size_t i = 1; i < table.size(); i++) {
    const auto& f = table[i];
    SCOPED_TRACE(f[1]);
    ASSERT_EQ(f.size(), 11u);
    EXPECT_EQ(f[0], "tree0");
    const int n = holding[f[1]];
    partial += n > 0 && n < summarised;
    EXPECT_EQ(std::stoi(f[3]), n);
    char want[32];
    std::snprintf(want, sizeof want, "%.3f", static_cast<double>(n) / summarised);
    EXPECT_EQ(f[2], want);
    const char letters[] = {'v', 's', 'p', 'f', '*'};
    double sum = 0;
    for (int k = 0; k < 5; k++) {
      const double w = n ? shares[f[1]][letters[k]] / n : 0;
      EXPECT_NEAR(std::stod(f[4 + k]), w, 0.0005 + 1e-9) << letters[k];
      sum += std::stod(f[4 + k]);
    }
    if (n) {
      EXPECT_NEAR(sum, 1, 0.003);
    }
    int half = 0;
    for (const auto& [b, w] : pixels[f[1]]) half += w / n >= 0.5 - 1e-9;
    EXPECT_EQ(std::stoi(f[9]), static_cast<int>(pixels[f[1]].size()));
    EXPECT_EQ(std::stoi(f[10]), half);
  }
  EXPECT_GT(partial, 3);  // the set is varied enough to test anything

  // The GeoTIFF: a band per row of the table, each pixel's value its share of the trees holding the clade.
  std::map<raster::PixelIndex, int> bitAt;
  for (const auto& [p, b] : ras.Pixel) bitAt[p] = b;
  const Bands tif = readBands(s->dir.Dir() / "shares.tif");
  ASSERT_EQ(tif.bands.size(), table.size() - 1);
  ASSERT_EQ(tif.width, 360);
  ASSERT_EQ(tif.height, 180);
  for (size_t i = 1; i < table.size(); i++) {
    const std::string& node = table[i][1];
    const Band& b = tif.bands[i - 1];
    SCOPED_TRACE(node);
    EXPECT_EQ(b.node, node);
    const int n = holding[node];
    int set = 0;
    for (size_t p = 0; p < b.values.size(); p++) {
      double want = 0;
      if (auto at = bitAt.find(static_cast<raster::PixelIndex>(p)); at != bitAt.end() && pixels[node].count(at->second))
        want = pixels[node][at->second] / n;
      EXPECT_NEAR(b.values[p], want, 1e-6) << "pixel " << p;
      set += b.values[p] != 0;
    }
    EXPECT_EQ(set, std::stoi(table[i][9]));
  }
}

TEST(EvSum, SeededRunsSummariseTheSameOnOneCoreAndOnAll) {
  auto s = make(12, 60, 3, {"--seed", "9", "-r", "4"});
  const std::vector<std::string> flip = {"ev.flip", "--seed", "9", "-r", "4", "-o", "one.tab"};
  harness::Outcome o = harness::RunOnOneCore(s->dir.Dir(), flip);
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(s->dir.Get("one.tab"), s->dir.Get("recs.tab"));
  harness::Outcome all = harness::Run(s->dir.Dir(), {"ev.sum", "-i", "recs.tab", "--nexus", "all.nex"});
  harness::Outcome one = harness::RunOnOneCore(s->dir.Dir(), {"ev.sum", "-i", "one.tab", "--nexus", "one.nex"});
  ASSERT_EQ(all.code, 0) << all.err;
  EXPECT_EQ(one.out, all.out);
  EXPECT_EQ(s->dir.Get("one.nex"), s->dir.Get("all.nex"));
}

TEST(EvSum, OutputsAndTheTarget) {
  auto s = make(8, 20, 2, {"--seed", "2", "-r", "2"});
  harness::Outcome o =
      harness::Run(s->dir.Dir(), {"ev.sum", "-i", "recs.tab", "-t", "TREE3", "-o", "sum.tab", "--svg", "sum.svg",
                                  "--nexus", "sum.nex", "--maps"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  auto table = rows(s->dir.Get("sum.tab"));
  ASSERT_EQ(table.size(), 8u);  // the header and 7 internal nodes
  for (size_t i = 1; i < table.size(); i++) {
    EXPECT_EQ(table[i][0], "tree3");  // -t matches regardless of case
    EXPECT_TRUE(s->dir.Has("tree3-n" + table[i][1] + "-sum.png")) << table[i][1];
  }
  // The target's clades all hold in the target itself, whose reconstructions are left out: 19 trees.
  EXPECT_EQ(table[1][3], std::to_string(std::stoi(table[1][3])));
  EXPECT_LE(std::stoi(table[1][3]), 19);
  const std::string svg = s->dir.Get("sum.svg");
  EXPECT_NE(svg.find("<desc>tree3</desc>"), std::string::npos);
  EXPECT_NE(svg.find(">founder event</text>"), std::string::npos);
  EXPECT_NE(s->dir.Get("sum.nex").find("tree tree3 = [&R] "), std::string::npos);

  // A map is the crop of the data's extent, one pixel per degree without a background, with the legend
  // strip below; a pixel held by every tree is the ramp's top colour.
  auto m = image::DecodeFile((s->dir.Dir() / ("tree3-n" + table[1][1] + "-sum.png")).string());
  ASSERT_TRUE(m) << m.error().msg;
  std::FILE* in = std::fopen((s->dir.Dir() / "records.tab").c_str(), "r");
  auto data = biogeo::Read(in);
  std::fclose(in);
  const worldmap::Geometry g = worldmap::Place(worldmap::ExtentOf(*data), 360, 180);
  EXPECT_EQ(m->W(), g.width);
  EXPECT_EQ(m->H(), g.height + 16);
}

// The map is the one argument after the options: an option written after it would be dropped without a
// word (the drawing never written, the run a success) or its value read as the map.
TEST(EvSum, OptionsAfterTheMapAreRefused) {
  auto s = make(6, 4, 1, {"--seed", "2", "-r", "1"});
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--maps", "world.png", "--svg", "sum.svg"}, "unexpected argument \"--svg\" after the map \"world.png\""},
      {{"world.png", "--nexus", "sum.nex"}, "unexpected argument \"--nexus\" after the map \"world.png\""},
      {{"--maps", "world.png", "other.png"}, "unexpected argument \"other.png\" after the map \"world.png\""},
  };
  const auto files = s->dir.List();
  for (const auto& c : cases) {
    std::vector<std::string> args = {"ev.sum", "-i", "recs.tab"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    harness::Outcome o = harness::Run(s->dir.Dir(), args);
    EXPECT_EQ(o.code, 2) << c.err;
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.err + ": give the options before the map");
    EXPECT_EQ(s->dir.List(), files) << c.err;
  }
}

TEST(EvSum, MapsOfNoRecordsAreRefusedBeforeAnyOutput) {
  auto s = make(6, 4, 1, {"--seed", "2", "-r", "1"});
  s->dir.Put("records.tab", "Name\tLongitude\tLatitude\n");
  const auto files = s->dir.List();
  harness::Outcome o =
      harness::Run(s->dir.Dir(), {"ev.sum", "-q", "-i", "recs.tab", "-o", "sum.tab", "--svg", "sum.svg", "--maps"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "ev.sum: records.tab holds no record to map\n");
  EXPECT_EQ(s->dir.List(), files);
}

// An output named as the table on standard input (a file the shell redirected) was refused only at its
// turn, after the drawing was written.
TEST(EvSum, AnOutputNamedAsTheTableOnStandardInputIsRefusedBeforeAny) {
  auto s = make(6, 4, 1, {"--seed", "2", "-r", "1"});
  const auto files = s->dir.List();
  const std::string cmd = "cd '" + s->dir.Dir().string() + "' && '" + harness::Binary() +
                          "' ev.sum --svg sum.svg --nexus recs.tab <recs.tab 2>err.txt";
  const int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(s->dir.Get("err.txt"), "ev.sum: output recs.tab is the input standard input: write the output to another "
                                   "file\n");
  std::filesystem::remove(s->dir.Dir() / "err.txt");
  EXPECT_EQ(s->dir.List(), files);
}

// A GeoTIFF holds at most 65,535 bands, one per internal node: a larger target is refused before the
// table is read and summarised (which took minutes and gigabytes at such sizes), not after.
TEST(EvSum, AGeoTIFFOfTooManyBandsIsRefusedFirst) {
  harness::Scratch dir;
  constexpr int kTerminals = 65537;  // a comb: 65,536 internal nodes
  std::string trees = "Tree\tNode\tAncestor\tLength\tTerminal\nc\tn0\t-1\t1\t\n";
  for (int i = 0; i + 1 < kTerminals; i++) {
    trees += fmt::format("c\tt{}\tn{}\t1\tT{}\n", i, i, i);
    trees += i + 2 < kTerminals ? fmt::format("c\tn{}\tn{}\t1\t\n", i + 1, i)
                                : fmt::format("c\tt{}\tn{}\t1\tT{}\n", i + 1, i, i + 1);
  }
  dir.Put("trees.tab", trees);
  dir.Put("records.tab", "Name\tLongitude\tLatitude\nT0\t1\t1\nT1\t2\t2\n");
  dir.Put("recs.tab", "Tree\tID\tNode\tEvent\tSet\n");  // nothing to summarise, which would fail later
  harness::Outcome o = harness::Run(dir.Dir(), {"ev.sum", "-q", "-t", "c", "-i", "recs.tab", "--gis", "x.tif"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "ev.sum: write x.tif: a GeoTIFF holds 1 to 65535 bands, one per internal node, and this tree "
                   "has 65536 internal nodes: write a GeoPackage instead\n");
}

TEST(EvSum, AMapWithoutMapsIsRefused) {
  // The run ended with status 0 and the table alone, as if the maps had been asked for and made.
  auto s = make(6, 4, 1, {"--seed", "2", "-r", "1"});
  const auto files = s->dir.List();
  harness::Outcome o = harness::Run(s->dir.Dir(), {"ev.sum", "-i", "recs.tab", "-o", "sum.tab", "world.png"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err.substr(0, o.err.find('\n')),
            "the map \"world.png\" is drawn on only with --maps: add --maps, or leave the map out");
  EXPECT_EQ(s->dir.List(), files);
}

// A map that would replace an input, the background or the table, is refused before any map is written:
// the maps of the nodes before it would be left behind by a run that failed.
TEST(EvSum, AMapNamedAsAnInputIsRefusedBeforeAnyIsWritten) {
  auto s = make(8, 20, 2, {"--seed", "2", "-r", "2"});
  harness::Outcome o = harness::Run(s->dir.Dir(), {"ev.sum", "-i", "recs.tab", "--maps"});
  ASSERT_EQ(o.code, 0) << o.err;
  // The map of the last internal node, the last one written, is kept as an image; the others go.
  const std::string last = "tree0-n" + rows(o.out).back()[1] + "-sum.png";
  for (const std::string& f : s->dir.List())
    if (f.ends_with("-sum.png") && f != last) std::filesystem::remove(s->dir.Dir() / f);
  struct Case {
    std::vector<std::string> args;
    std::string input;  // what the file of that map's name holds
  } cases[] = {{{"-i", "recs.tab", "--maps", last}, s->dir.Get(last)},
               {{"-i", last, "--maps"}, s->dir.Get("recs.tab")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    s->dir.Put(last, c.input);
    const auto files = s->dir.List();
    std::vector<std::string> args = {"ev.sum"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    o = harness::Run(s->dir.Dir(), args);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "ev.sum: output " + last + " is the input " + last + ": write the output to another file\n");
    EXPECT_EQ(s->dir.List(), files);
    EXPECT_EQ(s->dir.Get(last), c.input);
  }
}

// --gis writes the format its file name asks for; a layer's polygons and a file's bands agree with the table.
TEST(EvSum, GisFiles) {
  GDALAllRegister();
  auto s = make(8, 20, 2, {"--seed", "2", "-r", "2"});
  harness::Outcome o = harness::Run(s->dir.Dir(), {"ev.sum", "-i", "recs.tab", "-c", "720", "--gis", "sum.TIFF"});
  ASSERT_EQ(o.code, 0) << o.err;
  auto table = rows(o.out);
  ASSERT_EQ(table.size(), 8u);  // the header and 7 internal nodes
  const Bands tif = readBands(s->dir.Dir() / "sum.TIFF");
  EXPECT_EQ(tif.width, 720);
  EXPECT_EQ(tif.height, 360);
  EXPECT_EQ(tif.transform, (std::vector<double>{-180, 0.5, 0, 90, 0, -0.5}));
  ASSERT_EQ(tif.bands.size(), 7u);
  std::map<std::string, const Band*> bandOf;
  for (size_t i = 1; i < table.size(); i++) {
    const Band& b = tif.bands[i - 1];
    EXPECT_EQ(b.node, table[i][1]);
    bandOf[b.node] = &b;
    int set = 0;
    for (float v : b.values) {
      set += v != 0;
      EXPECT_TRUE(v >= 0 && v <= 1) << v;
    }
    EXPECT_EQ(set, std::stoi(table[i][9])) << b.node;
  }

  // The vector formats: a polygon per pixel of a node's range, one pixel wide, its share that of the band.
  struct Case {
    std::string file, driver;
  } cases[] = {{"sum.gpkg", "GPKG"}, {"sum.geojson", "GeoJSON"}, {"sum.JSON", "GeoJSON"}, {"shares", "GPKG"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    o = harness::Run(s->dir.Dir(), {"ev.sum", "-i", "recs.tab", "-c", "720", "-o", "sum.tab", "--gis", c.file});
    ASSERT_EQ(o.code, 0) << o.err;
    GDALDatasetH ds = GDALOpenEx((s->dir.Dir() / c.file).c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    ASSERT_NE(ds, nullptr);
    EXPECT_STREQ(GDALGetDriverShortName(GDALGetDatasetDriver(ds)), c.driver.c_str());
    OGRLayerH l = GDALDatasetGetLayerByName(ds, "shares");
    ASSERT_NE(l, nullptr);
    std::map<std::string, int> features;
    bool finerThanFloat = false;  // the shares are written as the doubles they are, not cut to floats
    OGRFeatureH f;
    while ((f = OGR_L_GetNextFeature(l)) != nullptr) {
      const std::string node = OGR_F_GetFieldAsString(f, OGR_F_GetFieldIndex(f, "node"));
      const double share = OGR_F_GetFieldAsDouble(f, OGR_F_GetFieldIndex(f, "share"));
      finerThanFloat = finerThanFloat || share != static_cast<float>(share);
      features[node]++;
      OGREnvelope e;
      OGR_G_GetEnvelope(OGR_F_GetGeometryRef(f), &e);
      EXPECT_NEAR(e.MaxX - e.MinX, 0.5, 1e-9);
      EXPECT_NEAR(e.MaxY - e.MinY, 0.5, 1e-9);
      const auto x = static_cast<size_t>(std::lround((e.MinX + 180) / 0.5)),
                 y = static_cast<size_t>(std::lround((90 - e.MaxY) / 0.5));
      ASSERT_TRUE(bandOf.count(node)) << node;
      EXPECT_NEAR(share, bandOf[node]->values[x + 720 * y], 1e-6) << node;
      OGR_F_Destroy(f);
    }
    GDALClose(ds);
    EXPECT_TRUE(finerThanFloat);
    for (size_t i = 1; i < table.size(); i++) EXPECT_EQ(features[table[i][1]], std::stoi(table[i][9])) << table[i][1];
  }
}

TEST(EvSum, Failures) {
  auto s = make(6, 4, 1, {"--seed", "2", "-r", "1"});
  s->dir.Put("sum.tab", "old\n");
  struct failure {
    std::vector<std::string> args;
    std::string err;
  };
  const failure cases[] = {
      {{"--vic", "0"}, "ev.sum: event costs should be greater than 0\n"},
      {{"-t", "nope"}, "ev.sum: tree \"nope\" is not in trees.tab\n"},
      {{"-c", "0"}, "ev.sum: "},
      {{"--maps", "missing.png"}, "ev.sum: "},
      {{"-i", "missing.tab"}, "ev.sum: open missing.tab: "},
      {{"-i", "bad.tab"}, "ev.sum: (recons): the reconstructions of tree tree1 do not stand together\n"},
      {{"-i", "recs.tab", "--svg", "no/such/dir.svg"}, "ev.sum: "},
      {{"-i", "recs.tab", "--gis", "no/such/dir.tif"}, "ev.sum: open no/such/dir.tif: no such file or directory\n"},
      {{"-i", "recs.tab", "--gis", "no/such/dir.gpkg"}, "ev.sum: open no/such/dir.gpkg: no such file or directory\n"},
      // The drawing written over the table would leave only the table.
      {{"-i", "recs.tab", "--svg", "./sum.tab"},
       "ev.sum: outputs sum.tab and ./sum.tab are the same file: give each output a file of its own\n"},
      {{"-i", "recs.tab", "--svg", "sum.svg", "--nexus", "sum.svg"},
       "ev.sum: outputs sum.svg and sum.svg are the same file: give each output a file of its own\n"},
      // An output over an input was refused only at its turn, after the drawing was written.
      {{"-i", "recs.tab", "--svg", "sum.svg", "--nexus", "records.tab"},
       "ev.sum: output records.tab is the input records.tab: write the output to another file\n"},
      {{"-i", "recs.tab", "--svg", "sum.svg", "--gis", "./recs.tab"},
       "ev.sum: output ./recs.tab is the input recs.tab: write the output to another file\n"},
      // So would a map named after a node of the target.
      {{"-i", "recs.tab", "--maps", "--svg", "tree0-nn0-sum.png"},
       "ev.sum: outputs tree0-nn0-sum.png and tree0-nn0-sum.png are the same file: give each output a file of its "
       "own\n"},
      // A table of no tree but the target, or of none at all, has nothing to summarise: support 0 everywhere
      // would read as no tree holding any clade.
      {{"-i", "target.tab"},
       "ev.sum: no tree to summarise: the table holds no reconstruction of a tree of trees.tab other than the "
       "target tree0\n"},
      {{"-i", "empty.tab"}, "ev.sum: no tree to summarise: "},
      // A map smaller than the records' extent is refused before the drawing is written, not as a map
      // without pixels after it.
      {{"-i", "recs.tab", "--svg", "sum.svg", "--maps", "tiny.png"}, "ev.sum: map tiny.png is too small: at 1x1 "},
  };
  auto r = rows(s->dir.Get("recs.tab"));
  const std::string header = "Tree\tID\tNode\tEvent\tSet\n";
  auto rowsOf = [&](const std::string& t) {
    std::string out;
    for (size_t i = 1; i < r.size(); i++)
      if (r[i][0] == t) out += r[i][0] + "\t" + r[i][1] + "\t" + r[i][2] + "\t" + r[i][3] + "\t" + r[i][4] + "\n";
    return out;
  };
  // The rows of tree1, then tree2's, then tree1's again.
  const std::string bad = header + rowsOf("tree1") + rowsOf("tree2") + rowsOf("tree1");
  const std::string target = header + rowsOf("tree0");
  s->dir.Put("bad.tab", bad);
  s->dir.Put("target.tab", target);
  s->dir.Put("empty.tab", header);
  ASSERT_TRUE(worldmap::WritePNG((s->dir.Dir() / "tiny.png").string(), image::Image(1, 1, 8)));
  const auto files = s->dir.List();
  for (const failure& f : cases) {
    std::vector<std::string> args = {"ev.sum", "-o", "sum.tab"};
    args.insert(args.end(), f.args.begin(), f.args.end());
    harness::Outcome o = harness::Run(s->dir.Dir(), args, "");
    EXPECT_EQ(o.code, 1) << f.args[0];
    EXPECT_EQ(o.err.substr(0, f.err.size()), f.err) << o.err;
    EXPECT_EQ(s->dir.Get("sum.tab"), "old\n");
    EXPECT_EQ(s->dir.List(), files) << o.err;
  }
  std::filesystem::remove(s->dir.Dir() / "tiny.png");
  // A target terminal without records is warned of, once, for the target alone; -q silences it.
  std::string renamed = s->dir.Get("trees.tab");
  renamed.replace(renamed.find("\tsp0\n"), 5, "\tspX\n");
  s->dir.Put("trees.tab", renamed);
  harness::Outcome w = harness::Run(s->dir.Dir(), {"ev.sum"}, s->dir.Get("recs.tab"));
  EXPECT_EQ(w.code, 0);
  EXPECT_EQ(w.err, "ev.sum: warning: tree tree0: 1 of 6 terminals has no records (spX); see ranmor tx.ck\n");
  EXPECT_EQ(harness::Run(s->dir.Dir(), {"ev.sum", "-q"}, s->dir.Get("recs.tab")).err, "");

  // A node ID that cannot name a map file: no map at all is written.
  std::string trees = s->dir.Get("trees.tab");
  for (size_t at; (at = trees.find("\tn1\t")) != std::string::npos;) trees.replace(at, 4, "\tn/1\t");
  s->dir.Put("trees.tab", trees);
  harness::Outcome o = harness::Run(s->dir.Dir(), {"ev.sum", "-q", "--maps"}, header);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "ev.sum: node ID \"n/1\" cannot name a file: it holds a path separator\n");
  for (const std::string& f : s->dir.List()) EXPECT_EQ(f.find(".png"), std::string::npos) << f;
}

}  // namespace
