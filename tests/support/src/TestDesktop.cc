/*
 * Finds or starts one shared test desktop through scripts/test-desktop and records its
 * environment. The constructor reuses an environment that already names a desktop directory and
 * DISPLAY. Otherwise startOwn runs the script's status, start and env verbs and copies the
 * exported variables into this process with setenv, and readEnvironment then reads them into
 * fields. The destructor stops the desktop only if this process started it.
 */
#include "vorn/test/TestDesktop.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vorn::test {
namespace {

std::string envOr(const char* name, const std::string& fallback = {}) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

// Runs a shell command; returns its exit status and standard output.
int run(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  // Output is drained to the end even when the caller does not want it, so the command is not left
  // writing into a full pipe.
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    if (output) output->append(buffer, n);
  }
  int status = pclose(pipe);
  // A command ended by a signal gives -1, just as a failed popen does.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Standard shell quoting: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

TestDesktop& TestDesktop::shared() {
  static TestDesktop desktop;
  return desktop;
}

std::string TestDesktop::script() { return VORN_SOURCE_DIR "/scripts/test-desktop"; }

TestDesktop::TestDesktop() {
  if (std::getenv("VORN_TEST_DESKTOP_DIR") && std::getenv("DISPLAY")) {
    readEnvironment();
    return;
  }
  // On failure error_ already says why, and the fields stay empty.
  if (startOwn()) readEnvironment();
}

TestDesktop::~TestDesktop() {
  if (!owned_) return;
  std::string command =
      "VORN_TEST_DESKTOP_DIR=" + quoted(stateDir_) + " " + quoted(script()) + " stop";
  run(command, nullptr);
}

bool TestDesktop::startOwn() {
  std::string dir =
      envOr("VORN_TEST_DESKTOP_DIR", "/run/vorn-test-desktop-" + std::to_string(getpid()));
  std::string prefix = "VORN_TEST_DESKTOP_DIR=" + quoted(dir) + " " + quoted(script());
  // A desktop that already runs there belongs to whoever started it.
  if (run(prefix + " status >/dev/null 2>&1", nullptr) != 0) {
    // The script's standard output is passed on to this process's standard error rather than
    // discarded.
    if (run(prefix + " start >&2", nullptr) != 0) {
      error_ = "scripts/test-desktop start failed (it needs root)";
      return false;
    }
    owned_ = true;
  }
  stateDir_ = dir;
  std::string lines;
  if (run(prefix + " env", &lines) != 0) {
    error_ = "scripts/test-desktop env failed";
    return false;
  }
  // Lines look like "export NAME=value"; values hold no spaces or quotes.
  std::istringstream in(lines);
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view kExport = "export ";
    if (line.rfind(kExport, 0) != 0) continue;
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = line.substr(kExport.size(), equals - kExport.size());
    // For "export DISPLAY=:1" this sets DISPLAY to ":1", replacing any value already set.
    setenv(name.c_str(), line.substr(equals + 1).c_str(), 1);
  }
  return true;
}

void TestDesktop::readEnvironment() {
  display_ = envOr("DISPLAY");
  xauthority_ = envOr("XAUTHORITY");
  dbusAddress_ = envOr("DBUS_SESSION_BUS_ADDRESS");
  pulseServer_ = envOr("PULSE_SERVER");
  stateDir_ = envOr("VORN_TEST_DESKTOP_DIR");
  user_ = envOr("VORN_TEST_USER");
  passwordFile_ = envOr("VORN_TEST_PASSWORD_FILE");
  inputDir_ = envOr("VORN_INPUTTEST_DIR");
  // Without VORN_INPUT_FEEDER the socket defaults to control inside the input directory, or stays
  // empty when that directory is unset.
  feederSocket_ = envOr("VORN_INPUT_FEEDER", inputDir_.empty() ? "" : inputDir_ + "/control");
  if (display_.empty() || stateDir_.empty())
    error_ = "the test desktop's environment is incomplete";
}

bool TestDesktop::unlock() {
  if (stateDir_.empty()) return false;
  std::string command =
      "VORN_TEST_DESKTOP_DIR=" + quoted(stateDir_) + " " + quoted(script()) + " unlock >&2";
  return run(command, nullptr) == 0;
}

std::string TestDesktop::password() const {
  std::ifstream in(passwordFile_);
  std::string value;
  // Only the first line is returned; an unreadable file gives an empty string.
  std::getline(in, value);
  return value;
}

}  // namespace vorn::test
