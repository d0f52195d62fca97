/*
 * Starts a program with its output going into pipes, then collects that output and the way the
 * program ended. startProgram forks and hands the pipes' read ends to the caller in a Child;
 * waitFor drains them, closes them and reaps the process, so it must be called once for each
 * Child. A failed start travels as pid -1, for which waitFor returns an untouched ProgramRun.
 */
#include "spawn.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double now() {
  // The monotonic clock keeps a change of the system time from moving waitFor's deadline.
  timespec time{};
  clock_gettime(CLOCK_MONOTONIC, &time);
  return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

// Pointers to the strings' texts, ended by a null pointer, as exec takes them.
std::vector<char *> vectorOf(std::vector<std::string> &words) {
  // The pointers lead into words itself, which must stay alive and unchanged until exec.
  std::vector<char *> pointers;
  pointers.reserve(words.size() + 1);
  for (std::string &word : words)
    pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// This process's environment, a variable given replacing an inherited one of the same name.
std::vector<std::string> environmentWith(const std::vector<std::string> &given) {
  // The comparison includes the equals sign: PATH=/bin replaces PATH=/usr/bin but leaves PATH_X=1
  // alone.
  const auto sameName = [](const std::string &entry, const std::string &other) {
    const size_t equals = entry.find('=');
    return equals != std::string::npos && other.compare(0, equals + 1, entry, 0, equals + 1) == 0;
  };
  std::vector<std::string> result;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const std::string inherited = *entry;
    bool replaced = false;
    for (const std::string &variable : given)
      replaced = replaced || sameName(variable, inherited);
    if (!replaced)
      result.push_back(inherited);
  }
  result.insert(result.end(), given.begin(), given.end());
  return result;
}

} // namespace

Child startProgram(const std::string &binary, const std::vector<std::string> &argv,
                   const std::filesystem::path &cwd, const std::vector<std::string> &environment,
                   StandardOutput output) {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends out of the started program; the copies dup2 makes below lose
  // the flag and stay open.
  if ((output != StandardOutput::discarded && pipe2(out, O_CLOEXEC) != 0) ||
      pipe2(err, O_CLOEXEC) != 0)
    return {};
  if (output == StandardOutput::readerGone) {
    close(out[0]);
    out[0] = -1;
  }
  // All memory is allocated before the fork, so that the child has only system calls to make.
  std::vector<std::string> words = argv;
  std::vector<std::string> variables = environmentWith(environment);
  const std::vector<char *> args = vectorOf(words);
  const std::vector<char *> envp = vectorOf(variables);
  const pid_t pid = fork();
  if (pid == 0) {
    // An ignored SIGPIPE would be inherited through exec.
    signal(SIGPIPE, SIG_DFL);
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(output == StandardOutput::discarded ? devNull : out[1], 1);
    dup2(err[1], 2);
    if (chdir(cwd.c_str()) != 0)
      _exit(126);
    execvpe(binary.c_str(), args.data(), envp.data());
    // Reached only when exec fails. _exit leaves alone the stdio buffers copied from the parent,
    // which exit would print a second time.
    _exit(127);
  }
  // While the parent held a write end, reading would never come to an end.
  for (const int end : {out[1], err[1]})
    if (end >= 0)
      close(end);
  if (pid < 0) {
    for (const int end : {out[0], err[0]})
      if (end >= 0)
        close(end);
    return {};
  }
  return {pid, out[0], err[0]};
}

ProgramRun waitFor(const Child &child, int timeoutSeconds) {
  ProgramRun ended;
  if (child.pid < 0)
    return ended;
  // poll skips entries with a negative descriptor, so a stream that was not captured or has ended
  // needs no special case.
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  std::string *sinks[2] = {&ended.out, &ended.err};
  int open = (child.out >= 0 ? 1 : 0) + (child.err >= 0 ? 1 : 0);
  const double deadline = now() + timeoutSeconds;
  bool killed = false;
  while (open > 0) {
    // In milliseconds; -1 lets poll wait without limit.
    const int wait = timeoutSeconds == 0 ? -1 : int((deadline - now()) * 1000);
    if (timeoutSeconds != 0 && wait <= 0) {
      kill(child.pid, SIGKILL);
      killed = true;
      break;
    }
    if (poll(fds, 2, wait) < 0 && errno != EINTR)
      break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0)
        continue;
      char block[65536];
      // A hang-up also sets revents; read then returns what is left and finally 0, which closes
      // the stream.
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
  for (const pollfd &fd : fds)
    if (fd.fd >= 0)
      close(fd.fd);
  int status = 0;
  while (wait4(child.pid, &status, 0, &ended.usage) < 0 && errno == EINTR) {
  }
  // After a timeout the status stays -1 even if the child itself had already exited, for example
  // when its own child kept a pipe open.
  if (!killed && WIFEXITED(status))
    ended.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    ended.signal = WTERMSIG(status);
  return ended;
}
