// Times durk against the bare I/O that its work asks for, done by standard tools, side by side
// in one run on a memory file system, and prints the ratios of the medians.
//
//   durk_bench [--quick] [--runs N] [--dir FOLDER] DURK
//
// worst case  one image, entry branch to offset 8, no padding run until its last 4 KiB: durk's
//             wall time against reading it three times, writing zeros of its size and copying it
// batch       many images, each with its intro in its last 64 KiB and 0xFF padding behind it:
//             durk's CPU time against cp copying the same files
// memory      durk's peak resident memory in the worst case, less the image's size
#include "image_kit.h"
#include "spawn.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Settings {
  bool quick = false;
  int runs = 11;
  fs::path dir;
  std::string durk;
  uint32_t worstSize = 32 * MiB;
  uint32_t batchCount = 200;
  uint32_t batchSize = 4 * MiB;
};

struct Sample {
  double wall = 0;    // seconds
  double cpu = 0;     // user and system seconds, children included
  double peakMiB = 0; // largest resident set of the command or of one of its children
};

// The bench's folder of generated images, removed at every exit, failures included: a full run
// holds about 2.5 GiB there (the batch's 200 images of 4 MiB, their outputs and cp's copies),
// on a file system that lives in memory.
fs::path benchFolder;

void removeBenchFolder() {
  std::error_code ignored;
  if (!benchFolder.empty())
    fs::remove_all(benchFolder, ignored);
}

// A size as the table shows it: whole MiB, or else whole KiB.
std::string sizeText(uint32_t bytes) {
  if (bytes % MiB == 0)
    return std::to_string(bytes / MiB) + " MiB";
  return std::to_string(bytes / KiB) + " KiB";
}

double seconds(const timeval &time) {
  return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

// Runs argv in folder dir with standard output thrown away; exits the bench if it fails.
Sample measure(const std::vector<std::string> &argv, const fs::path &dir) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const ProgramRun run =
      waitFor(startProgram(argv[0], argv, dir, {}, StandardOutput::discarded), 0);
  if (run.status != 0) {
    fprintf(stderr, "durk_bench: %s failed\n%s", argv[0].c_str(), run.err.c_str());
    exit(1);
  }
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  Sample sample;
  sample.wall = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
  sample.cpu = seconds(run.usage.ru_utime) + seconds(run.usage.ru_stime);
  sample.peakMiB = double(run.usage.ru_maxrss) / KiB; // ru_maxrss counts KiB
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void writeFile(const fs::path &path, const Bytes &bytes) {
  if (!writeWholeFile(path.c_str(), bytes)) {
    fprintf(stderr, "durk_bench: cannot write %s\n", path.c_str());
    exit(1);
  }
}

void check(const fs::path &output, const Bytes &want) {
  Bytes written;
  if (!readWholeFile(output.c_str(), written) || written != want) {
    fprintf(stderr, "durk_bench: %s is not the image durk must write\n", output.c_str());
    exit(1);
  }
}

// Times durk and its floor alternately, so that both see the same machine.
void compare(const Settings &settings, const std::vector<std::string> &durk,
             const std::vector<std::string> &floor, const std::vector<fs::path> &outputs,
             std::vector<Sample> &durkSamples, std::vector<Sample> &floorSamples) {
  for (int run = 0; run < settings.runs; ++run) {
    std::error_code ignored; // a missing output is fine
    for (const fs::path &output : outputs)
      fs::remove(output, ignored);
    durkSamples.push_back(measure(durk, settings.dir));
    floorSamples.push_back(measure(floor, settings.dir));
  }
}

std::vector<double> field(const std::vector<Sample> &samples, double Sample::*member) {
  std::vector<double> values;
  values.reserve(samples.size());
  for (const Sample &sample : samples)
    values.push_back(sample.*member);
  return values;
}

int runBench(const Settings &settings) {
  const fs::path dir = settings.dir;
  printf("durk_bench: %d run%s of each command in %s\n\n", settings.runs,
         settings.runs == 1 ? "" : "s", dir.c_str());

  // Worst case: the scan reads all but the last 4 KiB three times.
  const uint32_t size = settings.worstSize;
  Fixture worst = worstCaseImage(size);
  writeFile(dir / "worst.gba", worst.image);
  const std::string n = std::to_string(size);
  const std::string floorScript = "cat worst.gba >/dev/null; cat worst.gba >/dev/null; "
                                  "cat worst.gba >/dev/null; head -c " +
                                  n + " /dev/zero >zeros.gba; cp worst.gba copy.gba";
  std::vector<Sample> worstDurk;
  std::vector<Sample> worstFloor;
  compare(settings, {settings.durk, "worst.gba"}, {"/bin/sh", "-c", floorScript},
          {dir / "durk-worst.gba", dir / "zeros.gba", dir / "copy.gba"}, worstDurk, worstFloor);
  check(dir / "durk-worst.gba", worst.expected());
  worst.image = Bytes(); // its memory is not needed for the batch

  // Batch: short scans, so the two image writes are nearly all of the work.
  std::vector<std::string> batchDurk = {settings.durk};
  std::vector<std::string> batchFloor = {"/bin/cp"};
  std::vector<fs::path> batchOutputs;
  Bytes firstWant;
  std::error_code error;
  if (!fs::create_directory(dir / "copies", error)) {
    fprintf(stderr, "durk_bench: cannot make %s\n", (dir / "copies").c_str());
    exit(1);
  }
  for (uint32_t i = 0; i < settings.batchCount; ++i) {
    const Fixture batch = batchImage(settings.batchSize, i);
    const std::string name = "batch" + std::to_string(i) + ".gba";
    writeFile(dir / name, batch.image);
    if (i == 0)
      firstWant = batch.expected();
    batchDurk.push_back(name);
    batchFloor.push_back(name);
    batchOutputs.push_back(dir / ("durk-" + name));
    batchOutputs.push_back(dir / "copies" / name);
  }
  batchFloor.emplace_back("copies/");
  std::vector<Sample> batchDurkSamples;
  std::vector<Sample> batchFloorSamples;
  compare(settings, batchDurk, batchFloor, batchOutputs, batchDurkSamples, batchFloorSamples);
  check(dir / "durk-batch0.gba", firstWant);

  const double worstWall = median(field(worstDurk, &Sample::wall));
  const double worstFloorWall = median(field(worstFloor, &Sample::wall));
  const double batchCpu = median(field(batchDurkSamples, &Sample::cpu));
  const double batchFloorCpu = median(field(batchFloorSamples, &Sample::cpu));
  const double peak = median(field(worstDurk, &Sample::peakMiB));
  const double imageMiB = double(size) / MiB;

  printf("| measurement | durk | floor | ratio | goal |\n");
  printf("|---|---|---|---|---|\n");
  printf("| worst case, %s, wall time | %.4f s | %.4f s | %.2f | at most 1.25 |\n",
         sizeText(size).c_str(), worstWall, worstFloorWall, worstWall / worstFloorWall);
  printf("| batch, %u × %s, CPU time | %.4f s | %.4f s | %.2f | at most 1.00 |\n",
         settings.batchCount, sizeText(settings.batchSize).c_str(), batchCpu, batchFloorCpu,
         batchCpu / batchFloorCpu);
  printf("| worst case, peak resident memory | %.1f MiB | image %.1f MiB | +%.1f MiB | at most "
         "+4 MiB |\n",
         peak, imageMiB, peak - imageMiB);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  Settings settings;
  fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      settings.quick = true;
    } else if (arg == "--runs" && i + 1 < argc) {
      settings.runs = int(std::max(1L, strtol(argv[++i], nullptr, 10)));
    } else if (arg == "--dir" && i + 1 < argc) {
      base = argv[++i];
    } else if (settings.durk.empty() && arg[0] != '-') {
      settings.durk = fs::absolute(arg);
    } else {
      fprintf(stderr, "usage: durk_bench [--quick] [--runs N] [--dir FOLDER] DURK\n");
      return 2;
    }
  }
  if (settings.durk.empty()) {
    fprintf(stderr, "usage: durk_bench [--quick] [--runs N] [--dir FOLDER] DURK\n");
    return 2;
  }
  if (settings.quick) {
    settings.runs = 1;
    settings.worstSize = MiB;
    settings.batchCount = 5;
    settings.batchSize = 256 * KiB;
  }
  std::string text = (base / "durk-bench-XXXXXX").string();
  if (mkdtemp(text.data()) == nullptr) {
    fprintf(stderr, "durk_bench: cannot make a folder in %s: %s\n", base.c_str(), strerror(errno));
    return 1;
  }
  settings.dir = benchFolder = text;
  atexit(removeBenchFolder);
  return runBench(settings);
}
