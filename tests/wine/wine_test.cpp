// durk.exe under Wine, run on real files from Linux: every byte it prints and writes is the
// Linux build's, with CR LF line ends, and it does what Windows users expect on top: names in
// any script and exactly as given, wildcards expanded by the program, backslashes, long paths,
// DOS devices refused in every spelling, no stream names, the same-file check without inode
// numbers, files of 2 GiB to 4 GiB and more, its exit status as cmd.exe sees it, and the
// report as UTF-16 on a console, which it keeps open when it is alone on it.
#include "extract/intro_extractor.h"
#include "image_cases.h"
#include "spawn.h"
#include "support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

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

Bytes bytesOf(const std::string &text) {
  return {text.begin(), text.end()};
}

// Whether two files hold the same bytes, compared in pieces: they may be larger than memory.
bool sameBytes(const fs::path &a, const fs::path &b) {
  if (fs::file_size(a) != fs::file_size(b))
    return false;
  FILE *first = fopen(a.c_str(), "rb");
  FILE *second = fopen(b.c_str(), "rb");
  bool same = first != nullptr && second != nullptr;
  std::vector<char> one(1 << 20);
  std::vector<char> other(1 << 20);
  while (same) {
    const size_t got = fread(one.data(), 1, one.size(), first);
    same = fread(other.data(), 1, other.size(), second) == got &&
           memcmp(one.data(), other.data(), got) == 0;
    if (got < one.size())
      break;
  }
  if (first != nullptr)
    fclose(first);
  if (second != nullptr)
    fclose(second);
  return same;
}

// What durk.exe, run under Wine on a terminal of its own, left on the screen, and how it ended.
struct ConsoleRun {
  std::string screen;
  int status = -1;
  bool prompted = false; // it asked for a key, and was still there when the key came
};

// Wine's console draws on the terminal with escape sequences; the screen's text is what is
// left without them (a move to the right stands for spaces), with LF line ends.
std::string screenText(const std::string &raw) {
  std::string text;
  for (size_t at = 0; at < raw.size(); ++at) {
    if (raw[at] == '\r')
      continue;
    if (raw[at] != '\x1b') {
      text += raw[at];
    } else if (at + 1 < raw.size() && raw[at + 1] == '[') { // parameters, then a letter
      size_t end = at + 2;
      while (end < raw.size() && isalpha(static_cast<unsigned char>(raw[end])) == 0)
        ++end;
      if (end < raw.size() && raw[end] == 'C')
        text.append(
            size_t(std::max(1L, strtol(raw.substr(at + 2, end - at - 2).c_str(), nullptr, 10))),
            ' ');
      at = end;
    } else if (at + 1 < raw.size() && raw[at + 1] == ']') { // a title, up to BEL
      at = raw.find('\x07', at);
      if (at == std::string::npos)
        break;
    }
  }
  return text;
}

// Runs args (wine's own: durk.exe or cmd and its arguments) under Wine on a pseudo-terminal,
// in folder cwd, with standard output sent to the file output where one is named. When the
// program asks for a key, one is pressed, after a pause that shows it waits for it.
ConsoleRun runOnConsole(const std::vector<std::string> &args, const fs::path &cwd,
                        const fs::path &output = {}) {
  constexpr const char *prompt = "Press any key to close this window.";
  winsize size{};
  size.ws_row = 50;
  size.ws_col = 200;
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return {};
  }
  if (pid == 0) {
    std::vector<std::string> words = {WINE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    setenv("WINEDEBUG", "-all", 1);
    setenv("LANG", "C.UTF-8", 1); // the terminal's script: UTF-8
    if (chdir(cwd.c_str()) != 0)
      _exit(126);
    if (!output.empty()) {
      const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 1) < 0)
        _exit(126);
    }
    execv(WINE, argv.data());
    _exit(127);
  }
  ConsoleRun run;
  std::string raw;
  bool pressed = false;
  for (int waited = 0; waited < 1200; ++waited) { // two minutes at most
    pollfd ready = {terminal, POLLIN, 0};
    if (poll(&ready, 1, 100) > 0) {
      char block[4096];
      const ssize_t got = read(terminal, block, sizeof block);
      if (got <= 0)
        break; // the program and the console are gone
      raw.append(block, size_t(got));
    }
    if (!pressed && screenText(raw).find(prompt) != std::string::npos) {
      usleep(500000);
      run.prompted = waitpid(pid, nullptr, WNOHANG) == 0;
      EXPECT_EQ(write(terminal, "x", 1), 1);
      pressed = true;
    }
  }
  close(terminal);
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  run.screen = screenText(raw);
  return run;
}

class WineTest : public ::testing::Test {
protected:
  TempDir dir;
  const ImageCase intro = imageCase("intro to the end of the file");

  // Runs lines as a batch file in cmd.exe, in the test's folder with durk.exe and game.gba.
  ProgramRun runBatch(const std::string &lines) const {
    writeFile(dir / "game.gba", *intro.input);
    fs::copy_file(DURK_EXE, dir / "durk.exe");
    writeFile(dir / "run.bat", bytesOf("@echo off\r\n" + lines));
    return runExe({"/c", "run.bat"}, dir.path, "cmd");
  }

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
    if (cases[i].result == resultCode::written)
      EXPECT_EQ(readFile(output), cases[i].expectedImage());
    else
      EXPECT_FALSE(fs::exists(output));
  }
}

TEST_F(WineTest, TheSameBytesAsTheLinuxBuild) {
  // The sample and every image of the table, side by side with the native durk.
  fs::copy_file(fs::path(SAMPLE_DIR) / "game.gba", dir / "sample.gba");
  std::vector<std::string> args = {"sample.gba"};
  const std::vector<ImageCase> cases = imageCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const ImageCase &c = cases[i];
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
  // A folder behind a backslash and one behind a slash: two files, as one output each.
  for (const char *folder : {"sub", "durk-sub", "other", "durk-other"})
    fs::create_directory(dir / folder);
  writeFile(dir / "sub" / "game.gba", *intro.input);
  writeFile(dir / "other" / "game.gba", *intro.input);
  const std::vector<std::string> names = {"ゲーム (J).gba", "Pokémon – Édition.gba", "포켓몬.gba"};
  std::string expected;
  for (const std::string &name : names) {
    writeFile(dir / name, *intro.input);
    expected += intro.expectedOutput(name);
  }
  std::vector<std::string> args = names;
  for (const std::string path : {R"(sub\game.gba)", "other/game.gba"}) {
    args.push_back(path);
    expected += intro.expectedOutput(path);
  }
  expectOutput(runExe(args, dir.path), expected);
  for (const std::string &name : names)
    EXPECT_EQ(readFile(dir / ("durk-" + name)), intro.expectedImage()) << name;
  EXPECT_EQ(readFile(dir / "durk-sub" / "game.gba"), intro.expectedImage());
  EXPECT_EQ(readFile(dir / "durk-other" / "game.gba"), intro.expectedImage());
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

TEST_F(WineTest, WildcardsMatchLongNamesOnly) {
  // save.gbax and GAME.GBA~ have short names that end in .GBA, which the system's search
  // matches too (cmd's dir lists them); durk.exe takes the long names alone.
  writeFile(dir / "game.gba", *intro.input);
  for (const char *name : {"save.gbax", "GAME.GBA~", "notes"})
    writeFile(dir / name, Bytes(1000, 0x5A));
  fs::copy_file(DURK_EXE, dir / "durk.exe");
  const ProgramRun listed = runExe({"/c", "dir", "/b", "*.gba"}, dir.path, "cmd");
  ASSERT_EQ(listed.out, "game.gba\r\nGAME.GBA~\r\nsave.gbax\r\n");
  struct Case {
    const char *pattern;
    std::vector<std::string> names; // what it expands to, in order
  };
  const Case cases[] = {
      {"*.gba", {"game.gba"}},
      {"*.GBA", {"game.gba"}},
      {"g?me.gba", {"game.gba"}},
      {"*.*", {"durk.exe", "game.gba", "GAME.GBA~", "notes", "out.txt", "save.gbax"}},
      {"*.", {"notes"}},
      {"save.gba?", {"save.gbax"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    const ProgramRun run = runExe({"/c", "durk.exe", c.pattern, ">out.txt"}, dir.path, "cmd");
    EXPECT_EQ(run.status, 0);
    const Bytes out = readFile(dir / "out.txt");
    std::string text(out.begin(), out.end());
    // The files' names matter here, in their order: each one's checking line. (out.txt is
    // made by cmd before durk.exe starts.)
    std::string checked;
    for (size_t at = 0; (at = text.find("Checking '", at)) != std::string::npos; ++at)
      checked += text.substr(at, text.find('\'', at + 10) - at + 1) + "\n";
    std::string want;
    for (const std::string &name : c.names)
      want += "Checking '" + name + "'\n";
    EXPECT_EQ(checked, want);
    for (const auto &entry : fs::directory_iterator(dir.path))
      if (entry.path().filename().string().starts_with("durk-"))
        fs::remove(entry.path());
  }
}

TEST_F(WineTest, SlashQuestionMarkIsTheUsage) {
  const ProgramRun run = runBatch("durk.exe /?\r\n"
                                  "echo %ERRORLEVEL%\r\n"
                                  "durk.exe game.gba /?\r\n"
                                  "echo %ERRORLEVEL%\r\n");
  EXPECT_EQ(run.status, 255); // the batch file's last status
  EXPECT_EQ(run.err, "");
  const std::string usage = crlf(banner() + usageText());
  EXPECT_EQ(run.out, usage + "255\r\n" + usage + "255\r\n");
  EXPECT_FALSE(fs::exists(dir / "durk-game.gba"));
}

TEST_F(WineTest, NamesThatDifferInCaseOnlyGiveOneOutput) {
  // Wine, like Windows, opens durk-Game.gba as the durk-game.gba just written: refused, and
  // durk-game.gba keeps game.gba's image.
  const ImageCase other = imageCase("intro right behind the entry branch");
  writeFile(dir / "game.gba", *intro.input);
  writeFile(dir / "Game.gba", *other.input);
  ImageCase refused = other;
  refused.result = resultCode::outputNotCreated;
  expectOutput(runExe({"game.gba", "Game.gba"}, dir.path),
               intro.expectedOutput("game.gba") + refused.expectedOutput("Game.gba"));
  EXPECT_EQ(readFile(dir / "durk-game.gba"), intro.expectedImage());
  EXPECT_FALSE(fs::exists(dir / "durk-Game.gba"));
}

TEST_F(WineTest, OneNameTwiceWritesTheImageAgain) {
  // The name durk-game.gba was written under, given again, is this run's own: written again,
  // as two runs would, where another name of that file is refused (above).
  writeFile(dir / "game.gba", *intro.input);
  expectOutput(runExe({"game.gba", "game.gba"}, dir.path),
               intro.expectedOutput("game.gba") + intro.expectedOutput("game.gba"));
  EXPECT_EQ(readFile(dir / "durk-game.gba"), intro.expectedImage());
}

TEST_F(WineTest, HiddenOutputThatIsReplacedIsVisible) {
  writeFile(dir / "h.gba", *intro.input);
  writeFile(dir / "durk-h.gba", Bytes(10, 0x77));
  const auto attributes = [&] { return runExe({"/c", "attrib", "durk-h.gba"}, dir.path, "cmd"); };
  for (const char *attribute : {"+h", "+s"})
    EXPECT_EQ(runExe({"/c", "attrib", attribute, "durk-h.gba"}, dir.path, "cmd").status, 0);
  const ProgramRun hidden = attributes();
  // attrib's line: the attributes' letters, then the file's full name.
  const size_t name = hidden.out.find("Z:");
  ASSERT_NE(name, std::string::npos);
  std::string letters = hidden.out.substr(0, name);
  ASSERT_NE(letters.find('H'), std::string::npos);
  ASSERT_NE(letters.find('S'), std::string::npos);
  expectOutput(runExe({"h.gba"}, dir.path), intro.expectedOutput("h.gba"));
  EXPECT_EQ(readFile(dir / "durk-h.gba"), intro.expectedImage());
  // The same line without the H and the S.
  std::replace(letters.begin(), letters.end(), 'H', ' ');
  std::replace(letters.begin(), letters.end(), 'S', ' ');
  EXPECT_EQ(attributes().out, letters + hidden.out.substr(name));
}

TEST_F(WineTest, HardLinksNamedLikeTheOutputAreRefused) {
  // durk-a.gba is another name of the other input, or of a file that is no input. (A symbolic
  // link is a reparse point on Windows; Wine shows a Linux one as the file it leads to.)
  const ImageCase other = imageCase("intro right behind the entry branch");
  ImageCase refused = intro;
  refused.result = resultCode::outputNotCreated;
  const Bytes kept = {'k', 'e', 'p', 't'};
  for (const char *target : {"b.gba", "other.bin"}) {
    SCOPED_TRACE(target);
    TempDir folder;
    writeFile(folder / "a.gba", *intro.input);
    writeFile(folder / "b.gba", *other.input);
    writeFile(folder / "other.bin", kept);
    fs::create_hard_link(folder / target, folder / "durk-a.gba");
    expectOutput(runExe({"a.gba", "b.gba"}, folder.path),
                 refused.expectedOutput("a.gba") + other.expectedOutput("b.gba"));
    EXPECT_EQ(readFile(folder / "b.gba"), *other.input);
    EXPECT_EQ(readFile(folder / "other.bin"), kept);
    EXPECT_EQ(readFile(folder / "durk-b.gba"), other.expectedImage());
  }
}

TEST_F(WineTest, QuestionMarksMatchOneCharacterOrNone) {
  // As Windows takes them: ? matches one character, or none before a dot and at the end, on
  // every file system (durk matches each name of the folder itself).
  for (const char *name : {"ab.gba", "abc.gba", "abcd.gba"})
    writeFile(dir / name, *intro.input);
  struct Case {
    const char *pattern;
    std::vector<std::string> names; // what it expands to, in order
  };
  const Case cases[] = {
      {"ab?.gba", {"ab.gba", "abc.gba"}},
      {"ab??.gba", {"ab.gba", "abc.gba", "abcd.gba"}},
      {"a?.gba", {"ab.gba"}},
      {"?b.gba", {"ab.gba"}},
      {"abc?.gba", {"abc.gba", "abcd.gba"}},
      {"ab.gb?", {"ab.gba"}},
      {"ab.gba?", {"ab.gba"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string expected;
    for (const std::string &name : c.names)
      expected += intro.expectedOutput(name);
    expectOutput(runExe({c.pattern}, dir.path), expected);
    for (const std::string &name : c.names) {
      EXPECT_EQ(readFile(dir / ("durk-" + name)), intro.expectedImage()) << name;
      fs::remove(dir / ("durk-" + name));
    }
  }
}

TEST_F(WineTest, InputsNamedLikeOutputsAreNeverReplaced) {
  // An input that another input's output would replace, whichever comes first in the run, by
  // its name as typed or in another case: that output is refused, and the input is read and
  // extracted as it was.
  const ImageCase other = imageCase("intro right behind the entry branch");
  ImageCase refused = intro;
  refused.result = resultCode::outputNotCreated;
  struct Case {
    std::vector<std::string> args;
    std::string second; // the input named like the first's output
  };
  const Case cases[] = {
      {{"a.gba", "durk-a.gba"}, "durk-a.gba"},
      {{"durk-a.gba", "a.gba"}, "durk-a.gba"},
      {{"game.gba", "DURK-GAME.GBA"}, "DURK-GAME.GBA"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    TempDir folder;
    const std::string first = c.args[0] == c.second ? c.args[1] : c.args[0];
    writeFile(folder / first, *intro.input);
    writeFile(folder / c.second, *other.input);
    std::string expected;
    for (const std::string &arg : c.args)
      expected += arg == first ? refused.expectedOutput(arg) : other.expectedOutput(arg);
    expectOutput(runExe(c.args, folder.path), expected);
    EXPECT_EQ(readFile(folder / c.second), *other.input);
    EXPECT_EQ(readFile(folder / first), *intro.input);
    EXPECT_EQ(readFile(folder / ("durk-" + c.second)), other.expectedImage());
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder.path))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> want = {first, c.second, "durk-" + c.second};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
  }
}

TEST_F(WineTest, OutputFolderLinkedToAnInputsFolderIsSeenThrough) {
  // durk-sub is a link to other: durk-sub\a.gba is the input other\a.gba, which stays as it
  // was and is reported from its own bytes.
  const ImageCase other = imageCase("intro right behind the entry branch");
  fs::create_directory(dir / "sub");
  fs::create_directory(dir / "other");
  fs::create_directory_symlink("other", dir / "durk-sub");
  writeFile(dir / "sub" / "a.gba", *intro.input);
  writeFile(dir / "other" / "a.gba", *other.input);
  ImageCase refused = intro;
  refused.result = resultCode::outputNotCreated;
  ImageCase noFolder = other; // there is no durk-other
  noFolder.result = resultCode::outputNotCreated;
  expectOutput(runExe({R"(sub\a.gba)", R"(other\a.gba)"}, dir.path),
               refused.expectedOutput(R"(sub\a.gba)") + noFolder.expectedOutput(R"(other\a.gba)"));
  EXPECT_EQ(readFile(dir / "other" / "a.gba"), *other.input);
  EXPECT_EQ(readFile(dir / "sub" / "a.gba"), *intro.input);
}

TEST_F(WineTest, CtrlCRemovesTheImageInProgress) {
  // Wine turns SIGINT into the console's Ctrl+C event. Sent while a large image is being
  // written: its temporary file goes, the old durk-big.gba stays, the report of the file done
  // is out, and durk.exe ends with STATUS_CONTROL_C_EXIT, whose last 8 bits a Linux parent sees.
  writeFile(dir / "game.gba", *intro.input);
  const Bytes head = withWord(romImage(0x2000, branchTo(0x1000)), 0x1000, 0xEA00001E);
  writeFile(dir / "big.gba", head);
  fs::resize_file(dir / "big.gba", 0x80000000ull);
  const Bytes old = {'o', 'l', 'd'};
  writeFile(dir / "durk-big.gba", old);
  const Child child = startProgram(WINE, {WINE, DURK_EXE, "game.gba", "big.gba"}, dir.path,
                                   {"WINEDEBUG=-all"}, StandardOutput::captured);
  ASSERT_GT(child.pid, 0);
  // big.gba's image is under way once game.gba's is in place and a temporary file has bytes.
  bool started = false;
  for (int waited = 0; waited < 60000 && !started; ++waited) {
    for (const auto &entry : fs::directory_iterator(dir.path)) {
      if (!fs::exists(dir / "durk-game.gba"))
        break;
      std::error_code error;
      if (entry.path().filename().string().starts_with(".durk-") &&
          fs::file_size(entry.path(), error) > 0)
        started = true;
    }
    if (!started)
      usleep(1000);
  }
  EXPECT_TRUE(started);
  kill(child.pid, SIGINT);
  const ProgramRun run = waitFor(child, 120);
  EXPECT_EQ(run.status, 0x3A); // 0xC000013A
  EXPECT_EQ(run.out, crlf(banner() + intro.expectedOutput("game.gba")));
  EXPECT_EQ(readFile(dir / "durk-game.gba"), intro.expectedImage());
  EXPECT_EQ(readFile(dir / "durk-big.gba"), old);
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir.path))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"big.gba", "durk-big.gba", "durk-game.gba", "game.gba"}));
}

// A small drive (T: or another letter: tests run side by side), on a tmpfs of its own of size
// bytes, for the life of the record; the inputs stay on the disk, in the folder in, which T:\in
// leads to, and T:\durk-in takes the images.
struct SmallDrive {
  fs::path drive;
  fs::path letter;
  bool mounted = false;
  SmallDrive(const fs::path &folder, const char *size, const char *name) : drive(folder / "drive") {
    const char *given = getenv("WINEPREFIX");
    const fs::path prefix = given != nullptr ? fs::path(given) : fs::path(getenv("HOME")) / ".wine";
    fs::create_directories(drive);
    fs::create_directories(folder / "in");
    mounted =
        mount("durk-full", drive.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    if (!mounted)
      return;
    letter = prefix / "dosdevices" / name;
    fs::remove(letter);
    fs::create_symlink(drive, letter);
    fs::create_symlink(folder / "in", drive / "in");
    fs::create_directory(drive / "durk-in");
  }
  ~SmallDrive() {
    if (!mounted)
      return;
    fs::remove(letter);
    umount2(drive.c_str(), MNT_DETACH);
  }
  SmallDrive(const SmallDrive &) = delete;
  SmallDrive &operator=(const SmallDrive &) = delete;
};

TEST_F(WineTest, FullDriveIsAWriteError) {
  // A drive of 4 MiB: the first image fills it, the second cannot be written.
  const SmallDrive small(dir.path, "4m", "t:");
  if (!small.mounted)
    GTEST_SKIP() << "no tmpfs can be mounted here: " << strerror(errno);
  writeFile(dir / "in" / "a.gba", *intro.input);
  writeFile(dir / "in" / "b.gba", *intro.input);
  fs::copy_file(DURK_EXE, dir / "durk.exe");
  const ProgramRun run =
      runExe({"/c", "t: && cd \\ && " + (dir / "durk.exe").string() + R"( in\a.gba in\b.gba)"},
             dir.path, "cmd");
  ImageCase full = intro;
  full.result = resultCode::imageNotWritten;
  expectOutput(run, intro.expectedOutput(R"(in\a.gba)") + full.expectedOutput(R"(in\b.gba)"));
  EXPECT_EQ(readFile(small.drive / "durk-in" / "a.gba"), intro.expectedImage());
  EXPECT_FALSE(fs::exists(small.drive / "durk-in" / "b.gba"));
  EXPECT_EQ(std::distance(fs::directory_iterator(small.drive / "durk-in"), {}), 1);
}

TEST_F(WineTest, ImageThatCannotBeWrittenLeavesTheOldOutputAsItWas) {
  // A hidden durk-in\a.gba on a drive of 1 MiB, too small for the new image: it keeps its bytes
  // and its hidden flag, and no temporary file stays.
  const SmallDrive small(dir.path, "1m", "u:");
  if (!small.mounted)
    GTEST_SKIP() << "no tmpfs can be mounted here: " << strerror(errno);
  writeFile(dir / "in" / "a.gba", *intro.input);
  const Bytes old = {'o', 'l', 'd'};
  writeFile(small.drive / "durk-in" / "a.gba", old);
  fs::copy_file(DURK_EXE, dir / "durk.exe");
  const ProgramRun run = runExe({"/c", R"(u: && cd \ && attrib +h durk-in\a.gba && )" +
                                           (dir / "durk.exe").string() + R"( in\a.gba)"},
                                dir.path, "cmd");
  ImageCase full = intro;
  full.result = resultCode::imageNotWritten;
  expectOutput(run, full.expectedOutput(R"(in\a.gba)"));
  EXPECT_EQ(readFile(small.drive / "durk-in" / "a.gba"), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(small.drive / "durk-in"), {}), 1);
  const ProgramRun attributes = runExe({"/c", R"(attrib U:\durk-in\a.gba)"}, dir.path, "cmd");
  const size_t name = attributes.out.find("U:");
  ASSERT_NE(name, std::string::npos);
  EXPECT_NE(attributes.out.substr(0, name).find('H'), std::string::npos) << attributes.out;
}

TEST_F(WineTest, PathsLongerThan260Characters) {
  const std::string part(100, 'd');
  const std::string relative = part + "\\" + part + "\\" + part + R"(\game.gba)";
  fs::create_directories(dir / part / part / part);
  fs::create_directories(dir / ("durk-" + part) / part / part);
  writeFile(dir / part / part / part / "game.gba", *intro.input);
  // Wine shows the Linux root as drive Z:.
  std::string absolute = "Z:" + (dir / part / part / part / "game.gba").string();
  std::replace(absolute.begin(), absolute.end(), '/', '\\');
  ImageCase absoluteCase = intro;
  absoluteCase.result = resultCode::outputNotCreated; // durk-Z:\... is no name a file can have
  expectOutput(runExe({relative, absolute}, dir.path),
               intro.expectedOutput(relative) + absoluteCase.expectedOutput(absolute));
  EXPECT_EQ(readFile(dir / ("durk-" + part) / part / part / "game.gba"), intro.expectedImage());
}

TEST_F(WineTest, DevicesFoldersAndPipesAreRefused) {
  fs::create_directory(dir / "sub");
  fs::create_directory(dir / "folder.gba");
  std::string expected;
  const std::vector<std::string> names = {
      "NUL", "CON", "COM1", "AUX", "CONIN$", "CONOUT$", R"(\\.\NUL)", R"(\\.\pipe\durk)", "nul.gba",
      R"(sub\con.gba)", "folder.gba",
      // The forms that go past the Win32 rules to the system's own names.
      R"(\\?\NUL)", R"(\\?\COM1)", R"(\\?\CON)", R"(\\?\CONIN$)", R"(\\?\pipe\durk)",
      R"(\\?\PhysicalDrive0)", R"(\\?\C:)", R"(\??\NUL)", R"(\??\C:)", "//?/NUL"};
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
    refused.result = resultCode::outputNotCreated;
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
  // The system's reason is named, where the C runtime gives none of its own.
  const std::pair<const char *, const char *> cases[] = {
      {">&-", "durk: can't write the report: Bad file descriptor\r\n"},
      {">/dev/full", "durk: can't write the report: No space left on device\r\n"}};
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

TEST_F(WineTest, ReaderThatGoesAwayFailsTheRunButNoImage) {
  std::vector<std::string> args = {"/usr/bin/env", "WINEDEBUG=-all", WINE, DURK_EXE};
  for (int i = 0; i < 30; ++i) {
    args.push_back("game" + std::to_string(i) + ".gba");
    writeFile(dir / args.back(), *intro.input);
  }
  const ProgramRun run = runExactly(args[0], args, dir.path, true);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "durk: can't write the report: Broken pipe\r\n");
  for (size_t i = 4; i < args.size(); ++i)
    EXPECT_EQ(readFile(dir / ("durk-" + args[i])), intro.expectedImage()) << args[i];
}

TEST_F(WineTest, ExitStatusAsCmdSeesIt) {
  // A Linux shell sees only the status's last 8 bits; cmd.exe sees all 32.
  const ProgramRun run = runBatch("durk.exe > nul\r\n"
                                  "echo %ERRORLEVEL%\r\n"
                                  "if errorlevel 255 echo at least 255\r\n"
                                  "durk.exe game.gba > nul\r\n"
                                  "echo %ERRORLEVEL%\r\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "255\r\nat least 255\r\n0\r\n");
}

TEST_F(WineTest, NamesAreExactlyTheNamesGiven) {
  // Files of these very names, as a share, an archive or WSL can leave them; trail.gba beside
  // trail.gba. carries no intro, so that reading the one for the other shows.
  const ImageCase none = imageCase("no intro");
  writeFile(dir / "trail.gba", *none.input);
  writeFile(dir / "trail.gba.", *intro.input);
  writeFile(dir / "trails.gba ", *intro.input);
  writeFile(dir / "x.gba", *intro.input);
  std::string expected;
  for (const std::string name : {"trail.gba", "trail.gba.", "trails.gba "})
    expected += (name == "trail.gba" ? none : intro).expectedOutput(name);
  expected += imageCase("missing file").expectedOutput("x.gba.") +
              imageCase("missing file").expectedOutput("x.gba ");
  expectOutput(runExe({"trail*", "x.gba.", "x.gba "}, dir.path), expected);
  EXPECT_EQ(readFile(dir / "durk-trail.gba."), intro.expectedImage());
  EXPECT_EQ(readFile(dir / "durk-trails.gba "), intro.expectedImage());
  EXPECT_FALSE(fs::exists(dir / "durk-trail.gba"));
  EXPECT_FALSE(fs::exists(dir / "durk-x.gba"));
}

TEST_F(WineTest, OutputNameWithAColonIsRefused) {
  // Z:game.gba is game.gba in drive Z:'s current folder, this one; durk-Z:game.gba would be a
  // stream of a file durk-Z on NTFS, and is no output.
  writeFile(dir / "game.gba", *intro.input);
  ImageCase refused = intro;
  refused.result = resultCode::outputNotCreated;
  expectOutput(runExe({"Z:game.gba"}, dir.path), refused.expectedOutput("Z:game.gba"));
  std::vector<fs::path> files;
  for (const auto &entry : fs::directory_iterator(dir.path))
    files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<fs::path>{"game.gba"});
}

TEST_F(WineTest, InputsOf2GiBTo4GiBWithAnIntro) {
  // The intro at 0x1000, 4 KiB without a run and then the rest of the file sparse zeros; the
  // zero image is written in full, the intro over it. The Linux build's images are the mark.
  const Bytes head = withWord(romImage(0x2000, branchTo(0x1000)), 0x1000, 0xEA00001E);
  for (const uint64_t size : {0x80000000ull, 0xC0000000ull, 0xFFFFFFFFull}) {
    SCOPED_TRACE(size);
    TempDir nativeDir;
    for (const fs::path &folder : {dir.path, nativeDir.path}) {
      writeFile(folder / "big.gba", head);
      fs::resize_file(folder / "big.gba", size);
    }
    const ProgramRun native = runDurk({"big.gba"}, nativeDir.path);
    expectClean(native);
    EXPECT_NE(native.out.find("'durk-big.gba' successfully created"), std::string::npos);
    const ProgramRun windows = runExe({"big.gba"}, dir.path);
    EXPECT_EQ(windows.status, 0);
    EXPECT_EQ(windows.err, "");
    EXPECT_EQ(windows.out, crlf(native.out));
    EXPECT_EQ(fs::file_size(nativeDir / "durk-big.gba"), size);
    EXPECT_TRUE(sameBytes(dir / "durk-big.gba", nativeDir / "durk-big.gba"));
    // The intro stands at its place in both.
    Bytes start(head.size());
    FILE *file = fopen((dir / "durk-big.gba").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fread(start.data(), 1, start.size(), file), start.size());
    fclose(file);
    EXPECT_EQ(start, expectedImage(head, 0x1000, 0x1000));
    fs::remove(dir / "big.gba");
    fs::remove(dir / "durk-big.gba");
  }
}

TEST_F(WineTest, ReportOnAConsoleIsUTF16) {
  // On a console the report goes out as UTF-16, which shows in any script whatever the code
  // page; durk.exe is not alone on the console that cmd.exe has, so nothing waits.
  writeFile(dir / "ゲーム.gba", *intro.input);
  fs::copy_file(DURK_EXE, dir / "durk.exe");
  const ConsoleRun run = runOnConsole({"cmd", "/c", "durk.exe", "ゲーム.gba"}, dir.path);
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(run.prompted);
  EXPECT_EQ(run.screen, banner() + intro.expectedOutput("ゲーム.gba"));
  EXPECT_EQ(readFile(dir / "durk-ゲーム.gba"), intro.expectedImage());
}

TEST_F(WineTest, AloneOnItsConsoleItWaitsForAKey) {
  // As from Explorer: durk.exe is the only program on its console, whose window would close
  // with it. (Wine started from a terminal gives it a console of its own, too.)
  writeFile(dir / "ゲーム.gba", *intro.input);
  const ConsoleRun run = runOnConsole({DURK_EXE, "ゲーム.gba"}, dir.path);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.prompted);
  EXPECT_EQ(run.screen,
            banner() + intro.expectedOutput("ゲーム.gba") + "Press any key to close this window.");
  // Its output sent to a file, it has the bytes as ever and does not wait.
  const ConsoleRun redirected = runOnConsole({DURK_EXE, "ゲーム.gba"}, dir.path, dir / "out.txt");
  EXPECT_EQ(redirected.status, 0);
  EXPECT_FALSE(redirected.prompted);
  EXPECT_EQ(readFile(dir / "out.txt"),
            bytesOf(crlf(banner() + intro.expectedOutput("ゲーム.gba"))));
}

} // namespace
