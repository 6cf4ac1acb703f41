// x264's own picture-quality figures, from the summary it logs when it closes
// (as ffmpeg and GStreamer pass it on) and from the agent's quality line.

// {ssimY, ssimDb, psnrY} from x264's summary lines; a figure it did not
// measure is null.
export function parseX264Summary(text) {
  // The last of each: x264 gives per-type means first and the overall one last.
  const last = (re) => [...text.matchAll(re)].pop() ?? null;
  const ssim = last(/SSIM Mean Y:([0-9.]+) \(\s*([0-9.]+|inf)db\)/g);
  const psnr = last(/PSNR Mean Y:\s*([0-9.]+)/g);
  return {
    ssimY: ssim ? Number(ssim[1]) : null,
    ssimDb: ssim ? Number(ssim[2]) : null,
    psnrY: psnr ? Number(psnr[1]) : null,
  };
}

const AGENT = /x264 画质：(\d+) 帧，PSNR Y 平均 ([0-9.]+) dB，SSIM Y 平均 ([0-9.]+)（([0-9.]+) dB）/;

// The agent logs one line per encoder it closes; the figures over all of
// them, weighted by their pictures.
export function parseAgentQuality(lines) {
  let pictures = 0;
  let psnr = 0;
  let ssim = 0;
  for (const line of lines) {
    const m = AGENT.exec(line);
    if (!m) continue;
    const n = Number(m[1]);
    pictures += n;
    psnr += n * Number(m[2]);
    ssim += n * Number(m[3]);
  }
  if (!pictures) return { ssimY: null, ssimDb: null, psnrY: null, pictures: 0 };
  const ssimY = ssim / pictures;
  return {
    ssimY,
    ssimDb: ssimY < 1 ? -10 * Math.log10(1 - ssimY) : 100,
    psnrY: psnr / pictures,
    pictures,
  };
}
