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

TEST(CostOf, OfATreeWhoseIdentifiersAreNoUtf8) {
  // Latin-1 identifiers: ranmor reads and writes each stray byte as U+FFFD, as in this table.
  const std::string u = "\xef\xbf\xbd";
  auto tables = std::make_shared<FolderTables>(FolderTables{
      "Name\tLon\tLat\nA\t-160\t70\nB\t-160\t40\nC\t-120\t70\n",
      "Tree\tNode\tAncestor\tTerminal\nt\xe9\tr\txx\t\nt\xe9\tn\xe9\tr\t\nt\xe9\tA\tn\xe9\tA\nt\xe9\tB\tn\xe9\tB\n"
      "t\xe9\tC\tr\tC\n"});
  const std::string table =
      "Tree\tID\tNode\tEvent\tSet\nt" + u + "\tx\tr\tf\tn" + u + "\nt" + u + "\tx\tn" + u + "\tv\t*\n";
  SetCostTables(tables);

  File records = openText(tables->Records), treesFile = openText(tables->Trees), rtable = openText(table);
  auto data = biogeo::Read(records.get());
  ASSERT_TRUE(data);
  raster::Raster ras = raster::Rasterize(*data, 360, 2);
  auto rtrees = tree::Read(treesFile.get());
  ASSERT_TRUE(rtrees);
  auto want = events::Read(rtable.get(), ras, *rtrees, 0, 0, false);
  ASSERT_TRUE(want && want->size() == 1u);

  File vr = openText(tables->Records), vt = openText(tables->Trees), vtable = openText(table);
  auto taxa = BioGeoRead(vr.get());
  auto trees = TreeRead(vt.get());
  ASSERT_TRUE(taxa && trees);
  PrepareTrees(*trees, *taxa);
  ASSERT_TRUE(ReadRecons(vtable.get(), *trees));
  ASSERT_EQ(trees->front().Recs.size(), 1u);
  auto cost = CostOf(*trees->front().Recs[0]);
  ASSERT_TRUE(cost) << cost.error();
  EXPECT_EQ(*cost, want->front().Total());
}

}  // namespace
