// --agent-limit: the form the agent's VORN_VIDEO_CEILING takes.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { parseAgentLimit } from '../agent.mjs';

test('KBPS/FPS in whole numbers is taken, anything else refused', () => {
  const cases = [
    ['6000/30', { kbps: 6000, fps: 30 }],
    ['1/1', { kbps: 1, fps: 1 }],
    ['10000000/240', { kbps: 10000000, fps: 240 }],
    ['6000', null], ['6000/', null], ['/30', null], ['0/30', null], ['6000/0', null],
    ['6000/241', null], ['10000001/30', null], ['6000.5/30', null], ['6M/30', null],
    [' 6000/30', null], ['6000/30/1', null], ['', null], [undefined, null],
  ];
  for (const [text, want] of cases) assert.deepEqual(parseAgentLimit(text), want, String(text));
});
