// Runs the built ranmor binary in a scratch folder, as a user at a terminal would, and captures what it says.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace harness {

struct Outcome {
  std::string out, err;
  int code = -1;
};

// A fresh empty folder, removed when the object goes.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  const std::filesystem::path& Dir() const { return dir_; }
  // Writes a file in the folder.
  void Put(const std::string& name, const std::string& text) const;
  // Reads a file of the folder ("" when missing).
  std::string Get(const std::string& name) const;
  bool Has(const std::string& name) const;
  // Names of the files in the folder, sorted.
  std::vector<std::string> List() const;

 private:
  std::filesystem::path dir_;
};

// The ranmor binary under test.
std::string Binary();
// The bundled example folder.
std::string ExampleDir();

// Runs ranmor with args in dir, feeding input on standard input. argv[0] is "ranmor".
Outcome Run(const std::filesystem::path& dir, const std::vector<std::string>& args, const std::string& input = "");

// The same with the process's processors limited to its first allowed one (as `taskset -c 0`, or a job
// given one core), inherited by the program run.
Outcome RunOnOneCore(const std::filesystem::path& dir, const std::vector<std::string>& args,
                     const std::string& input = "");

}  // namespace harness
