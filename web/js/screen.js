// Shows the video element's pictures so that clicks over them land on our own
// elements only, never on a browser's controls for the video.
//
// Firefox puts a Picture-in-Picture toggle over any video under the mouse
// that nothing opaque covers, so there each picture is drawn on an opaque
// canvas laid over the video. That costs the page's thread a picture's worth
// of work every time, which delays the pictures and the messages the page
// handles; other browsers show no controls over a video without the
// `controls` attribute, so there the video element itself is shown and the
// browser puts its pictures on the screen without the page's thread. Either
// way the video element stays in place: it plays the sound and decodes the
// pictures.

import { contentRect } from './geometry.js';

export class Screen {
  // video: the playing <video>; canvas: an opaque <canvas> of the same box;
  // userAgent: the browser's.
  constructor(video, canvas, userAgent = globalThis.navigator?.userAgent ?? '') {
    this.video = video;
    this.canvas = canvas;
    this.pending = 0;
    this.drawn = 0;  // pictures drawn, for diagnostics and tests
    this.showing = false;  // the canvas holds something other than black
    this.direct = !/\bFirefox\//.test(userAgent);
    // The element the picture is seen in (same box either way).
    this.element = this.direct ? video : canvas;
    if (this.direct) {
      if ('disablePictureInPicture' in video) video.disablePictureInPicture = true;
      canvas.style.display = 'none';
      return;
    }
    this.context = canvas.getContext('2d', { alpha: false, desynchronized: true });
    this.schedule();
    new ResizeObserver(() => this.draw()).observe(canvas);
  }

  // Each new picture once: requestVideoFrameCallback where there is one,
  // else every animation frame.
  schedule() {
    const next = () => {
      this.pending = 0;
      this.draw();
      this.schedule();
    };
    if (typeof this.video.requestVideoFrameCallback === 'function') {
      this.pending = this.video.requestVideoFrameCallback(next);
    } else {
      this.pending = requestAnimationFrame(next);
    }
  }

  draw() {
    if (this.direct) return;
    const v = this.video;
    if (!v.videoWidth || !v.videoHeight) {
      this.clear();
      return;
    }
    const c = this.canvas;
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(c.clientWidth * dpr));
    const h = Math.max(1, Math.round(c.clientHeight * dpr));
    if (c.width !== w || c.height !== h) {
      c.width = w;
      c.height = h;
    }
    const ctx = this.context;
    ctx.fillStyle = '#000';
    this.showing = true;
    // Letterboxed like the video element itself (object-fit: contain).
    const box = contentRect({ x: 0, y: 0, w, h }, v.videoWidth, v.videoHeight);
    if (!box) {
      ctx.fillRect(0, 0, w, h);
      return;
    }
    // Only the bars around the picture are painted black: filling the
    // whole canvas first costs as much again as the picture itself, on the
    // page's thread, for every picture.
    const right = box.x + box.w;
    const bottom = box.y + box.h;
    if (box.y > 0) ctx.fillRect(0, 0, w, box.y);
    if (bottom < h) ctx.fillRect(0, bottom, w, h - bottom);
    if (box.x > 0) ctx.fillRect(0, box.y, box.x, box.h);
    if (right < w) ctx.fillRect(right, box.y, w - right, box.h);
    ctx.imageSmoothingEnabled = true;
    ctx.drawImage(v, box.x, box.y, box.w, box.h);
    this.drawn += 1;
  }

  // No picture: the opaque canvas is black. What an earlier stream left is
  // painted over once; the bitmap is sized only when a picture comes, as
  // sizing and filling a large canvas holds up the page at its start.
  clear() {
    if (this.direct || !this.showing) return;
    const c = this.canvas;
    this.context.fillStyle = '#000';
    this.context.fillRect(0, 0, c.width, c.height);
    this.showing = false;
  }
}
