import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

const web = new URL('../', import.meta.url);
const read = (name) => readFileSync(new URL(name, web), 'utf8');

// The modules js/main.js imports, directly or through others.
function importedBy(entry) {
  const seen = new Set();
  const todo = [entry];
  while (todo.length) {
    const name = todo.pop();
    for (const [, dep] of read(`js/${name}`).matchAll(/^import[^;]*?from '\.\/([\w-]+\.js)';/gms)) {
      if (!seen.has(dep)) {
        seen.add(dep);
        todo.push(dep);
      }
    }
  }
  return seen;
}

test('the page fetches every module the viewer imports at once, and nothing else', () => {
  const preloaded = new Set(
    [...read('index.html').matchAll(/<link rel="modulepreload" href="js\/([\w-]+\.js)">/g)].map((m) => m[1]),
  );
  const imported = importedBy('main.js');
  assert.ok(imported.size > 5, `imports found: ${[...imported]}`);
  assert.deepEqual([...preloaded].sort(), [...imported].sort());
});
