// The order of data-channel messages across channels: what waits for what,
// what goes at once, and that a gate that never reports holds nothing back for
// long. Channels are plain names here; handing on only records.
#include "ChannelSendOrder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include <string>
#include <thread>
#include <vector>

namespace vorn::rtc {
namespace {

using namespace std::chrono_literals;

const int inputChannel = 0, auxChannel = 0, moveChannel = 0;
const void* const input = &inputChannel;
const void* const aux = &auxChannel;
const void* const move = &moveChannel;

struct Fixture {
  SerialQueue timers{"vorn.test.timers"};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ChannelSendOrder> order = std::make_shared<ChannelSendOrder>(timers);
  std::vector<std::string> handedOn;  // Only touched on the test's thread here.

  Fixture() { timers.useClock(clock); }
  // A message that its gate will report (or not, `reported`).
  void send(const void* channel, const std::string& name, bool reported = true) {
    order->submit(channel, [this, name, reported] {
      handedOn.push_back(name);
      return reported;
    });
  }
};

TEST(ChannelSendOrder, AMessageIsHandedOnAtOnceOnTheSendersThreadWhenNothingIsUnderWay) {
  Fixture f;
  std::thread::id where;
  f.order->submit(input, [&] {
    where = std::this_thread::get_id();
    return true;
  });
  EXPECT_EQ(where, std::this_thread::get_id());
  EXPECT_EQ(f.order->waiting(), 0u);
}

TEST(ChannelSendOrder, MessagesForAnotherChannelWaitUntilTheOnesUnderWayPassedTheirGate) {
  struct Case {
    const char* what;
    std::vector<std::pair<const void*, std::string>> sent;
    // After each gate report of the channel under way: what has been handed on.
    std::vector<std::vector<std::string>> afterPassing;
  };
  const std::vector<Case> cases = {
      {"the same channel follows at once",
       {{input, "i1"}, {input, "i2"}, {input, "i3"}},
       {{"i1", "i2", "i3"}}},
      {"another channel waits for the one before it",
       {{aux, "cursor-image"}, {input, "pong"}},
       {{"cursor-image"}, {"cursor-image", "pong"}}},
      {"it waits for every message of the channel under way",
       {{aux, "a1"}, {aux, "a2"}, {move, "pong"}, {input, "i1"}},
       {{"a1", "a2"}, {"a1", "a2"}, {"a1", "a2", "pong"}, {"a1", "a2", "pong", "i1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    for (auto& [channel, name] : c.sent) f.send(channel, name);
    EXPECT_EQ(f.handedOn, c.afterPassing[0]);
    // The gate reports each message in the order they were handed on.
    for (size_t i = 1; i < c.afterPassing.size(); ++i) {
      const std::string& passing = f.handedOn[i - 1];
      const void* channel = nullptr;
      for (auto& [ch, name] : c.sent)
        if (name == passing) channel = ch;
      f.order->passed(channel);
      EXPECT_EQ(f.handedOn, c.afterPassing[i]);
    }
  }
}

TEST(ChannelSendOrder, WhatNoGateWillReportHoldsNothingBack) {
  Fixture f;
  f.send(input, "to a closed channel", false);
  f.send(aux, "next");
  EXPECT_EQ(f.handedOn, (std::vector<std::string>{"to a closed channel", "next"}));
}

TEST(ChannelSendOrder, ReportsOfOtherChannelsOrOfMessagesNotOursAreIgnored) {
  Fixture f;
  f.send(aux, "a1");
  f.send(input, "i1");
  f.order->passed(move);   // Not under way.
  f.order->passed(input);  // Not handed on yet.
  EXPECT_EQ(f.handedOn, (std::vector<std::string>{"a1"}));
  f.order->passed(aux);
  EXPECT_EQ(f.handedOn, (std::vector<std::string>{"a1", "i1"}));
}

TEST(ChannelSendOrder, AGateThatNeverReportsStopsHoldingTheOthersBackAfterItsLimit) {
  Fixture f;
  f.send(aux, "flushed with its connection");
  f.send(input, "pong");
  f.send(input, "pong 2");
  f.clock->advance(ChannelSendOrder::kGateLimit - 1ms);
  EXPECT_EQ(f.order->waiting(), 2u);
  f.clock->advance(1ms);
  EXPECT_EQ(f.order->waiting(), 0u);
  // The messages after it go on as before: a report for them lets the next channel go.
  f.send(move, "move pong");
  EXPECT_EQ(f.order->waiting(), 1u);
  f.order->passed(input);
  f.order->passed(input);
  EXPECT_EQ(f.order->waiting(), 0u);
}

TEST(ChannelSendOrder, ReportsFromManyGateThreadsLoseNoMessage) {
  Fixture f;
  std::mutex mutex;
  std::vector<std::string> handedOn;
  std::vector<std::thread> gates;
  const void* channels[] = {input, aux, move};
  // Each gate reports from a thread of its own, as the appsrc threads do.
  for (int i = 0; i < 300; ++i) {
    const void* channel = channels[i % 3];
    f.order->submit(channel, [&, channel, i] {
      std::lock_guard<std::mutex> guard(mutex);
      handedOn.push_back(std::to_string(i));
      gates.emplace_back([&f, channel] { f.order->passed(channel); });
      return true;
    });
  }
  // Joins the gate threads until every message was handed on and no gate
  // thread is left (a generous limit keeps a lost message from hanging the test).
  auto limit = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    std::vector<std::thread> done;
    {
      std::lock_guard<std::mutex> guard(mutex);
      done.swap(gates);
      if (done.empty() && (handedOn.size() == 300 || std::chrono::steady_clock::now() > limit))
        break;
    }
    for (auto& t : done) t.join();
    std::this_thread::yield();
  }
  EXPECT_EQ(f.order->waiting(), 0u);
  ASSERT_EQ(handedOn.size(), 300u);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(handedOn[i], std::to_string(i));
}

}  // namespace
}  // namespace vorn::rtc
