/*
 * Stores the answers one shard of a search finds as a text file, and reads such a file back while
 * checking every part of it. PartWriter puts out a header, then a block per tree, and feeds the
 * bytes to a running digest that Finish writes on the closing line. PartReader takes the same
 * bytes in the same order into its own digest, so the two sides must agree on each line's layout.
 * Open reads the header, and Next must then be called until it returns false, since only the
 * closing line proves the content whole. PartDone goes through that same path to decide whether a
 * shard can be skipped.
 */
#include "flip/partial.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_map>

namespace flip {

namespace {

// Bounds that keep a damaged file from asking for absurd amounts of memory.
constexpr int64_t kMaxFields = int64_t{1} << 24;       // 16-bit words of one set
// Also the longest line PartReader::line reads before it gives up, so a file without line feeds
// cannot fill memory.
constexpr int64_t kMaxRows = int64_t{1} << 28;         // bytes of one answer's rows
constexpr size_t kReadChunk = size_t{1} << 20;         // rows are read this much at a time

// Pads to 16 digits, since to_chars drops leading zeros: 255 gives "00000000000000ff".
std::string hex64(uint64_t v) {
  char buf[17];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  std::string s(buf, r.ptr);
  return std::string(16 - s.size(), '0') + s;
}

// Takes the bytes by shifts, lowest first, so the digest does not depend on the machine's byte
// order.
void addWord(Digest& d, uint64_t v) {
  char b[8];
  for (int i = 0; i < 8; i++) b[i] = static_cast<char>(v >> (8 * i));
  d.Add(std::string_view(b, 8));
}

// The pieces are views into s, so they die when the string behind s changes. Runs of spaces count
// as one separator and no piece is ever empty, which is why an empty field cannot be written as
// nothing.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') i++;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') j++;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// The whole of s must be the number: "", "12x" and values too large for T all fail. On failure v
// may already be changed ("12x" leaves 12 in it), so callers drop it.
template <class T>
bool number(std::string_view s, T& v, int base = 10) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool cost(std::string_view s, double& v) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::hex);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Hexadecimal digits carry a double exactly, so cost() reads back the same value and costs can be
// compared with ==. For example, 10 is written as "1.4p+3", without a 0x prefix.
std::string costText(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::hex);
  return std::string(buf, r.ptr);
}

// The value of a header line "key value..."; false when the key differs.
bool keyed(const std::string& line, std::string_view key, std::string& value) {
  // The length test comes first so that line[key.size()] exists. The space must follow the key at
  // once, so "seeds 5" does not match "seed", while "options " matches with an empty value.
  if (line.size() < key.size() + 1 || line.compare(0, key.size(), key) != 0 || line[key.size()] != ' ')
    return false;
  value = line.substr(key.size() + 1);
  return true;
}

sys::Error damaged(std::string_view what) {
  return sys::Error{"damaged partial result (" + std::string(what) + ")"};
}

// Holds only while the symp codes are consecutive in events. Next expects one pair of sets for
// each such code.
bool isSympCode(int c) { return c >= events::FlagSympFull && c <= events::FlagSympSetR; }

}  // namespace

void Digest::Add(std::string_view bytes) {
  uint64_t h = h_;
  // Unsigned, so a byte of 0x80 or more is not sign-extended into the upper bits of h. The state
  // carries over between calls: adding "ab" equals adding "a" and then "b".
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  h_ = h;
}

std::string Digest::Hex() const { return hex64(h_); }

sys::Result<uint64_t> HashFile(const std::string& path) {
  auto f = sys::InFile::Open(path);
  if (!f) return std::unexpected(f.error());
  Digest d;
  std::vector<char> buf(1 << 16);
  for (;;) {
    const size_t n = std::fread(buf.data(), 1, buf.size(), f->get());
    d.Add(std::string_view(buf.data(), n));
    // A short count means the end of the file or an error; ferror below tells which.
    if (n < buf.size()) break;
  }
  if (std::ferror(f->get())) return sys::Fail("read " + path + ": " + sys::ErrnoText(errno));
  return d.Value();
}

uint64_t HashRaster(const raster::Raster& r) {
  Digest d;
  addWord(d, static_cast<uint64_t>(r.Cols));
  addWord(d, static_cast<uint64_t>(r.Fill));
  addWord(d, static_cast<uint64_t>(r.Fields));
  // Sorted by bit so that the iteration order of r.Pixel cannot change the digest. The taxa go
  // through a map by name for the same reason.
  std::vector<std::pair<int, raster::PixelIndex>> pixels;
  for (const auto& [px, bit] : r.Pixel) pixels.push_back({bit, px});
  std::sort(pixels.begin(), pixels.end());
  for (const auto& [bit, px] : pixels) addWord(d, static_cast<uint64_t>(px));
  std::map<std::string, const raster::Taxon*> taxa;
  for (const auto& [name, t] : r.Names) taxa.emplace(name, t.get());
  for (const auto& [name, t] : taxa) {
    d.Add(name);
    addWord(d, name.size());
    for (const bitfield::Bitfield* b : {&t->Obs, &t->Fill})
      for (int i = 0; i < b->LaneCount(); i++) addWord(d, b->Lanes()[i]);
  }
  return d.Value();
}

// Each shard ends where the next begins, as both bounds come from the same rounded-down formula.
// For 15 pairs and 7 shards, shard 2 gets 2 .. 4 and shard 7 gets 12 .. 15. With more shards than
// pairs some ranges are empty: shard 1 of 50 gets 0 .. 0.
std::pair<int64_t, int64_t> ShardRange(int64_t pairs, int k, int m) {
  // Products of at most 2^31 pairs by at most 2^31 shards fit in 64 bits.
  return {pairs * (k - 1) / m, pairs * k / m};
}

std::pair<int64_t, int64_t> ShardRange(const RunInfo& info) {
  return ShardRange(info.Trees * info.Procs, info.Shard, info.Shards);
}

sys::Result<std::pair<int, int>> ParseShard(std::string_view s) {
  const size_t slash = s.find('/');
  int k = 0, m = 0;
  // The missing slash is tested before the parts are cut out. "1/2/3" fails too, as "2/3" is not a
  // number.
  if (slash == std::string_view::npos || !number(s.substr(0, slash), k) || !number(s.substr(slash + 1), m) ||
      k < 1 || m < 1 || k > m)
    return sys::Fail("invalid shard " + std::string(s) + ": want K/M with 1 <= K <= M");
  return std::pair{k, m};
}

// PartWriter

PartWriter::PartWriter(sys::Output& out, const RunInfo& info) : out_(out) {
  // header() expects these lines in exactly this order. Version, Options and Inputs must hold no
  // line feed, because the reader ends a value there.
  put(std::string(kPartMagic) + "\n");
  put("version " + info.Version + "\n");
  put("seed " + std::to_string(info.Seed) + "\n");
  put("shard " + std::to_string(info.Shard) + " " + std::to_string(info.Shards) + "\n");
  // The range follows from the other numbers; it is written so that the reader can compute it
  // again and compare.
  const auto [first, last] = ShardRange(info);
  put("work " + std::to_string(info.Trees) + " " + std::to_string(info.Procs) + " " + std::to_string(first) +
      " " + std::to_string(last) + "\n");
  put("options " + info.Options + "\n");
  put("inputs " + info.Inputs + "\n");
}

// Everything but the closing line must go through here, or the reader's digest will differ.
void PartWriter::put(std::string_view s) {
  digest_.Add(s);
  out_.Write(s);
}

void PartWriter::Tree(const Found& f) {
  // The reader refuses a block without answers, so an empty list must leave no trace.
  if (f.List.empty()) return;
  // The distinct sets of the list, numbered in the order they are first met.
  std::unordered_map<const KeptSet*, int> number;
  std::vector<const KeptSet*> sets;
  for (const Stored& s : f.List)
    for (const auto& pair : s.Symp())
      for (const RangePool::Ref& set : pair)
        if (number.emplace(set.get(), static_cast<int>(sets.size())).second) sets.push_back(set.get());
  put("tree " + std::to_string(f.Tree) + " " + std::to_string(f.First) + " " + std::to_string(f.Last) + " " +
      std::to_string(f.List.size()) + " " + std::to_string(sets.size()) + "\n");
  for (const KeptSet* b : sets) {
    std::string l = "set " + std::to_string(b->Fields());
    // Each lane carries its index, so lane 3 with value 255 becomes " 3:ff".
    b->ForEachLane([&](int i, bitfield::Lane v) {
      char buf[17];
      l += " " + std::to_string(i) + ":";
      l.append(buf, std::to_chars(buf, buf + sizeof buf, v, 16).ptr);
    });
    put(l + "\n");
  }
  for (const Stored& s : f.List) {
    std::string codes;
    // One character per code, so codes must lie in 0 .. 8, the range the reader accepts: 0, 3, 8
    // becomes "038".
    for (int8_t c : s.Codes()) codes += static_cast<char>('0' + c);
    std::string symp;
    for (const auto& pair : s.Symp())
      symp += (symp.empty() ? "" : ",") + std::to_string(number[pair[0].get()]) + ":" +
              std::to_string(number[pair[1].get()]);
    // words() drops empty pieces, so without the dash the line would have four fields instead of
    // five.
    if (symp.empty()) symp = "-";
    s.Restore(*f.Initial, scratch_);
    std::string rows;
    scratch_.AppendRows(rows);
    // The rows hold line feeds of their own, so the line gives their length in bytes and the
    // reader takes them by count.
    put("answer " + s.ID() + " " + costText(s.Cost()) + " " + codes + " " + symp + " " +
        std::to_string(rows.size()) + "\n");
    put(rows);
  }
}

void PartWriter::Finish() {
  // The closing line bypasses put(), as a digest cannot cover itself.
  const std::string sum = digest_.Hex();
  out_.Write("end " + sum + "\n");
}

// PartReader

sys::Result<std::unique_ptr<PartReader>> PartReader::Open(const std::string& path) {
  // Owned from the start, so a failed header closes the file through the destructor. The
  // constructor is private, which rules out make_unique.
  std::unique_ptr<PartReader> r(new PartReader);
  r->f_ = std::fopen(path.c_str(), "rb");
  if (!r->f_) return sys::Fail("open " + path + ": " + sys::ErrnoText(errno));
  if (auto ok = r->header(); !ok) return sys::Prefix(ok.error(), path + ": ");
  return r;
}

PartReader::~PartReader() {
  if (f_) std::fclose(f_);
}

bool PartReader::line(std::string& s) {
  s.clear();
  for (;;) {
    const int c = std::getc(f_);
    // The characters read so far stay in s, which lets header() tell an empty file from an
    // unfinished first line.
    if (c == EOF) return false;
    if (c == '\n') break;
    s += static_cast<char>(c);
    if (s.size() > static_cast<size_t>(kMaxRows)) return false;
  }
  return true;
}

// getc stops at a line feed, so a complete but wrong line leaves the end-of-file flag unset and
// counts as damaged, even as the last line.
sys::Error PartReader::bad(std::string_view what) const {
  // A line cut off by the end of the file (or no line where one must come) is a part cut short, which
  // its shard can write again, not one whose content is wrong.
  if (std::feof(f_) && !std::ferror(f_)) return sys::Error{"truncated partial result (no end line)"};
  return damaged(what);
}

sys::Result<void> PartReader::header() {
  std::string l, v;
  const bool whole = line(l);
  if (!whole && l.empty() && !std::ferror(f_))
    // What a shard writing to a redirection (> parts/s2.part) leaves when it is stopped early.
    return sys::Fail("empty file, not a partial result (was its shard stopped before it wrote one?)");
  if (!whole || l != kPartMagic) return sys::Fail("not a partial result of ev.flip --shard");
  // line() strips the line feed, but the writer's digest includes it.
  digest_.Add(l + "\n");
  auto next = [&](std::string_view key) -> bool {
    if (!line(l) || !keyed(l, key, v)) return false;
    digest_.Add(l + "\n");
    return true;
  };
  if (!next("version")) return std::unexpected(bad("version"));
  info_.Version = v;
  if (!next("seed") || !number(std::string_view(v), info_.Seed)) return std::unexpected(bad("seed"));
  if (!next("shard")) return std::unexpected(bad("shard"));
  auto w = words(v);
  if (w.size() != 2 || !number(w[0], info_.Shard) || !number(w[1], info_.Shards) || info_.Shard < 1 ||
      info_.Shard > info_.Shards)
    return std::unexpected(bad("shard"));
  if (!next("work")) return std::unexpected(bad("work"));
  // next() has replaced v, so the earlier views are void and the words must be split again.
  w = words(v);
  int64_t first = 0, last = 0;
  // The range is compared last, once the counts have passed; the shard line checked above rules
  // out a division by zero. After "shard 2 7", "work 5 3 2 4" agrees: 15 pairs give 2 .. 4.
  if (w.size() != 4 || !number(w[0], info_.Trees) || !number(w[1], info_.Procs) || !number(w[2], first) ||
      !number(w[3], last) || info_.Trees < 0 || info_.Trees > (int64_t{1} << 31) || info_.Procs < 1 ||
      info_.Procs > (int64_t{1} << 31) || ShardRange(info_) != std::pair{first, last})
    return std::unexpected(bad("work"));
  if (!next("options")) return std::unexpected(bad("options"));
  info_.Options = v;
  if (!next("inputs")) return std::unexpected(bad("inputs"));
  info_.Inputs = v;
  return {};
}

// out is cleared only when a tree line arrives, so at the closing line it still holds the previous
// block. After an error it may be partly filled and must not be used.
sys::Result<bool> PartReader::Next(PartTree& out, RangePool& pool) {
  if (done_) return false;
  std::string l;
  if (!line(l)) return std::unexpected(bad("tree"));
  std::string v;
  if (keyed(l, "end", v)) {
    // Compared before the closing line could enter the digest, just as Finish computed it.
    if (v != digest_.Hex()) return sys::Fail("damaged partial result (its check sum does not match)");
    if (std::getc(f_) != EOF) return std::unexpected(damaged("bytes after the end line"));
    if (std::ferror(f_)) return sys::Fail("read error: " + sys::ErrnoText(errno));
    done_ = true;
    return false;
  }
  digest_.Add(l + "\n");
  if (!keyed(l, "tree", v)) return std::unexpected(bad("expected a tree"));
  auto w = words(v);
  int64_t answers = 0, nsets = 0;
  out = PartTree{};
  // "tree 1 0 2 4 6" means tree 1, workers 0 and 1, four answers and six sets.
  if (w.size() != 5 || !number(w[0], out.Tree) || !number(w[1], out.First) || !number(w[2], out.Last) ||
      !number(w[3], answers) || !number(w[4], nsets) || out.Tree < 0 || out.Tree >= info_.Trees ||
      out.First < 0 || out.Last <= out.First || out.Last > info_.Procs || answers < 1 || nsets < 0)
    return std::unexpected(bad("tree"));
  std::vector<RangePool::Ref> sets;
  for (int64_t k = 0; k < nsets; k++) {
    if (!line(l) || !keyed(l, "set", v)) return std::unexpected(bad("set"));
    digest_.Add(l + "\n");
    w = words(v);
    int64_t fields = 0;
    // Bounded before the Bitfield is built, since the digest is checked only at the very end.
    if (w.empty() || !number(w[0], fields) || fields < 0 || fields > kMaxFields)
      return std::unexpected(bad("set"));
    bitfield::Bitfield b(static_cast<int>(fields));
    for (size_t j = 1; j < w.size(); j++) {
      const size_t colon = w[j].find(':');
      int lane = 0;
      bitfield::Lane x = 0;
      // The lane index is checked against LaneCount before it is used to write below.
      if (colon == std::string_view::npos || !number(w[j].substr(0, colon), lane) ||
          !number(w[j].substr(colon + 1), x, 16) || lane < 0 || lane >= b.LaneCount())
        return std::unexpected(bad("set"));
      b.Writable()[lane] = x;
    }
    sets.push_back(pool.Intern(b));
  }
  size_t entries = 0;
  for (int64_t k = 0; k < answers; k++) {
    if (!line(l) || !keyed(l, "answer", v)) return std::unexpected(bad("answer"));
    digest_.Add(l + "\n");
    w = words(v);
    double c = 0;
    int64_t bytes = 0;
    if (w.size() != 5 || !cost(w[1], c) || !number(w[4], bytes) || bytes < 0 || bytes > kMaxRows)
      return std::unexpected(bad("answer"));
    std::vector<int8_t> codes;
    int symps = 0;
    for (char ch : w[2]) {
      if (ch < '0' || ch > '8') return std::unexpected(bad("answer codes"));
      codes.push_back(static_cast<int8_t>(ch - '0'));
      // Counts the codes that need a pair of sets; the number of pairs read must match it.
      symps += isSympCode(ch - '0');
    }
    if (k == 0) entries = codes.size();
    // All answers of one list share the tree and the cost: the fold compares only their first.
    if (codes.size() != entries || (k > 0 && c != out.List.front().Cost()))
      return std::unexpected(bad("answer"));
    std::vector<std::array<RangePool::Ref, 2>> symp;
    if (w[3] != "-") {
      size_t i = 0;
      // The <= lets a trailing comma be caught: in "0:1," the scan resumes at 4, the size, finds
      // an empty pair and fails. After "0:1" it stands at 4, past the size of 3, and stops.
      while (i <= w[3].size()) {
        size_t j = w[3].find(',', i);
        if (j == std::string_view::npos) j = w[3].size();
        const std::string_view pair = w[3].substr(i, j - i);
        const size_t colon = pair.find(':');
        int64_t o = 0, f = 0;
        if (colon == std::string_view::npos || !number(pair.substr(0, colon), o) ||
            !number(pair.substr(colon + 1), f) || o < 0 || f < 0 || o >= nsets || f >= nsets)
          return std::unexpected(bad("answer sets"));
        symp.push_back({sets[static_cast<size_t>(o)], sets[static_cast<size_t>(f)]});
        i = j + 1;
      }
    }
    if (static_cast<int>(symp.size()) != symps) return std::unexpected(bad("answer sets"));
    std::string rows;
    // The string grows only as bytes arrive, so a false count cannot claim all its memory at once.
    // A count of 2,500,000 is read as 1,048,576, 1,048,576 and 402,848.
    while (rows.size() < static_cast<size_t>(bytes)) {
      const size_t want = std::min(kReadChunk, static_cast<size_t>(bytes) - rows.size());
      const size_t at = rows.size();
      rows.resize(at + want);
      const size_t got = std::fread(rows.data() + at, 1, want, f_);
      if (got < want) return sys::Fail("truncated partial result (rows cut short)");
    }
    digest_.Add(rows);
    // w still points into v here; the ID is copied out before the next answer line replaces v.
    Stored answer = Stored::Make(std::string(w[0]), c, std::move(codes), std::move(symp));
    out.List.push_back({std::move(answer), std::move(rows)});
  }
  return true;
}

bool PartDone(const std::string& path, const RunInfo& info) {
  // Only a regular file can hold a finished part. A pipe, a terminal or a named pipe (-o /dev/stdout |
  // gzip) holds nothing yet, and reading it would wait for bytes that only this shard can write.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto r = PartReader::Open(path);
  if (!r) return false;
  // Another run's part is turned down by its header alone, before any block is read.
  if ((*r)->Info() != info) return false;
  RangePool pool;
  PartTree t;
  for (;;) {
    auto more = (*r)->Next(t, pool);
    // Any failure, such as a cut or damaged file, means not done, so the caller may run the shard
    // again.
    if (!more) return false;
    if (!*more) return true;
  }
}

}  // namespace flip
