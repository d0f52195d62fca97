// durk.exe under Wine, run on real files from Linux: every byte it prints and writes is the
// Linux build's, with CR LF line ends, and it does what Windows users expect on top: names in
// any script, wildcards expanded by the program, backslashes, long paths, DOS devices refused,
// the same-file check without inode numbers, files of 4 GiB and more.
#include "image_cases.h"
#include "support.h"

#include <gtest/gtest.h>

namespace {

// Lines as a Windows program ends them.
std::string crlf(const std::string &text) {
  std::string result;
  for (const char c : text) {
    if (c == '\n')
      result += '\r';
    result += c;
  }
  return result;
}

// durk.exe with args in folder cwd, through Wine; standard output and error are pipes, so that
// Wine adds no terminal codes.
ProgramRun runExe(const std::vector<std::string> &args, const fs::path &cwd,
                  const std::string &program = DURK_EXE) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  return runProgram(WINE, words, cwd, {"WINEDEBUG=-all"}, 120);
}

class WineTest : public ::testing::Test {
protected:
  TempDir dir;
  const ImageCase intro = imageCase("intro to the end of the file");

  // The run ended by itself with status 0, printed nothing on standard error, and printed what
  // the Linux build prints for these names, in CR LF.
  static void expectOutput(const ProgramRun &run, const std::string &expected) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, crlf(banner() + expected));
  }
};

TEST_F(WineTest, EveryKindOfImageInOneRun) {
  const std::vector<ImageCase> cases = imageCases();
  std::vector<std::string> args;
  std::string expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    args.push_back("case" + std::to_string(i) + ".gba");
    if (cases[i].input)
      writeFile(dir / args.back(), *cases[i].input);
    expected += cases[i].expectedOutput(args.back());
  }
  expectOutput(runExe(args, dir.path), expected);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const fs::path output = dir / ("durk-" + args[i]);
    if (cases[i].result == 0)
      EXPECT_EQ(readFile(output), cases[i].expectedImage());
    else
      EXPECT_FALSE(fs::exists(output));
  }
}

TEST_F(WineTest, TheSameBytesAsTheLinuxBuild) {
  // The sample and every image of the table, side by side with the native durk.
  fs::copy_file(fs::path(SAMPLE_DIR) / "game.gba", dir / "sample.gba");
  std::vector<std::string> args = {"sample.gba"};
  for (size_t i = 0; i < imageCases().size(); ++i) {
    const ImageCase &c = imageCases()[i];
    args.push_back("case" + std::to_string(i) + ".gba");
    if (c.input)
      writeFile(dir / args.back(), *c.input);
  }
  TempDir nativeDir;
  for (const std::string &name : args)
    if (fs::exists(dir / name))
      fs::copy_file(dir / name, nativeDir / name);
  const ProgramRun native = runDurk(args, nativeDir.path);
  const ProgramRun windows = runExe(args, dir.path);
  EXPECT_EQ(windows.status, 0);
  EXPECT_EQ(windows.out, crlf(native.out));
  for (const std::string &name : args) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fs::exists(dir / ("durk-" + name)), fs::exists(nativeDir / ("durk-" + name)));
    if (fs::exists(nativeDir / ("durk-" + name))) {
      EXPECT_EQ(readFile(dir / ("durk-" + name)), readFile(nativeDir / ("durk-" + name)));
    }
  }
}

TEST_F(WineTest, NamesInAnyScriptAndBackslashedFolders) {
  fs::create_directory(dir / "sub");
  fs::create_directory(dir / "durk-sub");
  writeFile(dir / "sub" / "game.gba", *intro.input);
  const std::vector<std::string> names = {"ゲーム (J).gba", "Pokémon – Édition.gba", "포켓몬.gba"};
  std::string expected;
  for (const std::string &name : names) {
    writeFile(dir / name, *intro.input);
    expected += intro.expectedOutput(name);
  }
  std::vector<std::string> args = names;
  for (const std::string path : {"sub\\game.gba", "sub/game.gba"}) {
    args.push_back(path);
    expected += intro.expectedOutput(path);
  }
  expectOutput(runExe(args, dir.path), expected);
  for (const std::string &name : names)
    EXPECT_EQ(readFile(dir / ("durk-" + name)), intro.expectedImage()) << name;
  EXPECT_EQ(readFile(dir / "durk-sub" / "game.gba"), intro.expectedImage());
}

TEST_F(WineTest, WildcardsAreExpandedByTheProgram) {
  for (const std::string name : {"b.gba", "A.gba", "ゲーム.gba", "c.gba"})
    writeFile(dir / name, *intro.input);
  writeFile(dir / "notes.txt", Bytes{'n'});
  // Sorted as an NTFS folder lists them: case folded, then by code point.
  std::string expected;
  for (const std::string name : {"A.gba", "b.gba", "c.gba", "ゲーム.gba"})
    expected += intro.expectedOutput(name);
  // A pattern that matches nothing stays as it is.
  expected += imageCase("missing file").expectedOutput("x*.none");
  expectOutput(runExe({"*.gba", "x*.none"}, dir.path), expected);
  EXPECT_EQ(readFile(dir / "durk-ゲーム.gba"), intro.expectedImage());

  // The same through cmd.exe, which leaves the pattern to the program as well.
  for (const std::string name : {"A.gba", "b.gba", "c.gba", "ゲーム.gba"})
    fs::remove(dir / ("durk-" + name));
  fs::copy_file(DURK_EXE, dir / "durk.exe");
  expectOutput(runExe({"/c", "durk.exe", "*.gba", "x*.none"}, dir.path, "cmd"), expected);
  EXPECT_EQ(readFile(dir / "durk-A.gba"), intro.expectedImage());
}

TEST_F(WineTest, PathsLongerThan260Characters) {
  const std::string part(100, 'd');
  const std::string relative = part + "\\" + part + "\\" + part + "\\game.gba";
  fs::create_directories(dir / part / part / part);
  fs::create_directories(dir / ("durk-" + part) / part / part);
  writeFile(dir / part / part / part / "game.gba", *intro.input);
  // Wine shows the Linux root as drive Z:.
  std::string absolute = "Z:" + (dir / part / part / part / "game.gba").string();
  std::replace(absolute.begin(), absolute.end(), '/', '\\');
  ImageCase absoluteCase = intro;
  absoluteCase.result = 29; // durk-Z:\... is no name a file can have
  expectOutput(runExe({relative, absolute}, dir.path),
               intro.expectedOutput(relative) + absoluteCase.expectedOutput(absolute));
  EXPECT_EQ(readFile(dir / ("durk-" + part) / part / part / "game.gba"), intro.expectedImage());
}

TEST_F(WineTest, DevicesFoldersAndPipesAreRefused) {
  fs::create_directory(dir / "sub");
  fs::create_directory(dir / "folder.gba");
  std::string expected;
  const std::vector<std::string> names = {
      "NUL",     "CON",          "COM1",       "AUX",
      "CONIN$",  "CONOUT$",      "\\\\.\\NUL", "\\\\.\\pipe\\durk",
      "nul.gba", "sub\\con.gba", "folder.gba"};
  for (const std::string &name : names)
    expected += report(name, 0, 0, 0, 0, 0) + message(9, name);
  expectOutput(runExe(names, dir.path), expected);
  EXPECT_FALSE(fs::exists(dir / "durk-folder.gba"));
}

TEST_F(WineTest, OutputThatIsTheInputIsRefused) {
  for (const bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
    writeFile(dir / "game.gba", *intro.input);
    if (symbolic)
      fs::create_symlink("game.gba", dir / "durk-game.gba");
    else
      fs::create_hard_link(dir / "game.gba", dir / "durk-game.gba");
    ImageCase refused = intro;
    refused.result = 29;
    expectOutput(runExe({"game.gba"}, dir.path), refused.expectedOutput("game.gba"));
    EXPECT_EQ(readFile(dir / "game.gba"), *intro.input);
    fs::remove(dir / "durk-game.gba");
  }
}

TEST_F(WineTest, SparseFilesOf2GiBAnd4GiB) {
  writeSparseFile(dir / "two.gba", 0x80000000ull, 0xEA00002E);
  writeSparseFile(dir / "four.gba", 0x100000000ull, 0xEA00002E);
  expectOutput(runExe({"two.gba", "four.gba"}, dir.path),
               report("two.gba", 0x80000000u, 0x080000C0, 0x08000008, 192, 1) +
                   message(7, "two.gba") + report("four.gba", 0, 0x080000C0, 0x08000008, 192, 0) +
                   message(6, "four.gba"));
}

TEST_F(WineTest, ReportThatCannotBeWrittenFailsTheRun) {
  writeFile(dir / "game.gba", *intro.input);
  // Wine's C runtime gives no reason for a full device; Windows names ENOSPC.
  const std::pair<const char *, const char *> cases[] = {
      {">&-", "durk: can't write the report: Bad file descriptor\r\n"},
      {">/dev/full", "durk: can't write the report\r\n"}};
  for (const auto &[redirect, err] : cases) {
    SCOPED_TRACE(redirect);
    fs::remove(dir / "durk-game.gba");
    const ProgramRun run = runProgram(
        "/bin/sh",
        {"-c", std::string(R"(exec "$0" "$1" "$2" )") + redirect, WINE, DURK_EXE, "game.gba"},
        dir.path, {"WINEDEBUG=-all"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(readFile(dir / "durk-game.gba"), intro.expectedImage());
  }
}

} // namespace
