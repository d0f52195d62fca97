// Faults, for real: exhausted memory, full devices, failing writes, reads, flushes and closes,
// inputs that are no regular files, inputs too large to describe, and outputs that are the input.
#include "extract/intro_extractor.h"
#include "support.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t introOffset = nearEnd;
constexpr int32_t introLength = 65536;

class FaultTest : public ::testing::Test {
protected:
  TempDir dir;
  // An image whose intro runs from introOffset to the end of the file.
  const Bytes input = [] {
    Bytes image = romImage(MiB4, branchTo(introOffset));
    putWord(image, introOffset, 0xEA00001E);
    return image;
  }();

  // What durk prints for the input as game.gba, given the extraction's result.
  static std::string fileOutput(int32_t result) {
    return report("game.gba", MiB4, 0x083F0000, 0x08000080, introOffset, introLength) +
           message(result, "game.gba", introLength);
  }
  static std::string expectedOutput(int32_t result) { return banner() + fileOutput(result); }
  // Runs durk on game.gba with the fault library preloaded and settings given.
  ProgramRun runFaulty(const std::vector<std::string> &settings) const {
    // The buffers come zeroed from mmap; should one ever come from the heap, fresh heap memory
    // is garbage here, so that one not zeroed shows. In a sanitizer build the fault library
    // comes before the sanitizer's runtime, which is fine: it replaces no allocator.
    std::vector<std::string> environment = {"LD_PRELOAD=" FAULT_LIBRARY, "MALLOC_PERTURB_=165",
                                            "ASAN_OPTIONS=verify_asan_link_order=0"};
    environment.insert(environment.end(), settings.begin(), settings.end());
    return runDurk({"game.gba"}, dir.path, environment);
  }
};

TEST_F(FaultTest, PreloadedLibraryChangesNothingByItself) {
  writeFile(dir / "game.gba", input);
  const ProgramRun run = runFaulty({});
  expectClean(run);
  EXPECT_EQ(run.out, expectedOutput(resultCode::written));
  EXPECT_EQ(readFile(dir / "durk-game.gba"), expectedImage(input, introOffset, introLength));
}

TEST_F(FaultTest, StepThatFailsKeepsItsResultWhateverTheClose) {
  const std::string size = "FAULT_ALLOC_SIZE=" + std::to_string(MiB4);
  const std::string output = "FAULT_PATH=" + (dir / ".durk-*").string();
  struct Case {
    const char *name;
    std::vector<std::string> settings;
    int32_t result;
  };
  // The image buffer is the first of the input's size, the copy buffer the next.
  const Case cases[] = {
      {"no image buffer", {size, "FAULT_ALLOC_NTH=1"}, resultCode::noImageBuffer},
      {"no copy buffer", {size, "FAULT_ALLOC_NTH=2"}, resultCode::noCopyBuffer},
      {"no image buffer, and the close fails",
       {size, "FAULT_ALLOC_NTH=1", output, "FAULT_CLOSE=1"},
       resultCode::noImageBuffer},
      {"no copy buffer, and the close fails",
       {size, "FAULT_ALLOC_NTH=2", output, "FAULT_CLOSE=1"},
       resultCode::noCopyBuffer},
      {"zero image not written, and the close fails",
       {output, "FAULT_WRITE_SIZE=" + std::to_string(MiB4), "FAULT_CLOSE=1"},
       resultCode::imageNotWritten},
  };
  // An image that is not whole never takes the output's name: an earlier durk-game.gba stays
  // as it was, and a new name stays free.
  for (const Case &c : cases) {
    for (const bool earlier : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (earlier ? ", over an earlier image" : ""));
      writeFile(dir / "game.gba", input);
      fs::remove(dir / "durk-game.gba");
      if (earlier)
        writeFile(dir / "durk-game.gba", Bytes(100, 0x77));
      const ProgramRun run = runFaulty(c.settings);
      expectClean(run);
      EXPECT_EQ(run.out, expectedOutput(c.result));
      if (earlier)
        EXPECT_EQ(readFile(dir / "durk-game.gba"), Bytes(100, 0x77));
      else
        EXPECT_FALSE(fs::exists(dir / "durk-game.gba"));
      EXPECT_EQ(temporaryFiles(dir.path), std::vector<std::string>{});
    }
  }
}

TEST_F(FaultTest, InputThatCannotBeReadInFullIsNotJudgedByItsContent) {
  // An intro followed by padding after 3,000 bytes, far from the end of a 5,000,000-byte file.
  const Fixture padded = paddedImage();
  const std::string inputPath = "FAULT_PATH=" + (dir / "game.gba").string();
  struct Case {
    const char *name;
    const Bytes &image;
    std::string fault;
  };
  const Case cases[] = {
      {"the header word", input, "FAULT_READ_FROM=0"},
      {"the header word's last byte", input, "FAULT_READ_FROM=3"},
      {"the intro's first word", input, "FAULT_READ_FROM=" + std::to_string(introOffset)},
      {"inside an intro that runs to the end", input,
       "FAULT_READ_FROM=" + std::to_string(introOffset + 40000)},
      {"the file's last byte", input, "FAULT_READ_FROM=" + std::to_string(MiB4 - 1)},
      {"between the intro and its padding", padded.image,
       "FAULT_READ_FROM=" + std::to_string(padded.introFileOffset + 1500)},
      {"every seek", input, "FAULT_SEEK_NTH=0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "game.gba", c.image);
    writeFile(dir / "durk-game.gba", Bytes{'k', 'e', 'e', 'p'});
    const ProgramRun run = runFaulty({inputPath, c.fault});
    expectClean(run);
    EXPECT_EQ(run.out, banner() + report("game.gba", 0, 0, 0, 0, 0) +
                           message(resultCode::inputNotOpened, "game.gba"));
    EXPECT_EQ(readFile(dir / "durk-game.gba"), (Bytes{'k', 'e', 'e', 'p'}));
  }
  // A read that fails after the last byte is no failure: the file is whole.
  const ProgramRun run = runFaulty({inputPath, "FAULT_READ_FROM=" + std::to_string(MiB4)});
  expectClean(run);
  EXPECT_EQ(run.out, expectedOutput(resultCode::written));
  EXPECT_EQ(readFile(dir / "durk-game.gba"), expectedImage(input, introOffset, introLength));
}

TEST_F(FaultTest, EverySeekThatFailsIsTold) {
  // The first seek of the input (or of the image) fails, then the second alone, and so on,
  // until a run has no seek left to fail. Whichever fails, durk says so in its place: the
  // report shows zeros when its own analysis failed, and the extraction then refuses the file
  // too; no image appears at its name, and the earlier one stays.
  const std::string zerosReport = report("game.gba", 0, 0, 0, 0, 0);
  const std::string fullReport =
      report("game.gba", MiB4, 0x083F0000, 0x08000080, introOffset, introLength);
  const std::string unreadable = message(resultCode::inputNotOpened, "game.gba");
  const std::string unwritten = message(resultCode::introNotWritten, "game.gba", introLength);
  const Bytes keep = {'k', 'e', 'e', 'p'};
  struct Case {
    const char *name;
    std::string path;
    std::vector<std::string> outcomes; // after the banner
  };
  const Case cases[] = {
      {"the input's seeks",
       (dir / "game.gba").string(),
       {zerosReport + unreadable, fullReport + unreadable, fullReport + unwritten}},
      {"the image's seeks", (dir / ".durk-*").string(), {fullReport + unwritten}},
  };
  for (const Case &c : cases) {
    int failed = 0;
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << c.name << ", seek " << nth);
      ASSERT_LT(nth, 50) << "the run never went through";
      writeFile(dir / "game.gba", input);
      writeFile(dir / "durk-game.gba", keep);
      const ProgramRun run =
          runFaulty({"FAULT_PATH=" + c.path, "FAULT_SEEK_NTH=" + std::to_string(nth)});
      expectClean(run);
      EXPECT_EQ(temporaryFiles(dir.path), std::vector<std::string>{});
      if (run.out == expectedOutput(resultCode::written)) {
        EXPECT_EQ(readFile(dir / "durk-game.gba"), expectedImage(input, introOffset, introLength));
        break;
      }
      ++failed;
      EXPECT_NE(std::find(c.outcomes.begin(), c.outcomes.end(), run.out.substr(banner().size())),
                c.outcomes.end())
          << run.out;
      EXPECT_EQ(readFile(dir / "durk-game.gba"), keep);
    }
    // Each analysis seeks five times, the extraction's estimate once, the copy twice each.
    EXPECT_EQ(failed, c.path.ends_with("*") ? 2 : 12) << c.name;
  }
}

TEST_F(FaultTest, BothBuffersAreReleasedAfterEachFile) {
#ifdef DURK_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit here allows";
#endif
  // Images whose intro fills nearly all of both buffers; an address-space limit that holds one
  // buffer and a quarter, found by trying: a buffer not released leaves no room for the next file.
  constexpr uint32_t size = 32 * MiB;
  const Fixture worst = worstCaseImage(size);
  const Bytes &image = worst.image;
  const uint32_t introStart = IntroExtractor::romBaseAddress + branchTarget(wordAt(image, 8));
  const auto expectedFor = [&](const std::string &name) {
    return report(name, size, 0x08000008, introStart, 8, int32_t(worst.introLength)) +
           message(resultCode::written, name);
  };
  std::vector<std::string> names;
  std::string expected = banner();
  for (int i = 0; i < 6; ++i) {
    names.push_back("big" + std::to_string(i) + ".gba");
    writeFile(dir / names.back(), image);
    expected += expectedFor(names.back());
  }
  const auto limited = [&](int kib, const std::vector<std::string> &paths) {
    std::vector<std::string> args = {
        "-c", "ulimit -v " + std::to_string(kib) + R"( && exec "$0" "$@")", DURK_BINARY};
    args.insert(args.end(), paths.begin(), paths.end());
    return runProgram("/bin/sh", args, dir.path);
  };
  // The least limit, to 1 MiB, under which one file goes through.
  int low = 0;
  int high = int(MiB); // KiB: 1 GiB
  ASSERT_EQ(limited(high, {names[0]}).out, banner() + expectedFor(names[0]));
  while (high - low > 1024) {
    const int middle = (low + high) / 2;
    const ProgramRun run = limited(middle, {names[0]});
    (run.out == banner() + expectedFor(names[0]) ? high : low) = middle;
  }
  SCOPED_TRACE(testing::Message() << "one file needs " << high << " KiB of address space");
  const ProgramRun run = limited(high + int(size / 4 / 1024), names);
  expectClean(run);
  EXPECT_EQ(run.out, expected);
  for (const std::string &name : names)
    EXPECT_EQ(readFile(dir / ("durk-" + name)), worst.expected()) << name;
}

TEST_F(FaultTest, ZeroImageThatCannotBeWrittenIsAFailure) {
  writeFile(dir / "game.gba", input);
  // Files may grow to 1,024 blocks only, far below the image's 4 MiB, as under a quota: the
  // write fails part way (EFBIG), SIGXFSZ being ignored.
  const std::string limited = R"(trap '' XFSZ && ulimit -f 1024 && exec "$0" "$@")";
  const ProgramRun run = runProgram("/bin/sh", {"-c", limited, DURK_BINARY, "game.gba"}, dir.path);
  expectClean(run);
  EXPECT_EQ(run.out, expectedOutput(resultCode::imageNotWritten));
  EXPECT_FALSE(fs::exists(dir / "durk-game.gba"));
  EXPECT_EQ(temporaryFiles(dir.path), std::vector<std::string>{});
}

TEST_F(FaultTest, ReasonForAReportThatCannotBeWrittenIsTheFailedWrites) {
  // The usage text's second line (34 bytes) is not written; the close then succeeds. The reason
  // named is the write's own, or none when the write gave none: never what errno holds after
  // a close that succeeded.
  const fs::path reportFile = dir / "report.txt";
  struct Case {
    const char *name;
    std::vector<std::string> settings;
    std::string err;
  };
  const Case cases[] = {
      {"the write names its reason", {}, "durk: can't write the report: Input/output error\n"},
      {"the write names none, the close leaves errno set",
       {"FAULT_WRITE_ERRNO=0", "FAULT_CLOSE_ERRNO=" + std::to_string(EBADF)},
       "durk: can't write the report\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> environment = {
        "LD_PRELOAD=" FAULT_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0",
        "FAULT_PATH=" + reportFile.string(), "FAULT_WRITE_SIZE=34"};
    environment.insert(environment.end(), c.settings.begin(), c.settings.end());
    const ProgramRun run = runProgram("/bin/sh", {"-c", R"(exec "$0" >report.txt)", DURK_BINARY},
                                      dir.path, environment);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    const std::string usage = usageText();
    const std::string lost = "Usage..: durk.exe <input file(s)>\n";
    ASSERT_EQ(lost.size(), 34u);
    const Bytes written = readFile(reportFile);
    EXPECT_EQ(std::string(written.begin(), written.end()),
              banner() + usage.substr(0, usage.find(lost)) +
                  usage.substr(usage.find(lost) + lost.size()));
  }
}

TEST_F(FaultTest, IntroThatCannotBeCopiedIsAFailure) {
  const std::string output = "FAULT_PATH=" + (dir / ".durk-*").string();
  const std::string inputPath = "FAULT_PATH=" + (dir / "game.gba").string();
  struct Case {
    const char *name;
    std::vector<std::string> settings;
  };
  const Case cases[] = {
      {"header word not written", {output, "FAULT_WRITE_SIZE=4"}},
      {"intro not written", {output, "FAULT_WRITE_SIZE=" + std::to_string(introLength)}},
      {"intro read short", {inputPath, "FAULT_READ_SIZE=" + std::to_string(introLength)}},
      {"flush fails", {output, "FAULT_FLUSH=1"}},
      {"close fails", {output, "FAULT_CLOSE=1"}},
  };
  // The image is not whole: it never takes the output's name, and the earlier image stays.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "game.gba", input);
    writeFile(dir / "durk-game.gba", Bytes{'k', 'e', 'e', 'p'});
    const ProgramRun run = runFaulty(c.settings);
    expectClean(run);
    EXPECT_EQ(run.out, expectedOutput(resultCode::introNotWritten));
    EXPECT_EQ(readFile(dir / "durk-game.gba"), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(temporaryFiles(dir.path), std::vector<std::string>{});
  }
}

TEST_F(FaultTest, OutputThatIsTheInputIsRefused) {
  for (const bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
    writeFile(dir / "game.gba", input);
    if (symbolic)
      fs::create_symlink("game.gba", dir / "durk-game.gba");
    else
      fs::create_hard_link(dir / "game.gba", dir / "durk-game.gba");
    const ProgramRun run = runDurk({"game.gba"}, dir.path);
    expectClean(run);
    EXPECT_EQ(run.out, expectedOutput(resultCode::outputNotCreated));
    EXPECT_EQ(readFile(dir / "game.gba"), input);
    fs::remove(dir / "durk-game.gba");
  }
}

TEST_F(FaultTest, InputsThatAreNoRegularFilesAreRefused) {
  const int fd = fifoWithData(dir / "pipe.gba");
  ASSERT_GE(fd, 0);
  // A FIFO without a writer: opening it to read would wait for one forever.
  ASSERT_EQ(mkfifo((dir / "lonely.gba").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.gba");

  const std::vector<std::string> paths = {"pipe.gba",  "lonely.gba", "folder.gba",
                                          "/dev/zero", "/dev/null",  "/dev/tty"};
  std::string expected = banner();
  for (const std::string &path : paths)
    expected += report(path, 0, 0, 0, 0, 0) + message(resultCode::inputNotOpened, path);
  // A regular file last, which is opened: the record of opens works.
  writeFile(dir / "game.gba", input);
  std::vector<std::string> args = paths;
  args.emplace_back("game.gba");
  expected += fileOutput(0);
  const fs::path log = dir / "opens.log";
  const ProgramRun run = runDurk(args, dir.path,
                                 {"LD_PRELOAD=" FAULT_LIBRARY, "FAULT_OPEN_LOG=" + log.string(),
                                  "ASAN_OPTIONS=verify_asan_link_order=0"},
                                 30);
  expectClean(run);
  EXPECT_EQ(run.out, expected);
  // None of them is ever opened, not even to be looked at.
  const Bytes opened = readFile(log);
  std::string line;
  std::set<std::string> opens;
  for (const unsigned char byte : opened) {
    if (byte != '\n') {
      line += char(byte);
      continue;
    }
    opens.insert(line);
    line.clear();
  }
  for (const std::string &path : paths)
    EXPECT_EQ(opens.count(path), 0u) << path << " was opened";
  EXPECT_EQ(opens.count("game.gba"), 1u);
  // The image is opened only under its temporary name, once.
  EXPECT_EQ(opens.count("durk-game.gba"), 0u);
  const auto temporary = std::count_if(opens.begin(), opens.end(), [](const std::string &path) {
    return path.starts_with(".durk-");
  });
  EXPECT_EQ(temporary, 1);

  char data[8] = {};
  EXPECT_EQ(read(fd, data, sizeof data), 4);
  EXPECT_STREQ(data, "abcd");
  close(fd);
  EXPECT_FALSE(fs::exists(dir / "durk-pipe.gba"));
  EXPECT_FALSE(fs::exists(dir / "durk-folder.gba"));
}

TEST_F(FaultTest, SparseInputsOfEverySize) {
  // The header word leads to offset 192, where the sparse file's zeros make a padding run at
  // once: no image is written, however large the input.
  struct Case {
    const char *name;
    uint64_t size;
    std::string expected; // the report and message
  };
  const std::string path = "huge.gba";
  const Case cases[] = {
      {"2 GiB: its decimal size is negative", 0x80000000ull,
       report(path, 0x80000000u, 0x080000C0, 0x08000008, 192, 1) +
           message(resultCode::noIntro, path)},
      {"4 GiB less one byte", 0xFFFFFFFFull,
       report(path, 0xFFFFFFFFu, 0x080000C0, 0x08000008, 192, 1) +
           message(resultCode::noIntro, path)},
      {"4 GiB: too large", 0x100000000ull,
       report(path, 0, 0x080000C0, 0x08000008, 192, 0) + message(resultCode::inputTooLarge, path)},
      {"6 GiB: too large", 0x180000000ull,
       report(path, 0, 0x080000C0, 0x08000008, 192, 0) + message(resultCode::inputTooLarge, path)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeSparseFile(dir / path, c.size, 0xEA00002E);
    writeFile(dir / ("durk-" + path), Bytes{'k', 'e', 'e', 'p'});
    const ProgramRun run = runDurk({path}, dir.path);
    expectClean(run);
    EXPECT_EQ(run.out, banner() + c.expected);
    EXPECT_EQ(readFile(dir / ("durk-" + path)), (Bytes{'k', 'e', 'e', 'p'}));
  }
  // The 2 GiB case's size line, to the letter.
  EXPECT_NE(
      cases[0].expected.find("Size of file..........: 0x80000000 bytes (-2147483648 bytes)\n"),
      std::string::npos);
}

TEST_F(FaultTest, PathTooLongForTheNameBufferIsReportedWhole) {
  const std::string path(70000, 'a');
  const ProgramRun run = runDurk({path}, dir.path);
  expectClean(run);
  EXPECT_EQ(run.out,
            banner() + report(path, 0, 0, 0, 0, 0) + message(resultCode::outputNotCreated, path));
  EXPECT_TRUE(fs::is_empty(dir.path));
}

} // namespace
