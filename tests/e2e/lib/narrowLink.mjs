// Two network namespaces of a test's own, "host" and "viewer", joined by a
// veth pair (IPv4 only), with a token bucket (tc tbf) on what the host sends
// when asked for: a home router's bottleneck. Needs root. remove() takes the
// namespaces and everything running in them away; it is safe to call twice.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

const sh = (...argv) => execFileSync(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] }).toString();
const inNs = (name, ...argv) => sh('ip', 'netns', 'exec', name, ...argv);

// tag: a few characters unique to the test run (the pid in it), at most 12,
// as interface names have at most 15; subnet: the first three octets of a
// /30 of the test's own ("10.78.0": host .1, viewer .2).
export function narrowLink({ tag, subnet }) {
  const ns = { host: `${tag}-h`, viewer: `${tag}-v` };
  const dev = { host: `${tag}h`, viewer: `${tag}v` };
  const hostIp = `${subnet}.1`;
  const viewerIp = `${subnet}.2`;
  return {
    ns, hostIp, viewerIp,

    up() {
      for (const name of Object.values(ns)) {
        sh('ip', 'netns', 'add', name);
        // IPv4 only: nothing waits for IPv6 duplicate address detection.
        inNs(name, 'sysctl', '-qw', 'net.ipv6.conf.all.disable_ipv6=1');
        inNs(name, 'sysctl', '-qw', 'net.ipv6.conf.default.disable_ipv6=1');
        inNs(name, 'ip', 'link', 'set', 'lo', 'up');
      }
      sh('ip', 'link', 'add', dev.host, 'netns', ns.host, 'type', 'veth', 'peer', 'name', dev.viewer, 'netns', ns.viewer);
      inNs(ns.host, 'ip', 'addr', 'add', `${hostIp}/30`, 'dev', dev.host);
      inNs(ns.viewer, 'ip', 'addr', 'add', `${viewerIp}/30`, 'dev', dev.viewer);
      inNs(ns.host, 'ip', 'link', 'set', dev.host, 'up');
      inNs(ns.viewer, 'ip', 'link', 'set', dev.viewer, 'up');
    },

    // A token bucket of `kbps` on what the host sends, with a queue of half a
    // second (a home router's); null: no limit.
    limit(kbps) {
      if (kbps === null) {
        try {
          inNs(ns.host, 'tc', 'qdisc', 'del', 'dev', dev.host, 'root');
        } catch {}  // there was none
        return;
      }
      inNs(ns.host, 'tc', 'qdisc', 'replace', 'dev', dev.host, 'root', 'tbf', 'rate', `${kbps}kbit`,
        'burst', '16kb', 'latency', '500ms');
    },

    remove() {
      for (const name of Object.values(ns)) {
        if (!fs.existsSync(`/run/netns/${name}`)) continue;
        try {
          const pids = sh('ip', 'netns', 'pids', name).split(/\s+/).filter(Boolean);
          for (const pid of pids) {
            try {
              process.kill(Number(pid), 'SIGKILL');
            } catch {}
          }
        } catch {}
        try {
          sh('ip', 'netns', 'del', name);
        } catch {}
      }
    },
  };
}
