// gtest before the X headers: their macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "ClipboardOwner.h"
#include "Pasteboard.h"
#include "RecordingEmit.h"

#include <X11/Xlib.h>
#include <glib.h>

#include <cstdio>
#include <future>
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
  void TearDown() override {
    pasteboard.watch(false);
    pasteboard.watchText(false);
  }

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

// What another client reads from a selection with xclip, while the main
// context serves our side of the transfer.
std::string readWithXclip(const std::string& selection, const std::string& target) {
  auto reading = std::async(std::launch::async, [=] {
    std::string command = "timeout 10 xclip -o -selection " + selection + " -t '" + target + "'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[65536];
      size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
      pclose(pipe);
    }
    return out;
  });
  while (reading.wait_for(0ms) != std::future_status::ready) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(1000);
  }
  return reading.get();
}

std::string largeText(size_t bytes) {
  std::string text;
  for (size_t i = 0; text.size() < bytes; ++i) {
    text += "Zeile " + std::to_string(i) + ": Grüße, 日本語, ✓\n";
  }
  return text;
}

TEST_F(PasteboardX11, TextGivenBecomesClipboardAndPrimary) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"short non-ASCII", "Grüße aus Köln — 日本語 ✓ 😀"},
      {"200 KB, incremental", largeText(200 * 1024)},
      {"the largest allowed",
       largeText(Pasteboard::kMaxText - 100).substr(0, Pasteboard::kMaxText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(pasteboard.setText(c.text), "");
    EXPECT_EQ(readWithXclip("clipboard", "UTF8_STRING"), c.text);
    EXPECT_EQ(readWithXclip("primary", "UTF8_STRING"), c.text);
    EXPECT_EQ(readWithXclip("clipboard", "text/plain;charset=utf-8"), c.text);
  }
  std::string targets = readWithXclip("clipboard", "TARGETS");
  EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
  EXPECT_EQ(readWithXclip("clipboard", "image/png"), "") << "only text is offered";

  EXPECT_EQ(pasteboard.setText(std::string(Pasteboard::kMaxText + 1, 'x')), "too-large");
  EXPECT_EQ(readWithXclip("clipboard", "UTF8_STRING"), cases[2].text) << "the last text stays";
}

TEST_F(PasteboardX11, FilesGivenAreOfferedAsCopiedFiles) {
  ASSERT_EQ(pasteboard.setText("earlier text"), "");
  const std::vector<std::string> paths = {"/root/Downloads/report.pdf",
                                          "/root/Downloads/Grüße 2.txt"};
  ASSERT_EQ(pasteboard.setFiles(paths), "");
  EXPECT_EQ(readWithXclip("clipboard", "x-special/gnome-copied-files"),
            "copy\nfile:///root/Downloads/report.pdf\n"
            "file:///root/Downloads/Gr%C3%BC%C3%9Fe%202.txt");
  EXPECT_EQ(
      readWithXclip("clipboard", "text/uri-list"),
      "file:///root/Downloads/report.pdf\r\nfile:///root/Downloads/Gr%C3%BC%C3%9Fe%202.txt\r\n");
  EXPECT_EQ(readWithXclip("clipboard", "UTF8_STRING"),
            "/root/Downloads/report.pdf\n/root/Downloads/Grüße 2.txt");
  EXPECT_EQ(readWithXclip("primary", "UTF8_STRING"), "") << "the earlier text left PRIMARY";
  EXPECT_EQ(pasteboard.setFiles({}), "no-files");
}

TEST_F(PasteboardX11, TextCopiedElsewhereIsReportedOnce) {
  pasteboard.watchText(true);
  ASSERT_EQ(pasteboard.setText("from the viewer"), "");
  EXPECT_TRUE(messages().empty()) << "our own text is not sent back";

  const std::string copied = "remote error: Datei nicht gefunden ✗";
  copy("UTF8_STRING", copied);
  EXPECT_EQ(messages(), std::vector<Json>{(Json{{"type", "clip"}, {"text", copied}})});

  const std::string large = largeText(200 * 1024);
  copy("UTF8_STRING", large);
  EXPECT_EQ(messages(), std::vector<Json>{(Json{{"type", "clip"}, {"text", large}})});

  copy("UTF8_STRING", std::string(Pasteboard::kMaxText + 10, 'y'));
  EXPECT_EQ(messages(), std::vector<Json>{(Json{{"type", "clip"}, {"tooLarge", true}})});

  copy("image/png", "\x89PNG not really");
  auto nonText = messages();
  EXPECT_TRUE(nonText.empty()) << "content that is not text is not reported: "
                               << ::testing::PrintToString(nonText);

  pasteboard.watchText(false);
  copy("UTF8_STRING", "while off");
  EXPECT_TRUE(messages().empty());
}

}  // namespace
}  // namespace vorn::guard
