/*
 * Extends libnice's webrtcbin agent so that a new local user fragment on a stream already known
 * restarts that stream in place. It also records per-stream state that the public helpers later
 * read. Five ICE methods are overridden, and each first updates a per-object RestartState under
 * its mutex, then passes the call to the parent class. The state records which webrtcbin session
 * each libnice stream belongs to, the last local fragment and remote credentials per stream, the
 * candidate callback and a StunChoice. setLocalCredentials uses that record to replay what a
 * restart drops, and selectedPair, localCandidates and releaseRelays read the streams it lists,
 * straight from the agent.
 */
#include "RestartingNice.h"

#include <gst/webrtc/nice/nice.h>
#include <nice/agent.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// Allocated in init and deleted in finalize, one per agent object; every read or write in this
// file holds the mutex, and the agent is only called after it is released.
struct RestartState {
  std::mutex mutex;
  std::map<guint, guint> sessionOfStream;  // libnice stream id → webrtcbin session id.
  std::map<guint, std::string> ufrags;     // libnice stream id → local user fragment.
  std::map<guint, std::pair<std::string, std::string>> remote;  // Remote credentials.
  GstWebRTCICEOnCandidateFunc onCandidate = nullptr;
  gpointer onCandidateData = nullptr;
  std::shared_ptr<vorn::rtc::StunChoice> stunChoice;
};

// The parent comes first so that a pointer to the GObject is also a pointer to this struct, which
// stateOf and finalize rely on.
struct VornRestartingNice {
  GstWebRTCNice parent;
  RestartState* state;
};

struct VornRestartingNiceClass {
  GstWebRTCNiceClass parentClass;
};

G_DEFINE_TYPE(VornRestartingNice, vorn_restarting_nice, GST_TYPE_WEBRTC_NICE)

GstWebRTCICEClass* parentIce() { return GST_WEBRTC_ICE_CLASS(vorn_restarting_nice_parent_class); }

// Valid only for objects of this type, whose init allocated the state.
RestartState& stateOf(GstWebRTCICE* ice) {
  return *reinterpret_cast<VornRestartingNice*>(ice)->state;
}

// The libnice stream id, used as the key of every map in RestartState.
guint niceStreamId(GstWebRTCICEStream* stream) {
  guint id = 0;
  g_object_get(stream, "stream-id", &id, nullptr);
  return id;
}

// The session is recorded only when the parent made a stream; that record is what the restart
// announcement and the public helpers walk.
GstWebRTCICEStream* addStream(GstWebRTCICE* ice, guint sessionId) {
  GstWebRTCICEStream* stream = parentIce()->add_stream(ice, sessionId);
  if (stream) {
    RestartState& state = stateOf(ice);
    std::lock_guard<std::mutex> guard(state.mutex);
    state.sessionOfStream[niceStreamId(stream)] = sessionId;
  }
  return stream;
}

// A copy of the callback and its data is kept for announcing candidates after a restart; only the
// parent gets `notify`, so the parent decides when `data` is freed.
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

// Stored only when both parts are given, so a call with either one null neither records nor erases
// anything but still reaches the parent.
gboolean setRemoteCredentials(GstWebRTCICE* ice, GstWebRTCICEStream* stream, const gchar* ufrag,
                              const gchar* pwd) {
  RestartState& state = stateOf(ice);
  {
    std::lock_guard<std::mutex> guard(state.mutex);
    if (ufrag && pwd) state.remote[niceStreamId(stream)] = {ufrag, pwd};
  }
  return parentIce()->set_remote_credentials(ice, stream, ufrag, pwd);
}

// Order matters: detect the restart, copy the peer's candidates, restart, set the new local
// credentials, then put back the peer's credentials and candidates and announce our candidates
// again. The agent comes with a reference, dropped at the end.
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
    // First credentials on a stream never restart it. With fragments x then x there is no restart;
    // x then y restarts. A null fragment neither restarts nor replaces the stored one.
    restart = known != state.ufrags.end() && ufrag && known->second != ufrag;
    if (ufrag) state.ufrags[id] = ufrag;
  }
  // Candidates the peer sent before our side restarted (they can come ahead of
  // the description that restarts us) survive the restart.
  GSList* remote = nullptr;
  if (restart && agent) {
    // Copied before the restart so they can be set on the stream again afterwards.
    remote = nice_agent_get_remote_candidates(agent, id, NICE_COMPONENT_TYPE_RTP);
    nice_agent_restart_stream(agent, id);
  }
  // Set after the restart, so these are the credentials the stream keeps.
  gboolean ok = parentIce()->set_local_credentials(ice, stream, ufrag, pwd);
  // The restart forgets the peer's credentials, which may have come first.
  std::optional<std::pair<std::string, std::string>> peer;
  if (restart) {
    std::lock_guard<std::mutex> guard(state.mutex);
    // Only credentials that setRemoteCredentials recorded for this stream can be put back.
    if (state.remote.count(id)) peer = state.remote[id];
  }
  // Sent to the parent directly, so the record in RestartState is not written again.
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
      // A stream that addStream never recorded is announced with session 0.
      session = state.sessionOfStream.count(id) ? state.sessionOfStream[id] : 0;
    }
    // Without this the peer never learns which of our candidates go with the
    // new credentials and the checks never start.
    GSList* candidates = nice_agent_get_local_candidates(agent, id, NICE_COMPONENT_TYPE_RTP);
    for (GSList* item = candidates; item; item = item->next) {
      auto* candidate = static_cast<NiceCandidate*>(item->data);
      // Each candidate becomes an SDP line for the callback; without a callback the lines are made
      // and freed unannounced.
      gchar* line = nice_agent_generate_local_candidate_sdp(agent, candidate);
      if (line && announce) announce(ice, session, line, data);
      g_free(line);
    }
    g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  }
  // Balances the reference g_object_get added.
  if (agent) g_object_unref(agent);
  return ok;
}

// The caller owns the returned reference and must unref it; null when the parent has no agent.
NiceAgent* agentOf(GstWebRTCICE* ice) {
  NiceAgent* agent = nullptr;
  g_object_get(ice, "agent", &agent, nullptr);
  return agent;
}

// Each gathering waits up to 2 s for the choice; when nothing is settled by then, the agent keeps
// the STUN server it already had.
gboolean gatherCandidates(GstWebRTCICE* ice, GstWebRTCICEStream* stream) {
  std::shared_ptr<vorn::rtc::StunChoice> choice;
  {
    RestartState& state = stateOf(ice);
    std::lock_guard<std::mutex> guard(state.mutex);
    choice = state.stunChoice;
  }
  // A dead first server costs at most this wait; a live one answers at once.
  if (choice) {
    if (auto chosen = choice->wait(std::chrono::milliseconds(2000))) {
      if (NiceAgent* agent = agentOf(ice)) {
        g_object_set(agent, "stun-server", chosen->address.c_str(), "stun-server-port",
                     static_cast<guint>(chosen->port), nullptr);
        g_object_unref(agent);
      }
    }
  }
  return parentIce()->gather_candidates(ice, stream);
}

// The state goes before the parent finalizes, while the object is still whole.
void finalize(GObject* object) {
  delete reinterpret_cast<VornRestartingNice*>(object)->state;
  G_OBJECT_CLASS(vorn_restarting_nice_parent_class)->finalize(object);
}

// Only these five ICE methods and finalize differ from the parent; everything else is inherited.
void vorn_restarting_nice_class_init(VornRestartingNiceClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize;
  auto* ice = GST_WEBRTC_ICE_CLASS(klass);
  ice->add_stream = addStream;
  ice->set_on_ice_candidate = setOnIceCandidate;
  ice->set_local_credentials = setLocalCredentials;
  ice->set_remote_credentials = setRemoteCredentials;
  ice->gather_candidates = gatherCandidates;
}

void vorn_restarting_nice_init(VornRestartingNice* self) { self->state = new RestartState(); }

}  // namespace

namespace vorn::rtc {

GstWebRTCICE* RestartingNice::create(const char* name) {
  return GST_WEBRTC_ICE(g_object_new(vorn_restarting_nice_get_type(), "name", name, nullptr));
}

namespace {

// A candidate type outside the four listed leaves `type` empty, and any transport other than UDP
// is reported as "tcp".
vorn::rtc::RestartingNice::PairEnd endOf(const NiceCandidate* candidate) {
  vorn::rtc::RestartingNice::PairEnd end;
  switch (candidate->type) {
    case NICE_CANDIDATE_TYPE_HOST:
      end.type = "host";
      break;
    case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE:
      end.type = "srflx";
      break;
    case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE:
      end.type = "prflx";
      break;
    case NICE_CANDIDATE_TYPE_RELAYED:
      end.type = "relay";
      break;
  }
  end.protocol = candidate->transport == NICE_CANDIDATE_TRANSPORT_UDP ? "udp" : "tcp";
  char text[NICE_ADDRESS_STRING_LEN] = {};
  nice_address_to_string(&candidate->addr, text);
  end.address = text;
  end.port = static_cast<int>(nice_address_get_port(&candidate->addr));
  return end;
}

}  // namespace

// Streams are copied out under the lock so the agent calls run without it. The first stream, in
// ascending libnice id order, that is CONNECTED or READY and has both ends wins.
std::optional<RestartingNice::SelectedPair> RestartingNice::selectedPair(GstWebRTCICE* ice) {
  std::vector<guint> streams;
  {
    RestartState& state = stateOf(ice);
    std::lock_guard<std::mutex> guard(state.mutex);
    for (auto& [stream, session] : state.sessionOfStream) streams.push_back(stream);
  }
  NiceAgent* agent = agentOf(ice);
  if (!agent) return std::nullopt;
  std::optional<SelectedPair> out;
  for (guint stream : streams) {
    NiceComponentState state =
        nice_agent_get_component_state(agent, stream, NICE_COMPONENT_TYPE_RTP);
    if (state != NICE_COMPONENT_STATE_CONNECTED && state != NICE_COMPONENT_STATE_READY) continue;
    NiceCandidate* local = nullptr;
    NiceCandidate* remote = nullptr;
    if (!nice_agent_get_selected_pair(agent, stream, NICE_COMPONENT_TYPE_RTP, &local, &remote) ||
        !local || !remote)
      continue;
    out = SelectedPair{endOf(local), endOf(remote)};
    break;
  }
  g_object_unref(agent);
  return out;
}

// Candidates of all recorded streams, one after another in ascending stream id order.
std::vector<RestartingNice::PairEnd> RestartingNice::localCandidates(GstWebRTCICE* ice) {
  std::vector<guint> streams;
  {
    RestartState& state = stateOf(ice);
    std::lock_guard<std::mutex> guard(state.mutex);
    for (auto& [stream, session] : state.sessionOfStream) streams.push_back(stream);
  }
  std::vector<PairEnd> out;
  NiceAgent* agent = agentOf(ice);
  if (!agent) return out;
  for (guint stream : streams) {
    GSList* candidates = nice_agent_get_local_candidates(agent, stream, NICE_COMPONENT_TYPE_RTP);
    for (GSList* item = candidates; item; item = item->next)
      out.push_back(endOf(static_cast<NiceCandidate*>(item->data)));
    g_slist_free_full(candidates, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  }
  g_object_unref(agent);
  return out;
}

// Replaces any earlier choice; a null one makes gathering skip the wait.
void RestartingNice::useStunChoice(GstWebRTCICE* ice, std::shared_ptr<StunChoice> choice) {
  RestartState& state = stateOf(ice);
  std::lock_guard<std::mutex> guard(state.mutex);
  state.stunChoice = std::move(choice);
}

namespace {

// Shared by the waiter and the completion, so it outlives whichever of them finishes first.
struct Released {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

// Holds the reference agentOf took; freeRelease drops it.
struct Release {
  NiceAgent* agent;
  GMainContext* context;
  std::shared_ptr<Released> released;
};

// The heap copy of the shared pointer was made for this call alone and is deleted here, so
// Released lives as long as the completion needs it.
void onReleased(GObject*, GAsyncResult*, gpointer data) {
  auto* released = static_cast<std::shared_ptr<Released>*>(data);
  {
    std::lock_guard<std::mutex> guard((*released)->mutex);
    (*released)->done = true;
  }
  (*released)->cv.notify_all();
  delete released;
}

// Runs on the agent's thread, which owns its context: the completion is
// delivered to the thread-default context of the caller, so that must be it.
gboolean startRelease(gpointer data) {
  auto* release = static_cast<Release*>(data);
  g_main_context_push_thread_default(release->context);
  nice_agent_close_async(release->agent, onReleased,
                         new std::shared_ptr<Released>(release->released));
  g_main_context_pop_thread_default(release->context);
  return G_SOURCE_REMOVE;
}

// GLib calls this once the invoked callback is done with the data.
void freeRelease(gpointer data) {
  auto* release = static_cast<Release*>(data);
  g_object_unref(release->agent);
  delete release;
}

}  // namespace

// Returns early without an agent or without a main context. g_main_context_invoke_full runs
// startRelease at once when the calling thread owns that context, otherwise from the agent's
// thread.
void RestartingNice::releaseRelays(GstWebRTCICE* ice, std::chrono::milliseconds limit) {
  NiceAgent* agent = agentOf(ice);
  if (!agent) return;
  gpointer context = nullptr;  // A plain pointer property: no reference comes with it.
  g_object_get(agent, "main-context", &context, nullptr);
  if (!context) {
    g_object_unref(agent);
    return;
  }
  auto released = std::make_shared<Released>();
  g_main_context_invoke_full(static_cast<GMainContext*>(context), G_PRIORITY_DEFAULT, startRelease,
                             new Release{agent, static_cast<GMainContext*>(context), released},
                             freeRelease);
  std::unique_lock<std::mutex> lock(released->mutex);
  // Returns on confirmation or after `limit`. After a timeout the completion still runs later,
  // through its own copy of `released`.
  released->cv.wait_for(lock, limit, [&] { return released->done; });
}

}  // namespace vorn::rtc
