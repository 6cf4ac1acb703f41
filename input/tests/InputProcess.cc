#include "InputProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace vorn::test {

InputProcess::InputProcess(std::optional<std::string> display) {
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);

  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    if (display && std::strncmp(*entry, "DISPLAY=", 8) == 0) continue;
    environment.emplace_back(*entry);
  }
  if (display && !display->empty()) environment.push_back("DISPLAY=" + *display);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  char path[] = DESKTOP_INPUT_PATH;
  char* argv[] = {path, nullptr};
  if (posix_spawn(&pid_, path, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);
  input_ = toChild[1];
  output_ = fromChild[0];
}

InputProcess::~InputProcess() {
  if (pid_ > 0) finish();
  if (output_ >= 0) close(output_);
}

void InputProcess::send(const Json& command) {
  if (auto line = JsonLine::encodeLine(command)) JsonLine::writeAll(input_, *line);
}

void InputProcess::sendRaw(const std::string& line) { JsonLine::writeAll(input_, line + "\n"); }

std::optional<std::string> InputProcess::readLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{output_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    ssize_t got = read(output_, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(got));
  }
}

std::optional<Json> InputProcess::readReport(std::chrono::milliseconds timeout) {
  auto line = readLine(timeout);
  if (!line) return std::nullopt;
  return Json::parse(*line, nullptr, /*allow_exceptions=*/false);
}

void InputProcess::signal(int number) {
  if (pid_ > 0) ::kill(pid_, number);
}

int InputProcess::finish(std::vector<Json>* remaining) {
  if (pid_ <= 0) return -1;
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
  while (auto line = readLine(std::chrono::seconds(10))) {
    if (remaining) remaining->push_back(Json::parse(*line, nullptr, false));
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace vorn::test
