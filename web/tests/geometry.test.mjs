import assert from 'node:assert/strict';
import { test } from 'node:test';

import { contentRect, pointerBox, toFraction } from '../js/geometry.js';
import { mouseMessage, scrollMessage } from '../js/pointer.js';

test('the picture is letterboxed inside the element', () => {
  const cases = [
    // element, picture, content
    [{ x: 0, y: 0, w: 1920, h: 1080 }, [1920, 1080], { x: 0, y: 0, w: 1920, h: 1080 }],
    [{ x: 0, y: 40, w: 1000, h: 1000 }, [2000, 1000], { x: 0, y: 290, w: 1000, h: 500 }],   // bars above and below
    [{ x: 10, y: 0, w: 1000, h: 500 }, [1000, 1000], { x: 260, y: 0, w: 500, h: 500 }],   // bars left and right
  ];
  for (const [box, [vw, vh], expected] of cases) assert.deepEqual(contentRect(box, vw, vh), expected);
  assert.equal(contentRect({ x: 0, y: 0, w: 100, h: 100 }, 0, 0), null);
  assert.equal(contentRect({ x: 0, y: 0, w: 0, h: 100 }, 640, 480), null);
});

test('page points become fractions of the picture, clamped at its edges', () => {
  const content = { x: 100, y: 50, w: 800, h: 400 };
  const cases = [
    [[100, 50], { x: 0, y: 0, inside: true }],
    [[900, 450], { x: 1, y: 1, inside: true }],
    [[500, 250], { x: 0.5, y: 0.5, inside: true }],
    [[50, 250], { x: 0, y: 0.5, inside: false }],    // on the left bar
    [[500, 600], { x: 0.5, y: 1, inside: false }],   // below the picture
  ];
  for (const [[px, py], expected] of cases) assert.deepEqual(toFraction(px, py, content), expected);
});

test('mouse events carry fractions, the button and modifiers', () => {
  const content = { x: 0, y: 100, w: 1000, h: 500 };
  assert.deepEqual(mouseMessage('move', { clientX: 250, clientY: 350 }, content), { t: 'move', x: 0.25, y: 0.5 });
  assert.deepEqual(mouseMessage('down', { clientX: 1000, clientY: 100, button: 2, ctrlKey: true }, content),
    { t: 'down', x: 1, y: 0, b: 2, m: ['ctrl'] });
  assert.deepEqual(mouseMessage('up', { clientX: 0, clientY: 600, button: 1 }, content), { t: 'up', x: 0, y: 1, b: 1 });
  assert.equal(mouseMessage('down', { clientX: 0, clientY: 0, button: 3 }, content), null);  // "back" button
  assert.equal(mouseMessage('move', { clientX: 0, clientY: 0 }, null), null);  // no picture yet
});

test('wheel deltas become pixels', () => {
  const cases = [
    [{ deltaMode: 0, deltaX: 0, deltaY: 120 }, { t: 'scroll', dx: 0, dy: 120 }],
    [{ deltaMode: 1, deltaX: -1, deltaY: 3 }, { t: 'scroll', dx: -16, dy: 48 }],
    [{ deltaMode: 2, deltaX: 0, deltaY: -1 }, { t: 'scroll', dx: 0, dy: -700 }],
    [{ deltaMode: 0, deltaX: 0, deltaY: 4, shiftKey: true }, { t: 'scroll', dx: 0, dy: 4, m: ['shift'] }],
    [{ deltaMode: 0, deltaX: 0.2, deltaY: -0.3 }, null],
  ];
  for (const [event, expected] of cases) assert.deepEqual(scrollMessage(event, 700), expected);
});

test('a pointer picture is placed by its hot spot', () => {
  const content = { x: 100, y: 0, w: 1000, h: 500 };
  const image = { w: 0.032, h: 0.064, hx: 0.25, hy: 0.5 };
  // 32x32 page points; hot spot 8, 16 lands on the pointer position.
  assert.deepEqual(pointerBox({ x: 0.5, y: 0.5 }, image, content), { x: 592, y: 234, w: 32, h: 32 });
});

test('a click on a picture encoded smaller than the desktop lands on the same desktop pixel', () => {
  // The agent may encode at 3/4 or 1/2 of the captured size (even sizes) to
  // keep its frame rate; the input helper maps fractions to lround(f × (size − 1)).
  const desktopPixel = (m, [w, h]) => [Math.round(m.x * (w - 1)), Math.round(m.y * (h - 1))];
  const cases = [
    // desktop, encoded sizes, element
    [[1920, 1080], [[1440, 810], [960, 540]], { x: 0, y: 0, w: 1600, h: 900 }],
    [[1366, 768], [[1024, 576], [682, 384]], { x: 30, y: 12, w: 1280, h: 1000 }],
    [[1280, 720], [[960, 540], [640, 360]], { x: 0, y: 0, w: 700, h: 700 }],
  ];
  for (const [desktop, encoded, box] of cases) {
    const full = contentRect(box, desktop[0], desktop[1]);
    for (const target of [[0, 0], [desktop[0] - 1, desktop[1] - 1], [417, 233], [desktop[0] >> 1, 101]]) {
      // The page point that shows this desktop pixel in a picture of the full size.
      const point = {
        clientX: full.x + ((target[0] + 0.5) / desktop[0]) * full.w,
        clientY: full.y + ((target[1] + 0.5) / desktop[1]) * full.h,
        button: 0,
      };
      const expected = desktopPixel(mouseMessage('down', point, full), desktop);
      for (const [vw, vh] of encoded) {
        const landed = desktopPixel(mouseMessage('down', point, contentRect(box, vw, vh)), desktop);
        assert.ok(Math.abs(landed[0] - expected[0]) <= 1 && Math.abs(landed[1] - expected[1]) <= 1,
          `${desktop} seen at ${vw}×${vh}: ${target} landed at ${landed}, not ${expected}`);
        assert.ok(Math.abs(expected[0] - target[0]) <= 1 && Math.abs(expected[1] - target[1]) <= 1);
      }
    }
  }
});
