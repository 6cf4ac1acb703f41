import assert from 'node:assert/strict';
import { test } from 'node:test';

import { CursorModel } from '../js/cursor.js';

const image = (id, extra = {}) => ({ t: 'cursor-image', id, png: 'iVBORw0K', w: 0.01, h: 0.02, hx: 0.1, hy: 0.2, ...extra });
const at = (x, y, id, v = true) => ({ t: 'cursor', x, y, v, id });

test('the pointer is drawn once its picture is known', () => {
  const model = new CursorModel();
  assert.equal(model.current(), null);
  assert.equal(model.handle(at(0.5, 0.25, 'arrow')), true);
  assert.equal(model.current(), null);  // picture not here yet
  assert.equal(model.handle(image('arrow')), true);
  const now = model.current();
  assert.equal(now.x, 0.5);
  assert.equal(now.y, 0.25);
  assert.deepEqual(now.image, { id: 'arrow', url: 'data:image/png;base64,iVBORw0K', w: 0.01, h: 0.02, hx: 0.1, hy: 0.2 });
});

test('pictures are cached by id and positions switch between them', () => {
  const model = new CursorModel();
  model.handle(image('arrow'));
  model.handle(image('beam', { png: 'QkVBTQ==' }));
  assert.equal(model.handle(image('hand')), false);  // not the one shown: nothing to redraw
  model.handle(at(0.1, 0.1, 'beam'));
  assert.equal(model.current().image.id, 'beam');
  model.handle(at(0.2, 0.1, 'arrow'));
  assert.equal(model.current().image.id, 'arrow');
  model.handle(at(0.3, 0.1, 'arrow', false));
  assert.equal(model.current(), null);  // hidden
  model.handle(at(0.3, 0.1, 'arrow', true));
  assert.equal(model.current().x, 0.3);
  model.reset();
  assert.equal(model.current(), null);
  assert.equal(model.images.size, 0);
});

test('malformed messages change nothing', () => {
  const model = new CursorModel();
  model.handle(image('arrow'));
  model.handle(at(0.5, 0.5, 'arrow'));
  const bad = [
    null, 'cursor', {}, { t: 'pong' },
    { t: 'cursor', x: '0.5', y: 0.5, v: true, id: 'arrow' },
    { t: 'cursor', x: 0.5, y: NaN, v: true, id: 'arrow' },
    { t: 'cursor', x: 0.5, y: 0.5, v: 1, id: 'arrow' },
    image('arrow', { png: '' }),
    image('arrow', { w: 0 }),
    image('arrow', { hx: 'x' }),
    image(7),
  ];
  for (const message of bad) assert.equal(model.handle(message), false, JSON.stringify(message));
  assert.equal(model.current().x, 0.5);
  assert.equal(model.current().image.url, 'data:image/png;base64,iVBORw0K');
});
