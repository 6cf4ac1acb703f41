// A data channel over webrtcbin's GstWebRTCDataChannel.
#pragma once

#include "Core.h"
#include "Gst.h"
#include "vorn/rtc/DataChannel.h"

#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace vorn::rtc {

class GstDataChannel : public DataChannel, public std::enable_shared_from_this<GstDataChannel> {
 public:
  // Takes a reference to the channel; call connect() once the object is shared.
  GstDataChannel(std::shared_ptr<Core> core, GstWebRTCDataChannel* channel,
                 DataChannelConfiguration configuration);
  ~GstDataChannel() override;
  void connect();
  // The webrtcbin the channel belongs to, to find the channel's own source there.
  void setBin(GstElement* webrtcbin);
  // Stops delivering to the delegate and lets go of the signals.
  void detach();

  std::string label() const override { return label_; }
  DataChannelConfiguration configuration() const override { return configuration_; }
  void setDelegate(std::weak_ptr<DataChannelDelegate> delegate) override;
  void setDelegateOnQueue(std::weak_ptr<DataChannelDelegate> delegate,
                          std::weak_ptr<EventQueue> queue) override;
  bool send(const DataBuffer& buffer) override;
  DataChannelState readyState() const override;
  uint64_t bufferedAmount() const override;
  void close() override;

  // Messages counted for the statistics report.
  uint64_t messagesSent() const { return outbox_->messagesSent.load(); }
  uint64_t messagesReceived() const { return messagesReceived_.load(); }
  uint64_t bytesSent() const { return outbox_->bytesSent.load(); }
  uint64_t bytesReceived() const { return bytesReceived_.load(); }
  int id() const;

 private:
  struct Listener;
  // Where delegate calls go: the delegate's own queue when it gave one, else
  // the signalling queue. Shared with the signal handlers, which run on
  // webrtcbin's threads and so never hold the wrapper itself.
  struct Route {
    std::mutex mutex;
    std::weak_ptr<EventQueue> queue;
    void post(Core& core, Task task);
  };
  static void onState(GstWebRTCDataChannel*, GParamSpec*, gpointer listener);
  static void onString(GstWebRTCDataChannel*, gchar* text, gpointer listener);
  static void onData(GstWebRTCDataChannel*, GBytes* data, gpointer listener);
  static void deliver(const Listener& listener, DataBuffer buffer);
  void stateChanged();

  // What a message needs once it is its turn: the channel and the gate in
  // front of the SCTP association that tells the send order when it passed,
  // never the wrapper (which holds the engine core that owns the order).
  struct Outbox {
    ~Outbox();
    // Finds the gate and starts watching it; false when it is not there.
    bool watchGate(const std::shared_ptr<ChannelSendOrder>& order);
    // Hands the message to the channel; true when the gate will report it.
    bool push(const DataBuffer& buffer, const std::shared_ptr<ChannelSendOrder>& order);

    GstWebRTCDataChannel* channel = nullptr;
    std::mutex mutex;
    GWeakRef bin;
    GstPad* gate = nullptr;
    gulong probe = 0;
    std::atomic<uint64_t> queuedBytes{0}, messagesSent{0}, bytesSent{0};
  };

  std::shared_ptr<Core> core_;
  GstWebRTCDataChannel* channel_;
  DataChannelConfiguration configuration_;
  std::string label_;
  mutable std::mutex mutex_;
  std::weak_ptr<DataChannelDelegate> delegate_;
  std::shared_ptr<Route> route_ = std::make_shared<Route>();
  std::vector<gulong> handlers_;
  std::shared_ptr<Outbox> outbox_ = std::make_shared<Outbox>();
  std::atomic<uint64_t> messagesReceived_{0}, bytesReceived_{0};
};

}  // namespace vorn::rtc
