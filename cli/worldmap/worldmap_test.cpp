#include "worldmap/worldmap.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Worldmap, PlaceAndCells) {
  // Records spanning longitudes -70 to -50 and latitudes -40 to -20 on a background of two pixels per
  // degree: the extent -80 to -40 and -50 to -10, 80 x 80 pixels from (200, 200).
  const worldmap::Extent e{-80, -40, -50, -10};
  const worldmap::Geometry g = worldmap::Place(e, 720, 360);
  EXPECT_EQ(g.originX, 200);
  EXPECT_EQ(g.originY, 200);
  EXPECT_EQ(g.width, 80);
  EXPECT_EQ(g.height, 80);
  EXPECT_EQ(g.scaleX, 2);

  // Raster cell (column 105, row 102) of one-degree pixels: longitude -75 to -74, latitude -12 to -13;
  // on the crop, 2 x 2 pixels from (10, 4).
  raster::Raster r;
  r.Cols = 360;
  r.Resol = 1;
  image::Image m(80, 80, 16);
  const image::RGBA64 c{1, 2, 3, 0xffff};
  worldmap::FillCell(m, g, r, 105 + 360 * 102, c);
  int painted = 0;
  for (int y = 0; y < 80; y++)
    for (int x = 0; x < 80; x++)
      if (m.At(x, y) == c) {
        painted++;
        EXPECT_TRUE(x >= 10 && x <= 11 && y >= 4 && y <= 5) << x << "," << y;
      }
  EXPECT_EQ(painted, 4);
  // A cell outside the crop paints nothing; one narrower than a crop pixel paints the one it starts in.
  worldmap::FillCell(m, g, r, 0, {9, 9, 9, 0xffff});
  r.Cols = 3600;
  r.Resol = 0.1;
  image::Image n(80, 80, 16);
  worldmap::FillCell(n, g, r, 1051 + 3600 * 1021, c);
  EXPECT_EQ(n.At(10, 4), c);
  EXPECT_EQ(n.At(11, 4), image::RGBA64{});
}

// A record at latitude -90 falls in the row below the grid's last; its cell is drawn on the image's
// bottom line, not below the image where nothing shows.
TEST(Worldmap, TheSouthPoleRowIsDrawnOnTheBottomLine) {
  raster::Raster r;
  r.Cols = 720;
  r.Resol = 0.5;
  const worldmap::Geometry g = worldmap::Place({-180, 180, -90, 90}, 720, 360);
  image::Image m(720, 360, 16);
  const image::RGBA64 c{1, 2, 3, 0xffff};
  worldmap::FillCell(m, g, r, 0 + 720 * 360, c);
  EXPECT_EQ(m.At(0, 359), c);
  EXPECT_EQ(m.At(0, 358), image::RGBA64{});
  EXPECT_EQ(m.At(1, 359), image::RGBA64{});
}

TEST(Worldmap, CellsTileTheMapWithoutGapsOrShifts) {
  // Cells of a whole number of background pixels (5 minutes on 12 pixels per degree, 0.2 and 1/3 degree
  // on 10 and 6): cell (c, r) covers exactly the pixels (x, y) with x / k = c and y / k = r, although
  // degrees times pixels per degree fall a rounding step short of some of those edges.
  struct Case {
    int cols, w, k;
  } cases[] = {{4320, 4320, 1}, {1800, 3600, 2}, {1080, 2160, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cols);
    raster::Raster r;
    r.Cols = c.cols;
    r.Resol = 360.0 / c.cols;
    const worldmap::Geometry g = worldmap::Place({-180, 180, -90, 90}, c.w, c.w / 2);
    constexpr int kCells = 80;
    image::Image m(kCells * c.k, kCells * c.k, 16);
    for (int row = 0; row < kCells; row++)
      for (int col = 0; col < kCells; col++)
        worldmap::FillCell(m, g, r, col + int64_t{c.cols} * row,
                           {static_cast<uint16_t>(col + 1), static_cast<uint16_t>(row + 1), 0, 0xffff});
    int wrong = 0;
    for (int y = 0; y < m.H(); y++)
      for (int x = 0; x < m.W(); x++)
        if (m.At(x, y) != image::RGBA64{static_cast<uint16_t>(x / c.k + 1), static_cast<uint16_t>(y / c.k + 1), 0,
                                        0xffff})
          wrong++;
    EXPECT_EQ(wrong, 0);
  }
}

double luminance(image::RGBA64 c) { return 0.2126 * c.R + 0.7152 * c.G + 0.0722 * c.B; }

TEST(Worldmap, RampAndLegend) {
  EXPECT_EQ(worldmap::Ramp(0), (image::RGBA64{68 * 257, 1 * 257, 84 * 257, 0xffff}));
  EXPECT_EQ(worldmap::Ramp(1), (image::RGBA64{253 * 257, 231 * 257, 37 * 257, 0xffff}));
  EXPECT_EQ(worldmap::Ramp(-3), worldmap::Ramp(0));
  EXPECT_EQ(worldmap::Ramp(NAN), worldmap::Ramp(0));
  EXPECT_EQ(worldmap::Ramp(7), worldmap::Ramp(1));
  // Brighter all the way up, so that a share reads the same in grey.
  for (int i = 1; i <= 40; i++)
    EXPECT_GT(luminance(worldmap::Ramp(i / 40.0)), luminance(worldmap::Ramp((i - 1) / 40.0))) << i;

  image::Image m(60, 30, 8);
  m.Set(3, 4, {0xffff, 0, 0, 0xffff});
  const image::Image l = worldmap::WithRampLegend(m);
  EXPECT_EQ(l.W(), 60);
  EXPECT_EQ(l.H(), 46);
  EXPECT_EQ(l.At(3, 4), (image::RGBA64{0xffff, 0, 0, 0xffff}));
  EXPECT_EQ(l.At(4, 32), worldmap::Ramp(0));  // the bar, left end to right end
  EXPECT_EQ(l.At(55, 32), worldmap::Ramp(1));
  EXPECT_EQ(l.At(0, 45), (image::RGBA64{0xffff, 0xffff, 0xffff, 0xffff}));
  // Too narrow for a bar: the strip alone.
  const image::Image s = worldmap::WithRampLegend(image::Image(6, 2, 8));
  EXPECT_EQ(s.H(), 18);
  for (int x = 0; x < 6; x++) EXPECT_EQ(s.At(x, 4), (image::RGBA64{0xffff, 0xffff, 0xffff, 0xffff}));
}

}  // namespace
