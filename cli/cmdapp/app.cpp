/*
 * Decides what one run of the program does: it parses the options before the command word, then
 * prints help or gives the remaining words to the matching command's own option set and handler.
 * Commands and help topics share one list and are told apart by whether Run is set. The invocation
 * name and the one-line text are process-wide strings read while usage and error texts are built,
 * so SetProgram has to come before Run to show in them. What help or a handler prints to standard
 * output is flushed at the end, and a failed flush can change the exit code.
 */
#include "cmdapp/app.h"

#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>

#include "tsv/tsv.h"

namespace cmdapp {

namespace {

std::string invocation = "ranmor";
std::string programShort;

void err(const std::string& s) { WriteError(s); }

// Pads to 16 bytes so that the descriptions line up: "ev.eval" gets nine spaces. A longer name is
// kept whole.
std::string padded(const std::string& name) {
  std::string s = name;
  if (s.size() < 16) s.append(16 - s.size(), ' ');
  return s;
}

[[noreturn]] void usage(const std::vector<Command*>& commands) {
  // std::exit does not destroy local objects, so the flush cannot be left to a destructor of out.
  sys::Output out(2, "/dev/stderr");
  printUsage(commands, out);
  (void)out.Flush();
  std::exit(2);
}

// Flushes standard output; a failure there is a failure of the command (said once: a command that failed
// already has given its message).
int finish(int code, const std::string& who) {
  // The flush runs whatever the code is; a code other than 0 is passed on unchanged.
  if (auto f = sys::Stdout().Flush(); !f && code == 0) {
    err(who + ": " + f.error().msg + "\n");
    return 1;
  }
  return code;
}

int help(const std::vector<Command*>& commands, const std::vector<std::string>& words) {
  if (words.empty()) {
    printUsage(commands, sys::Stdout());
    return finish(0, invocation + ": help");
  }
  if (words.size() > 1) {
    err(invocation + ": help: too many arguments.\nusage: '" + invocation + " help <command>'\n");
    return 2;
  }
  if (words[0] == "documentation") {
    auto f = sys::AtomicFile::Create(kDocumentationFile);
    if (!f) {
      err(invocation + ": help: " + f.error().msg + "\n");
      return 4;
    }
    sys::Output& out = (*f)->Out();
    out.Write("RANMOR DOCUMENTATION\n\nThe commands and help topics of " + invocation +
              ", as its help prints them.\n\n");
    printUsage(commands, out);
    for (const Command* c : commands) c->Documentation(out);
    out.Write("Report problems to the project's issue tracker.\n");
    // A failed commit gives 4, as a failed creation does, while wrong arguments give 2.
    if (auto c = (*f)->Commit(); !c) {
      err(invocation + ": help: " + c.error().msg + "\n");
      return 4;
    }
    return 0;
  }
  for (const Command* c : commands) {
    if (c->Name() == words[0]) {
      c->Help(sys::Stdout());
      return finish(0, invocation + ": help");
    }
  }
  err(invocation + ": help: unknown help topic.\nRun '" + invocation + " help'.\n");
  return 2;
}

}  // namespace

void SetProgram(std::string inv, std::string shortText) {
  invocation = std::move(inv);
  programShort = std::move(shortText);
}

const std::string& Invocation() { return invocation; }

void printUsage(const std::vector<Command*>& commands, sys::Output& out) {
  out.Write(programShort + "\n\n");
  out.Write("Usage:\n\n    " + invocation + " [help] <command> [<args>...]\n\n");
  out.Write("The commands are:\n");
  for (const Command* c : commands)
    if (c->Run) out.Write("    " + padded(c->Name()) + " " + c->Short + "\n");
  out.Write("\nUse '" + invocation + " help <command>' for more information about a command.\n\n");
  out.Write("\nAdditional help topics:\n\n");
  for (const Command* c : commands)
    if (!c->Run) out.Write("    " + padded(c->Name()) + " " + c->Short + "\n");
  out.Write("\nUse '" + invocation + " help <topic>' for more information about that topic.\n\n");
}

int Run(const std::vector<Command*>& commands, const std::vector<std::string>& args) {
  // No option is registered here, so an option before the command ends in the general usage, with
  // an error line unless it asks for help.
  FlagSet global;
  global.Failure = [&] { usage(commands); };
  std::vector<std::string> rest = global.Parse(args);
  if (rest.empty()) usage(commands);
  if (rest[0] == "help") return help(commands, std::vector<std::string>(rest.begin() + 1, rest.end()));
  for (Command* c : commands) {
    // A help topic has no Run, so naming one as a command falls through to the unknown subcommand
    // error.
    if (c->Run && c->Name() == rest[0]) {
      c->Flag.Failure = [c] { c->Usage(); };
      std::vector<std::string> positional = c->Flag.Parse(std::vector<std::string>(rest.begin() + 1, rest.end()));
      sys::SetCommandName(c->Name());
      int code = c->Run(*c, positional);
      return finish(code, c->Name());
    }
  }
  err(invocation + ": unknown subcommand " + rest[0] + "\nRun '" + invocation + " help' for usage.\n");
  return 2;
}

std::string capitalize(std::string_view s) {
  if (s.empty()) return {};
  utf8proc_int32_t cp;
  // n is the byte length of the first character, or negative for invalid UTF-8, which is returned
  // as it came. For "été" n is 2: those two bytes give way to "É" and the rest is appended.
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()), &cp);
  if (n <= 0) return std::string(s);
  std::string r;
  tsv::AppendUtf8(r, static_cast<char32_t>(utf8proc_totitle(cp)));
  r.append(s.substr(static_cast<size_t>(n)));
  return r;
}

}  // namespace cmdapp
