import assert from 'node:assert/strict';
import { test } from 'node:test';

import { monitorChoices, monitorMessage, readMonitors } from '../js/monitors.js';

const two = [
  { id: 66, name: 'DUMMY0', x: 0, y: 0, w: 1920, h: 1080, primary: true },
  { id: 67, name: 'DUMMY1', x: 1920, y: 0, w: 1280, h: 1024, primary: false },
];

test('choices name each monitor with its size and place, the main one marked', () => {
  const choices = monitorChoices(two, 0);
  assert.deepEqual(choices.map((c) => c.label), [
    'DUMMY0 — 1920×1080 at 0,0 (main)',
    'DUMMY1 — 1280×1024 at 1920,0',
  ]);
});

test('the captured monitor is the selected choice', () => {
  const cases = [
    { captured: 0, selected: '66' },      // 0 is the main monitor
    { captured: 67, selected: '67' },
    { captured: 66, selected: '66' },
    { captured: 99, selected: undefined }, // a fitted display not in the list
    { captured: 'x', selected: '66' },
  ];
  for (const { captured, selected } of cases) {
    const chosen = monitorChoices(two, captured).find((c) => c.selected);
    assert.equal(chosen?.value, selected, `captured ${captured}`);
  }
});

test('malformed entries are left out', () => {
  const list = [null, { id: -1, w: 1, h: 1 }, { id: 3, w: 0, h: 5 }, { id: 4.5, w: 1, h: 1 },
    { id: 5, w: 800, h: 600 }, 'DUMMY'];
  assert.deepEqual(readMonitors(list).map((m) => m.id), [5]);
  assert.equal(readMonitors(list)[0].name, 'Display 5');
  assert.deepEqual(readMonitors('nope'), []);
});

test('the switch message carries a display id or nothing', () => {
  assert.deepEqual(monitorMessage('67'), { type: 'monitor', id: 67 });
  assert.deepEqual(monitorMessage('0'), { type: 'monitor', id: 0 });
  for (const bad of ['', 'abc', '-1', '1.5', '4294967296']) assert.equal(monitorMessage(bad), null, bad);
});
