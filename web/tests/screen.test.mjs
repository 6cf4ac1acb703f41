import assert from 'node:assert/strict';
import { test } from 'node:test';

// The page's globals Screen uses, before it is loaded.
globalThis.window = { devicePixelRatio: 1 };
globalThis.ResizeObserver = class { observe() {} };
const animationFrames = [];
globalThis.requestAnimationFrame = (f) => animationFrames.push(f);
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

// A video whose pictures come when the test says, through
// requestVideoFrameCallback or, without it, the animation frames.
function fakeVideo(frameCallbacks = true) {
  const video = { videoWidth: 0, videoHeight: 0, waiting: [] };
  if (frameCallbacks) video.requestVideoFrameCallback = (f) => video.waiting.push(f);
  video.present = (w, h) => {
    video.videoWidth = w;
    video.videoHeight = h;
    const due = frameCallbacks ? video.waiting.splice(0) : animationFrames.splice(0);
    for (const f of due) f(0, {});
  };
  video.callbacks = () => (frameCallbacks ? video.waiting.length : animationFrames.length);
  return video;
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

test('in Firefox each new picture is drawn once, with one callback waiting for the next', () => {
  const cases = [
    { name: 'frame callbacks', frameCallbacks: true },
    { name: 'animation frames (no frame callbacks)', frameCallbacks: false },
  ];
  for (const c of cases) {
    animationFrames.length = 0;
    const canvas = recordingCanvas(1280, 720);
    const video = fakeVideo(c.frameCallbacks);
    const screen = new Screen(video, canvas, FIREFOX);
    for (let i = 1; i <= 3; i += 1) {
      video.present(1280, 720);
      assert.equal(canvas.painted.filter((p) => p.what === 'picture').length, i, `${c.name}, picture ${i}`);
      assert.equal(video.callbacks(), 1, `${c.name}, picture ${i}: one callback waiting`);
    }
    assert.equal(screen.drawn, 3, c.name);
  }
});

test('in Firefox a stream that ends leaves the canvas black, painted over once, until the next picture', () => {
  const canvas = recordingCanvas(1280, 720);
  const whole = (p) => p.what === '#000' && p.x === 0 && p.y === 0 && p.w === canvas.width && p.h === canvas.height;
  const blacked = () => canvas.painted.filter(whole).length;
  const shown = () => canvas.painted.filter((p) => p.what === 'picture').length;
  const video = fakeVideo();
  const screen = new Screen(video, canvas, FIREFOX);
  screen.draw();  // no picture yet: nothing to paint over
  assert.equal(blacked(), 0, 'the canvas is left as it starts');
  video.present(1280, 720);
  assert.equal(shown(), 1);
  // The stream ends: the element has no picture any more.
  video.videoWidth = 0;
  video.videoHeight = 0;
  screen.draw();
  screen.draw();
  assert.equal(blacked(), 1, 'black once');
  assert.equal(shown(), 1);
  video.present(1280, 720);
  assert.equal(shown(), 2, "the next stream's picture");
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
