// The map view. Every redraw paints into an off-screen buffer of the widget's size; exposures only copy
// from it. A redraw visits each node of the selected node's subtree once and each record once: the
// colours come from one pass down the subtree and the terminals of the taxa from a table made when the
// shown tree changes, so no redraw searches the tree.
#include "map.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "image/image.h"
#include "main.h"
#include "sum.h"
#include "text.h"
#include "tview.h"

namespace {

constexpr int kMargin = 10;       // pixels of the map frame that dragging keeps inside the widget
constexpr int kFitMargin = 4;     // blank around a fitted map: a mark on the frame stays inside
constexpr double kZoomStep = 1.25;  // one wheel turn or Control with plus or minus
constexpr int kMinSide = 36;        // the map is never zoomed out below this many pixels a side
constexpr int kMaxSide = 1 << 20;   // nor zoomed in beyond this

GtkWidget* drawable = nullptr;
GdkPixmap* pixMap = nullptr;
GdkPixbuf* pixBuf = nullptr;
GdkGC* greenPen = nullptr;
GdkGC* redPen = nullptr;
GdkGC* bluePen = nullptr;
int clientX = 0, clientY = 0;
int originX = 0, originY = 0;  // widget position of the map's north-west corner
int startX = 0, startY = 0;    // offset of the raster image within the map frame
int sizeX = 720, sizeY = 360;  // raster image size
int mapW = 720, mapH = 360;    // map frame size on screen: the image size at zoom 1
int radius = 3;                // half-size of a record mark
int prevX = 0, prevY = 0;      // pointer at the previous motion of a drag; 0, 0: none
bool fitted = false;           // the map was fitted to the widget and not moved since: a resize refits
int shown = 0;                 // records drawn by the last redraw

// The image resampled to the visible part of the frame, kept while zoom, origin and size stay.
GdkPixbuf* scaled = nullptr;
int scaledX = 0, scaledY = 0, scaledKey[4] = {};

// Per taxon the Index of the shown tree's terminal that carries its name, or kNone; made for termTree.
std::vector<int> termOfTaxon;
const Tree* termTree = nullptr;
// Pens of the nodes of the selected node's subtree, one pass per redraw (storage kept between redraws).
std::vector<GdkGC*> pens;
std::vector<char> below;

GdkGC* newPen(guint16 red, guint16 green, guint16 blue) {
  GdkGC* pen = gdk_gc_new(drawable->window);
  gdk_gc_copy(pen, drawable->style->black_gc);
  GdkColor color = {0, red, green, blue};
  gdk_gc_set_rgb_fg_color(pen, &color);
  return pen;
}

// Pixels per degree on screen: at zoom 1 the image's own scale, sizeX / 360 and sizeY / 180.
double degreeX() { return mapW / 360.0; }
double degreeY() { return mapH / 180.0; }

void prepare() {
  double sx = degreeX(), sy = degreeY();
  for (Taxon& t : *geoData)
    for (GeoRef& g : t.Recs) {
      g.X = static_cast<int>((180 + g.Lon) * sx);
      g.Y = static_cast<int>((90 - g.Lat) * sy);
    }
}

void mapTerminals() {
  if (termTree == activeTree && termOfTaxon.size() == geoData->size()) return;
  std::unordered_map<std::string_view, int> first;
  for (const PhyNode& n : activeTree->Nodes)
    if (n.Term && !n.Term->empty()) first.try_emplace(*n.Term, n.Index);
  termOfTaxon.assign(geoData->size(), kNone);
  for (size_t i = 0; i < geoData->size(); i++)
    if (auto f = first.find((*geoData)[i].Name); f != first.end()) termOfTaxon[i] = f->second;
  termTree = activeTree;
}

// The pen of the records of a terminal reached from its ancestor s through its descendant k, decided
// at s when s is the selected node a; nullptr: not drawn.
GdkGC* penAtSelected(const RecNode& rn, int k) {
  switch (rn.Event) {
    case EventVic:
      if (k == rn.SetL) return redPen;
      if (k == rn.SetR) return bluePen;
      return greenPen;
    case EventSympSetL: return k == rn.SetL ? greenPen : nullptr;
    case EventSympSetR: return k == rn.SetR ? greenPen : nullptr;
    case EventPointSetL:
    case EventFoundSetL: return k == rn.SetL ? greenPen : drawable->style->white_gc;
    case EventPointSetR:
    case EventFoundSetR: return k == rn.SetR ? greenPen : drawable->style->white_gc;
    default: return greenPen;
  }
}

// Whether the event of s, below the selected node, leaves out the records reached through k.
bool dropped(const RecNode& rn, int k) {
  switch (rn.Event) {
    case EventSympSetL:
    case EventPointSetL:
    case EventFoundSetL: return k != rn.SetL;
    case EventSympSetR:
    case EventPointSetR:
    case EventFoundSetR: return k != rn.SetR;
    default: return false;
  }
}

// Fills pens for the subtree of the selected node a. Walking up from a terminal, the first event that
// decides wins; going down instead, a node inherits its ancestor's pen unless the ancestor's event
// drops it. Every descendant stands after its ancestor, so index order goes down.
void penSet(const Tree& t, int a) {
  size_t n = t.Nodes.size();
  pens.assign(n, nullptr);
  below.assign(n, 0);
  below[a] = 1;
  pens[a] = greenPen;
  for (size_t i = a + 1; i < n; i++) {
    int s = t.Nodes[i].Anc;
    if (s == kNone || !below[s]) continue;
    below[i] = 1;
    int k = static_cast<int>(i);
    if (!activeRec) pens[i] = greenPen;
    else if (s == a) pens[i] = penAtSelected(activeRec->Rec[s], k);
    else pens[i] = dropped(activeRec->Rec[s], k) ? nullptr : pens[s];
  }
}

// Marks are painted into a copy of the buffer in memory and the copy drawn back: a hundred thousand
// records would otherwise cost two drawing requests each. A square mark is filled, then outlined in
// black; a disc is the 7 x 7 disc below, its edge pixels black.
struct Colour {
  guchar r, g, b;
};
constexpr int kSide = 7;  // 2 * radius + 1
// The pixels of each shape: ' ' none, 'o' filled, '#' black edge.
constexpr const char* kSquare[kSide] = {"#######", "#ooooo#", "#ooooo#", "#ooooo#", "#ooooo#", "#ooooo#", "#######"};
constexpr const char* kDisc[kSide] = {"  ###  ", " #ooo# ", "#ooooo#", "#ooooo#", "#ooooo#", " #ooo# ", "  ###  "};

Colour colourOf(GdkGC* pen) {
  if (pen == redPen) return {255, 0, 0};
  if (pen == bluePen) return {0, 0, 255};
  if (pen == greenPen) return {0, 255, 0};
  return {255, 255, 255};  // the style's white
}

void paintRecords() {
  mapTerminals();
  penSet(*activeTree, activeNode);
  GdkPixbuf* canvas = nullptr;
  guchar* pixels = nullptr;
  int stride = 0, channels = 0;
  const int side = kSide;
  const char* const* shape = activeRec ? kDisc : kSquare;
  for (size_t i = 0; i < geoData->size(); i++) {
    int term = termOfTaxon[i];
    if (term == kNone) continue;
    GdkGC* pen = pens[term];
    if (!pen) continue;
    const Colour fill = colourOf(pen), black = {0, 0, 0};
    const Taxon& taxon = (*geoData)[i];
    for (const GeoRef& g : taxon.Recs) {
      int x = g.X + originX - radius, y = g.Y + originY - radius;
      shown++;
      if (x + side <= 0 || y + side <= 0 || x >= clientX || y >= clientY) continue;
      if (!canvas) {
        canvas = gdk_pixbuf_get_from_drawable(nullptr, pixMap, nullptr, 0, 0, 0, 0, clientX, clientY);
        if (!canvas) return;
        pixels = gdk_pixbuf_get_pixels(canvas);
        stride = gdk_pixbuf_get_rowstride(canvas);
        channels = gdk_pixbuf_get_n_channels(canvas);
      }
      int a0 = std::max(0, -y), a1 = std::min(side, clientY - y);
      int b0 = std::max(0, -x), b1 = std::min(side, clientX - x);
      for (int a = a0; a < a1; a++) {
        guchar* row = pixels + static_cast<size_t>(y + a) * stride + static_cast<size_t>(x) * channels;
        for (int b = b0; b < b1; b++) {
          char k = shape[a][b];
          if (k == ' ') continue;
          const Colour& c = k == '#' ? black : fill;
          guchar* p = row + b * channels;
          p[0] = c.r;
          p[1] = c.g;
          p[2] = c.b;
        }
      }
    }
  }
  if (!canvas) return;
  gdk_draw_pixbuf(pixMap, drawable->style->fg_gc[GTK_WIDGET_STATE(drawable)], canvas, 0, 0, 0, 0, -1, -1,
                  GDK_RGB_DITHER_NONE, 0, 0);
  g_object_unref(canvas);
}

// The summarised range of the selected node: every pixel of it coloured by its share.
void paintShares() {
  GdkGC* pen = gdk_gc_new(drawable->window);
  for (const CellShare& c : SummaryCells(activeNode)) {
    int x0 = originX + static_cast<int>((180 + c.West) * degreeX());
    int y0 = originY + static_cast<int>((90 - c.North) * degreeY());
    int x1 = originX + static_cast<int>((180 + c.West + c.Side) * degreeX());
    int y1 = originY + static_cast<int>((90 - c.North + c.Side) * degreeY());
    if (x1 <= 0 || y1 <= 0 || x0 >= clientX || y0 >= clientY) continue;
    unsigned v = RampColour(c.Share);
    GdkColor colour = {0, static_cast<guint16>((v >> 16) * 257), static_cast<guint16>((v >> 8 & 0xff) * 257),
                       static_cast<guint16>((v & 0xff) * 257)};
    gdk_gc_set_rgb_fg_color(pen, &colour);
    gdk_draw_rectangle(pixMap, pen, TRUE, x0, y0, std::max(x1 - x0, 1), std::max(y1 - y0, 1));
  }
  g_object_unref(pen);
}

void paintImage(GdkGC* pen) {
  if (mapW == sizeX && mapH == sizeY) {
    gdk_draw_pixbuf(pixMap, pen, pixBuf, 0, 0, originX + startX, originY + startY, -1, -1, GDK_RGB_DITHER_NONE, 0,
                    0);
    return;
  }
  // Zoomed: resample only the part of the frame that lies inside the widget.
  int x0 = std::max(originX, 0), y0 = std::max(originY, 0);
  int x1 = std::min(originX + mapW, clientX), y1 = std::min(originY + mapH, clientY);
  if (x1 <= x0 || y1 <= y0) return;
  int key[4] = {originX, originY, mapW, mapH};
  if (!scaled || !std::equal(key, key + 4, scaledKey) || scaledX != x0 || scaledY != y0 ||
      gdk_pixbuf_get_width(scaled) != x1 - x0 || gdk_pixbuf_get_height(scaled) != y1 - y0) {
    if (scaled) g_object_unref(scaled);
    scaled = gdk_pixbuf_new(GDK_COLORSPACE_RGB, gdk_pixbuf_get_has_alpha(pixBuf), 8, x1 - x0, y1 - y0);
    if (!scaled) return;
    gdk_pixbuf_scale(pixBuf, scaled, 0, 0, x1 - x0, y1 - y0, originX - x0, originY - y0,
                     static_cast<double>(mapW) / sizeX, static_cast<double>(mapH) / sizeY, GDK_INTERP_BILINEAR);
    std::copy(key, key + 4, scaledKey);
    scaledX = x0;
    scaledY = y0;
  }
  gdk_draw_pixbuf(pixMap, pen, scaled, 0, 0, x0, y0, -1, -1, GDK_RGB_DITHER_NONE, 0, 0);
}

// The map frame's outline, its sides clamped just outside the widget: the X protocol carries 16-bit
// coordinates, which a map zoomed far in exceeds, and the visible part of a side does not change.
void paintFrame(GdkGC* pen) {
  auto cx = [](int x) { return std::clamp(x, -1, clientX); };
  auto cy = [](int y) { return std::clamp(y, -1, clientY); };
  int left = originX, right = originX + mapW, top = originY, bottom = originY + mapH;
  for (int y : {top, bottom})
    if (y >= 0 && y < clientY) gdk_draw_line(pixMap, pen, cx(left), y, cx(right), y);
  for (int x : {left, right})
    if (x >= 0 && x < clientX) gdk_draw_line(pixMap, pen, x, cy(top), x, cy(bottom));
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
  paintFrame(style->black_gc);
  if (pixBuf) paintImage(style->fg_gc[GTK_WIDGET_STATE(drawable)]);
  shown = 0;
  if (activeTree && activeNode != kNone && SummaryTarget() == activeTree && SummaryAt(activeNode).Internal)
    paintShares();
  else if (geoData && activeTree && activeNode != kNone) paintRecords();
  gdk_window_invalidate_rect(drawable->window, nullptr, FALSE);
  statusChanged();
}

gboolean exposeMap(GtkWidget* widget, GdkEventExpose* event, gpointer) {
  exposeBuffer(widget, event, pixMap);
  return FALSE;
}

// Zoom and origin that show the whole map inside the widget, centred.
void fitNow() {
  double zoom = std::min(static_cast<double>(clientX - 2 * kFitMargin) / sizeX,
                         static_cast<double>(clientY - 2 * kFitMargin) / sizeY);
  mapW = std::clamp(static_cast<int>(sizeX * zoom), 1, kMaxSide);
  mapH = std::clamp(static_cast<int>(sizeY * zoom), 1, kMaxSide);
  originX = (clientX - mapW) / 2;
  originY = (clientY - mapH) / 2;
  startX = startY = 0;
  fitted = true;
}

gboolean configureMap(GtkWidget* widget, GdkEventConfigure* event, gpointer) {
  clientX = event->width;
  clientY = event->height;
  renewBuffer(widget, pixMap, clientX, clientY);
  if (fitted) {
    fitNow();
    if (geoData) prepare();
  }
  drawMap();
  return TRUE;
}

// Moves one coordinate of the origin by d, within [low, high]; a move toward a bound already reached is
// refused.
void dragAxis(int& origin, int d, int low, int high) {
  if (d > 0 && origin != high) origin = std::min(origin + d, high);
  if (d < 0 && origin != low) origin = std::max(origin + d, low);
}

// The origin within the bounds that keep kMargin pixels of the frame inside the widget.
void limitOrigin() {
  originX = std::clamp(originX, std::min(kMargin - mapW, clientX - kMargin), clientX - kMargin);
  originY = std::clamp(originY, std::min(kMargin - mapH, clientY - kMargin), clientY - kMargin);
}

gboolean dragMap(GtkWidget*, GdkEventMotion* event, gpointer) {
  if (!(event->state & GDK_BUTTON1_MASK)) {
    prevX = prevY = 0;
    return FALSE;
  }
  int x = static_cast<int>(event->x), y = static_cast<int>(event->y);
  if (prevX != 0 || prevY != 0) {
    dragAxis(originX, x - prevX, -(mapW - kMargin), clientX - kMargin);
    dragAxis(originY, y - prevY, -(mapH - kMargin), clientY - kMargin);
    fitted = false;
    drawMap();
  }
  prevX = x;
  prevY = y;
  return TRUE;
}

// Zooms by factor keeping the map point under widget position (px, py) in place.
void zoomAround(double factor, int px, int py) {
  int w = std::clamp(static_cast<int>(std::lround(mapW * factor)), kMinSide, kMaxSide);
  double f = static_cast<double>(w) / mapW;
  int h = std::clamp(static_cast<int>(std::lround(mapH * f)), 1, kMaxSide);
  if (w == mapW && h == mapH) return;
  originX = px - static_cast<int>(std::lround((px - originX) * (static_cast<double>(w) / mapW)));
  originY = py - static_cast<int>(std::lround((py - originY) * (static_cast<double>(h) / mapH)));
  mapW = w;
  mapH = h;
  fitted = false;
  limitOrigin();
  changeMap();
}

gboolean scrollMap(GtkWidget*, GdkEventScroll* event, gpointer) {
  int x = static_cast<int>(event->x), y = static_cast<int>(event->y);
  if (event->direction == GDK_SCROLL_UP) zoomAround(kZoomStep, x, y);
  else if (event->direction == GDK_SCROLL_DOWN) zoomAround(1 / kZoomStep, x, y);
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
  gtk_widget_add_events(drawable, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_SCROLL_MASK);
  g_signal_connect(drawable, "motion_notify_event", G_CALLBACK(dragMap), nullptr);
  g_signal_connect(drawable, "button_press_event", G_CALLBACK(pressMap), nullptr);
  g_signal_connect(drawable, "scroll_event", G_CALLBACK(scrollMap), nullptr);
}

void changeMap() {
  if (geoData) prepare();
  drawMap();
}

void forgetTerminals() {
  termTree = nullptr;
  termOfTaxon.clear();
}

void fitMap() {
  if (clientX <= 2 * kFitMargin || clientY <= 2 * kFitMargin) return;
  fitNow();
  changeMap();
}

void zoomMap(double factor) { zoomAround(factor, clientX / 2, clientY / 2); }

bool pointerOverMap() {
  if (!drawable || !GTK_WIDGET_REALIZED(drawable)) return false;
  int x = 0, y = 0;
  gtk_widget_get_pointer(drawable, &x, &y);
  return x >= 0 && y >= 0 && x < clientX && y < clientY;
}

int recordsShown() { return shown; }

namespace {

constexpr std::string_view kUnknownFormat = "image: unknown format";

// A decoded image as the toolkit draws it: 8 bits a channel, alpha only when some pixel needs it.
GdkPixbuf* toPixbuf(const image::Image& m) {
  bool alpha = !m.Opaque();
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, m.W(), m.H());
  if (!p) return nullptr;
  guchar* rows = gdk_pixbuf_get_pixels(p);
  int stride = gdk_pixbuf_get_rowstride(p), channels = alpha ? 4 : 3;
  for (int y = 0; y < m.H(); y++) {
    guchar* out = rows + static_cast<size_t>(y) * stride;
    for (int x = 0; x < m.W(); x++, out += channels) {
      if (m.Depth() == 8) {
        const uint8_t* in = m.Row8(y) + 4 * static_cast<size_t>(x);
        for (int c = 0; c < channels; c++) out[c] = in[c];
      } else {
        const uint16_t* in = m.Row16(y) + 4 * static_cast<size_t>(x);
        for (int c = 0; c < channels; c++) out[c] = static_cast<guchar>(in[c] >> 8);
      }
    }
  }
  return p;
}

}  // namespace

std::string setRaster(const char* fileName) {
  gchar* base = g_path_get_basename(fileName);
  std::string name = clipText(base);
  g_free(base);
  gchar* bytes = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(fileName, &bytes, &length, &error)) {
    std::string message = "cannot read the map image " + name + ": " + error->message;
    g_error_free(error);
    return message;
  }
  // PNG, JPEG and GIF go through ranmor's decoders, which refuse a damaged image (the toolkit's loader
  // fills a truncated one with grey and reports success); other formats through the toolkit's loader.
  auto decoded = image::Decode(std::span(reinterpret_cast<const uint8_t*>(bytes), length));
  g_free(bytes);
  GdkPixbuf* image = nullptr;
  if (decoded) {
    image = toPixbuf(*decoded);
    if (!image) return "cannot load the map image " + name + ": out of memory";
  } else if (decoded.error().msg != kUnknownFormat) {
    return "cannot load the map image " + name + ": " + decoded.error().msg;
  } else {
    image = gdk_pixbuf_new_from_file(fileName, &error);
    if (!image) {
      std::string message = "cannot load the map image " + name + ": " + (error ? error->message : "unknown error");
      if (error) g_error_free(error);
      return message;
    }
  }
  if (pixBuf) g_object_unref(pixBuf);
  pixBuf = image;
  if (scaled) g_object_unref(scaled);
  scaled = nullptr;
  sizeX = gdk_pixbuf_get_width(image);
  sizeY = gdk_pixbuf_get_height(image);
  mapW = sizeX;
  mapH = sizeY;
  originX = originY = startX = startY = 0;
  if (clientX > 2 * kFitMargin && clientY > 2 * kFitMargin) fitNow();
  changeMap();
  return "";
}

std::string exportMap(const std::string& path) {
  if (!pixMap) return "the map has not been drawn yet";
  GdkPixbuf* shot = gdk_pixbuf_get_from_drawable(nullptr, pixMap, nullptr, 0, 0, 0, 0, clientX, clientY);
  if (!shot) return "cannot read the map's picture";
  gchar* png = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  bool made = gdk_pixbuf_save_to_buffer(shot, &png, &size, "png", &error, nullptr);
  g_object_unref(shot);
  // Written whole to a temporary file that then replaces the target, so no half-written file remains.
  if (made) made = g_file_set_contents(path.c_str(), png, static_cast<gssize>(size), &error);
  g_free(png);
  if (made) return "";
  std::string message = error ? error->message : "cannot write the picture";
  if (error) g_error_free(error);
  return message;
}
