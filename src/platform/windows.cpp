// The Windows side of the platform interface. Names are UTF-8 everywhere in durk and become
// UTF-16 only here, at the system's calls, in their extended-length form (\\?\), so that paths
// of any script and of more than 260 characters work; nothing goes through the ANSI code page.
#include "platform.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>
#include <windows.h>

#include <shellapi.h>

namespace platform {

namespace {

std::wstring wide(const char *text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (length <= 0)
    return {};
  std::wstring result(size_t(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), length);
  result.resize(size_t(length) - 1);
  return result;
}

std::string utf8(const wchar_t *text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0)
    return {};
  std::string result(size_t(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
  result.resize(size_t(length) - 1);
  return result;
}

bool startsWith(const std::wstring &text, const wchar_t *prefix) {
  return text.compare(0, wcslen(prefix), prefix) == 0;
}

// The full path of name as the system resolves it: "/" becomes "\", "." and ".." are resolved,
// and a DOS device (NUL, CON, COM1, and nul.gba wherever the system takes that for NUL)
// becomes \\.\NAME. Empty when the name cannot be resolved.
std::wstring fullPath(const std::wstring &name) {
  if (name.empty() || startsWith(name, L"\\\\?\\"))
    return name; // already extended-length: taken as it stands
  const DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (length == 0)
    return {};
  std::wstring result(length, L'\0');
  const DWORD written = GetFullPathNameW(name.c_str(), length, result.data(), nullptr);
  if (written == 0 || written >= length)
    return {};
  result.resize(written);
  return result;
}

// Whether a full path names a device or a pipe rather than a file on a disk.
bool isDevicePath(const std::wstring &path) {
  if (startsWith(path, L"\\\\.\\") || startsWith(path, L"\\\\?\\GLOBALROOT"))
    return true;
  // The console's own names, which not every system maps to \\.\ by itself.
  const size_t slash = path.find_last_of(L"\\/");
  std::wstring last = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
  last.resize(std::min(last.size(), last.find_first_of(L".:")));
  while (!last.empty() && last.back() == L' ')
    last.pop_back();
  return _wcsicmp(last.c_str(), L"CONIN$") == 0 || _wcsicmp(last.c_str(), L"CONOUT$") == 0;
}

// The extended-length form of a full path: \\?\C:\... or \\?\UNC\server\share\...; a path in the
// device namespace (\\.\) has no length limit and stays as it is.
std::wstring extendedPath(const std::wstring &path) {
  if (startsWith(path, L"\\\\?\\") || startsWith(path, L"\\\\.\\"))
    return path;
  if (startsWith(path, L"\\\\"))
    return L"\\\\?\\UNC\\" + path.substr(2);
  return L"\\\\?\\" + path;
}

// The name as the system's file calls take it, or empty for a device or an unresolvable name.
std::wstring filePath(const char *name) {
  const std::wstring path = fullPath(wide(name));
  if (path.empty() || isDevicePath(path))
    return {};
  return extendedPath(path);
}

// A stdio stream over handle, in binary mode; the handle is closed on failure.
FILE *streamOf(HANDLE handle, int flags, const char *mode) {
  const int fd = _open_osfhandle(intptr_t(handle), flags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  FILE *file = _fdopen(fd, mode);
  if (file == nullptr)
    _close(fd);
  return file;
}

bool identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION &info) {
  return handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info) != 0;
}

// Whether a sorts before b as the names in an NTFS folder do: ordinal, case folded.
bool namesBefore(const std::wstring &a, const std::wstring &b) {
  return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) ==
         CSTR_LESS_THAN;
}

// An argument with * or ? in its last part, as the C runtime's wildcard expansion takes it: the
// matching names in that folder, sorted, behind the folder part as it was typed. A pattern that
// matches nothing, or an argument without wildcards, stays as it is.
void expand(const std::wstring &argument, std::vector<std::string> &arguments) {
  const size_t folderEnd = argument.find_last_of(L"\\/:");
  const std::wstring folder =
      folderEnd == std::wstring::npos ? L"" : argument.substr(0, folderEnd + 1);
  const std::wstring pattern = argument.substr(folder.size());
  std::vector<std::wstring> names;
  if (pattern.find_first_of(L"*?") != std::wstring::npos &&
      folder.find_first_of(L"*?") == std::wstring::npos) {
    const std::wstring path = fullPath(argument);
    WIN32_FIND_DATAW found{};
    HANDLE search = path.empty() ? INVALID_HANDLE_VALUE
                                 : FindFirstFileExW(extendedPath(path).c_str(), FindExInfoBasic,
                                                    &found, FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
          names.push_back(name);
      } while (FindNextFileW(search, &found) != 0);
      FindClose(search);
    }
  }
  if (names.empty()) {
    arguments.push_back(utf8(argument.c_str()));
    return;
  }
  std::sort(names.begin(), names.end(), namesBefore);
  for (const std::wstring &name : names)
    arguments.push_back(utf8((folder + name).c_str()));
}

UINT consoleCodePage = 0;

void restoreConsole() {
  SetConsoleOutputCP(consoleCodePage);
}

} // namespace

// The command line in UTF-16, as the system keeps it: argv would hold it in the ANSI code page.
std::vector<std::string> fileArguments(int, char **) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t **words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr)
    return arguments;
  for (int index = 1; index < count; ++index)
    expand(words[index], arguments);
  LocalFree(words);
  return arguments;
}

void prepareOutput() {
  DWORD mode = 0;
  if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0)
    return; // a file or a pipe takes the bytes as they are
  consoleCodePage = GetConsoleOutputCP();
  SetConsoleOutputCP(CP_UTF8);
  atexit(restoreConsole);
}

FILE *openRegularFile(const char *path) {
  // Devices are refused by name, before anything is opened: opening some has effects of its
  // own. What the name leads to is checked again on the handle, before anything is read.
  const std::wstring name = filePath(path);
  if (name.empty())
    return nullptr;
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return nullptr;
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return nullptr;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !identity(handle, info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(handle);
    return nullptr;
  }
  return streamOf(handle, _O_RDONLY, "rb");
}

FILE *createFile(const char *name) {
  const std::wstring path = filePath(name);
  if (path.empty())
    return nullptr;
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return nullptr;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return nullptr;
  }
  return streamOf(handle, _O_RDWR, "wb+");
}

bool namesFile(const char *name, FILE *file) {
  // Windows has no inode numbers: a file is its volume's serial number and its index there.
  if (file == nullptr)
    return false;
  const std::wstring path = filePath(name);
  if (path.empty())
    return false;
  HANDLE target =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION targetInfo{};
  BY_HANDLE_FILE_INFORMATION inputInfo{};
  const bool known = identity(target, targetInfo);
  if (target != INVALID_HANDLE_VALUE)
    CloseHandle(target);
  const auto input = HANDLE(_get_osfhandle(_fileno(file)));
  return known && identity(input, inputInfo) &&
         targetInfo.dwVolumeSerialNumber == inputInfo.dwVolumeSerialNumber &&
         targetInfo.nFileIndexHigh == inputInfo.nFileIndexHigh &&
         targetInfo.nFileIndexLow == inputInfo.nFileIndexLow;
}

// Committed pages come zeroed from the system and are touched only when used.
void *zeroedBuffer(size_t size, size_t) {
  return VirtualAlloc(nullptr, size == 0 ? 1 : size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void releaseBuffer(void *buffer, size_t) {
  VirtualFree(buffer, 0, MEM_RELEASE);
}

bool seekTo(FILE *file, uint64_t offset) {
  return offset <= uint64_t(INT64_MAX) && _fseeki64(file, int64_t(offset), SEEK_SET) == 0;
}

bool seekToEnd(FILE *file) {
  return _fseeki64(file, 0, SEEK_END) == 0;
}

int64_t positionOf(FILE *file) {
  return _ftelli64(file);
}

} // namespace platform
