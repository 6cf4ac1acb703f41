// The statistics report: webrtcbin's own statistics renamed to the standard
// names, streams matched to their kinds by SSRC (webrtcbin labels every
// outbound stream as audio under BUNDLE), the candidate pair as the ICE agent
// selected it (webrtcbin names a pair before its checks succeeded and puts
// the candidate types on the wrong sides), and the frame, codec and channel
// figures the engine counts itself.
#include "GstPeerConnection.h"
#include "RestartingNice.h"
#include "Transceiver.h"

namespace vorn::rtc {

namespace {

// Drops each '-' or '_' and upper-cases the character after it, so "bytes-sent" becomes
// "bytesSent" and "packets_lost" becomes "packetsLost"; a run of separators still upper-cases only
// the next character.
std::string camel(const char* name) {
  std::string out;
  bool up = false;
  for (const char* p = name; *p; ++p) {
    if (*p == '-' || *p == '_') {
      up = true;
      continue;
    }
    out += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
    up = false;
  }
  return out;
}

// Chooses by the fundamental type, so an enum type derived from GEnum still lands in the enum case
// and gives its nick, which is copied into the JSON before the class reference is dropped. A null
// string and any type not listed give JSON null, which statisticOf leaves out of the values.
nlohmann::json jsonOf(const GValue* value) {
  GType type = G_VALUE_TYPE(value);
  switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_INT:
      return g_value_get_int(value);
    case G_TYPE_UINT:
      return g_value_get_uint(value);
    case G_TYPE_INT64:
      return g_value_get_int64(value);
    case G_TYPE_UINT64:
      return g_value_get_uint64(value);
    case G_TYPE_DOUBLE:
      return g_value_get_double(value);
    case G_TYPE_FLOAT:
      return g_value_get_float(value);
    case G_TYPE_BOOLEAN:
      return static_cast<bool>(g_value_get_boolean(value));
    case G_TYPE_STRING: {
      const char* s = g_value_get_string(value);
      return s ? nlohmann::json(s) : nlohmann::json();
    }
    case G_TYPE_ENUM: {
      GEnumClass* klass = G_ENUM_CLASS(g_type_class_ref(type));
      GEnumValue* v = g_enum_get_value(klass, g_value_get_enum(value));
      nlohmann::json out = v ? nlohmann::json(v->value_nick) : nlohmann::json();
      g_type_class_unref(klass);
      return out;
    }
    default:
      return nullptr;
  }
}

// Standard names where webrtcbin's differ beyond the spelling.
const std::map<std::string, std::string>& renames() {
  static const std::map<std::string, std::string> names{
      {"candidateType", "candidateType"},
      {"roundTripTime", "roundTripTime"},
      {"selectedCandidatePairId", "selectedCandidatePairId"},
  };
  return names;
}

// Turns one webrtcbin statistic into a Statistic. The type, id and timestamp go into their own
// members, and every other field goes into the values under its camel-cased name.
Statistic statisticOf(const GstStructure* s) {
  Statistic stat;
  GstWebRTCStatsType type = static_cast<GstWebRTCStatsType>(0);
  // When the structure has no "type" field, the type stays 0, and the string type becomes the nick
  // of enum value 0, or empty if there is none.
  gst_structure_get_enum(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, reinterpret_cast<gint*>(&type));
  GEnumClass* klass = G_ENUM_CLASS(g_type_class_ref(GST_TYPE_WEBRTC_STATS_TYPE));
  GEnumValue* v = g_enum_get_value(klass, type);
  stat.type = v ? v->value_nick : "";
  g_type_class_unref(klass);
  const char* id = gst_structure_get_string(s, "id");
  stat.id = id ? id : "";
  double ts = 0;
  // The timestamp is read as milliseconds and stored in microseconds; for example, 1500.5 becomes
  // 1500500.
  if (gst_structure_get_double(s, "timestamp", &ts)) stat.timestampUs = ts * 1000;
  for (int i = 0; i < gst_structure_n_fields(s); ++i) {
    const char* name = gst_structure_nth_field_name(s, static_cast<guint>(i));
    std::string key = camel(name);
    if (key == "type" || key == "id" || key == "timestamp") continue;
    auto rename = renames().find(key);
    if (rename != renames().end()) key = rename->second;
    nlohmann::json value = jsonOf(gst_structure_get_value(s, name));
    if (!value.is_null()) stat.values[key] = value;
  }
  return stat;
}

}  // namespace

// The handler runs on the signal queue in every case. A closed connection gets an empty report at
// once, without asking webrtcbin.
void GstPeerConnection::statistics(StatsHandler done) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) {
      core_->signal.async([done] { done(StatsReport{}); });
      return;
    }
  }
  // The promise holds only a weak reference, so a connection that is gone when the reply arrives
  // yields an empty report instead of keeping itself alive.
  std::weak_ptr<GstPeerConnection> weak = weak_from_this();
  auto core = core_;
  GstPromise* promise = makeStatsPromise([weak, core, done](GstStructure* reply) {
    core->signal.async([weak, done, reply] {
      StatsReport report;
      if (auto self = weak.lock(); self && reply) self->buildReport(reply, report);
      // The reply is freed here whether or not a report was built from it.
      if (reply) gst_structure_free(reply);
      done(report);
    });
  });
  g_signal_emit_by_name(webrtc_, "get-stats", nullptr, promise);
}

// Holds mutex_ for the whole build. webrtcbin's entries come first, keyed by id. The engine's own
// entries are then added with the current time, and an entry with the same id overwrites the
// earlier one.
void GstPeerConnection::buildReport(const GstStructure* reply, StatsReport& report) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto& stats = report.statistics;
  for (int i = 0; i < gst_structure_n_fields(reply); ++i) {
    const GValue* value = gst_structure_get_value(reply, gst_structure_nth_field_name(reply, i));
    if (!GST_VALUE_HOLDS_STRUCTURE(value)) continue;
    Statistic stat = statisticOf(gst_value_get_structure(value));
    // A statistic without an id cannot be keyed, so it is dropped.
    if (stat.id.empty()) continue;
    stats[stat.id] = std::move(stat);
  }
  // g_get_real_time counts microseconds, the same unit as timestampUs.
  double now = static_cast<double>(g_get_real_time());
  auto add = [&](Statistic stat) {
    stat.timestampUs = now;
    stats[stat.id] = std::move(stat);
  };

  // Our own codec entries: webrtcbin's carry no mime type.
  for (auto& [kind, mime] : sendCodecs_) {
    Statistic codec{"CODEC_out_" + kind, "codec", now, nlohmann::json::object()};
    codec.values["mimeType"] = mime;
    // Any kind other than video is given the audio clock rate.
    codec.values["clockRate"] = kind == "video" ? 90000 : 48000;
    if (sendPayloads_.count(kind)) codec.values["payloadType"] = sendPayloads_[kind];
    add(codec);
  }
  std::map<uint32_t, Receiver*> receiverOf;
  // Each receiver is indexed by its SSRC under that receiver's own lock. A receiver without a
  // codec name still enters the index but gets no codec entry.
  for (auto& r : receivers_) {
    {
      std::lock_guard<std::mutex> rguard(r->mutex);
      receiverOf[r->ssrc] = r.get();
    }
    if (r->codecName.empty()) continue;
    Statistic codec{"CODEC_in_" + r->kind, "codec", now, nlohmann::json::object()};
    codec.values["mimeType"] = r->kind + "/" + (r->kind == "audio" ? "opus" : r->codecName);
    add(codec);
  }
  std::map<std::string, VideoSendCounters> videoCounters;
  // The counters are keyed by the decimal SSRC, so the "SOURCE_video_<ssrc>" ids made below match
  // the mediaSourceId built for the outbound stream with that SSRC.
  for (auto& t : transceivers_)
    if (t->video) videoCounters[std::to_string(t->ssrc)] = t->video->counters();

  // The pictures each video track's source gave, as "media-source".
  for (auto& [ssrc, c] : videoCounters) {
    Statistic source{"SOURCE_video_" + ssrc, "media-source", now, nlohmann::json::object()};
    source.values["kind"] = "video";
    source.values["frames"] = c.framesCaptured;
    add(source);
  }
  for (auto& [id, stat] : stats) {
    auto& v = stat.values;
    // The kind comes from sendKinds_ by SSRC, not from webrtcbin's label. An outbound stream whose
    // SSRC is not there is left as webrtcbin reported it.
    if (stat.type == "outbound-rtp" && v.contains("ssrc") && v["ssrc"].is_number()) {
      uint32_t ssrc = v["ssrc"].get<uint32_t>();
      auto kind = sendKinds_.find(ssrc);
      if (kind == sendKinds_.end()) continue;
      v["kind"] = kind->second;
      v["mediaType"] = kind->second;
      v["codecId"] = "CODEC_out_" + kind->second;
      auto counters = videoCounters.find(std::to_string(ssrc));
      if (counters != videoCounters.end()) {
        auto& c = counters->second;
        v["framesEncoded"] = c.framesEncoded;
        v["mediaSourceId"] = "SOURCE_" + kind->second + "_" + std::to_string(ssrc);
        v["keyFramesEncoded"] = c.keyFramesEncoded;
        v["framesSent"] = c.framesSent;
        v["hugeFramesSent"] = 0;
        v["frameWidth"] = c.frameWidth;
        v["frameHeight"] = c.frameHeight;
        v["framesPerSecond"] = c.framesPerSecond;
        v["encoderImplementation"] = c.encoderImplementation;
        v["qualityLimitationReason"] = "none";
      }
    } else if (stat.type == "inbound-rtp" && v.contains("ssrc") && v["ssrc"].is_number()) {
      // An inbound stream is matched to a receiver by SSRC. Its frame counters are added only for
      // video and are read under the receiver's lock.
      auto r = receiverOf.find(v["ssrc"].get<uint32_t>());
      if (r == receiverOf.end()) continue;
      Receiver& rx = *r->second;
      v["kind"] = rx.kind;
      v["mediaType"] = rx.kind;
      v["codecId"] = "CODEC_in_" + rx.kind;
      if (rx.kind == "video") {
        std::lock_guard<std::mutex> rguard(rx.mutex);
        v["framesReceived"] = rx.framesReceived;
        v["framesDecoded"] = rx.framesDecoded;
        v["keyFramesDecoded"] = rx.keyFramesDecoded;
        v["framesDropped"] = 0;
        if (rx.decoder) v["decoderImplementation"] = rx.decoder->implementationName();
      }
    }
  }
  // Candidates and the pair come from the agent.
  for (auto it = stats.begin(); it != stats.end();) {
    const auto& type = it->second.type;
    if (type == "candidate-pair" || type == "local-candidate" || type == "remote-candidate")
      it = stats.erase(it);
    else
      ++it;
  }
  GstWebRTCICE* ice = nullptr;
  // g_object_get hands back a reference, which is released once the pair and the candidates have
  // been read. Without an agent there are no candidates and no pair.
  g_object_get(webrtc_, "ice-agent", &ice, nullptr);
  std::optional<RestartingNice::SelectedPair> selected;
  std::vector<RestartingNice::PairEnd> locals;
  if (ice) {
    selected = RestartingNice::selectedPair(ice);
    locals = RestartingNice::localCandidates(ice);
    gst_object_unref(ice);
  }
  auto candidate = [&](const std::string& id, const char* type,
                       const RestartingNice::PairEnd& end) {
    Statistic stat{id, type, now, nlohmann::json::object()};
    stat.values["candidateType"] = end.type;
    stat.values["protocol"] = end.protocol;
    stat.values["address"] = end.address;
    stat.values["port"] = end.port;
    add(stat);
  };
  // The local candidates get ids ICEL0, ICEL1 and so on. The two ends of the selected pair get
  // their own ICEPL and ICEPR entries, even when they also appear in that list.
  for (size_t i = 0; i < locals.size(); ++i)
    candidate("ICEL" + std::to_string(i), "local-candidate", locals[i]);
  std::string pairId;
  if (selected) {
    pairId = "ICEP";
    candidate("ICEPL", "local-candidate", selected->local);
    candidate("ICEPR", "remote-candidate", selected->remote);
    Statistic pair{pairId, "candidate-pair", now, nlohmann::json::object()};
    auto& v = pair.values;
    v["localCandidateId"] = "ICEPL";
    v["remoteCandidateId"] = "ICEPR";
    v["selected"] = true;
    v["nominated"] = true;
    v["state"] = "succeeded";
    // availableOutgoingBitrate appears only when a congestion controller exists and has a value.
    if (congestion_)
      if (auto available = congestion_->availableOutgoingBitrate())
        v["availableOutgoingBitrate"] = *available;
    // The round-trip time is taken from the first remote-inbound-rtp entry, in id order, that has
    // a numeric roundTripTime.
    for (auto& [id, stat] : stats) {
      if (stat.type == "remote-inbound-rtp" && stat.values.contains("roundTripTime") &&
          stat.values["roundTripTime"].is_number()) {
        v["currentRoundTripTime"] = stat.values["roundTripTime"];
        break;
      }
    }
    add(pair);
  }
  bool haveTransport = false;
  // Every transport entry from webrtcbin is pointed at the new pair. When there is no pair, its
  // own selectedCandidatePairId is removed, so it never names a pair that was erased above.
  for (auto& [id, stat] : stats) {
    if (stat.type == "transport") {
      haveTransport = true;
      if (!pairId.empty())
        stat.values["selectedCandidatePairId"] = pairId;
      else
        stat.values.erase("selectedCandidatePairId");
    }
  }
  // When webrtcbin gave no transport, one is made. Its dtlsState is "connected" only when the last
  // connection state was Connected.
  if (!haveTransport) {
    Statistic transport{"T01", "transport", now, nlohmann::json::object()};
    if (!pairId.empty()) transport.values["selectedCandidatePairId"] = pairId;
    transport.values["dtlsState"] =
        lastState_ == PeerConnectionState::Connected ? "connected" : "new";
    add(transport);
  }
  // The channels are held weakly, and expired ones are skipped. The id joins the channel id and
  // the label; channel 1 labelled "chat" gives "D1_chat".
  for (auto& weak : channels_) {
    auto channel = weak.lock();
    if (!channel) continue;
    Statistic stat{"D" + std::to_string(channel->id()) + "_" + channel->label(), "data-channel",
                   now, nlohmann::json::object()};
    static const char* kStates[] = {"connecting", "open", "closing", "closed"};
    stat.values["label"] = channel->label();
    stat.values["protocol"] = channel->configuration().protocol;
    stat.values["dataChannelIdentifier"] = channel->id();
    // The ready state picks its name by position in kStates.
    stat.values["state"] = kStates[static_cast<int>(channel->readyState())];
    stat.values["messagesSent"] = channel->messagesSent();
    stat.values["bytesSent"] = channel->bytesSent();
    stat.values["messagesReceived"] = channel->messagesReceived();
    stat.values["bytesReceived"] = channel->bytesReceived();
    add(stat);
  }
}

}  // namespace vorn::rtc
