// scripts/test-desktop: a second start leaves a running
// desktop alone, every start gets a fresh password, stop leaves nothing, and
// unlock ends a lock left behind.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "vorn/test/TestDesktop.h"

namespace {

using vorn::test::TestDesktop;

struct Result {
  int status = -1;
  std::string output;
};

// A process that exists and is not a zombie waiting for init to reap it.
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidField, name, state;
  if (!(stat >> pidField >> name >> state)) return false;
  return state != "Z" && state != "X";
}

// Standard output only, or with `withErrors` standard error too.
Result runScript(const std::string& dir, const std::string& verb, bool withErrors = false) {
  std::string command = "VORN_TEST_DESKTOP_DIR=" + dir + " " + TestDesktop::script() + " " + verb +
                        (withErrors ? " 2>&1" : " 2>/dev/null");
  Result result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::map<std::string, std::string> exported(const std::string& dir) {
  std::map<std::string, std::string> values;
  std::istringstream in(runScript(dir, "env").output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("export ", 0) != 0) continue;
    auto equals = line.find('=');
    values[line.substr(7, equals - 7)] = line.substr(equals + 1);
  }
  return values;
}

// The script on the shared desktop: what it must do to a desktop that runs.
class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the test desktop needs root";
    ASSERT_TRUE(TestDesktop::shared().ready()) << TestDesktop::shared().error();
    dir_ = TestDesktop::shared().stateDir();
  }

  Result script(const std::string& verb, bool withErrors = false) {
    return runScript(dir_, verb, withErrors);
  }
  std::map<std::string, std::string> exported() { return ::exported(dir_); }
  int pidOf(const std::string& component) {
    return std::atoi(read(dir_ + "/pids/" + component).c_str());
  }

  std::string dir_;
};

// The script on a desktop of its own, which the test stops.
class ScriptStopTest : public ScriptTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the test desktop needs root";
    dir_ = "/run/vorn-test-desktop-stoptest-" + std::to_string(getpid());
    ASSERT_EQ(script("start").status, 0);
  }
  void TearDown() override { script("stop"); }
};

TEST_F(ScriptTest, SecondStartLeavesTheRunningDesktopAlone) {
  auto first = exported();
  int xorg = pidOf("xorg");
  std::string password = read(dir_ + "/password");

  ASSERT_EQ(script("start").status, 0);
  EXPECT_EQ(exported(), first);
  EXPECT_EQ(pidOf("xorg"), xorg);
  EXPECT_EQ(read(dir_ + "/password"), password) << "a running desktop keeps its password";
  EXPECT_EQ(script("status").status, 0);
}

bool screenLocked() {
  std::string command = "xscreensaver-command -time 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  std::string output;
  char line[512];
  while (fgets(line, sizeof line, pipe)) output += line;
  pclose(pipe);
  return output.find("screen locked") != std::string::npos;
}

template <typename Predicate>
bool waitFor(Predicate predicate) {
  for (int i = 0; i < 200 && !predicate(); ++i) usleep(50 * 1000);  // 10 s at most
  return predicate();
}

// A test that ends (or is killed) with the screen locked must not take the
// tests after it down: unlock ends the lock without the password, keeps the
// password as it is and never shows it; on an unlocked screen it changes nothing.
TEST_F(ScriptTest, UnlockEndsALockLeftBehind) {
  std::string password = read(dir_ + "/password");
  for (bool lockFirst : {true, false}) {
    SCOPED_TRACE(lockFirst ? "locked" : "not locked");
    int locker = pidOf("xscreensaver");
    if (lockFirst) {
      ASSERT_EQ(std::system("xscreensaver-command -lock >/dev/null 2>&1"), 0);
      ASSERT_TRUE(waitFor(screenLocked));
    }
    Result unlock = script("unlock", true);
    EXPECT_EQ(unlock.status, 0) << unlock.output;
    EXPECT_FALSE(screenLocked());
    EXPECT_EQ(unlock.output.find(password), std::string::npos) << "unlock must not show it";
    EXPECT_EQ(read(dir_ + "/password"), password);
    EXPECT_EQ(pidOf("xscreensaver") != locker, lockFirst) << "the locker restarts only to unlock";
    EXPECT_EQ(script("status").status, 0);
  }
  // The restarted locker locks again as before.
  ASSERT_EQ(std::system("xscreensaver-command -lock >/dev/null 2>&1"), 0);
  EXPECT_TRUE(waitFor(screenLocked));
  EXPECT_EQ(script("unlock").status, 0);
  EXPECT_FALSE(screenLocked());
}

TEST_F(ScriptTest, EnvNamesEveryPartAndThePasswordStaysWithRoot) {
  auto values = exported();
  for (const char* name : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER",
                           "VORN_TEST_DESKTOP_DIR", "VORN_TEST_USER", "VORN_TEST_PASSWORD_FILE",
                           "VORN_INPUTTEST_DIR", "VORN_INPUT_FEEDER"}) {
    EXPECT_FALSE(values[name].empty()) << name;
  }
  EXPECT_EQ(script("env").output.find(read(values["VORN_TEST_PASSWORD_FILE"])), std::string::npos)
      << "env must not show the password";

  struct stat info {};
  ASSERT_EQ(stat(values["VORN_TEST_PASSWORD_FILE"].c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_GE(read(values["VORN_TEST_PASSWORD_FILE"]).size(), 16u);

  passwd* account = getpwnam(values["VORN_TEST_USER"].c_str());
  ASSERT_NE(account, nullptr);
  EXPECT_STREQ(account->pw_shell, "/usr/sbin/nologin");
  EXPECT_NE(account->pw_uid, 0u);

  // xscreensaver runs as that user, not as root.
  struct stat process {};
  ASSERT_EQ(stat(("/proc/" + std::to_string(pidOf("xscreensaver"))).c_str(), &process), 0);
  EXPECT_EQ(process.st_uid, account->pw_uid);
}

TEST_F(ScriptStopTest, StopLeavesNothingBehindAndTheNextStartHasAFreshPassword) {
  auto values = exported();
  std::string password = read(values["VORN_TEST_PASSWORD_FILE"]);
  std::map<std::string, int> pids;
  for (const char* component :
       {"xorg", "feeder", "dbus", "atspi", "openbox", "pulse", "xscreensaver"}) {
    pids[component] = pidOf(component);
    ASSERT_GT(pids[component], 0) << component;
  }
  std::string display = values["DISPLAY"].substr(1);

  ASSERT_EQ(script("stop").status, 0);
  struct stat info {};
  EXPECT_NE(stat(dir_.c_str(), &info), 0) << "state directory removed";
  EXPECT_EQ(getpwnam(values["VORN_TEST_USER"].c_str()), nullptr) << "test user removed";
  for (auto [component, pid] : pids) EXPECT_FALSE(running(pid)) << component << " still runs";
  EXPECT_NE(stat(("/tmp/.X11-unix/X" + display).c_str(), &info), 0) << "X socket removed";
  EXPECT_NE(script("status").status, 0);
  EXPECT_EQ(script("stop").status, 0) << "stopping twice is harmless";

  ASSERT_EQ(script("start").status, 0);
  EXPECT_NE(read(exported()["VORN_TEST_PASSWORD_FILE"]), password);
}

}  // namespace
