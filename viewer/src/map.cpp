// The map view. Every redraw paints into an off-screen buffer of the widget's size; exposures only copy
// from it.
#include "map.h"

#include <algorithm>

#include "main.h"
#include "tview.h"

namespace {

constexpr int kMargin = 10;  // pixels of the map frame that dragging keeps inside the widget

GtkWidget* drawable = nullptr;
GdkPixmap* pixMap = nullptr;
GdkPixbuf* pixBuf = nullptr;
GdkGC* greenPen = nullptr;
GdkGC* redPen = nullptr;
GdkGC* bluePen = nullptr;
int clientX = 0, clientY = 0;
int originX = 0, originY = 0;  // widget position of the map's north-west corner
int startX = 0, startY = 0;    // offset of the raster image within the map frame
int sizeX = 720, sizeY = 360;
double scaleX = 2.0, scaleY = 2.0;  // pixels per degree
int radius = 3;                     // half-size of a record mark
int prevX = 0, prevY = 0;           // pointer at the previous motion of a drag; 0, 0: none

GdkGC* newPen(guint16 red, guint16 green, guint16 blue) {
  GdkGC* pen = gdk_gc_new(drawable->window);
  gdk_gc_copy(pen, drawable->style->black_gc);
  GdkColor color = {0, red, green, blue};
  gdk_gc_set_rgb_fg_color(pen, &color);
  return pen;
}

void prepare() {
  for (Taxon& t : *geoData)
    for (GeoRef& g : t.Recs) {
      g.X = static_cast<int>((180 + g.Lon) * scaleX);
      g.Y = static_cast<int>((90 - g.Lat) * scaleY);
    }
}

// The pen of terminal t's records for the selected node a under the reconstruction on display, or
// nullptr when they are not drawn.
GdkGC* penSet(int t, int a) {
  if (t == a) return greenPen;
  const Tree& tree = *activeTree;
  for (int k = t, s = tree.Nodes[t].Anc; s != kNone; k = s, s = tree.Nodes[s].Anc) {
    const RecNode& rn = activeRec->Rec[s];
    switch (rn.Event) {
      case EventVic:
        if (s == a && k == rn.SetL) return redPen;
        if (s == a && k == rn.SetR) return bluePen;
        break;
      case EventSympSetL:
        if (k != rn.SetL) return nullptr;
        break;
      case EventSympSetR:
        if (k != rn.SetR) return nullptr;
        break;
      case EventPointSetL:
      case EventFoundSetL:
        if (k != rn.SetL) return s == a ? drawable->style->white_gc : nullptr;
        break;
      case EventPointSetR:
      case EventFoundSetR:
        if (k != rn.SetR) return s == a ? drawable->style->white_gc : nullptr;
        break;
      default: break;
    }
    if (s == a) return greenPen;
  }
  return nullptr;
}

void paintRecords() {
  GdkGC* black = drawable->style->black_gc;
  int side = 2 * radius + 1;
  for (Taxon& taxon : *geoData) {
    PhyNode* term = GetTerm(*activeTree, taxon.Name);
    if (!term) continue;
    GdkGC* pen = nullptr;
    if (!activeRec) {
      if (!isAnc(*activeTree, term->Index, activeNode)) continue;
    } else if (!(pen = penSet(term->Index, activeNode))) {
      continue;
    }
    for (const GeoRef& g : taxon.Recs) {
      int x = g.X + originX - radius, y = g.Y + originY - radius;
      if (!activeRec) {
        gdk_draw_rectangle(pixMap, greenPen, TRUE, x, y, side, side);
        gdk_draw_rectangle(pixMap, black, FALSE, x, y, side - 1, side - 1);
      } else {
        gdk_draw_arc(pixMap, pen, TRUE, x, y, side, side, 0, 360 * 64);
        gdk_draw_arc(pixMap, black, FALSE, x, y, side - 1, side - 1, 0, 360 * 64);
      }
    }
  }
}

void drawMap() {
  if (!drawable || !GTK_WIDGET_REALIZED(drawable)) return;
  if (!pixMap) pixMap = gdk_pixmap_new(drawable->window, std::max(clientX, 1), std::max(clientY, 1), -1);
  if (!greenPen) {
    greenPen = newPen(0, 65535, 0);
    redPen = newPen(65535, 0, 0);
    bluePen = newPen(0, 0, 65535);
  }
  GtkStyle* style = drawable->style;
  gdk_draw_rectangle(pixMap, style->white_gc, TRUE, 0, 0, clientX, clientY);
  gdk_draw_rectangle(pixMap, style->black_gc, FALSE, originX, originY, static_cast<int>(360 * scaleX),
                     static_cast<int>(180 * scaleY));
  if (pixBuf)
    gdk_draw_pixbuf(pixMap, style->fg_gc[GTK_WIDGET_STATE(drawable)], pixBuf, 0, 0, originX + startX,
                    originY + startY, -1, -1, GDK_RGB_DITHER_NONE, 0, 0);
  if (geoData && activeTree && activeNode != kNone) paintRecords();
  gdk_window_invalidate_rect(drawable->window, nullptr, FALSE);
}

gboolean exposeMap(GtkWidget* widget, GdkEventExpose* event, gpointer) {
  exposeBuffer(widget, event, pixMap);
  return FALSE;
}

gboolean configureMap(GtkWidget* widget, GdkEventConfigure* event, gpointer) {
  clientX = event->width;
  clientY = event->height;
  renewBuffer(widget, pixMap, clientX, clientY);
  drawMap();
  return TRUE;
}

// Moves one coordinate of the origin by d, within [low, high]; a move toward a bound already reached is
// refused.
void dragAxis(int& origin, int d, int low, int high) {
  if (d > 0 && origin != high) origin = std::min(origin + d, high);
  if (d < 0 && origin != low) origin = std::max(origin + d, low);
}

gboolean dragMap(GtkWidget*, GdkEventMotion* event, gpointer) {
  if (!(event->state & GDK_BUTTON1_MASK)) {
    prevX = prevY = 0;
    return FALSE;
  }
  int x = static_cast<int>(event->x), y = static_cast<int>(event->y);
  if (prevX != 0 || prevY != 0) {
    dragAxis(originX, x - prevX, static_cast<int>(-(360 * scaleX - kMargin)), clientX - kMargin);
    dragAxis(originY, y - prevY, static_cast<int>(-(180 * scaleY - kMargin)), clientY - kMargin);
    drawMap();
  }
  prevX = x;
  prevY = y;
  return TRUE;
}

gboolean pressMap(GtkWidget*, GdkEventButton*, gpointer) { return FALSE; }

}  // namespace

bool isAnc(const Tree& tree, int node, int index) {
  for (int n = node; n != kNone; n = tree.Nodes[n].Anc)
    if (n == index) return true;
  return false;
}

void initMap(GtkWidget* parent) {
  drawable = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(parent), drawable);
  g_signal_connect(drawable, "expose_event", G_CALLBACK(exposeMap), nullptr);
  g_signal_connect(drawable, "configure_event", G_CALLBACK(configureMap), nullptr);
  gtk_widget_add_events(drawable, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  g_signal_connect(drawable, "motion_notify_event", G_CALLBACK(dragMap), nullptr);
  g_signal_connect(drawable, "button_press_event", G_CALLBACK(pressMap), nullptr);
}

void changeMap() {
  if (geoData) prepare();
  drawMap();
}

void setRaster(const char* fileName) {
  GdkPixbuf* image = gdk_pixbuf_new_from_file(fileName, nullptr);
  if (!image) return;
  if (pixBuf) g_object_unref(pixBuf);
  pixBuf = image;
  sizeX = gdk_pixbuf_get_width(image);
  sizeY = gdk_pixbuf_get_height(image);
  originX = originY = startX = startY = 0;
  scaleX = sizeX / 360.0;
  scaleY = sizeY / 180.0;
  changeMap();
}
