// Wrong credentials, counted per peer address: a few are free, then the
// address is refused until its allowance refills (a token bucket).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace vorn::host {

class AttemptLimiter {
 public:
  // `burst` wrong attempts at once, then `perSecond` more each second.
  AttemptLimiter(double burst = 5, double perSecond = 2) : burst_(burst), perSecond_(perSecond) {}

  // False while the address has used up its allowance: refuse it without looking at what it sent.
  bool allowed(const std::string& address, int64_t nowUs);
  // A wrong credential from the address.
  void failed(const std::string& address, int64_t nowUs);

 private:
  struct Bucket {
    double left;
    int64_t at;
  };
  Bucket& bucket(const std::string& address, int64_t nowUs);

  double burst_, perSecond_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace vorn::host
