// The viewer's side of the host protocol: messages built and checked here,
// without touching the page or the network.

export const QUALITIES = [
  { value: 'auto', label: 'Auto' },
  { value: 'saver', label: 'Saver' },
  { value: 'hd', label: 'HD' },
];

export function qualityOrAuto(value) {
  return QUALITIES.some((q) => q.value === value) ? value : 'auto';
}

// prefs: {sound: bool, quality: string, fit: {w, h} | null}
export function helloMessage(prefs) {
  const hello = {
    type: 'hello',
    features: {
      cursor: true,
      aux: true,
      audio: prefs.sound === true,
      iceRestart: true,
      move: true,
      webp: true,
      display: true,
      files: true,
    },
    quality: qualityOrAuto(prefs.quality),
  };
  if (prefs.fit && prefs.fit.w > 0 && prefs.fit.h > 0) hello.fit = { w: prefs.fit.w, h: prefs.fit.h };
  return hello;
}

// An "offer" from the agent, checked: {sdp, attempt, ice, features}, or null.
// "ice": true marks an in-place ICE restart of the current peer connection.
export function readOffer(message) {
  if (!message || message.type !== 'offer' || typeof message.sdp !== 'string' || !message.sdp) {
    return null;
  }
  const attempt = Number.isInteger(message.attempt) ? message.attempt : 0;
  const features = message.features && typeof message.features === 'object' ? message.features : {};
  return { sdp: message.sdp, attempt, ice: message.ice === true, features };
}

// A local ICE candidate (RTCIceCandidate or its JSON) as an "ice" message for
// the given attempt; null for the end-of-candidates marker.
export function localCandidate(candidate, attempt) {
  if (!candidate || typeof candidate.candidate !== 'string' || !candidate.candidate) return null;
  const message = { type: 'ice', candidate: candidate.candidate, attempt };
  if (Number.isInteger(candidate.sdpMLineIndex)) message.sdpMLineIndex = candidate.sdpMLineIndex;
  if (typeof candidate.sdpMid === 'string') message.sdpMid = candidate.sdpMid;
  return message;
}

// The agent's "ice" report as an RTCIceCandidateInit plus its attempt, or null.
export function remoteCandidate(message) {
  if (!message || message.type !== 'ice' || typeof message.candidate !== 'string') return null;
  if (!message.candidate) return null;
  const init = { candidate: message.candidate };
  init.sdpMid = typeof message.sdpMid === 'string' ? message.sdpMid : null;
  init.sdpMLineIndex = Number.isInteger(message.sdpMLineIndex) ? message.sdpMLineIndex : null;
  if (init.sdpMid === null && init.sdpMLineIndex === null) init.sdpMLineIndex = 0;
  const attempt = Number.isInteger(message.attempt) ? message.attempt : null;
  return { init, attempt };
}

// A guard command; only the ops the host lets through are built.
export function guardMessage(op, fields = {}) {
  return { type: 'guard', op, ...fields };
}

// A short line for the status bar about a guard or display report; null for
// reports that are shown elsewhere or not at all. Never repeats a password:
// no guard reply carries one.
export function describeReport(kind, message) {
  if (!message || typeof message.type !== 'string') return null;
  const m = message;
  if (kind === 'guard') {
    switch (m.type) {
      case 'cover': {
        if (!m.on) return 'Privacy cover off';
        const input = m.tap ? 'Privacy cover on: local input is blocked' : 'Privacy cover on, but local input could not be blocked';
        if (m.screen !== false) return input;
        const why = { 'no-display': 'no display', 'no-window-manager': 'no window manager' }[m.screenReason] ?? 'not available';
        return `${input}; the local screen is NOT covered (${why})`;
      }
      case 'lock':
        return m.ok ? 'Screen locked' : `Lock failed${m.reason ? ` (${m.reason})` : ''}`;
      case 'unlock':
        return {
          sent: 'Password typed into the lock screen',
          busy: 'Unlock already in progress',
          not_locked: 'The screen is not locked',
          unsupported: 'Unlocking is not supported here',
          stopped: 'Unlock stopped',
        }[m.result] ?? `Unlock: ${String(m.result)}`;
      case 'verify':
        if (m.ok) return 'Owner verified';
        return typeof m.reason === 'string' ? `Owner not verified (${m.reason})` : 'Owner not verified';
      case 'locked':
        return m.on ? 'The remote screen is locked' : 'The remote screen is unlocked';
      case 'pointer':
      case 'touched':
        return 'Someone is using the remote machine locally';
      case 'windows-in':
        if (m.moved === -1) return 'Windows: no permission to move them';
        if (m.moved === -2) return 'Windows: cannot be moved now';
        return `Windows moved in: ${m.moved}`;
      case 'windows-back':
        return `Windows put back: ${m.count}`;
      case 'mode':
        return m.ok ? `Display mode ${m.w}×${m.h}` : 'Display mode not available';
      case 'restore':
        return 'Display modes restored';
      default:
        return null;
    }
  }
  if (kind === 'protection') {
    return {
      interrupted: 'Protection of the remote machine was interrupted; restoring it…',
      restored: 'Protection of the remote machine is restored',
      'lock-failed': 'The remote screen could not be locked; it stays covered',
    }[m.state] ?? null;
  }
  if (kind === 'display') {
    switch (m.type) {
      case 'fit':
        if (m.ok) return `Fitted display ${m.w}×${m.h}${m.kept ? ' (size kept)' : ''}`;
        return `Fitted display not available (${m.reason ?? 'failed'})`;
      case 'off':
        return 'Fitted display removed';
      case 'gone':
        return 'Fitted display ended';
      default:
        return null;
    }
  }
  return null;
}
