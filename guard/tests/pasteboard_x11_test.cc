// gtest before the X headers: their macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "ClipboardOwner.h"
#include "Pasteboard.h"
#include "RecordingEmit.h"

#include <X11/Xlib.h>

#include <memory>

namespace vorn::guard {
namespace {

using namespace std::chrono_literals;
using testing::ClipboardOwner;

class PasteboardX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    Display* d = XOpenDisplay(nullptr);
    if (!d) GTEST_SKIP() << "no X display";
    XCloseDisplay(d);
    testing::takeEmitted();
  }
  void TearDown() override { pasteboard.watch(false); }

  // Owners stay alive until the test ends, as a copying application would.
  void copy(const std::string& target, const std::string& data) {
    owners.push_back(std::make_unique<ClipboardOwner>(target, data));
    ASSERT_TRUE(owners.back()->owns()) << "xclip did not take the clipboard";
  }
  // Messages written over a bit more than two ticks.
  std::vector<Json> messages() {
    testing::serveMainFor(1200ms);
    return testing::takeEmitted();
  }

  static Json filesMessage(std::vector<std::string> files) {
    return {{"type", "pasteboard"}, {"files", files}};
  }

  std::vector<std::unique_ptr<ClipboardOwner>> owners;
  Pasteboard pasteboard;
};

// Names with spaces and non-ASCII letters, as a file manager would copy them.
std::vector<std::string> sampleFiles(int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    paths.push_back("/tmp/vorn guard/r\xC3\xA9sum\xC3\xA9 \xE6\x96\x87\xE4\xBB\xB6 " +
                    std::to_string(i) + ".txt");
  }
  return paths;
}

std::string uriLines(const std::vector<std::string>& paths) {
  std::string body;
  for (const auto& path : paths) body += testing::fileUri(path) + "\r\n";
  return body;
}

TEST_F(PasteboardX11, ReportsCopiedFilesAtMostTwenty) {
  copy("text/uri-list", uriLines(sampleFiles(2)));
  pasteboard.watch(true);
  EXPECT_TRUE(messages().empty()) << "what was there before the watch is never reported";

  auto files = sampleFiles(25);
  copy("x-special/gnome-copied-files", "copy\n" + uriLines(files));
  files.resize(20);
  EXPECT_EQ(messages(), std::vector<Json>{filesMessage(files)});

  copy("text/uri-list", uriLines(sampleFiles(3)));
  EXPECT_EQ(messages(), std::vector<Json>{filesMessage(sampleFiles(3))});
}

TEST_F(PasteboardX11, TextGivesAnEmptyList) {
  pasteboard.watch(true);
  copy("UTF8_STRING", "some copied words");
  EXPECT_EQ(messages(), std::vector<Json>{filesMessage({})});
}

TEST_F(PasteboardX11, LargeListIsReadInFull) {
  pasteboard.watch(true);
  // Comment lines first make the list large enough for an incremental transfer.
  std::string body;
  while (body.size() < (3 << 20)) body += "# " + std::string(1000, 'x') + "\r\n";
  auto files = sampleFiles(22);
  copy("text/uri-list", body + uriLines(files));
  files.resize(20);
  EXPECT_EQ(messages(), std::vector<Json>{filesMessage(files)});
}

TEST_F(PasteboardX11, TwoChangesBetweenTicksGiveOneMessage) {
  pasteboard.watch(true);
  copy("text/uri-list", uriLines(sampleFiles(1)));
  copy("text/uri-list", uriLines(sampleFiles(4)));
  EXPECT_EQ(messages(), std::vector<Json>{filesMessage(sampleFiles(4))});
}

TEST_F(PasteboardX11, ChangesWhileOffAreNeverReported) {
  pasteboard.watch(true);
  copy("text/uri-list", uriLines(sampleFiles(1)));
  pasteboard.watch(false);
  EXPECT_TRUE(messages().empty()) << "off stops the messages at once";
  copy("text/uri-list", uriLines(sampleFiles(2)));
  pasteboard.watch(true);
  EXPECT_TRUE(messages().empty());
  copy("text/uri-list", uriLines(sampleFiles(3)));
  EXPECT_EQ(messages(), std::vector<Json>{filesMessage(sampleFiles(3))});
}

TEST_F(PasteboardX11, WatchingAgainRestarts) {
  pasteboard.watch(true);
  copy("text/uri-list", uriLines(sampleFiles(1)));
  pasteboard.watch(true);
  EXPECT_TRUE(messages().empty());
}

}  // namespace
}  // namespace vorn::guard
