// Figures from samples: percentiles and rates over time.

// The p-th percentile (0–100) of the values, interpolated between the two
// nearest ranks; null for no values.
export function percentile(values, p) {
  if (!values.length) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const rank = (p / 100) * (sorted.length - 1);
  const low = Math.floor(rank);
  const high = Math.ceil(rank);
  return sorted[low] + (sorted[high] - sorted[low]) * (rank - low);
}

export function summary(values) {
  if (!values.length) return null;
  return {
    count: values.length,
    p50: percentile(values, 50),
    p95: percentile(values, 95),
    max: Math.max(...values),
  };
}

// Samples are {t (seconds), bytes, frames} with cumulative counts. The rate
// between the first sample at or after t0 and the last at or before t1.
export function windowRate(samples, t0, t1) {
  const inside = samples.filter((s) => s.t >= t0 && s.t <= t1);
  if (inside.length < 2) return null;
  const a = inside[0];
  const b = inside[inside.length - 1];
  const seconds = b.t - a.t;
  if (!(seconds > 0)) return null;
  const frames = b.frames - a.frames;
  return {
    kbps: ((b.bytes - a.bytes) * 8) / 1000 / seconds,
    fps: frames / seconds,
    seconds,
    // Where the samples carry a QP sum (the viewer's getStats): its mean per picture.
    avgQp: a.qpSum !== undefined && b.qpSum !== undefined && frames > 0 ? (b.qpSum - a.qpSum) / frames : null,
  };
}

// The rate in each interval between samples, at the interval's end; samples
// closer than `minSeconds` to the last one used are merged into the next
// interval (a short one would make a spike out of one picture).
export function rateSeries(samples, minSeconds = 0.1) {
  const series = [];
  let prev = samples[0];
  for (let i = 1; i < samples.length; i += 1) {
    const dt = samples[i].t - prev.t;
    if (!(dt >= minSeconds)) continue;
    series.push({
      t: samples[i].t,
      kbps: ((samples[i].bytes - prev.bytes) * 8) / 1000 / dt,
      fps: (samples[i].frames - prev.frames) / dt,
    });
    prev = samples[i];
  }
  return series;
}
