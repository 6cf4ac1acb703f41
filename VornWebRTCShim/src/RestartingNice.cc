#include "RestartingNice.h"

#include <gst/webrtc/nice/nice.h>
#include <nice/agent.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace {

struct RestartState {
  std::mutex mutex;
  std::map<guint, guint> sessionOfStream;  // libnice stream id → webrtcbin session id.
  std::map<guint, std::string> ufrags;     // libnice stream id → local user fragment.
  std::map<guint, std::pair<std::string, std::string>> remote;  // Remote credentials.
  GstWebRTCICEOnCandidateFunc onCandidate = nullptr;
  gpointer onCandidateData = nullptr;
};

struct VornRestartingNice {
  GstWebRTCNice parent;
  RestartState* state;
};

struct VornRestartingNiceClass {
  GstWebRTCNiceClass parentClass;
};

G_DEFINE_TYPE(VornRestartingNice, vorn_restarting_nice, GST_TYPE_WEBRTC_NICE)

GstWebRTCICEClass* parentIce() { return GST_WEBRTC_ICE_CLASS(vorn_restarting_nice_parent_class); }

RestartState& stateOf(GstWebRTCICE* ice) {
  return *reinterpret_cast<VornRestartingNice*>(ice)->state;
}

guint niceStreamId(GstWebRTCICEStream* stream) {
  guint id = 0;
  g_object_get(stream, "stream-id", &id, nullptr);
  return id;
}

GstWebRTCICEStream* addStream(GstWebRTCICE* ice, guint sessionId) {
  GstWebRTCICEStream* stream = parentIce()->add_stream(ice, sessionId);
  if (stream) {
    RestartState& state = stateOf(ice);
    std::lock_guard<std::mutex> guard(state.mutex);
    state.sessionOfStream[niceStreamId(stream)] = sessionId;
  }
  return stream;
}

void setOnIceCandidate(GstWebRTCICE* ice, GstWebRTCICEOnCandidateFunc func, gpointer data,
                       GDestroyNotify notify) {
  {
    RestartState& state = stateOf(ice);
    std::lock_guard<std::mutex> guard(state.mutex);
    state.onCandidate = func;
    state.onCandidateData = data;
  }
  parentIce()->set_on_ice_candidate(ice, func, data, notify);
}

gboolean setRemoteCredentials(GstWebRTCICE* ice, GstWebRTCICEStream* stream, const gchar* ufrag,
                              const gchar* pwd) {
  RestartState& state = stateOf(ice);
  {
    std::lock_guard<std::mutex> guard(state.mutex);
    if (ufrag && pwd) state.remote[niceStreamId(stream)] = {ufrag, pwd};
  }
  return parentIce()->set_remote_credentials(ice, stream, ufrag, pwd);
}

gboolean setLocalCredentials(GstWebRTCICE* ice, GstWebRTCICEStream* stream, const gchar* ufrag,
                             const gchar* pwd) {
  RestartState& state = stateOf(ice);
  guint id = niceStreamId(stream);
  NiceAgent* agent = nullptr;
  g_object_get(ice, "agent", &agent, nullptr);
  bool restart = false;
  {
    std::lock_guard<std::mutex> guard(state.mutex);
    auto known = state.ufrags.find(id);
    restart = known != state.ufrags.end() && ufrag && known->second != ufrag;
    if (ufrag) state.ufrags[id] = ufrag;
  }
  // Candidates the peer sent before our side restarted (they can come ahead of
  // the description that restarts us) survive the restart.
  GSList* remote = nullptr;
  if (restart && agent) {
    remote = nice_agent_get_remote_candidates(agent, id, NICE_COMPONENT_TYPE_RTP);
    nice_agent_restart_stream(agent, id);
  }
  gboolean ok = parentIce()->set_local_credentials(ice, stream, ufrag, pwd);
  // The restart forgets the peer's credentials, which may have come first.
  std::optional<std::pair<std::string, std::string>> peer;
  if (restart) {
    std::lock_guard<std::mutex> guard(state.mutex);
    if (state.remote.count(id)) peer = state.remote[id];
  }
  if (peer)
    parentIce()->set_remote_credentials(ice, stream, peer->first.c_str(), peer->second.c_str());
  if (remote) {
    nice_agent_set_remote_candidates(agent, id, NICE_COMPONENT_TYPE_RTP, remote);
    g_slist_free_full(remote, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  }
  if (restart && agent) {
    GstWebRTCICEOnCandidateFunc announce;
    gpointer data;
    guint session;
    {
      std::lock_guard<std::mutex> guard(state.mutex);
      announce = state.onCandidate;
      data = state.onCandidateData;
      session = state.sessionOfStream.count(id) ? state.sessionOfStream[id] : 0;
    }
    // Without this the peer never learns which of our candidates go with the
    // new credentials and the checks never start.
    GSList* candidates = nice_agent_get_local_candidates(agent, id, NICE_COMPONENT_TYPE_RTP);
    for (GSList* item = candidates; item; item = item->next) {
      auto* candidate = static_cast<NiceCandidate*>(item->data);
      gchar* line = nice_agent_generate_local_candidate_sdp(agent, candidate);
      if (line && announce) announce(ice, session, line, data);
      g_free(line);
    }
    g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  }
  if (agent) g_object_unref(agent);
  return ok;
}

void finalize(GObject* object) {
  delete reinterpret_cast<VornRestartingNice*>(object)->state;
  G_OBJECT_CLASS(vorn_restarting_nice_parent_class)->finalize(object);
}

void vorn_restarting_nice_class_init(VornRestartingNiceClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  auto* ice = GST_WEBRTC_ICE_CLASS(klass);
  ice->add_stream = addStream;
  ice->set_on_ice_candidate = setOnIceCandidate;
  ice->set_local_credentials = setLocalCredentials;
  ice->set_remote_credentials = setRemoteCredentials;
}

void vorn_restarting_nice_init(VornRestartingNice* self) { self->state = new RestartState(); }

}  // namespace

namespace vorn::rtc {

GstWebRTCICE* RestartingNice::create(const char* name) {
  return GST_WEBRTC_ICE(g_object_new(vorn_restarting_nice_get_type(), "name", name, nullptr));
}

}  // namespace vorn::rtc
