// What the viewer says about the picture once the connection is up: "Live"
// only when pictures are decoded; before that, what it waits for; and when
// pictures arrive but none decode, or the browser turned the video down,
// what is wrong and what the user can do.

// Pictures that arrive for this long without one decoded count as undecodable.
export const UNDECODABLE_AFTER_MS = 5000;

export const BROWSERS_THAT_WORK = 'Chromium, Chrome, Edge or Firefox';

export class PictureWatch {
  constructor() {
    this.reset();
  }

  // A new peer connection (or session): nothing known yet.
  reset() {
    this.connected = false;
    this.rejected = null;     // codec names the browser turned down, when it did
    this.firstBytesAt = null;
    this.decoded = false;
  }

  // ICE is connected (true) or not (false).
  setConnected(on) {
    this.connected = on;
  }

  // The browser's answer turned the video section down; codecs: what the host offered.
  videoRejected(codecs) {
    this.rejected = Array.isArray(codecs) ? codecs : [];
  }

  // The video is shown again by a new answer that accepted it.
  videoAccepted() {
    this.rejected = null;
  }

  // d: the stats digest (bytes, frames: frames decoded, received: frames
  // received); shown: whether the video element has a picture size; now in ms.
  update(d, shown, now) {
    const bytes = d?.bytes ?? 0;
    const frames = d?.frames ?? 0;
    if (frames > 0 || shown) this.decoded = true;
    if ((bytes > 0 || (d?.received ?? 0) > 0) && this.firstBytesAt === null) this.firstBytesAt = now;
  }

  // {phase, text} for the status line, or null while ICE is not connected
  // (the connection's own states speak then).
  status(now, codec = null) {
    if (this.rejected) {
      const offered = this.rejected.length ? ` (${this.rejected.join(', ')})` : '';
      return {
        phase: 'no-picture',
        text: this.connected ? 'Connected without picture' : 'No picture',
        notice: `This browser decodes none of the host's video formats${offered}. ` +
          (this.connected ? 'Sound, keyboard and mouse still work. ' : '') +
          `For the picture, open this link in ${BROWSERS_THAT_WORK}, or turn on H.264 in this browser.`,
      };
    }
    if (!this.connected) return null;
    if (this.decoded) return { phase: 'streaming', text: 'Live' };
    if (this.firstBytesAt === null) {
      return { phase: 'waiting', text: 'Connected, waiting for the first picture…' };
    }
    if (now - this.firstBytesAt >= UNDECODABLE_AFTER_MS) {
      const name = codec ? ` (${codec})` : '';
      return {
        phase: 'undecodable',
        text: 'Pictures arrive but none decode',
        notice: `Pictures arrive but this browser decodes none of them${name}. ` +
          `Open this link in ${BROWSERS_THAT_WORK}, or check that this browser's video decoding is turned on.`,
      };
    }
    return { phase: 'waiting', text: 'Connected, the first picture is arriving…' };
  }
}

// The codec names of the first video section of an SDP (retransmission,
// redundancy and error correction left out).
export function videoCodecs(sdp) {
  if (typeof sdp !== 'string') return [];
  const out = [];
  let video = false;
  for (const line of sdp.split(/\r?\n/)) {
    if (line.startsWith('m=')) {
      if (video) break;
      video = line.startsWith('m=video');
      continue;
    }
    const m = video && /^a=rtpmap:\d+ ([^/\s]+)\//.exec(line);
    if (!m) continue;
    const name = m[1].toUpperCase();
    if (['RTX', 'RED', 'ULPFEC', 'FLEXFEC-03'].includes(name) || out.includes(name)) continue;
    out.push(name);
  }
  return out;
}

// Whether an answer turns the (first) video section down: port 0.
export function rejectsVideo(sdp) {
  return typeof sdp === 'string' && /^m=video 0 /m.test(sdp);
}
