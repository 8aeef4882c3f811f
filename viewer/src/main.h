// The state the main window owns and both views read.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "biogeo.h"
#include "events.h"
#include "tree.h"

extern std::optional<Taxa> geoData;   // the taxon records of the data folder, none until read
extern std::optional<Trees> treeData;  // the trees of the data folder, none until read
extern Recons* activeRec;             // the reconstruction on display, none until one is chosen

// Text from a table as the toolkit can show it: NUL bytes and bytes that are not UTF-8 become U+FFFD.
std::string showText(std::string_view text);
