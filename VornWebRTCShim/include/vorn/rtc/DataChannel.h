// A data channel of a peer connection.
//
// Delegate calls run on the factory's signalling queue, never on the
// transport's own thread; the delegate is held weakly. send, readyState,
// bufferedAmount and close may be called from any thread.
#pragma once

#include "vorn/rtc/Types.h"

#include <memory>
#include <string>

namespace vorn::rtc {

class DataChannel;

class DataChannelDelegate {
 public:
  virtual ~DataChannelDelegate() = default;
  virtual void dataChannelDidChangeState(DataChannel& channel) = 0;
  virtual void dataChannelDidReceiveMessage(DataChannel& channel, const DataBuffer& buffer) = 0;
};

class DataChannel {
 public:
  virtual ~DataChannel() = default;
  virtual std::string label() const = 0;
  virtual DataChannelConfiguration configuration() const = 0;
  virtual void setDelegate(std::weak_ptr<DataChannelDelegate> delegate) = 0;
  // False when the channel is not open or the message could not be queued.
  virtual bool send(const DataBuffer& buffer) = 0;
  virtual DataChannelState readyState() const = 0;
  virtual uint64_t bufferedAmount() const = 0;
  virtual void close() = 0;
};

}  // namespace vorn::rtc
