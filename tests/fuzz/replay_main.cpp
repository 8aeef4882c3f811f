// A driver for the fuzz targets when they are built without libFuzzer: it feeds every file of the seed
// corpus to the target, then a fixed number of mutations of them (byte flips, cuts, splices, repeats),
// from a fixed seed, so a run is repeatable and a crash is a failing test.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [MUTATIONS]\n", argv[0]);
    return 2;
  }
  long mutations = argc > 2 ? std::atol(argv[2]) : 2000;
  std::vector<std::string> seeds;
  for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
    std::ifstream f(e.path(), std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  seeds.emplace_back();
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  std::mt19937_64 rnd(20261220);
  const char interesting[] = "\t\n\r\"'(),:;[]_-.0123456789eE\xff\xc3\xa9\x00";
  for (long m = 0; m < mutations; m++) {
    std::string s = seeds[rnd() % seeds.size()];
    int edits = 1 + static_cast<int>(rnd() % 8);
    for (int k = 0; k < edits; k++) {
      size_t pos = s.empty() ? 0 : rnd() % (s.size() + 1);
      switch (rnd() % 6) {
        case 0: if (!s.empty() && pos < s.size()) s[pos] = static_cast<char>(rnd()); break;
        case 1: s.insert(pos, 1, interesting[rnd() % (sizeof interesting - 1)]); break;
        case 2: if (pos < s.size()) s.erase(pos, 1 + rnd() % 16); break;
        case 3: {
          const std::string& o = seeds[rnd() % seeds.size()];
          if (!o.empty()) { size_t a = rnd() % o.size(); s.insert(pos, o.substr(a, 1 + rnd() % 64)); }
          break;
        }
        case 4: if (pos < s.size()) s.insert(pos, s.substr(pos, 1 + rnd() % 32)); break;
        default: s.resize(pos); break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  std::printf("%zu seeds and %ld mutations ran without a crash\n", seeds.size(), mutations);
  return 0;
}
