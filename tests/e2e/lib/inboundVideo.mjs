// The viewer page's inbound video as getStats gives it, one sample: bytes and
// pictures so far, the decoder's trouble counters, the time pictures spent in
// the jitter buffer (s, summed over those it let out) and the picture's size.
// Counters a browser leaves out (Firefox has no freezeCount) count as 0.
export const inboundVideo = (page) => page.evaluate(async () => {
  const stats = [...(await window.vornViewer.stats()).values()];
  const r = stats.find((s) => s.type === 'inbound-rtp' && s.kind === 'video');
  if (!r) return null;
  const codec = r.codecId ? stats.find((s) => s.id === r.codecId) : null;
  return {
    at: performance.now(),
    bytes: r.bytesReceived ?? 0,
    framesDecoded: r.framesDecoded ?? 0,
    framesDropped: r.framesDropped ?? 0,
    framesReceived: r.framesReceived ?? 0,
    keyFramesDecoded: r.keyFramesDecoded ?? 0,
    freezeCount: r.freezeCount ?? 0,
    pliCount: r.pliCount ?? 0,
    firCount: r.firCount ?? 0,
    packetsLost: r.packetsLost ?? 0,
    nackCount: r.nackCount ?? 0,
    jitterBufferDelay: r.jitterBufferDelay ?? 0,
    jitterBufferEmittedCount: r.jitterBufferEmittedCount ?? 0,
    width: r.frameWidth ?? 0,
    height: r.frameHeight ?? 0,
    codec: codec?.mimeType ?? null,
  };
});

// How long a picture waited in the jitter buffer on average between two
// samples (ms, one decimal); null when none was let out.
export const jitterBufferMs = (a, b) => {
  const emitted = b.jitterBufferEmittedCount - a.jitterBufferEmittedCount;
  return emitted > 0 ? Math.round(((b.jitterBufferDelay - a.jitterBufferDelay) / emitted) * 10000) / 10 : null;
};
