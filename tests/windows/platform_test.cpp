// The Windows layer, on real files in a temporary folder: names in any script and beyond 260
// characters, names exactly as given (trailing dots and spaces kept), devices and pipes
// refused by name in every spelling, binary streams, outputs that replace hidden files and
// refuse streams and the input itself (by volume serial number and file index), images that
// reach their name only once whole, the run's inputs never replaced, the console's events,
// stamps that tell a replaced input, zeroed buffers and positions beyond 4 GiB.
#include "extract/intro_extractor.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>
#include <windows.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// A UTF-8 name as a path, whatever the ANSI code page.
fs::path pathOf(const std::string &name) {
  return {std::u8string(name.begin(), name.end())};
}

std::string utf8Of(const fs::path &path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// Removes path and everything below it, through extended-length paths, which reach folders
// beyond 260 characters where the C++ library's own calls do not: the files first, folder by
// folder, then the folders, the deepest first.
void removeTree(const std::wstring &path) {
  std::vector<std::wstring> folders = {path.rfind(LR"(\\?\)", 0) == 0 ? path : LR"(\\?\)" + path};
  for (size_t next = 0; next < folders.size(); ++next) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folders[next] + LR"(\*)").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
      continue;
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..")
        continue;
      const std::wstring child = folders[next] + LR"(\)" + name;
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        folders.push_back(child);
      else
        DeleteFileW(child.c_str());
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
  }
  for (size_t at = folders.size(); at-- > 0;)
    RemoveDirectoryW(folders[at].c_str());
}

// Opens an input as the extractor does.
FILE *openInput(const char *name) {
  platform::FileStamp stamp;
  return platform::openRegularFile(name, stamp);
}

// Puts an image made by createFile at its name.
void place(FILE *file) {
  EXPECT_EQ(platform::finishFile(file, true), platform::Placed::yes);
}

class WindowsPlatformTest : public ::testing::Test {
protected:
  fs::path dir;
  fs::path previous;

  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
    static int count = 0;
    // Wine reuses process ids from run to run: the time keeps the folder a new one.
    dir = fs::path(temp) / ("durk-windows-" + std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(GetTickCount64()) + "-" + std::to_string(++count));
    fs::create_directories(dir);
    previous = fs::current_path();
    fs::current_path(dir);
  }
  void TearDown() override {
    fs::current_path(previous);
    removeTree(dir.wstring());
  }

  static void write(const fs::path &path, const Bytes &bytes) {
    FILE *file = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(file, nullptr) << utf8Of(path);
    EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    fclose(file);
  }
  // Runs work in a process of its own, in this test's folder (which the child is told through
  // the environment, as its own set-up makes another): what prepareOutputs notes lasts for the
  // whole process. The child's status is what work returns.
  void expectInChild(int (*work)(), DWORD status) {
    // The child runs the test from its start too, in a folder of its own: the parent's is kept.
    if (wcsstr(GetCommandLineW(), L"gtest_internal_run_death_test") == nullptr)
      SetEnvironmentVariableW(L"DURK_TEST_FOLDER", dir.c_str());
    EXPECT_EXIT(
        {
          wchar_t folder[MAX_PATH + 1] = {};
          GetEnvironmentVariableW(L"DURK_TEST_FOLDER", folder, MAX_PATH + 1);
          const fs::path own = dir;
          fs::current_path(folder);
          removeTree(own.wstring());
          const int result = work();
          fflush(stderr);
          ExitProcess(UINT(result));
        },
        ::testing::ExitedWithCode(int(status)), "");
  }
  static Bytes readFile(const fs::path &path) {
    FILE *file = _wfopen(path.c_str(), L"rb");
    if (file == nullptr)
      return {};
    Bytes bytes = readAll(file);
    fclose(file);
    return bytes;
  }
  // Everything the stream delivers from its start.
  static Bytes readAll(FILE *file) {
    Bytes bytes;
    unsigned char block[4096];
    size_t got = 0;
    while ((got = fread(block, 1, sizeof block, file)) > 0)
      bytes.insert(bytes.end(), block, block + got);
    return bytes;
  }
};

// Bytes a text-mode stream would change: 0x1A ends a text file, CR LF becomes LF.
const Bytes &textBytes() {
  static const Bytes bytes = {'a', 0x1A, 'b', '\r', '\n', '\n', 0x1A, '\r', 0, 0xFF};
  return bytes;
}

TEST_F(WindowsPlatformTest, OpensRegularFilesByNamesInAnyScriptInBinary) {
  for (const std::string name :
       {"game.gba", "ゲーム (J).gba", "Pokémon – Édition.gba", "포켓몬.gba", R"(sub\game.gba)",
        "sub/game.gba", R"(.\sub\..\game.gba)"}) {
    SCOPED_TRACE(name);
    fs::create_directories(dir / "sub");
    write(dir / pathOf(name), textBytes());
    FILE *file = openInput(name.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readAll(file), textBytes());
    fclose(file);
  }
}

TEST_F(WindowsPlatformTest, RefusesDevicesFoldersPipesAndMissingFiles) {
  fs::create_directories(dir / "sub");
  fs::create_directories(dir / "folder.gba");
  // A pipe that could be opened, were it not refused by its name: its server would see the
  // client come.
  HANDLE pipe =
      CreateNamedPipeW(LR"(\\.\pipe\durk-test)", PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                       PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  OVERLAPPED waiting{};
  waiting.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(ConnectNamedPipe(pipe, &waiting), FALSE);
  // The system's codes go into variables first: inside an assertion, the lower-case suffix that
  // their header pastes on would be flagged by clang-tidy.
  const DWORD pending = ERROR_IO_PENDING;
  ASSERT_EQ(GetLastError(), pending);
  for (const char *name :
       {"NUL", "nul", "CON", "COM1", "AUX", "PRN", "LPT1", "CONIN$", "CONOUT$", R"(\\.\NUL)",
        R"(\\.\pipe\durk-test)", "//./pipe/durk-test", "nul.gba", R"(sub\con.gba)", "sub",
        "folder.gba", "",
        // The forms that go straight to the system's object names, past the Win32 rules.
        R"(\\?\NUL)", R"(\\?\COM1)", R"(\\?\CON)", R"(\\?\CONIN$)", R"(\\?\pipe\durk-test)",
        R"(\??\pipe\durk-test)", R"(\\?\PhysicalDrive0)", R"(\\?\C:)", R"(\??\NUL)", R"(\??\C:)",
        R"(\\?\GLOBALROOT\Device\Null)", "//?/pipe/durk-test"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(openInput(name), nullptr);
    EXPECT_EQ(platform::createFile(name, nullptr), nullptr);
  }
  EXPECT_EQ(openInput("missing.gba"), nullptr);
  const DWORD notConnected = WAIT_TIMEOUT;
  EXPECT_EQ(WaitForSingleObject(waiting.hEvent, 0), notConnected) << "the pipe was opened";
  CancelIo(pipe);
  CloseHandle(waiting.hEvent);
  CloseHandle(pipe);
}

TEST_F(WindowsPlatformTest, PathsLongerThan260Characters) {
  const std::string part(100, 'd');
  const std::string relative = part + R"(\)" + part + R"(\)" + part + R"(\game.gba)";
  fs::create_directories(dir / pathOf(part + R"(\)" + part + R"(\)" + part));
  const std::string absolute = utf8Of(dir) + R"(\)" + relative;
  ASSERT_GT(relative.size(), 300u);
  for (const std::string &name : {relative, absolute}) {
    SCOPED_TRACE(name.size());
    FILE *created = platform::createFile(name.c_str(), nullptr);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(fwrite(textBytes().data(), 1, textBytes().size(), created), textBytes().size());
    place(created);
    FILE *file = openInput(name.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readAll(file), textBytes());
    fclose(file);
  }
}

TEST_F(WindowsPlatformTest, CreatedFilesAreBinaryAndReplaceWhatWasThere) {
  // Hidden and system files are replaced too (Windows refuses CREATE_ALWAYS over them; Wine
  // does not, so under Wine this shows only that they are replaced).
  for (const DWORD attributes :
       {DWORD(FILE_ATTRIBUTE_NORMAL), DWORD(FILE_ATTRIBUTE_HIDDEN), DWORD(FILE_ATTRIBUTE_SYSTEM),
        DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)}) {
    SCOPED_TRACE(attributes);
    write(dir / "out.gba", Bytes(5000, 0x77));
    ASSERT_NE(SetFileAttributesW((dir / "out.gba").c_str(), attributes), 0);
    FILE *file = platform::createFile("out.gba", nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fwrite(textBytes().data(), 1, textBytes().size(), file), textBytes().size());
    // Written and read back through the same stream, as the extraction does.
    ASSERT_TRUE(platform::seekTo(file, 0));
    EXPECT_EQ(readAll(file), textBytes());
    place(file);
    EXPECT_EQ(fs::file_size(dir / "out.gba"), textBytes().size());
    SetFileAttributesW((dir / "out.gba").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  EXPECT_EQ(platform::createFile("NUL", nullptr), nullptr);
  EXPECT_EQ(platform::createFile(R"(missing\out.gba)", nullptr), nullptr);
}

TEST_F(WindowsPlatformTest, OutputNamesWithAStreamAreRefused) {
  // durk-Z:game.gba would be the stream game.gba of a file durk-Z; only a leading drive
  // letter takes a colon.
  write(dir / "out.gba", textBytes());
  for (const char *name :
       {"durk-Z:game.gba", "out.gba:stream", "out.gba::$DATA", R"(sub:x\y.gba)"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(platform::createFile(name, nullptr), nullptr);
  }
  const std::string absolute = utf8Of(dir) + R"(\new.gba)";
  ASSERT_EQ(absolute[1], ':');
  FILE *file = platform::createFile(absolute.c_str(), nullptr);
  ASSERT_NE(file, nullptr);
  place(file);
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(dir))
    names.push_back(utf8Of(entry.path().filename()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"new.gba", "out.gba"}));
  EXPECT_EQ(fs::file_size(dir / "out.gba"), textBytes().size());
}

// Creates the file of exactly that name in folder, through its extended-length form: the
// Win32 rules would drop a trailing dot or space.
void writeExactly(const fs::path &folder, const std::wstring &name, const Bytes &bytes) {
  const std::wstring path = LR"(\\?\)" + folder.wstring() + L"\\" + name;
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_NE(WriteFile(handle, bytes.data(), DWORD(bytes.size()), &written, nullptr), 0);
  CloseHandle(handle);
}

TEST_F(WindowsPlatformTest, NamesAreExactlyTheNamesGiven) {
  // trail.gba and trail.gba. are two files; so are trails.gba and "trails.gba ".
  const Bytes plain = {'p', 'l', 'a', 'i', 'n'};
  const Bytes dotted = {'d', 'o', 't'};
  const Bytes spaced = {'s', 'p', 'a', 'c', 'e'};
  fs::create_directories(dir / "sub");
  write(dir / "trail.gba", plain);
  write(dir / "trails.gba", plain);
  writeExactly(dir, L"trail.gba.", dotted);
  writeExactly(dir, L"trails.gba ", spaced);
  write(dir / "x.gba", plain);
  const std::string folder = utf8Of(dir);
  const std::string drive = folder.substr(0, 2); // C:, the current folder's drive
  const std::pair<std::string, Bytes> cases[] = {
      {"trail.gba", plain},
      {"trail.gba.", dotted},
      {R"(.\trail.gba.)", dotted},
      {R"(sub\..\trail.gba.)", dotted},
      {"sub/../trail.gba.", dotted},
      {"trails.gba ", spaced},
      {drive + "trail.gba.", dotted},                // the drive's current folder
      {folder + R"(\trail.gba.)", dotted},           // absolute
      {folder.substr(2) + R"(\trail.gba.)", dotted}, // from the drive's root
      {R"(\\?\)" + folder + R"(\trail.gba.)", dotted},
      {R"(\??\)" + folder + R"(\trails.gba )", spaced},
  };
  for (const auto &[name, bytes] : cases) {
    SCOPED_TRACE(name);
    FILE *file = openInput(name.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readAll(file), bytes);
    fclose(file);
  }
  // x.gba. and "x.gba " are no names for x.gba.
  EXPECT_EQ(openInput("x.gba."), nullptr);
  EXPECT_EQ(openInput("x.gba "), nullptr);
  // An output is created under its very name.
  FILE *file = platform::createFile("new.gba.", nullptr);
  ASSERT_NE(file, nullptr);
  place(file);
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((LR"(\\?\)" + dir.wstring() + LR"(\new.gba*)").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::wstring(found.cFileName), L"new.gba.");
  EXPECT_EQ(FindNextFileW(search, &found), 0);
  FindClose(search);
}

TEST_F(WindowsPlatformTest, OutputThatIsTheInputIsRefusedBeforeItIsTruncated) {
  write(dir / "game.gba", textBytes());
  write(dir / "copy.gba", textBytes());
  ASSERT_NE(CreateHardLinkW((dir / "link.gba").c_str(), (dir / "game.gba").c_str(), nullptr), 0);
  FILE *input = openInput("game.gba");
  ASSERT_NE(input, nullptr);
  for (const char *name : {"game.gba", "link.gba", R"(.\GAME.GBA)"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(platform::createFile(name, input), nullptr);
    EXPECT_EQ(fs::file_size(dir / "game.gba"), textBytes().size());
  }
  FILE *copy = platform::createFile("copy.gba", input);
  ASSERT_NE(copy, nullptr);
  place(copy);
  EXPECT_EQ(fs::file_size(dir / "copy.gba"), 0u);
  EXPECT_EQ(readAll(input), textBytes());
  fclose(input);
}

// The names in folder, sorted; durk's temporary files among them.
std::vector<std::string> namesIn(const fs::path &folder) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(folder))
    names.push_back(utf8Of(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

bool isTemporary(const std::string &name) {
  return name.starts_with(".durk-");
}

DWORD attributesOf(const fs::path &path) {
  return GetFileAttributesW(path.c_str());
}

TEST_F(WindowsPlatformTest, ImageIsAtItsNameOnlyOnceFinished) {
  // What is at the name before: nothing, a file (hidden too), in this folder or below.
  struct Case {
    const char *name;
    bool existing;
    DWORD attributes;
  };
  const Case cases[] = {
      {"durk-new.gba", false, 0},
      {"durk-old.gba", true, FILE_ATTRIBUTE_NORMAL},
      {"durk-hidden.gba", true, FILE_ATTRIBUTE_HIDDEN},
      {"durk-system.gba", true, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {R"(sub\durk-new.gba)", false, 0},
      {R"(sub\durk-old.gba)", true, FILE_ATTRIBUTE_NORMAL},
  };
  const Bytes old(5000, 0x77);
  fs::create_directories(dir / "sub");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    if (c.existing) {
      write(path, old);
      ASSERT_NE(SetFileAttributesW(path.c_str(), c.attributes), 0);
    }
    const std::vector<std::string> before = namesIn(path.parent_path());
    FILE *file = platform::createFile(c.name, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fwrite(textBytes().data(), 1, textBytes().size(), file), textBytes().size());
    EXPECT_EQ(fflush(file), 0);
    // The image so far is beside the name, under a temporary name of its own.
    std::vector<std::string> during = namesIn(path.parent_path());
    const auto temporary = std::find_if(during.begin(), during.end(), isTemporary);
    ASSERT_NE(temporary, during.end());
    EXPECT_EQ(fs::file_size(path.parent_path() / *temporary), textBytes().size());
    during.erase(temporary);
    EXPECT_EQ(during, before);
    EXPECT_EQ(fs::exists(path), c.existing);
    if (c.existing) {
      EXPECT_EQ(readFile(path), old);
    }
    place(file);
    EXPECT_EQ(readFile(path), textBytes());
    std::vector<std::string> after = before;
    if (!c.existing) {
      after.push_back(path.filename().string());
      std::sort(after.begin(), after.end());
    }
    EXPECT_EQ(namesIn(path.parent_path()), after);
    // A replaced file is in sight, as a new one is.
    EXPECT_EQ(attributesOf(path) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0u);
  }
}

TEST_F(WindowsPlatformTest, ExistingOutputIsUnchangedWhenTheImageIsNotPlaced) {
  // An image given up, one whose rename fails (the name held open meanwhile by a program that
  // shares no deletion), and one whose name has come to be the input's:
  // the old durk-NAME keeps its bytes and its hidden flag, and no temporary file stays.
  enum class Meanwhile { nothing, heldOpen, inputMovedThere };
  struct Case {
    const char *what;
    bool keep;
    Meanwhile meanwhile;
    platform::Placed placed;
  };
  const Case cases[] = {
      {"discarded", false, Meanwhile::nothing, platform::Placed::yes},
      {"held open", true, Meanwhile::heldOpen, platform::Placed::failed},
      {"input moved there", true, Meanwhile::inputMovedThere, platform::Placed::refused},
  };
  const Bytes old(5000, 0x77);
  const Bytes inputBytes(3000, 0x42);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path name = dir / "durk-game.gba";
    write(name, old);
    write(dir / "game.gba", inputBytes);
    ASSERT_NE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_HIDDEN), 0);
    FILE *input = openInput("game.gba");
    ASSERT_NE(input, nullptr);
    FILE *file = platform::createFile("durk-game.gba", input);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(fwrite(textBytes().data(), 1, textBytes().size(), file), textBytes().size());
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.meanwhile == Meanwhile::heldOpen) {
      held = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    if (c.meanwhile == Meanwhile::inputMovedThere) {
      ASSERT_NE(MoveFileExW((dir / "game.gba").c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING),
                0);
    }
    EXPECT_EQ(platform::finishFile(file, c.keep), c.placed);
    if (held != INVALID_HANDLE_VALUE)
      CloseHandle(held);
    fclose(input);
    EXPECT_EQ(readFile(name), c.meanwhile == Meanwhile::inputMovedThere ? inputBytes : old);
    if (c.meanwhile != Meanwhile::inputMovedThere) {
      EXPECT_NE(attributesOf(name) & FILE_ATTRIBUTE_HIDDEN, 0u);
    }
    const std::vector<std::string> names = namesIn(dir);
    EXPECT_EQ(std::count_if(names.begin(), names.end(), isTemporary), 0);
    SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove(name);
    fs::remove(dir / "game.gba");
  }
  // The next image is made as ever.
  FILE *file = platform::createFile("durk-next.gba", nullptr);
  ASSERT_NE(file, nullptr);
  place(file);
  EXPECT_TRUE(fs::exists(dir / "durk-next.gba"));
}

TEST_F(WindowsPlatformTest, RefusedOutputKeepsItsBytesAndAttributes) {
  // A hidden durk-NAME that is refused (a second name of another file, read-only, the input
  // itself) is left exactly as it was: bytes, hidden flag and all.
  struct Case {
    const char *what;
    DWORD attributes;
    bool hardLink;
    bool isInput;
  };
  const Case cases[] = {
      {"hard link", FILE_ATTRIBUTE_HIDDEN, true, false},
      {"read-only", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, false, false},
      {"the input", FILE_ATTRIBUTE_HIDDEN, false, true},
  };
  const Bytes old(5000, 0x77);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path name = dir / "durk-game.gba";
    write(name, old);
    if (c.hardLink) {
      ASSERT_NE(CreateHardLinkW((dir / "other.bin").c_str(), name.c_str(), nullptr), 0);
    }
    ASSERT_NE(SetFileAttributesW(name.c_str(), c.attributes), 0);
    const DWORD before = attributesOf(name); // Wine adds the archive flag
    ASSERT_EQ(before & c.attributes, c.attributes);
    FILE *input = c.isInput ? openInput("durk-game.gba") : nullptr;
    EXPECT_EQ(platform::createFile("durk-game.gba", input), nullptr);
    if (input != nullptr)
      fclose(input);
    EXPECT_EQ(attributesOf(name), before);
    ASSERT_NE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL), 0);
    EXPECT_EQ(readFile(name), old);
    const std::vector<std::string> names = namesIn(dir);
    EXPECT_EQ(std::count_if(names.begin(), names.end(), isTemporary), 0);
    fs::remove(name);
    fs::remove(dir / "other.bin");
  }
}

TEST_F(WindowsPlatformTest, StampsTellAReplacedFile) {
  // The same file opened again has the same stamp; a file put in its place has another, even
  // with the same bytes and the same last write time, and so has the file written meanwhile.
  enum class Change { none, replacedByACopy, rewritten };
  struct Case {
    const char *what;
    Change change;
  };
  const Case cases[] = {{"unchanged", Change::none},
                        {"replaced by a copy of the same bytes and time", Change::replacedByACopy},
                        {"rewritten in place, the same size", Change::rewritten}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write(dir / "game.gba", textBytes());
    platform::FileStamp first;
    FILE *file = platform::openRegularFile("game.gba", first);
    ASSERT_NE(file, nullptr);
    fclose(file);
    EXPECT_EQ(first.size, textBytes().size());
    EXPECT_NE(first.written, 0);
    if (c.change == Change::replacedByACopy) {
      ASSERT_NE(CopyFileW((dir / "game.gba").c_str(), (dir / "copy.gba").c_str(), FALSE), 0);
      ASSERT_NE(MoveFileExW((dir / "copy.gba").c_str(), (dir / "game.gba").c_str(),
                            MOVEFILE_REPLACE_EXISTING),
                0);
    } else if (c.change == Change::rewritten) {
      Bytes changed = textBytes();
      changed[0] ^= 1;
      Sleep(20);
      write(dir / "game.gba", changed);
    }
    platform::FileStamp second;
    file = platform::openRegularFile("game.gba", second);
    ASSERT_NE(file, nullptr);
    fclose(file);
    EXPECT_EQ(first == second, c.change == Change::none);
    fs::remove(dir / "game.gba");
  }
}

// A cartridge image of 128 KiB whose entry branch leads to offset 8 and whose intro runs to the
// end: no run of equal bytes in it.
Bytes introImage() {
  Bytes image(0x20000);
  for (size_t at = 0; at < image.size(); ++at)
    image[at] = static_cast<unsigned char>((at * 7 + 1) % 251);
  for (const size_t at : {size_t(0), size_t(8)}) { // branches to offset 8
    image[at] = 0;
    image[at + 1] = 0;
    image[at + 2] = 0;
    image[at + 3] = 0xEA;
  }
  return image;
}

TEST_F(WindowsPlatformTest, InputReplacedAfterItsReportIsNotExtracted) {
  // The report's analysis, then the file replaced by another of the same size, then the
  // extraction: refused as an input that cannot be opened, and no image is written.
  const Bytes image = introImage();
  Bytes other = image;
  other[0x100] ^= 0xFF;
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced);
    write(dir / "game.gba", image);
    IntroExtractor extractor;
    extractor.reset();
    ASSERT_EQ(extractor.analyse("game.gba"), stepCode::done);
    if (replaced) {
      // Moved away, as the open file cannot be replaced in place, and another put there.
      write(dir / "new.gba", other);
      ASSERT_NE(MoveFileW((dir / "game.gba").c_str(), (dir / "old.gba").c_str()), 0);
      ASSERT_NE(MoveFileW((dir / "new.gba").c_str(), (dir / "game.gba").c_str()), 0);
    }
    EXPECT_EQ(extractor.extract("game.gba"),
              replaced ? resultCode::inputNotOpened : resultCode::written);
    const std::vector<std::string> names =
        replaced ? std::vector<std::string>{"game.gba", "old.gba"}
                 : std::vector<std::string>{"durk-game.gba", "game.gba"};
    EXPECT_EQ(namesIn(dir), names);
    Bytes expected = image; // the entry branch, then the intro from 8 to the end
    std::fill(expected.begin() + 4, expected.begin() + 8, 0);
    if (!replaced) {
      EXPECT_EQ(readFile(dir / "durk-game.gba"), expected);
    }
    fs::remove(dir / "durk-game.gba");
  }
}

TEST_F(WindowsPlatformTest, RunInputsAreRefusedByIdentityAndByName) {
  // The inputs named in the run, whichever comes first: by name, case folded, whether the file
  // exists or not, and by identity, under whatever name the file has come to have.
  fs::create_directories(dir / "sub");
  for (const char *name : {"game.gba", "DURK-GAME.GBA", "a.gba", "moved.gba", "b.gba"})
    write(dir / name, textBytes());
  expectInChild(
      [] {
        platform::prepareOutputs({"game.gba", "DURK-GAME.GBA", "a.gba", "durk-a.gba", "moved.gba"});
        // moved.gba, an input, is now where durk-moved.gba would go.
        MoveFileW(L"moved.gba", L"durk-later.gba");
        const std::pair<const char *, bool> cases[] = {
            {"durk-game.gba", false}, {"DURK-GAME.GBA", false},        {"durk-a.gba", false},
            {"DURK-A.GBA", false},    {R"(sub\..\durk-a.gba)", false}, {"durk-later.gba", false},
            {"durk-b.gba", true},     {R"(sub\durk-a.gba)", true},
        };
        int wrong = 0;
        for (const auto &[name, created] : cases) {
          FILE *file = platform::createFile(name, nullptr);
          if ((file != nullptr) != created) {
            fprintf(stderr, "%s: %s\n", name, created ? "refused" : "created");
            ++wrong;
          }
          if (file != nullptr)
            platform::finishFile(file, true);
        }
        return wrong;
      },
      0);
  // The inputs are as they were.
  for (const char *name : {"game.gba", "DURK-GAME.GBA", "a.gba", "durk-later.gba", "b.gba"})
    EXPECT_EQ(readFile(dir / name), textBytes()) << name;
  EXPECT_TRUE(fs::exists(dir / "durk-b.gba"));
}

// Delivers a console's event as the system does: a new thread in the process runs kernelbase's
// CtrlRoutine, which calls the handlers. (Wine cannot send one to a console it has made for
// pipes: GenerateConsoleCtrlEvent fails there.)
DWORD consoleEvent = 0;
void deliverConsoleEvent() {
  const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
  if (routine == nullptr) {
    fprintf(stderr, "no CtrlRoutine\n");
    return;
  }
  // The event's number is the thread's parameter, as the system passes it.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  void *event = reinterpret_cast<void *>(uintptr_t(consoleEvent));
  HANDLE thread = CreateThread(nullptr, 0, routine, event, 0, nullptr);
  WaitForSingleObject(thread, 10000);
}

TEST_F(WindowsPlatformTest, ConsoleEventsRemoveTheImageInProgress) {
  // Ctrl+C, Ctrl+Break and the console window closed while an image is in progress: its
  // temporary file goes, an earlier image and the old durk-NAME stay, and durk ends with
  // STATUS_CONTROL_C_EXIT, as Windows' own handler ends a program for each of them.
  for (const DWORD event :
       {DWORD(CTRL_C_EVENT), DWORD(CTRL_BREAK_EVENT), DWORD(CTRL_CLOSE_EVENT)}) {
    SCOPED_TRACE(event);
    consoleEvent = event;
    write(dir / "durk-game.gba", Bytes(5000, 0x77));
    expectInChild(
        [] {
          platform::prepareOutputs({"game.gba"});
          FILE *done = platform::createFile("durk-done.gba", nullptr);
          fputs("done", done);
          platform::finishFile(done, true);
          FILE *file = platform::createFile("durk-game.gba", nullptr);
          fputs("in progress", file);
          fflush(file);
          deliverConsoleEvent();
          fprintf(stderr, "not ended\n");
          return 1;
        },
        STATUS_CONTROL_C_EXIT);
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"durk-done.gba", "durk-game.gba"}));
    EXPECT_EQ(readFile(dir / "durk-game.gba"), Bytes(5000, 0x77));
    EXPECT_EQ(readFile(dir / "durk-done.gba"), (Bytes{'d', 'o', 'n', 'e'}));
    fs::remove(dir / "durk-done.gba");
  }
}

TEST_F(WindowsPlatformTest, ZeroedBuffers) {
  for (const size_t size : {size_t(0), size_t(1), size_t(4096), size_t(32) << 20}) {
    SCOPED_TRACE(size);
    auto *buffer = static_cast<unsigned char *>(platform::zeroedBuffer(size, size));
    ASSERT_NE(buffer, nullptr);
    for (size_t at = 0; at < size; ++at)
      ASSERT_EQ(buffer[at], 0);
    if (size > 0)
      buffer[size - 1] = 1;
    platform::releaseBuffer(buffer, size);
  }
}

TEST_F(WindowsPlatformTest, PositionsBeyond4GiB) {
  const uint64_t size = 0x140000000ull; // 5 GiB, sparse where the file system allows
  write(dir / "huge.gba", textBytes());
  fs::resize_file(dir / "huge.gba", size);
  FILE *file = openInput("huge.gba");
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(platform::seekToEnd(file));
  EXPECT_EQ(platform::positionOf(file), int64_t(size));
  ASSERT_TRUE(platform::seekTo(file, 0x100000002ull));
  EXPECT_EQ(platform::positionOf(file), int64_t(0x100000002ull));
  ASSERT_TRUE(platform::seekTo(file, 1));
  unsigned char byte = 0;
  EXPECT_EQ(fread(&byte, 1, 1, file), 1u);
  EXPECT_EQ(byte, 0x1A);
  EXPECT_FALSE(platform::seekTo(file, uint64_t(INT64_MAX) + 1));
  fclose(file);
}

} // namespace
