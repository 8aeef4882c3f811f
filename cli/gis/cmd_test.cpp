// ev.gis end to end: the built ranmor runs in a scratch folder on generated data, and what it wrote is read
// back through GDAL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gdal.h>
#include <ogr_api.h>

#include "harness.h"

namespace {

using harness::Scratch;

// Taxon a sits just west of the 180th meridian, b just east of it, c in Europe.
const char* kRecords =
    "Name\tLongitude\tLatitude\tCatalog\r\n"
    "a\t179.5\t-17.5\ta1\r\n"
    "a\t178.5\t-17.5\ta2\r\n"
    "b\t-179.5\t-17.5\tb1\r\n"
    "b\t-179.5\t-16.5\tb2\r\n"
    "c\t10.5\t45.5\tc1\r\n";
// Node 0 is the root (ancestor -1). Node 1 joins the terminals a and b, and c hangs directly from
// the root, so node 1's range is a with b and only the root can add c.
const char* kTrees =
    "Tree\tNode\tAncestor\tLength\tTerminal\r\n"
    "t\t0\t-1\t1\t\r\n"
    "t\t1\t0\t1\t\r\n"
    "t\t2\t1\t1\ta\r\n"
    "t\t3\t1\t1\tb\r\n"
    "t\t4\t0\t1\tc\r\n";
// Reconstruction k: the root keeps the range of node 1 (a and b); reconstruction u: vicariance everywhere.
const char* kRecons =
    "Tree\tID\tNode\tEvent\tSet\r\n"
    "t\tk\t0\ts\t1\r\n"
    "t\tk\t1\tv\t*\r\n"
    "t\tu\t0\tv\t*\r\n"
    "t\tu\t1\tv\t*\r\n";

// The commands in the tests pass a reconstruction file with -i and never mention the other two, so
// the names records.tab and trees.tab matter. Each call gives a fresh folder, which keeps the
// output of one case out of the next.
Scratch withData() {
  Scratch s;
  s.Put("records.tab", kRecords);
  s.Put("trees.tab", kTrees);
  s.Put("in.tab", kRecons);
  return s;
}

// The text GDAL returns belongs to the library and may not outlive the next call on the feature;
// copying it into a string lets several fields be joined in one expression.
std::string field(OGRFeatureH f, const char* name) { return OGR_F_GetFieldAsString(f, OGR_F_GetFieldIndex(f, name)); }

// The bounding boxes of a multipolygon's parts, sorted, as "west east south north".
std::vector<std::string> parts(OGRGeometryH g) {
  std::vector<std::string> v;
  for (int i = 0; i < OGR_G_GetGeometryCount(g); i++) {
    OGREnvelope e;
    OGR_G_GetEnvelope(OGR_G_GetGeometryRef(g, i), &e);
    // The cast cuts toward zero, which loses nothing while pixel edges lie on whole degrees; with
    // half-degree pixels, 178.5 and 178 would look alike.
    v.push_back(std::to_string(static_cast<int>(e.MinX)) + " " + std::to_string(static_cast<int>(e.MaxX)) + " " +
                std::to_string(static_cast<int>(e.MinY)) + " " + std::to_string(static_cast<int>(e.MaxY)));
  }
  // The order is that of text, not of numbers: "-180 ..." comes before "10 ...", and that before
  // "178 ...". The expected rows list their parts this way, whatever order the polygons were
  // written in.
  std::sort(v.begin(), v.end());
  return v;
}

TEST(EvGis, VectorLayers) {
  GDALAllRegister();
  struct Case {
    std::vector<std::string> args;
    std::string file, driver;
    int layers;
  } cases[] = {
      {{"ev.gis", "-i", "in.tab"}, "ranges.gpkg", "GPKG", 2},
      {{"ev.gis", "--format", "GeoJSON", "-i", "in.tab", "-o", "out.json"}, "out.json", "GeoJSON", 1},
      // Without --format, the name asks for one; --format, when given, holds whatever the name.
      {{"ev.gis", "-i", "in.tab", "-o", "out.GeoJSON"}, "out.GeoJSON", "GeoJSON", 1},
      {{"ev.gis", "-i", "in.tab", "-o", "out.json"}, "out.json", "GeoJSON", 1},
      {{"ev.gis", "-i", "in.tab", "-o", "out"}, "out", "GPKG", 2},
      {{"ev.gis", "--format", "GPKG", "-i", "in.tab", "-o", "out.geojson"}, "out.geojson", "GPKG", 2},
  };
  for (const Case& c : cases) {
    Scratch s = withData();
    auto o = harness::Run(s.Dir(), c.args);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out + o.err, "");
    const std::string path = (s.Dir() / c.file).string();
    GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    ASSERT_NE(ds, nullptr) << c.file;
    EXPECT_STREQ(GDALGetDriverShortName(GDALGetDatasetDriver(ds)), c.driver.c_str());
    EXPECT_EQ(GDALDatasetGetLayerCount(ds), c.layers);
    OGRLayerH l = GDALDatasetGetLayerByName(ds, "ranges");
    ASSERT_NE(l, nullptr);
    std::vector<std::string> rows;
    OGRFeatureH f;
    while ((f = OGR_L_GetNextFeature(l)) != nullptr) {
      std::string row = field(f, "tree") + " " + field(f, "reconstruction") + " " + field(f, "node") + " " +
                        field(f, "event") + " [" + field(f, "kept") + "] " + field(f, "pixels");
      for (const std::string& p : parts(OGR_F_GetGeometryRef(f))) row += " | " + p;
      rows.push_back(row);
      OGR_F_Destroy(f);
    }
    // The range of a and b is cut at 180 degrees: one part east of -180, one west of 180.
    const std::vector<std::string> want = {
        "t k 0 s [1] 4 | -180 -179 -18 -16 | 178 180 -18 -17",
        "t k 1 v [] 4 | -180 -179 -18 -16 | 178 180 -18 -17",
        "t u 0 v [] 5 | -180 -179 -18 -16 | 10 11 45 46 | 178 180 -18 -17",
        "t u 1 v [] 4 | -180 -179 -18 -16 | 178 180 -18 -17",
    };
    EXPECT_EQ(rows, want) << c.file;
    if (c.layers == 2) {
      OGRLayerH r = GDALDatasetGetLayerByName(ds, "records");
      ASSERT_NE(r, nullptr);
      std::vector<std::string> recs;
      while ((f = OGR_L_GetNextFeature(r)) != nullptr) {
        recs.push_back(field(f, "taxon") + " " + field(f, "catalog"));
        OGR_F_Destroy(f);
      }
      EXPECT_EQ(recs, (std::vector<std::string>{"a a1", "a a2", "b b1", "b b2", "c c1"}));
    }
    GDALClose(ds);
  }
}

TEST(EvGis, GeoTIFFPerReconstruction) {
  GDALAllRegister();
  Scratch s = withData();
  auto o = harness::Run(s.Dir(), {"ev.gis", "--format", "GTiff", "-c", "720", "-i", "in.tab"});
  ASSERT_EQ(o.code, 0) << o.err;
  // The exact list also shows that no default ranges.gpkg appears beside the two rasters.
  EXPECT_EQ(s.List(), (std::vector<std::string>{"in.tab", "records.tab", "t-rk.tif", "t-ru.tif", "trees.tab"}));
  GDALDatasetH ds = GDALOpen((s.Dir() / "t-ru.tif").c_str(), GA_ReadOnly);
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(GDALGetRasterXSize(ds), 720);
  EXPECT_EQ(GDALGetRasterYSize(ds), 360);
  double gt[6];
  ASSERT_EQ(GDALGetGeoTransform(ds, gt), CE_None);
  // The origin is the north-west corner, and the last step is negative because rows run southward;
  // 360 degrees over 720 columns gives 0.5.
  EXPECT_EQ(std::vector<double>(gt, gt + 6), (std::vector<double>{-180, 0.5, 0, 90, 0, -0.5}));
  ASSERT_EQ(GDALGetRasterCount(ds), 2);
  // The root's band: the pixels of (179.5, -17.5) and (-179.5, -16.5) are set, their neighbours are not.
  GDALRasterBandH root = GDALGetRasterBand(ds, 1);
  // GDAL counts bands from 1, while the descriptions hold node IDs, so band 1 is node 0.
  EXPECT_STREQ(GDALGetDescription(root), "0");
  EXPECT_STREQ(GDALGetDescription(GDALGetRasterBand(ds, 2)), "1");
  auto at = [&](double lon, double lat) {
    // A mask holds 0 or 1, so starting from 9 keeps a failed read from passing for either.
    uint8_t v = 9;
    // For example, (179.5, -17.5) gives column 359.5 / 0.5 = 719, the last one, and row 107.5 /
    // 0.5 = 215.
    const int x = static_cast<int>((lon + 180) / 0.5), y = static_cast<int>((90 - lat) / 0.5);
    EXPECT_EQ(GDALRasterIO(root, GF_Read, x, y, 1, 1, &v, 1, 1, GDT_Byte, 0, 0), CE_None);
    return static_cast<int>(v);
  };
  EXPECT_EQ(at(179.5, -17.5), 1);
  EXPECT_EQ(at(-179.5, -16.5), 1);
  EXPECT_EQ(at(10.5, 45.5), 1);
  // Longitude 179.2 falls in column 718 and -179.9 in column 0, each right beside a set pixel in
  // the same row.
  EXPECT_EQ(at(179.2, -17.5), 0);
  EXPECT_EQ(at(-179.9, -16.5), 0);
  GDALClose(ds);
}

TEST(EvGis, BadInputAndOutputs) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string trees;  // "" for the usual ones
    int code;
    std::string err;  // the first line of standard error
  } cases[] = {
      {"unknown format", {"ev.gis", "--format", "shp", "-i", "in.tab"}, "", 2,
       "invalid value \"shp\" for flag -format: want GPKG, GeoJSON or GTiff"},
      {"-o with GTiff", {"ev.gis", "--format", "GTiff", "-o", "x.tif", "-i", "in.tab"}, "", 2,
       "flag -o does not apply to GTiff: each reconstruction goes to TREE-rREC.tif"},
      {"-o naming a GeoTIFF", {"ev.gis", "-o", "x.tif", "-i", "in.tab"}, "", 2,
       "-o \"x.tif\" names a GeoTIFF, which is written one per reconstruction, to TREE-rREC.tif: give --format "
       "GTiff without -o"},
      {"missing folder", {"ev.gis", "-i", "in.tab", "-o", "nowhere/x.gpkg"}, "", 1,
       "ev.gis: open nowhere/x.gpkg: no such file or directory"},
      {"folder as output", {"ev.gis", "-i", "in.tab", "-o", "records.tab.d"}, "", 1,
       "ev.gis: open records.tab.d: is a directory"},
      {"tree ID as a path", {"ev.gis", "--format", "GTiff", "-i", "dots.tab"},
       "Tree\tNode\tAncestor\tLength\tTerminal\r\n..\t0\t-1\t1\t\r\n..\t1\t0\t1\ta\r\n..\t2\t0\t1\tb\r\n", 1,
       "ev.gis: tree ID \"..\" cannot name a file: it names a folder"},
      {"reconstruction ID as a path", {"ev.gis", "--format", "GTiff", "-i", "bad.tab"}, "", 1,
       "ev.gis: reconstruction ID \"../k\" cannot name a file: it holds a path separator"},
      // The table is read as the file is written: a row that fails after others leaves no file.
      {"a bad row after good ones", {"ev.gis", "-i", "late.tab"}, "", 1,
       "ev.gis: (recons) row 3: unknown event q"},
      {"a bad row after good ones, GeoJSON", {"ev.gis", "--format", "GeoJSON", "-i", "late.tab"}, "", 1,
       "ev.gis: (recons) row 3: unknown event q"},
  };
  for (const Case& c : cases) {
    Scratch s = withData();
    std::filesystem::create_directory(s.Dir() / "records.tab.d");
    // The bad identifier comes after a good one: nothing is written for either.
    s.Put("bad.tab", "Tree\tID\tNode\tEvent\tSet\r\nt\tk\t0\tv\t*\r\nt\t../k\t0\tv\t*\r\n");
    s.Put("dots.tab", "Tree\tID\tNode\tEvent\tSet\r\n..\tk\t0\tv\t*\r\n");
    s.Put("late.tab", "Tree\tID\tNode\tEvent\tSet\r\nt\tk\t0\tv\t*\r\nt\tl\t0\tv\t*\r\nt\tm\t0\tq\t*\r\n");
    if (!c.trees.empty()) s.Put("trees.tab", c.trees);
    const auto before = s.List();
    auto o = harness::Run(s.Dir(), c.args);
    EXPECT_EQ(o.code, c.code) << c.name << ": " << o.err;
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.err) << c.name;
    EXPECT_EQ(s.List(), before) << c.name << ": a file was left behind";
  }
}

TEST(EvGis, MemoryFollowsTheRangeNotItsBox) {
#if defined(RANMOR_SANITIZED)
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit allows";
#endif
  // Two pixels of 30 seconds at opposite corners of the globe: their bounding box holds 933 million
  // pixels, the range two. The export fits in 2 GB of address space and cuts the range into two squares.
  Scratch s;
  s.Put("records.tab", "Name\tLongitude\tLatitude\r\na\t-179.99\t89.99\r\nb\t179.99\t-89.9\r\n");
  s.Put("trees.tab", "Tree\tNode\tAncestor\tLength\tTerminal\r\nt\t0\t-1\t1\t\r\nt\t1\t0\t1\ta\r\nt\t2\t0\t1\tb\r\n");
  s.Put("in.tab", "Tree\tID\tNode\tEvent\tSet\r\nt\tv\t0\tv\t*\r\n");
  const std::string cmd = "cd '" + s.Dir().string() + "' && ulimit -v 2000000 && '" + harness::Binary() +
                          "' ev.gis -c 43200 -f 0 -i in.tab --format GeoJSON -o r.json 2>err.txt";
  const int st = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << s.Get("err.txt");
  GDALAllRegister();
  GDALDatasetH ds = GDALOpenEx((s.Dir() / "r.json").c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  ASSERT_NE(ds, nullptr);
  OGRFeatureH f = OGR_L_GetNextFeature(GDALDatasetGetLayer(ds, 0));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(field(f, "pixels"), "2");
  EXPECT_EQ(parts(OGR_F_GetGeometryRef(f)), (std::vector<std::string>{"-179 -179 89 89", "179 179 -89 -89"}));
  OGR_F_Destroy(f);
  GDALClose(ds);
}

TEST(EvGis, ProgramWithoutItsModule) {
  // A copy of the program with no module beside it: the GIS commands say so, the others run as ever
  // (they never load it).
  Scratch s = withData();
  std::filesystem::create_directory(s.Dir() / "bin");
  std::filesystem::copy_file(harness::Binary(), s.Dir() / "bin" / "ranmor");
  const auto run = [&](const std::string& args) {
    const std::string cmd = "cd '" + s.Dir().string() + "' && bin/ranmor " + args + " >out.txt 2>err.txt";
    const int st = std::system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  EXPECT_EQ(run("ev.eval -i in.tab"), 0) << s.Get("err.txt");
  const int code = run("ev.gis -i in.tab -o x.gpkg");
  if (code == 0) GTEST_SKIP() << "the copy found GIS writers: installed on this machine, or linked in (sanitized builds)";
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(s.Get("err.txt").starts_with("ev.gis: cannot load the GIS writers: the module is missing (looked for "))
      << s.Get("err.txt");
  EXPECT_EQ(run("ev.sum -i in.tab --gis x.gpkg"), 1);
  EXPECT_TRUE(s.Get("err.txt").starts_with("ev.sum: cannot load the GIS writers")) << s.Get("err.txt");
  EXPECT_FALSE(s.Has("x.gpkg"));
}

}  // namespace
