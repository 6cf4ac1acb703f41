// Checks on the viewer's live picture: its size against the desktop's, and a
// click aimed at a desktop point through it.

// Resolves once the element, the decoder and the overlay agree on one size,
// with that size and the decoded frame count as seen at that moment (the
// agent may reshape the capture again right after).
export async function settledPicture(page, ms = 15000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const seen = await page.evaluate(async () => {
      const v = document.getElementById('video');
      if (!v || v.videoWidth === 0) return null;
      const stats = [...(await window.vornViewer.stats()).values()];
      const inbound = stats.find((r) => r.type === 'inbound-rtp' && r.kind === 'video');
      const wide = Math.ceil(document.getElementById('stage').clientWidth * devicePixelRatio);
      const settled = inbound && v.videoWidth <= wide && inbound.frameWidth === v.videoWidth &&
        inbound.frameHeight === v.videoHeight &&
        document.getElementById('stats').textContent.includes(`${v.videoWidth}×${v.videoHeight}`);
      return settled ? {
        size: [v.videoWidth, v.videoHeight],
        decoded: [inbound.frameWidth, inbound.frameHeight],
        framesDecoded: inbound.framesDecoded ?? 0,
      } : null;
    });
    if (seen) return seen;
    if (Date.now() > deadline) throw new Error('the picture never settled on one size');
    await new Promise((r) => setTimeout(r, 250));
  }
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
