// CPU time and peak resident memory of a process and everything below it,
// from /proc.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

let ticksPerSecond = null;
function hz() {
  if (ticksPerSecond === null) {
    try {
      ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim()) || 100;
    } catch {
      ticksPerSecond = 100;
    }
  }
  return ticksPerSecond;
}

// One /proc/PID/stat line: the name may hold spaces and parentheses, so the
// fields are counted from the last ")". Ticks are the process's own user and
// system time plus that of the children it waited for.
export function parseStat(text) {
  const open = text.indexOf('(');
  const close = text.lastIndexOf(')');
  if (open < 0 || close < open) return null;
  const f = text.slice(close + 2).trim().split(/\s+/);
  if (f.length < 15) return null;
  const n = (i) => Number(f[i]);
  return {
    pid: Number(text.slice(0, open)),
    comm: text.slice(open + 1, close),
    ppid: n(1),
    ticks: n(11) + n(12) + n(13) + n(14),
  };
}

// A "Key:   1234 kB" figure of /proc/PID/status, in kB; null when absent.
export function statusKb(text, key) {
  const m = new RegExp(`^${key}:\\s+(\\d+) kB$`, 'm').exec(text);
  return m ? Number(m[1]) : null;
}

// Every process now: pid → {pid, comm, ppid, ticks}.
export function snapshot() {
  const all = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = parseStat(fs.readFileSync(`/proc/${name}/stat`, 'utf8'));
      if (stat) all.set(stat.pid, stat);
    } catch {
      // It ended meanwhile.
    }
  }
  return all;
}

// The root and all its descendants in a snapshot.
export function treeOf(all, root) {
  const children = new Map();
  for (const p of all.values()) {
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(p.pid);
  }
  const tree = new Set();
  const todo = all.has(root) ? [root] : [];
  while (todo.length) {
    const pid = todo.pop();
    if (tree.has(pid)) continue;
    tree.add(pid);
    todo.push(...(children.get(pid) ?? []));
  }
  return tree;
}

// Cores used between two snapshots by the tree as the later one shows it (a
// process that started meanwhile counts from zero).
export function coresBetween(before, after, root, seconds, ticksHz = hz()) {
  let ticks = 0;
  for (const pid of treeOf(after, root)) {
    ticks += after.get(pid).ticks - (before.get(pid)?.ticks ?? 0);
  }
  return seconds > 0 ? ticks / ticksHz / seconds : null;
}

// The sum of the tree's peak resident sizes (VmHWM), in kB.
export function peakRssKb(root) {
  let total = 0;
  for (const pid of treeOf(snapshot(), root)) {
    try {
      total += statusKb(fs.readFileSync(`/proc/${pid}/status`, 'utf8'), 'VmHWM') ?? 0;
    } catch {
      // It ended meanwhile.
    }
  }
  return total;
}

// Measures a tree from start() to stop(): cores and peak RSS, and the
// cores of the root's own thread groups.
export function treeMeter(root) {
  let before = null;
  let threadsBefore = null;
  let startedAt = 0;
  return {
    start() {
      before = snapshot();
      threadsBefore = threadTicks(root);
      startedAt = performance.now();
    },
    stop() {
      const after = snapshot();
      const threadsAfter = threadTicks(root);
      const seconds = (performance.now() - startedAt) / 1000;
      return {
        cores: coresBetween(before, after, root, seconds),
        peakRssKb: peakRssKb(root),
        threads: threadCoresBetween(threadsBefore, threadsAfter, seconds),
      };
    },
  };
}

// The threads of one process now: name → summed ticks, with the digits of
// numbered names left out, so that "appsrc0:src" and "appsrc4:src" count as
// one group and x264's helper threads join the encode thread's name.
export function threadTicks(pid) {
  const groups = new Map();
  let tasks = [];
  try {
    tasks = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return groups;
  }
  for (const tid of tasks) {
    try {
      const stat = parseStat(fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8'));
      if (stat) groups.set(threadGroup(stat.comm), (groups.get(threadGroup(stat.comm)) ?? 0) + stat.ticks);
    } catch {
      // It ended meanwhile.
    }
  }
  return groups;
}

export const threadGroup = (comm) => comm.replace(/\d+/g, '');

// Cores per thread group between two threadTicks() readings, most first
// (a thread group that ended meanwhile is left out).
export function threadCoresBetween(before, after, seconds, ticksHz = hz()) {
  if (!(seconds > 0)) return [];
  return [...after.entries()]
    .map(([name, ticks]) => ({ name, cores: (ticks - (before.get(name) ?? 0)) / ticksHz / seconds }))
    .filter((g) => g.cores > 0)
    .sort((a, b) => b.cores - a.cores);
}
