// Starting a program and waiting for it: one fork, exec and wait for the tests and the bench.
// Nothing here fails a test by itself, so that the bench, which has no test framework, links it.
#pragma once

#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

// What becomes of a started program's standard output. Standard error is always captured.
enum class StandardOutput {
  captured,   // a pipe, read to its end
  discarded,  // /dev/null
  readerGone, // a pipe whose reader has gone before the program starts
};

// A started program: its process and the read ends of its captured streams (-1 where none).
struct Child {
  pid_t pid = -1; // -1: it could not be started
  int out = -1;
  int err = -1;
};

// How a program ended, and what it printed.
struct ProgramRun {
  int status = -1; // exit status, or -1 when it did not exit by itself (a signal, a kill)
  int signal = 0;  // the signal that ended it, if one did
  std::string out;
  std::string err;
  rusage usage{}; // its resources, its children's included
};

// Starts binary (looked up in PATH when it has no slash) with exactly the argument vector argv,
// none at all when it is empty, in folder cwd; standard input is /dev/null, SIGPIPE is as the
// system sets it, and the environment is this process's with the variables given (NAME=VALUE)
// in place of any of the same name. A folder that cannot be entered makes it exit with 126.
Child startProgram(const std::string &binary, const std::vector<std::string> &argv,
                   const std::filesystem::path &cwd, const std::vector<std::string> &environment,
                   StandardOutput output);
// Reads the child's streams to their end and waits for it; it is killed when it has not ended
// within timeoutSeconds (0: no limit).
ProgramRun waitFor(const Child &child, int timeoutSeconds);
