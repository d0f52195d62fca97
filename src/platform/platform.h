// What durk asks of the operating system, behind one thin interface: the command line, standard
// output (its set-up, its writes and why one failed), opening an input only if it is a regular
// file, creating the output only if it is one, zeroed buffers of the input's size, and 64-bit
// positions. One implementation per platform, chosen by the build: posix.cpp, windows.cpp.
// Names are UTF-8 on every platform.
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
// Readies the run's outputs. A reader of the report that goes away, or an image beyond the
// file-size limit, makes a write fail like any other, rather than end the program (POSIX:
// SIGPIPE and SIGXFSZ are ignored). From here on createFile writes each file once only: an
// output name that leads to a file this run has created already (through a case-insensitive
// folder, a bind mount) is refused, and the earlier image stays. On Windows it also notes
// whether standard output is a console, and whether durk is alone on it (started from Explorer).
void prepareOutputs();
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

// Opens path for reading in binary mode only if it is a regular file on a disk; nullptr for
// anything else (a missing file, a folder, a pipe, a device), which is never opened or read.
FILE *openRegularFile(const char *path);
// Creates name, or opens it and truncates it to length 0, for writing and reading in binary
// mode (as fopen's "wb+" does), if it is a new name or a regular file with that one name only,
// other than input; nullptr when it cannot be created, and for anything else: a symbolic link
// (a reparse point), a file with more names than this one (a hard link), a FIFO, a device, a
// socket, a folder, input itself, or a file this run has created already. Anything but a
// regular file is refused by its name before it is opened (opening a FIFO or a serial line has
// effects of its own), and everything is checked again on the opened file before it is
// truncated, so that nothing put in its place meanwhile slips through. Opening never waits.
FILE *createFile(const char *name, FILE *input);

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
