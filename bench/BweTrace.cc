// Prints the estimator's time series against a simulated bottleneck: the
// target rate and the queueing delay it causes, every 500 ms.
//   2 Mbit/s bottleneck for 15 s, lifted for 15 s, then 3 % random loss for 15 s.
// Then the climb back to a 20 Mbit/s ceiling after a bottleneck goes while the
// pictures stay small (probes measure the path), and while the encoder makes
// only part of the rate.
#include "BandwidthEstimator.h"
#include "LinkSimulator.h"

#include <cstdio>

using namespace vorn::rtc::bwe;

int main() {
  BandwidthEstimator estimator({100'000, 4'000'000, 6'000'000});
  LinkSimulator link(2'000'000);
  std::printf("%6s %10s %9s  %s\n", "t [s]", "target", "queue", "phase");
  auto print = [](const std::vector<LinkSample>& samples, const char* phase) {
    for (size_t i = 0; i < samples.size(); i += 5) {
      std::printf("%6.1f %7.0f kb %6.1f ms  %s\n", samples[i].seconds,
                  samples[i].targetBps / 1000.0, samples[i].queueMs, phase);
    }
  };
  print(link.run(estimator, 15), "2 Mbit/s bottleneck");
  link.setCapacity(100'000'000);
  print(link.run(estimator, 15), "no bottleneck");
  link.setCapacity(10'000'000);
  link.setLoss(0.03);
  print(link.run(estimator, 15), "10 Mbit/s, 3 % loss");

  BandwidthEstimator small({1'000'000, 3'000'000, 20'000'000});
  LinkSimulator smallLink(2'000'000);
  smallLink.run(small, 15);
  smallLink.setCapacity(1'000'000'000);
  smallLink.setSenderLimit(600'000);
  int probesBefore = smallLink.probes();
  auto samples = smallLink.run(small, 10);
  double reached = -1;
  for (const auto& sample : samples)
    if (sample.targetBps >= 20'000'000) {
      reached = sample.seconds - samples.front().seconds;
      break;
    }
  std::printf(
      "small steady pictures (600 kbit/s) after a 2 Mbit/s bottleneck goes: 20000 kb "
      "reached after %.1f s with %d probes (goal: within a few seconds)\n",
      reached, smallLink.probes() - probesBefore);

  // Busy pictures that stay small after the bottleneck goes: the encoder
  // makes a share of the rate, filling it under the bottleneck.
  for (double share : {0.67, 0.8, 1.0}) {
    BandwidthEstimator busy({1'000'000, 3'000'000, 20'000'000});
    LinkSimulator busyLink(2'000'000);
    busyLink.run(busy, 15);
    busyLink.setCapacity(1'000'000'000);
    busyLink.setSenderShare(share);
    auto climb = busyLink.run(busy, 15);
    auto at = [&](int64_t bps) {
      for (const auto& sample : climb)
        if (sample.targetBps >= bps) return sample.seconds - climb.front().seconds;
      return -1.0;
    };
    std::printf(
        "encoder making %.0f %% of the rate after a 2 Mbit/s bottleneck goes: past 3000 kb after "
        "%.1f s, 20000 kb after %.1f s (goals: 3 s, 8 s)\n",
        share * 100, at(3'000'000), at(20'000'000));
  }
  return 0;
}
