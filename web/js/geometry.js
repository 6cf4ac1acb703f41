// Where the picture lies inside the video element, and conversions between
// page points and fractions of the remote display.
//
// The video element scales its picture to fit (object-fit: contain), so a
// picture of another aspect ratio leaves bars on two sides; only the content
// rectangle counts for pointer positions.

// box: the element's rectangle {x, y, w, h} in page points; videoW/videoH the
// picture's intrinsic size. Returns the content rectangle, or null when the
// picture has no size yet.
export function contentRect(box, videoW, videoH) {
  if (!(videoW > 0 && videoH > 0 && box.w > 0 && box.h > 0)) return null;
  const scale = Math.min(box.w / videoW, box.h / videoH);
  const w = videoW * scale;
  const h = videoH * scale;
  return { x: box.x + (box.w - w) / 2, y: box.y + (box.h - h) / 2, w, h };
}

const clamp01 = (v) => Math.min(1, Math.max(0, v));

// A page point as fractions of the content (0..1, clamped) and whether it lay
// inside the content at all.
export function toFraction(px, py, content) {
  const fx = (px - content.x) / content.w;
  const fy = (py - content.y) / content.h;
  const inside = fx >= 0 && fx <= 1 && fy >= 0 && fy <= 1;
  return { x: clamp01(fx), y: clamp01(fy), inside };
}

// Where to draw a pointer picture: its top-left corner and size in page points.
// cursor: {x, y} fractions of the display; image: {w, h} fractions of the
// display and {hx, hy} hot spot fractions of the picture.
export function pointerBox(cursor, image, content) {
  const w = image.w * content.w;
  const h = image.h * content.h;
  return {
    x: content.x + cursor.x * content.w - image.hx * w,
    y: content.y + cursor.y * content.h - image.hy * h,
    w,
    h,
  };
}
