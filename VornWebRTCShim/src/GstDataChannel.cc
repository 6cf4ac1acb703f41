/*
 * Wraps one of webrtcbin's data channels. Incoming messages and state changes arrive on
 * webrtcbin's threads, are copied there, and are posted through a shared Route to the delegate's
 * own queue or to the signalling queue. Sends go through the core's ChannelSendOrder, which runs
 * each message's push in turn on an Outbox that holds the channel but never the wrapper. On the
 * first push the Outbox finds the SCTP encoder's sink pad for the channel's stream and probes it,
 * so the order learns when each message has passed. Handlers and probe data hold weak pointers,
 * and connect() needs the wrapper already owned by a shared_ptr.
 */
#include "GstDataChannel.h"

#include "vorn/handover.h"

#include "LiveObjects.h"

#include <gst/sctp/sctpsendmeta.h>

namespace vorn::rtc {

GstDataChannel::GstDataChannel(std::shared_ptr<Core> core, GstWebRTCDataChannel* channel,
                               DataChannelConfiguration configuration)
    : core_(std::move(core)),
      channel_(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel))),
      configuration_(configuration) {
  LiveObjects::track(channel_);
  gchar* label = nullptr;
  // The label is copied into label_ and the GLib string freed; a channel without a label gets the
  // empty string.
  g_object_get(channel_, "label", &label, nullptr);
  label_ = label ? label : "";
  g_free(label);
  // The outbox keeps its own channel reference, so a send still queued behind others can reach the
  // channel after the wrapper is gone.
  outbox_->channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel_));
  g_weak_ref_init(&outbox_->bin, nullptr);
}

GstDataChannel::~GstDataChannel() {
  detach();
  gst_object_unref(channel_);
}

GstDataChannel::Outbox::~Outbox() {
  if (gate) {
    if (probe) gst_pad_remove_probe(gate, probe);
    gst_object_unref(gate);
  }
  g_weak_ref_clear(&bin);
  if (channel) gst_object_unref(channel);
}

void GstDataChannel::setBin(GstElement* webrtcbin) { g_weak_ref_set(&outbox_->bin, webrtcbin); }

namespace {

// What the gate's probe holds: the order weakly, and the channel's outbox
// only as a name.
struct GateListener {
  std::weak_ptr<ChannelSendOrder> order;
  const void* channel;
};

// On the channel's appsrc thread, as the message enters the SCTP encoder.
// webrtcbin's own control messages (channel open and ack) are not ours.
GstPadProbeReturn onGate(GstPad*, GstPadProbeInfo* info, gpointer data) {
  constexpr guint32 kControlPpid = 50;
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstSctpSendMeta* meta = buffer ? gst_sctp_buffer_get_send_meta(buffer) : nullptr;
  if (meta && meta->ppid == kControlPpid) return GST_PAD_PROBE_OK;
  handover::received(data);
  auto* listener = static_cast<GateListener*>(data);
  // When the send order is already gone, the message passes unreported.
  if (auto order = listener->order.lock()) order->passed(listener->channel);
  return GST_PAD_PROBE_OK;
}

}  // namespace

// The gate is the SCTP encoder's sink pad for the channel's stream, where the
// channel's appsrc hands its messages on.
bool GstDataChannel::Outbox::watchGate(const std::shared_ptr<ChannelSendOrder>& order) {
  // Concurrent pushes find and probe the gate once; after that, every call returns true at once.
  std::lock_guard<std::mutex> guard(mutex);
  if (gate) return true;
  auto* webrtcbin = static_cast<GstElement*>(g_weak_ref_get(&bin));
  if (!webrtcbin) return false;
  gint id = -1;
  g_object_get(channel, "id", &id, nullptr);
  // The encoder's pad for stream id 3 is sink_3; a channel whose id reads -1 looks for sink_-1.
  std::string wanted = "sink_" + std::to_string(id);
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(webrtcbin));
  GValue item = G_VALUE_INIT;
  bool done = false;
  // A resync or error from the iterator ends the search as if nothing matched.
  while (!done && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "sctpenc") == 0) {
      if (GstPad* pad = gst_element_get_static_pad(element, wanted.c_str())) {
        gate = pad;
        done = true;
      }
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  gst_object_unref(webrtcbin);
  if (!gate) return false;
  // The outbox is named by address only; the probe passes it to the order and never dereferences
  // it.
  auto* listener = new GateListener{order, this};
  handover::send(listener);
  probe = gst_pad_add_probe(gate, GST_PAD_PROBE_TYPE_BUFFER, onGate, listener,
                            [](gpointer data) { delete static_cast<GateListener*>(data); });
  return probe != 0;
}

// In the message's turn, on the sender's thread or on the gate's thread of the
// message before it. Never waits.
bool GstDataChannel::Outbox::push(const DataBuffer& buffer,
                                  const std::shared_ptr<ChannelSendOrder>& order) {
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(channel, "ready-state", &state, nullptr);
  // A message whose turn comes after the channel has left the open state is dropped, and push
  // returns false.
  if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) return false;
  // Watched before the message can reach the gate.
  bool watched = watchGate(order);
  GError* error = nullptr;
  gboolean ok;
  if (buffer.isBinary) {
    GBytes* bytes = g_bytes_new(buffer.data.data(), buffer.data.size());
    ok = gst_webrtc_data_channel_send_data_full(channel, bytes, &error);
    // Our GBytes reference is dropped once the send call returns.
    g_bytes_unref(bytes);
  } else {
    ok = gst_webrtc_data_channel_send_string_full(channel, buffer.data.c_str(), &error);
  }
  if (error) g_error_free(error);
  if (!ok) return false;
  messagesSent++;
  bytesSent += buffer.data.size();
  // Counters move only for messages the channel accepted; the result tells the order whether the
  // gate will report this one.
  return watched;
}

// What the signal handlers hold: the wrapper and the core weakly, so a signal
// that comes while the wrapper is being destroyed finds it gone.
struct GstDataChannel::Listener {
  std::weak_ptr<GstDataChannel> owner;
  std::weak_ptr<Core> core;
  std::shared_ptr<Route> route;
};

void GstDataChannel::Route::post(Core& core, Task task) {
  std::shared_ptr<EventQueue> target;
  {
    std::lock_guard<std::mutex> guard(mutex);
    // The queue is read under the route's mutex and posted to outside it; a delegate queue that is
    // gone sends the task to the signalling queue.
    target = queue.lock();
  }
  if (target) {
    target->async(std::move(task));
  } else {
    core.signal.async(std::move(task));
  }
}

void GstDataChannel::connect() {
  std::lock_guard<std::mutex> guard(mutex_);
  auto add = [&](const char* name, GCallback callback) {
    auto* listener = new Listener{weak_from_this(), core_, route_};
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
  setDelegateOnQueue(std::move(delegate), {});
}

void GstDataChannel::setDelegateOnQueue(std::weak_ptr<DataChannelDelegate> delegate,
                                        std::weak_ptr<EventQueue> queue) {
  std::lock_guard<std::mutex> guard(mutex_);
  delegate_ = std::move(delegate);
  // Locks are taken mutex_ first, then the route's; post takes only the route's, so the two are
  // never taken in the reverse order.
  std::lock_guard<std::mutex> routeGuard(route_->mutex);
  route_->queue = std::move(queue);
}

// Runs on webrtcbin's threads: only hop, onto the delegate's queue or the
// signalling queue.
void GstDataChannel::onState(GstWebRTCDataChannel*, GParamSpec*, gpointer data) {
  auto* listener = static_cast<Listener*>(data);
  auto core = listener->core.lock();
  if (!core) return;
  // The owner is captured weakly, so a wrapper destroyed before the task runs is skipped.
  listener->route->post(*core, [owner = listener->owner] {
    if (auto strong = owner.lock()) strong->stateChanged();
  });
}

void GstDataChannel::onString(GstWebRTCDataChannel*, gchar* text, gpointer data) {
  deliver(*static_cast<Listener*>(data), {text ? text : "", false});
}

void GstDataChannel::onData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  gsize size = 0;
  const void* raw = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
  // The bytes are copied before the hop; a null GBytes becomes an empty binary message.
  std::string copy = raw ? std::string(static_cast<const char*>(raw), size) : std::string();
  deliver(*static_cast<Listener*>(data), {std::move(copy), true});
}

void GstDataChannel::deliver(const Listener& listener, DataBuffer buffer) {
  auto core = listener.core.lock();
  if (!core) return;
  listener.route->post(*core, [owner = listener.owner, buffer = std::move(buffer)] {
    auto strong = owner.lock();
    if (!strong) return;
    strong->messagesReceived_++;
    strong->bytesReceived_ += buffer.data.size();
    std::shared_ptr<DataChannelDelegate> delegate;
    {
      std::lock_guard<std::mutex> guard(strong->mutex_);
      delegate = strong->delegate_.lock();
    }
    // Called outside mutex_, so the delegate may call back into the channel, for instance to
    // change its delegate.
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
  // The result is acceptance, not delivery: once the channel is open, the message joins the core's
  // send order behind earlier ones, and true comes back even if its push later fails.
  if (readyState() != DataChannelState::Open) return false;
  auto outbox = outbox_;
  size_t size = buffer.data.size();
  // queuedBytes covers the wait so that bufferedAmount counts it: a 1000-byte message adds 1000
  // until its turn ends.
  outbox->queuedBytes += size;
  std::weak_ptr<ChannelSendOrder> order = core_->sendOrder;
  // The task holds the outbox strongly and the order weakly, since the core owns the order;
  // without the order the message is not pushed.
  core_->sendOrder->submit(outbox.get(), [outbox, buffer, size, order] {
    auto strong = order.lock();
    bool reported = strong && outbox->push(buffer, strong);
    outbox->queuedBytes -= size;
    return reported;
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
  auto outbox = outbox_;
  // Queued on the same outbox, so earlier sends reach the channel first; the state is read again
  // when its turn comes.
  core_->sendOrder->submit(outbox.get(), [outbox] {
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(outbox->channel, "ready-state", &state, nullptr);
    if (state != GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED)
      gst_webrtc_data_channel_close(outbox->channel);
    // No gate report follows a close, so the order is told not to wait for one.
    return false;
  });
}

}  // namespace vorn::rtc
