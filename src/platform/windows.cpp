// The Windows side of the platform interface. Names are UTF-8 everywhere in durk and become
// UTF-16 only here, at the system's calls, in their extended-length form (\\?\), which the
// system takes exactly as given: paths of any script and of more than 260 characters work, and
// a trailing dot or space stays part of the name. Nothing goes through the ANSI code page. The
// report goes to a console as UTF-16, to a file or a pipe as the C runtime's bytes.
#include "platform.h"
#include "run_outputs.h"
#include "windows_names.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

// The same UTF-16 text as the names module takes it, and back: wchar_t is 16 bits here.
std::u16string u16(const std::wstring &text) {
  return {text.begin(), text.end()};
}

std::wstring wide(const std::u16string &text) {
  return {text.begin(), text.end()};
}

// Whether the system takes name for a DOS device (NUL, CON, COM1, and nul.gba wherever it takes
// that for NUL): it resolves such a name to \\.\NAME. The console's own names are matched here,
// since not every system maps them to \\.\ by itself.
bool isDosDevice(const std::wstring &name) {
  const DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (length == 0)
    return true; // not even a name
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(name.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length)
    return true;
  full.resize(written);
  if (full.compare(0, 4, LR"(\\.\)") == 0)
    return true;
  const size_t slash = full.find_last_of(L'\\');
  std::wstring last = full.substr(slash == std::wstring::npos ? 0 : slash + 1);
  last.resize(std::min(last.size(), last.find_first_of(L".:")));
  while (!last.empty() && last.back() == L' ')
    last.pop_back();
  return _wcsicmp(last.c_str(), L"CONIN$") == 0 || _wcsicmp(last.c_str(), L"CONOUT$") == 0;
}

// The current folder as a path with a root of its own (C:\... or \\server\share\...); for a
// drive letter, that drive's current folder.
std::wstring currentFolder(const wchar_t *drive = nullptr) {
  if (drive != nullptr) {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetFullPathNameW(drive, MAX_PATH + 1, folder, nullptr);
    return length > 0 && length <= MAX_PATH ? std::wstring(folder, length) : std::wstring();
  }
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0)
    return {};
  std::wstring folder(length, L'\0');
  const DWORD written = GetCurrentDirectoryW(length, folder.data());
  if (written == 0 || written >= length)
    return {};
  folder.resize(written);
  return folder;
}

// The extended-length form of name, as names::extendedPath makes it, with what only the system
// knows asked of it: whether the name is a device's, and the current folder it is relative to.
std::wstring filePath(const std::wstring &given) {
  const std::u16string name = u16(given);
  const names::NameKind kind = names::kindOf(name);
  if (kind == names::NameKind::refused)
    return {};
  if (kind != names::NameKind::extended && isDosDevice(wide(names::backslashed(name))))
    return {};
  std::wstring folder;
  if (kind == names::NameKind::driveRelative)
    folder = currentFolder(given.substr(0, 2).c_str());
  else if (kind == names::NameKind::relative)
    folder = currentFolder();
  return wide(names::extendedPath(name, u16(folder)));
}

std::wstring filePath(const char *name) {
  return filePath(wide(name));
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

// Whether a and b are one character as the system compares names: ordinal, case folded (as
// CompareStringOrdinal does, which kernel32 has; CharUpperW would need user32).
bool sameFolded(char16_t a, char16_t b) {
  const wchar_t x = a;
  const wchar_t y = b;
  return CompareStringOrdinal(&x, 1, &y, 1, TRUE) == CSTR_EQUAL;
}

// An argument with * or ? in its last part, as the C runtime's wildcard expansion takes it: the
// names in that folder whose long names match, sorted, behind the folder part as it was typed. A
// pattern that matches nothing, or an argument without wildcards, stays as it is.
void expand(const std::wstring &argument, std::vector<std::string> &arguments) {
  std::u16string folderPart;
  std::u16string pattern;
  const bool isPattern = names::splitPattern(u16(argument), folderPart, pattern);
  const std::wstring folder = wide(folderPart);
  std::vector<std::wstring> matched;
  if (isPattern) {
    // Every name of the folder, each matched here: the system's own match differs from one
    // file system to another (some take ? for exactly one character, so ab?.gba would miss
    // ab.gba).
    const std::wstring path = filePath(folder + L"*");
    WIN32_FIND_DATAW found{};
    HANDLE search = path.empty() ? INVALID_HANDLE_VALUE
                                 : FindFirstFileExW(path.c_str(), FindExInfoBasic, &found,
                                                    FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L".." && names::matchesPattern(pattern, u16(name), sameFolded))
          matched.push_back(name);
      } while (FindNextFileW(search, &found) != 0);
      FindClose(search);
    }
  }
  if (matched.empty()) {
    arguments.push_back(utf8(argument.c_str()));
    return;
  }
  std::sort(matched.begin(), matched.end(), namesBefore);
  for (const std::wstring &name : matched)
    arguments.push_back(utf8((folder + name).c_str()));
}

// Standard output when it is a console, which takes the report as UTF-16; else none.
HANDLE console = nullptr;
// Whether durk is the only process on that console: its window closes when durk ends.
bool aloneOnConsole = false;

// Text for the console: UTF-16 with CR LF, as the C runtime's text mode gives a file.
std::wstring consoleText(const char *text, size_t length) {
  const std::wstring lines = wide(std::string(text, length).c_str());
  std::wstring result;
  result.reserve(lines.size() + 8);
  for (const wchar_t c : lines) {
    if (c == L'\n')
      result += L'\r';
    result += c;
  }
  return result;
}

// Writes text whole to a console, in pieces that WriteConsoleW takes whatever its version, and
// never between the two halves of a surrogate pair.
bool writeConsole(HANDLE handle, const std::wstring &text) {
  constexpr size_t piece = 8192;
  for (size_t at = 0; at < text.size();) {
    size_t count = std::min(piece, text.size() - at);
    if (at + count < text.size() && IS_HIGH_SURROGATE(text[at + count - 1]))
      --count;
    DWORD written = 0;
    if (WriteConsoleW(handle, text.data() + at, DWORD(count), &written, nullptr) == 0 ||
        written == 0)
      return false;
    at += written;
  }
  return true;
}

// Windows has no inode numbers: a file is its volume's serial number and its index there.
struct FileId {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  bool operator==(const FileId &) const = default;
};

FileId idOf(const BY_HANDLE_FILE_INFORMATION &info) {
  return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

RunOutputs<FileId> runOutputs;

// The files the run's arguments name, as they were when it started: by identity, and by their
// full names, which Windows compares case folded (DURK-GAME.GBA is durk-game.gba).
std::vector<FileId> runInputs;
std::vector<std::wstring> runInputNames;

// The identity of the file path leads to, and what the system says of it, with a link at its
// last part taken as itself; false when nothing can be opened there. Only attributes are asked
// for, so that nothing is read and no sharing is denied.
bool lookAt(const std::wstring &path, BY_HANDLE_FILE_INFORMATION &info, bool followLink) {
  if (path.empty())
    return false;
  HANDLE handle = CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return false;
  const bool known = GetFileType(handle) == FILE_TYPE_DISK && identity(handle, info);
  CloseHandle(handle);
  return known;
}

bool isRunInput(const FileId &id) {
  return std::find(runInputs.begin(), runInputs.end(), id) != runInputs.end();
}

bool isRunInputName(const std::wstring &path) {
  for (const std::wstring &input : runInputNames)
    if (CompareStringOrdinal(input.c_str(), int(input.size()), path.c_str(), int(path.size()),
                             TRUE) == CSTR_EQUAL)
      return true;
  return false;
}

// Whether name (UTF-8) still leads to the file id, a link at its last part taken as itself.
bool leadsTo(const std::string &name, const FileId &id) {
  BY_HANDLE_FILE_INFORMATION info{};
  return lookAt(filePath(name.c_str()), info, false) && idOf(info) == id;
}

// The image in progress: its temporary file, the name it is to take, and the input it is made
// from. The console's events arrive on a thread of their own: the lock keeps them from removing
// the temporary file while it is being put in place, and once one has come, no image is started
// or put in place any more.
struct Pending {
  std::wstring temp;
  std::wstring path; // name's extended-length form
  std::string name;
  FileId input;
  bool hasInput = false;
  FILE *file = nullptr;
};
Pending pending;
SRWLOCK pendingLock = SRWLOCK_INIT;

// Ctrl+C, Ctrl+Break and the console window's close button: the image in progress is removed,
// then durk ends with the status Windows' own handler gives for each of them,
// STATUS_CONTROL_C_EXIT. It ends at once, as a signal ends a POSIX program: the C runtime's
// exit would flush streams whose locks the main thread may hold, and the report of every file
// done is out already. (Wine's own handler would end it with 0.)
BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
    return FALSE;
  AcquireSRWLockExclusive(&pendingLock); // held to the end: no image is placed any more
  if (pending.file != nullptr)
    DeleteFileW(pending.temp.c_str()); // the file was opened to allow this
  TerminateProcess(GetCurrentProcess(), DWORD(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

// Whether an image may replace what is at path now: nothing there, or a plain file of this one
// name, writable, that is neither an input nor an earlier output of the run under a name that
// still leads to it. The folders of path are followed, its last part is not.
bool mayReplace(const std::wstring &path, const char *name,
                const BY_HANDLE_FILE_INFORMATION *input) {
  if (isRunInputName(path))
    return false;
  constexpr DWORD noPlainFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY;
  const DWORD existing = GetFileAttributesW(path.c_str());
  if (existing == INVALID_FILE_ATTRIBUTES)
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  BY_HANDLE_FILE_INFORMATION info{};
  if ((existing & noPlainFile) != 0 || !lookAt(path, info, false))
    return false;
  const FileId id = idOf(info);
  return (info.dwFileAttributes & noPlainFile) == 0 && info.nNumberOfLinks == 1 &&
         (input == nullptr || idOf(*input) != id) && !isRunInput(id) &&
         !runOutputs.writtenAsAnother(id, name, leadsTo);
}

// A name for a new file in the folder of path that no one else uses: ".durk-" and a number drawn
// from the process, the time and a count. Short, so that it fits wherever path does.
std::wstring temporaryName(const std::wstring &path) {
  static unsigned counter = 0;
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const uint64_t mixed = (uint64_t(GetCurrentProcessId()) << 40) ^ (uint64_t(now.QuadPart) << 4) ^
                         (uint64_t(++counter) * 0x9E3779B97F4A7C15u);
  wchar_t part[32];
  swprintf(part, sizeof part / sizeof part[0], L".durk-%016llx",
           static_cast<unsigned long long>(mixed));
  return path.substr(0, path.find_last_of(L'\\') + 1) + part;
}

// Moves the file open as handle to path, replacing whatever is at that very name.
bool renameTo(HANDLE handle, const std::wstring &path) {
  const size_t bytes = path.size() * sizeof(wchar_t);
  // In 8-byte pieces, as the record's handle field needs them aligned.
  std::vector<uint64_t> buffer((sizeof(FILE_RENAME_INFO) + bytes + 7) / 8, 0);
  auto *info = reinterpret_cast<FILE_RENAME_INFO *>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = DWORD(bytes);
  memcpy(info->FileName, path.data(), bytes);
  return SetFileInformationByHandle(handle, FileRenameInfo, info,
                                    DWORD(buffer.size() * sizeof(uint64_t))) != 0;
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
  // /? asks for the usage, as of every Windows console program; no file can have that name.
  const bool usage = std::find(words + 1, words + count, std::wstring_view(L"/?")) != words + count;
  LocalFree(words);
  return usage ? std::vector<std::string>() : arguments;
}

void prepareOutputs(const std::vector<std::string> &inputs) {
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  for (const std::string &input : inputs) {
    const std::wstring path = filePath(input.c_str());
    if (path.empty())
      continue; // a device, or no name of a file on a disk
    runInputNames.push_back(path);
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DEVICE) == 0 &&
        lookAt(path, info, true))
      runInputs.push_back(idOf(info));
  }
  runOutputs.keeping = true;
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (output == nullptr || output == INVALID_HANDLE_VALUE || GetConsoleMode(output, &mode) == 0)
    return; // a file or a pipe takes the bytes as they are
  console = output;
  DWORD processes[2] = {};
  aloneOnConsole = GetConsoleProcessList(processes, 2) == 1;
}

bool writeOutput(const char *text, size_t length) {
  errno = 0;
  SetLastError(ERROR_SUCCESS);
  if (console == nullptr)
    return fwrite(text, 1, length, stdout) == length;
  return writeConsole(console, consoleText(text, length));
}

bool flushOutput() {
  errno = 0;
  SetLastError(ERROR_SUCCESS);
  return fflush(stdout) == 0;
}

// The C runtime turns the system's reasons for a broken pipe and a full disk into EINVAL or
// into nothing at all; the system's own error names them.
std::string failureReason() {
  const int error = errno;
  switch (GetLastError()) {
  case ERROR_BROKEN_PIPE:
  case ERROR_NO_DATA:
  case ERROR_PIPE_NOT_CONNECTED:
    return strerror(EPIPE);
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return strerror(ENOSPC);
  default:
    return error != 0 ? strerror(error) : "";
  }
}

// Started from Explorer (a double-click, files dropped on it), durk has a console window of
// its own, which would close before anyone could read the report. Through the console's own
// names: standard output is closed by now.
void holdWindow() {
  if (!aloneOnConsole)
    return;
  HANDLE output =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (output != INVALID_HANDLE_VALUE && input != INVALID_HANDLE_VALUE &&
      writeConsole(output, L"Press any key to close this window.")) {
    FlushConsoleInputBuffer(input);
    INPUT_RECORD event{};
    DWORD read = 0;
    while (ReadConsoleInputW(input, &event, 1, &read) != 0 &&
           (read == 0 || event.EventType != KEY_EVENT || event.Event.KeyEvent.bKeyDown == 0)) {
    }
  }
  if (output != INVALID_HANDLE_VALUE)
    CloseHandle(output);
  if (input != INVALID_HANDLE_VALUE)
    CloseHandle(input);
}

FILE *openRegularFile(const char *path, FileStamp &stamp) {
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
  FILE *file = streamOf(handle, _O_RDONLY, "rb");
  if (file != nullptr)
    stamp = {info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
             uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow,
             int64_t(uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 |
                     info.ftLastWriteTime.dwLowDateTime)};
  return file;
}

// What is at name is looked at first: a link, a hard link or a device there is refused as it
// stands, and nothing of it is changed. The image itself goes into a new file of durk's own
// beside it (CREATE_NEW), which nothing else has open or linked to, and which the console's
// events may remove while it is open (FILE_SHARE_DELETE); finishFile renames it through its
// handle, so that whatever is put at name meanwhile is replaced, never written through.
FILE *createFile(const char *name, FILE *input) {
  const std::wstring given = wide(name);
  const std::wstring path = filePath(given);
  if (path.empty() || names::namesAStream(u16(given)) || pending.file != nullptr)
    return nullptr;
  BY_HANDLE_FILE_INFORMATION source{};
  const auto inputHandle = input == nullptr ? INVALID_HANDLE_VALUE
                                            : std::bit_cast<HANDLE>(_get_osfhandle(_fileno(input)));
  const bool hasInput = identity(inputHandle, source);
  if (!mayReplace(path, name, hasInput ? &source : nullptr))
    return nullptr;
  AcquireSRWLockExclusive(&pendingLock);
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    pending.temp = temporaryName(path);
    handle = CreateFileW(pending.temp.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      break;
  }
  FILE *file = nullptr;
  if (handle != INVALID_HANDLE_VALUE) {
    file = streamOf(handle, _O_RDWR, "wb+");
    if (file == nullptr)
      DeleteFileW(pending.temp.c_str());
  }
  if (file != nullptr) {
    pending.path = path;
    pending.name = name;
    pending.input = idOf(source);
    pending.hasInput = hasInput;
    pending.file = file;
  }
  ReleaseSRWLockExclusive(&pendingLock);
  return file;
}

Placed finishFile(FILE *file, bool keep) {
  if (file == nullptr || file != pending.file)
    return Placed::failed;
  // Written out first, so that the rename moves a whole file.
  const bool flushed = !keep || fflush(file) == 0;
  const auto handle = std::bit_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = identity(handle, info);
  AcquireSRWLockExclusive(&pendingLock);
  pending.file = nullptr;
  Placed placed = keep && flushed && known ? Placed::yes : Placed::failed;
  // Looked at once more: an input moved to name since the image was started keeps its name.
  // Anything else there now (a link, a hard link) is a name the rename replaces.
  BY_HANDLE_FILE_INFORMATION there{};
  if (placed == Placed::yes && lookAt(pending.path, there, false) &&
      (isRunInput(idOf(there)) || (pending.hasInput && idOf(there) == pending.input)))
    placed = Placed::refused;
  if (placed == Placed::yes && !renameTo(handle, pending.path))
    placed = Placed::failed;
  const bool closed = fclose(file) == 0;
  if (placed != Placed::yes)
    DeleteFileW(pending.temp.c_str());
  else if (!closed) // at name already, but perhaps not whole
    DeleteFileW(pending.path.c_str());
  ReleaseSRWLockExclusive(&pendingLock);
  if (!keep)
    return closed ? Placed::yes : Placed::failed;
  if (placed == Placed::yes && !closed)
    return Placed::failed;
  if (placed == Placed::yes)
    runOutputs.add(idOf(info), pending.name.c_str());
  return placed;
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
