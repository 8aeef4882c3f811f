// The tree view: the shown tree as a cladogram, its selected node and the events of the reconstruction
// on display.
#pragma once
#include <gtk/gtk.h>

#include <string>

#include "tree.h"

extern Tree* activeTree;  // the tree on display, none before the data is loaded
extern int activeNode;    // Index of the selected node, kNone for none

// Builds the tree's drawing area and its scroll bars inside parent.
void initTree(GtkWidget* parent);
// Shows tree: a new tree resets the view and selects its root; then lays it out and repaints. A tree
// shown for the first time gets steps that fit it to the view as far as its labels stay readable.
void changeTree(Tree* tree);
// Repaints the view.
void drawTree();
// The view's keys; true when the key was used.
bool keyTree(const GdkEventKey* event);
// Selects the node with that Index of the shown tree, scrolls it into view and redraws the map.
void showNode(int index);
// Shows no tree and frees the labels of trees, which are about to be replaced.
void forgetTrees(Trees& trees);
// Writes the shown tree as SVG to path; "" on success, else the reason.
std::string exportTree(const std::string& path);
