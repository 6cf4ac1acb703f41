import assert from 'node:assert/strict';
import { test } from 'node:test';

import { describe, digest, pathOf } from '../js/stats.js';

function reports({ at, bytes, frames, fps, local = 'host', remote = 'host', rtt = 0.012, viaTransport = true }) {
  const list = [
    { id: 'IT1', type: 'inbound-rtp', kind: 'video', timestamp: at, codecId: 'C1', frameWidth: 1920, frameHeight: 1080, bytesReceived: bytes, framesDecoded: frames, ...(fps === undefined ? {} : { framesPerSecond: fps }) },
    { id: 'IT2', type: 'inbound-rtp', kind: 'audio', timestamp: at, codecId: 'C2', bytesReceived: 999999 },
    { id: 'C1', type: 'codec', mimeType: 'video/H264' },
    { id: 'C2', type: 'codec', mimeType: 'audio/opus' },
    { id: 'P0', type: 'candidate-pair', state: 'failed', localCandidateId: 'L0', remoteCandidateId: 'R0', currentRoundTripTime: 9 },
    { id: 'P1', type: 'candidate-pair', state: 'succeeded', nominated: true, localCandidateId: 'L1', remoteCandidateId: 'R1', currentRoundTripTime: rtt },
    { id: 'L0', type: 'local-candidate', candidateType: 'relay' },
    { id: 'R0', type: 'remote-candidate', candidateType: 'relay' },
    { id: 'L1', type: 'local-candidate', candidateType: local },
    { id: 'R1', type: 'remote-candidate', candidateType: remote },
  ];
  if (viaTransport) list.push({ id: 'T', type: 'transport', selectedCandidatePairId: 'P1' });
  return list;
}

test('the digest names codec, size, rates, round trip and path', () => {
  const first = digest(reports({ at: 1000, bytes: 0, frames: 0 }));
  assert.equal(first.codec, 'H264');
  assert.equal(first.width, 1920);
  assert.equal(first.height, 1080);
  assert.equal(first.kbps, null);  // a rate needs two samples
  assert.equal(first.rttMs, 12);
  assert.equal(first.path, 'host');
  const second = digest(reports({ at: 3000, bytes: 1_000_000, frames: 120 }), first);
  assert.equal(second.kbps, 4000);
  assert.equal(second.fps, 60);
  const reported = digest(reports({ at: 4000, bytes: 1_000_000, frames: 120, fps: 29.7 }), second);
  assert.equal(reported.fps, 30);
  assert.equal(reported.kbps, 0);
  assert.equal(describe(second), 'H264 · 1920×1080 · 60 fps · 4.0 Mbit/s · RTT 12 ms · host');
});

test('the selected pair is found without a transport entry too', () => {
  const d = digest(reports({ at: 1, bytes: 0, frames: 0, local: 'srflx', viaTransport: false }));
  assert.equal(d.path, 'srflx');
  assert.equal(d.rttMs, 12);
});

test('the path is the most indirect of the two ends', () => {
  const cases = [
    ['host', 'host', 'host'],
    ['host', 'srflx', 'srflx'],
    ['prflx', 'host', 'srflx'],
    ['srflx', 'relay', 'relay'],
    ['relay', 'host', 'relay'],
    [undefined, undefined, null],
  ];
  for (const [local, remote, path] of cases) {
    assert.equal(pathOf(local && { candidateType: local }, remote && { candidateType: remote }), path);
  }
});

test('no video yet gives an empty digest', () => {
  const d = digest([]);
  assert.equal(describe(d), '');
  assert.equal(d.path, null);
});
