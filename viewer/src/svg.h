// The tree view's drawing as an SVG document, for File > Export tree...
#pragma once
#include <string>

#include "events.h"
#include "tree.h"

// The whole tree at its present layout (CurX, CurY, TopY, BotY of the tree view): black branches,
// terminal labels, the selected node as a green disc (kNone: none) and, with a reconstruction, the
// event glyphs of the tree view.
std::string TreeSVG(const Tree& t, const Recons* rec, int selected);
