// Prints the estimator's time series against a simulated bottleneck: the
// target rate and the queueing delay it causes, every 500 ms.
//   2 Mbit/s bottleneck for 15 s, lifted for 15 s, then 3 % random loss for 15 s.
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
  return 0;
}
