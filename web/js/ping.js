// Pings on "input-v1" and their round trips. Each ping carries a counter in
// "c"; the agent copies it into its "pong", which finds the send time again.

export class PingClock {
  constructor(now) {
    this.now = now;
    this.counter = 0;
    this.sent = new Map();
    this.lastMs = null;
    this.exactMs = null;  // the last round trip unrounded, for measurements
  }

  next() {
    this.counter += 1;
    this.sent.set(this.counter, this.now());
    // Pongs that never came are forgotten after a while.
    for (const c of this.sent.keys()) {
      if (c <= this.counter - 16) this.sent.delete(c);
    }
    return { t: 'ping', c: this.counter };
  }

  // A "pong" message; returns the round trip in milliseconds, or null.
  pong(message) {
    if (!message || message.t !== 'pong' || typeof message.c !== 'number') return null;
    const at = this.sent.get(message.c);
    if (at === undefined) return null;
    this.sent.delete(message.c);
    this.exactMs = Math.max(0, this.now() - at);
    this.lastMs = Math.round(this.exactMs);
    return this.lastMs;
  }
}
