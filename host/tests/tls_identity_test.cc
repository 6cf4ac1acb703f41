#include "TlsIdentity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace vorn::host {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(TlsIdentity, SelfSignedIsMadeOnceAndKeptPrivate) {
  fs::path dir = fs::temp_directory_path() / ("vorn-state-" + std::to_string(getpid())) / "vorn";
  std::string error;
  auto first = TlsIdentity::selfSigned(dir.string(), error);
  ASSERT_TRUE(first) << error;
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(first->keyFile), 0600u);
  EXPECT_EQ(modeOf(first->certFile), 0600u);
  // "AB:CD:…": 32 bytes of SHA-256.
  EXPECT_EQ(first->fingerprint.size(), 32u * 3 - 1);
  EXPECT_EQ(first->fingerprint.find_first_not_of("0123456789ABCDEF:"), std::string::npos);

  // The next start keeps the same certificate, so a browser's exception still holds.
  auto second = TlsIdentity::selfSigned(dir.string(), error);
  ASSERT_TRUE(second) << error;
  EXPECT_EQ(second->fingerprint, first->fingerprint);

  // A key others may read is not used.
  chmod(first->keyFile.c_str(), 0644);
  EXPECT_FALSE(TlsIdentity::selfSigned(dir.string(), error));
  EXPECT_FALSE(TlsIdentity::load(first->certFile, first->keyFile, error));
  chmod(first->keyFile.c_str(), 0640);
  EXPECT_TRUE(TlsIdentity::load(first->certFile, first->keyFile, error)) << error;
  EXPECT_FALSE(TlsIdentity::load(first->keyFile, first->keyFile, error));
  fs::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace vorn::host
