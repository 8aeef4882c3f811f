// The tree view: the shown tree as a cladogram, its selected node and the events of the reconstruction
// on display.
#pragma once
#include <gtk/gtk.h>

#include "tree.h"

extern Tree* activeTree;  // the tree on display, none before the data is loaded
extern int activeNode;    // Index of the selected node, kNone for none

// Builds the tree's drawing area inside parent.
void initTree(GtkWidget* parent);
// Shows tree: a new tree resets the view and selects its root; then lays it out and repaints.
void changeTree(Tree* tree);
// Repaints the view.
void drawTree();
// The view's keys; true when the key was used.
bool keyTree(const GdkEventKey* event);
