// The module's side of module.h: the writers of gis.cpp behind one table.
#include "gis/module.h"

namespace {

// Publishes the GIS writers as one constant table, reached through a single exported function.
// createVector hands out a raw writer, which the add and commit entries take and the delete entry
// ends.
sys::Result<gis::VectorWriter*> createVector(const std::string& path, gis::Format f, const raster::Raster& grid) {
  auto w = gis::VectorWriter::Create(path, f, grid);
  if (!w) return std::unexpected(w.error());
  // From here the caller owns the writer and ends it through the table.
  return w->release();
}

const gis::Entry kEntry = {
    sizeof(gis::Entry),
    RANMOR_VERSION,
    createVector,
    [](gis::VectorWriter* w, const gis::Range& r) { return w->AddRange(r); },
    [](gis::VectorWriter* w, std::span<const gis::Record> recs) { return w->AddRecords(recs); },
    [](gis::VectorWriter* w) { return w->Commit(); },
    [](gis::VectorWriter* w) { delete w; },
    gis::WriteMasks,
    gis::WriteShares,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const gis::Entry* ranmor_gis_entry() { return &kEntry; }
