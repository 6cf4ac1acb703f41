// Shows the video element's pictures so that clicks over them land on our own
// elements only, never on a browser's controls for the video.
//
// Firefox puts a Picture-in-Picture toggle over any video under the mouse
// that nothing opaque covers, so there each picture is painted on an opaque
// canvas laid over the video: through WebGL where the browser has it, which
// leaves the page's thread a texture upload to ask for (the browser converts
// and draws the picture elsewhere), else through a 2D context, which costs
// the page's thread a picture's worth of work every time and so delays the
// pictures and the messages the page handles. Other browsers show no
// controls over a video without the `controls` attribute, so there the video
// element itself is shown and the browser puts its pictures on the screen
// without the page's thread. Either way the video element stays in place: it
// plays the sound and decodes the pictures.
//
// Each picture on the canvas is announced with a "painted" event on it, for
// whoever reads what the canvas shows.

import { CanvasPainter, GlPainter } from './paint.js';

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
    this.painter = GlPainter.create(canvas, () => this.draw()) ?? new CanvasPainter(canvas);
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
    if (!this.painter.paint(v)) return;
    this.showing = true;
    this.drawn += 1;
    this.canvas.dispatchEvent(new Event('painted'));
  }

  // No picture: the opaque canvas is black. What an earlier stream left is
  // painted over once; the bitmap is sized only when a picture comes, as
  // sizing and filling a large canvas holds up the page at its start.
  clear() {
    if (this.direct || !this.showing) return;
    this.painter.clear();
    this.showing = false;
  }
}
