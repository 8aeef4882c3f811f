// Package-internal: the file system GDAL writes through, so that every failed write is seen even where a
// driver does not check its writes (the GeoJSON driver does not).
#pragma once
#include <string>

namespace gis {

// The name under which GDAL reaches path through the checked file system (installed on first use).
std::string Checked(const std::string& path);

// The error number of the first write or close that failed through the checked file system since the last
// ResetWriteError; 0 when none failed.
int WriteError();
void ResetWriteError();

}  // namespace gis
