// The two tables of a data folder as the viewer read them. The costs and the summary are computed from
// these bytes, later and by ranmor's readers, so that they are of the data shown even when the files
// change or vanish meanwhile.
#pragma once
#include <cstdio>
#include <expected>
#include <string>

struct FolderTables {
  std::string Records;  // records.tab
  std::string Trees;    // trees.tab
};

// The whole of the file name, a table to read; else why not, as "cannot open NAME: reason" or "cannot read
// NAME: reason" with the name clipped. Only a regular file is read: a named pipe or a device is refused at
// once, since reading one would wait, or never end.
[[nodiscard]] std::expected<std::string, std::string> ReadFile(const std::string& name);

// The rest of f, whole; else the reason reading stopped.
[[nodiscard]] std::expected<std::string, std::string> ReadAll(std::FILE* f);

// A stream over text for the table readers, which the caller closes; nullptr when none can be made.
std::FILE* OpenText(const std::string& text);
