// Two engine peers in network namespaces of the test's own, joined by a veth
// pair whose sending side gets a 2 Mbit/s token bucket with a deep queue,
// then no limit, then 3 % random loss. The video must follow: under the link
// within 5 s without building a queue, back at the ceiling within 10 s of
// the limit going, and not collapsing under random loss. Traffic never leaves
// the two namespaces; they are removed also when a check fails.
#include "vorn/json_line.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int64_t kCeilingBps = 3'000'000;
constexpr int64_t kLinkBps = 2'000'000;

// Runs a command without a shell; the exit status.
int run(const std::vector<std::string>& argv, std::string* output = nullptr) {
  int out[2];
  if (pipe(out) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(out[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0)
    if (output) output->append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two namespaces and the veth pair between them; gone when this is.
class Link {
 public:
  Link()
      : sender_("vornbwe" + std::to_string(getpid()) + "s"),
        receiver_("vornbwe" + std::to_string(getpid()) + "r") {}
  ~Link() {
    run({"ip", "netns", "del", sender_});
    run({"ip", "netns", "del", receiver_});
  }
  bool create() {
    return run({"ip", "netns", "add", sender_}) == 0 &&
           run({"ip", "netns", "add", receiver_}) == 0 &&
           // IPv4 only: a link-local IPv6 address still being checked for
           // duplicates when a peer gathers can leave it without candidates.
           noIpv6(sender_) && noIpv6(receiver_) &&
           run({"ip", "link", "add", "vbs", "netns", sender_, "type", "veth", "peer", "name", "vbr",
                "netns", receiver_}) == 0 &&
           in(sender_, {"ip", "addr", "add", "10.77.0.1/30", "dev", "vbs"}) &&
           in(receiver_, {"ip", "addr", "add", "10.77.0.2/30", "dev", "vbr"}) &&
           in(sender_, {"ip", "link", "set", "vbs", "up"}) &&
           in(receiver_, {"ip", "link", "set", "vbr", "up"}) &&
           in(sender_, {"ip", "link", "set", "lo", "up"}) &&
           in(receiver_, {"ip", "link", "set", "lo", "up"}) &&
           // A peer gathers candidates only on interfaces that are running
           // (libnice skips the others), and a veth end becomes so a moment
           // after both ends were set up: up to half a second later on a busy
           // machine.
           runningWithin(sender_, "vbs", 10s) && runningWithin(receiver_, "vbr", 10s);
  }
  // A token bucket at the rate with a queue of four seconds.
  bool limit(int64_t bps) {
    return in(sender_, {"tc", "qdisc", "replace", "dev", "vbs", "root", "tbf", "rate",
                        std::to_string(bps / 1000) + "kbit", "burst", "16kb", "limit",
                        std::to_string(bps / 8 * 4)});
  }
  bool unlimit() { return in(sender_, {"tc", "qdisc", "del", "dev", "vbs", "root"}); }
  bool loss(int percent) {
    return in(sender_, {"nft", "add", "table", "inet", "vornbwe"}) &&
           in(sender_, {"nft", "add", "chain", "inet", "vornbwe", "out",
                        "{ type filter hook output priority 0; }"}) &&
           in(sender_,
              {"nft", "add", "rule", "inet", "vornbwe", "out", "oifname", "vbs", "meta", "l4proto",
               "udp", "numgen", "random", "mod", "100", "<", std::to_string(percent), "drop"});
  }
  // Bytes waiting in the bottleneck's queue.
  int64_t backlogBytes() {
    std::string out;
    run({"ip", "netns", "exec", sender_, "tc", "-s", "qdisc", "show", "dev", "vbs"}, &out);
    auto at = out.find("backlog ");
    if (at == std::string::npos) return 0;
    return std::atoll(out.c_str() + at + 8);
  }
  const std::string& sender() const { return sender_; }
  const std::string& receiver() const { return receiver_; }

 private:
  bool noIpv6(const std::string& ns) {
    return in(ns, {"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"}) &&
           in(ns, {"sysctl", "-qw", "net.ipv6.conf.default.disable_ipv6=1"});
  }
  // Operationally up: what the kernel reports as IFF_RUNNING.
  bool runningWithin(const std::string& ns, const std::string& device,
                     std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      std::string out;
      run({"ip", "-n", ns, "-o", "link", "show", "dev", device}, &out);
      if (out.find(" state UP ") != std::string::npos) return true;
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
  }
  bool in(const std::string& ns, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    return run(argv) == 0;
  }
  std::string sender_, receiver_;
};

// A peer program in a namespace, spoken to over its stdin/stdout.
class Peer {
 public:
  Peer(const std::string& ns, std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<std::string> argv{"ip", "netns", "exec", ns, VORN_BWE_PEER};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> raw;
      for (auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
      raw.push_back(nullptr);
      execvp(raw[0], raw.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Peer() {
    stop();
    if (output_ >= 0) close(output_);
  }
  // Ends the peer: end of input makes it close and exit; after five seconds
  // it is killed. Its output then ends too.
  void stop() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (input_ >= 0) close(input_);
      input_ = -1;
    }
    if (pid_ > 0) {
      for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(100ms);
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
      }
    }
  }
  void send(const std::string& line) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (input_ >= 0) vorn::JsonLine::writeAll(input_, line + "\n");
  }
  int output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  std::mutex mutex_;
};

struct Sample {
  double t = 0;
  int64_t availableBps = 0;
  int64_t bytesSent = 0;
  int64_t sendBps = 0;  // Over the last second.
  double queueMs = 0;
  std::string phase;
};

TEST(CongestionControl, FollowsABottleneckItsRemovalAndRandomLoss) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  signal(SIGPIPE, SIG_IGN);  // A peer that died must fail the checks, not end the test.
  Link link;
  ASSERT_TRUE(link.create()) << "cannot make the namespaces and the veth pair";

  std::unique_ptr<Peer> senderPeer, receiverPeer;
  std::thread fromSender, fromReceiver;
  std::mutex mutex;
  std::vector<Sample> samples;
  std::string phase = "open";
  std::condition_variable connectedChanged;
  bool connected = false;  // Under mutex.
  auto pump = [&](Peer& from, Peer& to, bool stats) {
    vorn::JsonLine::LineReader reader(from.output());
    while (auto line = reader.next()) {
      // VORN_BWE_TRACE=1 shows the signalling and statistics lines.
      if (std::getenv("VORN_BWE_TRACE")) std::fprintf(stderr, "%.160s\n", line->c_str());
      auto message = vorn::JsonLine::parseObject(*line);
      if (!message) continue;
      if (message->contains("connected")) {
        std::lock_guard<std::mutex> guard(mutex);
        connected = true;
        connectedChanged.notify_all();
      } else if (stats && message->contains("t")) {
        Sample sample;
        sample.t = message->value("t", 0.0);
        sample.availableBps = static_cast<int64_t>(message->value("available", 0.0));
        sample.bytesSent = static_cast<int64_t>(message->value("bytesSent", 0.0));
        std::lock_guard<std::mutex> guard(mutex);
        sample.phase = phase;
        samples.push_back(sample);
      } else {
        to.send(*line);
      }
    }
  };
  auto end = [&] {
    if (senderPeer) senderPeer->stop();
    if (receiverPeer) receiverPeer->stop();
    if (fromSender.joinable()) fromSender.join();
    if (fromReceiver.joinable()) fromReceiver.join();
  };
  senderPeer = std::make_unique<Peer>(
      link.sender(), std::vector<std::string>{"send", std::to_string(kCeilingBps / 1000)});
  receiverPeer = std::make_unique<Peer>(
      link.receiver(),
      std::vector<std::string>{"receive", "0",
                               "x-google-min-bitrate=100;x-google-start-bitrate=2500;"
                               "x-google-max-bitrate=" +
                                   std::to_string(kCeilingBps / 1000)});
  fromSender = std::thread([&] { pump(*senderPeer, *receiverPeer, true); });
  fromReceiver = std::thread([&] { pump(*receiverPeer, *senderPeer, false); });
  // On a loaded machine the peers take a while: GStreamer starting, the
  // sender waiting for its encoder's first caps before it offers, the answerer
  // building its receiving side before it answers and only then gathering.
  // Ten seconds were seen to pass before the answerer had answered.
  bool wasConnected = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    wasConnected = connectedChanged.wait_for(lock, 60s, [&] { return connected; });
  }

  auto waitFor = [&](std::chrono::milliseconds d) {
    auto end = Clock::now() + d;
    while (Clock::now() < end) {
      int64_t backlog = link.backlogBytes();
      {
        std::lock_guard<std::mutex> guard(mutex);
        if (!samples.empty()) samples.back().queueMs = backlog * 8.0 * 1000.0 / kLinkBps;
      }
      std::this_thread::sleep_for(100ms);
    }
  };
  auto setPhase = [&](const char* name) {
    std::lock_guard<std::mutex> guard(mutex);
    phase = name;
    return samples.empty() ? 0.0 : samples.back().t;
  };

  double limitAt = 0, liftAt = 0, lossAt = 0, endAt = 0;
  bool shaped = false;
  if (wasConnected) {
    waitFor(6s);
    limitAt = setPhase("2 Mbit/s");
    shaped = link.limit(kLinkBps);
    waitFor(12s);
    liftAt = setPhase("open");
    shaped = link.unlimit() && shaped;
    waitFor(12s);
    lossAt = setPhase("3 % loss");
    shaped = link.loss(3) && shaped;
    waitFor(10s);
    endAt = setPhase("end");
  }
  // The peers end; their output closes and the pumps return.
  end();
  ASSERT_TRUE(wasConnected) << "the peers never connected";
  ASSERT_TRUE(shaped) << "tc/nft could not shape the link";

  // Send rate over the last second of each sample.
  for (size_t i = 0; i < samples.size(); ++i) {
    size_t j = i;
    while (j > 0 && samples[i].t - samples[j - 1].t <= 1.0) --j;
    double span = samples[i].t - samples[j].t;
    if (span > 0.5)
      samples[i].sendBps =
          static_cast<int64_t>((samples[i].bytesSent - samples[j].bytesSent) * 8 / span);
  }
  // The figure: estimate (#) and send rate (*) against time, 100 kbit/s a column.
  std::printf("\n   t  phase       estimate  sending   queue\n");
  for (auto& s : samples) {
    if (static_cast<int>(s.t * 4) % 2) continue;  // Every half second.
    std::string bar(static_cast<size_t>(std::min<int64_t>(s.availableBps, 4'000'000) / 100'000),
                    '#');
    size_t mark = static_cast<size_t>(std::min<int64_t>(s.sendBps, 4'000'000) / 100'000);
    if (bar.size() <= mark) bar.resize(mark + 1, ' ');
    bar[mark] = '*';
    std::printf("%5.1f  %-9s %6.2f M  %6.2f M  %4.0f ms |%s\n", s.t, s.phase.c_str(),
                s.availableBps / 1e6, s.sendBps / 1e6, s.queueMs, bar.c_str());
  }
  std::fflush(stdout);

  auto during = [&](double from, double to) {
    std::vector<Sample> out;
    for (auto& s : samples)
      if (s.t >= from && s.t < to) out.push_back(s);
    return out;
  };
  // Under the bottleneck: settled below it within 5 s, on average below the
  // link and most of the time with no queue there. On a loaded machine the
  // bottleneck's first queue may still be draining after 5 s (a queue that
  // stands still shows no delay growth), and an encoder short of CPU makes
  // less than the rate, so probes ask whether the link widened; each queues
  // there for a moment, never like a full router queue.
  auto limited = during(limitAt + 5, liftAt);
  ASSERT_FALSE(limited.empty());
  double mean = 0;
  std::vector<double> queues;
  for (auto& s : limited) {
    mean += static_cast<double>(s.sendBps) / static_cast<double>(limited.size());
    EXPECT_LT(s.queueMs, 300) << "at " << s.t;
    queues.push_back(s.queueMs);
  }
  EXPECT_LT(mean, kLinkBps);
  std::nth_element(queues.begin(), queues.begin() + queues.size() / 2, queues.end());
  EXPECT_LT(queues[queues.size() / 2], 20) << "the median queue under the bottleneck";
  // The limit gone: back at the ceiling within 10 s.
  auto lifted = during(liftAt, liftAt + 10);
  bool atCeiling = false;
  for (auto& s : lifted)
    atCeiling = atCeiling ||
                (s.availableBps >= kCeilingBps * 95 / 100 && s.sendBps >= kCeilingBps * 75 / 100);
  EXPECT_TRUE(atCeiling) << "no return to the ceiling within 10 s";
  // Random loss alone: the rate stays above half the link.
  auto lossy = during(lossAt + 1, endAt);
  ASSERT_FALSE(lossy.empty());
  for (auto& s : lossy) EXPECT_GE(s.sendBps, kLinkBps / 2) << "at " << s.t;
}

}  // namespace
