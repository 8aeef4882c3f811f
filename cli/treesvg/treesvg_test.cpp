/*
 * Builds small trees in memory, draws them and compares the SVG text with strings worked out by
 * hand, so a change in number formatting, attribute order or escaping shows up as a failure.
 * makeTree links rows into a tree, makeRecons lays event codes over it, and the shared kCherry
 * strings give the expected drawing of the smallest forked tree. Tests built on SVGTest write into
 * a temporary folder that is made the working directory. That directory belongs to the whole
 * process, so these tests must not run side by side in threads.
 */
#include "treesvg/treesvg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One node of a test tree. An empty anc makes it the root, an empty term an internal node, and len
// counts in horizontal steps, so 2 at a step of 10 is 20 units.
struct row {
  std::string id, anc, term;
  double len = 1;
};

// A tree from rows in node order (every ancestor before its descendants), as the trees table gives it.
tree::Tree makeTree(std::string id, const std::vector<row>& rows) {
  tree::Tree t;
  t.ID = std::move(id);
  for (const row& r : rows) {
    auto n = std::make_unique<tree::Node>();
    // Index has to equal the position in Nodes, because makeRecons and the layout both look nodes
    // up by it.
    n->Index = static_cast<int>(t.Nodes.size());
    n->ID = r.id;
    n->Term = r.term;
    n->Len = r.len;
    if (!r.anc.empty()) {
      // Only nodes added earlier are searched, hence the order of the rows: one naming an ancestor
      // that comes later would stay unlinked, with no error.
      for (auto& a : t.Nodes) {
        if (a->ID != r.anc) continue;
        // Plain pointers into the tree stay valid while Nodes grows and when the tree is moved,
        // since each node has its own heap allocation and only the owning pointers move.
        n->Anc = a.get();
        if (!a->First) {
          a->First = n.get();
        } else {
          // Goes to the end of the sister chain, so children keep the order of their rows. The
          // expected Y positions depend on it.
          tree::Node* s = a->First;
          while (s->Sister) s = s->Sister;
          s->Sister = n.get();
        }
      }
    }
    t.Nodes.push_back(std::move(n));
  }
  // The first row is taken as the root, whatever its anc says.
  t.Root = t.Nodes.empty() ? nullptr : t.Nodes[0].get();
  return t;
}

// A reconstruction with the given codes; SetL and SetR are the first two children of each internal node.
events::Recons makeRecons(const tree::Tree& t, std::string id, const std::vector<int>& flags) {
  events::Recons rc;
  rc.ID = std::move(id);
  // Holds the address of the caller's tree, so t must outlive the result and stay in place. The
  // tests fill their vector of trees before calling this, since a later push_back could move the
  // trees.
  rc.Tree = &t;
  rc.Rec.resize(t.Nodes.size());
  for (size_t i = 0; i < t.Nodes.size(); i++) {
    rc.Rec[i].Node = t.Nodes[i].get();
    // Terminals and nodes with a single child keep the default record. For an internal node beyond
    // the end of flags the code is 0, so {} gives a reconstruction without events.
    if (const tree::Node* f = t.Nodes[i]->First; f && f->Sister) {
      rc.Rec[i].SetL = f->Index;
      rc.Rec[i].SetR = f->Sister->Index;
      rc.Rec[i].Flag = i < flags.size() ? flags[i] : 0;
    }
  }
  return rc;
}

// Reads in binary, so bytes such as a carriage return arrive unchanged. A file that cannot be
// opened gives an empty string, which then fails the comparison.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every test runs in a fresh folder of its own.
class SVGTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Remembered before anything can fail, since TearDown runs even after a failed SetUp and needs
    // a folder to go back to.
    old_ = std::filesystem::current_path();
    // Has to be a writable array: mkdtemp replaces the X's in place with the name it made.
    char tmpl[] = "/tmp/treesvg_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Done here rather than at the end of the test that sets it to 1, so the setting is also put
    // back when an ASSERT leaves that test early.
    sys::FailWriteAfter(0);
    // Leaves the folder before deleting it, so the process is not left in a working directory that
    // no longer exists.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // A directory iterator gives names in no fixed order. Sorting lets the tests compare against a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::filesystem::path old_, dir_;
};

// This and kGroup are plain pointers to literals, set before any code runs. The std::string
// constants below are built at start-up in the order they stand, so kCherryIDs must come after
// kCherryNodes.
const char* kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\">";
const char* kGroup =
    "<g stroke-width=\"2\" stroke=\"black\" stroke-linecap=\"round\" font-family=\"Verdana\" font-size=\"10\">";

// Root r with terminals a and b.
tree::Tree cherry(double lenA = 1, double lenB = 1) {
  return makeTree("t", {{"r", "", ""}, {"a", "r", "Aus", lenA}, {"b", "r", "Bus", lenB}});
}

// The cherry at steps of 10: terminals at y 5 and 15, the root midway at 10. The root's own branch
// runs from x 0 to 5, a bar at x 5 spans the children, and each name stands 5 right of and 5 below
// its branch's end. The event and pie tests reuse this string, so it holds no node marks.
const std::string kCherryNodes =
    "<!--Node: r--><line x1=\"0\" y1=\"10\" x2=\"5\" y2=\"10\"></line>"
    "<line x1=\"5\" y1=\"5\" x2=\"5\" y2=\"15\"></line>"
    "<!--Node: a--><line x1=\"5\" y1=\"5\" x2=\"15\" y2=\"5\"></line>"
    "<text x=\"20\" y=\"10\" stroke-width=\"0\">Aus</text>"
    "<!--Node: b--><line x1=\"5\" y1=\"15\" x2=\"15\" y2=\"15\"></line>"
    "<text x=\"20\" y=\"20\" stroke-width=\"0\">Bus</text>";

// The node marks come after all the branches, because SVG paints in document order and the white
// circle has to cover the lines that meet at the node. The ID starts 5 left of the centre and 2
// below it.
const std::string kCherryIDs = std::string(kHead) + "<desc>t</desc>" + kGroup + kCherryNodes +
                               "<circle cx=\"5\" cy=\"10\" r=\"7\" fill=\"white\" stroke=\"black\" "
                               "stroke-width=\"1\"></circle>"
                               "<text x=\"0\" y=\"12\" stroke-width=\"0\" font-size=\"6\">r</text></g></svg>";

// The list of files is checked as well, so a temporary file left behind would fail the test too.
TEST_F(SVGTest, CherryDrawsByteForByte) {
  std::vector<tree::Tree> ts;
  ts.push_back(cherry());
  ASSERT_TRUE(treesvg::SVG(ts, {}, 10, 10, false));
  EXPECT_EQ(readFile("t.svg"), kCherryIDs);
  EXPECT_EQ(files(), std::vector<std::string>{"t.svg"});
}

TEST_F(SVGTest, StepsOfZeroOrLessAreTen) {
  std::vector<tree::Tree> ts;
  ts.push_back(cherry());
  ASSERT_TRUE(treesvg::SVG(ts, {}, 0, -3, false));
  EXPECT_EQ(readFile("t.svg"), kCherryIDs);
}

// A length of 1 times a step of 10 is as wide as one level, so both ways of placing nodes must
// give the same bytes.
TEST_F(SVGTest, BranchLengthsOfOneDrawAsLevels) {
  std::vector<tree::Tree> ts;
  ts.push_back(cherry());
  ASSERT_TRUE(treesvg::SVG(ts, {}, 10, 10, true));
  EXPECT_EQ(readFile("t.svg"), kCherryIDs);
}

// By level, X is 5 plus 10 for each level below the root's: in "depth first" the root has level 3,
// so q at level 1 stands at 5 + 2 * 10 = 25. By length it adds up along the branches: 5 + 2 * 10 =
// 25 and 5 + 0.5 * 10 = 10. Terminals take y 5, 15, 25 as they are reached, and a parent stands
// midway between its highest and lowest child.
TEST(Layout, Positions) {
  struct tcase {
    const char* name;
    tree::Tree t;
    bool useLen;
    std::vector<double> x;
    std::vector<int64_t> y, level;
  };
  // Filled by push_back because a tree owns its nodes through unique_ptr and can only be moved,
  // while an initializer list would copy it.
  std::vector<tcase> cases;
  cases.push_back({"levels", cherry(), false, {5, 15, 15}, {10, 5, 15}, {1, 0, 0}});
  cases.push_back({"lengths", cherry(2, 0.5), true, {5, 25, 10}, {10, 5, 15}, {1, 0, 0}});
  // Terminals go down in depth-first order, not in row order; a lone child's parent stands level with it.
  cases.push_back({"depth first",
                   makeTree("u", {{"r", "", ""}, {"p", "r", ""}, {"c", "r", "C"}, {"q", "p", ""}, {"d", "q", "D"}}),
                   false,
                   {5, 15, 35, 25, 35},
                   {10, 5, 15, 5, 5},
                   {3, 2, 0, 1, 0}});
  cases.push_back({"three children",
                   makeTree("v", {{"r", "", ""}, {"a", "r", "A"}, {"b", "r", "B"}, {"c", "r", "C"}}),
                   false,
                   {5, 15, 15, 15},
                   {15, 5, 15, 25},
                   {1, 0, 0, 0}});
  for (const tcase& c : cases) {
    treesvg::Tree l = treesvg::prepareTree(c.t, 10, 10, c.useLen);
    std::vector<double> x;
    std::vector<int64_t> y, level;
    for (auto& n : l.Nodes) {
      x.push_back(n.X);
      y.push_back(n.Y);
      level.push_back(n.Level);
    }
    EXPECT_EQ(x, c.x) << c.name;
    EXPECT_EQ(y, c.y) << c.name;
    EXPECT_EQ(level, c.level) << c.name;
  }
}

// With one child the highest and lowest child are the same, so the bar starts and ends at y 5. It
// is still written, and the node still gets its mark.
TEST_F(SVGTest, SingleChildHasAZeroLengthBar) {
  std::vector<tree::Tree> ts;
  ts.push_back(makeTree("s", {{"r", "", ""}, {"a", "r", "A"}}));
  ASSERT_TRUE(treesvg::SVG(ts, {}, 10, 10, false));
  EXPECT_EQ(readFile("s.svg"), std::string(kHead) + "<desc>s</desc>" + kGroup +
                                   "<!--Node: r--><line x1=\"0\" y1=\"5\" x2=\"5\" y2=\"5\"></line>"
                                   "<line x1=\"5\" y1=\"5\" x2=\"5\" y2=\"5\"></line>"
                                   "<!--Node: a--><line x1=\"5\" y1=\"5\" x2=\"15\" y2=\"5\"></line>"
                                   "<text x=\"20\" y=\"10\" stroke-width=\"0\">A</text>"
                                   "<circle cx=\"5\" cy=\"5\" r=\"7\" fill=\"white\" stroke=\"black\" "
                                   "stroke-width=\"1\"></circle>"
                                   "<text x=\"0\" y=\"7\" stroke-width=\"0\" font-size=\"6\">r</text></g></svg>");
}

// The root of the cherry stands at (5, 10); a lies above it, b below.
TEST_F(SVGTest, EventGlyphs) {
  struct gcase {
    int flag;
    bool swapped;  // SetL is b (below) instead of a (above)
    const char* glyph;
  };
  const std::string white = " fill=\"white\" stroke=\"black\" stroke-width=\"1\"";
  // Squares start 2 left of and 2 above the node and are 5 wide. Circles sit 4 above or below it.
  // Triangles have their base 2 away and their apex 5 further, so above y 10 the base is at 8 and
  // the apex at 3. Codes 2, 3 and 4 share one glyph, while 0 and 9 draw none.
  const gcase cases[] = {
      {0, false, ""},
      {1, false, "<rect x=\"3\" y=\"8\" width=\"5\" height=\"5\" fill=\"black\" stroke=\"black\"></rect>"},
      {2, false, "<rect x=\"3\" y=\"8\" width=\"5\" height=\"5\" fill=\"white\" stroke=\"black\" stroke-width=\"1\">"
                 "</rect>"},
      {3, false, "<rect x=\"3\" y=\"8\" width=\"5\" height=\"5\" fill=\"white\" stroke=\"black\" stroke-width=\"1\">"
                 "</rect>"},
      {4, false, "<rect x=\"3\" y=\"8\" width=\"5\" height=\"5\" fill=\"white\" stroke=\"black\" stroke-width=\"1\">"
                 "</rect>"},
      // 5 and 7 mark SetL, 6 and 8 SetR.
      {5, false, "<circle cx=\"5\" cy=\"6\" r=\"2\" fill=\"white\" stroke=\"black\" stroke-width=\"1\"></circle>"},
      {5, true, "<circle cx=\"5\" cy=\"14\" r=\"2\" fill=\"white\" stroke=\"black\" stroke-width=\"1\"></circle>"},
      {6, false, "<circle cx=\"5\" cy=\"14\" r=\"2\" fill=\"white\" stroke=\"black\" stroke-width=\"1\"></circle>"},
      {6, true, "<circle cx=\"5\" cy=\"6\" r=\"2\" fill=\"white\" stroke=\"black\" stroke-width=\"1\"></circle>"},
      {7, false, "<polygon points=\"3,8 7,8 5,3\" fill=\"white\" stroke=\"black\" stroke-width=\"1\"></polygon>"},
      {7, true, "<polygon points=\"3,12 7,12 5,17\" fill=\"white\" stroke=\"black\" stroke-width=\"1\"></polygon>"},
      {8, false, "<polygon points=\"3,12 7,12 5,17\" fill=\"white\" stroke=\"black\" stroke-width=\"1\"></polygon>"},
      {8, true, "<polygon points=\"3,8 7,8 5,3\" fill=\"white\" stroke=\"black\" stroke-width=\"1\"></polygon>"},
      {9, false, ""},
  };
  std::vector<tree::Tree> ts;
  ts.push_back(cherry());
  for (const gcase& c : cases) {
    std::vector<events::Recons> recs;
    recs.push_back(makeRecons(ts[0], "0.12", {c.flag}));
    // Swaps the two sets and leaves the tree alone, which shows that the glyph's side follows the
    // position of the marked child and not whether it is SetL or SetR.
    if (c.swapped) std::swap(recs[0].Rec[0].SetL, recs[0].Rec[0].SetR);
    ASSERT_TRUE(treesvg::SVG(ts, recs, 10, 10, false));
    std::string nodes = kCherryNodes;
    std::string bar = "<line x1=\"5\" y1=\"5\" x2=\"5\" y2=\"15\"></line>";
    // The glyph belongs directly after the root's bar and before the first child's branch. With an
    // empty glyph the nodes stay as they are.
    nodes.insert(nodes.find(bar) + bar.size(), c.glyph);
    EXPECT_EQ(readFile("t-r0.12.svg"), std::string(kHead) + "<desc>t-0.12</desc>" + kGroup + nodes + "</g></svg>")
        << "code " << c.flag << (c.swapped ? " swapped" : "");
  }
  // Each case overwrites the same two files. The hyphen sorts before the dot, so the event drawing
  // comes first.
  EXPECT_EQ(files(), (std::vector<std::string>{"t-r0.12.svg", "t.svg"}));
}

TEST_F(SVGTest, GlyphTowardAMiddleChildGoesAbove) {
  std::vector<tree::Tree> ts;
  ts.push_back(makeTree("v", {{"r", "", ""}, {"a", "r", "A"}, {"b", "r", "B"}, {"c", "r", "C"}}));
  std::vector<events::Recons> recs;
  for (int flag : {5, 7}) {
    recs.push_back(makeRecons(ts[0], std::to_string(flag), {flag}));
    // b and r both stand at y 15, so b is neither above nor below. The tie goes upward: the circle
    // lands at 15 - 4 = 11, the triangle's base at 13 and its apex at 8.
    recs.back().Rec[0].SetL = 2;  // b, level with r
    recs.back().Rec[0].SetR = 3;
  }
  ASSERT_TRUE(treesvg::SVG(ts, recs, 10, 10, false));
  EXPECT_NE(readFile("v-r5.svg").find("<circle cx=\"5\" cy=\"11\" r=\"2\""), std::string::npos);
  EXPECT_NE(readFile("v-r7.svg").find("<polygon points=\"3,13 7,13 5,8\""), std::string::npos);
}

// In text, a tab and a carriage return become character references while a newline stays. A byte
// XML cannot hold becomes one replacement character each, so the three bytes of an encoded
// surrogate give three. The file name takes the tree ID unescaped.
TEST_F(SVGTest, Escaping) {
  std::vector<tree::Tree> ts;
  ts.push_back(makeTree("x<&>", {{"r&s", "", ""},
                                 {"n-->", "r&s", "A\t\"q\" 'p'\r\nz"},
                                 {"m--n", "r&s", "bad\xff\x01 \xed\xa0\x80 \xe2\x82\xac"},
                                 {"k-", "r&s", "K"}}));
  ASSERT_TRUE(treesvg::SVG(ts, {}, 10, 10, false));
  std::string got = readFile("x<&>.svg");
  // IDs are escaped in text and left as they are in comments; comments that would end early or break the
  // document ("-->", "--", a last "-") are left out.
  EXPECT_EQ(got, std::string(kHead) + "<desc>x&lt;&amp;&gt;</desc>" + kGroup +
                     "<!--Node: r&s--><line x1=\"0\" y1=\"15\" x2=\"5\" y2=\"15\"></line>"
                     "<line x1=\"5\" y1=\"5\" x2=\"5\" y2=\"25\"></line>"
                     "<line x1=\"5\" y1=\"5\" x2=\"15\" y2=\"5\"></line>"
                     "<text x=\"20\" y=\"10\" stroke-width=\"0\">A&#x9;&#34;q&#34; &#39;p&#39;&#xD;\nz</text>"
                     "<line x1=\"5\" y1=\"15\" x2=\"15\" y2=\"15\"></line>"
                     "<text x=\"20\" y=\"20\" stroke-width=\"0\">bad\xEF\xBF\xBD\xEF\xBF\xBD "
                     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xe2\x82\xac</text>"
                     "<line x1=\"5\" y1=\"25\" x2=\"15\" y2=\"25\"></line>"
                     "<text x=\"20\" y=\"30\" stroke-width=\"0\">K</text>"
                     "<circle cx=\"5\" cy=\"15\" r=\"7\" fill=\"white\" stroke=\"black\" stroke-width=\"1\">"
                     "</circle><text x=\"0\" y=\"17\" stroke-width=\"0\" font-size=\"6\">r&amp;s</text></g></svg>");
}

TEST_F(SVGTest, CommentsXMLCannotHoldAreLeftOut) {
  // A node ID with a control character or invalid UTF-8 (a hand-written trees.tab) made a drawing that no
  // XML reader opens; its comment is left out, and its text, escaped, still shows it.
  struct ccase {
    std::string id, comment;
  };
  // XML 1.0 allows tab, newline, carriage return, DEL and U+0085, so those IDs keep their comment.
  // Other control characters, broken UTF-8, surrogates and U+FFFE are not allowed, and they cost
  // the node its comment but not its lines.
  const ccase cases[] = {
      {"n\x01", ""},
      {"n\x0b", ""},
      {"n\x7f\xc2\x85", "<!--Node: n\x7f\xc2\x85-->"},
      {"n\xff", ""},
      {"n\xed\xa0\x80", ""},
      {"n\xef\xbf\xbe", ""},
      {"n\t\r\n\xe2\x82\xac", "<!--Node: n\t\r\n\xe2\x82\xac-->"},
  };
  for (const ccase& c : cases) {
    std::vector<tree::Tree> ts;
    ts.push_back(makeTree("t", {{c.id, "", ""}, {"a", c.id, "A"}, {"b", c.id, "B"}}));
    ASSERT_TRUE(treesvg::SVG(ts, {}, 10, 10, false));
    const std::string got = readFile("t.svg");
    // Searched for together with kGroup in front, so that with an empty comment the root's line
    // must follow the group tag at once and nothing can stand between them.
    const std::string want = c.comment + "<line x1=\"0\" y1=\"10\"";
    EXPECT_NE(got.find(std::string(kGroup) + want), std::string::npos) << c.id << ": " << got;
  }
}

TEST_F(SVGTest, RefusesIdentifiersThatAreNotPlainFileNames) {
  struct ncase {
    std::string tree, recons, msg;
  };
  const ncase cases[] = {
      {"../up", "0", "tree ID \"../up\" cannot name a file: it holds a path separator"},
      {"a/b", "0", "tree ID \"a/b\" cannot name a file: it holds a path separator"},
      {"..", "0", "tree ID \"..\" cannot name a file: it names a folder"},
      {std::string("a\0b", 3), "0", "tree ID \"a\\x00b\" cannot name a file: it holds a NUL byte"},
      {"t", "x/../../y", "reconstruction ID \"x/../../y\" cannot name a file: it holds a path separator"},
  };
  for (const ncase& c : cases) {
    std::vector<tree::Tree> ts;
    ts.push_back(makeTree("first", {{"r", "", ""}, {"a", "r", "A"}}));
    ts.push_back(makeTree(c.tree, {{"r", "", ""}, {"a", "r", "A"}}));
    ts.push_back(makeTree("last", {{"r", "", ""}, {"a", "r", "A"}}));
    std::vector<events::Recons> recs;
    recs.push_back(makeRecons(ts[0], c.recons, {}));
    auto got = treesvg::SVG(ts, recs, 10, 10, false);
    ASSERT_FALSE(got) << c.tree;
    EXPECT_EQ(got.error().msg, c.msg);
    // Nothing later is written, and nothing lands outside the folder.
    std::vector<std::string> want = {"first.svg"};
    // All tree drawings are written before the first reconstruction, so a bad reconstruction ID is
    // met only after the three trees are done. A bad tree ID stops the run after the first.
    if (c.tree == "t") want = {"first.svg", "last.svg", "t.svg"};
    EXPECT_EQ(files(), want) << c.tree;
    EXPECT_FALSE(std::filesystem::exists(dir_.parent_path() / "up.svg"));
    // The cases share one folder, so it is emptied before the next one lists it.
    for (auto& f : files()) std::filesystem::remove(f);
  }
}

// The block around the ofstream closes it, so "old" is on disk before the drawing starts.
// Afterwards t.svg must be whole, with no partial file beside it, and the second tree must not
// have been drawn.
TEST_F(SVGTest, WriteFailureIsReportedAndKeepsTheOldFile) {
  { std::ofstream("t.svg") << "old"; }
  std::vector<tree::Tree> ts;
  ts.push_back(cherry());
  ts.push_back(makeTree("later", {{"r", "", ""}, {"a", "r", "A"}}));
  sys::FailWriteAfter(1);
  auto got = treesvg::SVG(ts, {}, 10, 10, false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().msg, "write t.svg: no space left on device");
  EXPECT_EQ(readFile("t.svg"), "old");
  EXPECT_EQ(files(), std::vector<std::string>{"t.svg"});
}

TEST_F(SVGTest, CreationFailureStopsEverythingAfter) {
  // A folder of that name makes opening b.svg fail whatever rights the user has. It also accounts
  // for b.svg in the final list: only a.svg was drawn.
  std::filesystem::create_directory("b.svg");
  std::vector<tree::Tree> ts;
  ts.push_back(makeTree("a", {{"r", "", ""}, {"x", "r", "X"}}));
  ts.push_back(makeTree("b", {{"r", "", ""}, {"x", "r", "X"}}));
  ts.push_back(makeTree("c", {{"r", "", ""}, {"x", "r", "X"}}));
  std::vector<events::Recons> recs;
  recs.push_back(makeRecons(ts[0], "or", {}));
  auto got = treesvg::SVG(ts, recs, 10, 10, false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().msg, "open b.svg: is a directory");
  EXPECT_EQ(files(), (std::vector<std::string>{"a.svg", "b.svg"}));
}

TEST_F(SVGTest, SameTreeIDTwiceKeepsTheLaterDrawing) {
  std::vector<tree::Tree> ts;
  // Same shape as the cherry but with other terminal names, so the names in the output tell which
  // tree was drawn, and the node indices of the reconstruction fit both layouts.
  ts.push_back(makeTree("t", {{"r", "", ""}, {"p", "r", "P"}, {"q", "r", "Q"}}));
  ts.push_back(cherry());
  std::vector<events::Recons> recs;
  recs.push_back(makeRecons(ts[0], "0", {0}));
  ASSERT_TRUE(treesvg::SVG(ts, recs, 10, 10, false));
  EXPECT_EQ(readFile("t.svg"), kCherryIDs);
  // The event drawing of the first tree is drawn on the later layout.
  EXPECT_EQ(readFile("t-r0.svg"), std::string(kHead) + "<desc>t-0</desc>" + kGroup + kCherryNodes + "</g></svg>");
}

// A comb: every internal node holds a terminal and the next internal node, n terminals in all.
tree::Tree comb(int n) {
  // For n = 3 the rows are i0, t0, i1, t1, t2, which makes 2n - 1 nodes. n must be at least 2, as
  // the last row names i(n-2) as its ancestor.
  std::vector<row> rows = {{"i0", "", ""}};
  for (int i = 0; i + 1 < n; i++) {
    rows.push_back({"t" + std::to_string(i), "i" + std::to_string(i), "T" + std::to_string(i)});
    if (i + 2 < n) rows.push_back({"i" + std::to_string(i + 1), "i" + std::to_string(i), ""});
  }
  rows.push_back({"t" + std::to_string(n - 1), "i" + std::to_string(n - 2), "T" + std::to_string(n - 1)});
  // Linking by search is quadratic; link the comb directly instead.
  tree::Tree t;
  t.ID = "comb";
  std::unordered_map<std::string, tree::Node*> byID;
  std::unordered_map<tree::Node*, tree::Node*> last;
  for (const row& r : rows) {
    auto nd = std::make_unique<tree::Node>();
    // Len is not set from the row here, so each node keeps the default of tree::Node.
    // DeepCombDraws draws by length and expects one step per branch from it.
    nd->Index = static_cast<int>(t.Nodes.size());
    nd->ID = r.id;
    nd->Term = r.term;
    if (!r.anc.empty()) {
      tree::Node* a = byID[r.anc];
      nd->Anc = a;
      (last[a] ? last[a]->Sister : a->First) = nd.get();
      last[a] = nd.get();
    }
    byID[r.id] = nd.get();
    t.Nodes.push_back(std::move(nd));
  }
  t.Root = t.Nodes[0].get();
  return t;
}

TEST_F(SVGTest, DeepCombDraws) {
  constexpr int kTerminals = 100000;
  std::vector<tree::Tree> ts;
  ts.push_back(comb(kTerminals));
  treesvg::Tree l = treesvg::prepareTree(ts[0], 10, 10, false);
  // 100000 terminals hang on a chain of 99999 internal nodes, so the root has level 99999 and the
  // last terminal as many ancestors. That terminal is also placed last, at y 5 + 10 * 99999 =
  // 999995.
  EXPECT_EQ(l.Nodes[0].Level, kTerminals - 1);
  EXPECT_EQ(l.Nodes.back().Y, 5 + 10 * int64_t{kTerminals - 1});
  EXPECT_EQ(l.Nodes.back().Nest, kTerminals - 1);
  std::vector<events::Recons> recs;
  recs.push_back(makeRecons(ts[0], "or", std::vector<int>(ts[0].Nodes.size(), 1)));
  ASSERT_TRUE(treesvg::SVG(ts, recs, 10, 10, true));
  std::string got = readFile("comb-ror.svg");
  // An event drawing has no marks after the nodes, so it ends with the deepest terminal's name.
  // Both coordinates come to 1000000 and must be written out in full, although X is a double that
  // a stream would by default print as 1e+06.
  EXPECT_TRUE(got.ends_with("<text x=\"" + std::to_string(5 + 10 * (kTerminals - 1) + 5) + "\" y=\"" +
                            std::to_string(5 + 10 * (kTerminals - 1) + 5) + "\" stroke-width=\"0\">T" +
                            std::to_string(kTerminals - 1) + "</text></g></svg>"));
}

// The base reaches 2 to either side of x, and the apex lies 5 from it: 12 + 5 = 17 below, -2 - 5 =
// -7 above. Negative coordinates follow the same rule.
TEST(Arrow, Points) {
  EXPECT_EQ(treesvg::arrow(5, 12, false), "3,12 7,12 5,17");
  EXPECT_EQ(treesvg::arrow(-1, -2, true), "-3,-2 1,-2 -1,-7");
}

}  // namespace

namespace {

// The cherry's summary drawing with the given shares at its root.
std::string pies(const std::array<double, 5>& shares) {
  // One entry per node of the cherry, although only the root at index 0 is internal and gets a
  // pie.
  std::vector<treesvg::Pie> p(3);
  p[0] = {shares, "0.750"};
  // An EXPECT, since ASSERT cannot be used in a function that returns a value. Drawing by length
  // is fine here: the cherry's branches are 1 long, so kCherryNodes still matches.
  EXPECT_TRUE(treesvg::PieSVG("p.svg", cherry(), p, 10, 10, true));
  return readFile("p.svg");
}

// At a step of 10 the pie has radius 4 around (5, 10). Slices start at the top, (5, 6), and run
// clockwise in the order of the shares: a quarter ends at (9, 10), a half at (5, 14). The first
// arc flag is 1 only for a slice above one half. A share of 0.9999 ends at x 4.997, which prints
// as 5.00, and an arc whose ends coincide draws nothing, hence the two half arcs.
TEST_F(SVGTest, PiesOfEventShares) {
  const std::string legend =
      "<rect x=\"5\" y=\"27\" width=\"10\" height=\"10\" fill=\"#0072b2\" stroke=\"black\" stroke-width=\"0.5\">"
      "</rect><text x=\"20\" y=\"36\" stroke-width=\"0\">vicariance</text>";
  const std::string label = "<text x=\"11.00\" y=\"13\" stroke-width=\"0\" font-size=\"8\">0.750</text>";
  struct pieCase {
    const char* name;
    std::array<double, 5> shares;
    std::string want;  // the root's pie
  };
  const pieCase cases[] = {
      {"half vicariance, half founder event",
       {0.5, 0, 0, 0.5, 0},
       "<path d=\"M5.00,10.00 L5.00,6.00 A4.00,4.00 0 0 1 5.00,14.00 Z\" fill=\"#0072b2\" stroke=\"black\" "
       "stroke-width=\"0.5\"></path>"
       "<path d=\"M5.00,10.00 L5.00,14.00 A4.00,4.00 0 0 1 5.00,6.00 Z\" fill=\"#cc79a7\" stroke=\"black\" "
       "stroke-width=\"0.5\"></path>"},
      {"a quarter of sympatry takes the short arc, the rest the long one",
       {0, 0.25, 0, 0, 0.75},
       "<path d=\"M5.00,10.00 L5.00,6.00 A4.00,4.00 0 0 1 9.00,10.00 Z\" fill=\"#e69f00\" stroke=\"black\" "
       "stroke-width=\"0.5\"></path>"
       "<path d=\"M5.00,10.00 L9.00,10.00 A4.00,4.00 0 1 1 5.00,6.00 Z\" fill=\"#bbbbbb\" stroke=\"black\" "
       "stroke-width=\"0.5\"></path>"},
      {"nearly all vicariance goes round in two arcs, since its ends print as one point",
       {0.9999, 0, 0, 0.0001, 0},
       "<path d=\"M5.00,10.00 L5.00,6.00 A4.00,4.00 0 0 1 5.00,14.00 A4.00,4.00 0 0 1 5.00,6.00 Z\" fill=\"#0072b2\" "
       "stroke=\"black\" stroke-width=\"0.5\"></path>"
       "<path d=\"M5.00,10.00 L5.00,6.00 A4.00,4.00 0 0 1 5.00,6.00 Z\" fill=\"#cc79a7\" stroke=\"black\" "
       "stroke-width=\"0.5\"></path>"},
      {"one class alone is a whole circle",
       {0, 0, 1, 0, 0},
       "<circle cx=\"5.00\" cy=\"10.00\" r=\"4.00\" fill=\"#009e73\" stroke=\"black\" stroke-width=\"0.5\"></circle>"},
      {"nothing known is an empty circle",
       {0, 0, 0, 0, 0},
       "<circle cx=\"5.00\" cy=\"10.00\" r=\"4.00\" fill=\"white\" stroke=\"black\" stroke-width=\"0.5\"></circle>"},
  };
  for (const pieCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg = pies(c.shares);
    // Pies are made of paths and circles, so the first rect belongs to the legend. Cutting there
    // compares everything before it exactly, while the legend is checked by its first entry alone.
    EXPECT_EQ(svg.substr(0, svg.find("<rect")),
              std::string(kHead) + "<desc>t</desc>" + kGroup + kCherryNodes + c.want + label);
    EXPECT_NE(svg.find(legend), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 10), "</g></svg>");
  }
}

}  // namespace
