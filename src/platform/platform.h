// What durk asks of the operating system, behind one thin interface: the command line, standard
// output's set-up, opening an input only if it is a regular file, creating the output, telling
// whether a name is the open input, zeroed buffers of the input's size, and 64-bit positions.
// One implementation per platform, chosen by the build: posix.cpp, windows.cpp. Names are UTF-8
// on every platform.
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
// Readies standard output for the report: a Windows console is set to show UTF-8 (and set back
// at exit). Elsewhere nothing is needed.
void prepareOutput();

// Opens path for reading in binary mode only if it is a regular file on a disk; nullptr for
// anything else (a missing file, a folder, a pipe, a device), which is never opened or read.
FILE *openRegularFile(const char *path);
// Creates name, or truncates it, for writing and reading in binary mode (fopen's "wb+").
FILE *createFile(const char *name);
// Whether name already is the file open as file, by any link: opening it for writing would
// truncate the input.
bool namesFile(const char *name, FILE *file);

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
