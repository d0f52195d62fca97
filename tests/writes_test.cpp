// Whole or nothing: an image appears whole at its own name or not at all, and never in place of
// a file that is not durk's own: through linked folders, inputs named like outputs, other
// programs changing names while durk runs, and signals part way through an image.
#include "extract/intro_extractor.h"
#include "image_cases.h"
#include "support.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Every entry of a folder and its folders: a regular file's bytes, a link's target, a FIFO.
using Contents = std::map<std::string, std::string>;

Contents contentsOf(const fs::path &folder) {
  Contents contents;
  for (const auto &entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) {
      contents[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      const Bytes bytes = readFile(entry.path());
      contents[name] = std::string(bytes.begin(), bytes.end());
    } else if (entry.is_directory()) {
      contents[name] = "folder";
    } else {
      contents[name] = "other";
    }
  }
  return contents;
}

std::string text(const Bytes &bytes) {
  return {bytes.begin(), bytes.end()};
}

class WritesTest : public ::testing::Test {
protected:
  TempDir dir;
  const ImageCase a = imageCase("intro to the end of the file");
  const ImageCase b = imageCase("intro right behind the entry branch");

  static ImageCase refused(ImageCase c) {
    c.result = resultCode::outputNotCreated;
    return c;
  }
  // durk with the fault library preloaded and settings given.
  ProgramRun runFaulty(const std::vector<std::string> &args,
                       const std::vector<std::string> &settings) const {
    std::vector<std::string> environment = {"LD_PRELOAD=" FAULT_LIBRARY,
                                            "ASAN_OPTIONS=verify_asan_link_order=0"};
    environment.insert(environment.end(), settings.begin(), settings.end());
    return runDurk(args, dir.path, environment, 30);
  }
};

TEST_F(WritesTest, OutputThatLeadsToAnInputOfTheRunIsRefused) {
  // Each case: the folder as it is made, the arguments, what durk prints after the banner, and
  // every file of the folder afterwards. Inputs are never touched, whatever their names.
  struct Case {
    const char *name;
    std::function<void(const fs::path &)> make;
    std::vector<std::string> args;
    std::string out;
    Contents after;
  };
  const std::string imageA = text(a.expectedImage());
  const std::string inputA = text(*a.input);
  const std::string inputB = text(*b.input);
  const Case cases[] = {
      {"the output's folder is a link to the folder of another input",
       [&](const fs::path &d) {
         fs::create_directories(d / "sub");
         fs::create_directories(d / "other");
         writeFile(d / "sub" / "a.gba", *a.input);
         writeFile(d / "other" / "a.gba", *b.input);
         fs::create_directory_symlink("other", d / "durk-sub");
       },
       {"sub/a.gba", "other/a.gba"},
       refused(a).expectedOutput("sub/a.gba") + refused(b).expectedOutput("other/a.gba"),
       {{"sub", "folder"},
        {"sub/a.gba", inputA},
        {"other", "folder"},
        {"other/a.gba", inputB},
        {"durk-sub", "-> other"}}},
      {"the output's folder is a link back to the input's own folder",
       [&](const fs::path &d) {
         fs::create_directories(d / "sub");
         writeFile(d / "sub" / "game.gba", *a.input);
         fs::create_directory_symlink("sub", d / "durk-sub");
       },
       {"sub/game.gba"},
       refused(a).expectedOutput("sub/game.gba"),
       {{"sub", "folder"}, {"sub/game.gba", inputA}, {"durk-sub", "-> sub"}}},
      {"an input named like the output of an input before it",
       [&](const fs::path &d) {
         writeFile(d / "a.gba", *a.input);
         writeFile(d / "durk-a.gba", *b.input);
       },
       {"a.gba", "durk-a.gba"},
       refused(a).expectedOutput("a.gba") + b.expectedOutput("durk-a.gba"),
       {{"a.gba", inputA}, {"durk-a.gba", inputB}, {"durk-durk-a.gba", text(b.expectedImage())}}},
      {"an input named like the output of an input after it",
       [&](const fs::path &d) {
         writeFile(d / "a.gba", *a.input);
         writeFile(d / "durk-a.gba", *b.input);
       },
       {"durk-a.gba", "a.gba"},
       b.expectedOutput("durk-a.gba") + refused(a).expectedOutput("a.gba"),
       {{"a.gba", inputA}, {"durk-a.gba", inputB}, {"durk-durk-a.gba", text(b.expectedImage())}}},
      {"an input named through a link like another's output",
       [&](const fs::path &d) {
         writeFile(d / "a.gba", *a.input);
         writeFile(d / "durk-a.gba", *b.input);
         fs::create_symlink("durk-a.gba", d / "b.gba");
       },
       {"a.gba", "b.gba"},
       refused(a).expectedOutput("a.gba") + b.expectedOutput("b.gba"),
       {{"a.gba", inputA},
        {"durk-a.gba", inputB},
        {"b.gba", "-> durk-a.gba"},
        {"durk-b.gba", text(b.expectedImage())}}},
      {"an earlier output of the same input, named again: replaced",
       [&](const fs::path &d) {
         writeFile(d / "a.gba", *a.input);
         writeFile(d / "durk-a.gba", Bytes{'o', 'l', 'd'});
       },
       {"a.gba", "a.gba"},
       a.expectedOutput("a.gba") + a.expectedOutput("a.gba"),
       {{"a.gba", inputA}, {"durk-a.gba", imageA}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    c.make(folder.path);
    const ProgramRun run = runDurk(c.args, folder.path);
    expectClean(run);
    EXPECT_EQ(run.out, banner() + c.out);
    EXPECT_EQ(contentsOf(folder.path), c.after);
  }
}

TEST_F(WritesTest, NamesChangedWhileDurkRunsAreNeverWrittenThrough) {
  // Another program renames a file at the very moment durk opens a name, through the fault
  // library: right before the open that is named. durk's opens: the input for the report, the
  // input again for the extraction, then its image under a temporary name (.durk-...).
  const Bytes victim = {'v', 'i', 'c', 't', 'i', 'm'};
  // The report's own open failed: it shows zeros.
  const std::string notOpened =
      report("game.gba", 0, 0, 0, 0, 0) + message(resultCode::inputNotOpened, "game.gba");
  // The report describes the first file; the extraction refuses the other one.
  const std::string changed = report("game.gba", a.fileSize(), a.startAddress, a.introStartAddress,
                                     a.introFileOffset, a.introLength) +
                              message(resultCode::inputNotOpened, "game.gba");
  struct Case {
    const char *name;
    std::function<void(const fs::path &)> make; // besides game.gba
    std::string on;                             // the open the rename comes before
    int nth;
    std::string from, to;
    std::string out; // after the banner
    Contents after;  // besides game.gba, victim.bin and what the rename left
  };
  const Case cases[] = {
      {"a hard link to another file put at the output's name as the image is opened",
       [&](const fs::path &d) { fs::create_hard_link(d / "victim.bin", d / "link"); },
       ".durk-*|durk-game.gba",
       1,
       "link",
       "durk-game.gba",
       a.expectedOutput("game.gba"),
       {{"durk-game.gba", text(a.expectedImage())}}},
      {"a symbolic link to another file put at the output's name as the image is opened",
       [&](const fs::path &d) { fs::create_symlink("victim.bin", d / "link"); },
       ".durk-*|durk-game.gba",
       1,
       "link",
       "durk-game.gba",
       a.expectedOutput("game.gba"),
       {{"durk-game.gba", text(a.expectedImage())}}},
      {"the input replaced by a link to an endless device as it is opened",
       [&](const fs::path &d) { fs::create_symlink("/dev/urandom", d / "swap"); },
       "game.gba",
       1,
       "swap",
       "game.gba",
       notOpened,
       {{"game.gba", "-> /dev/urandom"}}},
      {"the input replaced by a FIFO without a writer as it is opened",
       [&](const fs::path &d) { ASSERT_EQ(mkfifo((d / "swap").c_str(), 0600), 0); },
       "game.gba",
       1,
       "swap",
       "game.gba",
       notOpened,
       {{"game.gba", "other"}}},
      {"the input replaced by another image between its report and its extraction",
       [&](const fs::path &d) { writeFile(d / "swap", *b.input); },
       "game.gba",
       2,
       "swap",
       "game.gba",
       changed,
       {{"game.gba", text(*b.input)}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir.path);
    fs::create_directory(dir.path);
    writeFile(dir / "game.gba", *a.input);
    writeFile(dir / "victim.bin", victim);
    c.make(dir.path);
    const ProgramRun run =
        runFaulty({"game.gba"}, {"FAULT_SWAP_ON=" + c.on, "FAULT_SWAP_NTH=" + std::to_string(c.nth),
                                 "FAULT_SWAP_FROM=" + c.from, "FAULT_SWAP_TO=" + c.to});
    expectClean(run);
    Contents after = {{"game.gba", text(*a.input)}, {"victim.bin", text(victim)}};
    for (const auto &[name, content] : c.after)
      after[name] = content;
    EXPECT_EQ(run.out, banner() + c.out);
    EXPECT_EQ(contentsOf(dir.path), after);
  }
}

TEST_F(WritesTest, ImagesAreMadeWithTheModeTheUmaskAllows) {
  writeFile(dir / "game.gba", *a.input);
  for (const auto &[umask, mode] : {std::pair{"022", 0644}, {"077", 0600}, {"0", 0666}}) {
    SCOPED_TRACE(umask);
    fs::remove(dir / "durk-game.gba");
    const ProgramRun run = runProgram(
        "/bin/sh",
        {"-c", std::string("umask ") + umask + R"( && exec "$0" "$@")", DURK_BINARY, "game.gba"},
        dir.path);
    expectClean(run);
    struct stat info {};
    ASSERT_EQ(stat((dir / "durk-game.gba").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode_t(mode));
  }
}

TEST_F(WritesTest, StandardInputClosedChangesNothing) {
  // The input then opens as descriptor 0, which is a descriptor like any other.
  writeFile(dir / "game.gba", *a.input);
  const ProgramRun run =
      runProgram("/bin/sh", {"-c", R"(exec "$0" "$@" <&-)", DURK_BINARY, "game.gba"}, dir.path);
  expectClean(run);
  EXPECT_EQ(run.out, banner() + a.expectedOutput("game.gba"));
  EXPECT_EQ(readFile(dir / "durk-game.gba"), a.expectedImage());
}

TEST_F(WritesTest, SignalPartWayThroughAnImageLeavesNoPartOfIt) {
  // The signal comes as the second image is being written (the first image takes three
  // writes: its zeros, its header word, its intro). The first file's report and image are
  // whole; of the second nothing is left, and an earlier image of it stays as it was.
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(number));
    fs::remove_all(dir.path);
    fs::create_directory(dir.path);
    writeFile(dir / "a.gba", *a.input);
    writeFile(dir / "b.gba", *b.input);
    writeFile(dir / "durk-b.gba", Bytes{'o', 'l', 'd'});
    const ProgramRun run = runFaulty(
        {"a.gba", "b.gba"}, {"FAULT_PATH=" + (dir / ".durk-*").string(),
                             "FAULT_SIGNAL=" + std::to_string(number), "FAULT_SIGNAL_NTH=4"});
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.signal, number);
    EXPECT_EQ(run.out, banner() + a.expectedOutput("a.gba"));
    EXPECT_EQ(contentsOf(dir.path), (Contents{{"a.gba", text(*a.input)},
                                              {"b.gba", text(*b.input)},
                                              {"durk-a.gba", text(a.expectedImage())},
                                              {"durk-b.gba", "old"}}));
  }
}

TEST_F(WritesTest, CtrlCDuringALargeImage) {
  // As a user would: the signal whenever the large image happens to be in progress.
  constexpr uint32_t size = 256 * MiB;
  writeFile(dir / "a.gba", *a.input);
  writeSparseFile(dir / "big.gba", size, 0xEA000000); // an intro behind the branch, all zeros
  const Child child = startProgram(DURK_BINARY, {DURK_BINARY, "a.gba", "big.gba"}, dir.path, {},
                                   StandardOutput::captured);
  bool seen = false;
  for (int tries = 0; tries < 20000 && !seen; ++tries) {
    for (const std::string &name : temporaryFiles(dir.path)) {
      struct stat info {};
      seen = seen ||
             (stat(name.c_str(), &info) == 0 && info.st_size > 0 && fs::exists(dir / "durk-a.gba"));
    }
    if (!seen)
      usleep(500);
  }
  ASSERT_TRUE(seen) << "the large image was never seen in progress";
  kill(child.pid, SIGINT);
  const ProgramRun run = waitFor(child, 60);
  EXPECT_EQ(run.signal, SIGINT);
  EXPECT_EQ(run.out, banner() + a.expectedOutput("a.gba"));
  EXPECT_FALSE(fs::exists(dir / "durk-big.gba"));
  EXPECT_EQ(temporaryFiles(dir.path), std::vector<std::string>{});
  EXPECT_EQ(readFile(dir / "durk-a.gba"), a.expectedImage());
}

TEST_F(WritesTest, SignalIgnoredByWhoStartedDurkStaysIgnored) {
  // nohup: a hang-up does not end the run.
  writeFile(dir / "a.gba", *a.input);
  const ProgramRun ignored = runProgram(
      "/bin/sh", {"-c", R"(trap '' HUP && exec "$0" "$@")", DURK_BINARY, "a.gba"}, dir.path,
      {"LD_PRELOAD=" FAULT_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0",
       "FAULT_PATH=" + (dir / ".durk-*").string(), "FAULT_SIGNAL=" + std::to_string(SIGHUP),
       "FAULT_SIGNAL_NTH=1"});
  expectClean(ignored);
  EXPECT_EQ(ignored.out, banner() + a.expectedOutput("a.gba"));
  EXPECT_EQ(readFile(dir / "durk-a.gba"), a.expectedImage());
}

TEST_F(WritesTest, OutputsRemovedDuringTheRunLeaveTheirNamesFree) {
  // Another program takes each image away as soon as it appears: the file system gives the
  // numbers of removed files to new ones, and every image must still be written.
  constexpr int count = 300;
  const Bytes input = *b.input;
  std::vector<std::string> args;
  std::string expected = banner();
  for (int i = 0; i < count; ++i) {
    args.push_back("game" + std::to_string(i) + ".gba");
    writeFile(dir / args.back(), input);
    expected += b.expectedOutput(args.back());
  }
  std::atomic<bool> done = false;
  std::atomic<int> removed = 0;
  std::thread remover([&] {
    while (!done) {
      std::error_code ignored;
      for (const auto &entry : fs::directory_iterator(dir.path, ignored))
        if (entry.path().filename().string().starts_with("durk-") &&
            fs::remove(entry.path(), ignored))
          ++removed;
    }
  });
  const ProgramRun run = runDurk(args, dir.path);
  done = true;
  remover.join();
  expectClean(run);
  EXPECT_EQ(run.out, expected);
  EXPECT_GT(removed.load(), 0);
}

TEST_F(WritesTest, EarlierImageMovedToALaterOutputsNameIsReplaced) {
  // durk-a.gba is moved to durk-b.gba before b.gba is looked at: that file is no longer at the
  // name durk wrote it under, so it counts as any regular file at an output's name.
  writeFile(dir / "a.gba", *a.input);
  writeFile(dir / "b.gba", *b.input);
  const ProgramRun run =
      runFaulty({"a.gba", "b.gba"},
                {"FAULT_SWAP_ON=b.gba", "FAULT_SWAP_FROM=durk-a.gba", "FAULT_SWAP_TO=durk-b.gba"});
  expectClean(run);
  EXPECT_EQ(run.out, banner() + a.expectedOutput("a.gba") + b.expectedOutput("b.gba"));
  EXPECT_EQ(contentsOf(dir.path), (Contents{{"a.gba", text(*a.input)},
                                            {"b.gba", text(*b.input)},
                                            {"durk-b.gba", text(b.expectedImage())}}));
}

} // namespace
