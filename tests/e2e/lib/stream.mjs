// Checks on the viewer's live picture: its size against the desktop's, and a
// click aimed at a desktop point through it.

// Resolves once the element, the decoder and the overlay agree on one size,
// and tells that size and the decoded frame count.
export async function settledPicture(page) {
  await page.waitForFunction(async () => {
    const v = document.getElementById('video');
    if (!v || v.videoWidth === 0) return false;
    const stats = [...(await window.vornViewer.stats()).values()];
    const inbound = stats.find((r) => r.type === 'inbound-rtp' && r.kind === 'video');
    const wide = Math.ceil(document.getElementById('stage').clientWidth * devicePixelRatio);
    return inbound && v.videoWidth <= wide && inbound.frameWidth === v.videoWidth &&
      inbound.frameHeight === v.videoHeight &&
      document.getElementById('stats').textContent.includes(`${v.videoWidth}×${v.videoHeight}`);
  }, null, { timeout: 15000, polling: 250 });
  return page.evaluate(async () => {
    const v = document.getElementById('video');
    const stats = [...(await window.vornViewer.stats()).values()];
    const inbound = stats.find((r) => r.type === 'inbound-rtp' && r.kind === 'video');
    return {
      size: [v.videoWidth, v.videoHeight],
      decoded: [inbound?.frameWidth, inbound?.frameHeight],
      framesDecoded: inbound?.framesDecoded ?? 0,
    };
  });
}

// The page point that shows the desktop point `target` (root pixels).
export function pagePointOf(page, target, rootW, rootH) {
  return page.evaluate(({ target, rootW, rootH }) => {
    const v = document.getElementById('video');
    const r = v.getBoundingClientRect();
    const scale = Math.min(r.width / v.videoWidth, r.height / v.videoHeight);
    const w = v.videoWidth * scale;
    const h = v.videoHeight * scale;
    return { x: r.left + (r.width - w) / 2 + (target.x / rootW) * w, y: r.top + (r.height - h) / 2 + (target.y / rootH) * h };
  }, { target, rootW, rootH });
}

// How far off a click may land: one page pixel covers more than one desktop pixel.
export async function clickSlack(page, rootW) {
  return Math.ceil(rootW / (await page.evaluate(() => document.getElementById('video').clientWidth))) + 2;
}
