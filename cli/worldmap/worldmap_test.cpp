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
