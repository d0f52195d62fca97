// What durk asks of the operating system, behind one thin interface: the command line, standard
// output (its set-up, its writes and why one failed), opening an input only if it is a regular
// file, writing the output under a temporary name and putting it in place once whole, zeroed
// buffers of the input's size, and 64-bit positions. One implementation per platform, chosen by the
// build: posix.cpp, windows.cpp. Names are UTF-8 on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// The file arguments, the program's own name left out, in command-line order, as UTF-8. Where
// the shell leaves wildcards to the program (Windows), they are expanded here, and a pattern
// that matches nothing stays as it is.
std::vector<std::string> fileArguments(int argc, char **argv);
// Readies the run's outputs, before the first file. A reader of the report that goes away, or an
// image beyond the file-size limit, makes a write fail like any other, rather than end the
// program (POSIX: SIGPIPE and SIGXFSZ are ignored). An interrupt, a termination or a hang-up
// (Ctrl+C, a closed console window) removes the temporary file of the image in progress, then
// ends durk as that signal ends a program. The files named by inputs are noted by identity: no
// output replaces one of them, whichever comes first in the run. From here on createFile writes
// each file once only: an output name that leads to a file this run has created already under
// another name (through a case-insensitive folder, a bind mount) is refused, and the earlier image
// stays. On Windows it also notes whether standard output is a console, and whether durk is alone
// on it (started from Explorer).
void prepareOutputs(const std::vector<std::string> &inputs);
// Writes length bytes of the report to standard output: bytes to a file or a pipe, the same
// text as UTF-16 to a Windows console. False when the write failed.
bool writeOutput(const char *text, size_t length);
// Writes what standard output still holds in its buffer. False when that failed: Windows' C
// runtime does not tell so when it closes the stream.
bool flushOutput();
// Why the call that has just failed failed, in the system's words ("Broken pipe"), or empty
// when the system gave no reason.
std::string failureReason();
// At the very end of a run in a console window of its own, which closes with durk (started
// from Explorer), says so and waits for a key; anywhere else it does nothing.
void holdWindow();

// What tells one file from another and from itself changed: its identity (POSIX: device and
// inode number; Windows: volume serial number and file index), its size and its last write.
struct FileStamp {
  uint64_t volume = 0;
  uint64_t index = 0;
  uint64_t size = 0;
  int64_t written = 0; // the last write's time, in the system's own unit
  bool operator==(const FileStamp &) const = default;
};

// Opens path for reading in binary mode only if it is a regular file on a disk; nullptr for
// anything else (a missing file, a folder, a pipe, a device), which is never opened or read.
// stamp receives the opened file's stamp.
FILE *openRegularFile(const char *path, FileStamp &stamp);
// Starts the output image name: a new file of durk's own, under a temporary name in name's
// folder (created exclusively, never an existing name), open for writing and reading in binary
// mode; finishFile puts it at name once whole. nullptr when it cannot be created, and when what
// name leads to now is anything but nothing or a regular file of that one name, other than input
// and the run's inputs: a symbolic link (a reparse point), a file with more names than this one
// (a hard link), a FIFO, a device, a socket, a folder, an input by any name, or a file this run
// has written under another name that still leads to it. Only one image is in progress at a time.
FILE *createFile(const char *name, FILE *input);
// What finishFile did with an image.
enum class Placed { yes, refused, failed };
// Closes file, which createFile made for name. When keep, and the close succeeded, the file
// takes name's place, replacing whatever is at that very name (never the file a link there
// leads to): yes. refused when name has come to lead to an input meanwhile, failed when the close
// or the rename failed; in both the file is removed and name is as it was. When not keep, the
// file is removed (failed when its close failed, else yes).
Placed finishFile(FILE *file, bool keep);

// size zeroed bytes, or nullptr. Huge pages are asked for over the first hugeSpan bytes where
// the system has them. Released by releaseBuffer with the same size.
void *zeroedBuffer(size_t size, size_t hugeSpan);
void releaseBuffer(void *buffer, size_t size);

// 64-bit positions, whatever the width of long: true on success.
bool seekTo(FILE *file, uint64_t offset);
bool seekToEnd(FILE *file);
// The position of file, or -1 when it cannot be told.
int64_t positionOf(FILE *file);

} // namespace platform
