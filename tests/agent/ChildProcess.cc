/*
 * Starts a program on three close-on-exec pipes and keeps the parent's ends of stdin, stdout and
 * stderr. readLine gathers stdout in outBuffer_ and hands it out one line at a time. drainStdout
 * returns whatever is still buffered ahead of the rest of the pipe. wait reaps the child and sets
 * pid_ to -1, which the destructor checks before it kills and reaps a child that is still running.
 * The drains read until end of file, so they come after wait or closeStdin, once the child's ends
 * are closed.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>

extern char** environ;

namespace vorn::test {

ChildProcess::ChildProcess(const ChildOptions& options) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the other pipe ends out of the exec'd program; the dup2 copies on 0, 1 and 2
  // come without the flag.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
  // Build argv and the environment before fork: only async-signal-safe calls after it.
  std::vector<std::string> envStrings;
  // Inherited entries whose name is overridden are left out; an entry without '=' is taken whole
  // as its name.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (!options.env.count(name)) envStrings.push_back(entry);
  }
  for (const auto& [name, value] : options.env) {
    // A nullopt value only removes the variable.
    if (value) envStrings.push_back(name + "=" + *value);
  }
  std::vector<char*> envp, argv;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // execve takes non-const char*, so the arguments are copied, and these strings must stay alive
  // until execve.
  std::vector<std::string> args = options.argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Exit codes 126 and 127 mirror the shell's for a program it cannot run or cannot find.
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
      _exit(126);
    }
    execve(options.path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // With SIGPIPE ignored, writing to a child that has closed stdin makes write fail instead of
  // killing the test process.
  signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
  // wait(0) checks once without blocking; a child that is still running is killed, then waited on
  // for up to five seconds.
  if (pid_ > 0 && !wait(0)) {
    kill(pid_, SIGKILL);
    wait(5000);
  }
  for (int fd : {in_, out_, err_}) {
    if (fd >= 0) close(fd);
  }
}

void ChildProcess::write(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Any other error, or a zero-byte write, gives up and leaves the rest unsent.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void ChildProcess::closeStdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

std::optional<std::string> ChildProcess::readLine(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t end = outBuffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = outBuffer_.substr(0, end);
      outBuffer_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // A timeout or an interrupted poll loops back to recheck the deadline.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(out_, buffer, sizeof buffer);
    // End of file returns nothing; a partial line stays in outBuffer_ for drainStdout.
    if (n <= 0) return std::nullopt;
    outBuffer_.append(buffer, static_cast<size_t>(n));
  }
}

std::optional<int> ChildProcess::wait(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // A killed child reports 128 plus the signal, e.g. 137 for SIGKILL.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // If waitpid fails, wait returns nothing at once instead of running out the timeout.
    if (done < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Polls every 10 ms until the deadline.
    usleep(10000);
  }
}

// Reads until end of file or an error, so it blocks while any writer still holds the pipe open.
static std::string drain(int fd) {
  std::string all;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<size_t>(n));
  return all;
}

std::string ChildProcess::drainStdout() { return outBuffer_ + drain(out_); }
std::string ChildProcess::drainStderr() { return drain(err_); }

}  // namespace vorn::test
