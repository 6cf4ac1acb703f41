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
  outbox_->channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel_));
  g_weak_ref_init(&outbox_->bin, nullptr);
}

GstDataChannel::~GstDataChannel() {
  detach();
  gst_object_unref(channel_);
}

GstDataChannel::Outbox::~Outbox() {
  if (appsrc) gst_object_unref(appsrc);
  g_weak_ref_clear(&bin);
  if (channel) gst_object_unref(channel);
}

void GstDataChannel::setBin(GstElement* webrtcbin) { g_weak_ref_set(&outbox_->bin, webrtcbin); }

// webrtcbin feeds each channel's SCTP stream from an appsrc of its own, each
// with its own streaming thread, so messages sent on two channels one after the
// other can reach the wire in the other order. So messages go out one at a time
// from the core's send queue, each once the one before has been handed on by
// its appsrc: the order in which they were sent holds across channels, and the
// sender's queue (the session's, which also relays input) never waits.
GstElement* GstDataChannel::Outbox::source() {
  std::lock_guard<std::mutex> guard(mutex);
  if (appsrc) return appsrc;
  auto* webrtcbin = static_cast<GstElement*>(g_weak_ref_get(&bin));
  if (!webrtcbin) return nullptr;
  gint id = -1;
  g_object_get(channel, "id", &id, nullptr);
  std::string wanted = "sink_" + std::to_string(id);
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(webrtcbin));
  GValue item = G_VALUE_INIT;
  bool done = false;
  while (!done && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "appsrc") == 0) {
      if (GstPad* pad = gst_element_get_static_pad(element, "src")) {
        if (GstPad* peer = gst_pad_get_peer(pad)) {
          if (wanted == GST_OBJECT_NAME(peer)) {
            appsrc = GST_ELEMENT(gst_object_ref(element));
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
  gst_object_unref(webrtcbin);
  return appsrc;
}

// On the send queue.
void GstDataChannel::Outbox::push(const DataBuffer& buffer) {
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(channel, "ready-state", &state, nullptr);
  if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) return;
  GError* error = nullptr;
  gboolean ok;
  if (buffer.isBinary) {
    GBytes* bytes = g_bytes_new(buffer.data.data(), buffer.data.size());
    ok = gst_webrtc_data_channel_send_data_full(channel, bytes, &error);
    g_bytes_unref(bytes);
  } else {
    ok = gst_webrtc_data_channel_send_string_full(channel, buffer.data.c_str(), &error);
  }
  if (error) g_error_free(error);
  if (!ok) return;
  messagesSent++;
  bytesSent += buffer.data.size();
  GstElement* source = this->source();
  if (!source) return;
  // Normally a few microseconds; never more than 20 ms.
  for (int i = 0; i < 200; ++i) {
    guint64 queued = 0;
    g_object_get(source, "current-level-bytes", &queued, nullptr);
    if (queued == 0) return;
    g_usleep(100);
  }
}

// What the signal handlers hold: the wrapper and the core weakly, so a signal
// that comes while the wrapper is being destroyed finds it gone.
struct GstDataChannel::Listener {
  std::weak_ptr<GstDataChannel> owner;
  std::weak_ptr<Core> core;
};

void GstDataChannel::connect() {
  std::lock_guard<std::mutex> guard(mutex_);
  auto add = [&](const char* name, GCallback callback) {
    auto* listener = new Listener{weak_from_this(), core_};
    handlers_.push_back(g_signal_connect_data(
        channel_, name, callback, listener,
        [](gpointer data, GClosure*) { delete static_cast<Listener*>(data); },
        static_cast<GConnectFlags>(0)));
  };
  add("notify::ready-state", G_CALLBACK(&GstDataChannel::onState));
  add("on-message-string", G_CALLBACK(&GstDataChannel::onString));
  add("on-message-data", G_CALLBACK(&GstDataChannel::onData));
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

// Runs on webrtcbin's threads: only hop.
void GstDataChannel::onState(GstWebRTCDataChannel*, GParamSpec*, gpointer data) {
  auto* listener = static_cast<Listener*>(data);
  auto core = listener->core.lock();
  if (!core) return;
  core->signal.async([owner = listener->owner] {
    if (auto strong = owner.lock()) strong->stateChanged();
  });
}

void GstDataChannel::onString(GstWebRTCDataChannel*, gchar* text, gpointer data) {
  deliver(*static_cast<Listener*>(data), {text ? text : "", false});
}

void GstDataChannel::onData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  gsize size = 0;
  const void* raw = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
  std::string copy = raw ? std::string(static_cast<const char*>(raw), size) : std::string();
  deliver(*static_cast<Listener*>(data), {std::move(copy), true});
}

void GstDataChannel::deliver(const Listener& listener, DataBuffer buffer) {
  auto core = listener.core.lock();
  if (!core) return;
  core->signal.async([owner = listener.owner, buffer = std::move(buffer)] {
    auto strong = owner.lock();
    if (!strong) return;
    strong->messagesReceived_++;
    strong->bytesReceived_ += buffer.data.size();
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
  auto outbox = outbox_;
  size_t size = buffer.data.size();
  outbox->queuedBytes += size;
  core_->send.async([outbox, buffer, size] {
    outbox->push(buffer);
    outbox->queuedBytes -= size;
  });
  return true;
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
  return amount + outbox_->queuedBytes.load();
}

int GstDataChannel::id() const {
  gint id = -1;
  g_object_get(channel_, "id", &id, nullptr);
  return id;
}

void GstDataChannel::close() {
  if (readyState() == DataChannelState::Closed) return;
  // After the messages sent before it.
  core_->send.async([outbox = outbox_] {
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(outbox->channel, "ready-state", &state, nullptr);
    if (state != GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED)
      gst_webrtc_data_channel_close(outbox->channel);
  });
}

}  // namespace vorn::rtc
