// The state the main window owns and both views read.
#pragma once
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include "biogeo.h"
#include "events.h"
#include "tree.h"

extern std::optional<Taxa> geoData;   // the taxon records of the data folder, none until read
extern std::optional<Trees> treeData;  // the trees of the data folder, none until read
extern Recons* activeRec;             // the reconstruction on display, none until one is chosen

// The off-screen buffers of the two views: an exposure copies the exposed part of the buffer to the
// widget; a resize replaces the buffer with one of the widget's new size (at least 1 x 1).
void exposeBuffer(GtkWidget* widget, GdkEventExpose* event, GdkPixmap* buffer);
void renewBuffer(GtkWidget* widget, GdkPixmap*& buffer, int width, int height);

// Text from a table as the toolkit can show it: NUL bytes and bytes that are not UTF-8 become U+FFFD.
std::string showText(std::string_view text);

// Called by the views after every redraw of the map: the status bar follows what they show.
void statusChanged();
