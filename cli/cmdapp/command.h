// The command record every subcommand supplies, and the option set it parses its arguments with.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/sys.h"

namespace cmdapp {

// One option set per command. Options are registered with a variable and a default, which is stored at
// once; a long name and a one-letter name may share one variable. One or two dashes are equivalent.
class FlagSet {
 public:
  void Int(int64_t* var, std::string name, int64_t def);
  void Float(double* var, std::string name, double def);
  void String(std::string* var, std::string name, std::string def);
  void Bool(bool* var, std::string name, bool def);

  // The failure action: called after an error line has been written; it ends the process (exit 2).
  std::function<void()> Failure;

  // Parses the words; returns the positional arguments. On an error writes one line to standard error and
  // calls Failure. Parsing stops at the first word not starting with "-", at a lone "-", or after "--".
  std::vector<std::string> Parse(const std::vector<std::string>& args);
  // Parse without the failure action: the error is the line to print, empty for a request for help.
  [[nodiscard]] sys::Result<std::vector<std::string>> TryParse(const std::vector<std::string>& args);
  // The names of the registered options, in the order of registration.
  std::vector<std::string> Names() const;

 private:
  enum class Kind { Int, Float, String, Bool };
  struct Flag {
    std::string name;
    Kind kind;
    void* var;
  };
  const Flag* find(std::string_view name) const;
  std::vector<Flag> flags_;
};

struct Command {
  // The handler; it returns the exit code (0 success, 1 failure). Empty for a help topic.
  using RunFn = int (*)(Command& cmd, const std::vector<std::string>& args);
  RunFn Run = nullptr;
  std::string UsageLine;  // first word is the name; "\n\t" continues it on a new line
  std::string Short;
  std::string Long;  // printed with white space at both ends stripped
  FlagSet Flag;

  // UsageLine up to its first space.
  std::string Name() const;
  // "usage: ..." and "Type '... help ...' ..." on standard error, then exit 2.
  [[noreturn]] void Usage() const;
  // The help block on the given output.
  void Help(sys::Output& out) const;
  // This record's section of the documentation file.
  void Documentation(sys::Output& out) const;
};

// A handler's failure: "%s: %v\n" with the command's name and the message on standard error; returns 1.
int Failure(const Command& cmd, std::string_view msg);

// Writes a text to standard error whole, a NUL byte in it (say, from a field of an input) shown as "\0",
// so that the line still ends where it should. False when standard error did not take it all.
bool WriteError(std::string_view s);

}  // namespace cmdapp
