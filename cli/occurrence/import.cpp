// The import: columns found by name or term, the cleaning rules in their order, and the counts of the
// report. A row is looked at once and forgotten; what stays is one entry per distinct record kept (the
// duplicate check) and one per distinct name (the report).
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "occurrence/occurrence.h"
#include "tsv/tsv.h"

namespace occurrence {

const char* RuleText(Rule r) {
  static const char* const texts[kRules] = {
      "no name",          "no coordinates",    "out of range", "absent",    "basis of record",   "flagged",
      "zero coordinates", "equal coordinates", "uncertain",    "duplicate", "not in the trees",
  };
  return texts[r];
}

namespace {

// GBIF's flags of coordinates that are known to be wrong.
constexpr std::string_view kBadFlags[] = {
    "ZERO_COORDINATE",  "COORDINATE_INVALID", "COORDINATE_OUT_OF_RANGE", "COUNTRY_COORDINATE_MISMATCH",
    "PRESUMED_SWAPPED_COORDINATE", "PRESUMED_NEGATED_LATITUDE", "PRESUMED_NEGATED_LONGITUDE",
};
// Zoos and gardens (living specimens) and fossils say nothing of where a taxon lives now.
constexpr std::string_view kDroppedBasis[] = {"FOSSIL_SPECIMEN", "LIVING_SPECIMEN"};

constexpr size_t kTopDropped = 10;

bool sameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y && !(x < 0x80 && y < 0x80 && (x | 0x20) == (y | 0x20) && (x | 0x20) >= 'a' && (x | 0x20) <= 'z'))
      return false;
  }
  return true;
}

// A basis of record as a key: upper case without underscores or blanks, so FOSSIL_SPECIMEN, FossilSpecimen
// (the Darwin Core spelling) and "fossil specimen" are one kind.
void basisKey(std::string_view s, std::string& k) {
  k.clear();
  for (char c : s) {
    if (c == '_' || c == ' ') continue;
    k.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  }
}
std::string basisKey(std::string_view s) {
  std::string k;
  basisKey(s, k);
  return k;
}

// The name as the records table will hold it: runs of white space become one space, none at the ends.
// Most names are plain ASCII words with single spaces and come back as they are, without a copy.
std::string_view normalName(std::string_view s, std::string& scratch) {
  bool plain = !s.empty() && s.front() != ' ' && s.back() != ' ';
  for (size_t i = 0; plain && i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 || c < 0x20 || c == 0x7f || (c == ' ' && s[i + 1] == ' ')) plain = false;
  }
  if (plain) return s;
  scratch = tsv::NormalizeSpace(s);
  return scratch;
}

// Whether s is UTF-8 throughout; else s as the records table reads it, each byte that is not as U+FFFD.
bool utf8(std::string_view s, std::string& read) {
  bool ok = true;
  for (size_t i = 0; i < s.size() && ok;) {
    const size_t at = i;
    ok = tsv::DecodeUtf8(s, i) != 0xFFFD || s.substr(at, i - at) == "\xef\xbf\xbd";
  }
  if (ok) return true;
  read.clear();
  for (size_t i = 0; i < s.size();) tsv::AppendUtf8(read, tsv::DecodeUtf8(s, i));
  return false;
}

// The name's key for taxa, duplicates and the report: lower case, as the records table joins names.
void nameKey(std::string_view name, std::string& out) {
  out.clear();
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out = tsv::Lower(name);
      return;
    }
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  }
}

// A number without the blanks around it, as spreadsheets and hand-made tables leave them.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A coordinate for the rules, by the records table's own number rules, blanks around it aside; none when
// empty or not a number.
bool coordinate(std::string_view s, double& v) {
  auto r = tsv::ParseReal(trimmed(s));
  if (!r || std::isnan(*r)) return false;
  v = *r;
  return true;
}

// A coordinate as the records table holds it: as written when that is plain decimals (digits, at most one
// point, a leading minus), which every reader of the table takes, the viewer too; else (an exponent, a
// plus sign) v in plain decimals, the shortest that reads back as v.
std::string_view plainCoordinate(std::string_view text, double v, std::string& buffer) {
  bool digits = false, point = false, plain = true;
  for (size_t i = 0; i < text.size() && plain; i++) {
    char c = text[i];
    if (c >= '0' && c <= '9') digits = true;
    else if (c == '.' && !point) point = true;
    else plain = c == '-' && i == 0;
  }
  if (plain && digits) return text;
  char out[512];  // a double in fixed notation needs at most some 330 characters
  auto [end, ec] = std::to_chars(out, out + sizeof out, v, std::chars_format::fixed);
  if (ec != std::errc()) return text;
  buffer.assign(out, end);
  return buffer;
}

// The kept records as (name, longitude, latitude), open addressing in one array: 24 bytes a record. Find
// makes room for one more record first, so the slot it returns stays good for Add.
class recordSet {
 public:
  // The slot that holds the record, or the empty slot where it would go.
  size_t Find(uint32_t name, double lon, double lat) {
    if ((n_ + 1) * 4 > slots_.size() * 3) grow();
    size_t i = slot(name, lon, lat);
    for (;; i = (i + 1) & (slots_.size() - 1)) {
      const entry& e = slots_[i];
      if (!e.used || (e.name == name && e.lon == lon && e.lat == lat)) return i;
    }
  }
  bool Held(size_t at) const { return slots_[at].used != 0; }
  // Puts a record that Find did not find into the slot it gave.
  void Add(size_t at, uint32_t name, double lon, double lat) {
    slots_[at] = entry{lon, lat, name, 1};
    n_++;
  }

 private:
  struct entry {
    double lon, lat;
    uint32_t name, used;
  };
  size_t slot(uint32_t name, double lon, double lat) const {
    uint64_t h = std::bit_cast<uint64_t>(lon) * 0x9E3779B97F4A7C15ull;
    h ^= std::bit_cast<uint64_t>(lat) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    h ^= name * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<size_t>(h) & (slots_.size() - 1);
  }
  void grow() {
    std::vector<entry> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : 2 * old.size(), entry{});
    for (const entry& e : old) {
      if (!e.used) continue;
      size_t i = slot(e.name, e.lon, e.lat);
      while (slots_[i].used) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = e;
    }
  }
  std::vector<entry> slots_;
  size_t n_ = 0;
};

// A part a column plays: where the column stands (-1: nowhere) and the value meta.xml gives its empty
// fields, or every row's when there is no column.
struct role {
  int at = -1;
  std::string def;
  bool Given() const { return at >= 0 || !def.empty(); }
};

// Which column plays which part.
struct columns {
  role name, lon, lat, gbifID, occurrenceID, status, basis, issue, uncertainty;
  size_t needed = 0;  // one past the highest column used
  // The first role given two columns: which of them holds the values only the user knows.
  std::string twice;
  int twiceAt[2] = {};

  void Take(std::string_view term, int index, const Options& opt) {
    forTerm(term, opt, [&](role& r, std::string_view want) {
      if (r.at < 0) {
        r.at = index;
      } else if (r.at != index && twice.empty()) {
        twice = want;
        twiceAt[0] = r.at;
        twiceAt[1] = index;
      }
    });
  }
  void Default(std::string_view term, const std::string& value, const Options& opt) {
    forTerm(term, opt, [&](role& r, std::string_view) {
      if (r.def.empty()) r.def = value;
    });
  }
  void Done() {
    for (const role* r : {&name, &lon, &lat, &gbifID, &occurrenceID, &status, &basis, &issue, &uncertainty})
      needed = std::max(needed, static_cast<size_t>(r->at + 1));
  }

 private:
  template <class F>
  void forTerm(std::string_view term, const Options& opt, F&& f) {
    // The IRI twins of Darwin Core terms (dwciri:occurrenceStatus) hold a vocabulary's IRI, not the value.
    if (term.find("/dwc/iri/") != std::string_view::npos || term.starts_with("dwciri:")) return;
    std::string_view n = LocalName(term);
    const std::pair<role*, std::string_view> roles[] = {
        {&name, LocalName(opt.nameColumn)},
        {&lon, "decimalLongitude"},
        {&lat, "decimalLatitude"},
        {&gbifID, "gbifID"},
        {&occurrenceID, "occurrenceID"},
        {&status, "occurrenceStatus"},
        {&basis, "basisOfRecord"},
        {&issue, "issue"},
        {&uncertainty, "coordinateUncertaintyInMeters"},
    };
    for (const auto& [r, want] : roles)
      if (sameText(n, want)) f(*r, want);
  }
};

struct taxon {
  std::string name;  // as first met
  int64_t dropped = 0;
  // With taxa, for a name that is no terminal: the terminal its first words are (SIZE_MAX: none), once
  // looked for.
  bool looked = false;
  size_t before = SIZE_MAX;
};

}  // namespace

sys::Result<Report> ImportTable(Source& in, const Core* core, const std::string& file, const Options& opt,
                                const std::function<void(const Record&)>& keep) {
  // A core file in a single-byte encoding is read as UTF-8, as records.tab holds every name.
  std::unique_ptr<Source> transcoded;
  if (core && core->encoding != Core::Encoding::Utf8)
    transcoded = Utf8From(in, core->encoding == Core::Encoding::Windows1252);
  RowReader rows(transcoded ? *transcoded : in, core ? core->separator : '\t', core ? core->enclosure : std::nullopt);
  std::vector<std::string_view> f;
  auto at = [&](const std::string& why) { return sys::Fail(fmt::format("{}: line {}: {}", file, rows.Line(), why)); };

  columns col;
  size_t width = 0;  // the header's number of fields; every row of a table without meta.xml has as many
  if (core) {
    for (const auto& [index, term] : core->fields) col.Take(term, index, opt);
    for (const auto& [term, value] : core->defaults) col.Default(term, value, opt);
    for (int64_t i = 0; i < core->headerLines; i++) {
      auto ok = rows.Next(f, 0);
      if (!ok) return at(ok.error().msg);
      if (!*ok) break;
    }
  } else {
    auto ok = rows.Next(f);
    if (!ok) return at(ok.error().msg);
    if (!*ok) return sys::Fail(file + ": empty file: no header");
    if (!f.empty() && f[0].starts_with("\xef\xbb\xbf")) f[0].remove_prefix(3);  // a byte-order mark
    for (size_t i = 0; i < f.size(); i++) col.Take(f[i], static_cast<int>(i), opt);
    width = f.size();
  }
  if (!col.twice.empty())
    return sys::Fail(core ? fmt::format("{}: meta.xml gives the fields of index {} and {} one term, {}: keep one", file,
                                        col.twiceAt[0], col.twiceAt[1], col.twice)
                          : fmt::format("{}: columns {} and {} of the header are both {}: keep one", file,
                                        col.twiceAt[0] + 1, col.twiceAt[1] + 1, col.twice));
  if (!col.lon.Given() || !col.lat.Given()) {
    // A header of one field with commas or semicolons in it is a CSV file as spreadsheets save them.
    const bool csv = width == 1 && f[0].find_first_of(",;") != std::string_view::npos;
    return sys::Fail(file + (core  ? ": meta.xml names no decimalLongitude and decimalLatitude columns"
                             : csv ? ": no decimalLongitude and decimalLatitude columns: is the file tab-separated?"
                                   : ": no decimalLongitude and decimalLatitude columns: not a table of occurrences"));
  }
  if (!col.name.Given())
    return sys::Fail(fmt::format("{}: no name column {} (--name chooses another)", file, sys::Quoted(opt.nameColumn)));
  col.Done();

  // What the rules compare with, as keys.
  bool allBasis = opt.basis.size() == 1 && sameText(opt.basis[0], "all");
  std::unordered_set<std::string> basisKept, basisDropped;
  if (opt.basis.empty())
    for (auto b : kDroppedBasis) basisDropped.insert(basisKey(b));
  else if (!allBasis)
    for (const auto& b : opt.basis) basisKept.insert(basisKey(b));
  // The kinds listed that some record was of, and the kinds met, for the report.
  std::unordered_set<std::string> basisMatched, basisMet;
  auto key = opt.key ? opt.key : [](std::string_view s) { return tsv::Lower(s); };
  std::unordered_map<std::string, size_t> terminals;  // key -> position in opt.terminals
  // The lower-cased terminals, as the records table joins names: a name that is a terminal so is that
  // terminal's, even when the key makes it another's too (Homo_sapiens and Homo sapiens both terminals).
  std::unordered_map<std::string, size_t> exact;
  // The names the records are kept under, as the records table joins them: what leaves a terminal
  // without records is what the analyses see.
  std::unordered_set<std::string> keptNames;
  if (opt.taxa)
    for (size_t i = 0; i < opt.terminals.size(); i++) {
      terminals.emplace(key(opt.terminals[i]), i);
      std::string lower;
      nameKey(opt.terminals[i], lower);
      exact.emplace(std::move(lower), i);
    }

  Report rep;
  std::unordered_map<std::string, uint32_t> names;
  std::vector<taxon> taxa;
  recordSet kept;
  std::string scratch, scratch2, lowered, basis, termKey, lonPlain, latPlain;
  auto field = [&](const role& r) {
    const int c = r.at;
    return c >= 0 && static_cast<size_t>(c) < f.size() && !f[c].empty() ? f[c] : std::string_view(r.def);
  };

  // Whether the basis of record drops the row; with a list, the kinds met and matched are noted.
  auto basisDrops = [&] {
    basisKey(field(col.basis), basis);
    if (opt.basis.empty()) return basisDropped.contains(basis);
    if (basisMet.size() < kBasisSeen && basisMet.insert(basis).second) rep.basisSeen.emplace_back(field(col.basis));
    if (!basisKept.contains(basis)) return true;
    if (basisMatched.size() < basisKept.size()) basisMatched.insert(basis);
    return false;
  };
  // With taxa, the first words of a name that is no terminal, when they are one.
  auto notTerminal = [&](uint32_t id) {
    taxon& t = taxa[id];
    if (!t.looked) {
      t.looked = true;
      const std::string k = key(t.name);
      for (size_t blank = k.rfind(' '); blank != std::string::npos && blank > 0; blank = k.rfind(' ', blank - 1))
        if (auto it = terminals.find(k.substr(0, blank)); it != terminals.end()) {
          t.before = it->second;
          break;
        }
    }
    if (t.before == SIZE_MAX) return;
    if (rep.afterTerminal++ == 0) {
      rep.afterTerminalName = t.name;
      rep.afterTerminalOf = opt.terminals[t.before];
    }
  };

  for (;;) {
    auto ok = rows.Next(f, col.needed);
    if (!ok) return at(ok.error().msg);
    if (!*ok) break;
    // A row of another width has its fields out of their columns (a line break or a tab inside a field):
    // its coordinates and name would be whatever stands there.
    if (width > 0 && rows.Fields() != width)
      return at(fmt::format("{} field{} where the header has {} (a tab or a line break inside a field?)",
                            rows.Fields(), rows.Fields() == 1 ? "" : "s", width));
    // A row of a core file that lacks a column meta.xml gives was split at another separator than the
    // file's (most often the comma meta.xml stands for when it gives none, in a tab-separated file), or
    // broken inside a field: read on, every record would be dropped, or read from the wrong columns.
    // A line of blanks alone is no row cut short: it is dropped below, as a record without a name.
    const bool blankLine =
        rows.Fields() == 1 && !f.empty() && f[0].find_first_not_of(" \t") == std::string_view::npos;
    if (core && rows.Fields() < col.needed && !blankLine) {
      std::string fields = fmt::format("{} field{} where meta.xml gives columns up to index {}, split at {}",
                                       rows.Fields(), rows.Fields() == 1 ? "" : "s", col.needed - 1,
                                       sys::Quoted(std::string(1, core->separator)));
      return at(core->defaultSeparator
                    ? fields + " (meta.xml gives no fieldsTerminatedBy: Darwin Core's default is a comma); a "
                               "tab-separated file needs fieldsTerminatedBy=\"\\t\" in the core of meta.xml"
                    : fields + " (its fieldsTerminatedBy): is that the file's separator? (or a line is broken "
                               "inside a field)");
    }
    rep.read++;
    // The kind of every record read is noted, whatever drops it: a kind whose records all lack coordinates
    // is still a kind some record is of, not a misspelt one.
    const bool basisOut = col.basis.Given() && !allBasis && basisDrops();

    std::string_view name = normalName(field(col.name), scratch);
    if (name.empty()) {
      rep.dropped[kNoName]++;
      continue;
    }
    nameKey(name, lowered);
    auto [it, added] = names.try_emplace(lowered, static_cast<uint32_t>(taxa.size()));
    if (added) {
      taxa.push_back(taxon{std::string(name)});
      if (!utf8(name, scratch2) && rep.notUtf8++ == 0) rep.notUtf8Name = scratch2;
    }
    const uint32_t id = it->second;

    double lon = 0, lat = 0, unc = 0;
    size_t at = 0;  // the duplicate set's slot for this record
    // Who the record is of for the duplicate check: its name, or with taxa the terminal it is kept for,
    // however the download spells it (Homo_sapiens and Homo sapiens are one terminal's records).
    uint32_t who = id;
    const std::string* terminal = nullptr;  // with taxa, the one the name matches
    std::string_view lonText = trimmed(field(col.lon)), latText = trimmed(field(col.lat));
    Rule why = kRules;
    if (!coordinate(lonText, lon) || !coordinate(latText, lat)) {
      why = kNoCoordinates;
    } else if (!(lon > -180 && lon <= 180 && lat >= -90 && lat <= 90)) {
      // As the records table takes them: -180 is the meridian of 180 and is written so there.
      why = kOutOfRange;
    } else if (sameText(trimmed(field(col.status)), "ABSENT")) {
      why = kAbsent;
    } else if (basisOut) {
      why = kBasis;
    } else {
      std::string_view issues = field(col.issue);
      while (!issues.empty() && why == kRules) {
        size_t semi = issues.find(';');
        std::string_view flag = issues.substr(0, semi);
        while (!flag.empty() && flag.front() == ' ') flag.remove_prefix(1);
        while (!flag.empty() && flag.back() == ' ') flag.remove_suffix(1);
        for (auto bad : kBadFlags)
          if (sameText(flag, bad)) why = kFlagged;
        issues = semi == std::string_view::npos ? std::string_view() : issues.substr(semi + 1);
      }
      if (why != kRules) {
      } else if (lon == 0 && lat == 0) {
        why = kZero;
      } else if (lon == lat) {
        why = kEqual;
      } else if (opt.maxUncertainty >= 0 && coordinate(field(col.uncertainty), unc) && unc > opt.maxUncertainty) {
        why = kUncertain;
      } else {
        lon += 0.0;  // -0 and 0 are one coordinate
        lat += 0.0;
        if (opt.taxa) {
          size_t ti = SIZE_MAX;
          if (auto e = exact.find(lowered); e != exact.end()) ti = e->second;
          else if (auto t = terminals.find(key(name)); t != terminals.end()) ti = t->second;
          if (ti == SIZE_MAX) {
            why = kNotInTrees;
            notTerminal(id);
          } else {
            terminal = &opt.terminals[ti], who = static_cast<uint32_t>(ti);
          }
        }
        if (why == kRules && !opt.keepDuplicates && kept.Held(at = kept.Find(who, lon, lat))) why = kDuplicate;
      }
    }
    if (why != kRules) {
      rep.dropped[why]++;
      taxa[id].dropped++;
      continue;
    }
    if (!opt.keepDuplicates) kept.Add(at, who, lon, lat);
    rep.kept++;
    std::string_view catalog = field(col.gbifID);
    if (catalog.empty()) catalog = field(col.occurrenceID);
    if (terminal) {
      // A name the key matches but the records table would not join to the terminal (Homo_sapiens for
      // Homo sapiens) is written as the terminal is, so that the analyses find the records.
      nameKey(*terminal, termKey);
      if (termKey != lowered) name = *terminal;
      keptNames.insert(termKey);
    }
    keep(Record{name, plainCoordinate(lonText, lon, lonPlain), plainCoordinate(latText, lat, latPlain), catalog});
  }

  std::vector<size_t> order;
  for (size_t i = 0; i < taxa.size(); i++)
    if (taxa[i].dropped > 0) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return taxa[a].dropped > taxa[b].dropped; });
  if (order.size() > kTopDropped) order.resize(kTopDropped);
  for (size_t i : order) rep.topDropped.emplace_back(taxa[i].name, taxa[i].dropped);
  rep.basisColumn = col.basis.Given();
  if (!opt.basis.empty() && !allBasis && col.basis.Given()) {
    std::unordered_set<std::string> listed;
    for (const std::string& b : opt.basis)
      if (std::string k = basisKey(b); !basisMatched.contains(k) && listed.insert(k).second)
        rep.basisUnmatched.push_back(b);
  }
  if (opt.taxa) {
    std::unordered_set<std::string> listed;
    for (const std::string& t : opt.terminals) {
      nameKey(t, termKey);
      if (!keptNames.contains(termKey) && listed.insert(termKey).second) rep.withoutRecords.push_back(t);
    }
  }
  return rep;
}

}  // namespace occurrence
