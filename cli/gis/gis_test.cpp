// The writers checked through GDAL itself: every file written here is read back with GDAL's API.
#include "gis/gis.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <set>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <geodesic.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

namespace {

namespace fs = std::filesystem;

// Runs the pixel dissolver, the area sum and the file writers on small made-up grids and compares
// the results with values worked out separately. A test that writes files does so in its own Dir,
// a temporary folder deleted with its contents at the end of the test; its listing also shows
// whether a writer left anything behind. The grids come from grid, attributes are read back
// through str, and densifiedArea measures rings without using AreaKm2. Within a test, Commit must
// succeed before the file is opened for reading.
struct Dir {
  fs::path p;
  Dir() {
    std::string t = (fs::temp_directory_path() / "gis-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs the writable copy in t.
    p = mkdtemp(t.data());
  }
  ~Dir() { fs::remove_all(p); }
  std::vector<std::string> list() const {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(p)) v.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting makes the list comparable with an expected one.
    std::sort(v.begin(), v.end());
    return v;
  }
};

raster::Raster grid(int cols) {
  raster::Raster g;
  // Rows follow from Cols: 36 columns give 10-degree pixels in 18 rows, while 7 give pixels of
  // about 51.4 degrees in 4 rows, the last reaching past the south pole.
  g.Cols = cols;
  g.Resol = 360.0 / cols;
  return g;
}

// Returns a copy because GDAL's text may be overwritten by the next read; the tests join several
// fields in one expression. Numeric fields come back as text too, so a pixel count of 2 reads "2".
std::string str(OGRFeatureH f, const char* field) { return OGR_F_GetFieldAsString(f, OGR_F_GetFieldIndex(f, field)); }

// Geodesic area (m2) of a ring read back, each edge along a parallel cut at every pixel corner; a shell's
// positive and a hole's negative (the signed area of a ring is known only up to the ellipsoid's surface).
double densifiedArea(OGRGeometryH ring, double resol, bool shell) {
  geod_geodesic g;
  geod_init(&g, 6378137, 1 / 298.257223563);
  geod_polygon poly;
  geod_polygon_init(&poly, 0);
  const int n = OGR_G_GetPointCount(ring);
  // A ring read back repeats its first point at the end, so the loop walks n - 1 edges and never
  // adds the closing point.
  for (int k = 0; k + 1 < n; k++) {
    const double x0 = OGR_G_GetX(ring, k), y0 = OGR_G_GetY(ring, k), x1 = OGR_G_GetX(ring, k + 1);
    // Each edge adds its start and its inner cuts; its end is the start of the next edge. From
    // -180 to -150 at 10 degrees there are 3 steps: -180, -170 and -160. An edge along a meridian
    // has 0 steps, and the maximum with 1 still adds its start.
    const double steps = std::round(std::fabs(x1 - x0) / resol);
    for (int s = 0; s < std::max(1.0, steps); s++) geod_polygon_addpoint(&g, &poly, y0, x0 + (x1 - x0) * s / std::max(1.0, steps));
  }
  double area = 0;
  // The last flag asks for a signed area, positive for a counter-clockwise ring.
  geod_polygon_compute(&g, &poly, 0, 1, &area, nullptr);
  const double globe = 510065621.724088e6;
  // A signed area lies within half the ellipsoid's surface either way, so a larger ring comes back
  // off by one whole surface. A shell of 300 million km2 would read about -210 million, and adding
  // 510 million restores it; a large hole is corrected the other way.
  if (shell && area < 0) area += globe;
  if (!shell && area > 0) area -= globe;
  return area;
}

TEST(Dissolve, Shapes) {
  using Cells = std::vector<std::pair<int64_t, int64_t>>;
  // The seven-cell case lacks the centre (1, 1) and the corner (2, 2), which touch at the vertex
  // (2, 2) alone. Its {1} demands that the centre stay a hole and not join the outside through
  // that point. For the same reason two pixels meeting at a corner count as two polygons.
  struct Case {
    const char* name;
    Cells cells;
    std::vector<size_t> holes;  // per polygon, in the order given
  } cases[] = {
      {"one pixel", {{3, 2}}, {0}},
      {"a row", {{0, 0}, {1, 0}, {2, 0}}, {0}},
      {"a ring round a hole", {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}, {1}},
      {"corner to corner", {{0, 0}, {1, 1}}, {0, 0}},
      // The hole reaches the outside at a corner only: a shell and a hole meeting at that corner.
      {"hole open at a corner", {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}}, {1}},
      {"two holes meeting at a corner",
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {2, 1}, {3, 1}, {0, 2}, {1, 2}, {3, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}},
       {2}},
      {"an island in a lake",
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {0, 1}, {4, 1}, {0, 2}, {2, 2}, {4, 2}, {0, 3}, {4, 3},
        {0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}},
       {1, 0}},
  };
  for (const Case& c : cases) {
    auto polys = gis::Dissolve(c.cells);
    ASSERT_EQ(polys.size(), c.holes.size()) << c.name;
    std::vector<size_t> holes;
    for (const auto& p : polys) holes.push_back(p.Holes.size());
    // Both lists are sorted, so the order in which Dissolve returns its polygons does not matter:
    // the lake may come before or after its island.
    std::sort(holes.begin(), holes.end());
    std::vector<size_t> want = c.holes;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(holes, want) << c.name;
  }
  // Only the turns are kept, the shell counter-clockwise on the map (north is J - 1).
  auto row = gis::Dissolve(std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {1, 0}, {2, 0}});
  // Starts at the south-west corner and runs east, north and west; the pixel corners at I = 1 and
  // I = 2 lie on straight edges and are dropped. The vectors are compared as they stand, so the
  // starting vertex is pinned as well as the direction.
  std::vector<gis::Vertex> want = {{0, 1}, {3, 1}, {3, 0}, {0, 0}};
  EXPECT_EQ(row[0].Shell, want);
}

// Writes a GeoPackage of random ranges on a coarse grid (holes, corners, poles and the 180th meridian all
// come up) and checks every feature read back: a valid geometry that holds every pixel centre of the
// range and no other, the planar area of the pixels, and area_km2 equal to the polygons' geodesic area.
TEST(VectorWriter, PolygonsCoverExactlyTheRange) {
  Dir d;
  const raster::Raster g = grid(36);  // 10-degree pixels, 18 rows
  // The standard fixes this generator's sequence for a given seed, and the sets are drawn with a
  // plain remainder, so each run tests the same ranges.
  std::mt19937 rnd(7);
  std::vector<std::set<raster::PixelIndex>> sets;
  for (int k = 0; k < 16; k++) {
    std::set<raster::PixelIndex> s;
    // Cycles through 20, 35, 50, 65 and 80 percent: sparse sets give many separate pixels, dense
    // ones large polygons with holes.
    const int density = 20 + k % 5 * 15;
    for (raster::PixelIndex p = 0; p < 36 * 18; p++)
      if (static_cast<int>(rnd() % 100) < density) s.insert(p);
    sets.push_back(s);
  }
  sets.push_back({});                                      // an empty range
  // 35 and 36 are consecutive indices but not neighbours: the last column of row 0 and the first
  // of row 1. The set forms a two-pixel strip on either side of 180 degrees (0 with 36, 35 with
  // 71), plus the two corners of the last row.
  sets.push_back({0, 35, 36, 71, 36 * 17, 36 * 18 - 1});  // across 180 degrees, at both poles
  const std::string path = (d.p / "r.gpkg").string();
  auto w = gis::VectorWriter::Create(path, gis::Format::GPKG, g);
  ASSERT_TRUE(w.has_value()) << w.error().msg;
  for (size_t k = 0; k < sets.size(); k++) {
    // The node name carries the set's index, so the reading loop finds the matching set without
    // relying on feature order.
    gis::Range r{"t", "0.1", std::to_string(k), "v", "", {sets[k].begin(), sets[k].end()}};
    ASSERT_TRUE((*w)->AddRange(r).has_value());
  }
  ASSERT_TRUE((*w)->Commit().has_value());
  // After Commit the folder must hold the target alone, with nothing left under a temporary name.
  EXPECT_EQ(d.list(), std::vector<std::string>{"r.gpkg"});

  GDALAllRegister();
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  ASSERT_NE(ds, nullptr);
  OGRLayerH l = GDALDatasetGetLayerByName(ds, "ranges");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(OGR_L_GetFeatureCount(l, TRUE), static_cast<GIntBig>(sets.size()));
  OGRFeatureH f;
  while ((f = OGR_L_GetNextFeature(l)) != nullptr) {
    const size_t k = std::stoul(str(f, "node"));
    const auto& s = sets[k];
    OGRGeometryH geom = OGR_F_GetGeometryRef(f);
    // The empty range must also have a geometry: a multipolygon without parts, not a missing one.
    ASSERT_NE(geom, nullptr);
    EXPECT_TRUE(OGR_G_IsValid(geom)) << "range " << k;
    EXPECT_EQ(OGR_F_GetFieldAsInteger64(f, OGR_F_GetFieldIndex(f, "pixels")), static_cast<GIntBig>(s.size()));
    // The planar area is in square degrees, 10 x 10 = 100 for each pixel, so overlapping parts or
    // a lost hole would show.
    EXPECT_NEAR(OGR_G_Area(geom), 100.0 * static_cast<double>(s.size()), 1e-9) << "range " << k;
    for (raster::PixelIndex p = 0; p < 36 * 18; p++) {
      OGRGeometryH pt = OGR_G_CreateGeometry(wkbPoint);
      // Centres start half a pixel inside the north-west corner: pixel 37 is column 1 of row 1, so
      // its centre is (-165, 75).
      OGR_G_SetPoint_2D(pt, 0, -175 + 10.0 * static_cast<double>(p % 36), 85 - 10.0 * static_cast<double>(p / 36));
      EXPECT_EQ(OGR_G_Contains(geom, pt) != 0, s.count(p) == 1) << "range " << k << " pixel " << p;
      OGR_G_DestroyGeometry(pt);
    }
    double geodesic = 0;
    for (int i = 0; i < OGR_G_GetGeometryCount(geom); i++) {
      OGRGeometryH poly = OGR_G_GetGeometryRef(geom, i);
      // Part 0 of a polygon is its shell and the others are holes, whose negative areas subtract
      // themselves from the sum.
      for (int j = 0; j < OGR_G_GetGeometryCount(poly); j++) geodesic += densifiedArea(OGR_G_GetGeometryRef(poly, j), 10, j == 0);
    }
    const double km2 = OGR_F_GetFieldAsDouble(f, OGR_F_GetFieldIndex(f, "area_km2"));
    // The tolerance is one part in a million, but at least 1e-6 km2, since the empty range has
    // area 0 and a purely relative bound would be 0 there.
    EXPECT_NEAR(km2, geodesic / 1e6, 1e-6 * std::max(1.0, km2)) << "range " << k;
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
}

TEST(VectorWriter, AreaOfTheWholeGlobe) {
  // Every pixel of a 1-degree grid: the ellipsoid's surface, 510065621.7 km2.
  const raster::Raster g = grid(360);
  std::vector<raster::PixelIndex> all;
  // Row 180 is included on purpose: 2 * 180 >= 360 marks it as past the pole, so AreaKm2 must
  // leave its 360 pixels out of the sum.
  for (raster::PixelIndex p = 0; p < 360 * 181; p++) all.push_back(p);  // the last row lies past the pole
  EXPECT_NEAR(gis::AreaKm2(g, all), 510065621.7, 0.5);
}

TEST(VectorWriter, AttributesRecordsAndFormats) {
  Dir d;
  const raster::Raster g = grid(360);
  const gis::Range ranges[] = {
      {"nothofagus", "0.3", "0", "v", "", {g.PixelOf(-70.5, -40.5), g.PixelOf(-69.5, -40.5)}},
      {"nothofagus", "0.3", "1", "f", "2", {g.PixelOf(147.5, -42.5)}},
  };
  const gis::Record recs[] = {{"Nothofagus pumilio", "ex-001", -73, -51}, {"N. cunninghamii", "", 147.2, -42.1}};
  for (gis::Format f : {gis::Format::GPKG, gis::Format::GeoJSON}) {
    const std::string path = (d.p / (f == gis::Format::GPKG ? "out.gpkg" : "out.geojson")).string();
    auto w = gis::VectorWriter::Create(path, f, g);
    ASSERT_TRUE(w.has_value()) << w.error().msg;
    for (const auto& r : ranges) ASSERT_TRUE((*w)->AddRange(r).has_value());
    // The call must succeed for GeoJSON too, where it writes nothing; the layer count of 1 below
    // confirms that.
    ASSERT_TRUE((*w)->AddRecords(recs).has_value());
    ASSERT_TRUE((*w)->Commit().has_value());

    // The drivers need no registering here, because creating the writer has already done it.
    GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    ASSERT_NE(ds, nullptr) << path;
    EXPECT_STREQ(GDALGetDriverShortName(GDALGetDatasetDriver(ds)), f == gis::Format::GPKG ? "GPKG" : "GeoJSON");
    EXPECT_EQ(GDALDatasetGetLayerCount(ds), f == gis::Format::GPKG ? 2 : 1);
    OGRLayerH l = GDALDatasetGetLayerByName(ds, "ranges");
    ASSERT_NE(l, nullptr);
    OGRSpatialReferenceH srs = OGR_L_GetSpatialRef(l);
    ASSERT_NE(srs, nullptr);
    EXPECT_STREQ(OSRGetAuthorityCode(srs, nullptr), "4326");
    std::vector<std::string> rows;
    OGRFeatureH ft;
    while ((ft = OGR_L_GetNextFeature(l)) != nullptr) {
      rows.push_back(str(ft, "tree") + "|" + str(ft, "reconstruction") + "|" + str(ft, "node") + "|" + str(ft, "event") +
                     "|" + str(ft, "kept") + "|" + str(ft, "pixels"));
      OGREnvelope e;
      OGR_G_GetEnvelope(OGR_F_GetGeometryRef(ft), &e);
      if (str(ft, "node") == "0") {
        // The two pixels of node 0 are neighbours, -71 to -70 and -70 to -69, so their merged box
        // spans both. Edges on whole degrees must come back exact, even through GeoJSON's decimal
        // text.
        EXPECT_EQ(e.MinX, -71);
        EXPECT_EQ(e.MaxX, -69);
        EXPECT_EQ(e.MinY, -41);
        EXPECT_EQ(e.MaxY, -40);
      }
      OGR_F_Destroy(ft);
    }
    std::vector<std::string> want = {"nothofagus|0.3|0|v||2", "nothofagus|0.3|1|f|2|1"};
    // Compared in order, so features must also come back in the order they were added.
    EXPECT_EQ(rows, want) << path;
    if (f == gis::Format::GPKG) {
      OGRLayerH r = GDALDatasetGetLayerByName(ds, "records");
      ASSERT_NE(r, nullptr);
      std::vector<std::string> got;
      while ((ft = OGR_L_GetNextFeature(r)) != nullptr) {
        OGRGeometryH pt = OGR_F_GetGeometryRef(ft);
        got.push_back(str(ft, "taxon") + "|" + str(ft, "catalog") + "|" + std::to_string(OGR_G_GetX(pt, 0)) + "|" +
                      std::to_string(OGR_G_GetY(pt, 0)));
        OGR_F_Destroy(ft);
      }
      std::vector<std::string> wantRecs = {"Nothofagus pumilio|ex-001|-73.000000|-51.000000",
                                           "N. cunninghamii||147.200000|-42.100000"};
      EXPECT_EQ(got, wantRecs);
    }
    GDALClose(ds);
  }
}

// With many features GDAL builds a GeoPackage's spatial index in a second database and attaches it from
// another handle: everything written on the first must be on disk by then.
TEST(VectorWriter, GeoPackageOfManyRecords) {
  Dir d;
  const raster::Raster g = grid(360);
  std::vector<gis::Record> recs;
  // Longitudes repeat every 340 records and latitudes every 130, so a position recurs every 4420
  // records, their least common multiple.
  for (int i = 0; i < 120000; i++)
    recs.push_back({"t" + std::to_string(i % 300), "", -170.0 + i % 340, -60.0 + i % 130});
  const std::string path = (d.p / "many.gpkg").string();
  auto w = gis::VectorWriter::Create(path, gis::Format::GPKG, g);
  ASSERT_TRUE(w.has_value()) << w.error().msg;
  ASSERT_TRUE((*w)->AddRange({"t", "or", "0", "v", "", {0}}).has_value());
  auto added = (*w)->AddRecords(recs);
  ASSERT_TRUE(added.has_value()) << added.error().msg;
  auto done = (*w)->Commit();
  ASSERT_TRUE(done.has_value()) << done.error().msg;
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  ASSERT_NE(ds, nullptr);
  OGRLayerH l = GDALDatasetGetLayerByName(ds, "records");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(OGR_L_GetFeatureCount(l, 1), 120000);
  // The box holds a single whole-degree position, (-170, -60), shared by records 0, 4420, 8840 and
  // so on. Finding some of them shows that a spatial query works on the finished file, beyond the
  // plain count above.
  OGR_L_SetSpatialFilterRect(l, -170.5, -60.5, -169.5, -59.5);
  EXPECT_GT(OGR_L_GetFeatureCount(l, 1), 0);
  GDALClose(ds);
}

TEST(WriteMasks, BandsAndGeoreference) {
  Dir d;
  // The even counts give 180 and 720 rows that end exactly at the pole; 7 is odd and gives 4 rows,
  // the last starting near latitude -64.3 and running past -90.
  for (int cols : {360, 1440, 7}) {
    const raster::Raster g = grid(cols);
    const gis::Range ranges[] = {
        {"t", "or", "0", "v", "", {0, g.PixelOf(179.9, 0.1), g.PixelOf(-179.9, 0.1)}},  // across 180 degrees
        {"t", "or", "n&1", "s", "", {}},
        {"t", "or", "2", "s", "", {static_cast<raster::PixelIndex>(cols) * gis::Rows(g) - 1}},  // south-east corner
    };
    // The name is the same in each pass, so the later passes also test replacing an existing file.
    const std::string path = (d.p / "t-ror.tif").string();
    ASSERT_TRUE(gis::WriteMasks(path, g, ranges).has_value());
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(GDALGetRasterCount(ds), 3);
    EXPECT_EQ(GDALGetRasterXSize(ds), cols);
    EXPECT_EQ(GDALGetRasterYSize(ds), (cols + 1) / 2);
    double gt[6];
    ASSERT_EQ(GDALGetGeoTransform(ds, gt), CE_None);
    // In GDAL's order: west edge, pixel width, 0, north edge, 0, and a pixel height that is
    // negative because rows run south.
    EXPECT_EQ(std::vector<double>(gt, gt + 6), (std::vector<double>{-180, 360.0 / cols, 0, 90, 0, -360.0 / cols}));
    OGRSpatialReferenceH srs = GDALGetSpatialRef(ds);
    ASSERT_NE(srs, nullptr);
    EXPECT_STREQ(OSRGetAuthorityCode(srs, nullptr), "4326");
    EXPECT_STREQ(GDALGetMetadataItem(ds, "COMPRESSION", "IMAGE_STRUCTURE"), "DEFLATE");
    for (int b = 0; b < 3; b++) {
      GDALRasterBandH band = GDALGetRasterBand(ds, b + 1);
      EXPECT_EQ(GDALGetRasterDataType(band), GDT_Byte);
      // GDAL keeps TIFF band descriptions in XML metadata, so the ampersand of "n&1" also tests
      // that escaping survives the round trip.
      EXPECT_EQ(GDALGetDescription(band), ranges[b].Node);
      std::vector<uint8_t> px(static_cast<size_t>(cols) * static_cast<size_t>(gis::Rows(g)));
      ASSERT_EQ(GDALRasterIO(band, GF_Read, 0, 0, cols, static_cast<int>(gis::Rows(g)), px.data(), cols,
                             static_cast<int>(gis::Rows(g)), GDT_Byte, 0, 0),
                CE_None);
      std::vector<raster::PixelIndex> on;
      for (size_t k = 0; k < px.size(); k++) {
        ASSERT_LE(px[k], 1);
        if (px[k]) on.push_back(static_cast<raster::PixelIndex>(k));
      }
      std::vector<raster::PixelIndex> want(ranges[b].Pixels);
      // The pixels set are gathered in ascending order, while the first range lists its eastern
      // pixel before the western one of the same row. Comparing the whole lists checks the zeros
      // as well as the ones.
      std::sort(want.begin(), want.end());
      EXPECT_EQ(on, want) << cols << " columns, band " << b;
    }
    GDALClose(ds);
    EXPECT_EQ(d.list(), std::vector<std::string>{"t-ror.tif"});
  }
}

TEST(WriteShares, Float32BandsAndPixelPolygons) {
  Dir d;
  const raster::Raster g = grid(360);
  // The shares are sums of powers of two, exact as float and as double, so they can be compared
  // without a tolerance. Pixel 32220 is 89 * 360 + 180: column 180 of row 89.
  const gis::Shares nodes[] = {{"0", {{100, 0.25f}, {101, 1.0f}}}, {"1", {{32220, 0.5f}}}};
  const std::string tif = (d.p / "s.tif").string(), gpkg = (d.p / "s.gpkg").string();
  ASSERT_TRUE(gis::WriteShares(tif, gis::Format::GTiff, g, nodes).has_value());
  ASSERT_TRUE(gis::WriteShares(gpkg, gis::Format::GPKG, g, nodes).has_value());

  GDALDatasetH ds = GDALOpen(tif.c_str(), GA_ReadOnly);
  ASSERT_NE(ds, nullptr);
  ASSERT_EQ(GDALGetRasterCount(ds), 2);
  GDALRasterBandH band = GDALGetRasterBand(ds, 1);
  EXPECT_EQ(GDALGetRasterDataType(band), GDT_Float32);
  EXPECT_STREQ(GDALGetDescription(band), "0");
  float v[3];
  // Reads three pixels of row 0 from column 99 on: the unlisted pixel 99 must be 0, followed by
  // the two listed shares.
  ASSERT_EQ(GDALRasterIO(band, GF_Read, 99, 0, 3, 1, v, 3, 1, GDT_Float32, 0, 0), CE_None);
  EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{0, 0.25f, 1.0f}));
  GDALClose(ds);

  ds = GDALOpenEx(gpkg.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  ASSERT_NE(ds, nullptr);
  OGRLayerH l = GDALDatasetGetLayerByName(ds, "shares");
  ASSERT_NE(l, nullptr);
  std::vector<std::string> got;
  OGRFeatureH f;
  while ((f = OGR_L_GetNextFeature(l)) != nullptr) {
    OGREnvelope e;
    OGR_G_GetEnvelope(OGR_F_GetGeometryRef(f), &e);
    // West and north edges together name the pixel's north-west corner; they are whole degrees on
    // this grid, so the cast to int loses nothing.
    got.push_back(str(f, "node") + " " + str(f, "share") + " " + std::to_string(static_cast<int>(e.MinX)) + " " +
                  std::to_string(static_cast<int>(e.MaxY)));
    OGR_F_Destroy(f);
  }
  // Pixel 100 is column 100 of row 0: longitudes -80 .. -79 below latitude 90; pixel 32220 lies at (0, 0).
  std::vector<std::string> want = {"0 0.25 -80 90", "0 1 -79 90", "1 0.5 0 1"};
  EXPECT_EQ(got, want);
  GDALClose(ds);
}

TEST(Writers, FailuresLeaveNothingBehind) {
  Dir d;
  const raster::Raster g = grid(360);
  fs::create_directory(d.p / "sub");
  const gis::Range one[] = {{"t", "or", "0", "v", "", {0}}};
  // Two targets that cannot be written: one in a folder that does not exist, and one that is
  // itself a folder.
  const std::string missing = (d.p / "no/x.gpkg").string(), folder = (d.p / "sub").string();
  auto v = gis::VectorWriter::Create(missing, gis::Format::GPKG, g);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().msg, "open " + missing + ": no such file or directory");
  auto m = gis::WriteMasks(folder, g, one);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().msg, "open " + folder + ": is a directory");
  // A TIFF's band count has 16 bits, and no band is no file: both are said in words, not in GDAL's.
  for (size_t n : {size_t{0}, size_t{65536}}) {
    // The counts lie just outside either end of the allowed 1 to 65535. CheckBands refuses them
    // before a temporary file is made, so the listing at the end must show no trace of m.tif.
    const std::vector<gis::Range> ranges(n, one[0]);
    const std::string path = (d.p / "m.tif").string();
    auto b = gis::WriteMasks(path, g, ranges);
    ASSERT_FALSE(b.has_value());
    EXPECT_EQ(b.error().msg, "write " + path + ": a GeoTIFF holds 1 to 65535 bands, one per internal node, and this "
                                               "tree has " + std::to_string(n) + " internal nodes: write a GeoPackage "
                                               "instead");
  }
  {
    // A writer given up before its commit: no file, no temporary folder.
    auto w = gis::VectorWriter::Create((d.p / "gone.gpkg").string(), gis::Format::GPKG, g);
    // The writer goes at the end of this block with its transaction still open: its destructor
    // closes the dataset first, and then the state releases the temporary path. The inner block
    // makes that happen before the folder is listed.
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE((*w)->AddRange(one[0]).has_value());
  }
  EXPECT_EQ(d.list(), std::vector<std::string>{"sub"});
}

// The grid lines the layers are drawn on hold each record in the pixel the raster puts it in.
TEST(Grid, PixelEdgesHoldTheirRecords) {
  std::mt19937 rnd(3);
  std::uniform_real_distribution<double> lon(-180, 180), lat(-90, 90);
  for (int cols : {7, 360, 1440, 1000}) {
    const raster::Raster g = grid(cols);
    // The random draws leave out the upper bounds 180 and 90, so the extreme corners are given by
    // hand. The last point falls on a grid line in both directions at 1440 columns, where pixels
    // are 0.25 degrees wide.
    std::vector<std::pair<double, double>> points = {{-180, 90}, {180, -90}, {0, 0}, {10, -20}, {-179.75, 45.25}};
    for (int k = 0; k < 2000; k++) points.emplace_back(lon(rnd), lat(rnd));
    for (const auto& [x, y] : points) {
      const int64_t c = g.Column(x), r = g.Row(y);
      // Both ends are inclusive because a point on a grid line may be put in the pixel on either
      // side of it.
      EXPECT_TRUE(g.West(c) <= x && x <= g.West(c + 1)) << cols << " columns, longitude " << x;
      EXPECT_TRUE(g.North(r + 1) <= y && y <= g.North(r)) << cols << " columns, latitude " << y;
      // With an even column count, latitude -90 may fall in one extra row: at 360 columns the rows
      // on the globe are 0 to 179, and the pole itself may give 180. With an odd count the last
      // row already contains the pole, so no extra row is allowed.
      EXPECT_LT(r, gis::Rows(g) + (cols % 2 == 0 ? 1 : 0));
    }
  }
}

TEST(ParseFormat, Names) {
  EXPECT_EQ(gis::ParseFormat("GPKG"), gis::Format::GPKG);
  EXPECT_EQ(gis::ParseFormat("geojson"), gis::Format::GeoJSON);
  EXPECT_EQ(gis::ParseFormat("GTIFF"), gis::Format::GTiff);
  // An unknown or empty name must give no value, not a default format, so that a caller can tell
  // it from a valid choice.
  EXPECT_EQ(gis::ParseFormat("shp"), std::nullopt);
  EXPECT_EQ(gis::ParseFormat(""), std::nullopt);
}

}  // namespace
