// Painters that put the video element's current picture on a canvas: one
// through WebGL, whose upload and drawing the browser does away from the
// page's thread, and one through a 2D context for browsers without WebGL,
// which scales and converts each picture on the page's thread.
//
// Each painter's paint(video) shows the video's current picture letterboxed
// in the canvas's box and says whether it did; clear() leaves the canvas black.

import { contentRect } from './geometry.js';

const VERTICES = `
attribute vec2 corner;
varying vec2 at;
void main() {
  at = vec2(corner.x * 0.5 + 0.5, 0.5 - corner.y * 0.5);
  gl_Position = vec4(corner, 0.0, 1.0);
}`;

// Texture positions want full precision: half floats would miss pixels of a
// picture over 1024 wide.
const FRAGMENTS = `
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
varying vec2 at;
uniform sampler2D picture;
void main() {
  gl_FragColor = texture2D(picture, at);
}`;

// The picture as a texture drawn over the whole canvas; the canvas's
// backing store is the picture's own size, so each texel lands on one pixel
// and nothing is scaled here: the element's `object-fit: contain` scales and
// letterboxes it where the page is composed, its black background makes the
// bars.
export class GlPainter {
  // A painter on the canvas, or null when the browser gives it no WebGL (the
  // canvas then has no context yet and can take a 2D one).
  static create(canvas, restored = () => {}) {
    const gl = canvas.getContext('webgl', {
      alpha: false, antialias: false, depth: false, stencil: false, preserveDrawingBuffer: false,
    });
    return gl ? new GlPainter(canvas, gl, restored) : null;
  }

  constructor(canvas, gl, restored) {
    this.canvas = canvas;
    this.gl = gl;
    this.ready = this.setUp();
    // A lost context comes back empty (e.g. after the GPU process restarted):
    // set up again and show the current picture.
    canvas.addEventListener('webglcontextlost', (e) => {
      e.preventDefault();
      this.ready = false;
    });
    canvas.addEventListener('webglcontextrestored', () => {
      this.ready = this.setUp();
      restored();
    });
  }

  setUp() {
    const gl = this.gl;
    const program = gl.createProgram();
    for (const [kind, source] of [[gl.VERTEX_SHADER, VERTICES], [gl.FRAGMENT_SHADER, FRAGMENTS]]) {
      const shader = gl.createShader(kind);
      gl.shaderSource(shader, source);
      gl.compileShader(shader);
      gl.attachShader(program, shader);
    }
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return false;
    gl.useProgram(program);
    gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    const corner = gl.getAttribLocation(program, 'corner');
    gl.enableVertexAttribArray(corner);
    gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
    gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.clearColor(0, 0, 0, 1);
    return true;
  }

  paint(video) {
    const gl = this.gl;
    if (!this.ready || gl.isContextLost()) return false;
    const c = this.canvas;
    if (c.width !== video.videoWidth || c.height !== video.videoHeight) {
      c.width = video.videoWidth;
      c.height = video.videoHeight;
    }
    gl.viewport(0, 0, c.width, c.height);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGB, gl.RGB, gl.UNSIGNED_BYTE, video);
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
    return true;
  }

  clear() {
    const gl = this.gl;
    if (gl.isContextLost()) return;
    gl.viewport(0, 0, this.canvas.width, this.canvas.height);
    gl.clear(gl.COLOR_BUFFER_BIT);
  }
}

// The picture drawn scaled into a backing store of the element's size in
// device pixels, with black bars around it.
export class CanvasPainter {
  constructor(canvas) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d', { alpha: false, desynchronized: true });
  }

  paint(video) {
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
    // Letterboxed like the video element itself (object-fit: contain).
    const box = contentRect({ x: 0, y: 0, w, h }, video.videoWidth, video.videoHeight);
    if (!box) {
      ctx.fillRect(0, 0, w, h);
      return true;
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
    ctx.drawImage(video, box.x, box.y, box.w, box.h);
    return true;
  }

  clear() {
    const c = this.canvas;
    this.context.fillStyle = '#000';
    this.context.fillRect(0, 0, c.width, c.height);
  }
}
