#include "FileUris.h"

#include <gtest/gtest.h>

namespace vorn::guard {
namespace {

using Paths = std::vector<std::string>;
using FileUris::Format;

struct UriCase {
  const char* name;
  const char* uri;
  std::optional<std::string> path;
};

class PathOfTest : public ::testing::TestWithParam<UriCase> {};

TEST_P(PathOfTest, DecodesLocalFileUris) {
  EXPECT_EQ(FileUris::pathOf(GetParam().uri), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathOfTest,
    ::testing::Values(
        UriCase{"plain", "file:///home/u/a.txt", "/home/u/a.txt"},
        UriCase{"localhost", "file://localhost/tmp/x", "/tmp/x"},
        UriCase{"upperScheme", "FILE:///tmp/x", "/tmp/x"},
        UriCase{"oneSlash", "file:/tmp/x", "/tmp/x"},
        UriCase{"spaces", "file:///tmp/my%20file%2Bplus.txt", "/tmp/my file+plus.txt"},
        UriCase{"utf8", "file:///tmp/caf%C3%A9%20%E6%96%87", "/tmp/caf\xC3\xA9 \xE6\x96\x87"},
        UriCase{"rawUtf8", "file:///tmp/caf\xC3\xA9", "/tmp/caf\xC3\xA9"},
        UriCase{"otherHost", "file://server/share/x", std::nullopt},
        UriCase{"otherScheme", "https://example.org/a", std::nullopt},
        UriCase{"relative", "file:tmp/x", std::nullopt},
        UriCase{"brokenEscape", "file:///tmp/%G1", std::nullopt},
        UriCase{"cutEscape", "file:///tmp/%4", std::nullopt},
        UriCase{"nulByte", "file:///tmp/a%00b", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct ListCase {
  const char* name;
  std::string body;
  Format format;
  bool complete;
  Paths expected;
};

class PathsTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(PathsTest, ReadsTheList) {
  const auto& c = GetParam();
  EXPECT_EQ(FileUris::paths(c.body, c.format, 20, c.complete), c.expected);
}

std::string manyFiles(int count, const std::string& head = "") {
  std::string body = head;
  for (int i = 0; i < count; ++i) body += "file:///tmp/f" + std::to_string(i) + "\r\n";
  return body;
}

Paths firstPaths(int count) {
  Paths paths;
  for (int i = 0; i < count; ++i) paths.push_back("/tmp/f" + std::to_string(i));
  return paths;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathsTest,
    ::testing::Values(
        ListCase{"uriListCrlf", "file:///a\r\nfile:///b\r\n", Format::UriList, true, {"/a", "/b"}},
        ListCase{"uriListSkipsCommentsAndOthers",
                 "# comment\r\nhttp://x/y\r\n\r\nfile:///a\r\n",
                 Format::UriList,
                 true,
                 {"/a"}},
        ListCase{"lastLineWithoutEnd", "file:///a\nfile:///b", Format::UriList, true, {"/a", "/b"}},
        ListCase{"cutLastLineDropped", "file:///a\nfile:///bc", Format::UriList, false, {"/a"}},
        ListCase{"gnomeCopy",
                 "copy\nfile:///a\nfile:///b%20c",
                 Format::GnomeCopiedFiles,
                 true,
                 {"/a", "/b c"}},
        ListCase{"gnomeCut", "cut\nfile:///a", Format::GnomeCopiedFiles, true, {"/a"}},
        ListCase{"atMostTwenty", manyFiles(25), Format::UriList, true, firstPaths(20)},
        ListCase{"gnomeAtMostTwenty", manyFiles(25, "copy\n"), Format::GnomeCopiedFiles, true,
                 firstPaths(20)},
        ListCase{"empty", "", Format::UriList, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorn::guard
