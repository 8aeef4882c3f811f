// The program's side of module.h: finding and loading the module.
#include "gis/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>

#ifdef RANMOR_GIS_LINKED
// Hands the program one shared table of GIS writer functions and forwards its calls through it.
// Writers::Get runs load once: a linked build takes the table straight from the entry function,
// while any other build opens a shared library and checks its table first. Writers and the Vectors
// it creates keep a pointer to that table, so the library is never closed.
extern "C" const gis::Entry* ranmor_gis_entry();  // the writers are linked in (sanitized builds)
#endif

namespace gis {

namespace {

#ifdef RANMOR_GIS_LINKED
sys::Result<const Entry*> load() { return ranmor_gis_entry(); }
#else
// The folder of the running program's file.
std::string ownFolder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // readlink adds no terminating zero and cuts a long path silently, so a result that fills the
  // buffer counts as a failure.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  std::string p(buf, static_cast<size_t>(n));
  const size_t slash = p.rfind('/');
  // "/usr/bin/ranmor" gives "/usr/bin"; a program directly in the root gives an empty string.
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

sys::Result<const Entry*> load() {
  // Beside the program as built or installed (RANMOR_GIS_MODULE_REL from the program's folder), then where
  // it was installed.
  std::string tried, why;
  for (std::string path : {ownFolder() + "/" RANMOR_GIS_MODULE_REL, std::string(RANMOR_GIS_MODULE_ABS)}) {
    if (path.front() != '/' || ::access(path.c_str(), F_OK) != 0) {
      tried += (tried.empty() ? "" : ", ") + path;
      continue;
    }
    // RTLD_NOW makes an unresolved function fail here rather than at its first call in the middle
    // of a write.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A file that exists but will not load ends the search; only an absent one leads on to the
    // next path.
    if (!h) {
      const char* e = ::dlerror();
      return sys::Fail("cannot load the GIS writers: " + std::string(e ? e : path));
    }
    auto entry = reinterpret_cast<const Entry* (*)()>(::dlsym(h, RANMOR_GIS_ENTRY));
    const Entry* e = entry ? entry() : nullptr;
    // Size is compared first, so Version is read only from a table of the expected size.
    if (!e || e->Size != static_cast<int>(sizeof(Entry)) || std::string(e->Version) != RANMOR_VERSION)
      return sys::Fail("cannot load the GIS writers: " + path + " is not the module of ranmor " RANMOR_VERSION);
    return e;  // loaded for the rest of the process
  }
  return sys::Fail("cannot load the GIS writers: the module is missing (looked for " + tried + ")");
}
#endif

}  // namespace

sys::Result<const Writers*> Writers::Get() {
  static std::once_flag once;
  // A placeholder: call_once replaces it before any caller reads it. A failure is kept too, so
  // later calls return the same error without another search.
  static sys::Result<const Writers*> got = sys::Fail("");
  std::call_once(once, [] {
    auto e = load();
    if (e)
      got = new Writers(*e);  // lives as long as the module
    else
      got = std::unexpected(e.error());
  });
  return got;
}

// Runs with or without a Commit before it, so the writer is handed back on every path.
Writers::Vector::~Vector() { e_->Drop(w_); }

sys::Result<void> Writers::Vector::AddRange(const Range& r) { return e_->AddRange(w_, r); }

sys::Result<void> Writers::Vector::AddRecords(std::span<const Record> recs) { return e_->AddRecords(w_, recs); }

sys::Result<void> Writers::Vector::Commit() { return e_->Commit(w_); }

sys::Result<std::unique_ptr<Writers::Vector>> Writers::CreateVector(const std::string& path, Format f,
                                                                    const raster::Raster& grid) const {
  auto w = e_->CreateVector(path, f, grid);
  if (!w) return std::unexpected(w.error());
  // The Vector now owns the writer. Its constructor is private, which rules out make_unique.
  return std::unique_ptr<Vector>(new Vector(e_, *w));
}

sys::Result<void> Writers::WriteMasks(const std::string& path, const raster::Raster& grid,
                                      std::span<const Range> ranges) const {
  return e_->WriteMasks(path, grid, ranges);
}

sys::Result<void> Writers::WriteShares(const std::string& path, Format f, const raster::Raster& grid,
                                       std::span<const Shares> nodes) const {
  return e_->WriteShares(path, f, grid, nodes);
}

}  // namespace gis
