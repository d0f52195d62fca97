// Runs the fuzz target once on every file named, or on every file in a folder named, without
// libFuzzer: the committed corpus and every past finding, in the ordinary test suite.
#include "image_kit.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern int32_t fuzzLastResult;
extern bool fuzzLastTail;

namespace fs = std::filesystem;

int main(int argc, char **argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (fs::is_directory(argv[i])) {
      for (const auto &entry : fs::directory_iterator(argv[i]))
        if (entry.is_regular_file())
          inputs.push_back(fs::absolute(entry.path()));
    } else {
      inputs.push_back(fs::absolute(argv[i])); // the target changes the working folder
    }
  }
  std::sort(inputs.begin(), inputs.end());
  std::map<std::string, int> tally;
  for (const fs::path &input : inputs) {
    Bytes data;
    if (!readWholeFile(input.c_str(), data)) {
      fprintf(stderr, "fuzz_replay: cannot read %s\n", input.c_str());
      return 1;
    }
    LLVMFuzzerTestOneInput(data.data(), data.size());
    ++tally["result " + std::to_string(fuzzLastResult) + (fuzzLastTail ? " (tail rule)" : "")];
  }
  printf("fuzz_replay: %zu inputs, every invariant held\n", inputs.size());
  for (const auto &[path, count] : tally)
    printf("  %s: %d\n", path.c_str(), count);
  return inputs.empty() ? 1 : 0;
}
