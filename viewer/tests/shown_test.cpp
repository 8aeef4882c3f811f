// What the window shows that the readers' data determine: clipped identifiers, the event in words, the
// exported SVG, and the rows of a table that named a tree.
#include <gtest/gtest.h>

#include "events.h"
#include "helpers.h"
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

// The exported SVG declares UTF-8, and an XML reader refuses a document that is not: a name's bytes
// that are no UTF-8 become U+FFFD, well-formed characters stay.
TEST(TreeSVG, LabelsAreUTF8WhateverTheNamesBytes) {
  const std::string bad = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"Latin-1 letter", "m\xE9nziesii", "m" + bad + "nziesii"},
      {"two-, three- and four-byte characters", "\xC3\xA9\xE2\x80\xA6\xF0\x9F\x8C\xB3",
       "\xC3\xA9\xE2\x80\xA6\xF0\x9F\x8C\xB3"},
      {"sequence cut short by the end", "a\xE2\x80", "a" + bad + bad},
      {"sequence cut short by an ASCII byte", "\xC3z", bad + "z"},
      {"lone continuation byte", "\x80", bad},
      {"overlong form of /", "\xC0\xAF", bad + bad},
      {"surrogate", "\xED\xA0\x80", bad + bad + bad},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", bad + bad + bad + bad},
      {"U+FFFF, which XML does not allow", "\xEF\xBF\xBF", bad + bad + bad},
  };
  for (const Case& c : cases) {
    Tree t;
    t.ID = c.in;
    t.Nodes.resize(1);
    t.Nodes[0].Term = c.in;
    std::string svg = TreeSVG(t, nullptr, kNone);
    EXPECT_NE(svg.find("<title>" + c.want + "</title>"), std::string::npos) << c.what << "\n" << svg;
    EXPECT_NE(svg.find("middle\">" + c.want + "</text>"), std::string::npos) << c.what << "\n" << svg;
  }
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
