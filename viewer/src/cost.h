// The cost of a reconstruction as `ranmor ev.eval` gives it with its default options (360 columns,
// fill 2, every event cost 1, no range-size terms, no branch lengths): the data folder read again by
// ranmor's own readers and rasterised, the viewer's events applied to ranmor's initial reconstruction of
// the same tree, every node re-evaluated once.
#pragma once
#include <expected>
#include <string>

#include "events.h"

// Reads records.tab and trees.tab of the current directory for the costs, replacing what was read
// before; "" on success, else why no cost can be given.
std::string LoadCosts();
// The cost of rec, computed on first request and kept; else why it cannot be given.
[[nodiscard]] std::expected<double, std::string> CostOf(const Recons& rec);
