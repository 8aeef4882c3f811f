#include "raster/raster.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "task/task.h"

namespace raster {
namespace {

struct Rec {
  const char* name;
  double lon, lat;
};

// A data set straight from (name, lon, lat) triples, taxa in order of first appearance.
biogeo::DataSet dataOf(const std::vector<Rec>& recs) {
  biogeo::DataSet d;
  for (const auto& r : recs) {
    auto it = d.Names.find(r.name);
    if (it == d.Names.end()) {
      d.Ls.push_back(std::make_unique<biogeo::Taxon>(biogeo::Taxon{r.name, {}}));
      it = d.Names.emplace(r.name, d.Ls.back().get()).first;
    }
    it->second->Recs.push_back({"", r.lon, r.lat});
  }
  return d;
}

// The pixel numbers of the set bits, by bit position.
std::vector<PixelIndex> pixelsOf(const Raster& ras, const bitfield::Bitfield& b) {
  std::vector<PixelIndex> byBit(ras.Pixel.size());
  for (auto [px, bit] : ras.Pixel) byBit[bit] = px;
  std::vector<PixelIndex> out;
  for (size_t k = 0; k < byBit.size(); k++)
    if (b.IsOn(static_cast<int>(k))) out.push_back(byBit[k]);
  return out;
}

TEST(RasterTest, Geometry) {
  struct {
    int cols;
    double lon, lat;
    PixelIndex want;
  } cases[] = {
      {360, -179.5, 89.5, 0},
      {360, 0.5, 0.5, 32220},
      {360, -179.999, 90, 0},
      {360, 180, 0.5, 359 + 360 * 89},  // the east edge stays in its own row
      {360, 179.5, -89.5, 359 + 360 * 179},
      {360, 0, -90, 180 + 360 * 180},   // the extra southern row
      {180, -179, 89, 0},
      {180, 180, -90, 179 + 180 * 90},
      {7, 180, -90, 6 + 7 * 3},
      {1, 180, -90, 0},
      {1, -179, 90, 0},
  };
  for (const auto& c : cases) {
    Raster ras;
    ras.Cols = c.cols;
    ras.Resol = 360.0 / c.cols;
    EXPECT_EQ(ras.PixelOf(c.lon, c.lat), c.want) << c.cols << " " << c.lon << " " << c.lat;
  }
}

TEST(RasterTest, NumberingInFirstMetOrder) {
  task::SetLimit(2);
  auto d = dataOf({{"A", 10.5, 10.5}, {"B", -5.5, 0.5}, {"A", 10.7, 10.2}, {"B", 10.5, 10.5}, {"A", 0.5, 0.5}});
  Raster ras = Rasterize(d, 360, 0);
  EXPECT_EQ(ras.Pixel.size(), 3u);
  EXPECT_EQ(ras.Fields, 1);
  EXPECT_EQ(ras.Pixel.at(ras.PixelOf(10.5, 10.5)), 0);
  EXPECT_EQ(ras.Pixel.at(ras.PixelOf(0.5, 0.5)), 1);  // all of A's records come first
  EXPECT_EQ(ras.Pixel.at(ras.PixelOf(-5.5, 0.5)), 2);
  ASSERT_EQ(ras.Names.size(), 2u);
  const Taxon* a = ras.Taxon("a");
  const Taxon* b = ras.Taxon("B");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Name, "A");
  EXPECT_EQ(pixelsOf(ras, a->Obs), (std::vector<PixelIndex>{ras.PixelOf(10.5, 10.5), ras.PixelOf(0.5, 0.5)}));
  EXPECT_EQ(pixelsOf(ras, b->Obs), (std::vector<PixelIndex>{ras.PixelOf(10.5, 10.5), ras.PixelOf(-5.5, 0.5)}));
  EXPECT_TRUE(a->Fill.Equal(a->Obs));  // fill 0
  EXPECT_EQ(ras.Taxon("C"), nullptr);
}

TEST(RasterTest, FieldsCountOccupiedPixels) {
  for (int pixels : {0, 1, 16, 17, 33}) {
    std::vector<Rec> recs;
    for (int i = 0; i < pixels; i++) recs.push_back({i % 2 ? "A" : "B", -179.5 + i, 0.5});
    for (int i = 0; i < pixels; i++) recs.push_back({"C", -179.5 + i, 0.5});  // shared pixels count once
    Raster ras = Rasterize(dataOf(recs), 360, 2);
    EXPECT_EQ(static_cast<int>(ras.Pixel.size()), pixels);
    EXPECT_EQ(ras.Fields, (pixels + 15) / 16) << pixels;
    for (const auto& [key, t] : ras.Names) EXPECT_EQ(t->Obs.Fields(), ras.Fields);
  }
}

TEST(RasterTest, EmptyDataSet) {
  Raster ras = Rasterize(biogeo::DataSet{}, 360, 2);
  EXPECT_EQ(ras.Fields, 0);
  EXPECT_TRUE(ras.Pixel.empty());
  EXPECT_TRUE(ras.Names.empty());
  EXPECT_EQ(ras.Resol, 1);
}

TEST(RasterTest, FillWrapsEastWestAndStopsAtTheNorthEdge) {
  // A has one record in column 0, row 1; the others occupy pixels around it.
  auto d = dataOf({
      {"A", -179.5, 88.5},    // column 0, row 1
      {"B", 179.5, 89.5},     // column 359, row 0: across the antimeridian
      {"B", 179.5, 87.5},     // column 359, row 2
      {"B", 179.5, 86.5},     // column 359, row 3: too far south
      {"B", -177.5, 88.5},    // column 2, row 1: too far east
      {"B", -178.5, 89.5},    // column 1, row 0
  });
  Raster ras = Rasterize(d, 360, 1);
  const Taxon* a = ras.Taxon("A");
  std::vector<PixelIndex> want = {0 + 360, 359, 359 + 720, 1};
  EXPECT_EQ(pixelsOf(ras, a->Fill), want);
  EXPECT_EQ(pixelsOf(ras, a->Obs), std::vector<PixelIndex>{360});

  // A record in row 0 marks nothing north of it (no wrap over the pole onto the southern rows).
  auto d2 = dataOf({{"A", -179.5, 89.5}, {"B", -179.5, -89.5}, {"B", 0.5, -90}, {"B", -179.5, -90}});
  Raster r2 = Rasterize(d2, 360, 1);
  EXPECT_EQ(pixelsOf(r2, r2.Taxon("A")->Fill), std::vector<PixelIndex>{0});
}

TEST(RasterTest, EmptyNeighboursAreNeverFilled) {
  auto d = dataOf({{"A", 0.5, 0.5}, {"B", 2.5, 0.5}});
  Raster ras = Rasterize(d, 360, 1);
  EXPECT_EQ(pixelsOf(ras, ras.Taxon("A")->Fill), std::vector<PixelIndex>{ras.PixelOf(0.5, 0.5)});
  Raster wide = Rasterize(d, 360, 2);
  EXPECT_EQ(pixelsOf(wide, wide.Taxon("A")->Fill), (std::vector<PixelIndex>{ras.PixelOf(0.5, 0.5), ras.PixelOf(2.5, 0.5)}));
}

// The fill window by its definition: rows within fill, columns within fill around the globe.
std::vector<PixelIndex> referenceFill(const Raster& ras, const biogeo::Taxon& tx) {
  std::vector<PixelIndex> byBit(ras.Pixel.size());
  for (auto [px, bit] : ras.Pixel) byBit[bit] = px;
  std::vector<bool> on(byBit.size());
  for (const auto& g : tx.Recs) {
    const int c = ras.Column(g.Lon), r = ras.Row(g.Lat);
    for (size_t k = 0; k < byBit.size(); k++) {
      const int64_t pc = byBit[k] % ras.Cols, pr = byBit[k] / ras.Cols;
      int64_t dc = std::llabs(pc - c);
      if (ras.Cols - dc < dc) dc = ras.Cols - dc;
      if (std::llabs(pr - r) <= ras.Fill && (dc <= ras.Fill || 2 * int64_t{ras.Fill} + 1 >= ras.Cols)) on[k] = true;
    }
  }
  std::vector<PixelIndex> out;
  for (size_t k = 0; k < on.size(); k++)
    if (on[k]) out.push_back(byBit[k]);
  return out;
}

TEST(RasterTest, FillMatchesItsDefinitionOnAnyGrid) {
  // Small grids with fills up to and past the column count, so windows wrap onto themselves and both
  // the cell-by-cell and the pixel-by-pixel marking are used.
  std::mt19937 gen(3);
  for (int cols : {1, 2, 3, 5, 8, 12, 36}) {
    for (int fill : {0, 1, 2, 3, 5, 7, 12, 40, 1000000}) {
      std::vector<Rec> recs;
      const char* names[] = {"A", "B", "C"};
      const int n = 1 + static_cast<int>(gen() % 30);
      for (int i = 0; i < n; i++) {
        double lon = -179.99 + (gen() % 36000) / 100.0, lat = -90 + (gen() % 18001) / 100.0;
        recs.push_back({names[gen() % 3], lon, lat});
      }
      auto d = dataOf(recs);
      Raster ras = Rasterize(d, cols, fill);
      for (const auto& tx : d.Ls) {
        const Taxon* t = ras.Taxon(tx->Name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(pixelsOf(ras, t->Fill), referenceFill(ras, *tx)) << cols << " " << fill << " " << tx->Name;
      }
    }
  }
}

TEST(RasterTest, ManyTaxaOnThePool) {
  task::SetLimit(4);
  std::vector<std::string> names;
  names.reserve(500);
  std::vector<Rec> recs;
  for (int i = 0; i < 500; i++) {
    names.push_back(fmt::format("t{}", i));
    for (int j = 0; j < 5; j++) recs.push_back({names[i].c_str(), -179.5 + (i * 7 + j) % 360, 89.5 - (i % 180)});
  }
  auto d = dataOf(recs);
  Raster ras = Rasterize(d, 360, 2);
  ASSERT_EQ(ras.Names.size(), 500u);
  for (const auto& tx : d.Ls) {
    const Taxon* t = ras.Taxon(tx->Name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Obs.Count(), 5);
    EXPECT_EQ(t->Fill.Common(t->Obs), 5);
  }
}

TEST(RasterTest, CheckGrid) {
  EXPECT_TRUE(CheckGrid(1, 0));
  EXPECT_TRUE(CheckGrid(360, 400));
  EXPECT_EQ(CheckGrid(0, 2).error().msg, "invalid number of columns: 0 (must be at least 1)");
  EXPECT_EQ(CheckGrid(-360, 2).error().msg, "invalid number of columns: -360 (must be at least 1)");
  EXPECT_EQ(CheckGrid(360, -1).error().msg, "invalid fill distance: -1 (must not be negative)");
  EXPECT_EQ(CheckGrid(int64_t{1} << 40, 0).error().msg,
            "invalid number of columns: 1099511627776 (must be at most 2147483647)");
}

}  // namespace
}  // namespace raster
