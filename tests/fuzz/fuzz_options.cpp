// The option parser on arbitrary words (the input split at NUL bytes): values parse or are refused.
#include <cstdint>
#include <string>
#include <vector>

#include "cmdapp/command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) words.emplace_back();
    else words.back().push_back(static_cast<char>(data[i]));
  }
  int64_t n;
  double x;
  std::string s;
  bool b;
  cmdapp::FlagSet f;
  f.Int(&n, "columns", 360);
  f.Int(&n, "c", 360);
  f.Float(&x, "vic", 1);
  f.String(&s, "input", "");
  f.Bool(&b, "brlen", false);
  f.Bool(&b, "b", false);
  (void)f.TryParse(words);
  return 0;
}
