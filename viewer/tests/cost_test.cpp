// The viewer's costs against ranmor's own reading of the same table: equal, reconstruction by
// reconstruction.
#include "cost.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "biogeo/biogeo.h"
#include "events/events.h"
#include "helpers.h"
#include "raster/raster.h"
#include "tree/tree.h"

namespace {

// The bytes of a file, as the window keeps the tables of a data folder.
std::string bytesOf(const char* path) {
  File f(std::fopen(path, "rb"));
  auto text = f ? ReadAll(f.get()) : std::unexpected(std::string("cannot open"));
  EXPECT_TRUE(text) << path;
  return text.value_or("");
}

TEST(CostOf, EqualsEvEvalsCostOfEveryReconstruction) {
  ASSERT_EQ(chdir(FIXTURES "/folder"), 0);  // for the reference's readers
  auto tables = std::make_shared<FolderTables>(FolderTables{bytesOf("records.tab"), bytesOf("trees.tab")});
  SetCostTables(tables);

  // What ev.eval computes: ranmor's readers, raster and table.
  File records(std::fopen("records.tab", "rb")), treesFile(std::fopen("trees.tab", "rb"));
  auto data = biogeo::Read(records.get());
  ASSERT_TRUE(data);
  raster::Raster ras = raster::Rasterize(*data, 360, 2);
  auto rtrees = tree::Read(treesFile.get());
  ASSERT_TRUE(rtrees);
  File table(std::fopen(FIXTURES "/recons.tab", "rb"));
  auto want = events::Read(table.get(), ras, *rtrees, 0, 0, false);
  ASSERT_TRUE(want) << want.error().msg;
  std::map<std::string, double> wantCosts;
  for (const events::Recons& r : *want) wantCosts[r.Tree->ID + "/" + r.ID] = r.Total();

  // The viewer's reading of the same files.
  File vr(std::fopen("records.tab", "rb")), vt(std::fopen("trees.tab", "rb"));
  auto taxa = BioGeoRead(vr.get());
  auto trees = TreeRead(vt.get());
  ASSERT_TRUE(taxa && trees);
  PrepareTrees(*trees, *taxa);
  File again(std::fopen(FIXTURES "/recons.tab", "rb"));
  ASSERT_TRUE(ReadRecons(again.get(), *trees));
  std::map<std::string, double> got;
  for (const Tree& t : *trees)
    for (const auto& rec : t.Recs) {
      auto cost = CostOf(*rec);
      ASSERT_TRUE(cost) << rec->ID << ": " << cost.error();
      got[t.ID + "/" + rec->ID] = *cost;
    }
  EXPECT_EQ(got, wantCosts);
  ASSERT_EQ(got.size(), 4u);  // a, b and c of t1, one of t2
  EXPECT_NE(got["t1/a"], got["t1/c"]);  // the events count: a and the eventless c differ

  // A tree ranmor did not read has no cost, with the reason.
  Tree other;
  other.ID = "elsewhere";
  Recons lone;
  lone.Tree = &other;
  EXPECT_EQ(CostOf(lone).error(), "ranmor reads no tree of that identifier");

  // A folder whose records ranmor cannot read gives the reason for every reconstruction.
  SetCostTables(std::make_shared<FolderTables>(FolderTables{"no table\n", tables->Trees}));
  const std::string why = CostOf(*trees->front().Recs[0]).error();
  EXPECT_EQ(why.substr(0, 32), "ranmor cannot read records.tab: ") << why;
}

}  // namespace
