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

// A canvas of a browser without WebGL whose 2D context keeps what was painted
// where: black rectangles and pictures.
function recordingCanvas(width, height) {
  const painted = [];
  const context = {
    fillStyle: '',
    imageSmoothingEnabled: false,
    fillRect(x, y, w, h) { painted.push({ what: this.fillStyle, x, y, w, h }); },
    drawImage(_source, x, y, w, h) { painted.push({ what: 'picture', x, y, w, h }); },
  };
  return Object.assign(new EventTarget(), {
    clientWidth: width, clientHeight: height, width: 0, height: 0, painted,
    getContext: (type) => (type === '2d' ? context : null),
  });
}

// A canvas with WebGL; its context records the calls that upload, draw and
// clear, with the backing store's size at the time; it can be lost.
function glCanvas(width, height) {
  const canvas = Object.assign(new EventTarget(), { clientWidth: width, clientHeight: height, width: 300, height: 150 });
  const calls = [];
  const contexts = [];
  const state = { lost: false };
  const recorded = new Set(['createProgram', 'texImage2D', 'drawArrays', 'clear', 'viewport']);
  const gl = new Proxy({}, {
    get(_target, name) {
      if (typeof name !== 'string') return undefined;
      if (/^[A-Z0-9_]+$/.test(name)) return name;  // constants by name
      if (name === 'isContextLost') return () => state.lost;
      if (name === 'getProgramParameter') return () => true;
      return (...args) => {
        if (recorded.has(name)) calls.push({ op: name, args, size: [canvas.width, canvas.height] });
        return {};
      };
    },
  });
  canvas.getContext = (type, options) => {
    contexts.push(type);
    if (type !== 'webgl') return null;
    assert.equal(options.alpha, false, 'an opaque context');
    return gl;
  };
  return { canvas, calls, contexts, state };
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

test('in Firefox without WebGL each picture is drawn letterboxed: black bars around it, nothing painted under it', () => {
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

test('in Firefox with WebGL each new picture is uploaded once and drawn at its own size, and announced', () => {
  const cases = [
    { name: 'frame callbacks', frameCallbacks: true },
    { name: 'animation frames (no frame callbacks)', frameCallbacks: false },
  ];
  // Pictures in the order they come; the element's box stays 1000x1000.
  const pictures = [[1920, 1080], [1920, 1080], [1280, 720], [1080, 1920]];
  for (const c of cases) {
    animationFrames.length = 0;
    const { canvas, calls, contexts } = glCanvas(1000, 1000);
    const video = fakeVideo(c.frameCallbacks);
    const screen = new Screen(video, canvas, FIREFOX);
    let announced = 0;
    canvas.addEventListener('painted', () => { announced += 1; });
    for (const [i, [w, h]] of pictures.entries()) {
      calls.length = 0;
      video.present(w, h);
      const uploads = calls.filter((k) => k.op === 'texImage2D');
      const draws = calls.filter((k) => k.op === 'drawArrays');
      assert.equal(uploads.length, 1, `${c.name}, picture ${i}`);
      assert.equal(uploads[0].args.at(-1), video, `${c.name}, picture ${i}: the video's picture`);
      assert.deepEqual(uploads[0].size, [w, h], `${c.name}, picture ${i}: backing store of the picture's size`);
      assert.equal(draws.length, 1, `${c.name}, picture ${i}`);
      assert.deepEqual(calls.find((k) => k.op === 'viewport').args, [0, 0, w, h], `${c.name}, picture ${i}`);
      assert.equal(announced, i + 1, `${c.name}, picture ${i}`);
      assert.equal(video.callbacks(), 1, `${c.name}, picture ${i}: one callback waiting for the next picture`);
    }
    assert.equal(screen.drawn, pictures.length, c.name);
    assert.deepEqual(contexts, ['webgl'], `${c.name}: no other context`);
  }
});

test('in Firefox a stream that ends leaves the canvas black, painted over once, until the next picture', () => {
  const cases = [
    {
      name: 'WebGL',
      make: () => {
        const g = glCanvas(1280, 720);
        return { canvas: g.canvas, blacked: () => g.calls.filter((k) => k.op === 'clear' && k.args[0] === 'COLOR_BUFFER_BIT').length,
          shown: () => g.calls.filter((k) => k.op === 'drawArrays').length };
      },
    },
    {
      name: '2D',
      make: () => {
        const canvas = recordingCanvas(1280, 720);
        const whole = (p) => p.what === '#000' && p.x === 0 && p.y === 0 && p.w === canvas.width && p.h === canvas.height;
        return { canvas, blacked: () => canvas.painted.filter(whole).length,
          shown: () => canvas.painted.filter((p) => p.what === 'picture').length };
      },
    },
  ];
  for (const c of cases) {
    const { canvas, blacked, shown } = c.make();
    const video = fakeVideo();
    const screen = new Screen(video, canvas, FIREFOX);
    screen.draw();  // no picture yet: nothing to paint over
    assert.equal(blacked(), 0, `${c.name}: the canvas is left as it starts`);
    video.present(1280, 720);
    assert.equal(shown(), 1, c.name);
    // The stream ends: the element has no picture any more.
    video.videoWidth = 0;
    video.videoHeight = 0;
    screen.draw();
    screen.draw();
    assert.equal(blacked(), 1, `${c.name}: black once`);
    assert.equal(shown(), 1, c.name);
    video.present(1280, 720);
    assert.equal(shown(), 2, `${c.name}: the next stream's picture`);
  }
});

test('in Firefox a lost WebGL context paints nothing until it is back, then shows the current picture', () => {
  const { canvas, calls, state } = glCanvas(1280, 720);
  const video = fakeVideo();
  const screen = new Screen(video, canvas, FIREFOX);
  video.present(1280, 720);
  assert.equal(screen.drawn, 1);
  const lost = new Event('webglcontextlost', { cancelable: true });
  state.lost = true;
  canvas.dispatchEvent(lost);
  assert.equal(lost.defaultPrevented, true, 'the context may come back');
  calls.length = 0;
  video.present(1280, 720);
  assert.deepEqual(calls.filter((k) => k.op === 'texImage2D' || k.op === 'drawArrays'), []);
  assert.equal(screen.drawn, 1);
  assert.equal(video.callbacks(), 1, 'still waiting for pictures');
  state.lost = false;
  canvas.dispatchEvent(new Event('webglcontextrestored'));
  assert.equal(calls.filter((k) => k.op === 'createProgram').length, 1, 'set up again');
  assert.equal(calls.filter((k) => k.op === 'texImage2D').length, 1, 'the current picture at once');
  assert.equal(screen.drawn, 2);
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
