// The engine's video send path on its own: two engine peers in this process
// over 127.0.0.1, A sending busy 1080p pictures (noise that x264 cannot
// shrink, 30 a second) to B. Prints, per round, the packets A sent a second,
// the bitrate, and the CPU of A's send thread (appsrc → payloader → pacer →
// webrtcbin → SRTP → socket) in cores and in microseconds per packet, with
// its context switches per packet; then the medians.
//
//   build/bench/send_path_bench [rounds=3] [seconds=10]
#include "EnginePeers.h"
#include "NoisyPictures.h"
#include "vorn/rtc/PeerConnectionFactory.h"

#include <dirent.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vorn::rtc;
using namespace vorn::rtc::testing;
using namespace std::chrono_literals;

// One snapshot of a thread: user plus system CPU time in seconds, and voluntary plus involuntary
// context switches since the thread began. runRound subtracts a snapshot taken before the
// measuring window from one taken after it.
struct ThreadTimes {
  double cpuSeconds = 0;
  long switches = 0;
};

// The busiest of this process's "appsrc…" threads: the video chain's streaming thread.
ThreadTimes sendThread() {
  // Starts at zeros. With no /proc/self/task or no matching thread, the result stays zero, and so
  // does the round's CPU and switch difference.
  ThreadTimes busiest;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return busiest;
  const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  while (dirent* entry = readdir(dir)) {
    std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(task + "/comm");
    std::string name;
    // Entries whose comm cannot be read, or whose name does not begin with "appsrc", are skipped.
    if (!std::getline(comm, name) || name.rfind("appsrc", 0) != 0) continue;
    std::ifstream statFile(task + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), {});
    // The thread name in stat is in parentheses and may contain spaces, so splitting starts after
    // the last ')'. Skipping ") " makes f[0] field 3, so f[11] and f[12] are fields 14 and 15
    // (utime and stime, in clock ticks).
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    if (f.size() < 13) continue;
    ThreadTimes t;
    // Ticks become seconds, for example 250 + 50 ticks at 100 Hz gives 3.0 s.
    t.cpuSeconds = (std::stod(f[11]) + std::stod(f[12])) / hz;
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        t.switches += std::stol(line.substr(line.find(':') + 1));
    }
    // Keeps the thread with the most CPU so far; with ">=", a tie goes to the later entry.
    if (t.cpuSeconds >= busiest.cpuSeconds) busiest = t;
  }
  closedir(dir);
  return busiest;
}

// Reads the named counter from A's first video outbound-rtp entry. It gives 0 when there is no
// such entry or no such value. The counters are cumulative, so runRound takes their difference
// over the window.
double outbound(Peers& peers, const char* name) {
  for (auto& [id, s] : peers.statsOf(*peers.a).statistics)
    if (s.type == "outbound-rtp" && s.values.value("kind", "") == "video")
      return s.values.value(name, 0.0);
  return 0;
}

struct Round {
  double packetsPerSecond, mbps, cores, usPerPacket, switchesPerPacket;
};

// Gives nothing when the transceiver cannot be added, negotiation fails, the relay does not
// connect within 10 s, or no packet was sent in the window.
std::optional<Round> runRound(int seconds) {
  auto factory =
      VornMakePeerConnectionFactory(std::make_shared<DefaultVideoEncoderFactory>(),
                                    std::make_shared<DefaultVideoDecoderFactory>(), nullptr);
  Peers peers(factory);
  auto source = factory->videoSource(true);
  if (!peers.a->addTransceiver(factory->videoTrack(source, "screen"),
                               {RtpTransceiverDirection::SendOnly, {"vorn-video"}}))
    return std::nullopt;
  // Declared after peers, so it is destroyed before them and pictures keep coming until the round
  // ends.
  bench::NoisyPictures noise(source, 8, 42);
  if (!peers.negotiate() || !waitUntil([&] { return peers.relayA->connected(); }, 10s))
    return std::nullopt;
  // This warm-up stays outside the measured window.
  std::this_thread::sleep_for(4s);  // The estimate climbs meanwhile.
  ThreadTimes before = sendThread();
  double packets0 = outbound(peers, "packetsSent"), bytes0 = outbound(peers, "bytesSent");
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  ThreadTimes after = sendThread();
  double packets = outbound(peers, "packetsSent") - packets0;
  double bytes = outbound(peers, "bytesSent") - bytes0;
  // Divides by the real elapsed time rather than by `seconds`, so a late wake-up from the sleep
  // does not inflate the rates.
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  peers.a->close();
  peers.b->close();
  // Stops the per-packet figures from dividing by zero.
  if (packets <= 0) return std::nullopt;
  double cpu = after.cpuSeconds - before.cpuSeconds;
  // For example, 30000 packets and 36000000 bytes over 10 s with 2.5 s of CPU give 3000 packets/s,
  // 28.8 Mbit/s, 0.25 cores and 83.3 us per packet.
  return Round{packets / wall, bytes * 8 / wall / 1e6, cpu / wall, cpu * 1e6 / packets,
               static_cast<double>(after.switches - before.switches) / packets};
}

// Takes its own copy to sort. An even count averages the middle two ({1,3,5,7} gives 4), and an
// empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty()      ? 0
         : v.size() % 2 ? v[v.size() / 2]
                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument parses as 0 and is raised to 1.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  std::printf("video send path, busy 1080p at 30 fps over loopback, %d s per round\n", seconds);
  std::printf("%-7s %10s %8s %10s %10s %12s\n", "round", "packets/s", "Mbit/s", "cores",
              "us/packet", "switches/pkt");
  std::vector<Round> all;
  for (int r = 1; r <= rounds; ++r) {
    auto round = runRound(seconds);
    // A failed round is printed but kept out of the medians.
    if (!round) {
      std::printf("%-7d failed (no connection or nothing sent)\n", r);
      continue;
    }
    all.push_back(*round);
    std::printf("%-7d %10.0f %8.2f %10.3f %10.1f %12.2f\n", r, round->packetsPerSecond, round->mbps,
                round->cores, round->usPerPacket, round->switchesPerPacket);
  }
  // Exits with 1 only when every round failed.
  if (all.empty()) return 1;
  // Takes a pointer to a Round member, such as &Round::mbps, and returns that column's median over
  // the rounds that succeeded.
  auto of = [&](double Round::*field) {
    std::vector<double> v;
    for (auto& r : all) v.push_back(r.*field);
    return median(v);
  };
  std::printf("%-7s %10.0f %8.2f %10.3f %10.1f %12.2f\n", "median", of(&Round::packetsPerSecond),
              of(&Round::mbps), of(&Round::cores), of(&Round::usPerPacket),
              of(&Round::switchesPerPacket));
  return 0;
}
