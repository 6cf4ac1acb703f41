// The viewer's messages on "input-v1", "aux-v1" and "move-v1".
#include "DesktopSession.h"

#include "Wire.h"

#include <cmath>

namespace vorn {

bool DesktopSession::isOpen(const std::shared_ptr<rtc::DataChannel>& channel) {
  return channel && channel->readyState() == rtc::DataChannelState::Open;
}

// Returns false for a closed channel or for JSON that cannot be encoded. Otherwise the encoded
// line loses its final character, the line ending, and is sent as a non-binary buffer.
bool DesktopSession::sendText(const std::shared_ptr<rtc::DataChannel>& channel,
                              const Json& message) {
  if (!isOpen(channel)) return false;
  auto line = JsonLine::encodeLine(message);
  if (!line) return false;
  line->pop_back();
  return channel->send({*line, false});
}

void DesktopSession::dataChannelDidChangeState(rtc::DataChannel& channel) {
  const void* which = &channel;
  // Engine callbacks carry only the channel's address. On the queue that address is matched
  // against the current peer_, so channels of a replaced peer match nothing. Any open channel
  // prompts a cursor flush, because flushCursor needs open channels.
  hop([which](DesktopSession& s) {
    if (!s.alive_ || !s.peer_) return;
    auto mine = s.peer_->channel(which);
    if (!mine || !isOpen(mine)) return;
    if (mine == s.peer_->aux) s.send({{"type", "aux-open"}});
    s.flushCursorSoon();
  });
}

void DesktopSession::dataChannelDidReceiveMessage(rtc::DataChannel& channel,
                                                  const rtc::DataBuffer& buffer) {
  const void* which = &channel;
  std::string bytes = buffer.data;
  hop([which, bytes](DesktopSession& s) {
    if (!s.alive_ || !s.peer_) return;
    auto mine = s.peer_->channel(which);
    if (!mine) return;
    if (mine == s.peer_->aux) {
      // repairUtf8 alters only invalid input, so any change at all means the message is dropped.
      if (JsonLine::repairUtf8(bytes) != bytes) return;  // Not valid UTF-8.
      s.onAuxMessage(bytes);
    } else {
      s.onPeerMessage(mine, bytes, mine == s.peer_->moves);
    }
  });
}

void DesktopSession::onPeerMessage(const std::shared_ptr<rtc::DataChannel>& channel,
                                   const std::string& bytes, bool onlyMove) {
  Json object = Json::parse(bytes, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return;
  auto kind = JsonLine::string(object, "t");
  // Pings are answered on the channel they arrived on, echoing "c", and are never forwarded. On
  // move-v1, only "move" events pass on to the parent.
  if (kind == "ping") {
    Json pong = {{"t", "pong"}};
    if (object.contains("c")) pong["c"] = object["c"];
    sendText(channel, pong);
    return;
  }
  if (onlyMove && kind != "move") return;
  send({{"type", "input"}, {"event", object}});
}

void DesktopSession::onAuxMessage(const std::string& text) {
  // The substring test spares a JSON parse for most aux traffic. A viewport whose w and h are both
  // within 100..20000 is consumed here (for example, w 1279.6 becomes 1280). Anything else,
  // including an out-of-range viewport, goes to the parent as raw aux text.
  if (text.find("\"viewport\"") != std::string::npos) {
    Json object = Json::parse(text, nullptr, false);
    if (!object.is_discarded() && object.is_object() &&
        JsonLine::string(object, "t") == "viewport") {
      auto w = Wire::number(object, "w"), h = Wire::number(object, "h");
      auto fits = [](const std::optional<double>& v) { return v && *v >= 100 && *v <= 20000; };
      if (fits(w) && fits(h)) {
        onViewport(static_cast<int64_t>(std::round(*w)));
        return;
      }
    }
  }
  send({{"type", "aux"}, {"data", text}});
}

}  // namespace vorn
