// The two peer pipelines: ffmpeg and GStreamer grab the screen and encode it
// with x264 as a low-latency streamer would. Both write their H.264 byte
// stream to a pipe, where it is counted; x264's own PSNR/SSIM summary comes
// on standard error when they end.
import { spawn } from 'node:child_process';
import { once } from 'node:events';

import { AnnexBCounter } from './h264.mjs';
import { treeMeter } from './procstat.mjs';
import { rateSeries, windowRate } from './stats.mjs';
import { parseX264Summary } from './x264log.mjs';

// 4:2:0 as a browser decodes it (left to themselves both would pick 4:4:4 for
// a screen grab, which no WebRTC viewer takes).
export function peerCommand(kind, { display, width, height, fps = 30, quality = true, kbps = 6000 }) {
  if (kind === 'ffmpeg') {
    return ['ffmpeg', '-hide_banner', '-nostdin', '-nostats', '-loglevel', 'info',
      '-f', 'x11grab', '-framerate', String(fps), '-video_size', `${width}x${height}`, '-i', display,
      '-c:v', 'libx264', '-preset', 'ultrafast', '-tune', 'zerolatency', '-b:v', kbps % 1000 ? `${kbps}k` : `${kbps / 1000}M`, '-pix_fmt', 'yuv420p',
      ...(quality ? ['-x264-params', 'psnr=1:ssim=1'] : []), '-f', 'h264', 'pipe:1'];
  }
  return ['gst-launch-1.0', '-q', '-e', 'ximagesrc', 'use-damage=false', '!', `video/x-raw,framerate=${fps}/1`, '!',
    'videoconvert', '!', 'video/x-raw,format=I420', '!',
    'x264enc', 'tune=zerolatency', 'speed-preset=ultrafast', `bitrate=${kbps}`, ...(quality ? ['option-string=psnr=1:ssim=1'] : []), '!',
    'video/x-h264,stream-format=byte-stream', '!', 'fdsink', 'fd=1'];
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function runPeer(kind, { display, width, height, seconds, warmup, quality = true, kbps = 6000 }) {
  const argv = peerCommand(kind, { display, width, height, quality, kbps });
  const env = { ...process.env };
  // x264enc passes x264's log on at GStreamer's INFO level.
  if (kind === 'gstreamer') Object.assign(env, { GST_DEBUG: 'x264enc:4', GST_DEBUG_NO_COLOR: '1' });
  const started = performance.now();
  const clock = () => (performance.now() - started) / 1000;
  const child = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const counter = new AnnexBCounter();
  const samples = [{ t: 0, bytes: 0, frames: 0 }];
  let firstOutput = null;
  child.stdout.on('data', (chunk) => {
    if (firstOutput === null) firstOutput = clock();
    counter.push(chunk);
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = once(child, 'exit');
  const sampler = setInterval(() => samples.push({ t: clock(), bytes: counter.bytes, frames: counter.frames }), 250);
  const name = kind === 'ffmpeg' ? 'ffmpeg' : 'GStreamer';
  const result = { pipeline: kind, label: kbps === 6000 ? name : `${name} ${(kbps / 1000).toFixed(1)}M`, command: argv.join(' ') };
  try {
    const deadline = Date.now() + 15000;
    while (firstOutput === null) {
      if (child.exitCode !== null) throw new Error(`${argv[0]} exited with ${child.exitCode}: ${stderr.slice(-500)}`);
      if (Date.now() > deadline) throw new Error(`${argv[0]} gave no output`);
      await sleep(50);
    }
    await sleep(warmup * 1000);
    const meter = treeMeter(child.pid);
    meter.start();
    const t0 = clock();
    await sleep(seconds * 1000);
    const t1 = clock();
    samples.push({ t: t1, bytes: counter.bytes, frames: counter.frames });
    Object.assign(result, meter.stop());
    const rate = windowRate(samples, t0, t1);
    result.fps = rate?.fps ?? null;
    result.kbps = rate?.kbps ?? null;
    result.size = `${width}×${height}`;
  } catch (error) {
    result.error = error.message;
  } finally {
    clearInterval(sampler);
    child.kill('SIGINT');  // both finish the stream and print x264's summary
    const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
    await exited;
    clearTimeout(timer);
  }
  result.quality = parseX264Summary(stderr);
  result.series = rateSeries(samples);
  return result;
}
