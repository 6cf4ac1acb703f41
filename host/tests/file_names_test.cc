/*
 * Tests the file-name helpers used for transfers. One reduces an uploaded name to a single plain
 * component. One picks a fresh name that never overwrites or follows an existing entry. One builds
 * a Content-Disposition value that carries the name twice: as an ASCII fallback and as
 * percent-encoded UTF-8.
 */
#include "FileNames.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vorn::host {
namespace {

TEST(FileNames, UploadNamesAreReducedToAPlainName) {
  struct Case {
    std::string given, name;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../etc/passwd", "passwd"},
      {"/root/.ssh/authorized_keys", "authorized_keys"},
      {"C:\\Users\\me\\notes.txt", "notes.txt"},
      {"..", ""},
      {".", ""},
      {"dir/..", ""},
      {"", ""},
      {"   ", ""},
      {"a\nb\tc\x7f.txt", "abc.txt"},
      {"\xff\xfe.bin", ""},  // not UTF-8
      {"Grüße – 日本.txt", "Grüße – 日本.txt"},
      {".hidden", ".hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileNames::uploadName(c.given), c.name) << c.given;
  // Long names are cut to 255 bytes at a character boundary.
  std::string longName;
  // Each é is two UTF-8 bytes, so 200 of them make 400 bytes; an even length after the cut shows
  // that no character was split.
  for (int i = 0; i < 200; ++i) longName += "é";
  std::string cut = FileNames::uploadName(longName);
  EXPECT_LE(cut.size(), 255u);
  EXPECT_EQ(cut.size() % 2, 0u);
}

TEST(FileNames, AnExistingFileIsNeverReplaced) {
  char templ[] = "/tmp/vorn-files-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  std::string dir = templ;
  std::ofstream(dir + "/report.tar.gz") << "first";
  std::filesystem::create_symlink("/etc/hostname", dir + "/link");

  std::string path;
  int fd = FileNames::createFree(dir, "report.tar.gz", path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The counter goes before the whole .tar.gz extension chain, and numbering starts at 2.
  EXPECT_EQ(path, dir + "/report (2).tar.gz");
  fd = FileNames::createFree(dir, "report.tar.gz", path);
  close(fd);
  EXPECT_EQ(path, dir + "/report (3).tar.gz");
  // A symbolic link is an existing name too: never written through.
  fd = FileNames::createFree(dir, "link", path);
  close(fd);
  EXPECT_EQ(path, dir + "/link (2)");
  fd = FileNames::createFree(dir, ".bashrc", path);
  close(fd);
  // A name not yet in the directory is kept as it is, leading dot included.
  EXPECT_EQ(path, dir + "/.bashrc");

  std::ifstream first(dir + "/report.tar.gz");
  std::string text;
  first >> text;
  EXPECT_EQ(text, "first");
  std::filesystem::remove_all(dir);
}

TEST(FileNames, AttachmentNamesSurviveQuotesAndNonAscii) {
  EXPECT_EQ(FileNames::attachment("a.txt"),
            "attachment; filename=\"a.txt\"; filename*=UTF-8''a.txt");
  EXPECT_EQ(FileNames::attachment("say \"hi\".txt"),
            "attachment; filename=\"say _hi_.txt\"; filename*=UTF-8''say%20%22hi%22.txt");
  // ü is two bytes, and each non-ASCII byte becomes an underscore in the quoted fallback; double
  // quotes become underscores there too.
  EXPECT_EQ(FileNames::attachment("ü"), "attachment; filename=\"__\"; filename*=UTF-8''%C3%BC");
}

}  // namespace
}  // namespace vorn::host
