// ev.merge: joins the partial results of the shards of a seeded ev.flip run into the reconstruction table
// the whole run writes, folding every tree's lists by the search's own rule.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "events/events.h"
#include "flip/flip.h"
#include "flip/partial.h"
#include "sys/sys.h"

namespace {

// The suffix of the partial results ev.merge takes from a folder.
constexpr std::string_view kPartSuffix = ".part";

// Shards named in a message about missing ones, at most.
constexpr size_t kMissingShown = 10;

struct Part {
  std::string path;
  flip::RunInfo info;
};

// The files the arguments name: files as given, and the *.part files of folders, by name.
sys::Result<std::vector<std::string>> partFiles(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& a : args) {
    std::error_code ec;
    if (!std::filesystem::is_directory(a, ec)) {
      out.push_back(a);
      continue;
    }
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(a, ec)) {
      const std::string name = e.path().filename().string();
      // Hidden files include the temporary file of a shard still being written (or killed).
      if (name.starts_with(".") || !name.ends_with(kPartSuffix)) continue;
      std::error_code ec2;
      if (e.is_regular_file(ec2)) found.push_back(e.path().string());
    }
    if (ec) return sys::Fail("read folder " + a + ": " + ec.message());
    if (found.empty()) return sys::Fail(a + " holds no partial result (no file named *.part)");
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

// How two parts of one run may disagree, as a message naming both; empty when they agree.
std::string disagreement(const Part& a, const Part& b) {
  auto differ = [&](std::string_view what, const std::string& x, const std::string& y) {
    return fmt::format("{} and {} hold {} ({}; {})", a.path, b.path, what, x, y);
  };
  const flip::RunInfo &x = a.info, &y = b.info;
  if (x.Version != y.Version) return differ("results of different versions of ranmor", x.Version, y.Version);
  if (x.Seed != y.Seed) return differ("different seeds", std::to_string(x.Seed), std::to_string(y.Seed));
  if (x.Options != y.Options) return differ("different options", x.Options, y.Options);
  if (x.Inputs != y.Inputs) return differ("different inputs", x.Inputs, y.Inputs);
  if (x.Shards != y.Shards)
    return differ("different numbers of shards", std::to_string(x.Shards), std::to_string(y.Shards));
  if (x.Trees != y.Trees || x.Procs != y.Procs)
    return differ("different work", fmt::format("{} trees of {} processes", x.Trees, x.Procs),
                  fmt::format("{} trees of {} processes", y.Trees, y.Procs));
  return {};
}

// Reads every part in shard order, checks that their trees and processes follow one another without gap
// or overlap, and hands each tree's folded list to emit (none: only check).
sys::Result<void> scan(const std::vector<Part>& parts,
                       const std::function<void(std::vector<flip::PartAnswer>&)>& emit) {
  flip::RangePool pool;
  std::vector<flip::PartAnswer> best;
  int64_t tree = -1;
  int last = 0;
  size_t entries = 0;
  const int64_t procs = parts.front().info.Procs, trees = parts.front().info.Trees;
  for (const Part& p : parts) {
    auto fail = [&](const std::string& msg) { return sys::Fail(p.path + ": " + msg); };
    auto r = flip::PartReader::Open(p.path);
    if (!r) return std::unexpected(r.error());
    if ((*r)->Info() != p.info) return fail("changed while being merged");
    const auto [lo, hi] = flip::ShardRange(p.info);
    flip::PartTree t;
    for (;;) {
      auto more = (*r)->Next(t, pool);
      if (!more) return fail(more.error().msg);
      if (!*more) break;
      const bool same = t.Tree == tree;
      if (t.Tree * procs + t.First < lo || t.Tree * procs + t.Last > hi ||
          (same ? t.First != last : (t.Tree != tree + 1 || t.First != 0 || (tree >= 0 && last != procs))) ||
          (same && t.List.front().Answer.Codes().size() != entries))
        return fail("its trees do not follow those of the shards before it");
      if (!same) {
        if (emit && tree >= 0) emit(best);
        best.clear();
        tree = t.Tree;
        entries = t.List.front().Answer.Codes().size();
      }
      last = t.Last;
      flip::Fold(best, std::move(t.List));
    }
  }
  if (trees > 0 && (tree != trees - 1 || last != procs))
    return sys::Fail(parts.back().path + ": the shards end before the last tree");
  if (emit && tree >= 0) emit(best);
  return {};
}

int run(cmdapp::Command& cmd, const std::vector<std::string>& args) {
  if (args.empty()) cmd.Usage();
  refuseOptionsAfter(cmd, args, "part");
  auto files = partFiles(args);
  if (!files) return cmdapp::Failure(cmd, files.error().msg);

  std::vector<Part> parts;
  for (const std::string& f : *files) {
    // Opened as an input, so that no part can be the output too; not held open after, so that a merge of
    // thousands of parts does not run out of file descriptors (1,024 is a common limit).
    auto in = sys::InFile::Open(f);
    if (!in) return cmdapp::Failure(cmd, in.error().msg);
    // Every part is read more than once (its header, the check, the merge): a pipe would be empty the
    // second time, and taken for something that is no partial result.
    struct stat st {};
    if (::fstat(::fileno(in->get()), &st) == 0 && !S_ISREG(st.st_mode))
      return cmdapp::Failure(cmd, f + ": not a regular file (a pipe or a device): ev.merge reads each part more "
                                      "than once; save the part to a file first");
    auto r = flip::PartReader::Open(f);
    if (!r) return cmdapp::Failure(cmd, r.error().msg);
    parts.push_back({f, (*r)->Info()});
  }
  for (size_t i = 1; i < parts.size(); i++)
    if (std::string d = disagreement(parts[0], parts[i]); !d.empty()) return cmdapp::Failure(cmd, d);

  const int shards = parts[0].info.Shards;
  std::vector<const Part*> byShard(static_cast<size_t>(shards) + 1, nullptr);
  for (const Part& p : parts) {
    const Part*& slot = byShard[static_cast<size_t>(p.info.Shard)];
    if (slot)
      return cmdapp::Failure(
          cmd, fmt::format("shard {}/{} twice: {} and {}", p.info.Shard, shards, slot->path, p.path));
    slot = &p;
  }
  std::vector<std::string> missing;
  for (int k = 1; k <= shards; k++)
    if (!byShard[static_cast<size_t>(k)]) missing.push_back(fmt::format("{}/{}", k, shards));
  if (!missing.empty()) {
    std::string list;
    for (size_t i = 0; i < missing.size() && i < kMissingShown; i++) list += (i ? ", " : "") + missing[i];
    if (missing.size() > kMissingShown) list += fmt::format(" and {} more", missing.size() - kMissingShown);
    std::string from = args.size() == 1 ? args[0] : "the parts given";
    return cmdapp::Failure(cmd, fmt::format("shard{} {} missing from {}", missing.size() > 1 ? "s" : "", list,
                                            from));
  }
  std::vector<Part> ordered;
  for (int k = 1; k <= shards; k++) ordered.push_back(*byShard[static_cast<size_t>(k)]);

  // Every part is read through once before anything is written: a refusal writes nothing.
  if (auto ok = scan(ordered, nullptr); !ok) return cmdapp::Failure(cmd, ok.error().msg);

  auto opened = openOutput();
  if (!opened) return cmdapp::Failure(cmd, opened.error().msg);
  std::unique_ptr<sys::AtomicFile> file = std::move(*opened);
  sys::Output& out = file ? file->Out() : sys::Stdout();
  bool head = true;
  auto ok = scan(ordered, [&](std::vector<flip::PartAnswer>& list) {
    std::string s;
    if (head) events::AppendHeader(s);
    head = false;
    out.Write(s);
    for (const flip::PartAnswer& a : list) out.Write(a.Rows);
  });
  if (!ok) return cmdapp::Failure(cmd, ok.error().msg);
  if (file) {
    if (auto c = file->Commit(); !c) return cmdapp::Failure(cmd, c.error().msg);
  }
  if (auto c = sys::Stdout().Flush(); !c) return cmdapp::Failure(cmd, c.error().msg);
  return 0;
}

const char* kLong = R"(
Ev.merge joins the partial results of the shards of one ev.flip run (made
with --seed and --shard K/M) into the reconstruction table of the whole run.
Each argument is a partial result (a file, not a pipe: a part is read more
than once), or a folder whose files named *.part are taken (not hidden ones,
such as the temporary file of a shard that was killed while writing). For
every tree, in the order of the trees file, the lists of its processes are
merged in process order by the rule of the search itself, so the table is,
byte for byte, the one that ev.flip with the same seed and options writes on
one machine.

Ev.merge refuses, writing nothing, a set of parts where a shard is missing
or given twice, parts of runs with different seeds, options, inputs or
versions of ranmor, and a part that is truncated or damaged; the message
names the files. See 'ranmor help ev.flip' for the layout of a partial
result.

Options are:

    -o file
    --output file
      Set the output file, instead of the standard output.
	)";

}  // namespace

cmdapp::Command* EvMergeCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine = "ev.merge [-o|--output file] part...";
  c->Short = "merges the shards of a flip search";
  c->Long = kLong;
  c->Flag.String(&opt.outFile, "output", "");
  c->Flag.String(&opt.outFile, "o", "");
  return c;
}
