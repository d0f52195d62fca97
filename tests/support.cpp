#include "support.h"

#include "extract/intro_extractor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "durk-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  path = fs::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (path.empty())
    return;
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
  fs::resize_file(path, size);
}

int fifoWithData(const fs::path &path) {
  if (mkfifo(path.c_str(), 0600) != 0)
    return -1;
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
  if (fd >= 0 && write(fd, "abcd", 4) != 4) {
    close(fd);
    return -1;
  }
  return fd;
}

namespace {

// Everything one side of a pipe delivers until its other side is closed.
std::string drain(int fd) {
  std::string text;
  char block[65536];
  ssize_t got = 0;
  while ((got = read(fd, block, sizeof block)) > 0)
    text.append(block, size_t(got));
  close(fd);
  return text;
}

double now() {
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

// In a child just forked: standard input from /dev/null, standard output and error to out and
// err, working in cwd. It exits with 126, as a shell does, when cwd cannot be entered.
void enterChild(const fs::path &cwd, int out, int err) {
  const int devNull = open("/dev/null", O_RDONLY);
  dup2(devNull, 0);
  dup2(out, 1);
  dup2(err, 2);
  if (chdir(cwd.c_str()) != 0)
    _exit(126);
}

} // namespace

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
  std::vector<std::string> wrapped(words.begin() + 1, words.end());
  wrapped.emplace_back(DURK_BINARY);
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return runProgram(words.front(), wrapped, cwd, environment, timeoutSeconds * 10);
}

ProgramRun runProgram(const std::string &binary, const std::vector<std::string> &args,
                      const fs::path &cwd, const std::vector<std::string> &environment,
                      int timeoutSeconds) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }

  // The variables given replace inherited ones of the same name.
  const auto named = [](const std::string &entry, const std::string &other) {
    const size_t equals = entry.find('=');
    return equals != std::string::npos && other.compare(0, equals + 1, entry, 0, equals + 1) == 0;
  };
  std::vector<std::string> envStrings;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const std::string inherited = *entry;
    bool replaced = false;
    for (const std::string &given : environment)
      replaced = replaced || named(given, inherited);
    if (!replaced)
      envStrings.push_back(inherited);
  }
  envStrings.insert(envStrings.end(), environment.begin(), environment.end());
  std::vector<char *> envp;
  envp.reserve(envStrings.size() + 1);
  for (auto &entry : envStrings)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings{binary};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char *> argv;
  argv.reserve(argStrings.size() + 1);
  for (auto &arg : argStrings)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return {};
  }
  if (pid == 0) {
    enterChild(cwd, out[1], err[1]);
    execvpe(argv[0], argv.data(), envp.data()); // a wrapper may be named without its folder
    _exit(127);
  }
  close(out[1]);
  close(err[1]);

  ProgramRun run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *sinks[2] = {&run.out, &run.err};
  int open = 2;
  const double deadline = now() + timeoutSeconds;
  bool killed = false;
  while (open > 0) {
    const int wait = int((deadline - now()) * 1000);
    if (wait <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (poll(fds, 2, wait) < 0 && errno != EINTR)
      break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char block[65536];
      const ssize_t got = read(fds[i].fd, block, sizeof block);
      if (got > 0) {
        sinks[i]->append(block, size_t(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const auto &fd : fds)
    if (fd.fd >= 0)
      close(fd.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!killed && WIFEXITED(status))
    run.status = WEXITSTATUS(status);
  return run;
}

ProgramRun runExactly(const std::string &binary, const std::vector<std::string> &args,
                      const fs::path &cwd, bool readerGone) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  if (readerGone) {
    close(out[0]);
    out[0] = -1;
  }
  std::vector<std::string> words = args;
  std::vector<char *> argv;
  argv.reserve(words.size() + 1);
  for (std::string &word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return {};
  }
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    enterChild(cwd, out[1], err[1]);
    execve(binary.c_str(), argv.data(), environ);
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  ProgramRun run;
  if (out[0] >= 0)
    run.out = drain(out[0]);
  run.err = drain(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    run.status = WEXITSTATUS(status);
  return run;
}

void expectClean(const ProgramRun &run) {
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
  case resultCode::notEstimable:
    return "***ERROR: Can't calculate intro length\n\n";
  case resultCode::imageNotWritten:
  case resultCode::introNotWritten:
    return "***ERROR: Can't write output file (" + output + ")\n\n";
  case resultCode::noImageBuffer:
    return "***ERROR: Can't allocate memory for the intro (" + std::to_string(introLength) +
           " bytes)\n\n";
  case resultCode::outputNotCreated:
    return "***ERROR: Can't create output file (" + output + ")\n\n";
  default:
    return "***WARNING: Anything unexpected happened (code: " + std::to_string(result) +
           ")...\n\n\n";
  }
}
