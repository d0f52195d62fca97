/*
 * Sets up what a durk test needs, runs the program and spells out the text it should print. A test
 * fills a TempDir, starts durk through runDurk, which goes on to runProgram, startProgram and
 * waitFor, and gets back a ProgramRun. Its out is then compared with banner() followed by report()
 * and message() for each input in turn. The expected texts are literals kept here, so a changed
 * wording in durk has to be changed here too. Helpers that fail record the failure with
 * ADD_FAILURE or EXPECT, which do not stop the test, so the caller carries on with whatever they
 * return.
 */
#include "support.h"

#include "extract/intro_extractor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

TempDir::TempDir() {
  // mkdtemp replaces the six X in place, so the pattern must be a writable string that ends in
  // them.
  std::string pattern = (fs::temp_directory_path() / "durk-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  // Symbolic links in the temporary folder's own path are resolved here. When mkdtemp fails, path
  // stays empty, which the destructor checks for.
  path = fs::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (path.empty())
    return;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path, ignored);
}

void writeFile(const fs::path &path, const Bytes &bytes) {
  if (!writeWholeFile(path.c_str(), bytes))
    ADD_FAILURE() << "cannot write " + path.string();
}

Bytes readFile(const fs::path &path) {
  Bytes bytes;
  if (!readWholeFile(path.c_str(), bytes))
    ADD_FAILURE() << "cannot read " + path.string();
  return bytes;
}

void writeSparseFile(const fs::path &path, uint64_t size, uint32_t word) {
  Bytes head(4);
  putWord(head, 0, word);
  writeFile(path, head);
  // Growing the file leaves a hole that reads as zeros, so huge inputs cost almost no disk space.
  // A size below 4 would cut the word short.
  fs::resize_file(path, size);
}

std::vector<std::string> temporaryFiles(const fs::path &folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  // A folder that cannot be opened yields an empty list instead of an exception.
  for (const auto &entry : fs::recursive_directory_iterator(folder, ignored))
    if (entry.path().filename().string().starts_with(".durk-"))
      names.push_back(entry.path().string());
  return names;
}

int fifoWithData(const fs::path &path) {
  if (mkfifo(path.c_str(), 0600) != 0)
    return -1;
  // Opening for both reading and writing does not wait for a peer on Linux, and the descriptor
  // then counts as a writer: another reader sees no end of file while it is open.
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
  if (fd >= 0 && write(fd, "abcd", 4) != 4) {
    close(fd);
    return -1;
  }
  return fd;
}

ProgramRun runDurk(const std::vector<std::string> &args, const fs::path &cwd,
                   const std::vector<std::string> &environment, int timeoutSeconds) {
  // DURK_TEST_WRAPPER runs durk under another program, such as valgrind; words split at spaces.
  const char *wrapper = getenv("DURK_TEST_WRAPPER");
  if (wrapper == nullptr || *wrapper == '\0')
    return runProgram(DURK_BINARY, args, cwd, environment, timeoutSeconds);
  std::vector<std::string> words;
  std::istringstream text(wrapper);
  for (std::string word; text >> word;)
    words.push_back(word);
  // With the wrapper "valgrind -q" and the argument game.gba, this runs valgrind with -q, the durk
  // binary and game.gba. The time limit grows tenfold, from 120 to 1200 seconds by default, as
  // such wrappers slow the program down.
  std::vector<std::string> wrapped(words.begin() + 1, words.end());
  wrapped.emplace_back(DURK_BINARY);
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return runProgram(words.front(), wrapped, cwd, environment, timeoutSeconds * 10);
}

ProgramRun runProgram(const std::string &binary, const std::vector<std::string> &args,
                      const fs::path &cwd, const std::vector<std::string> &environment,
                      int timeoutSeconds) {
  // The program's own name comes first, as argv[0]; runExactly leaves this out and passes args
  // unchanged.
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  const Child child = startProgram(binary, argv, cwd, environment, StandardOutput::captured);
  if (child.pid < 0)
    ADD_FAILURE() << "cannot start " << binary;
  return waitFor(child, timeoutSeconds);
}

ProgramRun runExactly(const std::string &binary, const std::vector<std::string> &args,
                      const fs::path &cwd, bool readerGone) {
  const Child child = startProgram(
      binary, args, cwd, {}, readerGone ? StandardOutput::readerGone : StandardOutput::captured);
  if (child.pid < 0)
    ADD_FAILURE() << "cannot start " << binary;
  return waitFor(child, 120);
}

void expectClean(const ProgramRun &run) {
  // A run ended by a signal or by the time limit has status -1 and fails here as well.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

std::string banner() {
  return "====================\n"
         "=   DURK - v0.1    =\n"
         "--------------------\n"
         "= durk.example.org =\n"
         "====================\n\n";
}

std::string usageText() {
  return "DURK - Durkenwerk\n\n"
         "Usage..: durk.exe <input file(s)>\n"
         "Example: durk.exe game.gba\n"
         "         durk.exe *.gba\n\n";
}

std::string report(const std::string &path, uint32_t fileSize, uint32_t startAddress,
                   uint32_t introStartAddress, uint32_t introFileOffset, int32_t introLength) {
  char text[1024];
  const auto length = uint32_t(introLength);
  // 131072 bytes are one Mbit, and the division drops the remainder: 262144 bytes print as 2.000,
  // anything below 131072 as 0.000. Each value appears in hex and as a signed decimal, so a length
  // of -1 reads 0xffffffff and -1.
  snprintf(text, sizeof text,
           "Size of ROM...........: %u.000 Mbit\n"
           "Size of file..........: 0x%08x bytes (%d bytes)\n"
           "Start address.........: 0x%08x (%d)\n"
           "Intro start address...: 0x%08x (%d)\n"
           "Intro file offset.....: 0x%08x (%d)\n"
           "Assumed intro length..: 0x%08x bytes (%d bytes)\n",
           fileSize / 131072, fileSize, int32_t(fileSize), startAddress, int32_t(startAddress),
           introStartAddress, int32_t(introStartAddress), introFileOffset, int32_t(introFileOffset),
           length, int32_t(length));
  // The path is joined outside the fixed buffer, so a long one cannot be cut off.
  return "Checking '" + path + "' now, please wait ...\n\n" + text;
}

std::string message(int32_t result, const std::string &path, int32_t introLength) {
  const std::string output = "durk-" + path;
  switch (result) {
  case resultCode::written:
    return "'" + output + "' successfully created ...\n\n";
  case resultCode::inputTooLarge:
    return "***ERROR: Inputfile is too large (" + path + ")\n\n";
  case resultCode::noIntro:
    return "***WARNING: Start address is the original game address\n"
           "            (seems no intro is included in this ROM!)\n\n";
  case resultCode::zeroHeader:
    return "***ERROR: Zeroised start address of ROM\n\n";
  case resultCode::inputNotOpened:
    return "***ERROR: Can't open inputfile (" + path + ")\n\n";
  case resultCode::outsideWindow:
    return "***ERROR: Intro start address is not in valid range\n\n";
  case resultCode::notEstimable:
    return "***ERROR: Can't calculate intro length\n\n";
  case resultCode::noInputHandle:
    return "***ERROR: Can't use an invalid file handle (input)\n\n";
  // Both codes share one text, so the printed message alone does not tell them apart.
  case resultCode::imageNotWritten:
  case resultCode::introNotWritten:
    return "***ERROR: Can't write output file (" + output + ")\n\n";
  // The only message that uses introLength; a caller that leaves it out expects "0 bytes".
  case resultCode::noImageBuffer:
    return "***ERROR: Can't allocate memory for the intro (" + std::to_string(introLength) +
           " bytes)\n\n";
  case resultCode::outputNotCreated:
    return "***ERROR: Can't create output file (" + output + ")\n\n";
  case resultCode::noCopyHandle:
    return "***ERROR: Can't use an invalid file handle (output)\n\n";
  // Codes without a case of their own end up here, and the text closes with one more newline than
  // the others.
  default:
    return "***WARNING: Anything unexpected happened (code: " + std::to_string(result) +
           ")...\n\n\n";
  }
}
