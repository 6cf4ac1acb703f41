/*
 * Picks a STUN server by sending a binding request to every resolved server at once and taking the
 * first one whose matching response comes back. start runs the work on a detached thread, and wait
 * blocks for the result up to a limit. settle records only its first result. When no response
 * arrives before the deadline, the first server that resolved is chosen with its flag set to
 * false. With fewer than two servers, or none that resolve, no request is sent.
 */
#include "StunChoice.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <random>
#include <thread>

namespace vorn::rtc {

namespace {

using Clock = std::chrono::steady_clock;
// The STUN magic cookie. It is written into bytes 4 to 7 of each request and required in each
// response.
constexpr uint32_t kMagicCookie = 0x2112A442;

// A resolved server: its socket address, the numeric text of that address, and the transaction id
// that its response must echo.
struct Target {
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string numeric;
  std::array<uint8_t, 12> transaction{};
};

// Only the first getaddrinfo result is used, and it may be IPv4 or IPv6. Resolution fails when the
// lookup fails or the address cannot be written as numeric text.
std::optional<Target> resolve(const StunEndpoint& endpoint) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(endpoint.host.c_str(), std::to_string(endpoint.port).c_str(), &hints, &found) !=
          0 ||
      !found)
    return std::nullopt;
  Target target;
  std::memcpy(&target.address, found->ai_addr, found->ai_addrlen);
  target.length = found->ai_addrlen;
  char text[INET6_ADDRSTRLEN] = {};
  if (getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0,
                  NI_NUMERICHOST) != 0)
    text[0] = 0;
  target.numeric = text;
  freeaddrinfo(found);
  if (target.numeric.empty()) return std::nullopt;
  return target;
}

// Compares the family, port and address. Any family other than IPv4 is compared as IPv6. A reply
// from another address or port matches no server.
bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    auto& x = reinterpret_cast<const sockaddr_in&>(a);
    auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  auto& x = reinterpret_cast<const sockaddr_in6&>(a);
  auto& y = reinterpret_cast<const sockaddr_in6&>(b);
  return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, 16) == 0;
}

// A binding request without attributes (RFC 5389).
std::array<uint8_t, 20> bindingRequest(const std::array<uint8_t, 12>& transaction) {
  // The message type is binding request (0x0001). The length stays zero because there are no
  // attributes, and the cookie is in network byte order.
  std::array<uint8_t, 20> message{};
  message[0] = 0x00;
  message[1] = 0x01;
  uint32_t cookie = htonl(kMagicCookie);
  std::memcpy(&message[4], &cookie, 4);
  std::memcpy(&message[8], transaction.data(), 12);
  return message;
}

// A binding success response to `transaction`.
bool answers(const uint8_t* data, size_t size, const std::array<uint8_t, 12>& transaction) {
  // Requires the binding success type (0x0101), the cookie and the same transaction id. No
  // attributes are read.
  if (size < 20 || data[0] != 0x01 || data[1] != 0x01) return false;
  uint32_t cookie;
  std::memcpy(&cookie, data + 4, 4);
  return ntohl(cookie) == kMagicCookie && std::memcmp(data + 8, transaction.data(), 12) == 0;
}

}  // namespace

std::shared_ptr<StunChoice> StunChoice::start(std::vector<StunEndpoint> servers,
                                              std::chrono::milliseconds deadline) {
  auto choice = std::make_shared<StunChoice>();
  // The thread holds a shared pointer, so the object lives until run settles even when the caller
  // has dropped it.
  std::thread([choice, servers = std::move(servers), deadline]() mutable {
    choice->run(std::move(servers), deadline);
  }).detach();
  return choice;
}

// Only the first call takes effect. The waiters are woken after the lock is released.
void StunChoice::settle(std::optional<Chosen> chosen) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (done_) return;
    done_ = true;
    chosen_ = std::move(chosen);
  }
  settled_.notify_all();
}

// Returns nullopt when the limit passes before settle; after settle, every call returns the same
// result.
std::optional<StunChoice::Chosen> StunChoice::wait(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  settled_.wait_for(lock, limit, [this] { return done_; });
  return chosen_;
}

void StunChoice::run(std::vector<StunEndpoint> servers, std::chrono::milliseconds deadline) {
  auto end = Clock::now() + deadline;
  std::vector<std::optional<Target>> targets;
  std::optional<Chosen> fallback;
  std::random_device entropy;
  for (size_t i = 0; i < servers.size(); ++i) {
    targets.push_back(resolve(servers[i]));
    if (!targets.back()) continue;
    // Each server gets its own random 12-byte id, one byte at a time from random_device.
    for (auto& byte : targets.back()->transaction) byte = static_cast<uint8_t>(entropy());
    if (!fallback) fallback = Chosen{targets.back()->numeric, servers[i].port, i, false};
  }
  // With one server, or with none that resolved, the result is known without sending anything.
  if (servers.size() < 2 || !fallback) return settle(fallback);

  // Either socket may fail to open (-1). Servers of that family are then skipped, and poll ignores
  // the negative descriptor.
  int v4 = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int v6 = socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  auto send = [&] {
    for (auto& target : targets) {
      if (!target) continue;
      int fd = target->address.ss_family == AF_INET6 ? v6 : v4;
      if (fd < 0) continue;
      auto message = bindingRequest(target->transaction);
      sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&target->address), target->length);
    }
  };
  // Requests again after 250 ms and 750 ms, as a lost packet is likelier than a slow server.
  std::vector<Clock::time_point> sends{Clock::now(), Clock::now() + std::chrono::milliseconds(250),
                                       Clock::now() + std::chrono::milliseconds(750)};
  size_t sent = 0;
  std::optional<Chosen> chosen;
  while (!chosen && Clock::now() < end) {
    if (sent < sends.size() && Clock::now() >= sends[sent]) {
      send();
      ++sent;
    }
    // poll sleeps until the next send time or the deadline, whichever is earlier. For example, 100
    // ms after the first send, it waits 150 ms.
    auto next = sent < sends.size() ? std::min(sends[sent], end) : end;
    int waitMs = static_cast<int>(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count()));
    pollfd fds[2] = {{v4, POLLIN, 0}, {v6, POLLIN, 0}};
    // On a timeout or an error, the loop returns to check the deadline and the send times.
    if (poll(fds, 2, waitMs) <= 0) continue;
    for (auto& p : fds) {
      if (p.fd < 0 || !(p.revents & POLLIN)) continue;
      uint8_t buffer[1500];
      sockaddr_storage from{};
      socklen_t fromLength = sizeof from;
      ssize_t n;
      // The sockets are non-blocking, so reading drains every queued datagram until recvfrom
      // fails. fromLength is reset for each datagram because recvfrom overwrites it.
      while ((n = recvfrom(p.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                           &fromLength)) > 0) {
        // Within one batch of datagrams, the first reply that matches is kept and later ones are
        // ignored.
        for (size_t i = 0; i < targets.size() && !chosen; ++i) {
          auto& target = targets[i];
          if (target && sameAddress(from, target->address) &&
              answers(buffer, static_cast<size_t>(n), target->transaction))
            chosen = Chosen{target->numeric, servers[i].port, i, true};
        }
        fromLength = sizeof from;
      }
    }
  }
  if (v4 >= 0) close(v4);
  if (v6 >= 0) close(v6);
  // The sockets are closed before settling. Without a reply, the unconfirmed fallback is used.
  settle(chosen ? chosen : fallback);
}

}  // namespace vorn::rtc
