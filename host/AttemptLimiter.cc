/*
 * Token buckets of wrong credentials, one per peer address. bucket() creates or refills an
 * address's bucket, allowed() reads it, and failed() spends one token. An address with no entry is
 * allowed without one being created, so the table only holds addresses that have failed.
 */
#include "AttemptLimiter.h"

#include <algorithm>

namespace vorn::host {

AttemptLimiter::Bucket& AttemptLimiter::bucket(const std::string& address, int64_t nowUs) {
  // Full buckets say nothing; drop them when the table grows, so it stays small.
  if (buckets_.size() > 4096) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
      // A bucket that would be full by now is the same as a new one, so erasing it loses nothing.
      // Pruning only runs while the table holds more than 4096 entries.
      double refilled = it->second.left + perSecond_ * double(nowUs - it->second.at) / 1e6;
      it = refilled >= burst_ ? buckets_.erase(it) : std::next(it);
    }
  }
  // A new bucket starts full, with burst_ tokens.
  auto [it, added] = buckets_.try_emplace(address, Bucket{burst_, nowUs});
  Bucket& b = it->second;
  // Refill only when time has moved forward, so an equal or earlier nowUs never changes the
  // bucket. With the defaults, an empty bucket after 1.5 s holds 0 + 2 × 1.5 = 3.
  if (!added && nowUs > b.at) {
    b.left = std::min(burst_, b.left + perSecond_ * double(nowUs - b.at) / 1e6);
    b.at = nowUs;
  }
  return b;
}

bool AttemptLimiter::allowed(const std::string& address, int64_t nowUs) {
  if (buckets_.find(address) == buckets_.end()) return true;
  return bucket(address, nowUs).left >= 1;
}

void AttemptLimiter::failed(const std::string& address, int64_t nowUs) {
  Bucket& b = bucket(address, nowUs);
  // Clamped at 0, so failures while refused build no debt. With the defaults, five failures leave
  // 0, and allowed() is false until 0.5 s later, when the bucket is back to 1.
  b.left = std::max(0.0, b.left - 1);
}

}  // namespace vorn::host
