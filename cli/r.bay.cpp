// r.bay: the occupied pixels of the records and the taxa's presence in them, as the geography and the
// areas files of BayArea.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands.h"
#include "raster/raster.h"

namespace {

int run(cmdapp::Command& cmd, const std::vector<std::string>& args) {
  if (args.empty()) return cmdapp::Failure(cmd, "expecting output file");
  const std::string& base = args[0];
  // "", "d/" or "d/." would write the hidden files .geo.txt and .areas.txt.
  const std::string_view last = std::string_view(base).substr(base.rfind('/') + 1);
  if (last.empty() || last == "." || last == "..")
    return cmdapp::Failure(cmd, fmt::format("base name {} names no file: give one such as beeches or out/beeches",
                                            sys::Quoted(base)));
  refuseOptionsAfter(cmd, args, "base name");
  if (auto ok = raster::CheckGrid(opt.numCols, 0); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  auto data = loadData();
  if (!data) return cmdapp::Failure(cmd, data.error().msg);
  const raster::Raster ras = raster::Rasterize(*data, static_cast<int>(opt.numCols), 0);

  // Pixel numbers grow by row from the north and by column from the west within a row, so the
  // occupied pixels in number order are the grid scanned row by row.
  std::vector<std::pair<raster::PixelIndex, int>> pixels(ras.Pixel.begin(), ras.Pixel.end());
  std::sort(pixels.begin(), pixels.end());

  // The two files are one answer: both are written, synced and closed before either replaces the file of
  // its name, and an interruption waits until both are in place, so a failure (a folder in the way, a
  // full disk) or Control+C leaves the old pair as it was. Names that lead to one file (a link) would
  // leave only the areas file there.
  const std::string geoName = base + ".geo.txt", areasName = base + ".areas.txt";
  if (auto ok = sys::DistinctOutputs({geoName, areasName}); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  auto geo = sys::AtomicFile::Create(geoName);
  if (!geo) return cmdapp::Failure(cmd, geo.error().msg);
  auto areas = sys::AtomicFile::Create(areasName);
  if (!areas) return cmdapp::Failure(cmd, areas.error().msg);
  {
    sys::Output& out = (*geo)->Out();
    out.Write("# 0.0\n");
    char line[128];
    for (const auto& [px, bit] : pixels) {
      const raster::PixelIndex row = px / ras.Cols, col = px % ras.Cols;
      const double lat = 90 - (static_cast<double>(row) * ras.Resol + ras.Resol / 2);
      const double lon = static_cast<double>(col) * ras.Resol + ras.Resol / 2 - 180;
      const int n = std::snprintf(line, sizeof line, "%.4f %.4f\n", lat, lon);
      out.Write(std::string_view(line, static_cast<size_t>(n)));
    }
  }
  {
    sys::Output& out = (*areas)->Out();
    out.Write(std::to_string(data->Ls.size()) + " " + std::to_string(pixels.size()) + "\n");
    std::string line;
    for (const auto& tx : data->Ls) {
      const raster::Taxon* t = ras.Taxon(tx->Name);
      line = tx->Name;
      line.push_back('\t');
      for (const auto& [px, bit] : pixels) line.push_back(t->Obs.IsOn(bit) ? '1' : '0');
      line.push_back('\n');
      out.Write(line);
    }
  }
  if (auto ok = sys::AtomicFile::CommitAll({geo->get(), areas->get()}); !ok)
    return cmdapp::Failure(cmd, ok.error().msg);
  return 0;
}

}  // namespace

cmdapp::Command* RBayCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine = "r.bay [-c|--columns number] <name>";
  c->Short = "export to BayArea";
  c->Long = R"(
R.bay exports the current data set to the file base-name.areas.txt, a
presence-absence matrix of taxa by pixels, and to base-name.geo.txt, the
geographic position of the centre of each pixel. These are the input files
of BayArea.

Options are:

    -c number
    --columns number
      Sets the number of columns of the raster. The default value is 360,
      a grid of 1 by 1 degree pixels.

    <name>
      The base name of the output files.
	)";
  c->Flag.Int(&opt.numCols, "columns", 360);
  c->Flag.Int(&opt.numCols, "c", 360);
  return c;
}
