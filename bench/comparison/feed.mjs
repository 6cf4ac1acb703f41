// What the benchmark's terminal shows, written to standard output (the
// terminal): node feed.mjs text|random|still
//   text    licence texts scrolling at 60 lines a second
//   random  random printable characters as fast as the terminal takes them
//   still   one page of licence text, then nothing
import fs from 'node:fs';
import path from 'node:path';

const LICENCES = '/usr/share/common-licenses';

function licenceLines() {
  const lines = [];
  for (const name of fs.readdirSync(LICENCES).sort()) {
    const file = path.join(LICENCES, name);
    if (!fs.statSync(file).isFile()) continue;
    lines.push(...fs.readFileSync(file, 'utf8').split('\n'));
  }
  return lines.length ? lines : ['(no licence texts found)'];
}

const mode = process.argv[2];
process.stdout.write('\x1b[?25l');  // no cursor
if (mode === 'text') {
  const lines = licenceLines();
  const start = performance.now();
  let shown = 0;
  setInterval(() => {
    const due = Math.floor(((performance.now() - start) / 1000) * 60);
    let out = '';
    for (; shown < due; shown += 1) out += `${lines[shown % lines.length]}\n`;
    if (out) process.stdout.write(out);
  }, 8);
} else if (mode === 'random') {
  const printable = Buffer.from('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!"#$%&\'()*+,-./:;<=>?@[]^_{|}~ ');
  let state = 0x9e3779b9;
  const chunk = Buffer.alloc(16384);
  const next = () => {
    for (let i = 0; i < chunk.length; i += 1) {
      state ^= state << 13;
      state ^= state >>> 17;
      state ^= state << 5;
      chunk[i] = printable[(state >>> 0) % printable.length];
    }
    process.stdout.write(chunk, next);
  };
  next();
} else if (mode === 'still') {
  process.stdout.write(licenceLines().slice(0, 200).join('\n'));
  setInterval(() => {}, 1 << 30);
} else {
  process.stderr.write('usage: feed.mjs text|random|still\n');
  process.exit(2);
}
