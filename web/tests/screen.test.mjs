import assert from 'node:assert/strict';
import { test } from 'node:test';

// The page's globals Screen uses, before it is loaded.
globalThis.window = { devicePixelRatio: 1 };
globalThis.ResizeObserver = class { observe() {} };
globalThis.requestAnimationFrame = () => 0;
const { Screen } = await import('../js/screen.js');

const FIREFOX = 'Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0';
const CHROMIUM = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36';

// A 2D context that keeps what was painted where: black rectangles and pictures.
function recordingCanvas(width, height) {
  const painted = [];
  const context = {
    fillStyle: '',
    imageSmoothingEnabled: false,
    fillRect(x, y, w, h) { painted.push({ what: this.fillStyle, x, y, w, h }); },
    drawImage(_source, x, y, w, h) { painted.push({ what: 'picture', x, y, w, h }); },
  };
  return { clientWidth: width, clientHeight: height, width: 0, height: 0, painted, getContext: () => context };
}

const area = (r) => r.w * r.h;
const overlap = (a, b) => Math.max(0, Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x)) *
  Math.max(0, Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y));

test('in Firefox each picture is drawn letterboxed: black bars around it, nothing painted under it', () => {
  const cases = [
    { name: 'a wide picture in a tall canvas: bars above and below', canvas: [1000, 1000], video: [1920, 1080] },
    { name: 'a tall picture in a wide canvas: bars left and right', canvas: [1920, 1200], video: [1080, 1920] },
    { name: 'the picture fills the canvas: no bars', canvas: [1920, 1080], video: [1920, 1080] },
  ];
  for (const c of cases) {
    const canvas = recordingCanvas(...c.canvas);
    const video = { videoWidth: c.video[0], videoHeight: c.video[1], requestVideoFrameCallback: () => 1 };
    const screen = new Screen(video, canvas, FIREFOX);
    canvas.painted.length = 0;
    screen.draw();
    const pictures = canvas.painted.filter((p) => p.what === 'picture');
    const bars = canvas.painted.filter((p) => p.what !== 'picture');
    assert.equal(pictures.length, 1, c.name);
    const [picture] = pictures;
    const whole = { x: 0, y: 0, w: c.canvas[0], h: c.canvas[1] };
    assert.ok(Math.abs(picture.w / picture.h - c.video[0] / c.video[1]) < 1e-9, `${c.name}: its own shape`);
    assert.ok(Math.abs(overlap(picture, whole) - area(picture)) < 1e-6, `${c.name}: inside the canvas`);
    for (const bar of bars) {
      assert.equal(bar.what, '#000', c.name);
      assert.ok(overlap(bar, picture) < 1e-6, `${c.name}: a bar over the picture`);
    }
    // Bars and picture cover the whole canvas once.
    const covered = area(picture) + bars.reduce((sum, b) => sum + area(b), 0);
    assert.ok(Math.abs(covered - area(whole)) < 1e-6, `${c.name}: ${covered} of ${area(whole)} pixels painted`);
    assert.equal(screen.drawn, 1, c.name);
  }
});

test('outside Firefox the video is shown itself, never drawn, its Picture-in-Picture control off', () => {
  const canvas = { ...recordingCanvas(1920, 1080), style: {} };
  let frameCallbacks = 0;
  const video = {
    videoWidth: 1920, videoHeight: 1080, disablePictureInPicture: false,
    requestVideoFrameCallback: () => ++frameCallbacks,
  };
  const screen = new Screen(video, canvas, CHROMIUM);
  screen.draw();
  screen.clear();
  assert.equal(video.disablePictureInPicture, true);
  assert.equal(screen.element, video);
  assert.equal(canvas.style.display, 'none');
  assert.deepEqual(canvas.painted, []);
  assert.equal(frameCallbacks, 0, 'no work per picture on the page');
  assert.equal(screen.drawn, 0);
});
