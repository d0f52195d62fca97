// Helpers for the tests: temporary folders, files, cartridge images built byte by byte,
// and runs of the real durk binary.
#pragma once

#include "image_kit.h"
#include "reference.h"
#include "spawn.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it.
struct TempDir {
  fs::path path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  fs::path operator/(const std::string &name) const { return path / name; }
};

// Whole-file writes and reads that fail the test when they fail.
void writeFile(const fs::path &path, const Bytes &bytes);
Bytes readFile(const fs::path &path);
// A sparse file of size bytes that holds only its first four bytes, word little-endian.
void writeSparseFile(const fs::path &path, uint64_t size, uint32_t word);

// The names of the temporary files durk writes its images under, left in folder (recursively).
std::vector<std::string> temporaryFiles(const fs::path &folder);

// A new FIFO at path, both ends held by the returned descriptor (-1 on failure), with the four
// bytes "abcd" waiting in it: whoever reads from it takes them.
int fifoWithData(const fs::path &path);

// Runs the durk binary with args in folder cwd, with environment variables added (NAME=VALUE),
// and kills it when it has not ended within timeoutSeconds.
ProgramRun runDurk(const std::vector<std::string> &args, const fs::path &cwd,
                   const std::vector<std::string> &environment = {}, int timeoutSeconds = 120);
// The same for any program.
ProgramRun runProgram(const std::string &binary, const std::vector<std::string> &args,
                      const fs::path &cwd, const std::vector<std::string> &environment = {},
                      int timeoutSeconds = 120);

// binary started by execve with exactly the argument vector args (none at all when empty: no
// program name either), in folder cwd, SIGPIPE as the system sets it. Its standard output is a
// pipe whose reader has gone before it starts when readerGone (out stays empty), else a pipe
// read to its end.
ProgramRun runExactly(const std::string &binary, const std::vector<std::string> &args,
                      const fs::path &cwd, bool readerGone = false);

// durk ended by itself with status 0 and printed nothing on standard error.
void expectClean(const ProgramRun &run);

// Everything durk prints before the first file.
std::string banner();
// What durk prints after the banner when it is given no file.
std::string usageText();
// The analysis report for one file, its checking line included.
std::string report(const std::string &path, uint32_t fileSize, uint32_t startAddress,
                   uint32_t introStartAddress, uint32_t introFileOffset, int32_t introLength);
// The result message for result, with its closing empty line, for the argument path.
std::string message(int32_t result, const std::string &path, int32_t introLength = 0);
