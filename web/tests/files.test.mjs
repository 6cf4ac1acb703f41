import assert from 'node:assert/strict';
import { test } from 'node:test';

import { baseName, downloadHref, uploadOutcome, uploadUrl } from '../js/files.js';

test('links and upload addresses carry names and paths encoded', () => {
  assert.equal(downloadHref('/home/a b/x&y=1.txt'), 'files/download?path=%2Fhome%2Fa%20b%2Fx%26y%3D1.txt');
  assert.equal(uploadUrl('Grüße #1.txt'), 'files/upload?name=Gr%C3%BC%C3%9Fe%20%231.txt');
  assert.equal(baseName('/home/me/report.pdf'), 'report.pdf');
  assert.equal(baseName('/home/me/folder/'), 'folder');
});

test('upload outcomes say what happened', () => {
  const cases = [
    [201, '{"name":"a (2).txt","path":"/root/Downloads/a (2).txt"}', true, 'Sent a (2).txt to the remote Downloads folder'],
    [201, 'garbage', true, 'Sent a.txt to the remote Downloads folder'],
    [413, 'The file is larger than the 1 MB an upload may have.', false, 'Sending a.txt failed: The file is larger than the 1 MB an upload may have.'],
    [403, '', false, 'Sending a.txt failed: error 403'],
    [0, '', false, 'Sending a.txt failed: the connection broke'],
  ];
  for (const [status, text, ok, message] of cases) {
    const outcome = uploadOutcome('a.txt', status, text);
    assert.equal(outcome.ok, ok, `${status}`);
    assert.equal(outcome.message, message);
    if (status === 201 && text.startsWith('{')) assert.equal(outcome.path, '/root/Downloads/a (2).txt');
  }
});
