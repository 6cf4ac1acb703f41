// When and how to ask the host for a new negotiation.
//
// A lost connection is first mended in place (an ICE restart keeps the peer
// connection, its channels and the video); when that brings no connection
// within the window, the host is asked to rebuild the whole peer connection,
// and again after each further window. Timers are given from outside so the
// policy runs without a browser.

export const RESTART_WINDOW_MS = 5000;
// The first negotiation of a session gets longer: gathering and the first
// key frame take a while on a slow link.
export const FIRST_CONNECT_MS = 15000;

export class Reconnector {
  // send(message) writes to the host; timers: {set(fn, ms) -> handle, clear(handle)}.
  constructor({ send, timers, windowMs = RESTART_WINDOW_MS, firstMs = FIRST_CONNECT_MS }) {
    this.send = send;
    this.timers = timers;
    this.windowMs = windowMs;
    this.firstMs = firstMs;
    this.state = 'idle';  // idle, connecting, connected, restarting, rebuilding, stopped
    this.iceRestart = false;
    this.timer = null;
  }

  // A new session began (after "welcome"); nothing is connected yet.
  begin() {
    this.cancel();
    this.state = 'connecting';
    this.arm(this.firstMs);
  }

  // The host's offer arrived; agreed features tell whether in-place restarts work.
  offered(features) {
    if (features && typeof features === 'object') this.iceRestart = features.iceRestart === true;
  }

  // The peer connection's ICE (or overall) state changed.
  connectionState(state) {
    if (this.state === 'idle' || this.state === 'stopped') return;
    if (state === 'connected' || state === 'completed') {
      this.cancel();
      this.state = 'connected';
      return;
    }
    if ((state === 'failed' || state === 'disconnected') && this.state === 'connected') {
      this.mend();
    } else if (state === 'failed' && this.state === 'restarting') {
      // The in-place restart itself failed: no need to wait out the window.
      this.rebuild();
    }
  }

  // A failure that a new negotiation cannot mend: nothing more is asked in
  // this session (a new session, e.g. after a reload, starts afresh).
  giveUp() {
    this.cancel();
    if (this.state !== 'idle') this.state = 'stopped';
  }

  // The session is over (bye, socket closed); nothing more is asked.
  end() {
    this.cancel();
    this.state = 'idle';
  }

  mend() {
    if (!this.iceRestart) {
      this.rebuild();
      return;
    }
    this.state = 'restarting';
    this.send({ type: 'restart', ice: true });
    this.arm(this.windowMs);
  }

  rebuild() {
    this.state = 'rebuilding';
    this.send({ type: 'restart', ice: false });
    this.arm(this.windowMs);
  }

  arm(ms) {
    this.cancel();
    this.timer = this.timers.set(() => {
      this.timer = null;
      if (this.state !== 'connected' && this.state !== 'idle' && this.state !== 'stopped') this.rebuild();
    }, ms);
  }

  cancel() {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }
}

// Reports of the agent ("failed" messages) that the same negotiation would
// meet again: the agent refused the browser's answer, the browser turned the
// video down, or the agent could not build a connection or its video at all.
const UNMENDABLE = ['设置 answer 失败', '观看端拒收视频', '建不了 WebRTC 连接', '加不了视频轨道'];

export function unmendable(message) {
  return typeof message === 'string' && UNMENDABLE.some((p) => message.startsWith(p));
}
