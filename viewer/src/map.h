// The map view: a world map with the records of the selected node's taxa.
#pragma once
#include <gtk/gtk.h>

#include "tree.h"

// Builds the map's drawing area inside parent.
void initMap(GtkWidget* parent);
// Places every record on the map and repaints it.
void changeMap();
// Loads an equirectangular world image as the map's background; a file that fails to load changes nothing.
void setRaster(const char* fileName);
// Whether the node with Index index is node itself or one of its ancestors in tree.
bool isAnc(const Tree& tree, int node, int index);
