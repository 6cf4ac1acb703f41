/*
 * Runs the program as a child with its standard input and output on pipes and DISPLAY replaced,
 * then talks to it by lines. readLine keeps partial reads in buffer_ until a newline arrives, read
 * parses one line, and wait polls waitpid until a deadline. The destructor closes input first so
 * the program sees end of input and puts its display back, then waits up to fifteen seconds before
 * killing it.
 */
#include "DisplayProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace vorn::display::testing {

using Clock = std::chrono::steady_clock;

DisplayProcess::DisplayProcess(const std::string& x11Display) {
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // Drops every inherited DISPLAY entry (8 is the length of that prefix), so only the one added
    // below is seen.
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  }
  env.push_back("DISPLAY=" + x11Display);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string path = DESKTOP_DISPLAY_PATH;
  char* argv[] = {path.data(), nullptr};
  if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
  // A write to a program that has ended then fails with an error instead of ending the test
  // process.
  signal(SIGPIPE, SIG_IGN);
}

DisplayProcess::~DisplayProcess() {
  closeInput();
  // wait returns -1 both on timeout and when the child ended by a signal; only a timeout leaves
  // pid_ positive, so only then is the child killed and reaped.
  if (pid_ > 0 && wait(std::chrono::seconds(15)) == -1 && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

void DisplayProcess::send(const std::string& line) {
  if (in_ >= 0) JsonLine::writeAll(in_, line + "\n");
}

void DisplayProcess::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void DisplayProcess::terminate() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

void DisplayProcess::kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

std::optional<std::string> DisplayProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (ended_ || out_ < 0) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    // End of file or a read error marks the output ended; lines already in the buffer are still
    // handed out first, since the search for a newline runs before this check.
    if (n <= 0) {
      ended_ = true;
    } else {
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
}

std::optional<Json> DisplayProcess::read(std::chrono::milliseconds timeout) {
  auto line = readLine(timeout);
  if (!line) return std::nullopt;
  return JsonLine::parseObject(*line);
}

bool DisplayProcess::outputEnds(std::chrono::milliseconds timeout) {
  // A timeout before end of file gives false, and so does any further line.
  return !readLine(timeout).has_value() && ended_;
}

int DisplayProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace vorn::display::testing
