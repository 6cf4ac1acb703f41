// desktop-input driven through its pipes against a real X server, with a real
// X client recording what arrives.
// gtest first: Xlib defines macros (None, Bool) that clash with it.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "InputProcess.h"
#include "RecordingWindow.h"
#include "vorn/x11_display_id.h"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;
using Kind = RecordedEvent::Kind;

std::string stateText(unsigned state) {
  static const std::pair<unsigned, const char*> kBits[] = {
      {ShiftMask, "shift"}, {ControlMask, "ctrl"}, {Mod1Mask, "alt"},  {Mod4Mask, "super"},
      {Button1Mask, "b1"},  {Button2Mask, "b2"},   {Button3Mask, "b3"}};
  std::string text;
  for (auto [bit, name] : kBits) {
    if (!(state & bit)) continue;
    text += text.empty() ? "{" : "+";
    text += name;
  }
  return text.empty() ? text : text + "}";
}

// "+A{shift}" key press, "-A" release, "+b1"/"-b1" buttons, "@x,y" motion;
// each with the modifier and button state just before it.
std::string traceOf(const RecordedEvent& event) {
  std::string text;
  switch (event.kind) {
    case Kind::keyPress:
    case Kind::keyRelease: {
      const char* name = XKeysymToString(event.keysym);
      text = (event.kind == Kind::keyPress ? "+" : "-") + std::string(name ? name : "?");
      break;
    }
    case Kind::buttonPress:
    case Kind::buttonRelease:
      text = (event.kind == Kind::buttonPress ? "+b" : "-b") + std::to_string(event.button);
      break;
    case Kind::motion:
      text = "@" + std::to_string(event.rootX) + "," + std::to_string(event.rootY);
      break;
  }
  return text + stateText(event.state);
}

class DesktopInputTest : public testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "no X display; start the test desktop";
    window_ = RecordingWindow::open();
    ASSERT_NE(window_, nullptr);
    process_ = std::make_unique<InputProcess>();
    auto first = process_->readReport();
    ASSERT_TRUE(first);
    ASSERT_EQ(*first, (Json{{"type", "permissions"}, {"accessibility", true}}));
  }

  void TearDown() override {
    if (process_) {
      EXPECT_EQ(process_->finish(), 0);
    }
    window_.reset();
    if (display_) XCloseDisplay(display_);
  }

  void send(const Json& command) { process_->send(command); }

  // Everything recorded up to a marker key tap sent after the commands; the
  // process handles commands in order, so this is all they produced.
  std::vector<RecordedEvent> untilMarker() {
    send({{"t", "key"}, {"k", "F12"}});
    bool marked = window_->waitFor([](const std::vector<RecordedEvent>& events) {
      for (const auto& event : events) {
        if (event.kind == Kind::keyRelease && event.keysym == XK_F12) return true;
      }
      return false;
    });
    EXPECT_TRUE(marked) << "the marker key never arrived";
    std::vector<RecordedEvent> before;
    for (const auto& event : window_->events()) {
      if (event.isKey() && event.keysym == XK_F12) break;
      before.push_back(event);
    }
    window_->clear();
    return before;
  }

  std::vector<std::string> trace() {
    std::vector<std::string> lines;
    for (const auto& event : untilMarker()) lines.push_back(traceOf(event));
    return lines;
  }

  // Puts the pointer somewhere no case expects it and forgets the motion.
  void parkPointer() {
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 7, 3);
    XSync(display_, False);
    window_->waitFor(
        [](const std::vector<RecordedEvent>& events) {
          return !events.empty() && events.back().rootX == 7 && events.back().rootY == 3;
        },
        1s);
    window_->clear();
  }

  Display* display_ = nullptr;
  std::unique_ptr<RecordingWindow> window_;
  std::unique_ptr<InputProcess> process_;
};

// A second monitor of known geometry, and a primary one, for the display's
// lifetime in a test; the layout is as before afterwards.
class ExtraMonitor {
 public:
  // Inside the smallest usual screen (1920x1080), so every pixel is reachable.
  static constexpr int kX = 700, kY = 300, kWidth = 1001, kHeight = 501;

  explicit ExtraMonitor(Display* display) : display_(display) {
    Window root = DefaultRootWindow(display_);
    if (XRRGetOutputPrimary(display_, root) == None) {
      XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root);
      for (int i = 0; resources && i < resources->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display_, resources, resources->outputs[i]);
        bool active = info && info->crtc != None;
        if (info) XRRFreeOutputInfo(info);
        if (active) {
          XRRSetOutputPrimary(display_, root, resources->outputs[i]);
          setPrimary_ = true;
          break;
        }
      }
      if (resources) XRRFreeScreenResources(resources);
    }
    name_ = XInternAtom(display_, "VORN-INPUT-TEST", False);
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display_, 0);
    monitor->name = name_;
    monitor->x = kX;
    monitor->y = kY;
    monitor->width = kWidth;
    monitor->height = kHeight;
    monitor->mwidth = 260;
    monitor->mheight = 130;
    XRRSetMonitor(display_, root, monitor);
    XRRFreeMonitors(monitor);
    XSync(display_, False);
  }

  ~ExtraMonitor() {
    Window root = DefaultRootWindow(display_);
    XRRDeleteMonitor(display_, root, name_);
    if (setPrimary_) XRRSetOutputPrimary(display_, root, None);
    XSync(display_, False);
  }

  uint32_t id() const { return static_cast<uint32_t>(name_); }

 private:
  Display* display_;
  Atom name_ = None;
  bool setPrimary_ = false;
};

TEST_F(DesktopInputTest, PointerLandsOnTheExactPixelOfTheChosenDisplay) {
  ExtraMonitor extra(display_);
  auto main = x11::monitorOrMain(display_, 0);
  ASSERT_TRUE(main);
  ASSERT_NE(main->id, extra.id()) << "the test monitor must not be the main one";
  int mainLastX = main->x + main->width - 1, mainLastY = main->y + main->height - 1;
  int extraLastX = ExtraMonitor::kX + ExtraMonitor::kWidth - 1;
  int extraLastY = ExtraMonitor::kY + ExtraMonitor::kHeight - 1;

  enum class Target { main, extra, unknown, missing };
  struct Case {
    const char* name;
    Target target;
    Json x, y;
    int expectedX, expectedY;
  };
  const Case cases[] = {
      {"main origin", Target::main, 0, 0, main->x, main->y},
      {"main last pixel", Target::main, 1, 1, mainLastX, mainLastY},
      {"extra middle", Target::extra, 0.5, 0.5, ExtraMonitor::kX + 500, ExtraMonitor::kY + 250},
      {"extra last pixel", Target::extra, 1.0, 1.0, extraLastX, extraLastY},
      {"extra clamped", Target::extra, 1.7, -3, extraLastX, ExtraMonitor::kY},
      {"extra rounds to nearest", Target::extra, 0.0006, 0.001, ExtraMonitor::kX + 1,
       ExtraMonitor::kY + 1},
      {"unknown id is main", Target::unknown, 1, 0, mainLastX, main->y},
      {"missing id is main", Target::missing, 0, 1, main->x, mainLastY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    parkPointer();
    switch (c.target) {
      case Target::main:
        send({{"t", "display"}, {"id", 0}});
        break;
      case Target::extra:
        send({{"t", "display"}, {"id", extra.id()}});
        break;
      case Target::unknown:
        send({{"t", "display"}, {"id", 0x7fff0001}});
        break;
      case Target::missing:
        send({{"t", "display"}, {"id", extra.id()}});
        send({{"t", "display"}, {"id", "not a number"}});
        break;
    }
    send({{"t", "move"}, {"x", c.x}, {"y", c.y}});
    std::string expected = "@" + std::to_string(c.expectedX) + "," + std::to_string(c.expectedY);
    EXPECT_EQ(trace(), std::vector<std::string>{expected});
    Window root, child;
    int rootX, rootY, x, y;
    unsigned mask;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y,
                  &mask);
    EXPECT_EQ(rootX, c.expectedX);
    EXPECT_EQ(rootY, c.expectedY);
  }
}

TEST_F(DesktopInputTest, MovesWithoutUsableCoordinatesDoNothing) {
  parkPointer();
  send({{"t", "move"}, {"x", 0.5}});
  send({{"t", "move"}, {"x", "0.5"}, {"y", 0.5}});
  send({{"t", "move"}, {"x", nullptr}, {"y", 0.5}});
  send({{"t", "down"}, {"y", 0.5}});
  EXPECT_EQ(trace(), std::vector<std::string>{});
}

TEST_F(DesktopInputTest, ButtonsPressDragAndRelease) {
  auto main = x11::monitorOrMain(display_, 0);
  ASSERT_TRUE(main);
  auto at = [&](double fx, double fy) {
    return "@" + std::to_string(main->x + static_cast<int>(fx * (main->width - 1) + 0.5)) + "," +
           std::to_string(main->y + static_cast<int>(fy * (main->height - 1) + 0.5));
  };
  struct Case {
    const char* name;
    Json b;
    std::string button, mask;
  };
  const Case cases[] = {
      {"primary", 0, "1", "{b1}"},        {"middle", 1, "2", "{b2}"},
      {"secondary", 2, "3", "{b3}"},      {"missing", nullptr, "1", "{b1}"},
      {"not a number", "2", "1", "{b1}"}, {"out of range", 9, "1", "{b1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    parkPointer();
    Json down = {{"t", "down"}, {"x", 0.25}, {"y", 0.25}};
    Json up = {{"t", "up"}, {"x", 0.5}, {"y", 0.5}};
    if (!c.b.is_null()) down["b"] = up["b"] = c.b;
    send(down);
    send({{"t", "move"}, {"x", 0.5}, {"y", 0.5}});
    send(up);
    send({{"t", "move"}, {"x", 0.25}, {"y", 0.25}});
    EXPECT_EQ(trace(),
              (std::vector<std::string>{at(0.25, 0.25), "+b" + c.button, at(0.5, 0.5) + c.mask,
                                        "-b" + c.button + c.mask, at(0.25, 0.25)}));
  }
}

TEST_F(DesktopInputTest, ReleaseLetsGoOfAHeldButton) {
  parkPointer();
  send({{"t", "down"}, {"x", 0.1}, {"y", 0.1}, {"b", 0}});
  send({{"t", "up"}, {"x", 0.1}, {"y", 0.1}, {"b", 2}});  // Not the held button.
  send({{"t", "release"}});
  auto lines = trace();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "+b1");
  EXPECT_EQ(lines[2], "-b1{b1}");
}

TEST_F(DesktopInputTest, WheelClicksCarryTheRemainder) {
  struct Case {
    const char* name;
    std::vector<Json> scrolls;
    std::vector<std::string> clicks;
  };
  const std::vector<std::string> twenty(20, "+b5");
  const Case cases[] = {
      {"one notch down", {{{"dy", 100}}}, {"+b5"}},
      {"up with carried remainder", {{{"dy", -250}}, {{"dy", -50}}}, {"+b4", "+b4", "+b4"}},
      {"halves add up", {{{"dy", 60}}, {{"dy", 60}}}, {"+b5"}},
      {"reversal drops the remainder", {{{"dy", 60}}, {{"dy", -60}}}, {}},
      {"horizontal", {{{"dx", 300}}, {{"dx", -100}}}, {"+b7", "+b7", "+b7", "+b6"}},
      {"both axes", {{{"dx", -100}, {"dy", 100}}}, {"+b5", "+b6"}},
      {"clamped", {{{"dy", 5000}}}, twenty},
      {"not numbers", {{{"dy", "100"}, {"dx", true}}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a carried remainder.
    process_ = std::make_unique<InputProcess>();
    ASSERT_TRUE(process_->readReport());
    for (Json scroll : c.scrolls) {
      scroll["t"] = "scroll";
      send(scroll);
    }
    std::vector<std::string> presses;
    for (const auto& line : trace()) {
      if (line.starts_with("+b")) presses.push_back(line);
    }
    EXPECT_EQ(presses, c.clicks);
  }
}

TEST_F(DesktopInputTest, KeysWithModifiers) {
  struct Case {
    const char* name;
    std::vector<Json> commands;
    std::vector<std::string> trace;
  };
  const Case cases[] = {
      {"plain letter", {{{"t", "key"}, {"k", "a"}}}, {"+a", "-a"}},
      {"modifiers in order, released in reverse",
       {{{"t", "key"}, {"k", "a"}, {"m", {"shift", "ctrl"}}}},
       {"+Control_L", "+Shift_L{ctrl}", "+A{shift+ctrl}", "-A{shift+ctrl}", "-Shift_L{shift+ctrl}",
        "-Control_L{ctrl}"}},
      {"cmd is super",
       {{{"t", "key"}, {"k", "a"}, {"m", {"cmd"}}}},
       {"+Super_L", "+a{super}", "-a{super}", "-Super_L{super}"}},
      {"unknown modifier names are skipped",
       {{{"t", "key"}, {"k", "1"}, {"m", {"alt", "hyper", 5, "Ctrl"}}}},
       {"+Alt_L", "+1{alt}", "-1{alt}", "-Alt_L{alt}"}},
      {"modifiers not in a list", {{{"t", "key"}, {"k", "a"}, {"m", "ctrl"}}}, {"+a", "-a"}},
      {"named keys",
       {{{"t", "key"}, {"k", "Enter"}},
        {{"t", "key"}, {"k", "Backspace"}},
        {{"t", "key"}, {"k", "Delete"}},
        {{"t", "key"}, {"k", "ArrowUp"}},
        {{"t", "key"}, {"k", "PageDown"}},
        {{"t", "key"}, {"k", "F5"}},
        {{"t", "key"}, {"k", " "}},
        {{"t", "key"}, {"k", "\\"}},
        {{"t", "key"}, {"k", "["}}},
       {"+Return", "-Return", "+BackSpace", "-BackSpace", "+Delete", "-Delete", "+Up", "-Up",
        "+Next", "-Next", "+F5", "-F5", "+space", "-space", "+backslash", "-backslash",
        "+bracketleft", "-bracketleft"}},
      {"names outside the table",
       {{{"t", "key"}, {"k", "A"}},
        {{"t", "key"}, {"k", "enter"}},
        {{"t", "key"}, {"k", 4}},
        {{"t", "key-down"}, {"k", "!"}}},
       {}},
      {"held shift is not pressed again",
       {{{"t", "key-down"}, {"k", "Shift"}},
        {{"t", "key"}, {"k", "a"}, {"m", {"shift"}}},
        {{"t", "release"}}},
       {"+Shift_L", "+A{shift}", "-A{shift}", "-Shift_L{shift}"}},
      {"release lets go of later keys first",
       {{{"t", "key-down"}, {"k", "Shift"}}, {{"t", "key-down"}, {"k", "a"}}, {{"t", "release"}}},
       {"+Shift_L", "+A{shift}", "-A{shift}", "-Shift_L{shift}"}},
      {"a held modifier is pressed once",
       {{{"t", "key-down"}, {"k", "Shift"}},
        {{"t", "key-down"}, {"k", "Shift"}},
        {{"t", "key-up"}, {"k", "Shift"}}},
       {"+Shift_L", "-Shift_L{shift}"}},
      {"a repeated key-down is one repeat",
       {{{"t", "key-down"}, {"k", "x"}},
        {{"t", "key-down"}, {"k", "x"}},
        {{"t", "key-up"}, {"k", "x"}}},
       {"+x", "-x", "+x", "-x"}},
      {"key-up of a key not held", {{{"t", "key-up"}, {"k", "x"}}}, {}},
      {"a tap of a held key keeps it held",
       {{{"t", "key-down"}, {"k", "x"}},
        {{"t", "key"}, {"k", "x"}},
        {{"t", "key-down"}, {"k", "Shift"}},
        {{"t", "key"}, {"k", "Shift"}},
        {{"t", "release"}}},
       {"+x", "-x", "+x", "+Shift_L", "-Shift_L{shift}", "-x"}},
      {"modifiers around a key-down only",
       {{{"t", "key-down"}, {"k", "b"}, {"m", {"ctrl"}}}, {{"t", "key-up"}, {"k", "b"}}},
       {"+Control_L", "+b{ctrl}", "-Control_L{ctrl}", "-b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& command : c.commands) send(command);
    EXPECT_EQ(trace(), c.trace);
  }
}

TEST_F(DesktopInputTest, PointerEventsCarryModifiers) {
  auto main = x11::monitorOrMain(display_, 0);
  ASSERT_TRUE(main);
  std::string origin = "@" + std::to_string(main->x) + "," + std::to_string(main->y);
  parkPointer();
  send({{"t", "move"}, {"x", 0}, {"y", 0}, {"m", {"alt"}}});
  EXPECT_EQ(trace(), (std::vector<std::string>{"+Alt_L", origin + "{alt}", "-Alt_L{alt}"}));

  send({{"t", "key-down"}, {"k", "Control"}});
  send({{"t", "scroll"}, {"dy", 100}, {"m", {"ctrl", "shift"}}});
  send({{"t", "key-up"}, {"k", "Control"}});
  EXPECT_EQ(trace(), (std::vector<std::string>{"+Control_L", "+Shift_L{ctrl}", "+b5{shift+ctrl}",
                                               "-b5{shift+ctrl}", "-Shift_L{shift+ctrl}",
                                               "-Control_L{ctrl}"}));
}

TEST_F(DesktopInputTest, AHeldKeyRepeatsOnlyWhenTheViewerRepeats) {
  KeyCode keycode = XKeysymToKeycode(display_, XK_x);
  auto repeats = [&] {
    XKeyboardState state;
    XGetKeyboardControl(display_, &state);
    return (state.auto_repeats[keycode / 8] >> (keycode % 8)) & 1;
  };
  int before = repeats();
  send({{"t", "key-down"}, {"k", "x"}});
  // Longer than any usual server repeat delay (660 ms by default).
  std::this_thread::sleep_for(900ms);
  EXPECT_EQ(trace(), std::vector<std::string>{"+x"});
  send({{"t", "key-down"}, {"k", "x"}});
  send({{"t", "release"}});
  EXPECT_EQ(trace(), (std::vector<std::string>{"-x", "+x", "-x"}));
  EXPECT_EQ(repeats(), before);
}

TEST_F(DesktopInputTest, LeavingReleasesEverythingHeld) {
  struct Case {
    const char* name;
    int signal;  // 0: standard input ends.
    int status;
  };
  const Case cases[] = {
      {"end of input", 0, 0},
      {"terminated", SIGTERM, 128 + SIGTERM},
      {"hung up", SIGHUP, 128 + SIGHUP},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    process_ = std::make_unique<InputProcess>();
    ASSERT_TRUE(process_->readReport());
    parkPointer();
    send({{"t", "key-down"}, {"k", "Control"}});
    send({{"t", "key-down"}, {"k", "b"}});
    send({{"t", "down"}, {"x", 0.3}, {"y", 0.3}, {"b", 2}});
    // Everything above has been posted once the marker arrives.
    auto held = trace();
    EXPECT_EQ(held.size(), 4u) << testing::PrintToString(held);
    if (c.signal) process_->signal(c.signal);
    std::vector<Json> reports;
    EXPECT_EQ(process_->finish(&reports), c.status);
    EXPECT_TRUE(reports.empty());
    process_.reset();

    std::vector<std::string> lines;
    for (const auto& event : window_->settle()) lines.push_back(traceOf(event));
    window_->clear();
    // The button first, then the keys, later ones first.
    EXPECT_EQ(lines, (std::vector<std::string>{"-b3{ctrl+b3}", "-b{ctrl}", "-Control_L{ctrl}"}));
    char keys[32];
    XQueryKeymap(display_, keys);
    for (char byte : keys) EXPECT_EQ(byte, 0) << "a key is still down";
    Window root, child;
    int rootX, rootY, x, y;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y,
                  &mask);
    EXPECT_EQ(mask & (Button1Mask | Button2Mask | Button3Mask), 0u);
  }
}

TEST_F(DesktopInputTest, TextArrivesIntactAndTheKeymapIsRestored) {
  int minKeycode, maxKeycode, perKeycode;
  XDisplayKeycodes(display_, &minKeycode, &maxKeycode);
  auto keymap = [&] {
    KeySym* map =
        XGetKeyboardMapping(display_, minKeycode, maxKeycode - minKeycode + 1, &perKeycode);
    std::vector<KeySym> copy(map, map + (maxKeycode - minKeycode + 1) * perKeycode);
    XFree(map);
    return copy;
  };
  auto before = keymap();
  const std::string texts[] = {
      "Hello, world!",
      "the quick brown fox jumps over the lazy dog 1",  // Three chunks.
      "Grüße aus Köln, ça va? naïve ÆØÅ",
      "Привет, мир",
      "日本語のテキストと中文",
      "emoji 😀👍🏽 and 🇩🇪 flags",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789 ~!@#$%^&*()_+{}|:\"<>?",
      "aaaa😀😀😀😀😀😀😀😀😀😀😀bbbb",  // Surrogate pairs across a chunk border.
      // More different characters than spare keycodes are used at once.
      "天地玄黃宇宙洪荒日月盈昃辰宿列張寒來暑往秋收冬藏閏餘成歲律呂調陽雲騰致雨露結為霜天地",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    send({{"t", "text"}, {"s", text}});
    std::string typed;
    for (const auto& event : untilMarker()) {
      if (event.kind == Kind::keyPress) typed += event.text;
    }
    EXPECT_EQ(typed, text);
  }
  // Spare keycodes are given back shortly after the last text.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (keymap() != before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(keymap(), before);
}

// The remote keymap set with setxkbmap for a test's span; the one before
// (rules, model, layout, variant, options) is set again afterwards.
class RemoteLayout {
 public:
  explicit RemoteLayout(const std::string& layout) {
    FILE* query = popen("setxkbmap -query", "r");
    char line[512];
    while (query && fgets(line, sizeof line, query)) {
      std::string text(line);
      auto colon = text.find(':');
      if (colon == std::string::npos) continue;
      std::string value = text.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t\n") + 1);
      before_[text.substr(0, colon)] = value;
    }
    if (query) pclose(query);
    ok_ = !before_["layout"].empty() && run("setxkbmap -layout " + layout);
  }
  ~RemoteLayout() {
    std::string command = "setxkbmap -option ''";
    for (const char* field : {"rules", "model", "layout", "variant", "options"}) {
      auto found = before_.find(field);
      if (found == before_.end() || found->second.empty()) continue;
      command += std::string(" -") + (std::string(field) == "options" ? "option" : field) + " '" +
                 found->second + "'";
    }
    EXPECT_TRUE(run(command)) << command;
  }
  bool ok() const { return ok_; }

 private:
  static bool run(const std::string& command) { return std::system(command.c_str()) == 0; }
  std::map<std::string, std::string> before_;
  bool ok_ = false;
};

// What a test must leave as it found it: the keymap, the keys down and the
// modifier state.
struct KeyboardSnapshot {
  std::vector<KeySym> keymap;
  std::array<char, 32> keysDown{};
  unsigned baseMods = 0, lockedMods = 0, group = 0;

  static KeyboardSnapshot take(Display* display) {
    KeyboardSnapshot s;
    int minKeycode, maxKeycode, perKeycode;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    KeySym* map =
        XGetKeyboardMapping(display, minKeycode, maxKeycode - minKeycode + 1, &perKeycode);
    s.keymap.assign(map, map + (maxKeycode - minKeycode + 1) * perKeycode);
    XFree(map);
    XQueryKeymap(display, s.keysDown.data());
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    s.baseMods = state.base_mods;
    s.lockedMods = state.locked_mods;
    s.group = state.group;
    return s;
  }
  bool operator==(const KeyboardSnapshot&) const = default;
};

// Waits until the spare keycodes are given back (shortly after the last
// text) and the keyboard is as in `before`.
void expectKeyboardAsBefore(Display* display, const KeyboardSnapshot& before) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!(KeyboardSnapshot::take(display) == before) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  auto after = KeyboardSnapshot::take(display);
  EXPECT_TRUE(after.keymap == before.keymap) << "the keymap changed";
  EXPECT_TRUE(after.keysDown == before.keysDown) << "keys down changed";
  EXPECT_EQ(after.baseMods, before.baseMods);
  EXPECT_EQ(after.lockedMods, before.lockedMods);
  EXPECT_EQ(after.group, before.group);
}

const char* const kRemoteLayouts[] = {"us", "de", "fr"};

TEST_F(DesktopInputTest, TextWithHeldShiftKeepsShiftOnEveryLayout) {
  for (const char* layout : kRemoteLayouts) {
    SCOPED_TRACE(layout);
    RemoteLayout remote(layout);
    ASSERT_TRUE(remote.ok());
    auto before = KeyboardSnapshot::take(display_);
    // As the viewer sends it: Shift travels as key-down/key-up, characters
    // as text whatever they need.
    send({{"t", "key-down"}, {"k", "Shift"}});
    send({{"t", "text"}, {"s", "MY_CONST"}});
    send({{"t", "text"}, {"s", "o"}});    // Needs no Shift: let go of for it only.
    send({{"t", "text"}, {"s", "::?"}});  // Shifted on every one of these layouts.
    send({{"t", "text"}, {"s", "[ä"}});   // AltGr on de and fr; a spare key on us.
    send({{"t", "key"}, {"k", "a"}});     // A tap keeps the held Shift.
    std::string typed;
    for (const auto& event : untilMarker()) {
      if (event.kind == Kind::keyPress) typed += event.text;
    }
    EXPECT_EQ(typed, "MY_CONSTo::?[äA");
    auto held = KeyboardSnapshot::take(display_);
    EXPECT_EQ(held.baseMods, before.baseMods | ShiftMask) << "Shift is still held";
    KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    EXPECT_TRUE((held.keysDown[shift / 8] >> (shift % 8)) & 1) << "Shift_L is still down";

    send({{"t", "key-up"}, {"k", "Shift"}});
    send({{"t", "text"}, {"s", "Foo::Bar"}});
    typed.clear();
    for (const auto& event : untilMarker()) {
      if (event.kind == Kind::keyPress) typed += event.text;
    }
    EXPECT_EQ(typed, "Foo::Bar");
    expectKeyboardAsBefore(display_, before);
  }
}

TEST_F(DesktopInputTest, KeyNamesTypeTheirKeysymAtItsLevelOnEveryLayout) {
  // Every character name of the key table types that very character,
  // whatever level (Shift, AltGr) it sits on in the remote keymap.
  const std::string names[] = {"a", "z", "q", "y", "m", "0", "1", "7", "8",  "9", "-",
                               "=", "[", "]", ";", "'", ",", ".", "/", "\\", "`", " "};
  for (const char* layout : kRemoteLayouts) {
    SCOPED_TRACE(layout);
    RemoteLayout remote(layout);
    ASSERT_TRUE(remote.ok());
    auto before = KeyboardSnapshot::take(display_);
    std::string expected;
    for (const auto& name : names) {
      send({{"t", "key"}, {"k", name}});
      expected += name;
    }
    std::string typed;
    for (const auto& event : untilMarker()) {
      if (event.kind == Kind::keyPress) typed += event.text;
    }
    EXPECT_EQ(typed, expected);

    // With a modifier asked for, the key comes at its level with it: a
    // shortcut such as Ctrl+[ on a German keymap is Ctrl+AltGr+8.
    send({{"t", "key"}, {"k", "["}, {"m", {"ctrl"}}});
    std::vector<RecordedEvent> presses;
    for (const auto& event : untilMarker()) {
      if (event.kind == Kind::keyPress) presses.push_back(event);
    }
    ASSERT_FALSE(presses.empty());
    EXPECT_EQ(presses.back().keysym, static_cast<KeySym>(XK_bracketleft));
    EXPECT_TRUE(presses.back().state & ControlMask);
    expectKeyboardAsBefore(display_, before);
  }
}

TEST_F(DesktopInputTest, TextTypesExactlyWhateverModifiersAreHeld) {
  const std::string text = "Foo::Bar MY_CONST @€{[]}\\ äöü";
  struct Case {
    const char* name;
    std::vector<const char*> held;
  };
  // Windows sends AltGr as Control+Alt: held by the viewer while it types.
  const Case cases[] = {
      {"nothing held", {}}, {"AltGr as Control and Alt", {"Control", "Alt"}}, {"Shift", {"Shift"}}};
  for (const char* layout : kRemoteLayouts) {
    RemoteLayout remote(layout);
    ASSERT_TRUE(remote.ok());
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(layout) + ": " + c.name);
      auto before = KeyboardSnapshot::take(display_);
      for (const char* key : c.held) send({{"t", "key-down"}, {"k", key}});
      untilMarker();
      auto held = KeyboardSnapshot::take(display_);
      send({{"t", "text"}, {"s", text}});
      std::string typed;
      for (const auto& event : untilMarker()) {
        if (event.kind == Kind::keyPress) typed += event.text;
      }
      EXPECT_EQ(typed, text);
      auto after = KeyboardSnapshot::take(display_);
      EXPECT_TRUE(after.keysDown == held.keysDown) << "the held keys are down as before";
      EXPECT_EQ(after.baseMods, held.baseMods);
      send({{"t", "release"}});
      untilMarker();
      expectKeyboardAsBefore(display_, before);
    }
  }
}

TEST_F(DesktopInputTest, MalformedLinesAreDroppedSilently) {
  parkPointer();
  const std::string lines[] = {
      "not json",
      "[1,2]",
      "{}",
      R"({"t":5})",
      R"({"t":"jump"})",
      R"({"t":"key"})",
      R"({"t":"text","s":5})",
      R"({"t":"text","s":""})",
      R"({"t":"scroll"})",
      R"({"t":"display","id":[1]})",
      "{\"t\":\"key\",\"k\":\"\xff\"}",
      R"({"t":"move","x":0.1,"y":)",
  };
  for (const auto& line : lines) process_->sendRaw(line);
  send({{"t", "key"}, {"k", "q"}});
  EXPECT_EQ(trace(), (std::vector<std::string>{"+q", "-q"}));
  std::vector<Json> reports;
  EXPECT_EQ(process_->finish(&reports), 0);
  EXPECT_TRUE(reports.empty());
  process_.reset();
}

TEST(DesktopInputFrame, FirstLineTellsWhetherInputCanBePosted) {
  InputProcess withDisplay;
  std::vector<Json> reports;
  EXPECT_EQ(withDisplay.finish(&reports), 0);
  EXPECT_EQ(reports, (std::vector<Json>{{{"type", "permissions"}, {"accessibility", true}}}));
}

TEST(DesktopInputFrame, WithoutADisplayOneErrorLineAndNothingElse) {
  const Json permissions = {{"type", "permissions"}, {"accessibility", false}};
  const Json error = {{"type", "error"},
                      {"reason", "accessibility"},
                      {"message", "没有辅助功能权限，鼠标键盘不会生效。"}};
  struct Case {
    const char* name;
    std::vector<Json> commands;
    std::vector<Json> reports;
  };
  const Case cases[] = {
      {"display alone needs no permission", {{{"t", "display"}, {"id", 3}}}, {permissions}},
      {"unknown commands are not input", {{{"t", "jump"}}}, {permissions}},
      {"one error however many commands",
       {{{"t", "display"}, {"id", 3}},
        {{"t", "move"}, {"x", 0.5}, {"y", 0.5}},
        {{"t", "key"}, {"k", "a"}},
        {{"t", "move"}, {"x", 0.5}, {"y", 0.5}},
        {{"t", "text"}, {"s", "secret"}},
        {{"t", "release"}}},
       {permissions, error}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InputProcess process(std::string{});  // No $DISPLAY.
    for (const auto& command : c.commands) process.send(command);
    std::vector<Json> reports;
    EXPECT_EQ(process.finish(&reports), 0);
    EXPECT_EQ(reports, c.reports);
  }
}

}  // namespace
}  // namespace vorn::test
