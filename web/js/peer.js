// The viewer's peer connection: answers the agent's offers, trades ICE
// candidates, and hands up the media and the data channels the agent opens.
// An offer marked "ice" restarts ICE on the current connection; any other
// offer replaces the connection with a new one.

import { rejectsVideo, videoCodecs } from './picture.js';
import { localCandidate, remoteCandidate } from './protocol.js';
import { preferLowDelay } from './receiver.js';

export class Peer {
  // events: {signal(message), track(MediaStream with all tracks so far), channel(RTCDataChannel),
  //          state(iceConnectionState), replaced(), video(accepted, offered codec names)}
  constructor(events) {
    this.events = events;
    this.iceServers = [];
    this.pc = null;
    this.attempt = -1;
    this.answered = false;
    this.pending = [];  // remote candidates waiting for their offer
    this.chain = Promise.resolve();
  }

  // ICE servers from the host's welcome (TURN credentials stay in memory only).
  configure(iceServers) {
    this.iceServers = Array.isArray(iceServers) ? iceServers : [];
  }

  // offer: a checked offer (protocol.readOffer). Offers are handled in turn.
  offer(offer) {
    this.chain = this.chain.then(() => this.answer(offer)).catch((error) => {
      this.events.error?.(`Could not answer the offer: ${error.message}`);
    });
    return this.chain;
  }

  async answer(offer) {
    if (offer.attempt < this.attempt) return;  // a late offer of an earlier negotiation
    if (!offer.ice || !this.pc) this.replace();
    this.attempt = offer.attempt;
    this.answered = false;
    const pc = this.pc;
    await pc.setRemoteDescription({ type: 'offer', sdp: offer.sdp });
    if (pc !== this.pc) return;
    const answer = await pc.createAnswer();
    await pc.setLocalDescription(answer);
    if (pc !== this.pc) return;
    this.events.signal({ type: 'answer', sdp: pc.localDescription.sdp, attempt: offer.attempt });
    // A browser that decodes none of the offered video formats turns the
    // video down; the rest of the connection goes on.
    this.events.video?.(!rejectsVideo(pc.localDescription.sdp), videoCodecs(offer.sdp));
    this.answered = true;
    const waiting = this.pending;
    this.pending = [];
    for (const c of waiting) this.addRemote(c);
  }

  // message: the agent's "ice" report.
  addRemote(message) {
    const c = remoteCandidate(message);
    if (!c) return;
    const attempt = c.attempt ?? this.attempt;
    if (attempt < this.attempt) return;
    if (attempt > this.attempt || !this.answered || !this.pc) {
      if (this.pending.length < 200) this.pending.push(message);
      return;
    }
    this.pc.addIceCandidate(c.init).catch(() => {});
  }

  replace() {
    this.close();
    const pc = new RTCPeerConnection({ iceServers: this.iceServers, bundlePolicy: 'max-bundle' });
    this.pc = pc;
    this.answered = false;
    pc.onicecandidate = (e) => {
      if (pc !== this.pc) return;
      const message = localCandidate(e.candidate, this.attempt);
      if (message) this.events.signal(message);
    };
    // The agent's video and sound may come in separate streams (or none):
    // every track of this connection goes into one stream, so the video
    // element plays both.
    const media = new MediaStream();
    pc.ontrack = (e) => {
      if (pc !== this.pc) return;
      preferLowDelay(e.receiver);
      for (const old of media.getTracks()) {
        if (old.kind === e.track.kind && old !== e.track) media.removeTrack(old);
      }
      if (!media.getTracks().includes(e.track)) media.addTrack(e.track);
      this.events.track(media);
    };
    pc.ondatachannel = (e) => {
      if (pc === this.pc) this.events.channel(e.channel);
    };
    pc.oniceconnectionstatechange = () => {
      if (pc === this.pc) this.events.state(pc.iceConnectionState);
    };
    this.events.replaced?.();
  }

  close() {
    if (!this.pc) return;
    const pc = this.pc;
    this.pc = null;
    pc.onicecandidate = pc.ontrack = pc.ondatachannel = pc.oniceconnectionstatechange = null;
    pc.close();
  }

  // A new session: forget everything of the old one.
  reset() {
    this.close();
    this.attempt = -1;
    this.answered = false;
    this.pending = [];
  }

  async stats() {
    if (!this.pc) return null;
    const report = await this.pc.getStats();
    return [...report.values()];
  }
}
