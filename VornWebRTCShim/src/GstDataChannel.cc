#include "GstDataChannel.h"

#include "LiveObjects.h"

namespace vorn::rtc {

GstDataChannel::GstDataChannel(std::shared_ptr<Core> core, GstWebRTCDataChannel* channel,
                               DataChannelConfiguration configuration)
    : core_(std::move(core)),
      channel_(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel))),
      configuration_(configuration) {
  LiveObjects::track(channel_);
  gchar* label = nullptr;
  g_object_get(channel_, "label", &label, nullptr);
  label_ = label ? label : "";
  g_free(label);
  g_weak_ref_init(&bin_, nullptr);
}

GstDataChannel::~GstDataChannel() {
  detach();
  if (source_) gst_object_unref(source_);
  g_weak_ref_clear(&bin_);
  gst_object_unref(channel_);
}

void GstDataChannel::setBin(GstElement* webrtcbin) { g_weak_ref_set(&bin_, webrtcbin); }

// webrtcbin feeds each channel's SCTP stream from an appsrc of its own, each
// with its own streaming thread, so messages sent on two channels one after the
// other can reach the wire in the other order. Waiting until the channel's
// appsrc has handed the message on keeps the order in which they were sent.
GstElement* GstDataChannel::source() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (source_) return source_;
  auto* bin = static_cast<GstElement*>(g_weak_ref_get(&bin_));
  if (!bin) return nullptr;
  std::string wanted = "sink_" + std::to_string(id());
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  bool done = false;
  while (!done && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "appsrc") == 0) {
      if (GstPad* pad = gst_element_get_static_pad(element, "src")) {
        if (GstPad* peer = gst_pad_get_peer(pad)) {
          if (wanted == GST_OBJECT_NAME(peer)) {
            source_ = GST_ELEMENT(gst_object_ref(element));
            done = true;
          }
          gst_object_unref(peer);
        }
        gst_object_unref(pad);
      }
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  gst_object_unref(bin);
  return source_;
}

void GstDataChannel::awaitHandOff() {
  GstElement* appsrc = source();
  if (!appsrc) return;
  // Normally a few microseconds; never more than 20 ms.
  for (int i = 0; i < 200; ++i) {
    guint64 queued = 0;
    g_object_get(appsrc, "current-level-bytes", &queued, nullptr);
    if (queued == 0) return;
    g_usleep(100);
  }
}

void GstDataChannel::connect() {
  std::lock_guard<std::mutex> guard(mutex_);
  handlers_.push_back(g_signal_connect(channel_, "notify::ready-state",
                                       G_CALLBACK(&GstDataChannel::onState), this));
  handlers_.push_back(
      g_signal_connect(channel_, "on-message-string", G_CALLBACK(&GstDataChannel::onString), this));
  handlers_.push_back(
      g_signal_connect(channel_, "on-message-data", G_CALLBACK(&GstDataChannel::onData), this));
}

void GstDataChannel::detach() {
  std::vector<gulong> handlers;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    handlers.swap(handlers_);
  }
  for (gulong id : handlers) g_signal_handler_disconnect(channel_, id);
}

void GstDataChannel::setDelegate(std::weak_ptr<DataChannelDelegate> delegate) {
  std::lock_guard<std::mutex> guard(mutex_);
  delegate_ = std::move(delegate);
}

// Runs on webrtcbin's thread: only hop.
void GstDataChannel::onState(GstWebRTCDataChannel*, GParamSpec*, gpointer self) {
  auto* channel = static_cast<GstDataChannel*>(self);
  std::weak_ptr<GstDataChannel> weak = channel->weak_from_this();
  channel->core_->signal.async([weak] {
    if (auto strong = weak.lock()) strong->stateChanged();
  });
}

void GstDataChannel::onString(GstWebRTCDataChannel*, gchar* text, gpointer self) {
  static_cast<GstDataChannel*>(self)->deliver({text ? text : "", false});
}

void GstDataChannel::onData(GstWebRTCDataChannel*, GBytes* data, gpointer self) {
  gsize size = 0;
  const void* bytes = data ? g_bytes_get_data(data, &size) : nullptr;
  std::string copy = bytes ? std::string(static_cast<const char*>(bytes), size) : std::string();
  static_cast<GstDataChannel*>(self)->deliver({std::move(copy), true});
}

void GstDataChannel::deliver(DataBuffer buffer) {
  messagesReceived_++;
  bytesReceived_ += buffer.data.size();
  std::weak_ptr<GstDataChannel> weak = weak_from_this();
  core_->signal.async([weak, buffer = std::move(buffer)] {
    auto strong = weak.lock();
    if (!strong) return;
    std::shared_ptr<DataChannelDelegate> delegate;
    {
      std::lock_guard<std::mutex> guard(strong->mutex_);
      delegate = strong->delegate_.lock();
    }
    if (delegate) delegate->dataChannelDidReceiveMessage(*strong, buffer);
  });
}

void GstDataChannel::stateChanged() {
  std::shared_ptr<DataChannelDelegate> delegate;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    delegate = delegate_.lock();
  }
  if (delegate) delegate->dataChannelDidChangeState(*this);
}

bool GstDataChannel::send(const DataBuffer& buffer) {
  if (readyState() != DataChannelState::Open) return false;
  GError* error = nullptr;
  gboolean ok;
  if (buffer.isBinary) {
    GBytes* bytes = g_bytes_new(buffer.data.data(), buffer.data.size());
    ok = gst_webrtc_data_channel_send_data_full(channel_, bytes, &error);
    g_bytes_unref(bytes);
  } else {
    ok = gst_webrtc_data_channel_send_string_full(channel_, buffer.data.c_str(), &error);
  }
  if (error) g_error_free(error);
  if (ok) {
    awaitHandOff();
    messagesSent_++;
    bytesSent_ += buffer.data.size();
  }
  return ok;
}

DataChannelState GstDataChannel::readyState() const {
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(channel_, "ready-state", &state, nullptr);
  switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING:
      return DataChannelState::Connecting;
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
      return DataChannelState::Open;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
      return DataChannelState::Closing;
    default:
      return DataChannelState::Closed;
  }
}

uint64_t GstDataChannel::bufferedAmount() const {
  guint64 amount = 0;
  g_object_get(channel_, "buffered-amount", &amount, nullptr);
  return amount;
}

int GstDataChannel::id() const {
  gint id = -1;
  g_object_get(channel_, "id", &id, nullptr);
  return id;
}

void GstDataChannel::close() {
  if (readyState() == DataChannelState::Closed) return;
  gst_webrtc_data_channel_close(channel_);
}

}  // namespace vorn::rtc
