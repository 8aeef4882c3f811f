// Every call into GDAL and PROJ. Files are written by GDAL under a temporary name (sys::AtomicPath) and
// renamed over the target only when GDAL has closed them without a failure; GDAL's messages are caught on
// the way, never printed, and the first failure becomes the error.
#include "gis/gis.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include <cpl_error.h>
#include <gdal.h>
#include <geodesic.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include "gis/checked.h"
#include "sys/sys.h"

namespace gis {

namespace {

// The WGS 84 ellipsoid.
constexpr double kSemiMajor = 6378137, kFlattening = 1 / 298.257223563;
constexpr double kM2PerKm2 = 1e6;
constexpr int kEPSGLonLat = 4326;

void registerDrivers() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
}

// Collects the first failure GDAL reports on this thread while it lives (GDAL 3.6 closes datasets without
// returning a status, so a failed final write shows only here), and with the checked file system the
// writes that failed whether the driver noticed or not.
class Errors {
 public:
  Errors() { CPLPushErrorHandlerEx(&Errors::handler, this); }
  ~Errors() { CPLPopErrorHandler(); }
  Errors(const Errors&) = delete;
  Errors& operator=(const Errors&) = delete;
  bool Failed() const { return failed_ || WriteError() != 0; }
  // "write PATH: reason" with the system's words for a failed write, else GDAL's.
  sys::Error Error(const std::string& path, std::string_view fallback = "failed") const {
    std::string why = failed_ ? msg_ : std::string(fallback);
    if (WriteError() != 0) why = sys::ErrnoText(WriteError());
    return sys::Error{"write " + path + ": " + why};
  }

 private:
  static void CPL_STDCALL handler(CPLErr cls, CPLErrorNum, const char* msg) {
    auto* self = static_cast<Errors*>(CPLGetErrorHandlerUserData());
    if (cls < CE_Failure || self->failed_) return;
    self->failed_ = true;
    self->msg_ = msg ? msg : "";
  }
  bool failed_ = false;
  std::string msg_;
};

// EPSG:4326 with longitude first, as GIS files store it.
OGRSpatialReferenceH lonLat() {
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(srs, kEPSGLonLat);
  OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
  return srs;
}

struct SrsFree {
  void operator()(OGRSpatialReferenceH s) const { OSRRelease(s); }
};
using Srs = std::unique_ptr<std::remove_pointer_t<OGRSpatialReferenceH>, SrsFree>;

// Whether row r lies wholly past the south pole (with an even column count, the row of latitude -90).
bool pastPole(const raster::Raster& g, int64_t r) { return 2 * r >= g.Cols; }

double latOf(const raster::Raster& g, int64_t j) { return pastPole(g, j) ? -90 : g.North(j); }

// The area in m2 of one pixel of row r.
double cellArea(const raster::Raster& g, int64_t r) {
  static thread_local geod_geodesic geod = [] {
    geod_geodesic x;
    geod_init(&x, kSemiMajor, kFlattening);
    return x;
  }();
  double lats[4] = {latOf(g, r + 1), latOf(g, r + 1), latOf(g, r), latOf(g, r)};
  double lons[4] = {g.West(0), g.West(1), g.West(1), g.West(0)};
  double area = 0;
  geod_polygonarea(&geod, lats, lons, 4, &area, nullptr);
  return area;
}

OGRGeometryH ring(const raster::Raster& g, const Ring& r) {
  OGRGeometryH lr = OGR_G_CreateGeometry(wkbLinearRing);
  for (const Vertex& v : r) OGR_G_AddPoint_2D(lr, g.West(v.I), latOf(g, v.J));
  OGR_G_AddPoint_2D(lr, g.West(r[0].I), latOf(g, r[0].J));
  return lr;
}

OGRGeometryH multiPolygon(const raster::Raster& g, std::span<const raster::PixelIndex> pixels) {
  std::vector<std::pair<int64_t, int64_t>> cells;
  cells.reserve(pixels.size());
  for (raster::PixelIndex p : pixels)
    if (!pastPole(g, p / g.Cols)) cells.emplace_back(p % g.Cols, p / g.Cols);
  OGRGeometryH mp = OGR_G_CreateGeometry(wkbMultiPolygon);
  for (const Polygon& poly : Dissolve(cells)) {
    OGRGeometryH pg = OGR_G_CreateGeometry(wkbPolygon);
    OGR_G_AddGeometryDirectly(pg, ring(g, poly.Shell));
    for (const Ring& h : poly.Holes) OGR_G_AddGeometryDirectly(pg, ring(g, h));
    OGR_G_AddGeometryDirectly(mp, pg);
  }
  return mp;
}

const char* driverName(Format f) {
  switch (f) {
    case Format::GPKG: return "GPKG";
    case Format::GeoJSON: return "GeoJSON";
    default: return "GTiff";
  }
}

// Creates a vector dataset at p's temporary name.
sys::Result<GDALDatasetH> createVector(const sys::AtomicPath& p, Format f) {
  registerDrivers();
  ResetWriteError();
  Errors errs;
  GDALDriverH drv = GDALGetDriverByName(driverName(f));
  GDALDatasetH ds = drv ? GDALCreate(drv, Checked(p.Temp()).c_str(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr;
  if (!ds) return std::unexpected(errs.Error(p.Path(), "cannot create the file"));
  return ds;
}

OGRLayerH createLayer(GDALDatasetH ds, const char* name, OGRwkbGeometryType type,
                      std::initializer_list<std::pair<const char*, OGRFieldType>> fields) {
  Srs srs(lonLat());
  OGRLayerH l = GDALDatasetCreateLayer(ds, name, srs.get(), type, nullptr);
  if (!l) return nullptr;
  for (const auto& [fname, ftype] : fields) {
    OGRFieldDefnH fd = OGR_Fld_Create(fname, ftype);
    const OGRErr e = OGR_L_CreateField(l, fd, TRUE);
    OGR_Fld_Destroy(fd);
    if (e != OGRERR_NONE) return nullptr;
  }
  return l;
}

// Closes a dataset; the failures of its last writes show in errs.
void closeDataset(GDALDatasetH& ds) {
  if (ds) GDALClose(ds);
  ds = nullptr;
}

}  // namespace

int64_t Rows(const raster::Raster& grid) { return (int64_t{grid.Cols} + 1) / 2; }

double AreaKm2(const raster::Raster& grid, std::span<const raster::PixelIndex> pixels) {
  // Pixels of one row are alike: count them by row, then one pixel's area per row.
  std::unordered_map<int64_t, int64_t> perRow;
  for (raster::PixelIndex p : pixels)
    if (!pastPole(grid, p / grid.Cols)) perRow[p / grid.Cols]++;
  std::vector<std::pair<int64_t, int64_t>> rows(perRow.begin(), perRow.end());
  std::sort(rows.begin(), rows.end());  // a fixed order of the sum, so that a set has one area
  double sum = 0;
  for (const auto& [r, n] : rows) sum += static_cast<double>(n) * cellArea(grid, r);
  return sum / kM2PerKm2;
}

// ---- vector files

struct VectorWriter::State {
  std::unique_ptr<sys::AtomicPath> path;
  const raster::Raster* grid = nullptr;
  Format format = Format::GPKG;
  GDALDatasetH ds = nullptr;
  OGRLayerH ranges = nullptr, records = nullptr;
  bool transaction = false;
};

VectorWriter::VectorWriter(std::unique_ptr<State> s) : s_(std::move(s)) {}

VectorWriter::~VectorWriter() {
  if (s_->ds) {
    Errors quiet;  // a file given up: its close may fail, nobody asks
    closeDataset(s_->ds);
  }
}

sys::Result<std::unique_ptr<VectorWriter>> VectorWriter::Create(const std::string& path, Format f,
                                                                const raster::Raster& grid) {
  auto p = sys::AtomicPath::Create(path);
  if (!p) return std::unexpected(p.error());
  auto s = std::make_unique<State>();
  s->path = std::move(*p);
  s->grid = &grid;
  s->format = f == Format::GeoJSON ? Format::GeoJSON : Format::GPKG;
  auto ds = createVector(*s->path, s->format);
  if (!ds) return std::unexpected(ds.error());
  s->ds = *ds;
  std::unique_ptr<VectorWriter> w(new VectorWriter(std::move(s)));
  Errors errs;
  State& st = *w->s_;
  st.ranges = createLayer(st.ds, "ranges", wkbMultiPolygon,
                          {{"tree", OFTString}, {"reconstruction", OFTString}, {"node", OFTString},
                           {"event", OFTString}, {"kept", OFTString}, {"pixels", OFTInteger64},
                           {"area_km2", OFTReal}});
  if (st.ranges && st.format == Format::GPKG)
    st.records = createLayer(st.ds, "records", wkbPoint, {{"taxon", OFTString}, {"catalog", OFTString}});
  if (!st.ranges || (st.format == Format::GPKG && !st.records))
    return std::unexpected(errs.Error(path, "cannot create a layer"));
  // One transaction for the whole file: a GeoPackage commits once instead of once per feature.
  if (st.format == Format::GPKG) {
    if (GDALDatasetStartTransaction(st.ds, FALSE) != OGRERR_NONE)
      return std::unexpected(errs.Error(path, "cannot start a transaction"));
    st.transaction = true;
  }
  return w;
}

sys::Result<void> VectorWriter::AddRange(const Range& r) {
  Errors errs;
  OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(s_->ranges));
  OGR_F_SetFieldString(f, 0, r.Tree.c_str());
  OGR_F_SetFieldString(f, 1, r.Recons.c_str());
  OGR_F_SetFieldString(f, 2, r.Node.c_str());
  OGR_F_SetFieldString(f, 3, r.Event.c_str());
  OGR_F_SetFieldString(f, 4, r.Kept.c_str());
  OGR_F_SetFieldInteger64(f, 5, static_cast<GIntBig>(r.Pixels.size()));
  OGR_F_SetFieldDouble(f, 6, AreaKm2(*s_->grid, r.Pixels));
  OGR_F_SetGeometryDirectly(f, multiPolygon(*s_->grid, r.Pixels));
  const OGRErr e = OGR_L_CreateFeature(s_->ranges, f);
  OGR_F_Destroy(f);
  if (e != OGRERR_NONE || errs.Failed()) return std::unexpected(errs.Error(s_->path->Path()));
  return {};
}

sys::Result<void> VectorWriter::AddRecords(std::span<const Record> recs) {
  if (!s_->records) return {};
  Errors errs;
  for (const Record& r : recs) {
    OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(s_->records));
    OGR_F_SetFieldString(f, 0, r.Taxon.c_str());
    OGR_F_SetFieldString(f, 1, r.Catalog.c_str());
    OGRGeometryH pt = OGR_G_CreateGeometry(wkbPoint);
    OGR_G_SetPoint_2D(pt, 0, r.Lon, r.Lat);
    OGR_F_SetGeometryDirectly(f, pt);
    const OGRErr e = OGR_L_CreateFeature(s_->records, f);
    OGR_F_Destroy(f);
    if (e != OGRERR_NONE || errs.Failed()) return std::unexpected(errs.Error(s_->path->Path()));
  }
  return {};
}

sys::Result<void> VectorWriter::Commit() {
  Errors errs;
  if (s_->transaction && GDALDatasetCommitTransaction(s_->ds) != OGRERR_NONE) {
    closeDataset(s_->ds);
    return std::unexpected(errs.Error(s_->path->Path()));
  }
  closeDataset(s_->ds);
  if (errs.Failed()) return std::unexpected(errs.Error(s_->path->Path()));
  return s_->path->Commit();
}

// ---- rasters

namespace {

// Writes a GeoTIFF of the grid with one band per description, each band's values put by fill into a
// buffer of Cols x Rows values of type T (zeroed before each band).
template <class T, class Fill>
sys::Result<void> writeBands(const std::string& path, const raster::Raster& grid, GDALDataType type,
                             const std::vector<std::string>& descriptions, Fill fill) {
  // A TIFF counts its bands in 16 bits, and GDAL makes none of no bands.
  if (auto ok = CheckBands(path, descriptions.size()); !ok) return ok;
  auto p = sys::AtomicPath::Create(path);
  if (!p) return std::unexpected(p.error());
  registerDrivers();
  ResetWriteError();
  Errors errs;
  const int cols = grid.Cols, rows = static_cast<int>(Rows(grid));
  // Bands one after another (a band is written whole), deflated in tiles at the fastest level: the bands
  // are mostly empty, and the default level takes twice the time for a file 5% smaller.
  const char* options[] = {"COMPRESS=DEFLATE", "ZLEVEL=1", "TILED=YES", "INTERLEAVE=BAND", "BIGTIFF=IF_SAFER", nullptr};
  GDALDriverH drv = GDALGetDriverByName("GTiff");
  GDALDatasetH ds = drv ? GDALCreate(drv, Checked((*p)->Temp()).c_str(), cols, rows, static_cast<int>(descriptions.size()),
                                     type, const_cast<char**>(options))
                        : nullptr;
  if (!ds) return std::unexpected(errs.Error(path, "cannot create the file"));
  double gt[6] = {-180, grid.Resol, 0, 90, 0, -grid.Resol};
  GDALSetGeoTransform(ds, gt);
  Srs srs(lonLat());
  GDALSetSpatialRef(ds, srs.get());
  std::vector<T> buf(static_cast<size_t>(cols) * static_cast<size_t>(rows));
  for (size_t b = 0; b < descriptions.size() && !errs.Failed(); b++) {
    std::fill(buf.begin(), buf.end(), T{});
    fill(b, buf);
    GDALRasterBandH band = GDALGetRasterBand(ds, static_cast<int>(b) + 1);
    GDALSetDescription(band, descriptions[b].c_str());
    if (GDALRasterIO(band, GF_Write, 0, 0, cols, rows, buf.data(), cols, rows, type, 0, 0) != CE_None) break;
    GDALFlushRasterCache(band);  // one band in memory at a time, not as many as GDAL's cache would take
  }
  GDALClose(ds);
  if (errs.Failed()) return std::unexpected(errs.Error(path));
  return (*p)->Commit();
}

// The place of a pixel in a band buffer; none past the last row.
std::optional<size_t> slot(const raster::Raster& grid, raster::PixelIndex p) {
  if (p < 0 || p / grid.Cols >= Rows(grid)) return std::nullopt;
  return static_cast<size_t>(p);
}

}  // namespace

sys::Result<void> WriteMasks(const std::string& path, const raster::Raster& grid, std::span<const Range> ranges) {
  std::vector<std::string> names;
  for (const Range& r : ranges) names.push_back(r.Node);
  return writeBands<uint8_t>(path, grid, GDT_Byte, names, [&](size_t b, std::vector<uint8_t>& buf) {
    for (raster::PixelIndex p : ranges[b].Pixels)
      if (auto k = slot(grid, p)) buf[*k] = 1;
  });
}

sys::Result<void> WriteShares(const std::string& path, Format f, const raster::Raster& grid,
                              std::span<const Shares> nodes) {
  if (f == Format::GTiff) {
    std::vector<std::string> names;
    for (const Shares& s : nodes) names.push_back(s.Node);
    return writeBands<float>(path, grid, GDT_Float32, names, [&](size_t b, std::vector<float>& buf) {
      for (const auto& [p, v] : nodes[b].Values)
        if (auto k = slot(grid, p)) buf[*k] = static_cast<float>(v);
    });
  }
  auto p = sys::AtomicPath::Create(path);
  if (!p) return std::unexpected(p.error());
  auto made = createVector(**p, f);
  if (!made) return std::unexpected(made.error());
  GDALDatasetH ds = *made;
  Errors errs;
  OGRLayerH l = createLayer(ds, "shares", wkbPolygon, {{"node", OFTString}, {"share", OFTReal}});
  const bool tx = l && f == Format::GPKG && GDALDatasetStartTransaction(ds, FALSE) == OGRERR_NONE;
  for (size_t n = 0; l && n < nodes.size() && !errs.Failed(); n++) {
    for (const auto& [px, v] : nodes[n].Values) {
      const int64_t c = px % grid.Cols, r = px / grid.Cols;
      if (pastPole(grid, r)) continue;
      OGRFeatureH feat = OGR_F_Create(OGR_L_GetLayerDefn(l));
      OGR_F_SetFieldString(feat, 0, nodes[n].Node.c_str());
      OGR_F_SetFieldDouble(feat, 1, v);
      OGRGeometryH pg = OGR_G_CreateGeometry(wkbPolygon);
      OGR_G_AddGeometryDirectly(pg, ring(grid, {{c, r + 1}, {c + 1, r + 1}, {c + 1, r}, {c, r}}));
      OGR_F_SetGeometryDirectly(feat, pg);
      const OGRErr e = OGR_L_CreateFeature(l, feat);
      OGR_F_Destroy(feat);
      if (e != OGRERR_NONE) break;
    }
  }
  if (tx) GDALDatasetCommitTransaction(ds);
  GDALClose(ds);
  if (!l || errs.Failed()) return std::unexpected(errs.Error(path, "cannot create a layer"));
  return (*p)->Commit();
}

}  // namespace gis
