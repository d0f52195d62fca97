// Faults, for real: exhausted memory, full devices, failing writes, reads, flushes and closes,
// inputs that are no regular files, inputs too large to describe, and outputs that are the input.
#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t MiB4 = 4194304;
constexpr uint32_t introOffset = 0x3F0000;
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

  std::string expectedOutput(int32_t result, const std::string &path = "game.gba") const {
    return banner() + report(path, MiB4, 0x083F0000, 0x08000080, introOffset, introLength) +
           message(result, path, introLength);
  }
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
  EXPECT_EQ(run.out, expectedOutput(0));
  EXPECT_EQ(readFile(dir / "durk-game.gba"), expectedImage(input, introOffset, introLength));
}

TEST_F(FaultTest, BufferOfTheInputsSizeCannotBeObtained) {
  const std::string size = "FAULT_ALLOC_SIZE=" + std::to_string(MiB4);
  struct Case {
    const char *name;
    const char *nth; // the image buffer is the first of the input's size, the copy buffer next
    int32_t result;
    Bytes image;
  };
  const Case cases[] = {
      {"image buffer", "FAULT_ALLOC_NTH=1", 28, Bytes{}},
      {"copy buffer", "FAULT_ALLOC_NTH=2", 38, Bytes(MiB4, 0)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "game.gba", input);
    writeFile(dir / "durk-game.gba", Bytes(100, 0x77));
    const ProgramRun run = runFaulty({size, c.nth});
    expectClean(run);
    EXPECT_EQ(run.out, expectedOutput(c.result));
    EXPECT_EQ(readFile(dir / "durk-game.gba"), c.image);
  }
}

TEST_F(FaultTest, ZeroImageThatCannotBeWrittenIsAFailure) {
  writeFile(dir / "game.gba", input);
  fs::create_symlink("/dev/full", dir / "durk-game.gba");
  const ProgramRun run = runDurk({"game.gba"}, dir.path);
  expectClean(run);
  EXPECT_EQ(run.out, expectedOutput(27));
}

TEST_F(FaultTest, IntroThatCannotBeCopiedIsAFailure) {
  const std::string output = "FAULT_PATH=" + (dir / "durk-game.gba").string();
  const std::string inputPath = "FAULT_PATH=" + (dir / "game.gba").string();
  const Bytes zeros(MiB4, 0);
  Bytes headerOnly = zeros;
  std::copy(input.begin(), input.begin() + 4, headerOnly.begin());
  // A short read: what was read goes out, zeros for the rest, never stale memory.
  Bytes halfIntro = expectedImage(input, introOffset, introLength / 2);
  const Bytes whole = expectedImage(input, introOffset, introLength);
  struct Case {
    const char *name;
    std::vector<std::string> settings;
    Bytes image;
  };
  const Case cases[] = {
      {"header word not written", {output, "FAULT_WRITE_SIZE=4"}, zeros},
      {"intro not written",
       {output, "FAULT_WRITE_SIZE=" + std::to_string(introLength)},
       headerOnly},
      {"intro read short",
       {inputPath, "FAULT_READ_SIZE=" + std::to_string(introLength)},
       halfIntro},
      {"flush fails", {output, "FAULT_FLUSH=1"}, whole},
      {"close fails", {output, "FAULT_CLOSE=1"}, whole},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "game.gba", input);
    const ProgramRun run = runFaulty(c.settings);
    expectClean(run);
    EXPECT_EQ(run.out, expectedOutput(37));
    EXPECT_EQ(readFile(dir / "durk-game.gba"), c.image);
    fs::remove(dir / "durk-game.gba");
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
    EXPECT_EQ(run.out, expectedOutput(29));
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

  const std::vector<std::string> paths = {"pipe.gba", "lonely.gba", "folder.gba", "/dev/zero"};
  std::string expected = banner();
  for (const std::string &path : paths)
    expected += report(path, 0, 0, 0, 0, 0) + message(9, path);
  const ProgramRun run = runDurk(paths, dir.path, {}, 30);
  expectClean(run);
  EXPECT_EQ(run.out, expected);

  char data[8] = {};
  EXPECT_EQ(read(fd, data, sizeof data), 4);
  EXPECT_STREQ(data, "abcd");
  close(fd);
  EXPECT_FALSE(fs::exists(dir / "durk-pipe.gba"));
  EXPECT_FALSE(fs::exists(dir / "durk-folder.gba"));
}

TEST_F(FaultTest, InputsOf4GiBOrMoreAreTooLarge) {
  writeSparseFile(dir / "huge.gba", 0x100000000ull, branchTo(introOffset));
  writeSparseFile(dir / "larger.gba", 0x180000000ull, branchTo(introOffset));
  writeFile(dir / "durk-larger.gba", Bytes{'k', 'e', 'e', 'p'});
  std::string expected = banner();
  for (const std::string path : {"huge.gba", "larger.gba"})
    expected += report(path, 0, 0x083F0000, 0x08000008, introOffset, 0) + message(6, path);
  const ProgramRun run = runDurk({"huge.gba", "larger.gba"}, dir.path);
  expectClean(run);
  EXPECT_EQ(run.out, expected);
  EXPECT_FALSE(fs::exists(dir / "durk-huge.gba"));
  EXPECT_EQ(readFile(dir / "durk-larger.gba"), (Bytes{'k', 'e', 'e', 'p'}));
}

TEST_F(FaultTest, PathTooLongForTheNameBufferIsReportedWhole) {
  const std::string path(70000, 'a');
  const ProgramRun run = runDurk({path}, dir.path);
  expectClean(run);
  EXPECT_EQ(run.out, banner() + report(path, 0, 0, 0, 0, 0) + message(9, path));
  EXPECT_TRUE(fs::is_empty(dir.path));
}

} // namespace
