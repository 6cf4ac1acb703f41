// The headless test desktop as tests see it.
//
// Guarantees:
// - `TestDesktop::shared()` gives one desktop per test process. When the
//   environment names a running desktop (VORN_TEST_DESKTOP_DIR and DISPLAY set,
//   as after `eval "$(scripts/test-desktop env)"`), that one is used and left
//   running. Otherwise the desktop in $VORN_TEST_DESKTOP_DIR (or, unset, in a
//   state directory of this process) is joined if it runs, or else started with
//   scripts/test-desktop and stopped when the process exits; either way its
//   variables are put into this process's environment.
// - Nothing starts before the first call, so listing tests needs no desktop.
// - Failures are reported through `ready()` and `error()`, never thrown.
// - The test user's password is read from its root-only file on demand and is
//   never printed by this class.
#pragma once

#include <string>

namespace vorn::test {

class TestDesktop {
 public:
  static TestDesktop& shared();

  TestDesktop(const TestDesktop&) = delete;
  TestDesktop& operator=(const TestDesktop&) = delete;
  ~TestDesktop();

  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  const std::string& display() const { return display_; }
  const std::string& xauthority() const { return xauthority_; }
  const std::string& dbusAddress() const { return dbusAddress_; }
  const std::string& pulseServer() const { return pulseServer_; }
  const std::string& stateDir() const { return stateDir_; }
  const std::string& user() const { return user_; }
  const std::string& passwordFile() const { return passwordFile_; }
  const std::string& inputDir() const { return inputDir_; }
  // The feeder's control socket (see LocalInput).
  const std::string& feederSocket() const { return feederSocket_; }
  // The test user's current password; empty when the file cannot be read.
  std::string password() const;
  // Ends a screen lock a test left behind, so the tests after it find the
  // desktop as they expect (`scripts/test-desktop unlock`: restarts the
  // locker, no password involved). True once the screen is unlocked.
  bool unlock();
  // The repository's scripts/test-desktop.
  static std::string script();

 private:
  TestDesktop();
  bool startOwn();
  void readEnvironment();

  bool owned_ = false;
  std::string error_;
  std::string display_, xauthority_, dbusAddress_, pulseServer_, stateDir_, user_, passwordFile_,
      inputDir_, feederSocket_;
};

}  // namespace vorn::test
