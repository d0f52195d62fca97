// DURK: finds the intro in Game Boy Advance ROM images and writes it out on its own.
#include "console.h"
#include "extract/intro_extractor.h"

namespace {
// One record for the whole run, emptied by reset before each file.
IntroExtractor extractor;
} // namespace

int main(int argc, char **argv) {
  printBanner();
  if (argc <= 1) {
    printUsage();
    return finishReport(-1);
  }
  for (int index = 1; index < argc; ++index) {
    const char *path = argv[index];
    printCheckingLine(path);
    extractor.reset();
    extractor.analyse(path);
    printReport(extractor);
    printResult(extractor.extract(path), path, extractor);
  }
  return finishReport(0);
}
