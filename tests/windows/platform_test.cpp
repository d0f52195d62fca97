// The Windows layer, on real files in a temporary folder: names in any script and beyond 260
// characters, names exactly as given (trailing dots and spaces kept), devices and pipes
// refused by name in every spelling, binary streams, outputs that replace hidden files and
// refuse streams and the input itself (by volume serial number and file index), zeroed
// buffers and positions beyond 4 GiB.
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
    FILE *file = platform::openRegularFile(name.c_str());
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
    EXPECT_EQ(platform::openRegularFile(name), nullptr);
    EXPECT_EQ(platform::createFile(name, nullptr), nullptr);
  }
  EXPECT_EQ(platform::openRegularFile("missing.gba"), nullptr);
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
    fclose(created);
    FILE *file = platform::openRegularFile(name.c_str());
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
    fclose(file);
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
  fclose(file);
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
    FILE *file = platform::openRegularFile(name.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(readAll(file), bytes);
    fclose(file);
  }
  // x.gba. and "x.gba " are no names for x.gba.
  EXPECT_EQ(platform::openRegularFile("x.gba."), nullptr);
  EXPECT_EQ(platform::openRegularFile("x.gba "), nullptr);
  // An output is created under its very name.
  FILE *file = platform::createFile("new.gba.", nullptr);
  ASSERT_NE(file, nullptr);
  fclose(file);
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
  FILE *input = platform::openRegularFile("game.gba");
  ASSERT_NE(input, nullptr);
  for (const char *name : {"game.gba", "link.gba", R"(.\GAME.GBA)"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(platform::createFile(name, input), nullptr);
    EXPECT_EQ(fs::file_size(dir / "game.gba"), textBytes().size());
  }
  FILE *copy = platform::createFile("copy.gba", input);
  EXPECT_NE(copy, nullptr);
  fclose(copy);
  EXPECT_EQ(fs::file_size(dir / "copy.gba"), 0u);
  EXPECT_EQ(readAll(input), textBytes());
  fclose(input);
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
  FILE *file = platform::openRegularFile("huge.gba");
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
