#include "GuardProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace vorn::guard::testing {

GuardProcess::GuardProcess(const std::map<std::string, std::optional<std::string>>& environment) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (auto& [name, value] : environment) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    execl(DESKTOP_GUARD_PATH, "desktop-guard", nullptr);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  ::signal(SIGPIPE, SIG_IGN);
}

GuardProcess::~GuardProcess() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0) close(in_);
  close(out_);
  close(err_);
}

void GuardProcess::send(const std::string& line) {
  std::string bytes = line + "\n";
  JsonLine::writeAll(in_, bytes);
}

void GuardProcess::signal(int number) {
  if (!exited_ && pid_ > 0) kill(pid_, number);
}

void GuardProcess::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

bool GuardProcess::fill(int fd, std::string& into, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, int(timeout.count())) <= 0) return false;
  char buffer[4096];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  into.append(buffer, size_t(n));
  return true;
}

std::optional<Json> GuardProcess::next(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    size_t end = outBuffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = outBuffer_.substr(0, end);
      outBuffer_.erase(0, end + 1);
      return Json::parse(line, nullptr, false);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    std::string chunk;
    if (!fill(out_, chunk, left)) return std::nullopt;
    outBuffer_ += chunk;
    outAll_ += chunk;
  }
}

std::optional<Json> GuardProcess::nextOfType(const std::string& type,
                                             std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto message = next(left);
    if (!message) return std::nullopt;
    if (message->is_object() && message->value("type", "") == type) return message;
    skipped.push_back(*message);
  }
}

std::optional<int> GuardProcess::waitExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      std::string chunk;
      while (fill(out_, chunk, std::chrono::milliseconds(0))) {
      }
      outBuffer_ += chunk;
      outAll_ += chunk;
      while (fill(err_, errAll_, std::chrono::milliseconds(0))) {
      }
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    usleep(10000);
  }
  return std::nullopt;
}

std::string GuardProcess::allOutput() {
  while (fill(err_, errAll_, std::chrono::milliseconds(0))) {
  }
  return outAll_ + outBuffer_.substr(0, 0) + errAll_;
}

}  // namespace vorn::guard::testing
