// Writes the images that the browser tests pick, into FOLDER, one folder per set:
//   table/   every image of the end-to-end table that a pick can hold (a picked file always
//            exists), named after its place in the table, and one with a name in another script
//   worst/   worst.gba, 32 MiB: the entry branch leads to offset 8, no padding run until the
//            last 4 KiB, so that all of it is scanned, three times
//   many/    200 images of 4 MiB, each with its intro in its last 64 KiB and 0xFF padding
//   small/   500 images of 256 KiB, made the same way
//   tiny/    3,000 images of 64 KiB, their intros at 8 KiB, made the same way otherwise
//
//   web_fixtures FOLDER [SET[:COUNT]...]
//
// Without a SET it writes every set; with them only those named, and with COUNT only the
// set's first COUNT images in name order, so that a test writes no more than it picks.
#include "image_cases.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool write(const fs::path &path, const Bytes &bytes) {
  if (writeWholeFile(path.c_str(), bytes))
    return true;
  fprintf(stderr, "web_fixtures: cannot write %s\n", path.c_str());
  return false;
}

bool writeTable(const fs::path &folder, size_t count) {
  const std::vector<ImageCase> cases = imageCases();
  size_t written = 0;
  for (size_t i = 0; i < cases.size() && written < count; ++i) {
    if (!cases[i].input)
      continue;
    char name[32];
    snprintf(name, sizeof name, "case%02zu.gba", i);
    if (!write(folder / name, *cases[i].input))
      return false;
    ++written;
  }
  // Last in name order too: its first byte is above every ASCII one.
  return written == count ||
         write(folder / "ゲーム (J).gba", *imageCase("intro to the end of the file").input);
}

bool writeWorst(const fs::path &folder, size_t count) {
  return count == 0 || write(folder / "worst.gba", worstCaseImage(32 * MiB).image);
}

// total batch images of size bytes, batch000.gba on (four digits when there are more than a
// thousand), their intros at introAt, or in their last 64 KiB when introAt is 0.
bool writeBatch(const fs::path &folder, size_t count, uint32_t total, uint32_t size,
                uint32_t introAt) {
  for (uint32_t i = 0; i < total && i < count; ++i) {
    char name[32];
    snprintf(name, sizeof name, total > 1000 ? "batch%04u.gba" : "batch%03u.gba", i);
    const Fixture batch = introAt == 0 ? batchImage(size, i) : batchImage(size, i, introAt);
    if (!write(folder / name, batch.image))
      return false;
  }
  return true;
}

bool writeMany(const fs::path &folder, size_t count) {
  return writeBatch(folder, count, 200, 4 * MiB, 0);
}

bool writeSmall(const fs::path &folder, size_t count) {
  return writeBatch(folder, count, 500, 256 * KiB, 0);
}

bool writeTiny(const fs::path &folder, size_t count) {
  return writeBatch(folder, count, 3000, 64 * KiB, 8 * KiB);
}

struct FixtureSet {
  const char *name;
  bool (*write)(const fs::path &folder, size_t count);
};

const FixtureSet fixtureSets[] = {{"table", writeTable},
                                  {"worst", writeWorst},
                                  {"many", writeMany},
                                  {"small", writeSmall},
                                  {"tiny", writeTiny}};

const FixtureSet *findSet(const std::string &name) {
  for (const FixtureSet &set : fixtureSets)
    if (name == set.name)
      return &set;
  return nullptr;
}

// One set and how many of its images: "many" (all of them) or "many:12". False when the name
// is no set's or the count is not a number.
bool parseSet(const std::string &argument, const FixtureSet *&set, size_t &count) {
  const size_t colon = argument.find(':');
  set = findSet(argument.substr(0, colon));
  count = SIZE_MAX;
  if (colon == std::string::npos)
    return set != nullptr;
  const std::string digits = argument.substr(colon + 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  count = size_t(strtoull(digits.c_str(), nullptr, 10));
  return set != nullptr;
}

bool writeSet(const fs::path &folder, const FixtureSet &set, size_t count) {
  std::error_code error;
  fs::create_directories(folder / set.name, error);
  if (error) {
    fprintf(stderr, "web_fixtures: cannot make %s\n", (folder / set.name).c_str());
    return false;
  }
  return set.write(folder / set.name, count);
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: web_fixtures FOLDER [SET[:COUNT]...]\n");
    return 2;
  }
  const fs::path folder = argv[1];
  if (argc == 2) {
    for (const FixtureSet &set : fixtureSets)
      if (!writeSet(folder, set, SIZE_MAX))
        return 1;
    return 0;
  }
  // Every argument checked before anything is written.
  for (int i = 2; i < argc; ++i) {
    const FixtureSet *set = nullptr;
    size_t count = 0;
    if (!parseSet(argv[i], set, count)) {
      fprintf(stderr,
              "web_fixtures: not a set: %s (SET or SET:COUNT, the sets: table, worst, many, small, "
              "tiny)\n",
              argv[i]);
      return 2;
    }
  }
  for (int i = 2; i < argc; ++i) {
    const FixtureSet *set = nullptr;
    size_t count = 0;
    parseSet(argv[i], set, count);
    if (!writeSet(folder, *set, count))
      return 1;
  }
  return 0;
}
