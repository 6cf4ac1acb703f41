// The remote monitors a person can choose to watch (the host's "monitors"
// list) as choices for the toolbar, and the message that picks one.

const whole = (v) => Number.isInteger(v);

// The usable entries of a host list, in its order (the main monitor first).
export function readMonitors(list) {
  if (!Array.isArray(list)) return [];
  return list.filter((m) => m && whole(m.id) && m.id >= 0 && whole(m.w) && whole(m.h) && m.w > 0 && m.h > 0)
    .map((m) => ({
      id: m.id,
      name: typeof m.name === 'string' && m.name ? m.name : `Display ${m.id}`,
      x: whole(m.x) ? m.x : 0,
      y: whole(m.y) ? m.y : 0,
      w: m.w,
      h: m.h,
      primary: m.primary === true,
    }));
}

// Options for a <select>: {value, label, selected}. `captured` is the host's
// captured display id, 0 for the main one.
export function monitorChoices(list, captured) {
  const monitors = readMonitors(list);
  const current = whole(captured) ? captured : 0;
  const anyChosen = monitors.some((m) => m.id === current);
  return monitors.map((m, i) => ({
    value: String(m.id),
    label: `${m.name} — ${m.w}×${m.h} at ${m.x},${m.y}${m.primary ? ' (main)' : ''}`,
    // 0 names the main monitor, which the host lists first.
    selected: anyChosen ? m.id === current : current === 0 && i === 0,
  }));
}

// The message that switches the stream to a monitor; null for a bad value.
export function monitorMessage(value) {
  if (typeof value !== 'string' || !/^\d+$/.test(value)) return null;
  const id = Number(value);
  return Number.isInteger(id) && id >= 0 && id <= 0xffffffff ? { type: 'monitor', id } : null;
}
