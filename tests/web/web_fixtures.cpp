// Writes the images that the browser tests pick, into FOLDER:
//   table/   every image of the end-to-end table that a pick can hold (a picked file always
//            exists), named after its place in the table, and one with a name in another script
//   worst/   worst.gba, 32 MiB: the entry branch leads to offset 8, no padding run until the
//            last 4 KiB, so that all of it is scanned, three times
//   many/    200 images of 4 MiB, each with its intro in its last 64 KiB and 0xFF padding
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
  for (const char *part : {"table", "worst", "many"})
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

  constexpr uint32_t worstSize = 32u << 20;
  Bytes worst = romImage(worstSize, branchTo(8));
  worst[worstSize - 4097] = 0x00;
  fill(worst, worstSize - 4096, 4096, 0xFF);
  if (!write(folder / "worst" / "worst.gba", worst))
    return 1;

  constexpr uint32_t batchSize = 4u << 20;
  constexpr uint32_t introAt = batchSize - 65536;
  for (int i = 0; i < 200; ++i) {
    Bytes image = romImage(batchSize, branchTo(introAt), uint32_t(i) + 2);
    image[introAt + 39999] = 0x00;
    fill(image, introAt + 40000, batchSize - introAt - 40000, 0xFF);
    char name[32];
    snprintf(name, sizeof name, "batch%03d.gba", i);
    if (!write(folder / "many" / name, image))
      return 1;
  }
  return 0;
}
