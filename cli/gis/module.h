// The GIS writers as the ranmor program reaches them: from a module loaded on first use, so that GDAL and
// PROJ, and the hundred libraries they bring, load only in a command that writes a GIS file (every other
// command starts in milliseconds instead of a tenth of a second).
#pragma once
#include <memory>
#include <span>
#include <string>

#include "gis/gis.h"
#include "raster/raster.h"
#include "sys/error.h"

namespace gis {

// What the module gives, as one table; the program and the module are built from this header together.
struct Entry {
  int Size;             // sizeof(Entry)
  const char* Version;  // the program's version: a module of another build is refused
  sys::Result<VectorWriter*> (*CreateVector)(const std::string& path, Format f, const raster::Raster& grid);
  sys::Result<void> (*AddRange)(VectorWriter* w, const Range& r);
  sys::Result<void> (*AddRecords)(VectorWriter* w, std::span<const Record> recs);
  sys::Result<void> (*Commit)(VectorWriter* w);
  void (*Drop)(VectorWriter* w);
  sys::Result<void> (*WriteMasks)(const std::string& path, const raster::Raster& grid, std::span<const Range> ranges);
  sys::Result<void> (*WriteShares)(const std::string& path, Format f, const raster::Raster& grid,
                                   std::span<const Shares> nodes);
};

// The module's one symbol.
#define RANMOR_GIS_ENTRY "ranmor_gis_entry"

// The writers of gis.h through the module. The module is looked for in the library folder of an installed
// program (relative to the program's own file, then where it was installed); nothing from the
// environment or the command line changes where.
class Writers {
 public:
  // The module, loaded on the first call (safe from several threads), or why it cannot be:
  // "cannot load the GIS writers: REASON".
  [[nodiscard]] static sys::Result<const Writers*> Get();

  // A vector file being written, as VectorWriter: nothing is at the path until Commit succeeds.
  class Vector {
   public:
    ~Vector();
    Vector(const Vector&) = delete;
    Vector& operator=(const Vector&) = delete;
    [[nodiscard]] sys::Result<void> AddRange(const Range& r);
    [[nodiscard]] sys::Result<void> AddRecords(std::span<const Record> recs);
    [[nodiscard]] sys::Result<void> Commit();

   private:
    friend class Writers;
    Vector(const Entry* e, VectorWriter* w) : e_(e), w_(w) {}
    const Entry* e_;
    VectorWriter* w_;
  };

  [[nodiscard]] sys::Result<std::unique_ptr<Vector>> CreateVector(const std::string& path, Format f,
                                                                  const raster::Raster& grid) const;
  [[nodiscard]] sys::Result<void> WriteMasks(const std::string& path, const raster::Raster& grid,
                                             std::span<const Range> ranges) const;
  [[nodiscard]] sys::Result<void> WriteShares(const std::string& path, Format f, const raster::Raster& grid,
                                              std::span<const Shares> nodes) const;

 private:
  explicit Writers(const Entry* e) : e_(e) {}
  const Entry* e_;
};

}  // namespace gis
