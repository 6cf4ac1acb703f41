import assert from 'node:assert/strict';
import { test } from 'node:test';

import { PictureWatch, UNDECODABLE_AFTER_MS, rejectsVideo, videoCodecs } from '../js/picture.js';

test('"Live" only once a picture is decoded; before that, what the viewer waits for', () => {
  const U = UNDECODABLE_AFTER_MS;
  // Each step: [what happens at time t, t in ms, then the phase the status shows].
  const cases = [
    {
      name: 'connected, no media yet, then pictures that decode',
      steps: [
        [(w, t) => w.update({ bytes: 0, frames: 0 }, false, t), 0, null],
        [(w) => w.setConnected(true), 0, 'waiting'],
        [(w, t) => w.update({ bytes: 0, frames: 0 }, false, t), 1000, 'waiting'],
        [(w, t) => w.update({ bytes: 9000, frames: 0 }, false, t), 1500, 'waiting'],
        [(w, t) => w.update({ bytes: 90000, frames: 3 }, false, t), 1800, 'streaming'],
        // A still screen sends nothing new: still live.
        [(w, t) => w.update({ bytes: 90000, frames: 3 }, true, t), 60000, 'streaming'],
      ],
    },
    {
      name: 'bytes arrive, nothing decodes',
      steps: [
        [(w) => w.setConnected(true), 0, 'waiting'],
        [(w, t) => w.update({ bytes: 5000, received: 4, frames: 0 }, false, t), 1000, 'waiting'],
        [(w, t) => w.update({ bytes: 900000, received: 230, frames: 0 }, false, t), 1000 + U - 1, 'waiting'],
        [(w, t) => w.update({ bytes: 950000, received: 240, frames: 0 }, false, t), 1000 + U, 'undecodable'],
        // The element showing a picture counts as decoded too.
        [(w, t) => w.update({ bytes: 990000, received: 250, frames: null }, true, t), 9000, 'streaming'],
      ],
    },
    {
      name: 'the browser turned the video down: says so, connected or not',
      steps: [
        [(w) => w.videoRejected(['H264', 'VP8']), 0, 'no-picture'],
        [(w) => w.setConnected(true), 0, 'no-picture'],
        [(w, t) => w.update({ bytes: 0, frames: 0 }, false, t), 20000, 'no-picture'],
        [(w) => w.videoAccepted(), 20000, 'waiting'],
      ],
    },
    {
      name: 'a new connection forgets the old one',
      steps: [
        [(w, t) => { w.setConnected(true); w.update({ bytes: 1, frames: 1 }, true, t); }, 0, 'streaming'],
        [(w) => w.reset(), 0, null],
        [(w) => w.setConnected(true), 0, 'waiting'],
      ],
    },
  ];
  for (const c of cases) {
    const w = new PictureWatch();
    c.steps.forEach(([step, t, phase], i) => {
      step(w, t);
      assert.equal(w.status(t, 'VP8')?.phase ?? null, phase, `${c.name}, step ${i}`);
    });
  }
});

test('the messages say what is wrong and what to do', () => {
  const w = new PictureWatch();
  w.videoRejected(['H264', 'VP8']);
  const before = w.status(0);
  assert.equal(before.text, 'No picture');
  assert.match(before.notice, /\(H264, VP8\)/);
  assert.doesNotMatch(before.notice, /still work/);
  w.setConnected(true);
  const s = w.status(0);
  assert.equal(s.text, 'Connected without picture');
  assert.match(s.notice, /Sound, keyboard and mouse still work/);
  assert.match(s.notice, /Firefox/);
  const u = new PictureWatch();
  u.setConnected(true);
  u.update({ bytes: 10, frames: 0 }, false, 0);
  const t = u.status(UNDECODABLE_AFTER_MS, 'VP8');
  assert.equal(t.text, 'Pictures arrive but none decode');
  assert.match(t.notice, /\(VP8\)/);
});

test('the codecs of an offer and a rejected video section', () => {
  const offer = 'v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 98 97\r\na=rtpmap:96 H264/90000\r\n' +
    'a=rtpmap:97 rtx/90000\r\na=rtpmap:98 h264/90000\r\na=rtpmap:102 VP8/90000\r\n' +
    'm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/2\r\n';
  assert.deepEqual(videoCodecs(offer), ['H264', 'VP8']);
  assert.deepEqual(videoCodecs(null), []);
  assert.equal(rejectsVideo('v=0\r\nm=video 0 UDP/TLS/RTP/SAVPF 120\r\n'), true);
  assert.equal(rejectsVideo('v=0\nm=audio 9 X 111\nm=video 0 X 96\n'), true);
  assert.equal(rejectsVideo(offer), false);
  assert.equal(rejectsVideo(undefined), false);
});
