// tx.in: an occurrence download (GBIF simple download, Darwin Core Archive, or a table with Darwin Core
// column names) into a records table, cleaned by the import's rules, with a report of what was dropped and
// why. Rows stream from the reader to the writer; the table goes to a file replaced only on success, or to
// standard output held back until the whole input has been read, so a failure writes nothing anywhere.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "biogeo/match.h"
#include "commands.h"
#include "occurrence/occurrence.h"
#include "tsv/tsv.h"

namespace {


// Turns the command-line options into occurrence::Options, opens the outputs, and gives
// occurrence::Import a callback that writes each record it passes on. The Report that Import
// returns then feeds either reportTable or reportText, and last of all warnings. The order in run
// matters: options are checked before a file is created, everything is flushed before anything is
// committed, and warnings come once the results are in place. A return before Commit abandons the
// output.
std::vector<std::string> basisList(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    // The last piece has no comma after it; npos as its length makes substr take the rest of the
    // string.
    size_t len = comma == std::string::npos ? std::string::npos : comma - start;
    std::string b = tsv::NormalizeSpace(s.substr(start, len));
    // Empty pieces are skipped, so "A,,B," gives A and B, and an option that was not given yields
    // an empty list.
    if (!b.empty()) out.push_back(std::move(b));
    // The end is tested after the piece is stored, as otherwise the last kind would be lost.
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// The views may point at temporaries of the call, such as the result of fmt::format. These live
// until the whole call has ended, which is long enough to write them but not to keep them.
void writeRecord(sys::Output& out, std::initializer_list<std::string_view> fields) {
  tsv::WriteRecord(out, std::vector<std::string_view>(fields), true);
}

// The report as a table: Section (rows, dropped, taxon, terminal), Name, Records.
void reportTable(const occurrence::Report& r, sys::Output& out) {
  writeRecord(out, {"Section", "Name", "Records"});
  writeRecord(out, {"rows", "read", fmt::format("{}", r.read)});
  writeRecord(out, {"rows", "kept", fmt::format("{}", r.kept)});
  // Each rule gets a row even when it dropped nothing, so the table has the same rule rows after
  // every import. The index serves both as the Rule and as the place in r.dropped, so the Rule
  // values must run from 0 to kRules - 1 without gaps.
  for (int i = 0; i < occurrence::kRules; i++)
    writeRecord(out, {"dropped", occurrence::RuleText(static_cast<occurrence::Rule>(i)),
                      fmt::format("{}", r.dropped[i])});
  for (const auto& [name, n] : r.topDropped) writeRecord(out, {"taxon", name, fmt::format("{}", n)});
  // The count is a fixed 0 because these are the terminals for which no record was kept.
  for (const auto& name : r.withoutRecords) writeRecord(out, {"terminal", name, "0"});
}

// The report as text, for standard error.
std::string reportText(const occurrence::Report& r, bool taxa) {
  // Labels are padded to 20 characters and numbers set right in 10, here and in the loop below, so
  // that the counts line up under each other.
  std::string s = fmt::format("{:<20} {:>10}\n{:<20} {:>10}\n", "rows read", r.read, "rows kept", r.kept);
  for (int i = 0; i < occurrence::kRules; i++)
    s += fmt::format("{:<20} {:>10}\n", occurrence::RuleText(static_cast<occurrence::Rule>(i)), r.dropped[i]);
  if (!r.topDropped.empty()) {
    s += "taxa with most records dropped:\n";
    // The number comes first here, since taxon names of any length would break the column.
    for (const auto& [name, n] : r.topDropped) s += fmt::format("{:>10}  {}\n", n, name);
  }
  // Without --taxa the trees are not read, and a line saying that 0 terminals lack records would
  // claim something that was never checked.
  if (taxa) {
    s += fmt::format("terminals without records: {}\n", r.withoutRecords.size());
    for (const auto& name : r.withoutRecords) s += fmt::format("    {}\n", name);
  }
  return s;
}

// What the report shows only as counts, when it leaves a result that was surely not meant: a kind of
// --basis that no record is of (a misspelling keeps nothing of it), names that are a terminal's and an
// author's (no record of them kept), no record kept at all.
void warnings(const cmdapp::Command& cmd, const occurrence::Options& o, const occurrence::Report& r) {
  const std::string warning = cmd.Name() + ": warning: ";
  // A lone 'all', in any letter case, asks for every kind, so a missing column changes nothing and
  // needs no warning. A list such as "all,FOSSIL_SPECIMEN" has two entries and is warned about.
  if (!o.basis.empty() && !r.basisColumn && !(o.basis.size() == 1 && tsv::Lower(o.basis[0]) == "all"))
    cmdapp::WriteError(warning + "the input has no basisOfRecord column: --basis keeps every record\n");
  // Each unmatched kind gets its own warning, and the kinds that the records do have are listed in
  // it, so that a misspelling can be seen beside the right word.
  for (const auto& b : r.basisUnmatched) {
    std::string kinds;
    for (const auto& k : r.basisSeen) kinds += (kinds.empty() ? "" : ", ") + (k.empty() ? "(empty)" : k);
    // A list that has reached kBasisSeen entries is taken as cut short and ends in dots.
    if (r.basisSeen.size() == occurrence::kBasisSeen) kinds += ", ...";
    cmdapp::WriteError(fmt::format("{}--basis {}: no record is of this kind{}; is it misspelt?\n", warning,
                                   sys::Quoted(b), kinds.empty() ? "" : " (the records are " + kinds + ")"));
  }
  // One example pair, the dropped name and the terminal it begins with, stands for all such
  // records. The advice to use the species column is left out when that column is already the one
  // in use; LocalName and the lower case let other ways of writing it count as well.
  if (r.afterTerminal > 0)
    cmdapp::WriteError(fmt::format(
        "{}{} record{} dropped as not in the trees {} a terminal's name with more after it ({} for {}): "
        "names with their authors?{}\n",
        warning, r.afterTerminal, r.afterTerminal == 1 ? "" : "s", r.afterTerminal == 1 ? "has" : "have",
        sys::Quoted(r.afterTerminalName), sys::Quoted(r.afterTerminalOf),
        tsv::Lower(occurrence::LocalName(o.nameColumn)) == "species"
            ? ""
            : " GBIF's species column holds the names without them (--name species, the default)"));
  if (r.notUtf8 > 0)
    cmdapp::WriteError(fmt::format(
        "{}{} name{} of the input {} bytes that are not UTF-8, which the records table reads as \"\ufffd\" ({}): "
        "is the input in ISO-8859-1 or windows-1252? Convert it to UTF-8 (or give an archive's meta.xml its "
        "encoding)\n",
        warning, r.notUtf8, r.notUtf8 == 1 ? "" : "s", r.notUtf8 == 1 ? "holds" : "hold", sys::Quoted(r.notUtf8Name)));
  // The two cases are kept apart because they point to different causes: rows that were all
  // dropped by the rules, or an input without rows. With 50 read and 0 kept the first one speaks.
  // In both the table still has its header and the command succeeds.
  if (r.read > 0 && r.kept == 0)
    cmdapp::WriteError(fmt::format("{}no record kept of the {} read: the records table is empty\n", warning, r.read));
  else if (r.read == 0)
    cmdapp::WriteError(warning + "the input holds no record: the records table is empty\n");
}

int run(cmdapp::Command& cmd, const std::vector<std::string>& args) {
  // A file named without -i would leave the command waiting on standard input.
  if (!args.empty()) {
    cmdapp::WriteError("unexpected argument " + sys::Quoted(args[0]) + ": read a download with -i file\n");
    cmd.Usage();
  }
  occurrence::Options o;
  o.nameColumn = opt.nameColumn;
  if (o.nameColumn.empty()) return cmdapp::Failure(cmd, "--name needs a column name");
  // Checked before either file is created: with one path for both, the output committed last would
  // replace the other.
  if (auto ok = sys::DistinctOutputs({opt.outFile, opt.reportFile}); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  o.basis = basisList(opt.basis);
  // NaN is the flag's default and means that no limit was given, so 0 stays usable as a real
  // limit. A value of -1 is refused; without the option, o.maxUncertainty keeps the value it was
  // constructed with.
  if (!std::isnan(opt.maxUncertainty)) {
    if (!(opt.maxUncertainty >= 0)) return cmdapp::Failure(cmd, "--max-uncertainty should be 0 or more meters");
    o.maxUncertainty = opt.maxUncertainty;
  }
  o.keepDuplicates = opt.keepDuplicates;
  o.taxa = opt.taxa;
  o.key = biogeo::MatchKey;  // terminals and names compared as tx.ck compares them
  // The trees are loaded before any output is opened, so a trees.tab that cannot be read ends the
  // command early.
  if (opt.taxa) {
    auto trees = loadTrees();
    if (!trees) return cmdapp::Failure(cmd, trees.error().msg);
    // Names are gathered from all the trees and may be in the list more than once, as trees often
    // share terminals. Empty ones are left out, so that they cannot stand for a terminal.
    for (const auto& t : *trees)
      for (const auto& n : t.Nodes)
        if (!n->Term.empty()) o.terminals.push_back(n->Term);
  }

  if (opt.inFile.empty()) sys::NoteStandardInput();
  // Exactly one of file and spool is set from here on, and the code below tests file to know
  // which. As unique_ptrs they are destroyed on every early return, without a Commit.
  std::unique_ptr<sys::AtomicFile> file;
  std::unique_ptr<sys::Spool> spool;
  if (!opt.outFile.empty()) {
    auto f = sys::AtomicFile::Create(opt.outFile);
    if (!f) return cmdapp::Failure(cmd, f.error().msg);
    file = std::move(*f);
  } else {
    auto s = sys::Spool::Create();
    if (!s) return cmdapp::Failure(cmd, s.error().msg);
    spool = std::move(*s);
  }
  // Created before the import, so that a report path that cannot be written fails before a long
  // input is read.
  std::unique_ptr<sys::AtomicFile> report;
  if (!opt.reportFile.empty()) {
    auto f = sys::AtomicFile::Create(opt.reportFile);
    if (!f) return cmdapp::Failure(cmd, f.error().msg);
    report = std::move(*f);
  }

  // The reference points into the object that file or spool owns; both live to the end of run, so
  // it stays valid for the callback and the flush.
  sys::Output& out = file ? file->Out() : spool->Out();
  // The header is written before the import starts, so an input that yields no record still gives
  // a table with its column names.
  writeRecord(out, {"Name", "Longitude", "Latitude", "Catalog"});
  // The callback writes each record at once and stores none, so the fields need to last only for
  // the call.
  auto rep = occurrence::Import(opt.inFile, o, [&](const occurrence::Record& r) {
    writeRecord(out, {r.name, r.lon, r.lat, r.catalog});
  });
  // The rows written up to the failure are dropped with the uncommitted output.
  if (!rep) return cmdapp::Failure(cmd, rep.error().msg);

  // Both outputs are flushed before either is put in place, so a full disk under one leaves both as they were.
  if (report) reportTable(*rep, report->Out());
  // The second pointer is null without --report and is skipped. Inside this loop o is an output
  // and hides the Options of the same name, which warnings needs later.
  for (sys::Output* o : {&out, report ? &report->Out() : nullptr})
    if (o)
      if (auto ok = o->Flush(); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  // Without --report the report is this command's output on standard error: a failure to write it is a
  // failure of the command, and leaves the -o file as it was, so it is written before that file is put in
  // place (after the records, when they go to standard output).
  auto say = [&] { return cmdapp::WriteError(reportText(*rep, opt.taxa)); };
  // With -o and no --report, the text is written first, and a failure returns before Commit. errno
  // is read straight after the failed write, before another call can change it.
  if (!report && file && !say()) return cmdapp::Failure(cmd, "write standard error: " + sys::ErrnoText(errno));
  // The records are put in place before the report, so if this Commit fails the report file is
  // still as it was.
  if (auto ok = file ? file->Commit() : spool->Commit(); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  if (report) {
    // Reached with the records already in place; the report's rows were flushed above, so only the
    // replacing of the file is left to do.
    if (auto ok = report->Commit(); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  } else if (!file && !say()) {
    return cmdapp::Failure(cmd, "write standard error: " + sys::ErrnoText(errno));
  }
  // Called last, so that the warnings follow the report on standard error and appear only for an
  // import that succeeded.
  warnings(cmd, o, *rep);
  return 0;
}

}  // namespace

// The caller receives a raw pointer to a command allocated here, and nothing here frees it. The
// flags write into the shared opt, which run reads only when it is called.
cmdapp::Command* TxInCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine =
      "tx.in [-i|--input file] [-o|--output file] [--name column]\n\t[--basis list] [--max-uncertainty meters] "
      "[--keep-duplicates]\n\t[--taxa] [--report file]";
  c->Short = "import occurrence records";
  // The rules, their order and the flagged issues are restated here by hand, so a change to the
  // import's rules has to be carried over to this text.
  c->Long = R"(
Tx.in reads occurrence records as GBIF delivers them and writes a records table
(columns Name, Longitude, Latitude and Catalog), cleaned of the records that
would mislead an analysis. What the input is comes from its content, not its
name:

    a GBIF simple download (a zip holding one tab-separated table);
    a Darwin Core Archive (a zip holding meta.xml and the core file it names);
    an unpacked core file, with or without its meta.xml beside it, or the
    meta.xml itself;
    any tab-separated table whose header has Darwin Core column names.

Columns are found by their name or Darwin Core term, never by position; a
column that the import uses and that stands twice (two decimalLatitude
columns, say) is refused. Rows are read by GBIF's rules: one record a line
(lines end with LF, CR LF, or a CR alone throughout), fields split at every
tab (or at the separator meta.xml gives; empty fields are kept), a field in
double quotes loses them and two double quotes inside stand for one. In a
table without meta.xml every row has as many fields as the header; a row with
more or fewer (a tab or a line break inside a field) stops the import. Where
meta.xml gives an enclosure (fieldsEnclosedBy, as comma-separated archives
do), fields are read as in CSV instead: a field that starts with the enclosure
runs to the closing one, separators and line breaks inside it belong to it,
and two enclosures inside stand for one; a file that ends inside such a field
is refused. A meta.xml that gives no fieldsTerminatedBy or fieldsEnclosedBy
stands for a comma and a double quote, as in Darwin Core; a row of its core
file that lacks a column meta.xml gives (a tab-separated file read at commas)
stops the import with a message that names the separator. A core file that
meta.xml says is in ISO-8859-1 or windows-1252 is read as such and written in
UTF-8; other encodings but UTF-8 are refused. The input is read once, as a
stream: memory grows only with the distinct records kept.

Name is the 'species' column (see --name), Longitude and Latitude are
decimalLongitude and decimalLatitude as written (blanks around a number are
dropped, here and in coordinateUncertaintyInMeters; a coordinate written with
an exponent or a plus sign is written as the same value in plain decimals, as
ranscope reads them), and Catalog is gbifID (or occurrenceID where gbifID is
empty). A default that meta.xml gives a field stands for its empty values, and
for every row's when it has no column. Names have their runs of white space
made single spaces.

A record is dropped for the first of these rules that applies; a rule whose
column the input does not have lets every record pass:

    no name            the name column is empty
    no coordinates     a coordinate is empty or not a number
    out of range       longitude not above -180 and up to 180 (the records
                       table takes 180, not -180), or latitude outside -90
                       to 90
    absent             occurrenceStatus is ABSENT
    basis of record    basisOfRecord is FOSSIL_SPECIMEN or LIVING_SPECIMEN
                       (zoos and gardens); see --basis
    flagged            issue holds ZERO_COORDINATE, COORDINATE_INVALID,
                       COORDINATE_OUT_OF_RANGE, COUNTRY_COORDINATE_MISMATCH,
                       PRESUMED_SWAPPED_COORDINATE, PRESUMED_NEGATED_LATITUDE
                       or PRESUMED_NEGATED_LONGITUDE
    zero coordinates   both coordinates are 0
    equal coordinates  longitude equals latitude
    uncertain          coordinateUncertaintyInMeters is above the limit of
                       --max-uncertainty
    duplicate          a record of the same name (in any letter case) and the
                       same coordinates was kept already; with --taxa, one of
                       the same terminal, however the download writes it
    not in the trees   with --taxa, the name is no terminal of trees.tab
                       (letter case, underscores and runs of blanks do not
                       count; a record kept for a terminal written otherwise
                       takes the terminal's name, so that the analyses find
                       it)

The report goes to the standard error (or, with --report, into a table): the
rows read and kept, the records dropped by each rule, the ten taxa with most
records dropped and, with --taxa, the terminals left without records. Warnings
on the standard error follow it when no record was read or kept, when names
hold bytes that are not UTF-8 (a table in ISO-8859-1 or windows-1252: the
records table reads each such byte as U+FFFD), when a kind given to --basis
is that of no record (the kinds the records have are listed) or the input has
no basisOfRecord column, and when records dropped as not in the trees are
named by a terminal with more after it: names with their authors, such as
Puma concolor (Linnaeus, 1771) for the terminal Puma concolor (the species
column holds the names without them).

Options are:

    -i file
    --input file
      The download or table to read. By default a table is read from the
      standard input (a zip archive must be given as a file).

    -o file
    --output file
      Write the records table into the file, replaced only when the whole
      input was read. By default it goes to the standard output.

    --name column
      The column that gives the taxon name, for example scientificName or
      acceptedScientificName. By default, species.

    --basis list
      The kinds of basisOfRecord to keep, separated by commas (for example
      PRESERVED_SPECIMEN,HUMAN_OBSERVATION), or 'all' for every kind.

    --max-uncertainty meters
      Drop the records whose coordinateUncertaintyInMeters is above the
      given value. By default no record is dropped for its uncertainty.

    --keep-duplicates
      Keep records that repeat the name and coordinates of another.

    --taxa
      Keep only the records of terminals of the trees in 'trees.tab'.

    --report file
      Write the report as a table with the columns Section, Name and Records
      into the file, instead of the standard error.
	)";
  // The long and the short name write to the same variable with the same default, so run need not
  // know which was used. An empty string means not given: the input is then standard input, the
  // output standard output, and the report goes to standard error.
  c->Flag.String(&opt.inFile, "input", "");
  c->Flag.String(&opt.inFile, "i", "");
  c->Flag.String(&opt.outFile, "output", "");
  c->Flag.String(&opt.outFile, "o", "");
  // As the default is not empty, run finds an empty column name only when the user passed one, and
  // refuses it.
  c->Flag.String(&opt.nameColumn, "name", "species");
  c->Flag.String(&opt.basis, "basis", "");
  // NaN can be told from every number a user might set as a limit, 0 included; run tests for it
  // with isnan.
  c->Flag.Float(&opt.maxUncertainty, "max-uncertainty", std::nan(""));
  c->Flag.Bool(&opt.keepDuplicates, "keep-duplicates", false);
  c->Flag.Bool(&opt.taxa, "taxa", false);
  c->Flag.String(&opt.reportFile, "report", "");
  return c;
}
