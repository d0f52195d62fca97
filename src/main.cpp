// DURK: finds the intro in Game Boy Advance ROM images and writes it out on its own.
#include "console.h"
#include "extract/intro_extractor.h"
#include "platform/platform.h"

#include <string>
#include <vector>

namespace {
// One record for the whole run, emptied by reset before each file.
IntroExtractor extractor;
// The exit status after the usage text: 255 on every system (the value -1 that a POSIX shell
// shows as 255 would stay -1 on Windows, where exit codes keep all 32 bits).
constexpr int usageStatus = 255;
} // namespace

int main(int argc, char **argv) {
  const std::vector<std::string> paths = platform::fileArguments(argc, argv);
  platform::prepareOutputs(paths);
  printBanner();
  int status = 0;
  if (paths.empty()) {
    printUsage();
    status = usageStatus;
  }
  for (const std::string &path : paths)
    checkFile(extractor, path.c_str());
  status = finishReport(status);
  platform::holdWindow();
  return status;
}
