// How long the browser holds received pictures before it shows them.
//
// A browser's jitter buffer waits for late packets so that a picture rarely
// arrives too late to be shown on time; for a film that waiting costs nothing.
// Here every picture is the desktop as it is now, and the user acts on what
// they see, so the video receiver is asked to hold pictures no longer than
// reordering and decoding need: a target of 0 ms. The browser still grows the
// buffer when packets come with real jitter (a target is a minimum it adds,
// not a limit), so a poor link stutters no more than it would anyway.
//
// The sound keeps the browser's own target. Its buffer is what keeps the
// sound free of gaps and clicks, and both tracks come from one machine over
// one path, so the browser's lip sync has no larger gap to close by holding
// the pictures back than it would with the default for both.
//
// `jitterBufferTarget` is the standard name (ms); older browsers have only
// `playoutDelayHint` (seconds). Neither exists in some browsers: then nothing
// is set.

export const VIDEO_JITTER_TARGET_MS = 0;

// receiver: an RTCRtpReceiver. Returns which setting took the target
// ('jitterBufferTarget', 'playoutDelayHint') or null where neither exists or
// the browser refused it.
export function preferLowDelay(receiver) {
  if (!receiver || receiver.track?.kind !== 'video') return null;
  const attempts = [
    ['jitterBufferTarget', VIDEO_JITTER_TARGET_MS],
    ['playoutDelayHint', VIDEO_JITTER_TARGET_MS / 1000],
  ];
  for (const [name, value] of attempts) {
    if (!(name in receiver)) continue;
    try {
      receiver[name] = value;
      return name;
    } catch {
      // Out of the range this browser takes: try the next name.
    }
  }
  return null;
}
