// Runs in the page: a stand-in for the agent made of a second peer connection
// in the same page, driving the viewer's own Peer module the way the host
// would relay the agent (offers and candidates with their attempt numbers).
// Kept as plain browser code so it can be handed to page.evaluate.
export async function setUpLoopback() {
  const { Peer } = await import('/js/peer.js');
  const agent = new RTCPeerConnection({ bundlePolicy: 'max-bundle' });
  const canvas = document.createElement('canvas');
  canvas.width = 640;
  canvas.height = 360;
  const paint = canvas.getContext('2d');
  let hue = 0;
  setInterval(() => {
    paint.fillStyle = `hsl(${(hue += 7) % 360}, 70%, 50%)`;
    paint.fillRect(0, 0, 640, 360);
  }, 33);
  const stream = canvas.captureStream(30);
  agent.addTransceiver(stream.getVideoTracks()[0], { direction: 'sendonly', streams: [stream] });
  agent.createDataChannel('input-v1');
  agent.createDataChannel('aux-v1');
  agent.createDataChannel('move-v1', { ordered: false, maxRetransmits: 0 });

  const video = document.createElement('video');
  video.muted = true;
  video.autoplay = true;
  document.body.append(video);

  const loop = { attempt: 0, channels: [], states: [], replaced: 0, answers: [], agent, video };
  const peer = new Peer({
    signal: (m) => {
      if (m.type === 'answer') {
        loop.answers.push(m.attempt);
        if (m.attempt === loop.attempt) agent.setRemoteDescription({ type: 'answer', sdp: m.sdp });
      } else if (m.type === 'ice' && m.attempt === loop.attempt) {
        agent.addIceCandidate({ candidate: m.candidate, sdpMid: m.sdpMid ?? null, sdpMLineIndex: m.sdpMLineIndex ?? null }).catch(() => {});
      }
    },
    track: (s) => {
      video.srcObject = s;
    },
    channel: (c) => loop.channels.push(c.label),
    state: (s) => loop.states.push(s),
    replaced: () => {
      loop.replaced += 1;
    },
  });
  loop.peer = peer;
  agent.onicecandidate = (e) => {
    if (!e.candidate) return;
    const c = e.candidate;
    peer.addRemote({ type: 'ice', candidate: c.candidate, sdpMid: c.sdpMid, sdpMLineIndex: c.sdpMLineIndex, attempt: loop.attempt });
  };
  loop.offer = async (attempt, ice) => {
    loop.attempt = attempt;
    const offer = await agent.createOffer(ice ? { iceRestart: true } : {});
    await agent.setLocalDescription(offer);
    await peer.offer({ sdp: offer.sdp, attempt, ice, features: {} });
  };
  loop.frames = () => video.getVideoPlaybackQuality().totalVideoFrames;
  window.loop = loop;
}
