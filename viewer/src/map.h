// The map view: a world map with the records of the selected node's taxa.
#pragma once
#include <gtk/gtk.h>

#include <string>

#include "tree.h"

// Builds the map's drawing area inside parent.
void initMap(GtkWidget* parent);
// Places every record on the map and repaints it.
void changeMap();
// Loads an equirectangular world image as the map's background and fits it to the view. A file that
// cannot be read, or that the loader reads only partly or not at all, changes nothing: the message says
// why. "" on success.
std::string setRaster(const char* fileName);
// Whether the node with Index index is node itself or one of its ancestors in tree.
bool isAnc(const Tree& tree, int node, int index);
// Forgets the terminals found for the taxa; to be called before the shown data is replaced.
void forgetTerminals();
// Scales the map so that it fits the view whole, centred; a resize keeps it fitted until the map is
// moved or zoomed.
void fitMap();
// Zooms by factor around the centre of the view.
void zoomMap(double factor);
// Whether the pointer lies over the map.
bool pointerOverMap();
// How many records the last redraw marked.
int recordsShown();
// Writes the map as shown to path as PNG; "" on success, else the reason.
std::string exportMap(const std::string& path);
