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
}

GstDataChannel::~GstDataChannel() {
  detach();
  gst_object_unref(channel_);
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
