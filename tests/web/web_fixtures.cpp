// Writes the images that the browser tests pick, into FOLDER:
//   table/   every image of the end-to-end table that a pick can hold (a picked file always
//            exists), named after its place in the table, and one with a name in another script
//   worst/   worst.gba, 32 MiB: the entry branch leads to offset 8, no padding run until the
//            last 4 KiB, so that all of it is scanned, three times
//   many/    200 images of 4 MiB, each with its intro in its last 64 KiB and 0xFF padding
//   small/   500 images of 256 KiB, made the same way
//
//   web_fixtures FOLDER
#include "image_cases.h"

#include <cstdio>
#include <string>

namespace {

bool write(const fs::path &path, const Bytes &bytes) {
  if (writeWholeFile(path.c_str(), bytes))
    return true;
  fprintf(stderr, "web_fixtures: cannot write %s\n", path.c_str());
  return false;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: web_fixtures FOLDER\n");
    return 2;
  }
  const fs::path folder = argv[1];
  for (const char *part : {"table", "worst", "many", "small"})
    fs::create_directories(folder / part);

  const std::vector<ImageCase> cases = imageCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].input)
      continue;
    char name[32];
    snprintf(name, sizeof name, "case%02zu.gba", i);
    if (!write(folder / "table" / name, *cases[i].input))
      return 1;
  }
  if (!write(folder / "table" / "ゲーム (J).gba", *imageCase("intro to the end of the file").input))
    return 1;

  if (!write(folder / "worst" / "worst.gba", worstCaseImage(32 * MiB).image))
    return 1;
  for (uint32_t i = 0; i < 200; ++i) {
    char name[32];
    snprintf(name, sizeof name, "batch%03u.gba", i);
    if (!write(folder / "many" / name, batchImage(4 * MiB, i).image))
      return 1;
  }
  for (uint32_t i = 0; i < 500; ++i) {
    char name[32];
    snprintf(name, sizeof name, "batch%03u.gba", i);
    if (!write(folder / "small" / name, batchImage(256 * 1024, i).image))
      return 1;
  }
  return 0;
}
