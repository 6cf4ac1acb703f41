// Several rounds of one pipeline on one screen, as one result: the median of
// each figure, the latency of all rounds' pictures together, the first
// round's bitrate series.
import { percentile, summary } from './stats.mjs';

const median = (values) => {
  const present = values.filter(Number.isFinite);
  return present.length ? percentile(present, 50) : null;
};

// Each thread group's median over the rounds (absent in a round: 0 there).
function medianThreads(rounds) {
  const names = [...new Set(rounds.flatMap((threads) => threads.map((t) => t.name)))];
  return names
    .map((name) => ({ name, cores: median(rounds.map((threads) => threads.find((t) => t.name === name)?.cores ?? 0)) }))
    .sort((a, b) => b.cores - a.cores);
}

export function combineRounds(rounds) {
  const ok = rounds.filter((r) => !r.error);
  if (!ok.length) return rounds[0];
  const first = ok[0];
  const of = (get) => median(ok.map(get));
  const combined = {
    ...first,
    rounds: ok.length,
    fps: of((r) => r.fps),
    kbps: of((r) => r.kbps),
    cores: of((r) => r.cores),
    peakRssKb: of((r) => r.peakRssKb),
    threads: first.threads && medianThreads(ok.map((r) => r.threads ?? [])),
    avgQp: of((r) => r.avgQp),
    quality: first.quality && {
      ssimY: of((r) => r.quality?.ssimY),
      ssimDb: of((r) => r.quality?.ssimDb),
      psnrY: of((r) => r.quality?.psnrY),
    },
  };
  if (first.firstFrame) {
    combined.firstFrame = {
      afterStart: of((r) => r.firstFrame?.afterStart),
      afterLoad: of((r) => r.firstFrame?.afterLoad),
    };
  }
  const latency = ok.flatMap((r) => r.latencySamples ?? []);
  if (latency.length) {
    combined.latencySamples = latency;
    combined.latency = summary(latency);
  }
  const failed = rounds.length - ok.length;
  if (failed) combined.error = `${failed} of ${rounds.length} rounds failed: ${rounds.find((r) => r.error).error}`;
  return combined;
}
