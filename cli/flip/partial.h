// Shards of a seeded search and their partial results. The work of a run is the list of (tree, worker)
// pairs, trees in table order and workers in order within a tree; shard K of M searches one contiguous
// part of it and writes, for every tree it touches, the list its workers' answers fold into, with what a
// merge must check. Folding the shards' lists in shard order by the collector's rule gives exactly the
// lists of the whole run, because under a seed each pair draws its own stream.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flip/flip.h"
#include "raster/raster.h"
#include "sys/error.h"
#include "sys/sys.h"

namespace flip {

// The first line of every partial result; the number counts changes of the layout.
inline constexpr std::string_view kPartMagic = "ranmor partial result 1";

// A 64-bit FNV-1a digest: fingerprints of inputs and the check of a partial result's body. It tells
// accidents apart (another file, a cut copy), not forgeries.
class Digest {
 public:
  void Add(std::string_view bytes);
  uint64_t Value() const { return h_; }
  std::string Hex() const;

 private:
  uint64_t h_ = 0xcbf29ce484222325ULL;
};

// The digest of a file's bytes.
[[nodiscard]] sys::Result<uint64_t> HashFile(const std::string& path);
// The digest of a raster as the search sees it: its grid, its occupied pixels and every taxon's sets.
uint64_t HashRaster(const raster::Raster& r);

// Pairs first .. last - 1 of shard k of m (1 <= k <= m) over pairs pairs: near-equal contiguous parts.
std::pair<int64_t, int64_t> ShardRange(int64_t pairs, int k, int m);

// Parses "K/M" (1 <= K <= M); the error is the message to print.
[[nodiscard]] sys::Result<std::pair<int, int>> ParseShard(std::string_view s);

// What a partial result says about the run that made it. Parts merge only when all but the shard agree.
struct RunInfo {
  std::string Version;
  uint64_t Seed = 0;
  int Shard = 1, Shards = 1;
  int64_t Trees = 0, Procs = 1;  // of the whole run: Trees * Procs pairs
  std::string Options;           // the options that change results, in a fixed form
  std::string Inputs;            // fingerprints of records, trees and raster
  bool operator==(const RunInfo&) const = default;
};

// The pairs of the shard a RunInfo names.
std::pair<int64_t, int64_t> ShardRange(const RunInfo& info);

// One answer of a partial result: as the fold compares it, and its rows of the reconstruction table.
struct PartAnswer {
  Stored Answer;
  std::string Rows;
  double Cost() const { return Answer.Cost(); }
  bool IsDiff(const PartAnswer& b) const { return Answer.IsDiff(b.Answer); }
};

// One tree of a partial result: the fold of workers First .. Last - 1 of the tree at position Tree.
struct PartTree {
  int64_t Tree = 0;
  int First = 0, Last = 0;
  std::vector<PartAnswer> List;
};

// Writes a partial result: the header at once, a block per tree as each comes, the check at the end.
class PartWriter {
 public:
  PartWriter(sys::Output& out, const RunInfo& info);
  // The block of one tree's merged list (none for an empty list).
  void Tree(const Found& f);
  // The closing line; a part without it is truncated.
  void Finish();

 private:
  void put(std::string_view s);
  sys::Output& out_;
  Digest digest_;
  events::Recons scratch_;
};

// Reads a partial result written by PartWriter. Every failure is a message about the file's content;
// the caller names the file.
class PartReader {
 public:
  // Opens the file and reads its header.
  [[nodiscard]] static sys::Result<std::unique_ptr<PartReader>> Open(const std::string& path);
  ~PartReader();
  const RunInfo& Info() const { return info_; }
  // The next tree block into out, its sets pooled in pool; false after the closing line, once the
  // check of the whole file has passed.
  [[nodiscard]] sys::Result<bool> Next(PartTree& out, RangePool& pool);

 private:
  PartReader() = default;
  // The next line without its line feed; false at the end of the file.
  bool line(std::string& s);
  sys::Result<void> header();
  // The error of a line that is missing or wrong: truncated at the end of the file, else damaged (what).
  sys::Error bad(std::string_view what) const;
  std::FILE* f_ = nullptr;
  Digest digest_;
  RunInfo info_;
  bool done_ = false;
  std::string pending_;  // the line after the last block, read ahead
  bool havePending_ = false;
};

// Whether path is a regular file holding a complete partial result with exactly this RunInfo (a shard
// already done); a pipe or a device never is, and is not read.
bool PartDone(const std::string& path, const RunInfo& info);

}  // namespace flip
