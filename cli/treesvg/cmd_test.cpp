// ev.tree and ev.map end to end: the built ranmor runs in a scratch folder; drawings are compared whole and
// maps pixel by pixel after decoding the written PNGs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"
#include "image/image.h"

namespace {

using harness::Outcome;
using harness::Scratch;

constexpr image::RGBA64 kClear{0, 0, 0, 0};
constexpr image::RGBA64 kBlack{0, 0, 0, 0xffff};
constexpr image::RGBA64 kRed{0xffff, 0, 0, 0xffff};
constexpr image::RGBA64 kBlue{0, 0, 0xffff, 0xffff};
constexpr image::RGBA64 kGreen{0, 0xffff, 0, 0xffff};
constexpr image::RGBA64 kWhite{0xffff, 0xffff, 0xffff, 0xffff};

struct sq {
  int x, y;
  image::RGBA64 c;
};

// The picture a map should be: the background, then each square in order, framed in black.
image::Image picture(int w, int h, image::RGBA64 bg, int s, const std::vector<sq>& squares) {
  image::Image m(w, h, 16);
  auto fill = [&](int x0, int y0, int x1, int y1, image::RGBA64 c) {
    for (int y = std::max(y0, 0); y <= std::min(y1, h - 1); y++)
      for (int x = std::max(x0, 0); x <= std::min(x1, w - 1); x++) m.Set(x, y, c);
  };
  fill(0, 0, w - 1, h - 1, bg);
  for (const sq& q : squares) {
    fill(q.x - s - 1, q.y - s - 1, q.x + s + 1, q.y + s + 1, kBlack);
    fill(q.x - s, q.y - s, q.x + s, q.y + s, q.c);
  }
  return m;
}

// "" when the written map shows exactly the picture, else what differs first.
std::string compare(const Scratch& dir, const std::string& name, const image::Image& want) {
  auto got = image::DecodeFile((dir.Dir() / name).string());
  if (!got) return got.error().msg;
  if (got->W() != want.W() || got->H() != want.H())
    return fmt::format("{}x{}, want {}x{}", got->W(), got->H(), want.W(), want.H());
  for (int y = 0; y < want.H(); y++) {
    for (int x = 0; x < want.W(); x++) {
      image::RGBA64 a = got->At(x, y), b = want.At(x, y);
      if (!(a == b))
        return fmt::format("({}, {}) is {:04x},{:04x},{:04x},{:04x}, want {:04x},{:04x},{:04x},{:04x}", x, y, a.R,
                           a.G, a.B, a.A, b.R, b.G, b.B, b.A);
    }
  }
  return "";
}

// A root r over x (terminals a, b) and y (terminals c, d).
const char* kTrees =
    "Tree\tNode\tAncestor\tTerminal\n"
    "t\tr\t-1\t\n"
    "t\tx\tr\t\n"
    "t\ty\tr\t\n"
    "t\ta\tx\tA\n"
    "t\tb\tx\tB\n"
    "t\tc\ty\tC\n"
    "t\td\ty\tD\n";

// Longitudes -70 to -50 and latitudes -40 to -20: 40 x 40 maps with one pixel per degree, A at (10, 30),
// B at (30, 30), C at (10, 10) and D at (30, 10).
const char* kRecords =
    "Name\tLon\tLat\n"
    "A\t-70\t-40\n"
    "B\t-50\t-40\n"
    "C\t-70\t-20\n"
    "D\t-50\t-20\n";

std::string table(const std::vector<std::string>& rows) {
  std::string s = "Tree\tID\tNode\tEvent\tSet\n";
  for (const std::string& r : rows) s += r + "\n";
  return s;
}

Scratch folder(const char* records = kRecords, const char* trees = kTrees) {
  Scratch s;
  s.Put("records.tab", records);
  s.Put("trees.tab", trees);
  return s;
}

TEST(EvMap, RecordCentredInAPlainMap) {
  Scratch s = folder("Name\tLon\tLat\nA\t-60\t-30\nB\t-70\t-40\nB\t-50\t-20\n",
                     "Tree\tNode\tAncestor\tTerminal\nt\tr\t-1\t\nt\ta\tr\tA\nt\tb\tr\tB\n");
  Outcome o = harness::Run(s.Dir(), {"ev.map"}, table({"t\t1\tr\tv\t*"}));
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(s.List(), (std::vector<std::string>{"records.tab", "t-nr-r1-vic.png", "t.svg", "trees.tab"}));
  // Transparent outside the squares, so written with alpha.
  EXPECT_EQ(s.Get("t-nr-r1-vic.png")[25], 6);
  EXPECT_EQ(compare(s, "t-nr-r1-vic.png",
                    picture(40, 40, kClear, 2, {{20, 20, kRed}, {10, 30, kBlue}, {30, 10, kBlue}})),
            "");
}

TEST(EvMap, SizeBelowOneDrawsAsTwo) {
  const std::string recs = table({"t\t1\tr\tv\t*", "t\t1\tx\ts\t*", "t\t1\ty\ts\t*"});
  const std::vector<sq> squares = {{10, 30, kRed}, {30, 30, kRed}, {10, 10, kBlue}, {30, 10, kBlue}};
  struct scase {
    std::vector<std::string> size;
    int s;
  };
  const scase cases[] = {{{}, 2}, {{"-s", "0"}, 2}, {{"-s", "-4"}, 2}, {{"--size", "1"}, 1}, {{"-s", "3"}, 3}};
  for (const scase& c : cases) {
    Scratch s = folder();
    std::vector<std::string> args = {"ev.map"};
    args.insert(args.end(), c.size.begin(), c.size.end());
    Outcome o = harness::Run(s.Dir(), args, recs);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(compare(s, "t-nr-r1-vic.png", picture(40, 40, kClear, c.s, squares)), "") << c.s;
  }
}

// Every node of every reconstruction gets its map, named by its event, coloured by its lineages.
TEST(EvMap, ColoursByEvent) {
  Scratch s = folder();
  Outcome o = harness::Run(s.Dir(), {"ev.map", "-i", "recs.tab"}, "");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "ev.map: open recs.tab: no such file or directory\n");
  s.Put("recs.tab", table({
                        "t\tv\tr\tv\t*", "t\tv\tx\ts\t*", "t\tv\ty\tv\t*",  // vicariance over both
                        "t\tp5\tr\tp\ty", "t\tp5\tx\ts\t*", "t\tp5\ty\ts\t*",  // 5: keeps y, x the point
                        "t\ts3\tr\ts\tx", "t\ts3\tx\ts\t*", "t\ts3\ty\ts\t*",  // 3: keeps x, y absent
                        "t\ts4\tr\ts\ty", "t\ts4\tx\ts\t*", "t\ts4\ty\ts\t*",  // 4: keeps y, x absent
                        "t\tf8\tr\tf\tx", "t\tf8\tx\ts\t*", "t\tf8\ty\ts\t*",  // 8: keeps x, y the founder
                        "t\tp6\tr\tv\t*", "t\tp6\tx\tp\ta", "t\tp6\ty\tf\tc",  // 6 and 8 below a vicariance
                    }));
  o = harness::Run(s.Dir(), {"ev.map", "-i", "recs.tab"}, "");
  ASSERT_EQ(o.code, 0) << o.err;
  const sq a{10, 30, kGreen}, b{30, 30, kGreen}, c{10, 10, kGreen}, d{30, 10, kGreen};
  auto as = [](sq q, image::RGBA64 col) { return sq{q.x, q.y, col}; };
  struct mcase {
    const char* file;
    std::vector<sq> squares;
  };
  const mcase cases[] = {
      {"t-nr-rv-vic.png", {as(a, kRed), as(b, kRed), as(c, kBlue), as(d, kBlue)}},
      {"t-nx-rv-symp.png", {a, b}},
      {"t-ny-rv-vic.png", {as(c, kRed), as(d, kBlue)}},
      {"t-nr-rp5-point.png", {as(a, kWhite), as(b, kWhite), c, d}},
      {"t-nr-rs3-symp.png", {a, b}},
      {"t-nr-rs4-symp.png", {c, d}},
      {"t-nr-rf8-found.png", {a, b, as(c, kWhite), as(d, kWhite)}},
      // Below x (code 6: keeps a, b the point) and y (code 8: keeps c, d the founder) only a and c reach r.
      {"t-nr-rp6-vic.png", {as(a, kRed), as(c, kBlue)}},
      {"t-nx-rp6-point.png", {a, as(b, kWhite)}},
      {"t-ny-rp6-found.png", {c, as(d, kWhite)}},
  };
  for (const mcase& m : cases) EXPECT_EQ(compare(s, m.file, picture(40, 40, kClear, 2, m.squares)), "") << m.file;
  size_t pngs = 0;
  for (const std::string& f : s.List()) pngs += f.ends_with(".png");
  EXPECT_EQ(pngs, 18u);
}

TEST(EvMap, BackgroundOfTwicePixelsPerDegree) {
  Scratch s = folder();
  const image::RGBA64 sea{0x1234, 0x5678, 0x9abc, 0xffff};
  {
    image::Image bg(720, 360, 16);
    for (int y = 0; y < 360; y++)
      for (int x = 0; x < 720; x++) bg.Set(x, y, sea);
    // A mark on the top left pixel of the extent (longitude -80, latitude -10).
    bg.Set(200, 200, kWhite);
    auto f = sys::AtomicFile::Create((s.Dir() / "bg.dat").string());
    ASSERT_TRUE(f);
    ASSERT_TRUE(image::EncodePNG(bg, (*f)->Out()));
    ASSERT_TRUE((*f)->Commit());
  }
  Outcome o = harness::Run(s.Dir(), {"ev.map", "bg.dat"}, table({"t\t1\tr\ts\tx", "t\t1\tx\tv\t*"}));
  ASSERT_EQ(o.code, 0) << o.err;
  // Opaque everywhere: written as truecolour without alpha.
  EXPECT_EQ(s.Get("t-nr-r1-symp.png")[25], 2);
  image::Image want = picture(80, 80, sea, 2, {{20, 60, kGreen}, {60, 60, kGreen}});
  want.Set(0, 0, kWhite);
  EXPECT_EQ(compare(s, "t-nr-r1-symp.png", want), "");
  EXPECT_EQ(compare(s, "t-nx-r1-vic.png", [&] {
              image::Image m = picture(80, 80, sea, 2, {{20, 60, kRed}, {60, 60, kBlue}});
              m.Set(0, 0, kWhite);
              return m;
            }()),
            "");
}

TEST(EvMap, ExtentStopsAtTheEdgesOfTheGlobe) {
  Scratch s = folder("Name\tLon\tLat\nA\t170\t80\nB\t175\t85\n",
                     "Tree\tNode\tAncestor\tTerminal\nt\tr\t-1\t\nt\ta\tr\tA\nt\tb\tr\tB\n");
  Outcome o = harness::Run(s.Dir(), {"ev.map"}, table({"t\t1\tr\tv\t*"}));
  ASSERT_EQ(o.code, 0) << o.err;
  // Longitudes 160 to 180 and latitudes 70 to 90; B's square leaves the crop at the top right.
  EXPECT_EQ(compare(s, "t-nr-r1-vic.png", picture(20, 20, kClear, 2, {{10, 10, kRed}, {15, 5, kBlue}})), "");
}

TEST(EvMap, Failures) {
  struct fcase {
    const char* name;
    std::string background;  // written to bg when not empty
    std::string trees, recs, err;
    std::vector<std::string> files;  // written besides the inputs
  };
  const std::string tinyPNG = [] {
    Scratch s;
    image::Image m(2, 1, 8);
    auto f = sys::AtomicFile::Create((s.Dir() / "p").string());
    (void)image::EncodePNG(m, (*f)->Out());
    (void)(*f)->Commit();
    return s.Get("p");
  }();
  const fcase cases[] = {
      {"background that is not an image", "hello", kTrees, table({"t\t1\tr\tv\t*"}),
       "ev.map: image: unknown format\n", {"t.svg"}},
      {"crop without pixels", tinyPNG, kTrees, table({"t\t1\tr\tv\t*"}),
       "ev.map: png: invalid format: invalid image size: 0x0\n", {"t.svg"}},
      {"tree ID with a path", "",
       "Tree\tNode\tAncestor\tTerminal\n../t\tr\t-1\t\n../t\ta\tr\tA\n../t\tb\tr\tB\n",
       table({"../t\t1\tr\tv\t*"}), "ev.map: tree ID \"../t\" cannot name a file: it holds a path separator\n", {}},
      {"node ID with a path", "", "Tree\tNode\tAncestor\tTerminal\nt\tr/s\t-1\t\nt\ta\tr/s\tA\nt\tb\tr/s\tB\n",
       table({"t\t1\tr/s\tv\t*"}), "ev.map: node ID \"r/s\" cannot name a file: it holds a path separator\n",
       {"t.svg"}},
  };
  for (const fcase& c : cases) {
    Scratch s = folder(kRecords, c.trees.c_str());
    std::vector<std::string> args = {"ev.map"};
    if (!c.background.empty()) {
      s.Put("bg", c.background);
      args.push_back("bg");
    }
    Outcome o = harness::Run(s.Dir(), args, c.recs);
    EXPECT_EQ(o.code, 1) << c.name;
    EXPECT_EQ(o.err, c.err) << c.name;
    std::vector<std::string> want = {"records.tab", "trees.tab"};
    if (!c.background.empty()) want.push_back("bg");
    want.insert(want.end(), c.files.begin(), c.files.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(s.List(), want) << c.name;
  }
}

// A map named as an input, the background or the table, is refused before anything is written: the other
// maps and the drawings were written first, and the run then failed.
TEST(EvMap, AMapNamedAsAnInputIsRefusedBeforeAnything) {
  for (const std::string input : {"background", "table"}) {
    Scratch s = folder();
    const std::string map = "t-nx-r2-vic.png", recs = table({"t\t1\tr\tv\t*", "t\t2\tr\tv\t*"});
    std::vector<std::string> args = {"ev.map"};
    if (input == "background") {
      auto f = sys::AtomicFile::Create((s.Dir() / map).string());
      ASSERT_TRUE(f && image::EncodePNG(image::Image(360, 180, 8), (*f)->Out()) && (*f)->Commit());
      args.push_back(map);
    } else {
      s.Put(map, recs);
      args.insert(args.end(), {"-i", map});
    }
    Outcome o = harness::Run(s.Dir(), args, input == "background" ? recs : "");
    EXPECT_EQ(o.code, 1) << input;
    EXPECT_EQ(o.err, "ev.map: output " + map + " is the input " + map + ": write the output to another file\n")
        << input;
    EXPECT_EQ(s.List(), (std::vector<std::string>{"records.tab", map, "trees.tab"})) << input;
  }
}

// Many reconstructions at once, one of them failing on its first node: every other map is written, and
// the command ends instead of waiting for crops nobody takes.
TEST(EvMap, ManyReconstructionsOneFailing) {
  constexpr int kRecons = 400;
  Scratch s = folder();
  std::vector<std::string> rows;
  for (int k = 0; k < kRecons; k++) {
    std::string id = k == kRecons / 2 ? "bad/id" : std::to_string(k);
    for (const char* n : {"r", "x", "y"}) rows.push_back(fmt::format("t\t{}\t{}\tv\t*", id, n));
  }
  Outcome o = harness::Run(s.Dir(), {"ev.map"}, table(rows));
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "ev.map: reconstruction ID \"bad/id\" cannot name a file: it holds a path separator\n");
  size_t pngs = 0;
  for (const std::string& f : s.List()) pngs += f.ends_with(".png");
  EXPECT_EQ(pngs, size_t{3} * (kRecons - 1));
}

TEST(EvMap, NoReconstructionsWritesOnlyTheTrees) {
  Scratch s = folder();
  Outcome o = harness::Run(s.Dir(), {"ev.map"}, table({}));
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(s.List(), (std::vector<std::string>{"records.tab", "t.svg", "trees.tab"}));
}

const std::string kCherry =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"><desc>t</desc>"
    "<g stroke-width=\"2\" stroke=\"black\" stroke-linecap=\"round\" font-family=\"Verdana\" font-size=\"10\">"
    "<!--Node: r--><line x1=\"0\" y1=\"10\" x2=\"5\" y2=\"10\"></line>"
    "<line x1=\"5\" y1=\"5\" x2=\"5\" y2=\"15\"></line>"
    "<!--Node: a--><line x1=\"5\" y1=\"5\" x2=\"15\" y2=\"5\"></line>"
    "<text x=\"20\" y=\"10\" stroke-width=\"0\">A</text>"
    "<!--Node: b--><line x1=\"5\" y1=\"15\" x2=\"15\" y2=\"15\"></line>"
    "<text x=\"20\" y=\"20\" stroke-width=\"0\">B</text>"
    "<circle cx=\"5\" cy=\"10\" r=\"7\" fill=\"white\" stroke=\"black\" stroke-width=\"1\"></circle>"
    "<text x=\"0\" y=\"12\" stroke-width=\"0\" font-size=\"6\">r</text></g></svg>";

TEST(EvTree, DrawsTreesAndReconstructions) {
  // No length column: every branch is 1 long, ten units with the default step.
  const char* cherry = "Tree\tNode\tAncestor\tTerminal\nt\tr\t-1\t\nt\ta\tr\tA\nt\tb\tr\tB\n";
  const std::string trees = std::string(cherry) + "u\tq\t-1\t\nu\tc\tq\tC\nu\td\tq\tD\n";
  for (std::vector<std::string> steps : {std::vector<std::string>{}, {"--stepX", "0", "--stepY", "-1"}}) {
    Scratch s = folder("Name\tLon\tLat\nA\t1\t1\nB\t5\t5\nC\t9\t9\nD\t20\t20\n", trees.c_str());
    std::vector<std::string> args = {"ev.tree"};
    args.insert(args.end(), steps.begin(), steps.end());
    Outcome o = harness::Run(s.Dir(), args, table({"t\t0.12\tr\tv\t*"}));
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out + o.err, "");
    // Only the reconstructions read get event drawings; every tree gets its own.
    EXPECT_EQ(s.List(), (std::vector<std::string>{"records.tab", "t-r0.12.svg", "t.svg", "trees.tab", "u.svg"}));
    EXPECT_EQ(s.Get("t.svg"), kCherry);
    std::string events = kCherry;
    events.replace(events.find("<circle"), std::string::npos, "</g></svg>");
    events.replace(events.find("<desc>t</desc>"), 14, "<desc>t-0.12</desc>");
    const std::string bar = "<line x1=\"5\" y1=\"5\" x2=\"5\" y2=\"15\"></line>";
    events.insert(events.find(bar) + bar.size(),
                  "<rect x=\"3\" y=\"8\" width=\"5\" height=\"5\" fill=\"black\" stroke=\"black\"></rect>");
    EXPECT_EQ(s.Get("t-r0.12.svg"), events);
  }
}

TEST(EvTree, Failures) {
  struct fcase {
    const char* name;
    bool records;
    std::string trees, input, err;
  };
  const fcase cases[] = {
      {"no records", false, kTrees, table({}), "ev.tree: open records.tab: no such file or directory\n"},
      {"empty input", true, kTrees, "", "ev.tree: header (recons): EOF\n"},
      {"tree ID with a path", true, "Tree\tNode\tAncestor\tTerminal\n..\tr\t-1\t\n..\ta\tr\tA\n", table({}),
       "ev.tree: tree ID \"..\" cannot name a file: it names a folder\n"},
  };
  for (const fcase& c : cases) {
    Scratch s;
    if (c.records) s.Put("records.tab", kRecords);
    s.Put("trees.tab", c.trees);
    Outcome o = harness::Run(s.Dir(), {"ev.tree"}, c.input);
    EXPECT_EQ(o.code, 1) << c.name;
    EXPECT_EQ(o.err, c.err) << c.name;
    std::vector<std::string> want = {"trees.tab"};
    if (c.records) want.insert(want.begin(), "records.tab");
    EXPECT_EQ(s.List(), want) << c.name;
  }
}

// A drawing named as the table is refused before any is written: the tree's drawing was written first, and
// the run then failed.
TEST(EvTree, ADrawingNamedAsTheTableIsRefusedBeforeAny) {
  Scratch s = folder();
  s.Put("t-r2.svg", table({"t\t1\tr\tv\t*", "t\t2\tr\tv\t*"}));
  Outcome o = harness::Run(s.Dir(), {"ev.tree", "-i", "t-r2.svg"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "ev.tree: output t-r2.svg is the input t-r2.svg: write the output to another file\n");
  EXPECT_EQ(s.List(), (std::vector<std::string>{"records.tab", "t-r2.svg", "trees.tab"}));
}

// The same with the table on standard input, a file the shell redirected: it is as much an input, and
// was refused only at its output's turn, after the drawings (and the other maps) were written.
TEST(EvTree, AnOutputNamedAsTheTableOnStandardInputIsRefusedBeforeAny) {
  const struct {
    std::string command, file;
  } cases[] = {{"ev.tree", "t-r2.svg"}, {"ev.map", "t-nx-r2-vic.png"}};
  for (const auto& c : cases) {
    Scratch s = folder();
    s.Put(c.file, table({"t\t1\tr\tv\t*", "t\t2\tr\tv\t*"}));
    const std::string cmd =
        "cd '" + s.Dir().string() + "' && '" + harness::Binary() + "' " + c.command + " <" + c.file + " 2>err.txt";
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.command;
    EXPECT_EQ(s.Get("err.txt"), c.command + ": output " + c.file +
                                    " is the input standard input: write the output to another file\n");
    EXPECT_EQ(s.List(), (std::vector<std::string>{"err.txt", "records.tab", c.file, "trees.tab"})) << c.command;
  }
}

// The bundled example: every tree and every reconstruction of a searched table is drawn.
TEST(EvTree, Example) {
  Scratch s;
  for (const char* f : {"records.tab", "trees.tab"})
    std::filesystem::copy_file(std::filesystem::path(harness::ExampleDir()) / f, s.Dir() / f);
  s.Put("recs.tab", table({"nothofagus\tor\t0\tv\t*", "alt\tor\t0\tv\t*"}));
  Outcome o = harness::Run(s.Dir(), {"ev.tree", "-i", "recs.tab"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(s.List(), (std::vector<std::string>{"alt-ror.svg", "alt.svg", "nothofagus-ror.svg", "nothofagus.svg",
                                                "records.tab", "recs.tab", "trees.tab"}));
  // A real renderer takes every drawing (where one is installed).
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "rsvg-convert not installed";
  for (const char* f : {"alt-ror.svg", "alt.svg", "nothofagus-ror.svg", "nothofagus.svg"}) {
    std::string cmd = "rsvg-convert '" + (s.Dir() / f).string() + "' > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << f;
  }
}

}  // namespace
