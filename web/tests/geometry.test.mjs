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
