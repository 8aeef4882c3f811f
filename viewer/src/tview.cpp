// The tree view. Painting goes to an off-screen buffer; lines and glyphs outside the widget are skipped,
// labels are made when first drawn, and hit testing is a linear search over the nodes. Scroll bars
// follow the origin, whichever way it moves.
#include "tview.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "events.h"
#include "main.h"
#include "sum.h"
#include "map.h"
#include "svg.h"
#include "text.h"

Tree* activeTree = nullptr;
int activeNode = kNone;

namespace {

constexpr int kStartX = -5, kStartY = -10;  // origin of a newly shown tree
constexpr int kStep = 20;                   // steps of a tree shown for the first time
constexpr int kScroll = 5;                  // pixels per arrow key or wheel turn
constexpr int kMargin = 10;                 // pixels of the drawing that scrolling keeps inside the widget
constexpr int kHit = 5;                     // how far from a node a click may land, on each axis
constexpr int kMinStepY = 12;               // a first view squeezes terminals no closer: labels stay readable
constexpr int kMeasured = 16;               // a first view measures the labels of this many longest names
// The layout keeps its positions within this bound so that no sum of them overflows.
constexpr long long kLayoutLimit = INT_MAX / 4;

GtkWidget* drawable = nullptr;
GdkPixmap* pixMap = nullptr;
GdkGC* greenPen = nullptr;
int clientX = 0, clientY = 0;
int originX = kStartX, originY = kStartY;  // layout position shown at the widget's top-left corner
int prevX = 0, prevY = 0;                  // pointer at the previous motion of a drag; 0, 0: none
GtkAdjustment* hBar = nullptr;             // the scroll bars' adjustments: value = origin
GtkAdjustment* vBar = nullptr;
bool syncing = false;                      // the bars are being set from the origin
int labelWidth = 0;                        // widest label of the shown tree, measured on its first view

void syncBars();

PangoLayout* newLabel(const std::string& name) {
  std::string label = showText(clipText(name, 4 * kShownBytes));
  return gtk_widget_create_pango_layout(drawable, label.c_str());
}

// The widest label among the terminals with the longest names: measuring all of them would cost a
// layout each.
int widestLabel(const Tree& t) {
  std::vector<const std::string*> names;
  for (const PhyNode& n : t.Nodes)
    if (n.First == kNone && n.Term && !n.Term->empty()) names.push_back(&*n.Term);
  size_t count = std::min<size_t>(names.size(), kMeasured);
  std::partial_sort(names.begin(), names.begin() + count, names.end(),
                    [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
  int widest = 0;
  for (size_t i = 0; i < count; i++) {
    PangoLayout* l = newLabel(*names[i]);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(l, &w, &h);
    g_object_unref(l);
    widest = std::max(widest, w);
  }
  return widest;
}

// The steps of a tree's first view: the whole tree in the widget's height when terminals can stay
// kMinStepY apart (else that, and the scroll bars), the labels inside its width; never above kStep.
void firstSteps(Tree& t) {
  int leaves = 0;
  for (const PhyNode& n : t.Nodes) leaves += n.First == kNone;
  int level = t.Nodes[0].Level;
  t.StepX = t.StepY = kStep;
  if (clientX <= 0 || clientY <= 0) return;
  if (leaves > 1) t.StepY = std::clamp((clientY + 2 * kStartY) / (leaves - 1), kMinStepY, kStep);
  int room = clientX + 3 * kStartX - std::min(labelWidth, clientX / 2);
  if (level > 0) t.StepX = std::clamp(room / level, 1, kStep);
}

// The layout, from the leaves up: every descendant has a larger Index than its ancestor, so reverse
// index order lays out descendants first, without recursion.
void changeNode(Tree& t, int level) {
  t.MaxY = -1;
  for (int i = static_cast<int>(t.Nodes.size()) - 1; i >= 0; i--) {
    PhyNode& n = t.Nodes[i];
    n.CurX = (level - n.Level) * t.StepX;
    if (n.First == kNone) {
      n.CurY = n.Y * t.StepY;
      t.MaxY = std::max(t.MaxY, n.CurY);
      continue;
    }
    n.TopY = INT_MAX;
    n.BotY = -1;
    for (int d = n.First; d != kNone; d = t.Nodes[d].Sister) {
      n.TopY = std::min(n.TopY, t.Nodes[d].CurY);
      n.BotY = std::max(n.BotY, t.Nodes[d].CurY);
    }
    n.CurY = n.TopY + (n.BotY - n.TopY) / 2;
  }
}

// Whether steps stepX, stepY keep the layout of t within kLayoutLimit.
bool layoutFits(const Tree& t, int stepX, int stepY) {
  int leaves = 0;
  for (const PhyNode& n : t.Nodes) leaves += n.First == kNone;
  return static_cast<long long>(t.Nodes[0].Level) * stepX <= kLayoutLimit &&
         static_cast<long long>(leaves) * stepY <= kLayoutLimit;
}

bool inside(int x, int y) { return x >= 0 && x < clientX && y >= 0 && y < clientY; }

// A line end clamped just outside the widget: the X protocol carries 16-bit coordinates, and the
// visible part of a horizontal or vertical line does not change.
int clampX(int x) { return std::clamp(x, -1, clientX); }
int clampY(int y) { return std::clamp(y, -1, clientY); }

void paintArrow(int x, int y, bool top) {
  int tip = top ? y - 5 : y + 5;
  GdkPoint corners[3] = {{x - 2, y}, {x + 2, y}, {x, tip}};
  gdk_draw_polygon(pixMap, drawable->style->white_gc, TRUE, corners, 3);
  gdk_draw_polygon(pixMap, drawable->style->black_gc, FALSE, corners, 3);
}

void paintGlyph(const Tree& t, const PhyNode& n, const RecNode& rn, int x, int y) {
  GdkGC* black = drawable->style->black_gc;
  GdkGC* white = drawable->style->white_gc;
  int q = rn.Event == EventPointSetR || rn.Event == EventFoundSetR ? rn.SetL : rn.SetR;
  bool lower = q != kNone && t.Nodes[q].CurY > n.CurY;
  switch (rn.Event) {
    case EventVic: gdk_draw_rectangle(pixMap, black, TRUE, x - 2, y - 2, 5, 5); break;
    case EventSympFull:
    case EventSympSetL:
    case EventSympSetR:
      gdk_draw_rectangle(pixMap, white, TRUE, x - 2, y - 2, 5, 5);
      gdk_draw_rectangle(pixMap, black, FALSE, x - 2, y - 2, 4, 4);
      break;
    case EventPointSetR:
    case EventPointSetL: {
      int top = lower ? y + 2 : y - 7;
      gdk_draw_rectangle(pixMap, white, TRUE, x - 2, top, 5, 5);
      gdk_draw_arc(pixMap, black, FALSE, x - 2, top, 4, 4, 0, 360 * 64);
      break;
    }
    case EventFoundSetR:
    case EventFoundSetL:
      if (lower) paintArrow(x, y + 2, false);
      else paintArrow(x, y - 2, true);
      break;
    default: break;
  }
}

// A pie of the event shares of a summarised node, slices clockwise from the top in class order, and its
// support beside it.
void paintPie(const NodeSum& ns, int x, int y) {
  constexpr int kRadius = 5;
  const int d = 2 * kRadius + 1;
  gdk_draw_arc(pixMap, drawable->style->white_gc, TRUE, x - kRadius, y - kRadius, d, d, 0, 360 * 64);
  GdkGC* pen = gdk_gc_new(drawable->window);
  double at = 90 * 64;  // the toolkit counts angles counter-clockwise from three o'clock
  for (size_t k = 0; k < ns.Shares.size(); k++) {
    double sweep = ns.Shares[k] * 360 * 64;
    if (sweep <= 0) continue;
    unsigned c = kShareColours[k];
    GdkColor colour = {0, static_cast<guint16>((c >> 16) * 257), static_cast<guint16>((c >> 8 & 0xff) * 257),
                       static_cast<guint16>((c & 0xff) * 257)};
    gdk_gc_set_rgb_fg_color(pen, &colour);
    gdk_draw_arc(pixMap, pen, TRUE, x - kRadius, y - kRadius, d, d, static_cast<int>(at), -static_cast<int>(sweep + 0.5));
    at -= sweep;
  }
  g_object_unref(pen);
  gdk_draw_arc(pixMap, drawable->style->black_gc, FALSE, x - kRadius, y - kRadius, d - 1, d - 1, 0, 360 * 64);
  char figure[32];
  std::snprintf(figure, sizeof figure, "%.3f", ns.Support);
  PangoLayout* label = gtk_widget_create_pango_layout(drawable, figure);
  gdk_draw_layout(pixMap, drawable->style->black_gc, x + kRadius + 2, y - kRadius - 14, label);
  g_object_unref(label);
}

void paintTree() {
  Tree& t = *activeTree;
  GdkGC* black = drawable->style->black_gc;
  if (activeNode != kNone) {
    const PhyNode& a = t.Nodes[activeNode];
    int x = a.CurX - originX, y = a.CurY - originY;
    if (inside(x, y)) gdk_draw_arc(pixMap, greenPen, TRUE, x - 5, y - 5, 11, 11, 0, 360 * 64);
  }
  for (PhyNode& n : t.Nodes) {
    int x = n.CurX - originX, y = n.CurY - originY;
    int ax = n.Anc == kNone ? x - 2 : t.Nodes[n.Anc].CurX - originX;
    if (y >= 0 && y < clientY && std::max(x, ax) >= 0 && std::min(x, ax) < clientX) {
      gdk_draw_line(pixMap, black, clampX(x), y, clampX(ax), y);
      if (!n.Layout && n.First == kNone && n.Term && !n.Term->empty()) n.Layout = newLabel(*n.Term);
      if (n.Layout) gdk_draw_layout(pixMap, black, x + 5, y - 10, n.Layout);
    }
    if (n.First != kNone) {
      int top = n.TopY - originY, bot = n.BotY - originY;
      if (x >= 0 && x < clientX && std::max(top, bot) >= 0 && std::min(top, bot) < clientY)
        gdk_draw_line(pixMap, black, x, clampY(top), x, clampY(bot));
    }
  }
  if (SummaryTarget() == &t) {
    for (const PhyNode& n : t.Nodes) {
      int x = n.CurX - originX, y = n.CurY - originY;
      if (n.First == kNone || !inside(x, y)) continue;
      NodeSum ns = SummaryAt(n.Index);
      if (ns.Internal) paintPie(ns, x, y);
    }
    return;
  }
  if (!activeRec) return;
  for (const PhyNode& n : t.Nodes) {
    int x = n.CurX - originX, y = n.CurY - originY;
    if (inside(x, y)) paintGlyph(t, n, activeRec->Rec[n.Index], x, y);
  }
}

// Scrolling keeps the origin within these bounds.
int lowX() { return kMargin - clientX; }
int highX() { return activeTree->Nodes[0].Level * activeTree->StepX; }
int lowY() { return kMargin - clientY; }
int highY() { return activeTree->MaxY - kMargin; }

// Moves one coordinate of the origin by d within [low, high]; false when the move is refused because
// the bound it goes toward is already reached.
bool scroll(int& origin, int d, int low, int high) {
  if (d < 0) {
    if (origin <= low) return false;
    origin = std::max(origin + d, low);
  } else if (d > 0) {
    if (origin >= high) return false;
    origin = std::min(origin + d, high);
  }
  return true;
}

bool scrollX(int d) { return scroll(originX, d, lowX(), highX()); }
bool scrollY(int d) { return scroll(originY, d, lowY(), highY()); }

gboolean exposeTree(GtkWidget* widget, GdkEventExpose* event, gpointer) {
  exposeBuffer(widget, event, pixMap);
  return FALSE;
}

// The scroll bars span the drawing and wherever the origin lies beyond it.
void syncBars() {
  if (!hBar) return;
  syncing = true;
  if (!activeTree) {
    gtk_adjustment_configure(hBar, 0, 0, 1, 1, 1, 1);
    gtk_adjustment_configure(vBar, 0, 0, 1, 1, 1, 1);
  } else {
    int right = highX() + labelWidth + 2 * kMargin;
    int bottom = activeTree->MaxY + kMargin;
    gtk_adjustment_configure(hBar, originX, std::min(kStartX, originX), std::max(right, originX + clientX), kScroll,
                             std::max(clientX, 1), std::max(clientX, 1));
    gtk_adjustment_configure(vBar, originY, std::min(kStartY, originY), std::max(bottom, originY + clientY),
                             kScroll, std::max(clientY, 1), std::max(clientY, 1));
  }
  syncing = false;
}

void barMoved(GtkAdjustment* bar, gpointer) {
  if (syncing || !activeTree) return;
  int v = static_cast<int>(std::lround(gtk_adjustment_get_value(bar)));
  if (bar == hBar) originX = std::clamp(v, std::min(lowX(), highX()), highX());
  else originY = std::clamp(v, std::min(lowY(), highY()), highY());
  drawTree();
}

gboolean configureTree(GtkWidget* widget, GdkEventConfigure* event, gpointer) {
  clientX = event->width;
  clientY = event->height;
  renewBuffer(widget, pixMap, clientX, clientY);
  drawTree();
  return TRUE;
}

// The node within kHit of (px, py) on both axes that lies nearest, the first on a tie; kNone for none.
int searchNearest(const Tree& t, int px, int py) {
  int best = 3 * kHit, found = kNone;
  for (const PhyNode& n : t.Nodes) {
    int dx = std::abs(px - n.CurX), dy = std::abs(py - n.CurY);
    if (dx <= kHit && dy <= kHit && dx + dy < best) {
      best = dx + dy;
      found = n.Index;
    }
  }
  return found;
}

gboolean pressTree(GtkWidget*, GdkEventButton* event, gpointer) {
  if (event->type != GDK_BUTTON_PRESS || event->button != 1 || !activeTree) return FALSE;
  int px = static_cast<int>(event->x + originX), py = static_cast<int>(event->y + originY);
  int n = searchNearest(*activeTree, px, py);
  if (n != kNone && n != activeNode) {
    activeNode = n;
    drawTree();
    changeMap();
  }
  return TRUE;
}

gboolean scrollTree(GtkWidget*, GdkEventScroll* event, gpointer) {
  if (!activeTree) return FALSE;
  bool moved = false;
  if (event->direction == GDK_SCROLL_UP) moved = scrollY(-kScroll);
  else if (event->direction == GDK_SCROLL_DOWN) moved = scrollY(kScroll);
  if (moved) drawTree();
  return FALSE;
}

gboolean dragTree(GtkWidget*, GdkEventMotion* event, gpointer) {
  if (!activeTree) return FALSE;
  if (!(event->state & GDK_BUTTON1_MASK)) {
    prevX = prevY = 0;
    return TRUE;
  }
  int x = static_cast<int>(event->x), y = static_cast<int>(event->y);
  if (prevX != 0 || prevY != 0) {
    // The drawing follows the pointer: moving right lowers originX.
    scrollX(prevX - x);
    scrollY(prevY - y);
    drawTree();
  }
  prevX = x;
  prevY = y;
  return TRUE;
}

// Changes the horizontal or the vertical step by d, within 1 and the layout limit; false when it cannot.
bool changeStep(bool horizontal, int d) {
  int stepX = activeTree->StepX, stepY = activeTree->StepY;
  int& step = horizontal ? stepX : stepY;
  if (step + d < 1) return false;
  step += d;
  if (d > 0 && !layoutFits(*activeTree, stepX, stepY)) return false;
  activeTree->StepX = stepX;
  activeTree->StepY = stepY;
  changeTree(activeTree);
  return true;
}

}  // namespace

void initTree(GtkWidget* parent) {
  drawable = gtk_drawing_area_new();
  hBar = GTK_ADJUSTMENT(gtk_adjustment_new(0, 0, 1, 1, 1, 1));
  vBar = GTK_ADJUSTMENT(gtk_adjustment_new(0, 0, 1, 1, 1, 1));
  GtkWidget* table = gtk_table_new(2, 2, FALSE);
  gtk_table_attach(GTK_TABLE(table), drawable, 0, 1, 0, 1, GtkAttachOptions(GTK_EXPAND | GTK_FILL),
                   GtkAttachOptions(GTK_EXPAND | GTK_FILL), 0, 0);
  gtk_table_attach(GTK_TABLE(table), gtk_vscrollbar_new(vBar), 1, 2, 0, 1, GTK_FILL,
                   GtkAttachOptions(GTK_EXPAND | GTK_FILL), 0, 0);
  gtk_table_attach(GTK_TABLE(table), gtk_hscrollbar_new(hBar), 0, 1, 1, 2, GtkAttachOptions(GTK_EXPAND | GTK_FILL),
                   GTK_FILL, 0, 0);
  gtk_container_add(GTK_CONTAINER(parent), table);
  g_signal_connect(hBar, "value_changed", G_CALLBACK(barMoved), nullptr);
  g_signal_connect(vBar, "value_changed", G_CALLBACK(barMoved), nullptr);
  g_signal_connect(drawable, "expose_event", G_CALLBACK(exposeTree), nullptr);
  g_signal_connect(drawable, "configure_event", G_CALLBACK(configureTree), nullptr);
  gtk_widget_add_events(drawable, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_SCROLL_MASK);
  g_signal_connect(drawable, "motion_notify_event", G_CALLBACK(dragTree), nullptr);
  g_signal_connect(drawable, "button_press_event", G_CALLBACK(pressTree), nullptr);
  g_signal_connect(drawable, "scroll_event", G_CALLBACK(scrollTree), nullptr);
}

void changeTree(Tree* tree) {
  if (tree != activeTree) {
    originX = kStartX;
    originY = kStartY;
    activeTree = tree;
    activeNode = 0;
    labelWidth = drawable && GTK_WIDGET_REALIZED(drawable) ? widestLabel(*tree) : 0;
    changeMap();
  }
  if (tree->StepX == 0 || tree->StepY == 0) firstSteps(*tree);
  changeNode(*tree, tree->Nodes[0].Level);
  drawTree();
}

void drawTree() {
  if (!drawable || !GTK_WIDGET_REALIZED(drawable)) return;
  if (!pixMap) pixMap = gdk_pixmap_new(drawable->window, std::max(clientX, 1), std::max(clientY, 1), -1);
  if (!greenPen) {
    greenPen = gdk_gc_new(drawable->window);
    gdk_gc_copy(greenPen, drawable->style->black_gc);
    GdkColor green = {0, 0, 65535, 0};
    gdk_gc_set_rgb_fg_color(greenPen, &green);
  }
  gdk_draw_rectangle(pixMap, drawable->style->white_gc, TRUE, 0, 0, clientX, clientY);
  if (activeTree) paintTree();
  gdk_window_invalidate_rect(drawable->window, nullptr, FALSE);
  syncBars();
}

void showNode(int index) {
  if (!activeTree || index < 0 || index >= static_cast<int>(activeTree->Nodes.size())) return;
  const PhyNode& n = activeTree->Nodes[index];
  // Vertically centred; horizontally moved only as far as the node and its label need.
  originY = n.CurY - clientY / 2;
  int label = std::min(labelWidth, clientX / 2) + kHit;
  if (n.CurX - originX > clientX - label - kMargin) originX = n.CurX - (clientX - label - kMargin);
  if (n.CurX - originX < kMargin) originX = n.CurX - kMargin;
  originX = std::clamp(originX, std::min(lowX(), highX()), highX());
  originY = std::clamp(originY, std::min(lowY(), highY()), highY());
  activeNode = index;
  drawTree();
  changeMap();
}

void forgetTrees(Trees& trees) {
  if (activeTree) {
    activeTree = nullptr;
    activeNode = kNone;
    drawTree();
  }
  for (Tree& t : trees)
    for (PhyNode& n : t.Nodes)
      if (n.Layout) {
        g_object_unref(n.Layout);
        n.Layout = nullptr;
      }
}

std::string exportTree(const std::string& path) {
  if (!activeTree) return "no tree is shown";
  std::string svg = TreeSVG(*activeTree, activeRec, activeNode);
  GError* error = nullptr;
  // Written whole to a temporary file that then replaces the target, so no half-written file remains.
  if (g_file_set_contents(path.c_str(), svg.data(), static_cast<gssize>(svg.size()), &error)) return "";
  std::string message = error->message;
  g_error_free(error);
  return message;
}

bool keyTree(const GdkEventKey* event) {
  if (!activeTree) return false;
  bool control = event->state & GDK_CONTROL_MASK, shift = event->state & GDK_SHIFT_MASK;
  bool used = false;
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_KP_Add:
      if (control) return changeStep(true, 1);
      if (shift) return changeStep(false, 1);
      return false;
    case GDK_KEY_equal:  // the plus key without Shift
      return control && changeStep(true, 1);
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_underscore:  // the minus key with Shift held
      if (control) return changeStep(true, -1);
      if (shift) return changeStep(false, -1);
      return false;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      if (control) return changeStep(true, -1);
      used = scrollX(kScroll);
      break;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      if (control) return changeStep(true, 1);
      used = scrollX(-kScroll);
      break;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      if (control) return changeStep(false, -1);
      used = scrollY(-kScroll);
      break;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      if (control) return changeStep(false, 1);
      used = scrollY(kScroll);
      break;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up:
      if (control || shift) return false;
      used = scrollY(-clientY);
      break;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down:
      if (control || shift) return false;
      used = scrollY(clientY);
      break;
    default: return false;
  }
  if (used) drawTree();
  return used;
}
