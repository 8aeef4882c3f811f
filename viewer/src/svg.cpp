/*
 * Turns a laid-out tree into SVG text in one string, reading the positions stored in its nodes and
 * changing nothing. A first pass finds the extent that sizes the canvas. The elements then follow
 * in painting order, later ones covering earlier ones: background, selection disc, branches,
 * labels, event glyphs. The layout must be computed beforehand, or the nodes have no useful
 * positions.
 */
#include "svg.h"

#include <algorithm>
#include <fmt/format.h>

namespace {

constexpr int kMargin = 10;     // blank around the drawing
// Multiplied by a name's length in bytes, so names with multi-byte characters reserve more room
// than they have characters.
constexpr int kCharWidth = 8;   // a generous width of one label character at the font size below
constexpr int kFontSize = 12;

// Makes text fit for element content and double-quoted attributes. UTF-8 bytes from 0x80 up pass
// unchanged; the cast to unsigned char keeps them from counting as negative, hence as control
// characters, where char is signed. A forbidden control character becomes U+FFFD.
std::string escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // XML 1.0 allows no control characters but tab, line feed and carriage return.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') out += "\xEF\xBF\xBD";
        else out += c;
    }
  }
  return out;
}

std::string glyph(const Tree& t, const PhyNode& n, const RecNode& rn, int x, int y) {
  // The descendant whose side the glyph marks: SetL for the two SetR events named here, otherwise
  // SetR.
  int q = rn.Event == EventPointSetR || rn.Event == EventFoundSetR ? rn.SetL : rn.SetR;
  // y grows downward, so a larger CurY means lower on the page. Without a descendant the glyph
  // goes above the branch.
  bool lower = q != kNone && t.Nodes[q].CurY > n.CurY;
  switch (rn.Event) {
    case EventVic: return fmt::format("<rect x=\"{}\" y=\"{}\" width=\"5\" height=\"5\" fill=\"black\"/>\n", x - 2, y - 2);
    case EventSympFull:
    case EventSympSetL:
    case EventSympSetR:
      // Side 4 plus the stroke's half unit on each edge covers 5 units, as wide as the filled
      // square.
      return fmt::format("<rect x=\"{}\" y=\"{}\" width=\"4\" height=\"4\" fill=\"white\" stroke=\"black\"/>\n", x - 2,
                         y - 2);
    case EventPointSetR:
    case EventPointSetL:
      // For y = 100 the centre lies at 104 below the branch or at 95 above it.
      return fmt::format("<circle cx=\"{}\" cy=\"{}\" r=\"2\" fill=\"white\" stroke=\"black\"/>\n", x,
                         (lower ? y + 2 : y - 7) + 2);
    case EventFoundSetR:
    case EventFoundSetL: {
      // For y = 100 the triangle runs from 102 to 107 when lower, else from 98 to 93.
      int base = lower ? y + 2 : y - 2, tip = lower ? base + 5 : base - 5;
      return fmt::format("<polygon points=\"{},{} {},{} {},{}\" fill=\"white\" stroke=\"black\"/>\n", x - 2, base,
                         x + 2, base, x, tip);
    }
    default: return "";
  }
}

}  // namespace

// A given rec must belong to t, because its entries are looked up by node Index.
std::string TreeSVG(const Tree& t, const Recons* rec, int selected) {
  int right = 0, bottom = 0;
  for (const PhyNode& n : t.Nodes) {
    // A name of 10 bytes reserves 10 * 8 + 5 = 85 units; the 5 is the gap between node and text.
    int label = n.First == kNone && n.Term ? static_cast<int>(n.Term->size()) * kCharWidth + 5 : 0;
    right = std::max(right, n.CurX + label);
    bottom = std::max(bottom, n.CurY);
  }
  // Layout positions move by the margin, as the view's origin moves them on screen.
  auto X = [](int x) { return x + kMargin; };
  auto Y = [](int y) { return y + kMargin; };
  std::string out = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" font-family=\"sans-serif\" "
      "font-size=\"{}\">\n<title>{}</title>\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n",
      right + 2 * kMargin, bottom + 2 * kMargin, kFontSize, escape(t.ID));
  // Drawn before the branches so that their lines stay visible across the disc.
  if (selected != kNone) {
    const PhyNode& a = t.Nodes[selected];
    out += fmt::format("<circle cx=\"{}\" cy=\"{}\" r=\"5.5\" fill=\"#00ff00\"/>\n", X(a.CurX), Y(a.CurY));
  }
  out += "<g stroke=\"black\" fill=\"none\">\n";
  for (const PhyNode& n : t.Nodes) {
    // The root has no ancestor to reach, so it gets a stub of 2 units. Other nodes draw a line
    // back to the ancestor's x, where it meets the ancestor's vertical line from TopY to BotY.
    int ax = n.Anc == kNone ? n.CurX - 2 : t.Nodes[n.Anc].CurX;
    out += fmt::format("<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\"/>\n", X(ax), Y(n.CurY), X(n.CurX), Y(n.CurY));
    if (n.First != kNone)
      out += fmt::format("<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\"/>\n", X(n.CurX), Y(n.TopY), X(n.CurX),
                         Y(n.BotY));
  }
  out += "</g>\n";
  for (const PhyNode& n : t.Nodes)
    if (n.First == kNone && n.Term && !n.Term->empty())
      out += fmt::format("<text x=\"{}\" y=\"{}\" dominant-baseline=\"middle\">{}</text>\n", X(n.CurX) + 5,
                         Y(n.CurY), escape(*n.Term));
  // Comes last so that the white glyph fills hide the branches beneath them.
  if (rec)
    for (const PhyNode& n : t.Nodes) out += glyph(t, n, rec->Rec[n.Index], X(n.CurX), Y(n.CurY));
  out += "</svg>\n";
  return out;
}
