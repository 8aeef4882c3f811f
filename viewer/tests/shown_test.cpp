// What the window shows that the readers' data determine: clipped identifiers, the event in words, the
// image completeness check, the exported SVG, and the rows of a table that named a tree.
#include <gtest/gtest.h>

#include "events.h"
#include "helpers.h"
#include "imagecheck.h"
#include "svg.h"
#include "text.h"

namespace {

TEST(ClipText, CutsAtACharacterBoundaryAndAddsAnEllipsis) {
  EXPECT_EQ(clipText("abc", 3), "abc");
  EXPECT_EQ(clipText("abcd", 3), "abc\xE2\x80\xA6");
  // "é" is two bytes: a cut after its first byte backs up before it.
  EXPECT_EQ(clipText("ab\xC3\xA9z", 3), "ab\xE2\x80\xA6");
  EXPECT_EQ(clipText(std::string(20'000'000, 'x')).size(), kShownBytes + 3);
}

TEST(ClipText, ReaderMessagesShowLongIdentifiersClipped) {
  std::string id(100'000, 'n');
  File f = openText("tree\tnode\tancestor\tterminal\nt\tr\txx\t\nt\t" + id + "\tr\t\nt\t" + id + "\tr\t\n");
  auto trees = TreeRead(f.get());
  ASSERT_FALSE(trees);
  EXPECT_EQ(trees.error(), "(tree): line: 4, node id " + clipText(id) + " already in use");
}

// p(q(A,B),C) with records for all; every event kind at p, whose descendants with data are q (SetL) and C.
Trees eventTree() {
  File f = openText("tree\tnode\tancestor\tterminal\nt\tp\txx\t\nt\tq\tp\t\nt\tA\tq\tNothofagus alessandrii\n"
                    "t\tB\tq\tB\nt\tC\tp\tNothofagus obliqua\n");
  auto trees = TreeRead(f.get());
  EXPECT_TRUE(trees) << trees.error();
  Taxa taxa;
  for (const char* name : {"Nothofagus alessandrii", "B", "Nothofagus obliqua"}) taxa.push_back(Taxon{name, {GeoRef{}}});
  PrepareTrees(*trees, taxa);
  return std::move(*trees);
}

TEST(EventWords, NamesTheDescendantsByTerminalOrIdentifier) {
  Trees trees = eventTree();
  std::unique_ptr<Recons> rec = OR(trees[0]);
  RecNode rn = rec->Rec[0];
  struct {
    int event;
    const char* want;
  } cases[] = {
      {EventNone, "no event"},
      {EventVic, "vicariance: node q and Nothofagus obliqua part"},
      {EventSympFull, "full sympatry"},
      {EventSympSetL, "sympatry: keeps the range of node q"},
      {EventSympSetR, "sympatry: keeps the range of Nothofagus obliqua"},
      {EventPointSetR, "point sympatry: node q is the point"},
      {EventPointSetL, "point sympatry: Nothofagus obliqua is the point"},
      {EventFoundSetR, "founder event: node q founds"},
      {EventFoundSetL, "founder event: Nothofagus obliqua founds"},
  };
  for (const auto& c : cases) {
    rn.Event = c.event;
    EXPECT_EQ(EventWords(trees[0], rn), c.want) << c.event;
  }
  rn = rec->Rec[1];  // q keeps Nothofagus alessandrii's range
  rn.Event = EventFoundSetR;
  EXPECT_EQ(EventWords(trees[0], rn), "founder event: Nothofagus alessandrii founds");
}

TEST(ImageDamage, TruncatedPNGAndJPEGAreDamaged) {
  // A PNG: signature, an IHDR chunk of 13 bytes, an IEND chunk; a JPEG: SOI, one segment, a scan, EOI.
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8) + std::string(13, '\1') +
                    "crc!" + std::string("\0\0\0\0IEND", 8) + "crc!";
  std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x04xx\xFF\xDA\x00\x03x", 13) + "scan\xFF\x00data" + "\xFF\xD9";
  const std::string pngCut = "the PNG image is truncated: it ends before its end chunk";
  const std::string jpegCut = "the JPEG image is truncated: it has no end-of-image marker";
  struct {
    const char* what;
    std::string bytes;
    std::string want;
  } cases[] = {
      {"whole PNG", png, ""},
      {"PNG without its IEND", png.substr(0, png.size() - 12), pngCut},
      {"PNG cut inside a chunk", png.substr(0, 20), pngCut},
      {"PNG whose chunk length runs past the end", png.substr(0, 8) + std::string("\x7F\0\0\0IHDR", 8), pngCut},
      {"whole JPEG", jpeg, ""},
      {"JPEG with bytes after its end", jpeg + "trailer", ""},
      {"JPEG without its end", jpeg.substr(0, jpeg.size() - 2), jpegCut},
      {"JPEG cut in its header", jpeg.substr(0, 5), jpegCut},
      {"JPEG ending before a scan", std::string("\xFF\xD8\xFF\xD9", 4),
       "the JPEG image holds no picture: it ends before its first scan"},
      {"JPEG with a byte where a marker must be", std::string("\xFF\xD8\x00\x00\x00\x00", 6),
       "the JPEG image is corrupt: a marker is missing where one must stand"},
      {"other formats are left to the loader", "GIF89a", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ImageDamage(c.bytes), c.want) << c.what;
}

TEST(TreeSVG, DrawsBranchesLabelsSelectionAndGlyphs) {
  File f = openText("tree\tnode\tancestor\tterminal\nt&1\tr\txx\t\nt&1\tA\tr\tA<1>\nt&1\tB\tr\tB\n");
  auto trees = TreeRead(f.get());
  ASSERT_TRUE(trees) << trees.error();
  Taxa taxa{Taxon{"A<1>", {GeoRef{}}}, Taxon{"B", {GeoRef{}}}};
  PrepareTrees(*trees, taxa);
  Tree& t = trees->front();
  // The tree view's layout with steps 20: r at (0, 10), A at (20, 0), B at (20, 20).
  t.Nodes[0].CurY = 10, t.Nodes[0].TopY = 0, t.Nodes[0].BotY = 20;
  t.Nodes[1].CurX = 20, t.Nodes[2].CurX = 20, t.Nodes[2].CurY = 20;
  std::unique_ptr<Recons> rec = OR(t);
  rec->Rec[0].Event = EventFoundSetL;  // B founds, lower on the screen: the triangle points down
  EXPECT_EQ(TreeSVG(t, rec.get(), 1),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"77\" height=\"40\" font-family=\"sans-serif\" "
            "font-size=\"12\">\n<title>t&amp;1</title>\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
            "<circle cx=\"30\" cy=\"10\" r=\"5.5\" fill=\"#00ff00\"/>\n"
            "<g stroke=\"black\" fill=\"none\">\n"
            "<line x1=\"8\" y1=\"20\" x2=\"10\" y2=\"20\"/>\n<line x1=\"10\" y1=\"10\" x2=\"10\" y2=\"30\"/>\n"
            "<line x1=\"10\" y1=\"10\" x2=\"30\" y2=\"10\"/>\n<line x1=\"10\" y1=\"30\" x2=\"30\" y2=\"30\"/>\n"
            "</g>\n"
            "<text x=\"35\" y=\"10\" dominant-baseline=\"middle\">A&lt;1&gt;</text>\n"
            "<text x=\"35\" y=\"30\" dominant-baseline=\"middle\">B</text>\n"
            "<polygon points=\"8,22 12,22 10,27\" fill=\"white\" stroke=\"black\"/>\n"
            "</svg>\n");
}

TEST(ReadRecons, CountsTheRowsThatNameATree) {
  Trees trees = eventTree();
  struct {
    const char* what;
    std::string table;
    long long want;
  } cases[] = {
      {"no tree of the folder", "Tree\tID\tNode\tEvent\tSet\nu\ta\tp\tv\t*\n", 0},
      {"a tree of the folder among others", "Tree\tID\tNode\tEvent\tSet\nu\ta\tp\tv\t*\nt\ta\tp\tv\t*\nt\ta\tq\t*\t*\n",
       2},
  };
  for (const auto& c : cases) {
    File f = openText(c.table);
    long long matched = -1;
    auto done = ReadRecons(f.get(), trees, &matched);
    EXPECT_TRUE(done) << c.what;
    EXPECT_EQ(matched, c.want) << c.what;
  }
}

}  // namespace
