// DURK: finds the intro in Game Boy Advance ROM images and writes it out on its own.
#include "console.h"
#include "extract/intro_extractor.h"
#include "platform/platform.h"

#include <string>
#include <vector>

namespace {
// One record for the whole run, emptied by reset before each file.
IntroExtractor extractor;
} // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> paths = platform::fileArguments(argc, argv);
  platform::prepareOutput();
  printBanner();
  if (paths.empty()) {
    printUsage();
    return finishReport(-1);
  }
  for (const std::string &path : paths)
    checkFile(extractor, path.c_str());
  return finishReport(0);
}
