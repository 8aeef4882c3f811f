// The cost of a reconstruction as `ranmor ev.eval` gives it with its default options (360 columns,
// fill 2, every event cost 1, no range-size terms, no branch lengths): the data folder's tables, as the
// window read them, read again by ranmor's own readers and rasterised, the viewer's events applied to
// ranmor's initial reconstruction of the same tree, every node re-evaluated once.
#pragma once
#include <expected>
#include <memory>
#include <string>

#include "events.h"
#include "folder.h"

// Forgets the costs known; the next request reads the folder's tables anew from tables (rasterising a
// large folder takes a while, so it waits until a cost is wanted).
void SetCostTables(std::shared_ptr<const FolderTables> tables);
// Forgets the costs computed so far: a later table may have changed reconstructions in place.
void ForgetCosts();
// The cost of rec, computed on first request and kept; else why it cannot be given.
[[nodiscard]] std::expected<double, std::string> CostOf(const Recons& rec);
