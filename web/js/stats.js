// A short digest of RTCPeerConnection.getStats() for the overlay: codec,
// picture size, frame rate, bit rate, round trip and the path the media takes.

// reports: an iterable of stats objects (the values of an RTCStatsReport).
// previous: the digest of the last call, for rates; null at first.
export function digest(reports, previous = null) {
  const byId = new Map();
  for (const r of reports) byId.set(r.id, r);
  const all = [...byId.values()];

  const video = all.find((r) => r.type === 'inbound-rtp' && (r.kind ?? r.mediaType) === 'video');
  const out = {
    at: null,
    codec: null,
    width: null,
    height: null,
    fps: null,
    kbps: null,
    bytes: null,
    frames: null,
    received: null,
    rttMs: null,
    path: null,
  };
  if (video) {
    out.at = video.timestamp ?? null;
    const codec = video.codecId ? byId.get(video.codecId) : null;
    if (codec && typeof codec.mimeType === 'string') out.codec = codec.mimeType.replace(/^video\//i, '');
    out.width = video.frameWidth ?? null;
    out.height = video.frameHeight ?? null;
    out.bytes = video.bytesReceived ?? null;
    out.frames = video.framesDecoded ?? null;
    out.received = video.framesReceived ?? video.packetsReceived ?? null;
    const dt = previous && previous.at !== null && out.at !== null ? (out.at - previous.at) / 1000 : 0;
    if (dt > 0 && previous.bytes !== null && out.bytes !== null) {
      out.kbps = Math.max(0, Math.round(((out.bytes - previous.bytes) * 8) / dt / 1000));
    }
    if (typeof video.framesPerSecond === 'number') {
      out.fps = Math.round(video.framesPerSecond);
    } else if (dt > 0 && previous.frames !== null && out.frames !== null) {
      out.fps = Math.max(0, Math.round((out.frames - previous.frames) / dt));
    }
  }

  const pair = selectedPair(all, byId);
  if (pair) {
    if (typeof pair.currentRoundTripTime === 'number') {
      out.rttMs = Math.round(pair.currentRoundTripTime * 1000);
    }
    out.path = pathOf(byId.get(pair.localCandidateId), byId.get(pair.remoteCandidateId));
  }
  return out;
}

function selectedPair(all, byId) {
  const transport = all.find((r) => r.type === 'transport' && r.selectedCandidatePairId);
  if (transport) {
    const pair = byId.get(transport.selectedCandidatePairId);
    if (pair) return pair;
  }
  return (
    all.find((r) => r.type === 'candidate-pair' && r.selected) ??
    all.find((r) => r.type === 'candidate-pair' && r.nominated && r.state === 'succeeded') ??
    null
  );
}

// "relay" when either end goes through a TURN server, "srflx" when either end
// is seen through a NAT, else "host" (a direct path).
export function pathOf(local, remote) {
  const types = [local?.candidateType, remote?.candidateType].filter(Boolean);
  if (!types.length) return null;
  if (types.includes('relay')) return 'relay';
  if (types.includes('srflx') || types.includes('prflx')) return 'srflx';
  return 'host';
}

// One line for the overlay.
export function describe(d) {
  const parts = [];
  if (d.codec) parts.push(d.codec);
  if (d.width && d.height) parts.push(`${d.width}×${d.height}`);
  if (d.fps !== null) parts.push(`${d.fps} fps`);
  if (d.kbps !== null) parts.push(d.kbps >= 1000 ? `${(d.kbps / 1000).toFixed(1)} Mbit/s` : `${d.kbps} kbit/s`);
  if (d.rttMs !== null) parts.push(`RTT ${d.rttMs} ms`);
  if (d.path) parts.push(d.path);
  return parts.join(' · ');
}
