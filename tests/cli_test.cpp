// The built durk binary, run on real files: every byte it prints and every byte it writes.
#include "console.h"
#include "extract/intro_extractor.h"
#include "image_cases.h"
#include "support.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// What printResult prints for result, for the argument game.gba after an extraction that set
// the output name and an intro length of -2.
std::string printed(int32_t result) {
  // printResult takes its numbers and names from the extractor, so the two values set here are the
  // ones its messages can show. The file name and the -2 turn up in the expected texts of
  // EveryResultCodeHasItsMessage.
  IntroExtractor extractor;
  extractor.outputName = "durk-game.gba";
  extractor.fields.introLength = -2;
  TempDir folder;
  const fs::path file = folder / "out.txt";
  // Text that stdio still holds from earlier output must leave for the real standard output now.
  // Flushed later, it would land in the file and be taken for printResult's.
  fflush(stdout);
  const int saved = dup(1);
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Descriptor 1 itself is redirected, not the stdout object, so stdio keeps writing to the same
  // number. The copy in saved is the way back.
  dup2(fd, 1);
  close(fd);
  printResult(result, "game.gba", extractor);
  // On a file, stdio may keep the text in its buffer. It has to be flushed while descriptor 1 is
  // still the file, or it would come out on the restored output and the file would be empty.
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  const Bytes bytes = readFile(file);
  return {bytes.begin(), bytes.end()};
}

// The test framework builds a new fixture for each test, so each one starts with its own empty
// folder and finds no outputs of another.
class CliTest : public ::testing::Test {
protected:
  TempDir dir;

  // The output image for case c, written from path in folder, or none where none is due.
  static void expectImage(const ImageCase &c, const std::string &path, const TempDir &folder) {
    // The prefix goes before the whole path, not before the file name: for "roms/game.gba" this is
    // "durk-roms/game.gba" in the folder.
    const fs::path output = folder / ("durk-" + path);
    // A result other than written must leave no output behind, not even an empty or partial one.
    // Tests in which something already stands in the output's place therefore can't use this check
    // for a refused output.
    if (c.result == resultCode::written)
      EXPECT_EQ(readFile(output), c.expectedImage()) << output;
    else
      EXPECT_FALSE(fs::exists(output)) << output;
  }
  void expectImage(const ImageCase &c, const std::string &path) const { expectImage(c, path, dir); }
};

// Runs durk once for each case, in a folder of its own. The input is named game.gba each time, so
// in a shared folder an output left by one case could pass for that of the next.
TEST_F(CliTest, ReportAndImageForEachKindOfInput) {
  for (const ImageCase &c : imageCases()) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    // A case without input bytes stands for a missing file: nothing is written, and durk is still
    // given the name.
    if (c.input)
      writeFile(folder / "game.gba", *c.input);
    const ProgramRun run = runDurk({"game.gba"}, folder.path);
    expectClean(run);
    EXPECT_EQ(run.out, banner() + c.expectedOutput("game.gba"));
    expectImage(c, "game.gba", folder);
  }
}

// Puts the cases through one process, where state left by one file could leak into the report or
// image of the next. The banner is expected once, then the reports in the order of the arguments.
TEST_F(CliTest, ManyFilesInOneRun) {
  const std::vector<ImageCase> cases = imageCases();
  std::vector<std::string> args;
  std::string expected = banner();
  for (size_t i = 0; i < cases.size(); ++i) {
    // The index in the name keeps inputs and outputs apart in the shared folder, and makes args[i]
    // the file of cases[i] in the loop below.
    const std::string path = "case" + std::to_string(i) + ".gba";
    if (cases[i].input)
      writeFile(dir / path, *cases[i].input);
    args.push_back(path);
    expected += cases[i].expectedOutput(path);
  }
  const ProgramRun run = runDurk(args, dir.path);
  expectClean(run);
  EXPECT_EQ(run.out, expected);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    expectImage(cases[i], args[i]);
  }
}

// The limit has to be set in the process that becomes durk. A shell lowers its own limit and then
// replaces itself through exec, so that durk inherits it.
TEST_F(CliTest, MoreFilesThanTheProcessMayHoldOpen) {
  // Ten descriptors, three of them the standard streams; every case five times over, so that
  // a handle left open by any result would soon leave none for the next file.
  constexpr int descriptorLimit = 10;
  const std::vector<ImageCase> cases = imageCases();
  // With -c, the argument after the script becomes $0 and the rest become $@. The script thus runs
  // DURK_BINARY with the file names appended below, and quoting keeps each name one argument.
  std::vector<std::string> args = {
      "-c", "ulimit -n " + std::to_string(descriptorLimit) + R"( && exec "$0" "$@")", DURK_BINARY};
  // The case index behind each file: entry n belongs to file n, whose name is args[n + 3].
  std::vector<size_t> caseOf;
  std::string expected = banner();
  for (int round = 0; round < 5; ++round) {
    for (size_t i = 0; i < cases.size(); ++i) {
      // Numbered across the rounds, not within one, so no file of a later round overwrites an
      // input or output of an earlier one.
      const std::string path = "file" + std::to_string(caseOf.size()) + ".gba";
      if (cases[i].input)
        writeFile(dir / path, *cases[i].input);
      args.push_back(path);
      caseOf.push_back(i);
      expected += cases[i].expectedOutput(path);
    }
  }
  // Guards the strength of the test: 5 rounds give more than 50 files only with at least 11 cases.
  // With few files, a leaked handle could stay below the limit unnoticed.
  ASSERT_GT(caseOf.size(), size_t(descriptorLimit) * 5);
  const ProgramRun run = runProgram("/bin/sh", args, dir.path);
  expectClean(run);
  EXPECT_EQ(run.out, expected);
  for (size_t file = 0; file < caseOf.size(); ++file) {
    // The first three arguments are "-c", the script and the binary, so file 0 is args[3].
    SCOPED_TRACE(args[file + 3]);
    expectImage(cases[caseOf[file]], args[file + 3]);
  }
}

// The text is spelled out instead of being built with banner() and expectedOutput(), so a mistake
// shared by durk and those helpers shows here. The missing file comes second because analyse
// leaves its fields alone when a file can't be opened: the zeros in that report show that nothing
// of game.gba is carried over.
TEST_F(CliTest, WholeOutputOfASuccessAndAFailure) {
  // The low 24 bits of a branch word, times 4 plus 8, give its target. 0x0FBFFE * 4 + 8 =
  // 0x3F0000, the intro's offset, and the word there gives 0x1E * 4 + 8 = 0x80, hence 0x08000080.
  // The length is the rest of the file, 0x400000 - 0x3F0000 = 0x10000.
  writeFile(dir / "game.gba", withWord(romImage(MiB4, 0xEA0FBFFE), nearEnd, 0xEA00001E));
  const ProgramRun run = runDurk({"game.gba", "missing.gba"}, dir.path);
  expectClean(run);
  EXPECT_EQ(run.out, "====================\n"
                     "=   DURK - v0.1    =\n"
                     "--------------------\n"
                     "= durk.example.org =\n"
                     "====================\n"
                     "\n"
                     "Checking 'game.gba' now, please wait ...\n"
                     "\n"
                     "Size of ROM...........: 32.000 Mbit\n"
                     "Size of file..........: 0x00400000 bytes (4194304 bytes)\n"
                     "Start address.........: 0x083f0000 (138346496)\n"
                     "Intro start address...: 0x08000080 (134217856)\n"
                     "Intro file offset.....: 0x003f0000 (4128768)\n"
                     "Assumed intro length..: 0x00010000 bytes (65536 bytes)\n"
                     "'durk-game.gba' successfully created ...\n"
                     "\n"
                     "Checking 'missing.gba' now, please wait ...\n"
                     "\n"
                     "Size of ROM...........: 0.000 Mbit\n"
                     "Size of file..........: 0x00000000 bytes (0 bytes)\n"
                     "Start address.........: 0x00000000 (0)\n"
                     "Intro start address...: 0x00000000 (0)\n"
                     "Intro file offset.....: 0x00000000 (0)\n"
                     "Assumed intro length..: 0x00000000 bytes (0 bytes)\n"
                     "***ERROR: Can't open inputfile (missing.gba)\n"
                     "\n");
}

TEST_F(CliTest, WholeOutputOfAFileWithoutAnEstimate) {
  // The header leads to offset 8, and the zero word there decodes to 8 again. With 100,000 bytes
  // the file is below one Mbit of 131,072 bytes, so it counts as 0 Mbit and gets no length from
  // its tail. The length stays -2, which the report shows in hexadecimal as 0xfffffffe.
  writeFile(dir / "small.gba", withWord(romImage(100000, 0xEA000000), 8, 0));
  const ProgramRun run = runDurk({"small.gba"}, dir.path);
  expectClean(run);
  EXPECT_EQ(run.out, banner() + "Checking 'small.gba' now, please wait ...\n"
                                "\n"
                                "Size of ROM...........: 0.000 Mbit\n"
                                "Size of file..........: 0x000186a0 bytes (100000 bytes)\n"
                                "Start address.........: 0x08000008 (134217736)\n"
                                "Intro start address...: 0x08000008 (134217736)\n"
                                "Intro file offset.....: 0x00000008 (8)\n"
                                "Assumed intro length..: 0xfffffffe bytes (-2 bytes)\n"
                                "***ERROR: Can't calculate intro length\n"
                                "\n");
  EXPECT_FALSE(fs::exists(dir / "durk-small.gba"));
}

// An unwritable report must turn the exit status to 1 with a message on standard error, yet cost
// no image. Each case is run with little output, where the error may show only at the last flush,
// and with much, where it comes up midway.
TEST_F(CliTest, ReportThatCannotBeWrittenFailsTheRun) {
  const ImageCase c = imageCase("intro to the end of the file");
  writeFile(dir / "game.gba", *c.input);
  struct Case {
    const char *name;
    const char *redirect; // of durk's standard output
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<std::string> many(40, "game.gba"); // reports beyond stdio's buffer
  // With ">&-" descriptor 1 is free when durk starts, and the system hands out the lowest free
  // number. A file opened by durk could get it, and the image check below would then show report
  // text that strayed into the image.
  const Case cases[] = {
      {"a full device",
       ">/dev/full",
       {"game.gba"},
       "durk: can't write the report: No space left on device\n"},
      {"a full device, many files", ">/dev/full", many,
       "durk: can't write the report: No space left on device\n"},
      {"a closed stream",
       ">&-",
       {"game.gba"},
       "durk: can't write the report: Bad file descriptor\n"},
      {"a closed stream, many files", ">&-", many,
       "durk: can't write the report: Bad file descriptor\n"},
      {"the usage text on a full device",
       ">/dev/full",
       {},
       "durk: can't write the report: No space left on device\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // An image left by the case before would satisfy expectImage even if this run wrote none.
    fs::remove(dir / "durk-game.gba");
    // The shell sets up the redirection and then becomes durk, so the status and standard error
    // seen here are durk's own.
    std::vector<std::string> args = {"-c", std::string(R"(exec "$0" "$@" )") + k.redirect,
                                     DURK_BINARY};
    args.insert(args.end(), k.args.begin(), k.args.end());
    const ProgramRun run = runProgram("/bin/sh", args, dir.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, k.err);
    // Standard output was redirected away from the test, so nothing may arrive here. The error
    // text belongs on standard error alone.
    EXPECT_EQ(run.out, "");
    // The images are written all the same.
    if (!k.args.empty())
      expectImage(c, "game.gba");
  }
}

TEST_F(CliTest, NoArgumentPrintsUsage) {
  const ProgramRun run = runDurk({}, dir.path);
  // An exit status keeps eight bits, so 255 is also how a -1 from main arrives.
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, banner() + usageText());
  EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST_F(CliTest, OneFileNamedTwiceInARun) {
  // The same name twice writes the image again, as two runs would. Another name of the file
  // that the first output wrote is refused, and the image stays.
  const ImageCase c = imageCase("intro to the end of the file");
  fs::create_directory(dir / "sub");
  // durk does not create folders for its outputs. Without durk-sub, both names would fail and the
  // test would say nothing about naming a file twice.
  fs::create_directory(dir / "durk-sub");
  writeFile(dir / "sub" / "game.gba", *c.input);
  // The analysis of the input is the same in both cases, so the expected report differs only in
  // the result and its message.
  ImageCase refused = c;
  refused.result = resultCode::outputNotCreated;
  const struct {
    const char *second;
    // The second path gives the output "durk-sub/./game.gba": another string, but the same file as
    // "durk-sub/game.gba".
    const ImageCase &expected;
  } cases[] = {{"sub/game.gba", c}, {"sub/./game.gba", refused}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.second);
    // The first argument of each run must find no output, so that the image checked at the end is
    // from this run.
    fs::remove(dir / "durk-sub" / "game.gba");
    const ProgramRun run = runDurk({"sub/game.gba", k.second}, dir.path);
    expectClean(run);
    EXPECT_EQ(run.out,
              banner() + c.expectedOutput("sub/game.gba") + k.expected.expectedOutput(k.second));
    expectImage(c, "sub/game.gba");
  }
}

TEST_F(CliTest, OutputThatAnEarlierFileOfTheRunWroteIsRefused) {
  // Two folders that are one through a bind mount: durk-x/game.gba and durk-y/game.gba are one
  // file, as two names that differ in case only are on a case-insensitive file system.
  const ImageCase first = imageCase("intro to the end of the file");
  // Two different inputs, so their images and reports can't be mistaken for each other if the
  // second output is written over the first.
  const ImageCase second = imageCase("intro right behind the entry branch");
  for (const char *folder : {"x", "y", "durk-x", "durk-y"})
    fs::create_directory(dir / folder);
  writeFile(dir / "x" / "game.gba", *first.input);
  writeFile(dir / "y" / "game.gba", *second.input);
  // A bind mount needs privileges that an ordinary user or a container often lacks, and the test
  // is skipped there. From here to the unmount no fatal assertion may be added: it would return
  // early and leave the mount inside the temporary folder.
  if (mount((dir / "durk-x").c_str(), (dir / "durk-y").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "no bind mount here: " << strerror(errno);
  ImageCase refused = second;
  refused.result = resultCode::outputNotCreated;
  const ProgramRun run = runDurk({"x/game.gba", "y/game.gba"}, dir.path);
  // Taken off before the checks and before the folder is cleaned up. MNT_DETACH removes the mount
  // from the tree even if something still uses it.
  umount2((dir / "durk-y").c_str(), MNT_DETACH);
  expectClean(run);
  EXPECT_EQ(run.out,
            banner() + first.expectedOutput("x/game.gba") + refused.expectedOutput("y/game.gba"));
  expectImage(first, "x/game.gba");
  // With the mount gone, this is the real durk-y folder again. A file in it would mean that durk
  // had written somewhere other than through the mount.
  EXPECT_TRUE(fs::is_empty(dir / "durk-y"));
  EXPECT_EQ(readFile(dir / "y" / "game.gba"), *second.input);
}

TEST_F(CliTest, OutputNamesThatAreLinksAreRefused) {
  // durk-a.gba is a link to another input of the run, or to a file that is no input: neither
  // is written through, and the other input's own image is right.
  const ImageCase a = imageCase("intro to the end of the file");
  const ImageCase b = imageCase("intro right behind the entry branch");
  ImageCase refused = a;
  refused.result = resultCode::outputNotCreated;
  const Bytes other = {'o', 't', 'h', 'e', 'r'};
  struct Case {
    const char *name;
    bool symbolic;
    const char *target;
  };
  const Case cases[] = {{"a symbolic link to the other input", true, "b.gba"},
                        {"a hard link to the other input", false, "b.gba"},
                        {"a symbolic link to a file that is no input", true, "other.bin"},
                        {"a hard link to a file that is no input", false, "other.bin"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder per case, since a write through a link in one case would spoil the inputs of
    // the next.
    TempDir folder;
    writeFile(folder / "a.gba", *a.input);
    writeFile(folder / "b.gba", *b.input);
    writeFile(folder / "other.bin", other);
    if (c.symbolic)
      fs::create_symlink(c.target, folder / "durk-a.gba");
    else
      fs::create_hard_link(folder / c.target, folder / "durk-a.gba");
    const ProgramRun run = runDurk({"a.gba", "b.gba"}, folder.path);
    expectClean(run);
    EXPECT_EQ(run.out, banner() + refused.expectedOutput("a.gba") + b.expectedOutput("b.gba"));
    // a.gba is handled first, so a write through its output link would change b.gba before durk
    // reads it. This comparison and b's report would both show that.
    EXPECT_EQ(readFile(folder / "b.gba"), *b.input);
    EXPECT_EQ(readFile(folder / "other.bin"), other);
    expectImage(b, "b.gba", folder);
    // A refused link must also not be replaced by a regular file. The first check holds the kind
    // of link, the second follows it and compares the identity of the file behind it.
    EXPECT_EQ(fs::is_symlink(folder / "durk-a.gba"), c.symbolic);
    EXPECT_TRUE(fs::equivalent(folder / "durk-a.gba", folder / c.target));
  }
}

// Waits until process pid is blocked in the system call openat, as a FIFO's reader or writer
// waiting for its other side is; false if it ends or never gets there.
bool blockedInOpen(pid_t pid) {
  // On Linux this file begins with the number of the system call a process is blocked in, and says
  // "running" while it is not blocked.
  const fs::path syscall = "/proc/" + std::to_string(pid) + "/syscall";
  // 3,000 tries with 10 ms between them make about 30 seconds before the wait is given up.
  for (int tries = 0; tries < 3000; ++tries) {
    Bytes text;
    if (!readWholeFile(syscall.c_str(), text))
      return false;
    // The space ends the number. Without it, a call whose number merely begins with the same
    // digits would match as well.
    if (std::string(text.begin(), text.end()).starts_with(std::to_string(SYS_openat) + " "))
      return true;
    usleep(10000);
  }
  return false;
}

TEST_F(CliTest, OutputFifosWithAPartnerWaitingAreNeverOpened) {
  // A reader waits on durk-a.gba, a writer on durk-b.gba: opening either would let it through,
  // the reader to an end of file, the writer to its death by SIGPIPE. Both must still wait.
  const ImageCase c = imageCase("intro to the end of the file");
  writeFile(dir / "a.gba", *c.input);
  writeFile(dir / "b.gba", *c.input);
  ASSERT_EQ(mkfifo((dir / "durk-a.gba").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir / "durk-b.gba").c_str(), 0600), 0);
  // Opening a FIFO for one side blocks until the other side is opened. Both partners therefore
  // hang in their open, and any open by durk of the matching side would wake them.
  const Child reader =
      startProgram("cat", {"cat", "durk-a.gba"}, dir.path, {}, StandardOutput::captured);
  const Child writer = startProgram("sh", {"sh", "-c", "printf abcd > durk-b.gba"}, dir.path, {},
                                    StandardOutput::captured);
  // durk may start only once both partners are blocked. Run earlier, it could finish before they
  // reach the FIFOs, and the test would pass without testing anything.
  ASSERT_TRUE(blockedInOpen(reader.pid));
  ASSERT_TRUE(blockedInOpen(writer.pid));

  ImageCase refused = c;
  refused.result = resultCode::outputNotCreated;
  const ProgramRun run = runDurk({"a.gba", "b.gba"}, dir.path, {}, 30);
  expectClean(run);
  EXPECT_EQ(run.out, banner() + refused.expectedOutput("a.gba") + refused.expectedOutput("b.gba"));

  // Still waiting: each takes what its other side, opened only now, gives or wants.
  const ProgramRun late =
      runProgram("/bin/sh", {"-c", "printf late > durk-a.gba"}, dir.path, {}, 30);
  // If durk had released the reader, cat would have ended already and this printf would find
  // nobody to open the FIFO with. It must come before waitFor(reader), which could not finish
  // without it.
  EXPECT_EQ(late.status, 0);
  const ProgramRun read = runProgram("/bin/cat", {"durk-b.gba"}, dir.path, {}, 30);
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.out, "abcd");
  const ProgramRun readerRun = waitFor(reader, 30);
  EXPECT_EQ(readerRun.status, 0);
  EXPECT_EQ(readerRun.out, "late");
  const ProgramRun writerRun = waitFor(writer, 30);
  EXPECT_EQ(writerRun.status, 0);
  // Checked besides the status, because a writer whose reader vanished would have ended by a
  // signal, not by an exit of its own.
  EXPECT_EQ(writerRun.signal, 0);
}

TEST_F(CliTest, FileSizeLimitFailsOneImageAndTheRunGoesOn) {
  // Files may grow to 1,024 blocks of 512 bytes: the 4 MiB image does not fit, the 128 KiB one
  // does. No signal ends durk, and the report, sent to a file, is whole.
  const ImageCase big = imageCase("intro to the end of the file");
  const ImageCase small = imageCase("intro right behind the entry branch");
  writeFile(dir / "big.gba", *big.input);
  writeFile(dir / "small.gba", *small.input);
  writeFile(dir / "big2.gba", *big.input);
  // The limit is set before the redirection and holds for report.txt as well, which is far smaller
  // than the 524,288 bytes allowed.
  const std::string limited = R"(ulimit -f 1024 && exec "$0" "$@" >report.txt)";
  const ProgramRun run = runProgram(
      "/bin/sh", {"-c", limited, DURK_BINARY, "big.gba", "small.gba", "big2.gba"}, dir.path);
  expectClean(run);
  EXPECT_EQ(run.signal, 0);
  ImageCase cut = big;
  // Creating the output works and filling it fails, so the result is imageNotWritten and not
  // outputNotCreated. What remains of the big images is not checked: for such a result expectImage
  // would demand that there be no file.
  cut.result = resultCode::imageNotWritten;
  const std::string expected = banner() + cut.expectedOutput("big.gba") +
                               small.expectedOutput("small.gba") + cut.expectedOutput("big2.gba");
  const Bytes reported = readFile(dir / "report.txt");
  EXPECT_EQ(std::string(reported.begin(), reported.end()), expected);
  expectImage(small, "small.gba");
}

TEST_F(CliTest, ExistingOutputIsReplacedWithTheInputsSize) {
  const ImageCase c = imageCase("intro to the end of the file");
  writeFile(dir / "game.gba", *c.input);
  // One old output is longer than the 4 MiB image and must be cut, the other is shorter and must
  // grow. The image is zero outside the intro, so a surviving 0x77 shows up in the comparison.
  for (const size_t size : {size_t(2 * MiB4), size_t(10)}) {
    SCOPED_TRACE(size);
    writeFile(dir / "durk-game.gba", Bytes(size, 0x77));
    expectClean(runDurk({"game.gba"}, dir.path));
    expectImage(c, "game.gba");
  }
}

TEST_F(CliTest, FailedAnalysisLeavesExistingOutputUntouched) {
  const Bytes kept = {'k', 'e', 'e', 'p'};
  for (const ImageCase &c : imageCases()) {
    // Left out are the cases that do write an image, and those without an input, which have no
    // bytes to put into game.gba.
    if (c.result == resultCode::written || !c.input)
      continue;
    SCOPED_TRACE(c.name);
    writeFile(dir / "game.gba", *c.input);
    writeFile(dir / "durk-game.gba", kept);
    const ProgramRun run = runDurk({"game.gba"}, dir.path);
    expectClean(run);
    EXPECT_EQ(run.out, banner() + c.expectedOutput("game.gba"));
    EXPECT_EQ(readFile(dir / "durk-game.gba"), kept);
  }
}

TEST_F(CliTest, PathsWithDirectoriesKeepThemBehindThePrefix) {
  const ImageCase c = imageCase("intro to the end of the file");
  fs::create_directories(dir / "roms");
  writeFile(dir / "roms" / "game.gba", *c.input);
  writeFile(dir / "game.gba", *c.input);

  // No folder durk-roms, no folder "durk-.": nothing can be created.
  for (const std::string path : {"roms/game.gba", "./game.gba"}) {
    SCOPED_TRACE(path);
    const ProgramRun run = runDurk({path}, dir.path);
    expectClean(run);
    ImageCase failed = c;
    failed.result = resultCode::outputNotCreated;
    EXPECT_EQ(run.out, banner() + failed.expectedOutput(path));
  }
  // For "./game.gba" the output is "durk-./game.gba". The path must not be tidied up into
  // durk-game.gba.
  EXPECT_FALSE(fs::exists(dir / "durk-game.gba"));

  fs::create_directory(dir / "durk-roms");
  const std::string absolute = (dir / "game.gba").string();
  // Behind the prefix an absolute path becomes relative: "/a/game.gba" turns into
  // "durk-/a/game.gba", below the working folder. The whole chain of folders has to be made for
  // it.
  fs::create_directories(dir / ("durk-" + dir.path.string()));
  const ProgramRun run = runDurk({"roms/game.gba", absolute}, dir.path);
  expectClean(run);
  EXPECT_EQ(run.out, banner() + c.expectedOutput("roms/game.gba") + c.expectedOutput(absolute));
  expectImage(c, "roms/game.gba");
  expectImage(c, absolute);
}

TEST_F(CliTest, ArgumentsAreFileNamesOnly) {
  const ImageCase c = imageCase("intro to the end of the file");
  // A hyphen starts no option, a pattern is not expanded, a percent sign is no format.
  const std::vector<std::string> names = {"-h", "--", "%s%n%x.gba", "game name.gba"};
  std::vector<std::string> args;
  std::string expected = banner();
  for (const std::string &name : names) {
    writeFile(dir / name, *c.input);
    args.push_back(name);
    expected += c.expectedOutput(name);
  }
  // The folder holds names that match this pattern but no file with this literal name, so the
  // report for a missing file is the right one.
  args.emplace_back("*.gba");
  expected += imageCase("missing file").expectedOutput("*.gba");

  const ProgramRun run = runDurk(args, dir.path);
  expectClean(run);
  EXPECT_EQ(run.out, expected);
  for (const std::string &name : names)
    expectImage(c, name);
}

TEST(ConsoleTest, EveryResultCodeHasItsMessage) {
  // Every code, the flow's or not: the thirteen that have a message of their own, and the
  // default message with the code for every other one (message holds the one table of texts).
  std::vector<int32_t> codes = {INT32_MIN, -40, -29, -10, -9, -1, 100, 1000, INT32_MAX};
  for (int32_t code = 0; code <= 45; ++code)
    codes.push_back(code);
  int own = 0;
  for (const int32_t code : codes) {
    SCOPED_TRACE(code);
    const std::string expected = message(code, "game.gba", -2);
    EXPECT_EQ(printed(code), expected);
    own += expected.starts_with("***WARNING: Anything unexpected") ? 0 : 1;
  }
  EXPECT_EQ(own, 13);
}

TEST_F(CliTest, OutputsThatAreNoRegularFilesAreRefused) {
  const ImageCase c = imageCase("intro to the end of the file");
  writeFile(dir / "game.gba", *c.input);
  ImageCase refused = c;
  refused.result = resultCode::outputNotCreated;
  // The functions below capture this path by reference, so it has to outlive them. They return
  // nothing because the ASSERT macros leave a function with a plain return.
  const fs::path output = dir / "durk-game.gba";
  // Each made in the output's place; none may be written to, none may make durk wait.
  const std::vector<std::pair<const char *, std::function<void()>>> kinds = {
      {"a FIFO without a reader", [&] { ASSERT_EQ(mkfifo(output.c_str(), 0600), 0); }},
      {"a link to a FIFO",
       [&] {
         ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
         fs::create_symlink("fifo", output);
       }},
      {"a link to /dev/null", [&] { fs::create_symlink("/dev/null", output); }},
      {"a link to /dev/full", [&] { fs::create_symlink("/dev/full", output); }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", output); }},
      {"a socket",
       [&] {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // The address of a local socket has a small fixed space for its path. A long temporary
         // folder must stop the test here instead of binding to a shortened name.
         ASSERT_LT(output.string().size(), sizeof address.sun_path);
         // copy adds no terminating zero. It comes from the zeroed address, whose last byte this
         // length leaves alone.
         output.string().copy(address.sun_path, sizeof address.sun_path - 1);
         ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
         // bind has created the socket's file, and closing the descriptor leaves that file in
         // place for durk to find.
         close(fd);
       }},
      {"a folder", [&] { fs::create_directory(output); }},
  };
  for (const auto &[name, make] : kinds) {
    SCOPED_TRACE(name);
    // remove_all also takes away a folder, and of a link it removes the link, not its target. The
    // FIFO behind the second case goes too, so that mkfifo could make it anew.
    fs::remove_all(output);
    fs::remove(dir / "fifo");
    make();
    // symlink_status does not follow links, so for the link cases the type is that of the link
    // itself. The comparison after the run then fails if durk replaced it.
    const fs::file_type type = fs::symlink_status(output).type();
    const ProgramRun run = runDurk({"game.gba"}, dir.path, {}, 30);
    expectClean(run);
    EXPECT_EQ(run.out, banner() + refused.expectedOutput("game.gba"));
    EXPECT_EQ(fs::symlink_status(output).type(), type);
  }
  // A FIFO with data waiting in it keeps its data: nothing was truncated or read.
  fs::remove_all(output);
  // The descriptor stays open during the run, because a FIFO drops its data once no process holds
  // it open.
  const int fd = fifoWithData(output);
  ASSERT_GE(fd, 0);
  const ProgramRun run = runDurk({"game.gba"}, dir.path, {}, 30);
  EXPECT_EQ(run.out, banner() + refused.expectedOutput("game.gba"));
  // Eight zeroed bytes for the four expected leave a terminating zero, which the string comparison
  // needs.
  char data[8] = {};
  EXPECT_EQ(read(fd, data, sizeof data), 4);
  EXPECT_STREQ(data, "abcd");
  close(fd);
}

TEST_F(CliTest, ReaderThatGoesAwayFailsTheRunButNoImage) {
  const ImageCase c = imageCase("intro to the end of the file");
  // runExactly takes the whole argument vector, program name included, so the files start at index
  // 1.
  std::vector<std::string> args = {DURK_BINARY};
  for (int i = 0; i < 30; ++i) {
    args.push_back("game" + std::to_string(i) + ".gba");
    writeFile(dir / args.back(), *c.input);
  }
  const ProgramRun run = runExactly(DURK_BINARY, args, dir.path, true);
  // An exit with status 1 and a message, not a death by SIGPIPE: a signal would end the run before
  // the remaining images are written.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "durk: can't write the report: Broken pipe\n");
  for (size_t i = 1; i < args.size(); ++i)
    expectImage(c, args[i]);
  // The usage text alone, too.
  const ProgramRun usage = runExactly(DURK_BINARY, {DURK_BINARY}, dir.path, true);
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.err, "durk: can't write the report: Broken pipe\n");
}

TEST_F(CliTest, EmptyArgumentVectorPrintsUsage) {
  // argc == 0, argv[0] a null pointer: no program name either. (Linux since 5.18 hands such a
  // program one empty argument instead; either way it is the usage text.)
  const ProgramRun run = runExactly(DURK_BINARY, {}, dir.path);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, banner() + usageText());
  EXPECT_TRUE(fs::is_empty(dir.path));
}

} // namespace
